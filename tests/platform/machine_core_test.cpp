// Machine core: port bus, interrupt controller, clock and 8254, DOS files,
// run-time heap, key scripts.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"
#include "platform/host/keys/keys_script.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"
#include "platform/devices/pic8259.h"
#include "platform/devices/pit8254.h"
#include "platform/machine/ports.h"
#include "platform/dos/runtime.h"
#include "support/test_machine.h"

namespace {

// CountingIrq1 is installed as a plain function, so its counter and switch live out here; a test
// that installs it must set both before raising the interrupt.
int irq1Calls = 0;
bool sendEoi = true;
void CountingIrq1(Registers&) {
  ++irq1Calls;
  // Writing 0x20 to port 0x20 is the 8259's end-of-interrupt command. Without it the request stays
  // in service and holds back the next one on its level.
  if (sendEoi) OutPort(0x20, 0x20);
}

TEST(PortBus, UnclaimedPortsReadFFAndAccessesAreLogged) {
  BootTestMachine();
  SetPortLogging(true);
  EXPECT_EQ(InPort(0x300), 0xFF);
  OutPort(0x301, 7);
  auto log = TakePortLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].isWrite);
  EXPECT_EQ(log[1].port, 0x301);
  EXPECT_EQ(log[1].value, 7);
}

TEST(Pic, IrqOneRunsInt9AndWaitsForTheEndOfInterrupt) {
  BootTestMachine();
  // IRQ 1 arrives at vector 8 + 1.
  SetVector(0x09, CountingIrq1);
  irq1Calls = 0;
  sendEoi = false;
  RaiseIrq(1);
  EXPECT_EQ(irq1Calls, 1);
  // One bit for each level: IRQ 1 in service is 1 << 1.
  EXPECT_EQ(PicInService(), 0x02);
  RaiseIrq(1);
  EXPECT_EQ(irq1Calls, 1) << "held while the first is in service";
  // The switch has to change before the command goes out, because a held request may run as soon
  // as the level is free, and that run must end itself.
  sendEoi = true;
  OutPort(0x20, 0x20);
  RaiseIrq(1);  // the held request and this one: the level is free again
  // At least 2, since the test leaves open whether the held request and the new one run separately
  // or as one.
  EXPECT_GE(irq1Calls, 2);
  EXPECT_EQ(PicInService(), 0);
}

TEST(Clock, BiosTicksAt18Point2HzInVirtualTime) {
  BootTestMachine();
  uint32_t start = PeekD(BiosDataSegment, 0x6C);
  AdvanceClockTo(MachineNanos() + 10000000000ull);  // ten seconds
  uint32_t ticks = PeekD(BiosDataSegment, 0x6C) - start;
  // The 8254 counts at 1193182 Hz and the full divisor is 65536, so ten seconds give about 182.07
  // ticks; one either side allows for where in a tick the span begins.
  EXPECT_GE(ticks, 181u);
  EXPECT_LE(ticks, 183u);
  // A faster rate set through the control byte and the two divisor bytes.
  OutPort(0x43, 0x34);
  // The low byte goes first, as control byte 0x34 selects: 0x9C, then 0x2E, make 0x2E9C.
  OutPort(0x40, 0x9C);
  OutPort(0x40, 0x2E);  // 11932: 100 Hz
  EXPECT_EQ(PitDivisor(), 11932u);
  start = PeekD(BiosDataSegment, 0x6C);
  AdvanceClockTo(MachineNanos() + 1000000000ull);
  uint32_t fast = PeekD(BiosDataSegment, 0x6C) - start;
  EXPECT_GE(fast, 99u);  // 11932 counts are a hair over 10 ms
  EXPECT_LE(fast, 100u);
}

TEST(Clock, EventsRunInTimeOrderAndDelayMovesVirtualTime) {
  BootTestMachine();
  std::vector<int> order;
  uint64_t now = MachineNanos();
  // Scheduled as 3, 1, 2, so running them in the order of scheduling would fail the check.
  ScheduleEvent(now + 300, [&] { order.push_back(3); });
  ScheduleEvent(now + 100, [&] { order.push_back(1); });
  ScheduleEvent(now + 200, [&] { order.push_back(2); });
  // One millisecond is 1000000 ns, far past the last event at 300 ns. The events hold a reference
  // to the local list, so they have to run before the test returns.
  RtDelay(1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MachineNanos(), now + 1000000);
}

// Mounts a temporary host folder as drive D and starts in its root. The host path is kept so that
// tests can build folders and links behind DOS's back.
class DosFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("dos");
    MachineOptions o;
    o.mounts = {{'D', dir}};
    BootTestMachine(o);
    // Drives count from 0 for A here, so 3 is D.
    DosSetDrive(3);
    ASSERT_EQ(DosChangeDir("D:\\"), 0);
  }
  std::string dir;
};

TEST_F(DosFiles, CreateWriteReadSizeAndCaseInsensitiveNames) {
  uint16_t h, done;
  ASSERT_EQ(DosCreate("Notes.Txt", h), 0);
  ASSERT_EQ(DosWrite(h, "hello", 5, done), 0);
  EXPECT_EQ(done, 5);
  ASSERT_EQ(DosClose(h), 0);
  ASSERT_EQ(DosOpen("NOTES.TXT", dosmode::ReadWrite, h), 0);
  uint32_t size = 0;
  // Origin 2 is the end of the file: moving 0 bytes from there returns the size as the new
  // position. The seek from origin 0 then rewinds, or the read would find nothing.
  ASSERT_EQ(DosSeek(h, 0, 2, size), 0);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(DosSeek(h, 0, 0, size), 0);
  char buffer[8] = {};
  // Asking for 8 bytes of a 5-byte file succeeds with a short count, and the zeroed buffer
  // supplies the string's terminator.
  ASSERT_EQ(DosRead(h, buffer, 8, done), 0);
  EXPECT_EQ(done, 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(DosClose(h), doserr::InvalidHandle);
  std::string full;
  ASSERT_EQ(DosTrueName("notes.txt", full), 0);
  EXPECT_EQ(full, "D:\\NOTES.TXT");
}

TEST_F(DosFiles, ErrorsComeBackAsDosNumbers) {
  uint16_t h, done;
  EXPECT_EQ(DosOpen("missing.txt", dosmode::Read, h), doserr::FileNotFound);
  // A missing folder on the way gives a different number from a missing file in a folder that
  // exists.
  EXPECT_EQ(DosOpen("nodir\\missing.txt", dosmode::Read, h), doserr::PathNotFound);
  EXPECT_EQ(DosOpen("Q:\\x", dosmode::Read, h), doserr::InvalidDrive);
  EXPECT_EQ(DosChangeDir("nodir"), doserr::PathNotFound);
  ASSERT_EQ(DosCreate("ro.bin", h), 0);
  DosClose(h);
  // Created and closed first, so the refusal below comes from the open mode and not from a missing
  // file.
  ASSERT_EQ(DosOpen("ro.bin", dosmode::Read, h), 0);
  EXPECT_EQ(DosWrite(h, "x", 1, done), doserr::AccessDenied) << "opened for reading only";
  DosClose(h);
}

TEST_F(DosFiles, CurrentDirectoryPerDrive) {
  ASSERT_EQ(::system(("mkdir -p '" + dir + "/Music/Rock'").c_str()), 0);
  ASSERT_EQ(DosChangeDir("music\\rock"), 0);
  std::string cwd;
  ASSERT_EQ(DosGetCurrentDir(0, cwd), 0);
  EXPECT_EQ(cwd, "MUSIC\\ROCK");
  ASSERT_EQ(DosChangeDir(".."), 0);
  // In this call 0 means the current drive and letters count from 1, so 4 is D, the drive that
  // DosGetDrive numbers 3. The result has neither drive letter nor leading backslash.
  ASSERT_EQ(DosGetCurrentDir(4, cwd), 0);
  EXPECT_EQ(cwd, "MUSIC");
  EXPECT_EQ(DosGetDrive(), 3);
}

// Names relative to the current directory start from its host folder:
// "." and ".." move from there, an exact host name wins over another case,
// a link is followed, and a current folder gone from the host is looked
// for again from the drive's root.
TEST_F(DosFiles, RelativeNamesStartFromTheCurrentDirectory) {
  // The files hold different words, so the text read shows which one was opened. a.txt and A.TXT
  // are two files only where the host's file system tells case apart.
  ASSERT_EQ(::system(("mkdir -p '" + dir + "/Long Directory/sub' && printf top > '" + dir + "/top.txt' && printf in > '" +
                      dir + "/Long Directory/in.txt' && printf deep > '" + dir + "/Long Directory/sub/deep.txt' && printf lower > '" +
                      dir + "/Long Directory/a.txt' && printf upper > '" + dir + "/Long Directory/A.TXT' && ln -s in.txt '" + dir +
                      "/Long Directory/link.txt'")
                         .c_str()),
            0);
  ASSERT_EQ(DosChangeDir("LONGDI~1"), 0);
  // A.TXT keeps its own name since it is already a valid DOS name; a.txt would collide with it and
  // becomes A~1.TXT.
  struct Case {
    const char* name;
    const char* text;      // what the file holds
    const char* trueName;  // the canonical name
  } cases[] = {
      {"in.txt", "in", "D:\\LONGDI~1\\IN.TXT"},
      {".\\sub\\deep.txt", "deep", "D:\\LONGDI~1\\SUB\\DEEP.TXT"},
      {"..\\top.txt", "top", "D:\\TOP.TXT"},
      {"sub\\..\\..\\LONGDI~1\\in.txt", "in", "D:\\LONGDI~1\\IN.TXT"},
      {"a.txt", "lower", "D:\\LONGDI~1\\A~1.TXT"},
      {"A.TXT", "upper", "D:\\LONGDI~1\\A.TXT"},
      {"link.txt", "in", "D:\\LONGDI~1\\LINK.TXT"},
  };
  for (const Case& c : cases) {
    uint16_t h = 0, done = 0;
    ASSERT_EQ(DosOpen(c.name, dosmode::Read, h), 0) << c.name;
    char buffer[16] = {};
    // At most 15 of the 16 zeroed bytes are filled, so the text stays terminated. A failed read
    // leaves it empty and the comparison reports it.
    DosRead(h, buffer, sizeof buffer - 1, done);
    DosClose(h);
    EXPECT_STREQ(buffer, c.text) << c.name;
    std::string full;
    ASSERT_EQ(DosTrueName(c.name, full), 0) << c.name;
    EXPECT_EQ(full, c.trueName) << c.name;
  }
  // The folder goes and one of the same DOS name comes in its place.
  ASSERT_EQ(::system(("mv '" + dir + "/Long Directory' '" + dir + "/old' && mkdir '" + dir + "/LONG DIRECTORY' && printf new > '" +
                      dir + "/LONG DIRECTORY/in.txt'")
                         .c_str()),
            0);
  ForgetHostFolders();  // a change time too coarse to show the move would hide it
  uint16_t h = 0, done = 0;
  ASSERT_EQ(DosOpen("in.txt", dosmode::Read, h), 0);
  char buffer[16] = {};
  DosRead(h, buffer, sizeof buffer - 1, done);
  DosClose(h);
  // The moved folder still exists as "old" with "in" in its in.txt, so a stale host folder would
  // show up as the wrong text.
  EXPECT_STREQ(buffer, "new");
}

TEST(Runtime, HeapStaysInsideItsBudget) {
  MachineOptions o;
  o.memory = 1000;
  BootTestMachine(o);
  EXPECT_EQ(RtMemAvail(), 1000u);
  void* a = RtGetMem(600);
  ASSERT_NE(a, nullptr);
  // 1000 - 600 leaves 400, and one byte more than that must give null rather than end the program.
  EXPECT_EQ(RtMaxAvail(), 400u);
  EXPECT_EQ(RtGetMem(401), nullptr);
  RtFreeMem(a);
  EXPECT_EQ(RtMemAvail(), 1000u);
}

TEST(Runtime, RunErrorCarriesItsNumberAndReport) {
  try {
    RtRunError(101, "SaveConfig");
    // Reached only if the call returns; the error is expected to leave as a MachineExit exception.
    FAIL();
  } catch (const MachineExit& e) {
    EXPECT_EQ(e.status, 101);
    EXPECT_EQ(e.report, "Runtime error 101 at SaveConfig.\n");
  }
}

// Writes an event's keys as decimal make codes joined by "+", with "g" after a grey key:
// Ctrl+Alt+Del becomes "29+56+83g".
std::string Keys(const ScriptEvent& e) {
  std::string out;
  for (int i = 0; i < e.count; ++i) out += (i ? "+" : "") + std::to_string(e.keys[i].make) + (e.keys[i].grey ? "g" : "");
  return out;
}

TEST(KeyScript, ParsesEventsAndNamesTheBadLine) {
  std::vector<ScriptEvent> events;
  std::string error;
  // Four lines but three events: the first is a comment. The others cover a trailing comment, a
  // leading tab and key names in either case.
  ASSERT_TRUE(ParseKeyScript("# comment\n0.5 tap Up # a comment after the event\n1 down Ctrl\n\t1.2 up ctrl #\n", events,
                             error))
      << error;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].atNanos, 500000000u);
  EXPECT_EQ(events[0].action, ScriptAction::Tap);
  EXPECT_EQ(Keys(events[0]), "72g");
  EXPECT_EQ(events[1].action, ScriptAction::Down);
  EXPECT_EQ(events[2].action, ScriptAction::Up);
  EXPECT_EQ(Keys(events[2]), "29");
  // Bad time, action, key name, trailing word, negative time, chords with an empty or unknown
  // part, and no key at all.
  const char* bad[] = {"x tap A\n",      "1 hit A\n",  "1 tap Nope\n", "1 tap A extra\n",
                       "-1 tap A\n",     "1 tap Alt+\n", "1 tap +M\n",  "1 tap Alt+Nope\n", "1 tap\n"};
  for (const char* text : bad) {
    events.clear();
    EXPECT_FALSE(ParseKeyScript(std::string("0 tap B\n") + text, events, error)) << text;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

TEST(KeyScript, ALongBadWordIsShownShortened) {
  std::vector<ScriptEvent> events;
  std::string error;
  // 1 << 20 is 1048576 characters, the count the message must give in place of the whole word.
  std::string name(1 << 20, 'x');
  EXPECT_FALSE(ParseKeyScript("1 tap " + name + "\n", events, error));
  EXPECT_LT(error.size(), 200u) << error.substr(0, 300);
  EXPECT_NE(error.find("(1048576 characters)"), std::string::npos) << error.substr(0, 300);
}

TEST(KeyScript, ChordsKeepTheirOrderAndEventsTheirTimeOrder) {
  std::vector<ScriptEvent> events;
  std::string error;
  // The times run 2, 1, 2, 2.5, so sorting has to move the second line to the front while keeping
  // the two events at 2 s in script order.
  ASSERT_TRUE(ParseKeyScript("2 down ctrl+alt+del\n1 tap Alt+M\n2 tap F1\n2.5 up Ctrl+Alt+Del\n", events, error)) << error;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Keys(events[0]), "56+50") << "Alt+M first, by time";
  EXPECT_EQ(Keys(events[1]), "29+56+83g");
  EXPECT_EQ(Keys(events[2]), "59") << "same time: the order of the lines";
  EXPECT_EQ(events[3].atNanos, 2500000000u);
}

}  // namespace
