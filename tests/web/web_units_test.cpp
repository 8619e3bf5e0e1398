// The web console's pure parts: the page's messages and the browser's key
// codes, the screen frames, the font, and the address, token and header checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/keys/key_parser.h"
#include "platform/host/screen/display_font.h"
#include "platform/host/web/web_access.h"
#include "platform/host/web/web_font.h"
#include "platform/host/web/web_frames.h"
#include "platform/host/web/web_messages.h"
#include "support/test_machine.h"

namespace {

TEST(WebMessages, GrammarAndKeys) {
  struct Case {
    std::string text;
    bool good;
    WebMessageKind kind;
    bool known;
    uint8_t make;
    bool grey;
    uint8_t mods;
    bool modifier;
  } cases[] = {
      {"d KeyA", true, WebMessageKind::KeyDown, true, 0x1E, false, 0, false},
      {"u F12", true, WebMessageKind::KeyUp, true, 0x58, false, 0, false},
      {"d ArrowLeft", true, WebMessageKind::KeyDown, true, 0x4B, true, 0, false},
      {"d Numpad4", true, WebMessageKind::KeyDown, true, 0x4B, false, 0, false},
      {"d NumpadEnter", true, WebMessageKind::KeyDown, true, 0x1C, true, 0, false},
      {"d ControlRight", true, WebMessageKind::KeyDown, true, 0x1D, true, 0, true},
      {"d ShiftLeft", true, WebMessageKind::KeyDown, true, 0x2A, false, 0, true},
      {"d NumpadDivide", true, WebMessageKind::KeyDown, true, 0x35, true, 0, false},
      {"t Delete ca", true, WebMessageKind::Tap, true, 0x53, true, ModCtrl | ModAlt, false},
      {"t KeyW c", true, WebMessageKind::Tap, true, 0x11, false, ModCtrl, false},
      {"t ArrowUp a", true, WebMessageKind::Tap, true, 0x48, true, ModAlt, false},
      {"d MetaLeft", true, WebMessageKind::KeyDown, false, 0, false, 0, false},
      {"r", true, WebMessageKind::ReleaseAll, false, 0, false, 0, false},
      {"a", true, WebMessageKind::Ack, false, 0, false, 0, false},
      {"", false}, {"d", false}, {"d ", false}, {"x KeyA", false}, {"dKeyA", false}, {"d Key-A", false},
      {"d KeyA c", false}, {"t KeyA cc", false}, {"t KeyA x", false}, {"t KeyA ", false}, {"r ", false},
      {"d " + std::string(33, 'K'), false}, {"d " + std::string(100, 'K'), false}, {std::string("d Key\0A", 7), false},
  };
  for (const Case& c : cases) {
    WebMessage m;
    std::string error;
    ASSERT_EQ(ParseWebMessage(c.text, m, error), c.good) << c.text;
    if (!c.good) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.known, c.known) << c.text;
    if (!c.known) continue;
    EXPECT_EQ(m.key.make, c.make) << c.text;
    EXPECT_EQ(m.key.grey, c.grey) << c.text;
    EXPECT_EQ(m.mods, c.mods) << c.text;
    EXPECT_EQ(m.modifier, c.modifier) << c.text;
  }
}

TEST(WebMessages, EveryCommandKeyOfTheConsoleHasABrowserCode) {
  const char* codes[] = {"Escape", "F1", "F10", "F11", "F12", "KeyF", "KeyG", "KeyH", "Tab", "Backquote",
                         "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown",
                         "Comma", "Period", "KeyZ", "KeyC", "KeyS", "KeyX", "Digit1", "Digit0", "Minus", "Equal",
                         "Backslash", "Backspace", "KeyQ", "KeyP", "KeyM", "KeyL", "AltLeft", "ControlLeft",
                         "BracketLeft", "BracketRight", "KeyA", "KeyB", "Space", "Enter"};
  const char* names[] = {"Esc", "F1", "F10", "F11", "F12", "F", "G", "H", "Tab", "Grave", "Left", "Right", "Up",
                         "Down", "Home", "End", "PgUp", "PgDn", "Comma", "Period", "Z", "C", "S", "X", "1", "0",
                         "Minus", "Equals", "Backslash", "Backspace", "Q", "P", "M", "L", "Alt", "Ctrl",
                         "LBracket", "RBracket", "A", "B", "Space", "Enter"};
  static_assert(std::size(codes) == std::size(names));
  for (size_t i = 0; i < std::size(codes); ++i) {
    KeyCode fromBrowser, fromName;
    ASSERT_TRUE(BrowserKey(codes[i], fromBrowser)) << codes[i];
    ASSERT_TRUE(LookupKeyName(names[i], fromName)) << names[i];
    EXPECT_EQ(fromBrowser.make, fromName.make) << codes[i];
    EXPECT_EQ(fromBrowser.grey, fromName.grey) << codes[i];
  }
}

struct CellRun {
  int first, count;
};

// The runs of a screen frame, after its 10-byte header.
std::vector<CellRun> Runs(const std::string& frame) {
  std::vector<CellRun> runs;
  auto word = [&](size_t at) { return int(uint8_t(frame[at])) | int(uint8_t(frame[at + 1])) << 8; };
  for (size_t at = 10; at + 4 <= frame.size();) {
    CellRun r{word(at), word(at + 2)};
    runs.push_back(r);
    at += 4 + size_t(r.count) * 2;
  }
  return runs;
}

TEST(WebFrames, OnlyChangedCellsAfterTheFirstFrame) {
  ScreenState now;
  for (int i = 0; i < VideoBytes; ++i) now.cells[i] = uint8_t(i);
  now.cursor = 81;
  ShownScreen shown;
  std::string first = EncodeScreenFrame(now, shown, 7);
  ASSERT_EQ(first.size(), 10u + 4 + VideoBytes);
  EXPECT_EQ(first[0], 'S');
  EXPECT_EQ(first[1], 1);  // every cell
  EXPECT_EQ(uint8_t(first[2]) | uint8_t(first[3]) << 8, 81);
  EXPECT_EQ(first[6], 7);
  EXPECT_EQ(EncodeScreenFrame(now, shown, 8), "");

  now.cells[2 * 100 + 1] ^= 0xFF;   // cell 100's attribute
  now.cells[2 * 102] ^= 0xFF;       // cell 102: near enough to share the run
  now.cells[2 * 1999] ^= 0xFF;      // the last cell
  std::string frame = EncodeScreenFrame(now, shown, 9);
  EXPECT_EQ(frame[1], 0);
  std::vector<CellRun> runs = Runs(frame);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 100);
  EXPECT_EQ(runs[0].count, 3);
  EXPECT_EQ(runs[1].first, 1999);
  EXPECT_EQ(runs[1].count, 1);
  EXPECT_EQ(frame.substr(10 + 4, 6), std::string(reinterpret_cast<const char*>(now.cells + 200), 6));

  now.cursorStart = 0x20;  // the cursor alone: a frame without runs
  frame = EncodeScreenFrame(now, shown, 10);
  EXPECT_EQ(frame.size(), 10u);
  EXPECT_EQ(uint8_t(frame[4]), 0x20);
}

TEST(WebFrames, TheFontHasEveryGlyphOfTheThreeCodePages) {
  for (uint16_t codePage : {437, 865, 866}) {
    ASSERT_TRUE(SelectDisplayFont(codePage));
    std::string frame = EncodeFontFrame();
    ASSERT_EQ(frame.size(), 3u + 256 * 16);
    EXPECT_EQ(uint8_t(frame[1]) | uint8_t(frame[2]) << 8, codePage);
    for (int code = 1; code < 256; ++code) {
      if (code == 0x20 || code == 0xFF) continue;  // blanks in all three
      EXPECT_NE(WebGlyphRows(FontGlyph(uint8_t(code))), nullptr) << codePage << " code " << code;
      bool lit = false;
      for (int y = 0; y < 16; ++y) lit = lit || frame[3 + code * 16 + y] != 0;
      EXPECT_TRUE(lit) << codePage << " code " << code << " has an empty glyph";
    }
  }
  SelectDisplayFont(437);
}

TEST(WebAccess, AddressesTokensAndHeaders) {
  struct AddressCase {
    const char* text;
    bool good;
    const char* host;
    uint16_t port;
    bool loopback;
  } addresses[] = {
      {"127.0.0.1:8033", true, "127.0.0.1", 8033, true}, {"0.0.0.0:9000", true, "0.0.0.0", 9000, false},
      {"localhost", true, "127.0.0.1", 8033, true},      {"192.168.1.5", true, "192.168.1.5", 8033, false},
      {"127.1.2.3:1", true, "127.1.2.3", 1, true},       {"host:80", false},
      {"1.2.3.4:0", false},                               {"1.2.3.4:65536", false},
      {"1.2.3.4:-1", false},                              {":8033", false},
      {"[::1]:8033", false},                              {"1.2.3.4:80x", false},
  };
  for (const AddressCase& c : addresses) {
    WebAddress a;
    std::string error;
    ASSERT_EQ(ParseWebAddress(c.text, a, error), c.good) << c.text;
    if (!c.good) continue;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.loopback, c.loopback) << c.text;
  }

  EXPECT_TRUE(SameSecret("abcdef0123456789", "abcdef0123456789"));
  for (const char* wrong : {"", "abcdef012345678", "abcdef01234567890", "bbcdef0123456789", "abcdef0123456788"})
    EXPECT_FALSE(SameSecret(wrong, "abcdef0123456789")) << wrong;

  std::string a, b, error;
  ASSERT_TRUE(MakeWebToken(a, error));
  ASSERT_TRUE(MakeWebToken(b, error));
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);

  WebAddress loop;
  ASSERT_TRUE(ParseWebAddress("127.0.0.1:8033", loop, error));
  std::vector<std::string> hosts = AllowedWebHosts(loop);
  EXPECT_TRUE(WebHostAllowed("127.0.0.1:8033", hosts));
  EXPECT_TRUE(WebHostAllowed("LOCALHOST:8033", hosts));
  for (const char* bad : {"127.0.0.1", "127.0.0.1:8034", "evil.example:8033", "127.0.0.1:8033.evil", ""})
    EXPECT_FALSE(WebHostAllowed(bad, hosts)) << bad;
  EXPECT_TRUE(WebOriginAllowed("http://127.0.0.1:8033", "127.0.0.1:8033"));
  for (const char* bad : {"", "null", "https://127.0.0.1:8033", "http://127.0.0.1:8033/", "http://evil.example",
                          "http://127.0.0.1:80330"})
    EXPECT_FALSE(WebOriginAllowed(bad, "127.0.0.1:8033")) << bad;

  std::string dir = MakeTempDir("web-token");
  struct TokenCase {
    std::string text;
    bool good;
  } tokens[] = {{"0123456789abcdef\n", true}, {"Token_with-dash_0123\r\nrest", true}, {"short\n", false},
                {"has space 0123456789\n", false}, {std::string(129, 'a'), false}, {"", false}};
  for (const TokenCase& t : tokens) {
    WriteFileBytes(dir + "/token", std::vector<uint8_t>(t.text.begin(), t.text.end()));
    std::string token;
    EXPECT_EQ(ReadWebTokenFile(dir + "/token", token, error), t.good) << t.text;
  }
}

}  // namespace
