// Process-wide state of the ARM core plugin: the debugger's host table, the init record and what follows
// from it. Set under the debugger's device mutex (init, reconfigure), read from any thread.
#pragma once

#include "core_plugin_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corearm {

enum class Arch
{
    V6M,
    V7M,
    V7EM,
    V8MBase,
    V8MMain
};

struct CoreConfig
{
    uint32_t coreId = 0;
    Arch arch = Arch::V7M;
    bool fpu = false;
    bool dataBigEndian = false;
};

// The host table as handed over; entries may be null.
const CORE_DEBUGGER_API& Host();
void SetHost(const CORE_DEBUGGER_API& api);

CoreConfig Config();
void SetConfig(const CoreConfig& config);
CoreConfig ConfigFromInit(const CORE_PLUGIN_INIT& init);

// Memory of the program or the target through the host (host entry 2); false when not readable.
bool ReadMem(uint64_t addr, void* buffer, uint32_t size);
// A value of 1, 2, 4 or 8 bytes in the target's data byte order.
bool ReadValue(uint64_t addr, uint32_t size, uint64_t& value);
void Message(int level, const char* text);

// Bounded copy of a text into a caller's buffer; returns the length written (0 when nothing fits).
int CopyText(char* buffer, uint32_t size, const char* text, size_t length);

} // namespace corearm
