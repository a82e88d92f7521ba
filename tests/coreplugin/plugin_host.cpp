/*
 * Loads the plugin as a shared library, hands it a table of host callbacks and answers those
 * callbacks from TestMemory. The callbacks are plain functions without a context argument, so they
 * reach the test's state through the singletons. TestMemory's image has to be set before
 * PluginHost::Load, which takes the byte order from it. The exported register functions at the end
 * answer from FakeProbe in the same way.
 */
#include "plugin_host.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>

namespace cptest {

FakeProbe& FakeProbe::Instance()
{
    static FakeProbe p;
    return p;
}

TestMemory& TestMemory::Instance()
{
    static TestMemory m;
    return m;
}

namespace {

// RAM serves a read only when it holds every byte. With three of four bytes set, the whole read
// goes to the image instead, and without an image it fails.
int HostReadMem(uint64_t addr, uint32_t size, void* data)
{
    TestMemory& m = TestMemory::Instance();
    if (!data || size == 0)
        return -1;
    auto* out = static_cast<uint8_t*>(data);
    bool allRam = true;
    for (uint32_t i = 0; i < size; ++i) {
        auto it = m.ram.find(addr + i);
        if (it == m.ram.end()) {
            allRam = false;
            break;
        }
        out[i] = it->second;
    }
    if (allRam)
        return 0;
    return m.image && m.image->Read(addr, size, data) ? 0 : -1;
}

// Returns the byte count on success, where HostReadMem returns 0, and ignores RAM contents set by
// the test.
int HostReadImage(uint64_t addr, uint32_t size, void* data)
{
    TestMemory& m = TestMemory::Instance();
    return m.image && m.image->Read(addr, size, data) ? int(size) : -1;
}

int HostSymbolName(uint64_t addr, const char** name, uint64_t* value, uint64_t* end)
{
    TestMemory& m = TestMemory::Instance();
    if (!m.image)
        return -1;
    // In data, the symbol a stored pointer names; in code, the symbol starting at the address.
    uint32_t target = static_cast<uint32_t>(addr);
    if (m.image->IsData(target)) {
        uint32_t v = 0;
        if (!m.image->ReadU32(addr, v))
            return -1;
        // Bit 0 of a stored function pointer marks Thumb code and is not part of the address:
        // 0x1235 is looked up as 0x1234.
        target = v & ~1u;
    }
    const ElfSymbol* s = m.image->SymbolAt(target);
    if (!s)
        return -1;
    *name = s->name.c_str();
    *value = s->value;
    *end = s->value + s->size;
    // The index plus one, so the first symbol gives 1 and a hit is never 0. The name handed out
    // points into the image's symbol, so it is valid only as long as the image keeps it.
    return static_cast<int>(s - m.image->Symbols().data()) + 1;
}

int HostSymbolRange(uint64_t addr, const char** name, uint64_t* start, uint64_t* end)
{
    TestMemory& m = TestMemory::Instance();
    uint32_t s = 0, e = 0;
    bool data = false;
    if (!m.image || !m.image->MarkerRange(static_cast<uint32_t>(addr), s, e, data))
        return -1;
    *name = data ? "$d" : "$t";
    *start = s;
    *end = e;
    return 0;
}

int HostProgramInfo(CORE_PROGRAM_INFO* info)
{
    if (!info)
        return -1;
    *info = CORE_PROGRAM_INFO{0, 0, ~0ull};
    return 0;
}

int HostSectionInfo(uint32_t index, CORE_SECTION_INFO* info)
{
    TestMemory& m = TestMemory::Instance();
    if (!m.image || !info || index >= m.image->Sections().size())
        return -1;
    const ElfSection& s = m.image->Sections()[index];
    *info = CORE_SECTION_INFO{};
    info->Addr = s.addr;
    info->Size = s.size;
    info->Type = s.type;
    info->Flags = s.flags;
    // The struct was zeroed and the copy stops one byte short, so a name that is cut still ends in
    // a null.
    std::strncpy(info->sName, s.name.c_str(), sizeof info->sName - 1);
    // Success returns the number of sections, so a caller learns from any valid index how many
    // there are.
    return static_cast<int>(m.image->Sections().size());
}

int HostMessage(const char*, int level) { return level >= 0 && level <= 2 ? 0 : -1; }

// Entries are positional and must follow the member order of CORE_DEBUGGER_API; the seventh is
// left null.
const CORE_DEBUGGER_API kHost = {
    HostSymbolRange, HostSymbolName, HostReadMem, HostReadImage, HostProgramInfo, HostSectionInfo, nullptr, HostMessage,
};

} // namespace

const CORE_DEBUGGER_API& TestHostTable() { return kHost; }

PluginHost::~PluginHost() { Unload(); }

// A failure after dlopen leaves the library loaded; the next Load, Unload or the destructor closes
// it.
bool PluginHost::Load(uint32_t coreId, std::string& error, uint32_t fpu)
{
    Unload();
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call.
    lib_ = dlopen(CP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib_) {
        error = dlerror();
        return false;
    }
    auto getApi = reinterpret_cast<CORE_PLUGIN_GET_API_FUNC>(Symbol("CORE_PLUGIN_GetAPI"));
    auto setApi = reinterpret_cast<CORE_PLUGIN_SET_API_FUNC>(Symbol("CORE_PLUGIN_SetAPI"));
    if (!getApi || !setApi || !Symbol("CORE_PLUGIN_GetVersion") || !Symbol("CORE_PLUGIN_GetName")) {
        error = "entry point missing";
        return false;
    }
    // Entries the plugin leaves unfilled stay null, which the checks of pfInit and pfGetByteOrder
    // below rely on.
    std::memset(&api_, 0, sizeof api_);
    if (getApi(&api_, sizeof api_) != 0 || setApi(&kHost, sizeof kHost) != 0) {
        error = "table exchange failed";
        return false;
    }
    CORE_PLUGIN_INIT init{};
    init.CoreId = coreId;
    init.FPU = fpu;
    TestMemory& m = TestMemory::Instance();
    init.DataEndian = init.CoreEndian = (m.image && m.image->BigEndian()) ? 1 : 0;
    std::strncpy(init.sPluginPath, CP_PLUGIN_PATH, sizeof init.sPluginPath - 1);
    if (!api_.pfInit || api_.pfInit(&init) != 0) {
        error = "Init failed";
        return false;
    }
    if (m.image && api_.pfGetByteOrder) {
        uint32_t d = 0, c = 0;
        api_.pfGetByteOrder(52, m.image->Header(), &d, &c);
    }
    return true;
}

void PluginHost::Unload()
{
    if (lib_)
        dlclose(lib_);
    lib_ = nullptr;
    // The entries pointed into the library just closed, so they must not outlive it.
    std::memset(&api_, 0, sizeof api_);
}

void* PluginHost::Symbol(const char* name) const { return lib_ ? dlsym(lib_, name) : nullptr; }

} // namespace cptest

// The probe library's register functions, as the plugin looks them up in the process.
extern "C" __attribute__((visibility("default"))) int VANTLEARM_GetNumRegs(void)
{
    auto& p = cptest::FakeProbe::Instance();
    return p.connected ? static_cast<int>(p.names.size()) : -1;
}

extern "C" __attribute__((visibility("default"))) int VANTLEARM_FindReg(const char* name)
{
    auto& p = cptest::FakeProbe::Instance();
    std::string lower;
    // Keys in names are lower case, so the lookup ignores case. A null name is looked up as an
    // empty string.
    for (const char* c = name; c && *c; ++c)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    auto it = p.names.find(lower);
    return it == p.names.end() ? -1 : it->second;
}

extern "C" __attribute__((visibility("default"))) int VANTLEARM_ReadRegEx(uint32_t index, uint64_t* value)
{
    auto& p = cptest::FakeProbe::Instance();
    // Does not consult connected: a register reads back once the test or a write has set it.
    auto it = p.regs.find(index);
    if (it == p.regs.end() || !value)
        return -1;
    *value = it->second;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int VANTLEARM_WriteRegEx(uint32_t index, uint64_t value)
{
    cptest::FakeProbe::Instance().regs[index] = value;
    return 0;
}
