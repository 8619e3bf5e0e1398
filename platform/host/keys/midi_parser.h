// A raw MIDI byte stream as channel messages: running status, real-time
// bytes anywhere (even inside a message), system exclusive and the other
// system messages skipped. Pure: bytes in, messages out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct MidiMessage {
  uint8_t status = 0;  // 0x80..0xEF: kind in the top four bits, channel in the low four
  uint8_t data1 = 0;
  uint8_t data2 = 0;   // 0 for the one-byte kinds (program change, channel pressure)
};

class MidiParser {
 public:
  void Feed(const uint8_t* bytes, size_t count, std::vector<MidiMessage>& out);

 private:
  void Status(uint8_t byte);
  void Data(uint8_t byte, std::vector<MidiMessage>& out);

  uint8_t running_ = 0;   // the channel status data bytes belong to, 0 for none
  uint8_t needed_ = 0;    // data bytes a message of running_ takes
  uint8_t have_ = 0;
  uint8_t data_[2] = {};
  uint8_t skip_ = 0;      // data bytes of a system common message still to skip
  bool sysex_ = false;    // inside system exclusive: data bytes are skipped
};
