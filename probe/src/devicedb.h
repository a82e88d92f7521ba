// The device database: the simulated devices first, then microcontrollers reached through GDB servers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantle {

struct DeviceEntry
{
    const char* name;
    const char* manufacturer;
    uint32_t core; // core id, family in the top byte
    uint32_t flashAddr;
    uint32_t flashSize;
    uint32_t ramAddr;
    uint32_t ramSize;
    const char* qemuMachine; // QEMU machine that emulates it, or null
};

size_t DeviceCount();
const DeviceEntry* DeviceAt(size_t index);
// Index by name, case-insensitive; a QEMU machine name also finds its simulated device. -1: unknown.
int DeviceIndex(const char* name);
// Core name, or null for an unknown core id.
const char* CoreName(uint32_t core);

} // namespace vantle
