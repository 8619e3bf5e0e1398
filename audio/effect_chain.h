// The effect chain: one sample from the card's input through compressor,
// filter 1, global distortion, preset distortion, filter 2, global and
// preset reverberators and output level back to the card.
#pragma once
#include <cstdint>

constexpr uint16_t delayLength = 30000;

// The global reverberator's settings, as the configuration file holds them.
struct EchoSettings {
  uint16_t delay;
  uint16_t decay;
  uint16_t tapDelay[5];
  uint16_t tapDecay[5];
  uint16_t volume;
};

extern int16_t* delayBuffer;   // DelayBuffer: delayLength samples, heap block
extern uint16_t writeIndex;
extern int16_t filter1Last;
extern int16_t filter2Last;
extern int16_t shaperTable[256];  // ShaperTable: entry k is shaperTable[k - 1]
extern EchoSettings echoSettings;
extern uint8_t distortionOn;
extern uint8_t reverbOn;
extern int16_t lastOutputSample;  // the final sample of the last pass, -128..127

// One pass: ReadSample, the chain, WriteSample; the result also goes to
// lastOutputSample. The pass runs the chain from values derived from the
// settings (the current preset's table, the shaper table, the two global
// switches, the global reverberator) when it first runs after
// ChainSettingsChanged.
void ProcessSample();
// Whatever changes those settings while passes run calls this before the
// next pass: the key commands, which make every such change in the program.
void ChainSettingsChanged();
// The pass's chain for a card byte, from the derived values: the same result
// and state changes as ProcessOneSample(in - 128).
int16_t ProcessCardSample(uint8_t in);
// The chain itself for an input x (the card's byte minus 128): every stage
// from the compressor to the final limit, with the same state changes as
// ProcessSample. Returns the final sample, -128..127.
int16_t ProcessOneSample(int16_t x);
