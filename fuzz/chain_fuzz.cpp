// Fuzz target: a random preset table, global switches, shaper table, echo
// settings and chain state, then random samples through the effect chain.
// Whatever the bytes, the chain must stay inside its buffers and limits, and
// the passes' chain from derived values must give the same samples and
// state as the chain read straight from the settings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "audio/effect_chain.h"
#include "audio/preset_model.h"

namespace {

// Takes n bytes from the input, zeros once it runs out.
void Take(const uint8_t*& data, size_t& size, void* out, size_t n) {
  size_t k = n < size ? n : size;
  std::memset(out, 0, n);
  std::memcpy(out, data, k);
  data += k;
  size -= k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<int16_t> buffer(delayLength);
  static PresetTable tables[PresetCount];
  Take(data, size, &tables[0], sizeof(PresetTable));
  for (int p = 1; p < PresetCount; ++p) tables[p] = tables[0];
  for (int p = 0; p < PresetCount; ++p) presetTables[p] = &tables[p];
  uint8_t head[8];
  Take(data, size, head, sizeof head);
  distortionOn = head[0] & 1;
  reverbOn = head[0] & 2;
  currentPreset = head[1];
  writeIndex = uint16_t((head[2] | head[3] << 8) % delayLength);
  std::memcpy(&filter1Last, head + 4, 2);
  std::memcpy(&filter2Last, head + 6, 2);
  Take(data, size, &echoSettings, sizeof echoSettings);
  Take(data, size, shaperTable, sizeof shaperTable);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = int16_t(i * 7919);
  delayBuffer = buffer.data();
  // Remaining bytes in pairs: a card sample and a wide value, so the chain
  // sees both its normal inputs and any 16-bit value.
  const std::vector<int16_t> startBuffer = buffer;
  const uint16_t startIndex = writeIndex;
  const int16_t startLast1 = filter1Last, startLast2 = filter2Last;
  const uint8_t* cardBytes = data;
  while (size >= 2) {
    for (int16_t x : {int16_t(data[0] - 128), int16_t(data[0] | data[1] << 8)}) {
      int16_t y = ProcessOneSample(x);
      if (y < -128 || y > 127 || writeIndex >= delayLength) std::abort();
    }
    data += 2;
    size -= 2;
  }
  // The card's bytes alone, both ways, from the same start.
  size_t count = size_t(data - cardBytes) / 2;
  struct End {
    std::vector<int16_t> samples, buffer;
    uint16_t index;
    int16_t last1, last2;
  } ends[2];
  for (int way = 0; way < 2; ++way) {
    buffer = startBuffer;
    writeIndex = startIndex;
    filter1Last = startLast1;
    filter2Last = startLast2;
    ChainSettingsChanged();
    for (size_t i = 0; i < count; ++i) {
      uint8_t byte = cardBytes[2 * i];
      ends[way].samples.push_back(way == 0 ? ProcessOneSample(int16_t(byte - 128)) : ProcessCardSample(byte));
    }
    ends[way].buffer = buffer;
    ends[way].index = writeIndex;
    ends[way].last1 = filter1Last;
    ends[way].last2 = filter2Last;
  }
  if (ends[0].samples != ends[1].samples || ends[0].buffer != ends[1].buffer || ends[0].index != ends[1].index ||
      ends[0].last1 != ends[1].last1 || ends[0].last2 != ends[1].last2)
    std::abort();
  delayBuffer = nullptr;
  for (auto& t : presetTables) t = nullptr;
  return 0;
}
