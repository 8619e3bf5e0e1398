// An FM song rendered two ways, timed side by side:
//   whole    the zul33 process rendering the song offline with the shipped
//            configuration (-mSONG.MID, a silent line input as long as the
//            song), CPU time of the whole process per output sample;
//   library  the synthesis library alone, fed exactly the calls the render
//            made into it (resets, register writes, frames), recorded once
//            by preloading fm_call_recorder, at the chip's native rate.
// Each side runs --runs times, alternating, each render in a fresh copy of
// its folder; the medians give the ratio of the two speeds (audio seconds a
// CPU second): the whole path against the library alone.
// --keep-calls=FILE keeps the recorded calls (for bench_fm_converter --calls).
//   bench_fm_song [--runs=N] [--seconds=S] [--song=FILE.MID] [--zul33=BIN] [--keep-calls=FILE]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <adplug/nukedopl.h>
}

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t NativeHz = 49716;
constexpr uint32_t InputHz = 44100;

struct Options {
  int runs = 7;
  double seconds = 60;
  std::string song = std::string(ZUL_SOURCE_DIR) + "/tests/fixtures/midi/test-all-gm-sounds.mid";
  std::string zul33 = ZUL33_BIN;
  std::string keepCalls;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--runs=")) o.runs = std::max(1, std::atoi(v));
    else if (const char* v = value("--seconds=")) o.seconds = std::atof(v);
    else if (const char* v = value("--song=")) o.song = v;
    else if (const char* v = value("--zul33=")) o.zul33 = v;
    else if (const char* v = value("--keep-calls=")) o.keepCalls = v;
    else {
      std::fprintf(stderr, "usage: bench_fm_song [--runs=N] [--seconds=S] [--song=FILE.MID] [--zul33=BIN] [--keep-calls=FILE]\n");
      return false;
    }
  }
  return o.seconds > 0;
}

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

// A mono 16-bit WAV file of silence.
void WriteSilence(const fs::path& path, double seconds) {
  uint32_t frames = uint32_t(seconds * InputHz);
  std::string out = "RIFF";
  PutLe(out, 36 + 2 * frames, 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4), PutLe(out, 1, 2), PutLe(out, 1, 2), PutLe(out, InputHz, 4);
  PutLe(out, 2 * InputHz, 4), PutLe(out, 2, 2), PutLe(out, 16, 2);
  out += "data";
  PutLe(out, 2 * frames, 4);
  out.append(size_t(2) * frames, '\0');
  std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

// Stereo 16-bit frames in a WAV file's data chunk.
uint64_t WavFrames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12];
  if (!in.read(head, 12)) return 0;
  char chunk[8];
  while (in.read(chunk, 8)) {
    uint32_t size;
    std::memcpy(&size, chunk + 4, 4);
    if (std::memcmp(chunk, "data", 4) == 0) return size / 4;
    in.seekg(size + (size & 1), std::ios::cur);
  }
  return 0;
}

struct Run {
  double cpuSeconds = 0;
  uint64_t outFrames = 0;
};

// One render in a fresh copy of `model`; its CPU time, user and system.
Run RenderOnce(const Options& o, const fs::path& model, const fs::path& scratch, const char* preload,
               const char* callsOut) {
  fs::remove_all(scratch);
  fs::copy(model, scratch, fs::copy_options::recursive);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(scratch.c_str()) != 0) _exit(127);
    if (preload) setenv("LD_PRELOAD", preload, 1);
    if (callsOut) setenv("FM_CALLS_OUT", callsOut, 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execl(o.zul33.c_str(), o.zul33.c_str(), "--screen=none", "--keys=none", "--in=in.wav", "--out=out.wav",
          "-mSONG.MID", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_fm_song: the render failed (%s)\n", o.zul33.c_str());
    std::exit(1);
  }
  Run run;
  run.cpuSeconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  run.outFrames = WavFrames(scratch / "out.wav");
  return run;
}

struct Call {
  char kind;
  uint32_t a;
  uint8_t b;
};

std::vector<Call> LoadCalls(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Call> calls;
  char kind;
  while (in.get(kind)) {
    Call c{kind, 0, 0};
    if (kind == 'W') {
      uint16_t reg;
      in.read(reinterpret_cast<char*>(&reg), 2);
      in.read(reinterpret_cast<char*>(&c.b), 1);
      c.a = reg;
    } else {
      in.read(reinterpret_cast<char*>(&c.a), 4);
    }
    calls.push_back(c);
  }
  return calls;
}

uint64_t NativeFrames(const std::vector<Call>& calls) {
  uint64_t n = 0;
  for (const Call& c : calls)
    if (c.kind == 'G') n += c.a;
  return n;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The library alone doing the render's work; its CPU time in seconds, as
// the render's is.
double ReplayOnce(const std::vector<Call>& calls, int64_t& sink) {
  static opl3_chip chip;
  Bit16s out[2];
  double start = CpuSeconds();
  for (const Call& c : calls) {
    if (c.kind == 'R') OPL3_Reset(&chip, c.a);
    else if (c.kind == 'W') OPL3_WriteReg(&chip, uint16_t(c.a), c.b);
    else
      for (uint32_t i = 0; i < c.a; ++i) {
        OPL3_Generate(&chip, out);
        sink += out[0];
      }
  }
  return CpuSeconds() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return 2;
  fs::path work = fs::temp_directory_path() / ("bench_fm_song." + std::to_string(getpid()));
  fs::path model = work / "model", scratch = work / "run";
  fs::create_directories(model);
  fs::copy_file(std::string(ZUL_BINARY_DIR) + "/data/zul33.cfg", model / "zul33.cfg");
  fs::copy_file(std::string(ZUL_BINARY_DIR) + "/data/FM.DAT", model / "FM.DAT");
  fs::copy_file(o.song, model / "SONG.MID");
  WriteSilence(model / "in.wav", o.seconds);

  fs::path callsPath = work / "calls.bin";
  RenderOnce(o, model, scratch, FM_CALL_RECORDER, callsPath.c_str());
  std::vector<Call> calls = LoadCalls(callsPath);
  if (!o.keepCalls.empty()) fs::copy_file(callsPath, o.keepCalls, fs::copy_options::overwrite_existing);
  uint64_t native = NativeFrames(calls);
  if (native == 0) {
    std::fprintf(stderr, "bench_fm_song: the render made no FM frames\n");
    return 1;
  }

  std::vector<double> whole, library;
  uint64_t outFrames = 0;
  int64_t sink = 0;
  for (int i = 0; i < o.runs; ++i) {
    Run run = RenderOnce(o, model, scratch, nullptr, nullptr);
    outFrames = run.outFrames;
    whole.push_back(run.cpuSeconds);
    library.push_back(ReplayOnce(calls, sink));
  }
  fs::remove_all(work);

  double wholeS = Median(whole), libraryS = Median(library);
  double songSeconds = double(outFrames) / InputHz, nativeSeconds = double(native) / NativeHz;
  double wholeSpeed = songSeconds / wholeS, librarySpeed = nativeSeconds / libraryS;
  std::printf("song %s, %.1f s, %d runs each, medians (sink %lld)\n", fs::path(o.song).filename().c_str(), songSeconds,
              o.runs, (long long)sink);
  std::printf("whole path   %8.2f ns an output sample  %7.1fx real time  (%llu frames at %u Hz)\n",
              1e9 * wholeS / double(outFrames), wholeSpeed, (unsigned long long)outFrames, InputHz);
  std::printf("library      %8.2f ns a native frame    %7.1fx real time  (%llu frames at %u Hz)\n",
              1e9 * libraryS / double(native), librarySpeed, (unsigned long long)native, NativeHz);
  std::printf("ratio        %8.3f  (whole path speed / library speed)\n", wholeSpeed / librarySpeed);
  return 0;
}
