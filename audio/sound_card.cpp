// Sound Blaster DSP access in direct mode, by polling its ports.
#include "audio/sound_card.h"

#include "platform/machine/ports.h"
#include "platform/dos/runtime.h"

SoundCard soundCard;

namespace {

constexpr uint8_t CmdDirectOutput = 0x10;
constexpr uint8_t CmdDirectInput = 0x20;
constexpr uint8_t CmdGetVersion = 0xE1;
constexpr uint8_t ResetAnswer = 0xAA;
constexpr uint16_t FirstBase = 0x220;
constexpr uint16_t LastBase = 0x280;
constexpr uint16_t ProbeAttempts = 65000;
// A device at a probed port that never raises its data-available bit would
// hold the probe forever; a read during the probe gives up after this many
// status polls and the port counts as empty.
constexpr uint32_t ProbePollLimit = 100000;

// The probe's read: DspRead with a bound on the wait. False when nothing came.
bool ProbeRead(uint8_t& value) {
  for (uint32_t polls = 0; polls < ProbePollLimit; ++polls) {
    if (InPort(soundCard.dataAvailPort) & 0x80) {
      value = InPort(soundCard.readPort);
      return true;
    }
  }
  return false;
}

}  // namespace

// The port numbers are read once: only the detection sets them.
void DspWrite(uint8_t value) {
  uint16_t port = soundCard.writePort;
  while (InPort(port) & 0x80) {
  }
  OutPort(port, value);
}

uint8_t DspRead() {
  uint16_t status = soundCard.dataAvailPort;
  while (!(InPort(status) & 0x80)) {
  }
  return InPort(soundCard.readPort);
}

uint8_t DspReset() {
  OutPort(soundCard.resetPort, 1);
  RtDelay(10);
  OutPort(soundCard.resetPort, 0);
  return DspRead();
}

void DspGetVersion() {
  DspWrite(CmdGetVersion);
  soundCard.dspMajor = DspRead();
  soundCard.dspMinor = DspRead();
}

bool ProbeCard() {
  soundCard.basePort = FirstBase;
  while (soundCard.basePort <= LastBase) {
    soundCard.readPort = uint16_t(soundCard.basePort + 0xA);
    soundCard.writePort = uint16_t(soundCard.basePort + 0xC);
    soundCard.dataAvailPort = uint16_t(soundCard.basePort + 0xE);
    if (InPort(soundCard.basePort) != 0xFF) {
      OutPort(uint16_t(soundCard.basePort + 6), 1);
      // The hold: an empty counted loop, its length set by the processor's speed.
      volatile uint32_t hold = 0;
      while (hold <= ProbeAttempts) hold = hold + 1;
      OutPort(uint16_t(soundCard.basePort + 6), 0);
      uint16_t i = 0;
      for (;; ++i) {
        uint8_t answer = 0;
        if (!ProbeRead(answer)) {
          i = ProbeAttempts;  // silent device: no card here
          break;
        }
        if (answer == ResetAnswer || i == ProbeAttempts) break;
      }
      if (i < ProbeAttempts) return true;
    }
    soundCard.basePort = uint16_t(soundCard.basePort + 0x20);
  }
  return false;
}

bool DetectCard() {
  soundCard.found = false;
  if (!ProbeCard()) return false;
  soundCard.resetPort = uint16_t(soundCard.basePort + 6);
  soundCard.mixerAddrPort = uint16_t(soundCard.basePort + 4);
  soundCard.mixerDataPort = uint16_t(soundCard.basePort + 5);
  soundCard.found = true;
  DspGetVersion();
  switch (soundCard.dspMajor) {
    case 1: soundCard.cardType = 1; break;
    case 2: soundCard.cardType = 2; break;
    case 3: soundCard.cardType = 3; break;
    default: soundCard.cardType = 4; break;
  }
  return soundCard.found;
}

const char* CardTypeName(uint8_t cardType) {
  switch (cardType) {
    case 1: return "Sound Blaster 1.0/1.5";
    case 2: return "Sound Blaster 2.0";
    case 3: return "Sound Blaster Pro";
    default: return "Sound Blaster 16/16ASP";
  }
}

uint8_t ReadSample() {
  DspWrite(CmdDirectInput);
  return DspRead();
}

void WriteSample(uint8_t value) {
  DspWrite(CmdDirectOutput);
  DspWrite(value);
}
