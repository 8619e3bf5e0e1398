// The effect chain. For now the sample passes straight through.
#include "audio/effect_chain.h"

#include "audio/sound_card.h"

int16_t* delayBuffer = nullptr;
uint16_t writeIndex = 0;
int16_t filter1Last = 0;
int16_t filter2Last = 0;
int16_t shaperTable[256];
EchoSettings echoSettings;
uint8_t distortionOn = 0;
uint8_t reverbOn = 0;
int16_t lastOutputSample = 0;

void ProcessSample() {
  int16_t x = int16_t(ReadSample() - 128);
  lastOutputSample = x;
  WriteSample(uint8_t(x + 128));
}
