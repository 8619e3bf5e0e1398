// Port bus of the emulated PC: every IN and OUT of the program goes through
// here to the device that claims the port. A port that no device claims
// reads 0xFF and ignores writes, as an empty ISA address does.
#pragma once
#include <cstdint>
#include <vector>

using PortReadFn = uint8_t (*)(uint16_t port);
using PortWriteFn = void (*)(uint16_t port, uint8_t value);

namespace ports_detail {
extern PortReadFn readers[65536];
extern PortWriteFn writers[65536];
}  // namespace ports_detail

// Inline: the main loop makes eight port accesses for every sample. Every
// entry of both tables holds a handler: the device's, the empty bus's where
// no device claims the port, or while the port log is on one that logs the
// access around the device's.
inline uint8_t InPort(uint16_t port) { return ports_detail::readers[port](port); }

inline void OutPort(uint16_t port, uint8_t value) { ports_detail::writers[port](port, value); }

// Devices claim ports at boot; a null function leaves that direction unclaimed.
void ClaimPorts(uint16_t first, uint16_t count, PortReadFn read, PortWriteFn write);
void ReleaseAllPorts();

// Port log for tests: every access in order, when enabled.
struct PortAccess {
  bool isWrite;
  uint16_t port;
  uint8_t value;
};
void SetPortLogging(bool on);
std::vector<PortAccess> TakePortLog();
