// The JACK test bench: server, clients, the zul33 run.
#include "liveaudio/jack_fixture.h"

#include <dirent.h>
#include <jack/midiport.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/test_machine.h"

namespace {

void Quiet(const char*) {}

constexpr const char* NamePrefix = "zultest-";

// The test process a test server's name belongs to, 0 when it is not one.
long OwnerOf(const std::string& name) {
  size_t at = name.find(NamePrefix);
  if (at == std::string::npos) return 0;
  return std::strtol(name.c_str() + at + std::strlen(NamePrefix), nullptr, 10);
}

// Signal 0 only asks whether the process exists, and EPERM means that it does, under another user.
// Zero and negative pids are refused first, because kill() would take them as process groups.
bool Alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// Splits at NUL bytes, as /proc/PID/cmdline is laid out. A process that has gone meanwhile gives
// an empty list.
std::vector<std::string> Words(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

// Waits up to `seconds` for the child `pid` to end; true when it did.
bool Reap(int pid, double seconds) {
  return WaitFor(seconds, [pid] {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
  });
}

// Tells apart the servers of one test process, which share its pid: zultest-4242-0, then
// zultest-4242-1.
std::atomic<int> serverCount{0};

// The JACK library's registry of running servers (/dev/shm/jack-shm-registry)
// has eight slots, and a slot whose server was killed is taken back only
// by a server of the same name: test servers, each named anew, that were
// killed (a crash test, a killed test run) would fill it, and no server
// could start any more. The slots of dead test servers are cleared here,
// under the library's registry lock. Layout: a header (magic "JACK" first,
// its own length at byte 16), then the slots of a pid and a name
// ("jack-UID:NAME").
constexpr const char* RegistryPath = "/dev/shm/jack-shm-registry";
constexpr key_t RegistryLockKey = 0x282929;
constexpr uint32_t RegistryMagic = 0x4a41434b;
constexpr size_t RegistrySlots = 8, RegistrySlotBytes = 264, RegistryHeaderBytes = 24;

void ReclaimRegistrySlots() {
  int fd = ::open(RegistryPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // 24 + 8 * 264 = 2136 bytes. A shorter file is left alone, since touching mapped pages past its
  // end would raise SIGBUS.
  constexpr size_t used = RegistryHeaderBytes + RegistrySlots * RegistrySlotBytes;
  if (::fstat(fd, &st) != 0 || size_t(st.st_size) < used) {
    ::close(fd);
    return;
  }
  void* map = ::mmap(nullptr, used, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return;
  auto* bytes = static_cast<uint8_t*>(map);
  uint32_t magic = 0, headerBytes = 0;
  std::memcpy(&magic, bytes, 4);
  std::memcpy(&headerBytes, bytes + 16, 4);
  // Without IPC_CREAT this only looks the lock up; when there is none, the registry stays
  // untouched.
  int lock = ::semget(RegistryLockKey, 1, 0);
  // SEM_UNDO makes the kernel give the lock back if this process dies while holding it.
  sembuf take{0, -1, SEM_UNDO}, give{0, 1, SEM_UNDO};
  timespec limit{1, 0};
  // The lock is tried last, once the layout is known to match, and for at most a second, so a
  // stuck holder cannot hang the tests.
  if (magic == RegistryMagic && headerBytes == used && lock >= 0 && ::semtimedop(lock, &take, 1, &limit) == 0) {
    for (size_t i = 0; i < RegistrySlots; ++i) {
      uint8_t* slot = bytes + RegistryHeaderBytes + i * RegistrySlotBytes;
      int32_t pid = 0;
      std::memcpy(&pid, slot, 4);
      // The name may fill its field without a closing NUL, hence the bounded length.
      std::string name(reinterpret_cast<const char*>(slot + 4), strnlen(reinterpret_cast<const char*>(slot + 4),
                                                                         RegistrySlotBytes - 4));
      size_t colon = name.find(':');
      bool ours = colon != std::string::npos && name.compare(colon + 1, std::strlen(NamePrefix), NamePrefix) == 0;
      // The pid here is the server's own, not the owner's in its name. A paused server still
      // counts as alive and keeps its slot.
      if (pid > 0 && ours && !Alive(pid)) std::memset(slot, 0, RegistrySlotBytes);
    }
    ::semop(lock, &give, 1);
  }
  ::munmap(map, used);
}

// JackNoStartServer keeps the library from launching a server itself, so null means that the named
// one gave no client. JackServerName is what makes it read the last argument.
jack_client_t* OpenClient(const std::string& server, const std::string& name) {
  jack_status_t status{};
  return jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

}  // namespace

// Polls every 20 ms and once more after the deadline, so a wait of 0 seconds still tests once. A
// slow test can overrun the limit, as it is not interrupted.
bool WaitFor(double seconds, const std::function<bool()>& test) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return test();
}

// Goes from the processes to their files and then the registry. Whatever belongs to a test process
// that still runs is spared, so parallel test runs do not disturb each other.
void CleanStaleTestServers() {
  DIR* proc = ::opendir("/proc");
  if (proc) {
    while (dirent* entry = ::readdir(proc)) {
      long pid = std::strtol(entry->d_name, nullptr, 10);
      // Entries that are not processes, such as "self", convert to 0.
      if (pid <= 0) continue;
      std::vector<std::string> argv = Words(std::string("/proc/") + entry->d_name + "/cmdline");
      if (argv.empty() || argv[0].find("jackd") == std::string::npos) continue;
      for (size_t i = 0; i + 1 < argv.size(); ++i) {
        long owner = argv[i] == "-n" ? OwnerOf(argv[i + 1]) : 0;
        // The name must also start with the prefix, as OwnerOf accepts it anywhere.
        if (owner > 0 && argv[i + 1].rfind(NamePrefix, 0) == 0 && !Alive(owner)) ::kill(pid_t(pid), SIGKILL);
      }
    }
    ::closedir(proc);
  }
  // The semaphores and segments named after a server ("jack_sem.UID_NAME_CLIENT", "jack_NAME_0_0").
  DIR* shm = ::opendir("/dev/shm");
  if (!shm) return;
  while (dirent* entry = ::readdir(shm)) {
    std::string name = entry->d_name;
    if (name.rfind("jack", 0) != 0) continue;
    long owner = OwnerOf(name);
    if (owner > 0 && !Alive(owner)) ::unlink(("/dev/shm/" + name).c_str());
  }
  ::closedir(shm);
  ReclaimRegistrySlots();
}

JackServer::JackServer(uint32_t period, const std::string& serverArgs)
    : name_(NamePrefix + std::to_string(::getpid()) + "-" + std::to_string(serverCount.fetch_add(1))),
      period_(period),
      serverArgs_(serverArgs) {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  // Once per test process is enough: this process is alive, so its own servers would be passed
  // over anyway.
  static bool cleaned = false;
  if (!cleaned) CleanStaleTestServers();
  cleaned = true;
  Start();
}

// Does nothing while a child is held, even one that never came up; Stop clears it, and Start then
// runs a server of the same name again.
bool JackServer::Start() {
  if (pid_ > 0) return up_;
  std::vector<std::string> args = {"jackd", "-n", name_};
  std::istringstream extra(serverArgs_);
  // Split at blanks, without quoting. These words go before "-d dummy", because jackd hands what
  // follows the driver's name to the driver.
  for (std::string word; extra >> word;) args.push_back(word);
  args.insert(args.end(), {"-d", "dummy", "-r", std::to_string(ServerRate), "-p", std::to_string(period_)});
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the exec.
  for (std::string& word : args) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server dies with the test process, also when that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If it died between the
    // fork and that call, the child has another parent by now and leaves.
    if (::getppid() != parent) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp("jackd", argv.data());
    ::_exit(127);
  }
  paused_ = false;
  // The server counts as up once it accepts a client, not when its process exists.
  up_ = pid_ > 0 && WaitFor(10, [this] {
          jack_client_t* probe = OpenClient(name_, "probe");
          if (probe) jack_client_close(probe);
          return probe != nullptr;
        });
  return up_;
}

void JackServer::Stop(bool kill) {
  if (pid_ <= 0) return;
  // A stopped process would not act on SIGTERM until it is continued.
  if (paused_) Resume();
  ::kill(pid_, kill ? SIGKILL : SIGTERM);
  // Reaping must come before the registry is cleared: an unreaped child still answers signal 0, so
  // its slot would pass for a live one.
  if (!Reap(pid_, 5)) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, 5);
  }
  ReclaimRegistrySlots();  // a killed server leaves its slot behind
  pid_ = -1;
  up_ = false;
}

void JackServer::Pause() {
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void JackServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  paused_ = false;
}

// The recordings get their full size here so that the process callback never has to grow them.
// Ports and callback are set before activation, which starts the cycles. If a step fails, client_
// ends up null.
TestClient::TestClient(const std::string& server, const std::string& name, std::function<float(uint64_t)> signal,
                       size_t recordFrames)
    : signal_(std::move(signal)), record_(recordFrames, 0.0f), refRecord_(recordFrames, 0.0f) {
  client_ = OpenClient(server, name);
  if (!client_) return;
  out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  ref_ = jack_port_register(client_, "ref", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client_, OnProcess, this);
  if (!out_ || !in_ || !ref_ || jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

TestClient::~TestClient() {
  // Closing ends the callbacks before the members they use are destroyed.
  if (client_) jack_client_close(client_);
}

std::string TestClient::port(const char* which) const {
  std::string name = which;
  // Names other than "out" and "in" give the ref port.
  return jack_port_name(name == "out" ? out_ : name == "in" ? in_ : ref_);
}

bool TestClient::Connect(const std::string& from, const std::string& to) {
  // Set before connecting, so the first connected cycle is not missed; the recording may therefore
  // begin with silence. It stays on for both inputs.
  if (to == port("in") || to == port("ref")) recording_ = true;
  return jack_connect(client_, from.c_str(), to.c_str()) == 0;
}

bool TestClient::PortExists(const std::string& name) const { return jack_port_by_name(client_, name.c_str()) != nullptr; }

bool TestClient::PortConnected(const std::string& name) const {
  jack_port_t* port = jack_port_by_name(client_, name.c_str());
  return port && jack_port_connected(port) > 0;
}

uint32_t TestClient::Latency(const std::string& name, bool capture) const {
  jack_port_t* port = jack_port_by_name(client_, name.c_str());
  // The largest value stands for a port that does not exist.
  if (!port) return ~0u;
  jack_latency_range_t range{};
  jack_port_get_latency_range(port, capture ? JackCaptureLatency : JackPlaybackLatency, &range);
  return range.max;
}

std::vector<float> TestClient::Recording(bool ref) const {
  // The count is read first and only frames below it are copied; the callback writes at or above
  // it.
  size_t n = recorded_.load();
  const std::vector<float>& r = ref ? refRecord_ : record_;
  return std::vector<float>(r.begin(), r.begin() + long(n));
}

int TestClient::OnProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<TestClient*>(arg);
  auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
  auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
  auto* ref = static_cast<const float*>(jack_port_get_buffer(self->ref_, frames));
  // The signal is asked by frame number since activation, so it runs on without a break across
  // periods.
  for (jack_nframes_t i = 0; i < frames; ++i) out[i] = self->signal_ ? self->signal_(self->played_ + i) : 0.0f;
  self->played_ += frames;
  if (!self->recording_) return 0;
  size_t n = self->recorded_.load();
  // A full recording stops growing: with room for 1000 frames and periods of 256, the fourth cycle
  // stores 232. Both inputs share the index, so equal positions are the same moment.
  for (jack_nframes_t i = 0; i < frames && n < self->record_.size(); ++i, ++n) {
    self->record_[n] = in[i];
    self->refRecord_[n] = ref[i];
  }
  // Published after the samples, so a reader never counts frames not yet written.
  self->recorded_ = n;
  return 0;
}

Zul33Run::Zul33Run(const std::string& server, const std::string& dir, const std::string& keyScript,
                   const std::string& args, const std::string& env)
    : dir_(dir) {
  WriteFileBytes(dir + "/keys.txt", std::vector<uint8_t>(keyScript.begin(), keyScript.end()));
  ::unlink((dir + "/run.pid").c_str());
  // A hung run fails the test instead of holding it up; the pid file names
  // `timeout`, whose child zul33 is, for Signal.
  // `env` (which execs, keeping the pid) takes both assignments and an `env ...` prefix.
  std::string command = "cd '" + dir + "' && echo $$ > run.pid && exec env JACK_DEFAULT_SERVER='" + server + "' " + env +
                        " timeout 60 '" + ZUL33_BIN + "' --screen=none --keys=keys.txt " + args + " 2>&1";
  // The thread writes into this object, so the object must stay in place until the thread is
  // joined. ended_ is set last, after status and output are stored.
  thread_ = std::thread([this, command] {
    status_ = RunCommand(command, &output_);
    ended_ = true;
  });
}

Zul33Run::~Zul33Run() {
  // Without a Finish this waits for the run to end by itself or by its timeout; a joinable thread
  // must not be destroyed.
  if (thread_.joinable()) thread_.join();
}

namespace {

// The first child of `parent` that /proc lists, 0 for none.
long ChildOf(long parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  long child = 0;
  return in >> child ? child : 0;
}

}  // namespace

// To zul33 itself: `timeout` would pass a signal on twice (to its child and
// to its process group), and a second SIGTERM ends zul33 at once.
bool Zul33Run::Signal(int sig) {
  long pid = Pid();
  return pid > 0 && !ended_ && ::kill(pid_t(pid), sig) == 0;
}

// Both the pid file and the child appear some time after the constructor returns, so this polls
// for up to 10 s and gives 0 if no child shows up.
long Zul33Run::Pid() const {
  long pid = 0;
  WaitFor(10, [&] {
    long timeoutPid = 0;
    std::ifstream in(dir_ + "/run.pid");
    if (in >> timeoutPid) pid = ChildOf(timeoutPid);
    return pid > 0;
  });
  return pid;
}

int Zul33Run::Finish(std::string& output) {
  // The join makes status_ and output_ complete before they are read. A second call finds nothing
  // to join and returns the same result.
  if (thread_.joinable()) thread_.join();
  output = output_;
  return status_;
}

PedalClient::PedalClient(const std::string& server) {
  jack_status_t status{};
  client_ = jack_client_open("pedal", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
  if (!client_) return;
  out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client_, OnProcess, this);
  if (!out_ || jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

PedalClient::~PedalClient() {
  if (client_) jack_client_close(client_);
}

bool PedalClient::ConnectTo(const std::string& port) {
  if (jack_connect(client_, jack_port_name(out_), port.c_str()) != 0) return false;
  uint64_t from = cycles_.load();
  // Lets the new connection take effect before a message is sent: from cycle 100 it waits for 103.
  // If the cycles stall, it goes on after a second and still returns true.
  WaitFor(1, [&] { return cycles_.load() >= from + 3; });
  return true;
}

void PedalClient::Send(std::initializer_list<uint8_t> bytes) {
  size_ = 0;
  for (uint8_t b : bytes)
    if (size_ < sizeof message_) message_[size_++] = b;
  // Raised last, so the callback finds the bytes and their count complete.
  pending_ = true;
}

int PedalClient::OnProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<PedalClient*>(arg);
  void* buffer = jack_port_get_buffer(self->out_, frames);
  // Needed in every cycle, or events left in the port's buffer could be sent again.
  jack_midi_clear_buffer(buffer);
  self->cycles_.fetch_add(1);
  // The exchange takes the flag down in the same step, so each message leaves once, at the first
  // frame of a cycle.
  if (self->pending_.exchange(false)) jack_midi_event_write(buffer, 0, self->message_, self->size_);
  return 0;
}

// Pairs each impulse in `ref` with the first one in `rec` at or after it. With a spacing of 1000,
// a ref impulse at 5000 and a rec impulse at 5300 give 300. One not found before 5500 adds no
// entry, so the result can be shorter than the number of impulses.
std::vector<size_t> ImpulseDelays(const std::vector<float>& rec, const std::vector<float>& ref, size_t spacing) {
  // Only the crossing of 0.25 counts, so an impulse several samples wide is taken once. Sample 0
  // has no predecessor and never counts.
  auto rising = [](const std::vector<float>& v, size_t i) { return i > 0 && v[i] > 0.25f && v[i - 1] <= 0.25f; };
  std::vector<size_t> delays;
  for (size_t j = 0; j < ref.size(); ++j) {
    if (!rising(ref, j)) continue;
    // Half the spacing keeps a lost impulse from being matched with the next one.
    for (size_t i = j; i < rec.size() && i < j + spacing / 2; ++i) {
      if (!rising(rec, i)) continue;
      delays.push_back(i - j);
      break;
    }
  }
  return delays;
}
