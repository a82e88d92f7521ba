// What the library answers without a target: version, device database, the "absent" capabilities.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "vantle.h"

namespace {

// Calls the exported functions with no connection made by any test here, and checks the values
// that stand for "absent", "unknown" or "refused". Info reads one database entry: it clears the
// record and sets SizeOfStruct before the call, because that size tells the library how much it
// may fill in. The database tests ask for the count with index -1 and then walk the entries
// through Info. Elsewhere buffers are filled with a marker first, so that an answer can be told
// from memory left untouched.
VANTLEARM_DEVICE_INFO Info(int index)
{
    VANTLEARM_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.SizeOfStruct = sizeof info;
    EXPECT_EQ(VANTLEARM_DEVICE_GetInfo(index, &info), 0);
    return info;
}

} // namespace

TEST(ProbeLibrary, RecordLayoutsAndVersion)
{
    // Checked at compile time: callers and library exchange these records as raw memory, so a
    // moved field or changed size must stop the build.
    static_assert(sizeof(VANTLEARM_DEVICE_INFO) == 2400);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, sName) == 8);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, RAMAddr) == 24);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, FlashSize) == 32);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, RAMSize) == 36);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, sManu) == 40);
    static_assert(offsetof(VANTLEARM_DEVICE_INFO, Core) == 560);
    static_assert(sizeof(VANTLEARM_BP_INFO) == 28);
    static_assert(sizeof(VANTLEARM_DATA_EVENT) == 28);
    static_assert(sizeof(VANTLEARM_WP_INFO) == 40);
    static_assert(sizeof(VANTLE_MEM_ZONE_INFO) == 40);
    static_assert(sizeof(VANTLE_HSS_MEM_BLOCK_DESC) == 16);
    uint32_t v = VANTLEARM_GetDLLVersion();
    EXPECT_GE(v, 62006u);
    EXPECT_NE(v, 62100u);
    EXPECT_NE(v, 62101u);
    char fw[256];
    VANTLEARM_GetFirmwareString(fw, sizeof fw);
    EXPECT_NE(std::strstr(fw, "compiled"), nullptr);
}

TEST(ProbeLibrary, SimulatedDevicesComeFirst)
{
    struct Expected
    {
        const char* machine;
        const char* core;
    };
    const Expected machines[] = {
        {"mps2-an385", "Cortex-M3"},  {"mps2-an386", "Cortex-M4"},  {"mps2-an500", "Cortex-M7"},
        {"mps2-an505", "Cortex-M33"}, {"lm3s6965evb", "Cortex-M3"}, {"netduinoplus2", "Cortex-M4"},
        {"microbit", "Cortex-M0"},
    };
    // Index -1 with no record asks for the number of devices.
    int count = VANTLEARM_DEVICE_GetInfo(-1, nullptr);
    ASSERT_GT(count, 7);
    // Stays -1 if no simulated device is found, and then the order check below fails for each
    // machine.
    int lastSimulated = -1;
    for (int i = 0; i < count; ++i)
        if (std::string(Info(i).sManu) == "QEMU")
            lastSimulated = i;
    for (const Expected& m : machines) {
        SCOPED_TRACE(m.machine);
        int index = VANTLEARM_DEVICE_GetIndex(m.machine);
        ASSERT_GE(index, 0);
        ASSERT_LE(index, lastSimulated) << "simulated devices first";
        VANTLEARM_DEVICE_INFO info = Info(index);
        // The bare machine name and the entry's own name must lead to the same device.
        EXPECT_EQ(VANTLEARM_DEVICE_GetIndex(info.sName), index);
        char core[64];
        VANTLEARM_Core2CoreName(info.Core, core, sizeof core);
        EXPECT_STREQ(core, m.core);
        EXPECT_GT(info.FlashSize, 0u);
        EXPECT_GT(info.RAMSize, 0u);
    }
    // Everything up to the last simulated entry must be simulated as well, so no real device
    // stands between them.
    for (int i = 0; i <= lastSimulated; ++i)
        EXPECT_STREQ(Info(i).sManu, "QEMU") << i;
}

TEST(ProbeLibrary, EveryDeviceIsACortexMOfAPluginFamily)
{
    int count = VANTLEARM_DEVICE_GetInfo(-1, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        VANTLEARM_DEVICE_INFO info = Info(i);
        ASSERT_NE(info.sName, nullptr);
        ASSERT_NE(info.sManu, nullptr);
        // insert reports false for a name already present. Names must be unique because a lookup
        // by name can return only one index.
        EXPECT_TRUE(names.insert(info.sName).second) << "duplicate " << info.sName;
        // The family is the top byte of the core id.
        uint32_t family = info.Core >> 24;
        EXPECT_TRUE(family == 3 || family == 6 || family == 14) << info.sName;
        char core[64];
        VANTLEARM_Core2CoreName(info.Core, core, sizeof core);
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(std::string(core).rfind("Cortex-M", 0), 0u) << info.sName;
        // Two ranges overlap when each begins before the other ends. Ranges that merely touch
        // pass: with flash at 0 of size 0x1000 and RAM at 0x1000, the first comparison is already
        // false.
        EXPECT_FALSE(info.RAMAddr < info.FlashAddr + info.FlashSize && info.FlashAddr < info.RAMAddr + info.RAMSize)
            << info.sName << ": flash and RAM overlap";
    }
    // The command line's board preset.
    EXPECT_GE(VANTLEARM_DEVICE_GetIndex("MK66FN2M0XXX18"), 0);
}

TEST(ProbeLibrary, DeviceLookupEdgeCases)
{
    // Lookup by name ignores case.
    EXPECT_EQ(VANTLEARM_DEVICE_GetIndex("qemu-mps2-an385"), VANTLEARM_DEVICE_GetIndex("QEMU-MPS2-AN385"));
    EXPECT_LT(VANTLEARM_DEVICE_GetIndex("NoSuchDevice"), 0);
    EXPECT_LT(VANTLEARM_DEVICE_GetIndex(""), 0);
    EXPECT_LT(VANTLEARM_DEVICE_GetIndex(nullptr), 0);
    int count = VANTLEARM_DEVICE_GetInfo(-1, nullptr);
    VANTLEARM_DEVICE_INFO info{};
    info.SizeOfStruct = sizeof info;
    // Valid indexes end at count - 1, so count itself is the first one refused.
    EXPECT_LT(VANTLEARM_DEVICE_GetInfo(count, &info), 0);
    // A missing record is accepted only together with index -1.
    EXPECT_LT(VANTLEARM_DEVICE_GetInfo(0, nullptr), 0);
    // A record shorter than the core id gets only what fits.
    std::memset(&info, 0xEE, sizeof info);
    // 48 bytes end just after the 8-byte pointer sManu at offset 40, while Core lies at 560.
    info.SizeOfStruct = 48;
    ASSERT_EQ(VANTLEARM_DEVICE_GetInfo(0, &info), 0);
    EXPECT_NE(info.sManu, nullptr);
    // The 0xEE filler is still there, so nothing was written beyond the stated size.
    EXPECT_EQ(info.Core, 0xEEEEEEEEu);
    // Core names are cut to the buffer.
    char tiny[6];
    VANTLEARM_Core2CoreName(VANTLE_CORE_CORTEX_M33, tiny, sizeof tiny);
    // Six bytes hold five characters and the terminating null.
    EXPECT_STREQ(tiny, "Corte");
    char unknown[32];
    VANTLEARM_Core2CoreName(0x7F0000FFu, unknown, sizeof unknown);
    EXPECT_STRNE(unknown, "");
}

TEST(ProbeLibrary, AbsentCapabilitiesAnswerWithFailureValues)
{
    EXPECT_EQ(VANTLEARM_EMU_HasCapEx(23), 0);
    // All bits are set beforehand, so a clear bit 5 can only come from the call. The call itself
    // succeeds; the absence is told in the word it fills in.
    uint32_t caps[4] = {0xFFFFFFFFu, 0, 0, 0};
    ASSERT_EQ(VANTLEARM_RAWTRACE_Control(4, caps), 0);
    EXPECT_EQ(caps[0] & (1u << 5), 0u);
    // Not connected: sampling cannot start (simulated devices have it, GDB servers answer -4).
    VANTLE_HSS_MEM_BLOCK_DESC block{0x20000000, 4, 0, 0};
    EXPECT_EQ(VANTLE_HSS_Start(&block, 1, 1000, 0), -1);
    EXPECT_EQ(VANTLE_HSS_Start(&block, 0, 1000, 0), -1);
    EXPECT_LT(VANTLE_HSS_Read(&block, sizeof block), 0);
    // 12 is the size in bytes of these three words. The 0xFF values make sure that the 0 checked
    // below was written by the call.
    uint32_t power[3] = {12, 0xFF, 0xFF};
    ASSERT_EQ(VANTLE_POWERTRACE_Control(4, power), 0);
    EXPECT_EQ(power[1], 0u);
    VANTLE_MEM_ZONE_INFO zones[16];
    EXPECT_EQ(VANTLE_GetMemZones(zones, 16), 0);
    EXPECT_NE(VANTLE_MBXERMINAL_Control(0, nullptr), 0);
    EXPECT_LT(VANTLE_STRACE_Start(), 0);
    EXPECT_LT(VANTLEARM_SWO_EnableTarget(25000000, 1000000, 0, 1), 0);
    EXPECT_LE(VANTLEARM_MeasureCPUSpeedEx(0x20000000, 1, 1), 0);
    // Not connected: no background access, endianness unknown.
    auto bma = reinterpret_cast<VANTLE_FUNC_GET_INT*>(VANTLE_GetpFunc(VANTLE_IFUNC_BMA_CAPABILITY));
    // The pointer is called next, so a null must end the test here. The type in the cast has to
    // match the id asked for.
    ASSERT_NE(bma, nullptr);
    EXPECT_EQ(bma(), 0);
    auto endian = reinterpret_cast<VANTLE_FUNC_GET_INT*>(VANTLE_GetpFunc(VANTLE_IFUNC_ENDIANNESS));
    ASSERT_NE(endian, nullptr);
    EXPECT_LT(endian(), 0);
    auto web = reinterpret_cast<VANTLE_FUNC_GET_WEBSERVER_INFO*>(VANTLE_GetpFunc(VANTLE_IFUNC_WEBSERVER_INFO));
    ASSERT_NE(web, nullptr);
    uint8_t record[64];
    std::memset(record, 0xEE, sizeof record);
    web(record);
    // Bytes 4 and 5 are read as a 16-bit number, low byte first; untouched filler would give
    // 0xEEEE.
    EXPECT_EQ(record[4] | record[5] << 8, 0) << "no web server";
    // An unknown id gives null instead of a function.
    EXPECT_EQ(VANTLE_GetpFunc(99), nullptr);
}

TEST(ProbeLibrary, CallsWithoutConnectionFailCleanly)
{
    uint8_t buf[8];
    uint8_t status[8];
    EXPECT_LT(VANTLEARM_ReadMemEx(0, 8, buf, 0), 0);
    EXPECT_LT(VANTLEARM_ReadMemU8(0, 8, buf, status), 0);
    // A status of 1 marks an item that was not read.
    EXPECT_EQ(status[0], 1);
    EXPECT_NE(VANTLEARM_WriteU32(0, 1), 0);
    EXPECT_LT(VANTLEARM_IsHalted(), 0);
    EXPECT_NE(VANTLEARM_Halt(), 0);
    EXPECT_NE(VANTLEARM_Reset(), 0);
    // Handles of set breakpoints are positive, so 0 is the failure value here, unlike the negative
    // or nonzero results around it.
    EXPECT_EQ(VANTLEARM_SetBPEx(0x100, VANTLE_BP_TYPE_ANY), 0);
    EXPECT_LT(VANTLEARM_GetNumRegs(), 0);
    // Oversized and null requests are refused before anything is sent.
    EXPECT_LT(VANTLEARM_ReadMemEx(0, 0xFFFFFFFFu, buf, 0), 0);
    // 0x40000000 items of 8 bytes are 2^33 bytes, which a 32-bit product would turn into 0. The
    // buffer holds a single item, so the count has to be refused before any copying.
    EXPECT_LT(VANTLEARM_ReadMemU64(0, 0x40000000u, reinterpret_cast<uint64_t*>(buf), nullptr), 0);
    EXPECT_LT(VANTLEARM_ReadMemEx(0, 4, nullptr, 0), 0);
    uint32_t handle = 0;
    EXPECT_LT(VANTLEARM_SetDataEvent(nullptr, &handle), 0);
    VANTLEARM_DATA_EVENT_HIT hit{};
    // Negative, not 0: with a connection 0 means that no data event halted the target.
    EXPECT_LT(VANTLEARM_GetDataEventHit(&hit), 0);
    EXPECT_LT(VANTLEARM_GetDataEventHit(nullptr), 0);
    char answer[64];
    EXPECT_NE(VANTLEARM_ExecCommand("monitor-only-command", answer, sizeof answer), 0);
    // A failed command must also leave a text that says something.
    EXPECT_STRNE(answer, "");
    // The device's probe settings, in the forms it sends them, are taken here and never reach a monitor.
    for (const char* setting :
         {"HideDeviceSelection=1", "SetMBXAddr 0x20000000", "SetMBXSearchRanges 0x20000000 0x1000, 0x20002000 0x100",
          "ReadIntoTraceCache 0x0 0x100", "TraceSampleAdjust TD = 0", "SelectTraceSource=1",
          "TRACE_SetEnableTimestamps=0"}) {
        EXPECT_EQ(VANTLEARM_ExecCommand(setting, answer, sizeof answer), 0) << setting << ": " << answer;
        // The buffer still held the failed command's text before the first setting, so success has
        // to empty it.
        EXPECT_STREQ(answer, "") << setting;
    }
}
