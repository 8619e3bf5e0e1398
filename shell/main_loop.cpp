// Each pass: Esc test, the gated key-command pass, one sample, the meter.
#include "shell/main_loop.h"

#include "audio/effect_chain.h"
#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/memory.h"
#include "shell/program_state.h"

namespace {

constexpr uint16_t TickCount = 0x6C;

// The gate opens two ticks after the last key pass. After midnight the
// count restarts below the snapshot; a count below it also opens the gate,
// so the keys go on working instead of waiting a whole day.
bool GateOpen() {
  uint32_t ticks = PeekD(BiosDataSegment, TickCount);
  return ticks > tickSnapshot + 1 || ticks < tickSnapshot;
}

}  // namespace

void MainLoop() {
  while (keyState.keyPressed[kEsc] == 0) {
    if (keyState.keyEvent != 0 && GateOpen()) RunKeyCommands();
    ProcessSample();
    if (meterOn) DrawLevelMeter(lastOutputSample);
    if (keyState.stopRequest != 0) keyState.keyPressed[kEsc] = 1;
  }
}
