// The count of writes to the devices the sample conversion depends on.
#include "platform/devices/sound_writes.h"

std::atomic<uint32_t> soundDeviceWrites{0};
