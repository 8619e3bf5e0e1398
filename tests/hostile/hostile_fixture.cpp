// Helpers for the tests of hostile use.
#include "hostile/hostile_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

std::string HostileFolder(const std::string& tag, size_t samples) {
  std::string dir = MakeRunFolder(tag);
  std::vector<uint8_t> in(samples);
  // The samples run from 96 to 159 around the 8-bit silence level of 128: i = 10 gives 70 % 64 =
  // 6, so 102.
  for (size_t i = 0; i < samples; ++i) in[i] = uint8_t(128 + ((i * 7) % 64) - 32);
  WriteWav8(dir + "/in.wav", in);
  return dir;
}

int RunZul33(const std::string& dir, const std::string& args, std::string* output) {
  // `args` goes to the shell unquoted, so it can hold several options, and a caller quotes any
  // backslashes itself.
  return RunCommand("cd '" + dir + "' && '" + ZUL33_BIN + "' --screen=none " + args + " 2>&1", output);
}

long long FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool WavIsWhole(const std::string& path) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  auto le32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  // The RIFF size leaves out its own 8-byte header.
  if (le32(4) != b.size() - 8) return false;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    uint32_t size = le32(pos + 4);
    // Chunks are padded to an even length, and "data" must be the last one: 8000 bytes with the
    // chunk at 36 need a file of 8044.
    if (std::memcmp(b.data() + pos, "data", 4) == 0) return pos + 8 + size + (size & 1) == b.size();
    pos += 8 + size + (size & 1);
  }
  return false;
}

std::vector<std::string> TemporaryNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : FolderNames(dir))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".$$$") == 0) out.push_back(n);
  return out;
}

StartedProgram::StartedProgram(const std::string& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string log = dir + "/run.log";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ignored signals and the signal mask survive exec, so both are reset here.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Opened before the chdir, so that a relative `dir` still names the right place.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(args[0], args.data());
    ::_exit(121);
  }
}

StartedProgram::~StartedProgram() {
  // Once waited for, the PID may belong to another process and must not be killed.
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void StartedProgram::Signal(int sig) const {
  // kill() with -1, the value after a failed fork, would signal every process it may.
  if (pid_ > 0) ::kill(pid_, sig);
}

int StartedProgram::Wait() {
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  waited_ = true;
  // A run ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitUntil(const std::function<bool()>& ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look, since the condition may have come true during the final sleep.
  return ready();
}
