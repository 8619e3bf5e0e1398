// Analogue path: line left into the ADC, the DAC and the FM chip on the output.
#include "platform/analog_path.h"

#include <cmath>

#include "platform/opl3.h"

uint8_t AnalogAdcSample(const AudioFrame& capture) {
  long level = std::lround(double(capture.left) * 128.0);
  if (level > 127) level = 127;
  if (level < -128) level = -128;
  return uint8_t(level + 128);
}

AudioFrame AnalogOutputFrame(uint8_t dacLevel, const AudioFrame&) {
  float v = float(int(dacLevel) - 128) / 128.0f;
  AudioFrame fm = OplRenderFrame();
  return AudioFrame{v + fm.left, v + fm.right};
}
