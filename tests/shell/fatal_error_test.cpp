// A run-time error in the screen stage: the report names the error, the
// exit status is its number, and keyboard and video are given back first.
#include <gtest/gtest.h>

#include <unistd.h>

#include "audio/effect_chain.h"
#include "console/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "platform/bios/memory.h"
#include "platform/dos/runtime.h"
#include "shell/main_loop.h"
#include "shell/startup.h"
#include "support/test_machine.h"

namespace {

TEST(FatalError, AConfigurationThatCannotBeWrittenEndsWithItsRunTimeError) {
  std::string dir = MakeRunFolder("fatal");
  WriteWav8(dir + "/in.wav", std::vector<uint8_t>(2000, 128));
  std::vector<uint8_t> before = ReadFileBytes(dir + "/zul33.cfg");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  MachineOptions o;
  o.in = "in.wav";
  BootTestMachineWithAudio(o);
  InterruptHandler biosKeyboard = GetVector(0x09);
  char arg0[] = "zul33";
  char* argv[] = {arg0, nullptr};
  int status = -1;
  std::string report;
  try {
    ASSERT_TRUE(Startup(1, argv));
    MainLoop();  // ends when the input ends: the machine presses Esc
    reverbOn ^= 1;          // a setting changed: the configuration is saved
    DosSetWriteLimit(100);  // the disk fills up while the configuration is written
    Shutdown();
  } catch (const MachineExit& e) {
    RestoreAfterFatalError();
    status = e.status;
    report = e.report;
  }
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(report.rfind("Runtime error 101 at ", 0), 0u) << report;
  EXPECT_EQ(GetVector(0x09), biosKeyboard) << "the keyboard handler was removed";
  EXPECT_FALSE(KeyboardInstalled());
  EXPECT_EQ(PeekB(VideoSegment, 1), 0x07) << "text mode set again";
  EXPECT_EQ(ReadFileBytes(dir + "/zul33.cfg"), before) << "the old configuration is kept whole";
}

}  // namespace
