// Access to the Sound Blaster's DSP: detection, reset, version, and the two
// direct-mode sample operations of the effect chain.
#pragma once
#include <cstdint>

struct SoundCard {
  bool found;
  uint16_t basePort;
  uint16_t resetPort;      // base + 0x6
  uint16_t readPort;       // base + 0xA
  uint16_t writePort;      // base + 0xC; reading it gives the write status
  uint16_t dataAvailPort;  // base + 0xE
  uint16_t mixerAddrPort;  // base + 0x4
  uint16_t mixerDataPort;  // base + 0x5
  uint8_t dspMajor;
  uint8_t dspMinor;
  uint8_t cardType;        // 1..4
};

extern SoundCard soundCard;

void DspWrite(uint8_t value);
uint8_t DspRead();
uint8_t DspReset();
void DspGetVersion();
bool ProbeCard();
bool DetectCard();
const char* CardTypeName(uint8_t cardType);
uint8_t ReadSample();
void WriteSample(uint8_t value);
