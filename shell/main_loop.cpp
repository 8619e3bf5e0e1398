// Each pass: Esc test, the gated key-command pass, one sample, the meter.
#include "shell/main_loop.h"

#include "audio/effect_chain.h"
#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/bios/memory.h"
#include "shell/program_state.h"

namespace {

constexpr uint16_t TickCount = 0x6C;

}  // namespace

// After midnight the count restarts below the snapshot; such a count opens
// the gate too, so the keys go on working instead of waiting a whole day.
bool KeyGateOpen(uint32_t ticks, uint32_t snapshot) { return ticks > snapshot + 1 || ticks < snapshot; }

void MainLoop() {
  ChainSettingsChanged();  // loaded or set since any earlier loop
  ForgetLevelMeter();
  while (keyState.keyPressed[kEsc] == 0) {
    if (keyState.keyEvent != 0 && KeyGateOpen(PeekD(BiosDataSegment, TickCount), tickSnapshot)) RunKeyCommands();
    ProcessSample();
    if (meterOn) UpdateLevelMeter(lastOutputSample);
    if (keyState.stopRequest != 0) keyState.keyPressed[kEsc] = 1;
  }
  // The last pass's level stays on the screen.
  ForgetLevelMeter();
  if (meterOn) UpdateLevelMeter(lastOutputSample);
}
