// Port bus: a flat table of 65536 read and write handlers.
#include "platform/ports.h"

#include <mutex>

namespace {

std::mutex logLock;
std::vector<PortAccess> portLog;

uint8_t ReadEmptyBus(uint16_t) { return 0xFF; }
void WriteEmptyBus(uint16_t, uint8_t) {}

}  // namespace

namespace ports_detail {

PortReadFn readers[65536];
PortWriteFn writers[65536];
bool logging = false;

void Record(bool isWrite, uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> guard(logLock);
  portLog.push_back({isWrite, port, value});
}

}  // namespace ports_detail

using ports_detail::logging;
using ports_detail::readers;
using ports_detail::writers;

void ClaimPorts(uint16_t first, uint16_t count, PortReadFn read, PortWriteFn write) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
    if (read) readers[p] = read;
    if (write) writers[p] = write;
  }
}

void ReleaseAllPorts() {
  for (auto& r : readers) r = ReadEmptyBus;
  for (auto& w : writers) w = WriteEmptyBus;
}

namespace {

// The bus is empty from the start, before any boot.
[[maybe_unused]] const bool busEmptied = (ReleaseAllPorts(), true);

}  // namespace

void SetPortLogging(bool on) {
  std::lock_guard<std::mutex> guard(logLock);
  logging = on;
  portLog.clear();
}

std::vector<PortAccess> TakePortLog() {
  std::lock_guard<std::mutex> guard(logLock);
  std::vector<PortAccess> out;
  out.swap(portLog);
  return out;
}
