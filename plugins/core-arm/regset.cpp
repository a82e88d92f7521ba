#include "regset.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace corearm {
namespace {

const char* const kCoreNames[16] = {"R0", "R1", "R2",  "R3",  "R4",  "R5", "R6", "R7",
                                    "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};
const char* const kSysNames[8] = {"XPSR", "MSP", "PSP", "PRIMASK", "BASEPRI", "FAULTMASK", "CONTROL", "FPSCR"};
// Register numbers of the GDB remote M-profile description (used while the probe cannot be asked): only
// xPSR has a fixed one; the system registers exist on some GDB servers only and are found by name.
const int kDefaultProbeIndex[8] = {25, -1, -1, -1, -1, -1, -1, -1};

struct ProbeFuncs
{
    int (*findReg)(const char*) = nullptr;
    int (*readRegEx)(uint32_t, uint64_t*) = nullptr;
    int (*readRegs)(const uint32_t*, uint64_t*, uint8_t*, uint32_t) = nullptr;
    int (*writeRegEx)(uint32_t, uint64_t) = nullptr;
    int (*getNumRegs)() = nullptr;
};

// The probe library is loaded by the debugger; the plugin only looks it up, never loads it. The debugger keeps
// the library loaded for the life of the process, so what was found once is kept: a look-up per register
// would cost a dlopen and five dlsym each time. Until the library is there, each call looks again.
ProbeFuncs Probe()
{
    static std::mutex mutex;
    static ProbeFuncs found;
    std::lock_guard lock(mutex);
    if (found.findReg)
        return found;
    ProbeFuncs f;
    void* lib = dlopen("libvantle.so", RTLD_NOW | RTLD_NOLOAD);
    void* from = lib ? lib : RTLD_DEFAULT;
    f.findReg = reinterpret_cast<int (*)(const char*)>(dlsym(from, "VANTLEARM_FindReg"));
    f.readRegEx = reinterpret_cast<int (*)(uint32_t, uint64_t*)>(dlsym(from, "VANTLEARM_ReadRegEx"));
    f.readRegs =
        reinterpret_cast<int (*)(const uint32_t*, uint64_t*, uint8_t*, uint32_t)>(dlsym(from, "VANTLEARM_ReadRegs"));
    f.writeRegEx = reinterpret_cast<int (*)(uint32_t, uint64_t)>(dlsym(from, "VANTLEARM_WriteRegEx"));
    f.getNumRegs = reinterpret_cast<int (*)()>(dlsym(from, "VANTLEARM_GetNumRegs"));
    if (lib)
        dlclose(lib); // drops only the reference taken above
    if (f.findReg)
        found = f;
    return f;
}

bool HasMainline(const CoreConfig& c) { return c.arch != Arch::V6M && c.arch != Arch::V8MBase; }

} // namespace

const char* RegName(uint32_t num, const CoreConfig& config)
{
    if (num < 16)
        return kCoreNames[num];
    if (num >= kRegXPSR && num <= kRegFPSCR) {
        if ((num == kRegBASEPRI || num == kRegFAULTMASK) && !HasMainline(config))
            return nullptr;
        if (num == kRegFPSCR && !config.fpu)
            return nullptr;
        return kSysNames[num - kRegXPSR];
    }
    if (num >= kRegS0 && num < kRegS0 + 32 && config.fpu) {
        static const char* const s[32] = {"S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",  "S9",  "S10",
                                          "S11", "S12", "S13", "S14", "S15", "S16", "S17", "S18", "S19", "S20", "S21",
                                          "S22", "S23", "S24", "S25", "S26", "S27", "S28", "S29", "S30", "S31"};
        return s[num - kRegS0];
    }
    return nullptr;
}

int MapReg(uint32_t num)
{
    CoreConfig config = Config();
    const char* name = RegName(num, config);
    if (!name)
        return -1;
    ProbeFuncs p = Probe();
    if (p.findReg && p.getNumRegs && p.getNumRegs() > 0) {
        std::string lower;
        for (const char* c = name; *c; ++c)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        // The GDB description names R0-R12 "r0".."r12" and XPSR "xpsr"; FindReg ignores case.
        int index = p.findReg(lower.c_str());
        if (index >= 0)
            return index;
    }
    if (num < 16)
        return static_cast<int>(num);
    if (num >= kRegXPSR && num <= kRegFPSCR)
        return kDefaultProbeIndex[num - kRegXPSR];
    return -1;
}

void FillStaticInfo(CORE_STATIC_INFO& info, const CoreConfig& config)
{
    (void)config;
    info = CORE_STATIC_INFO{};
    info.MaxDataItemSize = 4;
    info.NumRegs = kNumRegs;
    info.RegSize = 4;
    info.PCSize = 4;
    info.SPSize = 4;
    info.InstAlign = 2;
    info.MinInstLen = 2;
    info.MaxInstLen = 4;
    info.MaxMnemonicLen = 13;
    info.NumCacheRegs = 256; // probe register indexes of a GDB description with FPU stay below this
    info.MaxUnwindReg = 15;
    info.SPReg = kRegSP;
    info.LRReg = kRegLR;
    info.PCReg = kRegPC;
    info.CFAReg = kRegSP;
}

int CoreText(uint32_t coreId, char* buffer, uint32_t size)
{
    const char* name = nullptr;
    switch (coreId) {
    case 0x060000FFu: name = "Cortex-M0"; break;
    case 0x060100FFu: name = "Cortex-M0+"; break;
    case 0x060200FFu: name = "Cortex-M23"; break;
    case 0x030000FFu: name = "Cortex-M3"; break;
    case 0x0E0000FFu: name = "Cortex-M4"; break;
    case 0x0E0100FFu: name = "Cortex-M7"; break;
    case 0x0E0200FFu: name = "Cortex-M33"; break;
    case 0x0E0300FFu: name = "Cortex-M55"; break;
    default: break;
    }
    char b[64];
    if (!name) {
        std::snprintf(b, sizeof b, "Unknown ARM core (0x%08X)", coreId);
        name = b;
    }
    return CopyText(buffer, size, name, std::strlen(name));
}

int ModeText(uint32_t mode, char* buffer, uint32_t size)
{
    // The mode is the active exception number (IPSR): 0 is Thread mode.
    static const char* const kExceptions[16] = {
        "Thread",   "Reset",    "NMI",      "HardFault", "MemManage",    "BusFault", "UsageFault", "SecureFault",
        "Reserved", "Reserved", "Reserved", "SVCall",    "DebugMonitor", "Reserved", "PendSV",     "SysTick"};
    char b[64];
    if (mode == 0)
        std::snprintf(b, sizeof b, "Thread");
    else if (mode < 16)
        std::snprintf(b, sizeof b, "Handler (%s)", kExceptions[mode]);
    else
        std::snprintf(b, sizeof b, "Handler (IRQ %u)", mode - 16);
    return CopyText(buffer, size, b, std::strlen(b));
}

const char* CpuRegFile(const CoreConfig& config)
{
    switch (config.arch) {
    case Arch::V6M:
    case Arch::V8MBase: return "Cortex-M_v6M.svd";
    case Arch::V7M:
    case Arch::V7EM: return config.fpu ? "Cortex-M_v7M_FPU.svd" : "Cortex-M_v7M.svd";
    case Arch::V8MMain: return config.fpu ? "Cortex-M_v7M_FPU.svd" : "Cortex-M_v7M.svd";
    }
    return "Cortex-M_v7M.svd";
}

bool ProbeReadReg(uint32_t index, uint64_t& value)
{
    ProbeFuncs p = Probe();
    return p.readRegEx && p.readRegEx(index, &value) == 0;
}

bool ProbeReadRegs(uint32_t count, const uint32_t* indexes, uint64_t* values, uint8_t* status)
{
    ProbeFuncs p = Probe();
    if (p.readRegs)
        return p.readRegs(indexes, values, status, count) == 0;
    // A probe library without the batch read: one register after the other.
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        const bool ok = ProbeReadReg(indexes[i], values[i]);
        if (!ok)
            values[i] = 0;
        status[i] = ok ? 0 : 1;
        all = all && ok;
    }
    return all;
}

bool ProbeWriteReg(uint32_t index, uint64_t value)
{
    ProbeFuncs p = Probe();
    return p.writeRegEx && p.writeRegEx(index, value) == 0;
}

bool ReadRegNum(uint32_t num, uint64_t& value)
{
    int index = MapReg(num);
    return index >= 0 && ProbeReadReg(static_cast<uint32_t>(index), value);
}

bool WriteRegNum(uint32_t num, uint64_t value)
{
    int index = MapReg(num);
    return index >= 0 && ProbeWriteReg(static_cast<uint32_t>(index), value);
}

} // namespace corearm
