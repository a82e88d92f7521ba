#include "plugin_state.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace corearm {
namespace {

std::shared_mutex g_lock;
CORE_DEBUGGER_API g_host{};

// The configuration in one word: every decoding reads it, from any thread, and a lock would cost more than
// the rest of the look-up. Pack and Unpack carry every field of CoreConfig.
uint64_t Pack(const CoreConfig& c)
{
    return uint64_t(c.coreId) | uint64_t(c.arch) << 32 | uint64_t(c.fpu) << 40 | uint64_t(c.dataBigEndian) << 41;
}

CoreConfig Unpack(uint64_t v)
{
    CoreConfig c;
    c.coreId = static_cast<uint32_t>(v);
    c.arch = static_cast<Arch>((v >> 32) & 0xFF);
    c.fpu = (v >> 40) & 1;
    c.dataBigEndian = (v >> 41) & 1;
    return c;
}

std::atomic<uint64_t> g_config{Pack(CoreConfig{})};

struct CoreName
{
    uint32_t id;
    Arch arch;
    bool fpu;
};

// Core ids of the probe library (family in the top byte, model in the next).
constexpr CoreName kCores[] = {
    {0x060000FFu, Arch::V6M, false},     // Cortex-M0
    {0x060100FFu, Arch::V6M, false},     // Cortex-M0+
    {0x060200FFu, Arch::V8MBase, false}, // Cortex-M23
    {0x030000FFu, Arch::V7M, false},     // Cortex-M3
    {0x0E0000FFu, Arch::V7EM, true},     // Cortex-M4
    {0x0E0100FFu, Arch::V7EM, true},     // Cortex-M7
    {0x0E0200FFu, Arch::V8MMain, true},  // Cortex-M33
    {0x0E0300FFu, Arch::V8MMain, true},  // Cortex-M55
};

} // namespace

const CORE_DEBUGGER_API& Host() { return g_host; }

void SetHost(const CORE_DEBUGGER_API& api)
{
    std::unique_lock lock(g_lock);
    g_host = api;
}

CoreConfig Config() { return Unpack(g_config.load(std::memory_order_acquire)); }

void SetConfig(const CoreConfig& config) { g_config.store(Pack(config), std::memory_order_release); }

CoreConfig ConfigFromInit(const CORE_PLUGIN_INIT& init)
{
    CoreConfig c;
    c.coreId = init.CoreId;
    c.dataBigEndian = init.DataEndian == 1;
    bool known = false;
    for (const auto& core : kCores) {
        if (core.id == init.CoreId) {
            c.arch = core.arch;
            c.fpu = core.fpu;
            known = true;
        }
    }
    if (!known) {
        // Unknown model of a known family: the family decides.
        switch (init.CoreId >> 24) {
        case 0x06: c.arch = Arch::V6M; break;
        case 0x0E:
            c.arch = Arch::V7EM;
            c.fpu = true;
            break;
        default: c.arch = Arch::V7M; break;
        }
    }
    // The device's FPU setting: 0 leaves the core's default, 1 says there is none.
    if (init.FPU == 1)
        c.fpu = false;
    else if (init.FPU >= 2)
        c.fpu = true;
    return c;
}

bool ReadMem(uint64_t addr, void* buffer, uint32_t size)
{
    auto read = g_host.pfReadMem;
    if (!read || size == 0 || addr > 0xFFFFFFFFull || addr + size > 0x100000000ull)
        return false;
    return read(addr, size, buffer) == 0;
}

bool ReadValue(uint64_t addr, uint32_t size, uint64_t& value)
{
    uint8_t bytes[8];
    if ((size != 1 && size != 2 && size != 4 && size != 8) || !ReadMem(addr, bytes, size))
        return false;
    bool big = Config().dataBigEndian;
    value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t k = big ? i : size - 1 - i;
        value = (value << 8) | bytes[k];
    }
    return true;
}

void Message(int level, const char* text)
{
    if (g_host.pfMessage)
        g_host.pfMessage(text, level);
}

int CopyText(char* buffer, uint32_t size, const char* text, size_t length)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace corearm
