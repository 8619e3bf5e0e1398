// Port bus: a flat table of 65536 read and write handlers.
#include "platform/machine/ports.h"

#include <mutex>

namespace {

std::mutex logLock;
std::vector<PortAccess> portLog;
bool logging = false;

// What the devices claimed; the bus tables below hold these or the logging
// handlers.
PortReadFn deviceReaders[65536];
PortWriteFn deviceWriters[65536];

uint8_t ReadEmptyBus(uint16_t) { return 0xFF; }
void WriteEmptyBus(uint16_t, uint8_t) {}

void Record(bool isWrite, uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> guard(logLock);
  portLog.push_back({isWrite, port, value});
}

uint8_t LoggedRead(uint16_t port) {
  uint8_t value = deviceReaders[port](port);
  Record(false, port, value);
  return value;
}

void LoggedWrite(uint16_t port, uint8_t value) {
  Record(true, port, value);
  deviceWriters[port](port, value);
}

void Route(uint32_t port) {
  ports_detail::readers[port] = logging ? LoggedRead : deviceReaders[port];
  ports_detail::writers[port] = logging ? LoggedWrite : deviceWriters[port];
}

}  // namespace

namespace ports_detail {

PortReadFn readers[65536];
PortWriteFn writers[65536];

}  // namespace ports_detail

void ClaimPorts(uint16_t first, uint16_t count, PortReadFn read, PortWriteFn write) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
    if (read) deviceReaders[p] = read;
    if (write) deviceWriters[p] = write;
    Route(p);
  }
}

void ReleaseAllPorts() {
  for (uint32_t p = 0; p < 65536; ++p) {
    deviceReaders[p] = ReadEmptyBus;
    deviceWriters[p] = WriteEmptyBus;
    Route(p);
  }
}

namespace {

// The bus is empty from the start, before any boot.
[[maybe_unused]] const bool busEmptied = (ReleaseAllPorts(), true);

}  // namespace

void SetPortLogging(bool on) {
  std::lock_guard<std::mutex> guard(logLock);
  logging = on;
  portLog.clear();
  for (uint32_t p = 0; p < 65536; ++p) Route(p);
}

std::vector<PortAccess> TakePortLog() {
  std::lock_guard<std::mutex> guard(logLock);
  std::vector<PortAccess> out;
  out.swap(portLog);
  return out;
}
