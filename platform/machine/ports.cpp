// Port bus: a flat table of 65536 read and write handlers.
#include "platform/machine/ports.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

std::mutex logLock;
std::vector<PortAccess> portLog;
bool logging = false;

// What the devices claimed (null: nobody); the bus tables below hold these,
// the empty bus's handlers or the logging ones. Unclaimed entries are never
// written, so their pages are never touched.
PortReadFn deviceReaders[65536];
PortWriteFn deviceWriters[65536];
// The ranges claimed since the bus was last emptied, which are all that
// emptying it again has to undo; false until the bus tables were filled once.
std::vector<std::pair<uint32_t, uint32_t>> claimedRanges;
bool busFilled = false;

uint8_t ReadEmptyBus(uint16_t) { return 0xFF; }
void WriteEmptyBus(uint16_t, uint8_t) {}

void Record(bool isWrite, uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> guard(logLock);
  portLog.push_back({isWrite, port, value});
}

uint8_t LoggedRead(uint16_t port) {
  uint8_t value = deviceReaders[port] ? deviceReaders[port](port) : ReadEmptyBus(port);
  Record(false, port, value);
  return value;
}

void LoggedWrite(uint16_t port, uint8_t value) {
  Record(true, port, value);
  if (deviceWriters[port]) deviceWriters[port](port, value);
}

void Route(uint32_t port) {
  PortReadFn read = deviceReaders[port];
  PortWriteFn write = deviceWriters[port];
  ports_detail::readers[port] = logging ? LoggedRead : read ? read : ReadEmptyBus;
  ports_detail::writers[port] = logging ? LoggedWrite : write ? write : WriteEmptyBus;
}

}  // namespace

namespace ports_detail {

// Page-aligned: the fill at start-up asks for all their pages at once.
alignas(4096) PortReadFn readers[65536];
alignas(4096) PortWriteFn writers[65536];

}  // namespace ports_detail

void ClaimPorts(uint16_t first, uint16_t count, PortReadFn read, PortWriteFn write) {
  if (count) claimedRanges.emplace_back(first, std::min<uint32_t>(uint32_t(first) + count, 65536));
  for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
    if (read) deviceReaders[p] = read;
    if (write) deviceWriters[p] = write;
    Route(p);
  }
}

void ReleaseAllPorts() {
  if (!busFilled) {
#ifdef MADV_POPULATE_WRITE
    // Every entry is written here: one call makes the 256 pages instead of
    // one page fault each (a kernel without it faults them in as before).
    ::madvise(ports_detail::readers, sizeof ports_detail::readers, MADV_POPULATE_WRITE);
    ::madvise(ports_detail::writers, sizeof ports_detail::writers, MADV_POPULATE_WRITE);
#endif
    // The claims are undone below: the device tables need not be read here.
    for (uint32_t p = 0; p < 65536; ++p) {
      ports_detail::readers[p] = logging ? LoggedRead : ReadEmptyBus;
      ports_detail::writers[p] = logging ? LoggedWrite : WriteEmptyBus;
    }
    busFilled = true;
  }
  for (const auto& [first, end] : claimedRanges) {
    for (uint32_t p = first; p < end; ++p) {
      deviceReaders[p] = nullptr;
      deviceWriters[p] = nullptr;
      Route(p);
    }
  }
  claimedRanges.clear();
}

namespace {

// The bus is empty from the start, before any boot.
[[maybe_unused]] const bool busEmptied = (ReleaseAllPorts(), true);

}  // namespace

void SetPortLogging(bool on) {
  std::lock_guard<std::mutex> guard(logLock);
  bool changed = logging != on;
  logging = on;
  portLog.clear();
  if (changed)
    for (uint32_t p = 0; p < 65536; ++p) Route(p);
}

std::vector<PortAccess> TakePortLog() {
  std::lock_guard<std::mutex> guard(logLock);
  std::vector<PortAccess> out;
  out.swap(portLog);
  return out;
}
