// Web console: the libwebsockets server, its clients and their keys.
#include "platform/host/web/web_console.h"

#include <libwebsockets.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/bios/memory.h"
#include "platform/host/keys/key_input.h"
#include "platform/host/screen/display_font.h"
#include "platform/host/screen/printable.h"
#include "platform/host/web/web_assets.h"
#include "platform/host/web/web_frames.h"
#include "platform/host/web/web_library.h"
#include "platform/host/web/web_messages.h"
#include "platform/machine/clock.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* ProtocolName = "zul33-console";
constexpr int MaxClients = 8;
// Video memory is looked at once a frame while a client watches a screen
// that changes, every few milliseconds for a while after a client's key (its
// effect goes out at once), and seldom while the screen stands still or no
// client watches (each wake-up costs more than the look).
constexpr lws_usec_t FrameMicros = 33400;
constexpr lws_usec_t KeyPollMicros = 4000;
constexpr auto KeyPollTime = std::chrono::milliseconds(300);  // a key pass or two, a calculation's start
constexpr lws_usec_t IdleMicros = 100000;
constexpr auto StillTime = std::chrono::seconds(1);  // unchanged this long: the idle pace
constexpr auto FrameInterval = std::chrono::microseconds(FrameMicros);  // at most 30 frames a second to a client
constexpr int MaxFramesInFlight = 2;       // frames sent and not yet drawn; past that a client skips frames
constexpr auto StallLimit = std::chrono::seconds(5);
constexpr double MessagesPerSecond = 120;  // key events and frame answers
constexpr double MessageBurst = 240;
constexpr int MaxLogLines = 200;
constexpr size_t HttpChunk = 4096;
constexpr int ColumnsPerRow = 80;

struct Client {
  lws* wsi = nullptr;
  std::string peer;
  ShownScreen shown;
  std::string status;  // the status frame last sent
  bool fontSent = false;
  uint16_t fontCodePage = 0;
  int framesInFlight = 0;
  SteadyClock::time_point oldestFrame, lastFrame;
  double budget = MessageBurst;
  SteadyClock::time_point budgetTime;
  std::string message;  // the fragments of the message being received
  bool down[256] = {};  // the keys this client holds, by KeyIndex
};

// lws keeps one of these per connection, HTTP or WebSocket, zeroed.
struct Session {
  int clientSlot;  // the index in clients + 1; 0 before the socket is established
  const WebAsset* asset;
  size_t sent;
};

WebConsoleOptions options;
std::vector<std::string> allowedHosts;
lws_context* context = nullptr;
std::thread server;
std::atomic<bool> stopping{false};
bool consoleOpen = false;

// State of the server thread.
Client clients[MaxClients];
ScreenState screen;
std::string statusFrame, fontFrame;
uint16_t fontFrameCodePage = 0;
uint32_t frameNumber = 0;
SteadyClock::time_point statusTaken;
SteadyClock::time_point keyPollUntil;  // a client's key: look often until then
SteadyClock::time_point lastChange;    // when the screen or the status last changed
ScreenState previousScreen;
lws_sorted_usec_list_t frameTimer;

std::mutex logLock;
std::vector<std::string> heldLog;
int logLines = 0;

void WebLog(const std::string& line) {
  std::lock_guard<std::mutex> guard(logLock);
  if (++logLines > MaxLogLines) return;
  std::string text = "web console: " + Printable(line) + (logLines == MaxLogLines ? " (further lines dropped)" : "");
  if (options.holdLog) heldLog.push_back(text);
  else std::fprintf(stderr, "%s\n", text.c_str());
}

void LwsLog(int, const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  WebLog(text);
}

std::string Header(lws* wsi, lws_token_indexes which) {
  int length = lws_hdr_total_length(wsi, which);
  if (length <= 0 || length > 1024) return "";
  std::string value(size_t(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, which) < 0) return "";
  value.resize(size_t(length));
  return value;
}

std::string Peer(lws* wsi) {
  char name[64] = {};
  lws_get_peer_simple(wsi, name, sizeof name);
  return name;
}

bool TokenGood(lws* wsi) {
  if (options.token.empty()) return true;
  char buffer[256] = {};
  const char* value = lws_get_urlarg_by_name(wsi, "token=", buffer, sizeof buffer);
  return value && SameSecret(value, options.token);
}

// The checks of a page load and of a socket upgrade: "" when it may go on.
std::string Refusal(lws* wsi, bool socket, bool needsToken) {
  std::string host = Header(wsi, WSI_TOKEN_HOST), origin = Header(wsi, WSI_TOKEN_ORIGIN);
  if (!WebHostAllowed(host, allowedHosts)) return "Host \"" + host + "\" is not this server";
  if ((socket || !origin.empty()) && !WebOriginAllowed(origin, host)) return "Origin \"" + origin + "\" is not this page";
  if (needsToken && !TokenGood(wsi)) return "wrong or missing token";
  return "";
}

// ---- keys ------------------------------------------------------------------
uint8_t ClientMods(const Client& c) {
  uint8_t mods = 0;
  if (c.down[0x1D] || c.down[0x9D]) mods |= ModCtrl;
  if (c.down[0x38] || c.down[0xB8]) mods |= ModAlt;
  if (c.down[0x2A] || c.down[0x36]) mods |= ModShift;
  return mods;
}

// A key of the page, as a terminal that reports releases gives it, to the
// machine's one key sender; a button's press comes without a release, as a
// tap.
void KeyEvent(const KeyCode& key, KeyAction action, uint8_t mods, bool reported, bool modifier) {
  TermKeyEvent e;
  e.key = key;
  e.action = action;
  e.mods = mods;
  e.reported = reported;
  e.modifier = modifier;
  KeyInputTermEvents({e});
}

void ReleaseClientKeys(Client& c) {
  for (int i = 0; i < 256; ++i) {
    if (!c.down[i]) continue;
    c.down[i] = false;
    KeyCode key{uint8_t(i & 0x7F), (i & 0x80) != 0, false};
    bool modifier = i == 0x1D || i == 0x9D || i == 0x38 || i == 0xB8 || i == 0x2A || i == 0x36;
    KeyEvent(key, KeyAction::Release, ClientMods(c), true, modifier);
  }
}

void HandleMessage(Client& c, const WebMessage& m) {
  int index = KeyIndex(m.key);
  switch (m.kind) {
    case WebMessageKind::Ack:
      if (c.framesInFlight > 0) --c.framesInFlight;
      c.oldestFrame = SteadyClock::now();
      return;
    case WebMessageKind::ReleaseAll:
      ReleaseClientKeys(c);
      return;
    case WebMessageKind::KeyDown:
      if (!m.known || m.key.pause) return;
      KeyEvent(m.key, c.down[index] ? KeyAction::Repeat : KeyAction::Press, ClientMods(c), true, m.modifier);
      c.down[index] = true;
      return;
    case WebMessageKind::KeyUp:
      if (!m.known || !c.down[index]) return;
      c.down[index] = false;
      KeyEvent(m.key, KeyAction::Release, ClientMods(c), true, m.modifier);
      return;
    case WebMessageKind::Tap:
      // A button: one press whose release the sender makes once the
      // program's key pass has seen it, as for a terminal's key.
      if (m.known && !m.modifier) KeyEvent(m.key, KeyAction::Press, m.mods, false, false);
      return;
  }
}

// ---- frames ----------------------------------------------------------------
void TakeScreen(ScreenState& s) {
  CopyVideoMemory(s.cells);
  uint8_t column = PeekB(BiosDataSegment, bda::CursorPos), row = PeekB(BiosDataSegment, bda::CursorPos + 1);
  s.cursor = uint16_t(row * ColumnsPerRow + column);
  s.cursorStart = PeekB(BiosDataSegment, bda::CursorStart);
  s.cursorEnd = PeekB(BiosDataSegment, bda::CursorEnd);
}

// Closes a connection from outside its own callback (a stalled client
// gets no writeable callback).
void Drop(Client& c, const std::string& reason) {
  WebLog(c.peer + ": " + reason + "; closed");
  lws_set_timeout(c.wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

int ClientCount() {
  int n = 0;
  for (const Client& c : clients) n += c.wsi != nullptr;
  return n;
}

bool FrameDue(const Client& c, SteadyClock::time_point now) {
  return c.framesInFlight < MaxFramesInFlight && now - c.lastFrame >= FrameInterval;
}

bool HasNews(const Client& c) {
  return !c.fontSent || c.fontCodePage != DisplayFont() || c.status != statusFrame || !c.shown.valid ||
         !(c.shown.state == screen);
}

// A change goes out at once to a client that has had no frame for a
// frame's time; a screen that keeps changing goes out at most 30 times a
// second.
void FrameTick(lws_sorted_usec_list_t*) {
  if (stopping) return;
  if (ClientCount() == 0) {
    lws_sul_schedule(context, 0, &frameTimer, FrameTick, IdleMicros);
    return;
  }
  TakeScreen(screen);
  auto now = SteadyClock::now();
  if (!(screen == previousScreen)) {
    previousScreen = screen;
    lastChange = now;
  }
  if (now - statusTaken >= FrameInterval) {
    std::string status = EncodeStatusFrame(AudioStatusSnapshot());
    if (status != statusFrame) lastChange = now;
    statusFrame = std::move(status);
    statusTaken = now;
  }
  ++frameNumber;
  for (Client& c : clients) {
    if (!c.wsi) continue;
    if (c.framesInFlight > 0 && now - c.oldestFrame > StallLimit) {
      Drop(c, "does not read its frames");
      continue;
    }
    if (FrameDue(c, now) && HasNews(c)) lws_callback_on_writable(c.wsi);
  }
  lws_usec_t next = now < keyPollUntil ? KeyPollMicros : now - lastChange < StillTime ? FrameMicros : IdleMicros;
  lws_sul_schedule(context, 0, &frameTimer, FrameTick, next);
}

// A key from a page: its effect on the screen is looked for at once.
void PollForKey() {
  bool pacedByFrames = SteadyClock::now() >= keyPollUntil;
  keyPollUntil = SteadyClock::now() + KeyPollTime;
  if (pacedByFrames) lws_sul_schedule(context, 0, &frameTimer, FrameTick, KeyPollMicros);
}

int Write(lws* wsi, const std::string& frame, lws_write_protocol kind) {
  std::vector<unsigned char> buffer(LWS_PRE + frame.size());
  std::memcpy(buffer.data() + LWS_PRE, frame.data(), frame.size());
  return lws_write(wsi, buffer.data() + LWS_PRE, frame.size(), kind) < 0 ? -1 : 0;
}

// One frame a callback, the font first, then the status, then the screen.
int ClientWriteable(Client& c) {
  if (!c.fontSent || c.fontCodePage != DisplayFont()) {
    c.fontSent = true;
    c.fontCodePage = DisplayFont();
    if (fontFrameCodePage != DisplayFont()) {
      fontFrame = EncodeFontFrame();
      fontFrameCodePage = DisplayFont();
    }
    lws_callback_on_writable(c.wsi);
    return Write(c.wsi, fontFrame, LWS_WRITE_BINARY);
  }
  if (!statusFrame.empty() && c.status != statusFrame) {
    c.status = statusFrame;
    lws_callback_on_writable(c.wsi);
    return Write(c.wsi, statusFrame, LWS_WRITE_TEXT);
  }
  auto now = SteadyClock::now();
  if (!FrameDue(c, now)) return 0;  // a client behind skips frames and catches up with a later one
  std::string frame = EncodeScreenFrame(screen, c.shown, frameNumber);
  if (frame.empty()) return 0;
  if (c.framesInFlight++ == 0) c.oldestFrame = now;
  c.lastFrame = now;
  return Write(c.wsi, frame, LWS_WRITE_BINARY);
}

// A message from the page, perhaps in fragments; false closes the
// connection with the reason.
bool ClientReceive(Client& c, lws* wsi, const void* in, size_t length, std::string& reason) {
  if (lws_frame_is_binary(wsi)) {
    reason = "binary frame";
    return false;
  }
  if (c.message.empty()) {
    auto now = SteadyClock::now();
    c.budget += std::chrono::duration<double>(now - c.budgetTime).count() * MessagesPerSecond;
    if (c.budget > MessageBurst) c.budget = MessageBurst;
    c.budgetTime = now;
    if (c.budget < 1) {
      reason = "too many messages";
      return false;
    }
    c.budget -= 1;
  }
  if (c.message.size() + length > WebMessageMax) {
    reason = "message too long";
    return false;
  }
  c.message.append(static_cast<const char*>(in), length);
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return true;
  WebMessage m;
  bool good = ParseWebMessage(c.message, m, reason);
  c.message.clear();
  if (!good) return false;
  HandleMessage(c, m);
  if (m.kind != WebMessageKind::Ack) PollForKey();
  return true;
}

int NewClient(lws* wsi, Session& s) {
  for (int i = 0; i < MaxClients; ++i) {
    if (clients[i].wsi) continue;
    clients[i] = Client{};
    clients[i].wsi = wsi;
    clients[i].peer = Peer(wsi);
    clients[i].budgetTime = SteadyClock::now();
    s.clientSlot = i + 1;
    lws_sul_schedule(context, 0, &frameTimer, FrameTick, 1);  // out of the idle pace at once
    return 0;
  }
  return -1;
}

// ---- HTTP ------------------------------------------------------------------
const WebAsset* FindAsset(const char* path) {
  for (int i = 0; i < webAssetCount; ++i)
    if (std::strcmp(webAssets[i].path, path) == 0) return &webAssets[i];
  return nullptr;
}

int HttpStatus(lws* wsi, unsigned code) {
  if (lws_return_http_status(wsi, code, nullptr)) return -1;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

bool AddHeader(lws* wsi, const char* name, const char* value, unsigned char** p, unsigned char* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(value), int(std::strlen(value)), p,
                                     end) == 0;
}

int HttpRequest(lws* wsi, Session& s, const char* path) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) return HttpStatus(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
  const WebAsset* asset = FindAsset(path);
  if (std::string why = Refusal(wsi, false, !asset || std::strcmp(asset->path, "/") == 0); !why.empty()) {
    WebLog(Peer(wsi) + ": page refused: " + why);
    return HttpStatus(wsi, HTTP_STATUS_FORBIDDEN);
  }
  if (!asset) return HttpStatus(wsi, HTTP_STATUS_NOT_FOUND);
  unsigned char buffer[LWS_PRE + 1024];
  unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, asset->type, asset->size, &p, end) ||
      !AddHeader(wsi, "cache-control:", "no-store", &p, end) ||
      !AddHeader(wsi, "content-security-policy:",
                 "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'", &p, end) ||
      !AddHeader(wsi, "referrer-policy:", "no-referrer", &p, end) ||
      !AddHeader(wsi, "x-content-type-options:", "nosniff", &p, end) ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  s.asset = asset;
  s.sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int HttpWriteable(lws* wsi, Session& s) {
  if (!s.asset) return 0;
  size_t left = s.asset->size - s.sent, n = left < HttpChunk ? left : HttpChunk;
  unsigned char buffer[LWS_PRE + HttpChunk];
  std::memcpy(buffer + LWS_PRE, s.asset->data + s.sent, n);
  bool last = n == left;
  if (lws_write(wsi, buffer + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < 0) return -1;
  s.sent += n;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  s.asset = nullptr;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// ---- the callback ------------------------------------------------------------
int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
  Session* s = static_cast<Session*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return HttpRequest(wsi, *s, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return HttpWriteable(wsi, *s);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      std::string why = Refusal(wsi, true, true);
      if (why.empty() && std::strcmp(lws_get_protocol(wsi)->name, ProtocolName) != 0) why = "not the console's protocol";
      if (why.empty() && ClientCount() >= MaxClients) why = "too many clients";
      if (why.empty()) return 0;
      WebLog(Peer(wsi) + ": socket refused: " + why);
      return 1;
    }
    case LWS_CALLBACK_ESTABLISHED:
      if (NewClient(wsi, *s) == 0) return 0;
      WebLog(Peer(wsi) + ": too many clients; closed");
      return -1;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      if (s->clientSlot <= 0) return -1;
      return ClientWriteable(clients[s->clientSlot - 1]);
    case LWS_CALLBACK_RECEIVE: {
      if (s->clientSlot <= 0) return -1;
      Client& c = clients[s->clientSlot - 1];
      std::string why;
      if (ClientReceive(c, wsi, in, length, why)) return 0;
      WebLog(c.peer + ": " + why + "; closed");
      lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, reinterpret_cast<unsigned char*>(why.data()),
                       why.size());
      return -1;
    }
    case LWS_CALLBACK_CLOSED:
      if (s->clientSlot > 0) {
        ReleaseClientKeys(clients[s->clientSlot - 1]);
        clients[s->clientSlot - 1] = Client{};
        s->clientSlot = 0;
      }
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, length);
  }
}

const lws_protocols protocols[] = {
    {"http", Callback, sizeof(Session), 0, 0, nullptr, 0},
    {ProtocolName, Callback, sizeof(Session), WebMessageMax, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// A connection that has sent nothing for a while is pinged; one that does
// not answer is closed.
const lws_retry_bo_t idlePolicy = {nullptr, 0, 0, 5, 10, 0};

void ServeLoop() {
  pthread_setname_np(pthread_self(), "web console");
  lws_sul_schedule(context, 0, &frameTimer, FrameTick, FrameMicros);
  while (!stopping) lws_service(context, 0);
}

}  // namespace

bool OpenWebConsole(const WebConsoleOptions& o, std::string& error) {
  if (consoleOpen) return true;
  options = o;
  allowedHosts = AllowedWebHosts(o.address);
  {
    std::lock_guard<std::mutex> guard(logLock);
    heldLog.clear();
    logLines = 0;
  }
  if (!LoadWebLibrary(error)) {
    error = "--web: " + error;
    return false;
  }
  lws_set_log_level(LLL_ERR, LwsLog);
  lws_context_creation_info info{};
  info.port = o.address.port;
  info.iface = o.address.host == "0.0.0.0" ? nullptr : o.address.host.c_str();
  info.protocols = protocols;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6 | LWS_SERVER_OPTION_VALIDATE_UTF8;
  info.gid = -1;
  info.uid = -1;
  info.max_http_header_data = 2048;
  info.max_http_header_pool = 16;
  info.fd_limit_per_thread = 64;
  info.timeout_secs = 5;
  info.retry_and_idle_policy = &idlePolicy;
  context = lws_create_context(&info);
  if (!context) {
    error = "--web: cannot listen on " + o.address.host + ":" + std::to_string(o.address.port);
    return false;
  }
  for (Client& c : clients) c = Client{};
  screen = ScreenState{};
  statusFrame.clear();
  fontFrame.clear();
  fontFrameCodePage = 0;
  frameNumber = 0;
  statusTaken = keyPollUntil = lastChange = SteadyClock::time_point{};
  previousScreen = ScreenState{};
  std::memset(&frameTimer, 0, sizeof frameTimer);
  stopping = false;
  consoleOpen = true;
  server = std::thread(ServeLoop);
  return true;
}

std::string WebConsoleReport() {
  if (!consoleOpen) return "";
  std::string url = "http://" + WebUrlHost(options.address) + "/";
  // A token of the user's own file is not shown: it may be kept for long.
  if (!options.token.empty())
    url += options.tokenFromFile ? " (add ?token= and the token of --web-token-file)" : "?token=" + options.token;
  return "Web console: " + url;
}

void CloseWebConsole() {
  if (!consoleOpen) return;
  consoleOpen = false;
  stopping = true;
  lws_cancel_service(context);
  server.join();
  // Keys still down stay as they are: the program has ended its key passes.
  lws_context_destroy(context);
  context = nullptr;
  for (Client& c : clients) c = Client{};
  std::lock_guard<std::mutex> guard(logLock);
  for (const std::string& line : heldLog) std::fprintf(stderr, "%s\n", line.c_str());
  heldLog.clear();
  options.holdLog = false;
}
