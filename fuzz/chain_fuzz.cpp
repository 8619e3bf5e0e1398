// Fuzz target: a random preset table, global switches, shaper table, echo
// settings and chain state, then random samples through the effect chain.
// Whatever the bytes, the chain must stay inside its buffers and limits.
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
  while (size >= 2) {
    for (int16_t x : {int16_t(data[0] - 128), int16_t(data[0] | data[1] << 8)}) {
      int16_t y = ProcessOneSample(x);
      if (y < -128 || y > 127 || writeIndex >= delayLength) std::abort();
    }
    data += 2;
    size -= 2;
  }
  delayBuffer = nullptr;
  for (auto& t : presetTables) t = nullptr;
  return 0;
}
