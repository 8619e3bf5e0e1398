// MIDI byte stream parser.
#include "platform/host/keys/midi_parser.h"

namespace {

// Data bytes after a channel status: one for program change and channel
// pressure, two for the rest.
uint8_t ChannelDataBytes(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Data bytes after a system common status (F1 time code, F2 song position,
// F3 song select; F4, F5 undefined and F6 tune request take none).
uint8_t CommonDataBytes(uint8_t status) {
  if (status == 0xF2) return 2;
  return status == 0xF1 || status == 0xF3 ? 1 : 0;
}

}  // namespace

void MidiParser::Status(uint8_t byte) {
  sysex_ = false;
  have_ = 0;
  skip_ = 0;
  if (byte < 0xF0) {
    running_ = byte;
    needed_ = ChannelDataBytes(byte);
    return;
  }
  running_ = 0;  // system messages cancel running status
  if (byte == 0xF0) sysex_ = true;
  else skip_ = CommonDataBytes(byte);  // F7 ends system exclusive and takes nothing
}

void MidiParser::Data(uint8_t byte, std::vector<MidiMessage>& out) {
  if (sysex_) return;
  if (skip_ > 0) {
    --skip_;
    return;
  }
  if (running_ == 0) return;  // data without a status: dropped until the next one
  data_[have_++] = byte;
  if (have_ < needed_) return;
  out.push_back(MidiMessage{running_, data_[0], needed_ == 2 ? data_[1] : uint8_t(0)});
  have_ = 0;  // running status: the next data bytes start a message of the same kind
}

void MidiParser::Feed(const uint8_t* bytes, size_t count, std::vector<MidiMessage>& out) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b >= 0xF8) continue;  // real-time: clock, start, stop, active sensing ... between any bytes
    if (b & 0x80) {
      Status(b);
    } else {
      Data(b, out);
    }
  }
}
