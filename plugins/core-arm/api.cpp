// The plugin's exported entry points and its 41-entry function table.
#include "analyser.h"
#include "core_plugin_api.h"
#include "decoder.h"
#include "formatter.h"
#include "plugin_state.h"
#include "regset.h"
#include "semihost.h"
#include "unwinder.h"

#include <cstdio>
#include <cstring>
#include <string>

// C linkage keeps the names unmangled for look-up by the host, and default visibility exports them
// even when the library is built with hidden symbols.
#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace corearm {
namespace {

constexpr uint32_t kVersion = 10000; // 1.00.00

// Serves as both pfInit and pfReconfigure, so it may run repeatedly; each call replaces the whole
// configuration.
int Init(const CORE_PLUGIN_INIT* init)
{
    if (!init)
        return -1;
    SetConfig(ConfigFromInit(*init));
    return 0;
}

int ReadReg(uint32_t index, uint32_t size, uint32_t, uint64_t* value)
{
    if (!value || size < 4)
        return -1;
    return ProbeReadReg(index, *value) ? 0 : -1;
}

int ReadRegs(uint32_t count, const uint32_t* indexes, uint32_t bytes, uint32_t, uint64_t* values, uint8_t* status)
{
    // The 64-bit product cannot wrap: in 32 bits, a count of 0x20000000 times 8 would become 0 and
    // pass the test.
    if (!indexes || !values || !status || bytes < count * 8ull)
        return -1;
    // One exchange for the whole set: a halt reads every core register.
    return ProbeReadRegs(count, indexes, values, status) ? 0 : -1;
}

int WriteReg(uint32_t index, uint32_t size, uint32_t, const uint64_t* value)
{
    if (!value || size < 4)
        return -1;
    return ProbeWriteReg(index, *value) ? 0 : -1;
}

int GetStaticInfo(CORE_STATIC_INFO* info, uint32_t size)
{
    // A larger buffer is accepted, a smaller one refused, since the whole structure is filled in.
    if (!info || size < sizeof(CORE_STATIC_INFO))
        return -1;
    FillStaticInfo(*info, Config());
    return 0;
}

// The low nine bits of xPSR hold the exception number: 0x2100000F gives 15, SysTick.
int GetCPUMode(uint32_t* mode)
{
    uint64_t xpsr = 0;
    if (!mode || !ReadRegNum(kRegXPSR, xpsr))
        return -1;
    *mode = static_cast<uint32_t>(xpsr & 0x1FF); // IPSR: the active exception, 0 in Thread mode
    return 0;
}

// Built on GetCPUMode, so a failed register read ends in -1 here too and leaves *mode untouched.
int GetExecMode(uint32_t* mode)
{
    uint32_t ipsr = 0;
    if (!mode || GetCPUMode(&ipsr) != 0)
        return -1;
    *mode = ipsr ? 1 : 0; // 0 Thread, 1 Handler
    return 0;
}

// The address is ignored because an M-profile core executes Thumb code only.
uint32_t GetBPModeBits(uint64_t) { return CORE_BP_MODE_THUMB; }

int AnalyzeInst(uint64_t addr, CORE_INST_INFO* info, uint32_t)
{
    if (!info)
        return -1;
    // The pointer refers to the decoder's per-thread storage, which the next DecodeAt on this
    // thread may overwrite, so it is used at once and not kept.
    const Decoded* d = DecodeAt(addr);
    if (!d) {
        *info = CORE_INST_INFO{};
        // Failure shows in the record as well as in the return value; a length of -1 cannot be
        // mistaken for a decoded instruction.
        info->Len = -1;
        return -1;
    }
    Analyse(*d, *info);
    return 0;
}

int MapRegEntry(uint32_t num) { return MapReg(num); }

int GetModeName(uint32_t mode, char* buffer, uint32_t size, uint64_t)
{
    return ModeText(mode, buffer, size) > 0 ? 0 : -1;
}

int GetCoreText(uint32_t coreId, char* buffer, uint32_t size) { return CoreText(coreId, buffer, size) > 0 ? 0 : -1; }

int GetCPURegFile(uint32_t coreId, char* buffer, uint32_t size)
{
    CORE_PLUGIN_INIT init{};
    init.CoreId = coreId;
    CoreConfig config = ConfigFromInit(init);
    // For the core in use, the live configuration replaces the one derived from the id alone, as
    // it can hold more, such as the byte order stored by GetByteOrder.
    if (coreId == Config().coreId)
        config = Config();
    const char* name = CpuRegFile(config);
    // A name that does not fit with its terminator is refused instead of cut, since a shortened
    // file name would point elsewhere. A name of 10 characters needs 11 bytes.
    if (!buffer || size <= std::strlen(name))
        return -1;
    CopyText(buffer, size, name, std::strlen(name));
    return 0;
}

int GetFrameText(CORE_FRAME_REGS* cell, char* buffer, uint32_t size, CORE_FRAME_REGS*)
{
    return FrameText(cell, buffer, size);
}

// Decodes at addr; when the instruction does not fit into len bytes, nothing.
const Decoded* DecodeFitting(uint64_t addr, uint32_t len)
{
    const Decoded* d = DecodeAt(addr);
    // A length of 0 means no limit. A 4-byte instruction asked for with a length of 2 gives
    // nullptr.
    return d && (len == 0 || d->len <= len) ? d : nullptr;
}

// The text of one instruction into the caller's buffer, built in a buffer of the thread kept from call to
// call (a disassembly view asks for thousands of lines).
int InstText(uint64_t addr, uint32_t len, char* buffer, uint32_t size, void (*format)(const Decoded&, std::string&))
{
    const Decoded* d = buffer ? DecodeFitting(addr, len) : nullptr;
    if (!d)
        return -1;
    thread_local std::string text;
    // `text` still holds the previous call's result here, so a formatter must replace the content,
    // not append to it.
    format(*d, text);
    return CopyText(buffer, size, text.data(), text.size());
}

int GetInstBytesText(uint64_t addr, uint32_t len, char* buffer, uint32_t size)
{
    return InstText(addr, len, buffer, size, FormatInstBytes);
}

int GetInstText(uint64_t addr, uint32_t len, char* buffer, uint32_t size)
{
    return InstText(addr, len, buffer, size, FormatInst);
}

// Items of an unusual size (cut by a marker) are shown byte by byte.
std::string DataText(uint64_t addr, uint32_t size, bool bytesOnly)
{
    // The upper limit matches the local buffer of 8 bytes. An empty string stands for failure, and
    // both callers turn it into -1.
    if (size == 0 || size > 8)
        return {};
    uint8_t bytes[8];
    if (!ReadMem(addr, bytes, size))
        return {};
    bool big = Config().dataBigEndian;
    if (size == 1 || size == 2 || size == 4 || size == 8)
        return bytesOnly ? FormatDataBytes(bytes, size, big) : FormatData(addr, bytes, size, big);
    // Sizes 3, 5, 6 and 7 are listed in memory order whatever the data byte order. Bytes 01 02 03
    // become "DC8", a tab and "0x01, 0x02, 0x03", or "01 02 03" when only bytes are wanted.
    std::string t = bytesOnly ? "" : "DC8\t";
    // The longest piece is a separator with one value, ", 0xFF", which takes seven bytes with its
    // terminator.
    char b[8];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, bytesOnly ? "%s%02X" : "%s0x%02X", i && !bytesOnly ? ", " : (i ? " " : ""),
                      bytes[i]);
        t += b;
    }
    return t;
}

int GetDataBytesText(uint64_t addr, uint32_t size, char* buffer, uint32_t bufSize)
{
    std::string t = DataText(addr, size, true);
    if (!buffer || t.empty())
        return -1;
    return CopyText(buffer, bufSize, t.data(), t.size());
}

int GetDataText(uint64_t addr, uint32_t size, char* buffer, uint32_t bufSize)
{
    std::string t = DataText(addr, size, false);
    if (!buffer || t.empty())
        return -1;
    return CopyText(buffer, bufSize, t.data(), t.size());
}

// Returns the length of the prefix, so 0 means that none was written. Two bytes are needed for "$"
// and the terminator.
int GetMarkerPrefix(char* buffer, uint32_t size)
{
    if (!buffer || size < 2)
        return 0;
    CopyText(buffer, size, "$", 1);
    return 1;
}

// ARM mapping symbols: "$t" Thumb code, "$a" ARM code, "$d" data, each optionally followed by ".suffix".
int ClassifyMarker(const char* name, CORE_MARKER_INFO* info, char* buffer, uint32_t size)
{
    // Accepts "$t" and "$t.12" but not "$" or "$tx". The tests run from left to right, so no
    // character past the terminator is read.
    if (!name || name[0] != '$' || !name[1] || (name[2] && name[2] != '.'))
        return -1;
    CORE_MARKER_INFO m{};
    const char* label = nullptr;
    switch (name[1]) {
    case 't':
        m.Kind = CORE_MARKER_CODE;
        m.InstSet = CORE_INST_SET_THUMB;
        label = "Thumb code";
        break;
    case 'a':
        m.Kind = CORE_MARKER_CODE;
        m.InstSet = CORE_INST_SET_ARM;
        label = "ARM code";
        break;
    case 'd':
        m.Kind = CORE_MARKER_DATA;
        label = "Data";
        break;
    default: return -1;
    }
    // Both outputs are optional, and they are written only once the name is recognised; after -1
    // they are unchanged.
    if (info)
        *info = m;
    if (buffer && size)
        CopyText(buffer, size, label, std::strlen(label));
    return 0;
}

bool InExecutableSection(uint64_t addr)
{
    const auto& host = Host();
    if (!host.pfGetSectionInfo)
        return false;
    CORE_SECTION_INFO s{};
    // This first call yields the section count and also fills in section 0, which is why the loop
    // fetches only from index 1 on.
    int count = host.pfGetSectionInfo(0, &s);
    // The fixed limit bounds the loop should the host report an absurd count; a count of 0 or
    // below skips it.
    for (int i = 0; i < count && i < 100000; ++i) {
        if (i > 0 && host.pfGetSectionInfo(static_cast<uint32_t>(i), &s) < 0)
            break;
        // The range is half open: the address just past a section's last byte is not in it.
        if ((s.Flags & 0x4) && addr >= s.Addr && addr < s.Addr + s.Size)
            return true;
    }
    return false;
}

// A vector table entry is 0 (reserved) or a Thumb address in code. Asked with an even address, the
// question is whether that address is an exception handler: a vector of the program's table points there.
int CheckVector(uint64_t value, uint8_t* answer)
{
    if (!answer)
        return -1;
    // "No" is a successful answer of 0. The return value -1 is kept for a missing output pointer.
    answer[0] = 0;
    if (value > 0xFFFFFFFFull)
        return 0;
    if (value & 1) {
        // Bit 0 marks Thumb state and is no part of the address: 0x08000101 is looked up as
        // 0x08000100.
        answer[0] = InExecutableSection(value & ~1ull) ? 1 : 0;
        return 0;
    }
    if (value == 0) {
        answer[0] = 1;
        return 0;
    }
    const auto& host = Host();
    CORE_PROGRAM_INFO prog{};
    uint64_t table = 0;
    // Without program information the table is taken to start at address 0.
    if (host.pfGetProgramInfo && host.pfGetProgramInfo(&prog) == 0)
        table = prog.LowestRunAddr;
    // Initial SP, then up to 496 exception and interrupt vectors; the table ends at the first word that is
    // neither 0 nor a code address.
    for (uint32_t i = 1; i < 497; ++i) {
        // Entry i lies at table + 4 * i, so the SysTick vector, number 15, is read from offset
        // 0x3C. Starting at 1 skips the initial SP, which is no code address and would end the
        // search at once.
        uint64_t v = 0;
        if (!ReadValue(table + 4 * i, 4, v))
            break;
        if (v == 0)
            continue;
        if (!(v & 1) || !InExecutableSection(v & ~1ull))
            break;
        // Vectors carry the Thumb bit while the address asked about is even, so the bit is cleared
        // before comparing.
        if ((v & ~1ull) == value) {
            answer[0] = 1;
            break;
        }
    }
    return 0;
}

const uint8_t* CheckHeader(uint32_t size, const void* header)
{
    const auto* h = static_cast<const uint8_t*>(header);
    // Requires the ELF magic, the 32-bit class in byte 4 and a known byte order in byte 5 (1
    // little, 2 big). The magic is split into two literals because the E would otherwise be read
    // as another digit of the hex escape. The size test comes before any byte is read.
    if (!h || size < CORE_ELF_HEADER_SIZE ||
        std::memcmp(h,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        h[4] != 1 || (h[5] != 1 && h[5] != 2))
        return nullptr;
    return h;
}

// More than a query: it also stores the byte order in the configuration, where DataText picks it
// up for later data texts.
int GetByteOrder(uint32_t size, const void* header, uint32_t* dataEndian, uint32_t* coreEndian)
{
    const uint8_t* h = CheckHeader(size, header);
    if (!h || !dataEndian || !coreEndian)
        return -1;
    uint32_t big = h[5] == 2 ? 1 : 0;
    // A big-endian Cortex-M is BE8: data big-endian, instructions little-endian (the decoder knows).
    *dataEndian = big;
    *coreEndian = big;
    // Changes one field of a copy and stores that, so the other settings survive.
    CoreConfig c = Config();
    c.dataBigEndian = big != 0;
    SetConfig(c);
    return 0;
}

int CheckProgram(uint32_t size, const void* header)
{
    const uint8_t* h = CheckHeader(size, header);
    if (!h)
        return 0;
    // The machine field at offset 18 follows the file's own byte order: 28 00 in a little-endian
    // file and 00 28 in a big-endian one both give 40.
    uint16_t machine =
        h[5] == 2 ? static_cast<uint16_t>((h[18] << 8) | h[19]) : static_cast<uint16_t>(h[18] | (h[19] << 8));
    return machine == 40 ? 1 : 0; // EM_ARM
}

// One empty body fills the notification slots that need no action, so the host finds a callable
// function there.
void Notify() {}

int InitSemihosting(const char*) { return 0; }

int HandleSemihostingEntry(uint64_t pc, uint64_t* op, uint64_t* param) { return HandleSemihosting(pc, op, param); }

} // namespace
} // namespace corearm

using namespace corearm;

CORE_EXPORT int CORE_PLUGIN_GetAPI(CORE_PLUGIN_API* api, uint32_t size)
{
    // The sizes must match exactly: a host built with a different table layout is turned away
    // before anything is written.
    if (!api || size != sizeof(CORE_PLUGIN_API))
        return -1;
    // Clearing first guarantees that a slot without an assignment below reads as null.
    std::memset(api, 0, sizeof *api);
    api->pfInit = Init;
    api->pfReconfigure = Init;
    api->pfReadReg = ReadReg;
    api->pfReadRegs = ReadRegs;
    api->pfWriteReg = WriteReg;
    api->pfGetStaticInfo = GetStaticInfo;
    api->pfGetCPUMode = GetCPUMode;
    api->pfGetExecMode = GetExecMode;
    api->pfGetBPModeBits = GetBPModeBits;
    api->pfUnwind = Unwind;
    api->pfAnalyzeInst = AnalyzeInst;
    api->pfMapReg = MapRegEntry;
    api->pfGetModeName = GetModeName;
    api->pfGetCoreText = GetCoreText;
    api->pfGetCPURegFile = GetCPURegFile;
    api->pfGetFrameText = GetFrameText;
    api->pfGetInstBytesText = GetInstBytesText;
    api->pfGetInstText = GetInstText;
    api->pfGetDataBytesText = GetDataBytesText;
    api->pfGetDataText = GetDataText;
    api->pfGetMarkerPrefix = GetMarkerPrefix;
    api->pfClassifyMarker = ClassifyMarker;
    api->pfCheckVector = CheckVector;
    api->pfGetByteOrder = GetByteOrder;
    api->pfCheckProgram = CheckProgram;
    api->pfOnConnected = Notify;
    api->pfOnMainWindowNotify = Notify;
    api->pfOnResetOrDownloadDone = Notify;
    api->pfOnTargetStateChanged = Notify;
    api->pfOnBeforeResume = Notify;
    api->pfInitSemihosting = InitSemihosting;
    api->pfOnSemihostingNotify = Notify;
    api->pfHandleSemihosting = HandleSemihostingEntry;
    api->pfOnSemihostingDone = SemihostingDone;
    return 0;
}

// Supplies the host functions that InExecutableSection and CheckVector reach through Host(). The
// same exact size rule applies as for CORE_PLUGIN_GetAPI.
CORE_EXPORT int CORE_PLUGIN_SetAPI(const CORE_DEBUGGER_API* api, uint32_t size)
{
    if (!api || size != sizeof(CORE_DEBUGGER_API))
        return -1;
    SetHost(*api);
    return 0;
}

CORE_EXPORT uint32_t CORE_PLUGIN_GetVersion(void) { return corearm::kVersion; }

// Returns a string literal, valid as long as the plugin is loaded; the caller must not free it.
CORE_EXPORT const char* CORE_PLUGIN_GetName(void) { return "CorePluginARM"; }
