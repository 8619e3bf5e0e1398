// Program-wide state.
#include "shell/program_state.h"

#include "platform/machine/interrupts.h"

std::string textFileName;
std::string midiFileName;
uint8_t textLoaded = 0;
uint8_t midiLoaded = 0;
std::string launchDir;
uint32_t tickSnapshot = 0;
uint8_t colourTextOn = 1;
uint8_t codePage = 1;

uint32_t BiosTickCount() {
  Registers r;
  r.setAh(0x00);
  Intr(0x1A, r);
  return (uint32_t(r.cx) << 16) | r.dx;
}

const char* const programTitle = "Tonvarka v3.3 for SB16 by the zul33 project";
