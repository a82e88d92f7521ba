// Breakpoints, data breakpoints and tracepoints, memory and registers, download and the settings document,
// driven through the fake probe library and a core plugin double.
#include "device_test_util.h"
#include "fake_fixture.h"

#include "device/devicehooks.h"
#include "foundation/sysvars.h"
#include "vantle.h"

#include <QMutexLocker>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace devtest;

namespace {

// ---- a core plugin double: registers in a map, PC register 15, instruction alignment 2 ----

struct PluginState
{
    // An index that is not in the map is a register the plugin cannot read: PlugReadReg returns -1
    // for it, and PlugReadRegs leaves its value and status as the caller passed them.
    std::map<U32, U64> regs;
    std::map<std::string, U64> cpRegs;
    U32 modeBits = 0;
    int readsFailing = 0;
    std::vector<U32> reads; // indexes asked by pfReadReg
} g_Plugin;

// The index is recorded before the lookup, so a failed read shows up in the list as well. The
// value is written on success alone.
int PlugReadReg(uint32_t index, uint32_t, uint32_t, uint64_t* value)
{
    g_Plugin.reads.push_back(index);
    auto it = g_Plugin.regs.find(index);
    if (it == g_Plugin.regs.end() || g_Plugin.readsFailing)
        return -1;
    *value = it->second;
    return 0;
}
// Returns 0 even when some indexes are unknown and says nothing about those entries. The all-ones
// value and status 1 that RegistersThroughThePlugin expects for register 7 therefore have to come
// from the device, not from here.
int PlugReadRegs(uint32_t n, const uint32_t* idx, uint32_t, uint32_t, uint64_t* values, uint8_t* status)
{
    for (uint32_t i = 0; i < n; ++i) {
        auto it = g_Plugin.regs.find(idx[i]);
        if (it != g_Plugin.regs.end()) {
            values[i] = it->second;
            status[i] = 0;
        }
    }
    return 0;
}
int PlugWriteReg(uint32_t index, uint32_t, uint32_t, const uint64_t* value)
{
    g_Plugin.regs[index] = *value;
    return 0;
}
// Works as PlugReadReg does, with the register's name as the key: an unknown name gives -1 and
// leaves the value alone.
int PlugReadCPReg(const char* id, uint32_t, uint64_t* value)
{
    auto it = g_Plugin.cpRegs.find(id);
    if (it == g_Plugin.cpRegs.end())
        return -1;
    *value = it->second;
    return 0;
}
// Creates the entry when the name is new, so a write to a register that could not be read before
// makes it readable.
int PlugWriteCPReg(const char* id, uint32_t, const uint64_t* value)
{
    g_Plugin.cpRegs[id] = *value;
    return 0;
}
// Register numbers below 100 map to themselves, the others to -1: 99 gives 99, 100 gives -1.
int PlugMapReg(uint32_t num) { return num < 100 ? static_cast<int>(num) : -1; }
// Ignores its argument: the test chooses one answer for all addresses through g_Plugin.modeBits.
uint32_t PlugModeBits(uint64_t) { return g_Plugin.modeBits; }

// Registers the double for as long as the object lives: the constructor hands over pointers to its
// own two members, the destructor passes null for both. The constructor also resets g_Plugin, so a
// test fills registers and mode bits after creating the object; values set earlier would be lost.
struct PluginDouble
{
    CORE_PLUGIN_API api = {};
    CORE_STATIC_INFO info = {};
    explicit PluginDouble(bool withCoprocessor = true)
    {
        g_Plugin = PluginState();
        api.pfReadReg = PlugReadReg;
        api.pfReadRegs = PlugReadRegs;
        api.pfWriteReg = PlugWriteReg;
        api.pfMapReg = PlugMapReg;
        api.pfGetBPModeBits = PlugModeBits;
        // api starts zeroed, so without this branch the two coprocessor pointers stay null.
        // MissingPluginFunctionsFail relies on that to see the device refuse the access.
        if (withCoprocessor) {
            api.pfReadCPReg = PlugReadCPReg;
            api.pfWriteCPReg = PlugWriteCPReg;
        }
        info.NumRegs = 17;
        // Together with PCReg this decides what a read of register 15 returns: with alignment 2 a
        // stored 0x8001 comes back as 0x8000.
        info.InstAlign = 2;
        info.PCReg = 15;
        DeviceHooks::SetCorePlugin(&api, &info);
    }
    ~PluginDouble() { DeviceHooks::SetCorePlugin(nullptr, nullptr); }
};

// Tests reach the device in two ways. Direct calls run under Exclusive(); jobs and the events they
// cause need the device loop, so the lock has to be gone, by the end of its scope or by unlock(),
// before a test waits for them. A wait under the lock would run into its timeout.
class DeviceAccess : public DeviceFake
{
protected:
    // Direct calls hold the device mutex: the device loop does not run meanwhile.
    QMutexLocker<QRecursiveMutex> Exclusive() { return QMutexLocker<QRecursiveMutex>(&dev->Mutex()); }

    // The order matters: Drain lets the events of connecting arrive, and Clear then drops them.
    // Cleared first, late events of the connection could still land in the record and be taken for
    // those of the test.
    void Attach()
    {
        ConnectOk(CM_ATTACH);
        Drain();
        rec.Clear();
    }
    // The failed ASSERT returns from this helper alone; the calling test runs on but counts as
    // failed. The message lists what was logged, so that a changed wording can be told from a
    // missing line.
    void WaitLog(const std::string& text)
    {
        ASSERT_TRUE(WaitFor([&] { return rec.HasLog(text); }, 3000)) << text << "\nlogged:\n" << Logs();
    }
    std::string Logs() const
    {
        std::string all;
        for (auto& l : rec.logs)
            all += l + "\n";
        return all;
    }
    // For events whose arguments are too long or too variable to write out, such as a whole
    // settings document: the start of the recorded call is enough.
    bool WaitPrefix(const std::string& prefix)
    {
        return WaitFor([&] { return rec.CountPrefix(prefix) > 0; });
    }
    // The device believes the target runs (a resumption it made itself).
    void Resume()
    {
        // Cleared first so that an earlier resumption cannot satisfy the wait below. It also drops
        // the previous halt, which lets a test in a loop wait for the same halt event again.
        rec.Clear();
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
        ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
    }
};

// ---- breakpoint list ----

TEST_F(DeviceAccess, BreakpointListAndProbe)
{
    Attach();
    auto lock = Exclusive();
    // An enabled breakpoint set again with the same type and an enabled state: the probe is not touched.
    ASSERT_EQ(dev->SetBreakpoint(0x100, BP_STATE_ON, BP_TYPE_HARD), 0);
    ASSERT_EQ(dev->SetBreakpoint(0x200, BP_STATE_ON, BP_TYPE_ANY), 0);
    // Taken after both breakpoints are set, so the comparison below sees just the repeated call.
    const int sets = Fake().CallCount("SetBPEx");
    ASSERT_EQ(dev->SetBreakpoint(0x100, BP_STATE_ON, BP_TYPE_HARD), 0);
    EXPECT_EQ(Fake().CallCount("SetBPEx"), sets);
    // Disabling one the probe holds: out of the probe, listed anew at the end with hit count 0.
    ASSERT_EQ(dev->SetBreakpoint(0x100, BP_STATE_DISABLED, BP_TYPE_HARD), 0);
    EXPECT_EQ(Fake().NumBreakpoints(), 1);
    // The list was 0x100, 0x200. Taking out 0x100 moves 0x200 to index 0, and the disabled entry
    // is appended behind it at index 1.
    EXPECT_EQ(dev->BpListFind(0x100), 1);
    EXPECT_EQ(dev->GetBPInfo(0x100).State, U32(BP_STATE_DISABLED));
    EXPECT_EQ(dev->GetBPInfo(0x100).HitCount, 0u);
    // Another type: removed and set again.
    ASSERT_EQ(dev->SetBreakpoint(0x200, BP_STATE_ON, BP_TYPE_SOFT), 0);
    EXPECT_EQ(Fake().BPType(0x200), VANTLE_BP_TYPE_SOFT);
    EXPECT_EQ(dev->GetBPInfo(0x200).Type, U32(BP_TYPE_SOFT));

    // The hidden breakpoint is not listed; its made-up entry says hidden, hardware.
    ASSERT_EQ(dev->SetBreakpoint(0x300, BP_STATE_ON_HIDDEN, BP_TYPE_ANY), 0);
    // The two are 0x200 and the disabled 0x100. The hidden one is kept apart from the list and is
    // reached through GetHiddenBPAddr.
    EXPECT_EQ(dev->GetNumBPs(), 2);
    EXPECT_EQ(dev->GetHiddenBPAddr(), 0x300);
    const BP_INFO hidden = dev->GetBPInfo(0x300);
    EXPECT_EQ(hidden.InUse, 1);
    EXPECT_EQ(hidden.State, U32(BP_STATE_ON_HIDDEN));
    EXPECT_EQ(hidden.ImplType, U32(BP_TYPE_HARD));
    // Given a state, the call returns how many breakpoints it cleared. The two listed ones are of
    // other states and stay.
    EXPECT_EQ(dev->ClearAllBreakpoints(BP_STATE_ON_HIDDEN), 1);
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);
    EXPECT_EQ(dev->GetBPInfo(0x300).InUse, 0);

    // Clearing all disabled ones next to each other.
    for (U32 a : {0x400u, 0x404u, 0x408u})
        ASSERT_EQ(dev->SetBreakpoint(a, BP_STATE_DISABLED, BP_TYPE_ANY), 0);
    // Four, because 0x100 has been disabled since the steps above and goes along with the three
    // new ones. Entries move up on removal, so a loop that stepped on after removing one would
    // skip its neighbour. The enabled 0x200 remains.
    EXPECT_EQ(dev->ClearAllBreakpoints(BP_STATE_DISABLED), 4);
    EXPECT_EQ(dev->GetNumBPs(), 1);
    // Without a state the result is a status, not a count: one breakpoint is cleared here and the
    // call returns 0.
    EXPECT_EQ(dev->ClearAllBreakpoints(), 0);
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    EXPECT_EQ(dev->GetNumBPs(), 0);
}

// No Attach here: the calls succeed and keep their records, while the counters of the fake stay at
// 0. The index check shows the list closing up, with 0x104 moving from 1 to 0 once 0x100 is gone.
TEST_F(DeviceAccess, BreakpointsWithoutConnectionChangeTheListOnly)
{
    auto lock = Exclusive();
    ASSERT_EQ(dev->SetBreakpoint(0x100, BP_STATE_ON, BP_TYPE_ANY), 0);
    ASSERT_EQ(dev->SetBreakpoint(0x104, BP_STATE_DISABLED, BP_TYPE_HARD), 0);
    EXPECT_EQ(dev->GetNumBPs(), 2);
    ASSERT_EQ(dev->ClearBreakpoint(0x100), 0);
    EXPECT_EQ(dev->BpListFind(0x104), 0);
    EXPECT_EQ(Fake().CallCount("SetBPEx") + Fake().CallCount("ClrBPEx"), 0);
}

TEST_F(DeviceAccess, FailedResetOfABreakpointIsReported)
{
    Attach();
    auto lock = Exclusive();
    ASSERT_EQ(dev->SetBreakpoint(0x100, BP_STATE_ON, BP_TYPE_HARD), 0);
    // The number is how many set calls are to fail, and it is used up by them. That is why it is
    // given again for the next case, and why 0x300 can be set further down without taking it back.
    Fake().SetSetBPFailures(1);
    // The breakpoint left the probe and could not be set again: the caller learns it, the list shows it off.
    EXPECT_EQ(dev->SetBreakpoint(0x100, BP_STATE_ON, BP_TYPE_SOFT), -1);
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    EXPECT_EQ(dev->GetBPInfo(0x100).State, U32(BP_STATE_DISABLED));
    // A new breakpoint that cannot be set is not listed.
    Fake().SetSetBPFailures(1);
    EXPECT_EQ(dev->SetBreakpoint(0x200, BP_STATE_ON, BP_TYPE_ANY), -1);
    // Differs from the case above: a breakpoint that was already listed stays as disabled when
    // setting it fails, a new one leaves no entry.
    EXPECT_EQ(dev->BpListFind(0x200), -1);
    // A probe that refuses to remove one leaves the list as it was.
    ASSERT_EQ(dev->SetBreakpoint(0x300, BP_STATE_ON, BP_TYPE_ANY), 0);
    // Unlike the set failures this stays on: the single clear and the clearing of all both fail
    // from one call.
    Fake().SetClrBPFails(1);
    EXPECT_EQ(dev->ClearBreakpoint(0x300), -1);
    EXPECT_EQ(dev->ClearAllBreakpoints(), -1);
    // Index 1, since the disabled 0x100 holds index 0 and the refused 0x200 never took a place.
    EXPECT_EQ(dev->BpListFind(0x300), 1);
    // Log lines reach the recorder through the device loop's events, so the lock is given up
    // before waiting for them.
    lock.unlock();
    WaitLog("SetBreakpoint: VANTLE API call failed");
    WaitLog("ClearAllBreakpoints: VANTLE API call failed");
}

TEST_F(DeviceAccess, FullBreakpointList)
{
    Attach();
    auto lock = Exclusive();
    // Fills the list through its own insert function, which sends nothing to the probe. The probe
    // is therefore empty afterwards, and the check for 0 breakpoints below speaks for the one
    // refused breakpoint alone. Each insert returns the index it took, counting up from 0.
    for (U32 i = 0; i < DEVICE_NUM_BPS; ++i)
        ASSERT_EQ(dev->BpListInsert(0x1000 + 4 * i, BP_STATE_DISABLED, BP_TYPE_ANY), static_cast<int>(i));
    EXPECT_EQ(dev->BpListGetInsertPos(), -1);
    // The 257th: set in the probe first, then refused by the list, and taken out of the probe again.
    EXPECT_EQ(dev->SetBreakpoint(0x8000, BP_STATE_ON, BP_TYPE_ANY), -1);
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    EXPECT_EQ(dev->BpListFind(0x8000), -1);
    // Removing entry 0 moves the rest up.
    EXPECT_EQ(dev->BpListRemove(0), 0);
    EXPECT_EQ(dev->GetNumBPs(), 255);
    // Both ends of the move: 0x1004 goes from index 1 to 0, and the last address, 0x1000 + 4 *
    // 255, from 255 to 254. That leaves entry 255 free.
    EXPECT_EQ(dev->BpListFind(0x1004), 0);
    EXPECT_EQ(dev->BpListFind(0x1000 + 4 * 255), 254);
    EXPECT_EQ(dev->BpListOccupied(255), 0);
    // Two different refusals: entry 255 exists but is empty now, 256 lies behind the end of the
    // list.
    EXPECT_EQ(dev->BpListRemove(255), -1);
    EXPECT_EQ(dev->BpListRemove(256), -1);
    lock.unlock();
    WaitLog("breakpoint list full.");
}

TEST_F(DeviceAccess, ImplementationTypesAndTypeWords)
{
    PluginDouble plugin;
    // Has to follow the construction of the double, which resets g_Plugin.
    g_Plugin.modeBits = CORE_BP_MODE_THUMB;
    Attach();
    struct Case
    {
        // The flags the fake reports for a set breakpoint, and the type expected from them. Where
        // two flags are set, the more specific one wins over 0x01: 0x10 | 0x01 is flash and 0x02 |
        // 0x01 is RAM. With no flag at all the type falls back to hardware.
        U32 impFlags;
        BP_TYPES implType;
    } cases[] = {{0x10 | 0x01, BP_TYPE_FLASH},
                 {0x02 | 0x01, BP_TYPE_RAM},
                 {0x01, BP_TYPE_HARD},
                 {0x04, BP_TYPE_Pending},
                 {0, BP_TYPE_HARD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.impFlags);
        // Set before the breakpoint is, because the implementation type is checked right after the
        // set job. Clearing the breakpoint at the end of the round makes the next round set it
        // anew instead of finding it already enabled.
        Fake().SetBPImpFlags(c.impFlags);
        rec.Clear();
        ASSERT_EQ(dev->SetBreakpointAsync(0x100, BP_STATE_ON, BP_TYPE_ANY), 0);
        // Events print addresses in decimal: 256 is 0x100.
        ASSERT_TRUE(WaitCall("OnDeviceSetBPDone(256)")) << rec.All();
        EXPECT_TRUE(rec.Has("OnDeviceBPStateChanged()"));
        EXPECT_EQ(dev->GetBPInfo(0x100).ImplType, U32(c.implType));
        ASSERT_EQ(dev->ClearBreakpointAsync(0x100), 0);
        ASSERT_TRUE(WaitCall("OnDeviceClearBPDone(256)")) << rec.All();
    }
    struct Word
    {
        BP_TYPES type;
        // The word the probe receives for a type, with the Thumb mode bit from the plugin in
        // effect. SOFT and RAM are expected to send the same word. The loop uses one address
        // throughout: each new type makes the device remove the breakpoint and set it again, so
        // BPType shows the word of the current round.
        U32 word;
    } words[] = {{BP_TYPE_ANY, 0xFFFFFFF2u}, {BP_TYPE_HARD, 0xFFFFFF02u}, {BP_TYPE_SOFT, 0xF2u}, {BP_TYPE_RAM, 0xF2u}};
    auto lock = Exclusive();
    for (const Word& w : words) {
        ASSERT_EQ(dev->SetBreakpoint(0x200, BP_STATE_ON, w.type), 0);
        EXPECT_EQ(Fake().BPType(0x200), w.word);
    }
}

TEST_F(DeviceAccess, BreakpointJobsCountWhatTheyDid)
{
    Attach();
    const U32 addrs[] = {0x100, 0x104, 0x108};
    // Zeroed first, so that the fields and arguments this test does not fill are 0. Arg[0] is the
    // number of addresses and has to agree with the array attached below: 3 entries of 4 bytes, 12
    // bytes in all.
    DEVICE_JOB job = {};
    job.Type = JT_SET_BPS;
    job.Arg[0] = 3;
    job.Arg[1] = BP_STATE_ON;
    job.Arg[2] = BP_TYPE_ANY;
    CDevice::SetJobParam(&job, 0, sizeof addrs, addrs);
    ASSERT_EQ(dev->ScheduleJob(&job), 0);
    // The first argument is what the job achieved, here 3 of 3; the star stands for a pointer that
    // cannot be known beforehand.
    ASSERT_TRUE(WaitCall("OnDeviceSetBPsDone(3,*)")) << rec.All();
    EXPECT_EQ(Fake().NumBreakpoints(), 3);
    // Passes the same array with a count of 2, so the first two addresses go and 0x108 stays, in
    // the probe and in the list.
    ASSERT_EQ(dev->ClearBreakpointsAsync(2, addrs), 0);
    ASSERT_TRUE(WaitCall("OnDeviceClearBPsDone(2,*)")) << rec.All();
    EXPECT_EQ(Fake().NumBreakpoints(), 1);
    EXPECT_EQ(dev->GetNumBPs(), 1);
}

// ---- data breakpoints and tracepoints ----

WP MakeWP(U32 addr, U32 type, U32 width, U32 state = BP_STATE_ON)
{
    // Zeroing matters for NumBytes: at 0 the access width decides what is watched, and tests for
    // longer objects set it afterwards. The fields that the device reports back, such as InList,
    // Result and WatchedBytes, start at 0 too.
    WP wp = {};
    wp.Addr = addr;
    wp.AccessType = type;
    wp.AccessWidth = width;
    wp.State = state;
    return wp;
}

TEST_F(DeviceAccess, DataBreakpointEvents)
{
    Attach();
    // Fetches the library function from the fake with its type, to look at the event as the probe
    // holds it rather than at the device's record of it.
    auto getInfo = Fake().Lib<int(int, VANTLEARM_WP_INFO*)>("VANTLEARM_GetWPInfoEx");
    struct Case
    {
        U32 type, width;
        // A bit in the mask is one the probe does not compare. 0x10 is masked in every row, 0x06
        // where any width is allowed, and 0x01 where reads and writes both count. Read and write
        // of any width gives 0x10 + 0x06 + 0x01 = 0x17 and access 0.
        U8 access, accessMask;
    } cases[] = {
        {AT_WRITE_ONLY, AW_WORD, 0x05, 0x10}, {AT_READ_ONLY, AW_HALF_WORD, 0x02, 0x10},
        {AT_READ_WRITE, AW_ANY, 0x00, 0x17},  {AT_READ_WRITE, AW_BYTE, 0x00, 0x11},
        {AT_WRITE_ONLY, AW_ANY, 0x01, 0x16},
    };
    auto lock = Exclusive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.width);
        const WP wp = MakeWP(0x20000000, c.type, c.width);
        ASSERT_EQ(dev->SetWatchpoint(wp), 0);
        // The probe widens a word's mask to 3; the event is still recognised: no second one.
        ASSERT_EQ(dev->SetWatchpoint(wp), 0);
        ASSERT_EQ(Fake().NumDataEvents(), 1);
        VANTLEARM_WP_INFO info = {};
        getInfo(0, &info);
        EXPECT_EQ(info.Access, c.access);
        EXPECT_EQ(info.AccessMask, c.accessMask);
        // GetWatchpoints takes no length, so the array has room for a full list.
        WP listed[DEVICE_NUM_BPS];
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        EXPECT_EQ(listed[0].InList, 1);
        EXPECT_EQ(listed[0].Result, 0);
        // Disabling removes the event and keeps the record.
        WP off = wp;
        off.State = BP_STATE_DISABLED;
        ASSERT_EQ(dev->SetWatchpoint(off), 0);
        EXPECT_EQ(Fake().NumDataEvents(), 0);
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        EXPECT_EQ(listed[0].State, U32(BP_STATE_DISABLED));
        // Passes the record with its enabled state although the listed one is disabled by now: the
        // state plays no part in finding the entry.
        ASSERT_EQ(dev->ClearWatchpoint(wp), 0);
        EXPECT_EQ(dev->GetWatchpoints(listed), 0);
    }
}

TEST_F(DeviceAccess, DataBreakpointFailuresAndLists)
{
    WP listed[DEVICE_NUM_BPS];
    {
        // Without a connection: listed with result 0, nothing sent.
        auto lock = Exclusive();
        ASSERT_EQ(dev->SetWatchpoint(MakeWP(0x100, AT_WRITE_ONLY, AW_WORD)), 0);
        EXPECT_EQ(Fake().CallCount("SetDataEvent"), 0);
        // Empties the list before connecting. The record would otherwise still be there and upset
        // the count of 1 below.
        ASSERT_EQ(dev->ClearAllWatchpoints(), 0);
    }
    Attach();
    auto lock = Exclusive();
    Fake().SetDataEventResult(-5);
    // The probe's own code comes back unchanged. The record is kept, disabled and with that code
    // in it, whereas a code breakpoint that fails on its first set is not listed at all.
    EXPECT_EQ(dev->SetWatchpoint(MakeWP(0x200, AT_WRITE_ONLY, AW_WORD)), -5);
    ASSERT_EQ(dev->GetWatchpoints(listed), 1);
    EXPECT_EQ(listed[0].State, U32(BP_STATE_DISABLED));
    EXPECT_EQ(listed[0].Result, -5);
    Fake().SetDataEventResult(0);
    ASSERT_EQ(dev->ClearAllWatchpoints(), 0);

    // A batch works on copies and counts the records set; a full list refuses and leaves no event behind.
    std::vector<WP> many;
    for (U32 i = 0; i < DEVICE_NUM_BPS; ++i)
        many.push_back(MakeWP(0x1000 + 4 * i, AT_READ_WRITE, AW_WORD, BP_STATE_DISABLED));
    // The records are disabled, so the list can be filled without a single event. The result is
    // the number of records taken, not a status.
    EXPECT_EQ(dev->SetWatchpoints(static_cast<U32>(many.size()), many.data()), DEVICE_NUM_BPS);
    // The caller's array is untouched: InList is still 0 here although the device's copy is
    // listed.
    EXPECT_EQ(many[0].InList, 0);
    EXPECT_EQ(dev->WpListGetInsertPos(), -1);
    EXPECT_EQ(dev->SetWatchpoint(MakeWP(0x9000, AT_WRITE_ONLY, AW_WORD)), -1);
    EXPECT_EQ(Fake().NumDataEvents(), 0);
    // Removing only empties the entry; the next insert takes it.
    EXPECT_EQ(dev->WpListRemove(3), 0);
    EXPECT_EQ(dev->WpListGetInsertPos(), 3);
    // One less than the capacity, because entry 3 was emptied just above.
    EXPECT_EQ(dev->ClearAllWatchpoints(BP_STATE_DISABLED), DEVICE_NUM_BPS - 1);
    lock.unlock();
    WaitLog("SetWatchpoint: VANTLE API call failed with error code -5");
    WaitLog("data breakpoint list full");
}

// A data breakpoint on more bytes than an access width covers (a 64-bit variable, a structure, an object off the
// widths' alignment): as many aligned events of the address mask as its bytes take, in address order, recognised
// when it is set again, removed together.
TEST_F(DeviceAccess, DataBreakpointOnManyBytesTakesAlignedEvents)
{
    Attach();
    auto getInfo = Fake().Lib<int(int, VANTLEARM_WP_INFO*)>("VANTLEARM_GetWPInfoEx");
    const struct
    {
        U32 Addr, Bytes;
        // Each event covers mask + 1 bytes and starts at a multiple of that size. For 28 bytes
        // from 0x200000B4: the address allows 4 bytes (mask 3), then 0x200000B8 allows 8 (mask 7),
        // then 0x200000C0 takes the remaining 16 (mask 15), and 4 + 8 + 16 = 28. Three bytes from
        // an odd address split into 1 + 2.
        std::vector<std::pair<U32, U32>> Events; // address, address mask
    } cases[] = {
        {0x20000058, 8, {{0x20000058, 7}}},
        {0x200000B4, 28, {{0x200000B4, 3}, {0x200000B8, 7}, {0x200000C0, 15}}},
        {0x20000101, 3, {{0x20000101, 0}, {0x20000102, 1}}},
        {0x20000200, 64, {{0x20000200, 63}}},
    };
    auto lock = Exclusive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Addr);
        WP wp = MakeWP(c.Addr, AT_WRITE_ONLY, AW_ANY);
        wp.NumBytes = c.Bytes;
        ASSERT_EQ(dev->SetWatchpoint(wp), 0);
        ASSERT_EQ(dev->SetWatchpoint(wp), 0);
        // Set twice above, yet the number is that of a single setting: the second call has to
        // recognise all the events of the span, not just the first.
        ASSERT_EQ(Fake().NumDataEvents(), int(c.Events.size()));
        for (size_t i = 0; i < c.Events.size(); ++i) {
            VANTLEARM_WP_INFO info = {};
            getInfo(int(i), &info);
            EXPECT_EQ(info.Addr, c.Events[i].first) << i;
            EXPECT_EQ(info.AddrMask, c.Events[i].second) << i;
            EXPECT_EQ(info.Access, 0x01u);     // write
            EXPECT_EQ(info.AccessMask, 0x16u); // of any size
        }
        WP listed[DEVICE_NUM_BPS];
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        // Equal to the bytes asked for, as the probe accepted every event. It is lower when the
        // probe runs out of comparators.
        EXPECT_EQ(listed[0].WatchedBytes, c.Bytes);
        EXPECT_EQ(listed[0].Result, 0);
        ASSERT_EQ(dev->ClearWatchpoint(wp), 0);
        EXPECT_EQ(Fake().NumDataEvents(), 0);
        EXPECT_EQ(dev->GetWatchpoints(listed), 0);
    }
}

// A member watched beside its structure shares the structure's event: clearing or disabling one leaves the other
// watching all of its bytes.
TEST_F(DeviceAccess, DataBreakpointsOnAStructureAndItsMemberShareAnEvent)
{
    // The structure takes three events, at 0x200000B4, 0x200000B8 and 0x200000C0. The member's 8
    // bytes at 0x200000B8 are exactly the middle one, which is why the number of events stays at 3
    // with two records listed.
    Attach();
    WP whole = MakeWP(0x200000B4, AT_WRITE_ONLY, AW_ANY);
    whole.NumBytes = 28;
    WP member = MakeWP(0x200000B8, AT_WRITE_ONLY, AW_ANY);
    member.NumBytes = 8;
    auto lock = Exclusive();
    ASSERT_EQ(dev->SetWatchpoint(whole), 0);
    ASSERT_EQ(dev->SetWatchpoint(member), 0);
    EXPECT_EQ(Fake().NumDataEvents(), 3);
    EXPECT_EQ(dev->GetNumWPs(), 2);
    ASSERT_EQ(dev->ClearWatchpoint(member), 0);
    // Removing the middle event together with the member would leave a gap of 8 bytes in the
    // structure, so it stays while another enabled record uses it.
    EXPECT_EQ(Fake().NumDataEvents(), 3);
    ASSERT_EQ(dev->SetWatchpoint(member), 0);
    WP off = whole;
    off.State = BP_STATE_DISABLED;
    ASSERT_EQ(dev->SetWatchpoint(off), 0);
    // The reverse case: the structure's first and last events go, and the shared one is kept for
    // the member. The checks below confirm that it is that one by address and mask.
    ASSERT_EQ(Fake().NumDataEvents(), 1);
    VANTLEARM_WP_INFO info = {};
    Fake().Lib<int(int, VANTLEARM_WP_INFO*)>("VANTLEARM_GetWPInfoEx")(0, &info);
    EXPECT_EQ(info.Addr, 0x200000B8u);
    EXPECT_EQ(info.AddrMask, 7u);
    ASSERT_EQ(dev->ClearAllWatchpoints(), 0);
}

// A probe out of comparators: the events of the first bytes stay, the record says how many bytes they watch and
// keeps the probe's error; with none at all it is disabled, as a refused event of a width is.
TEST_F(DeviceAccess, DataBreakpointThatTheProbeWatchesInPart)
{
    Attach();
    WP wp = MakeWP(0x200000B4, AT_WRITE_ONLY, AW_ANY);
    wp.NumBytes = 28;
    // Cast because the device's results and the record's Result are signed, while the comparison
    // needs one type.
    const int refused = int(VANTLE_DE_ERR_NO_MORE_ADDR_COMP);
    WP listed[DEVICE_NUM_BPS];
    {
        auto lock = Exclusive();
        // Room for two of the three events: 4 bytes at 0x200000B4 and 8 at 0x200000B8 give the 12
        // watched bytes expected below. The record stays enabled, since part of the object is
        // watched.
        Fake().SetDataEventLimit(2);
        EXPECT_EQ(dev->SetWatchpoint(wp), refused);
        EXPECT_EQ(Fake().NumDataEvents(), 2);
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        EXPECT_EQ(listed[0].State, U32(BP_STATE_ON));
        EXPECT_EQ(listed[0].WatchedBytes, 12u);
        EXPECT_EQ(listed[0].Result, refused);
        ASSERT_EQ(dev->ClearWatchpoint(wp), 0);
        EXPECT_EQ(Fake().NumDataEvents(), 0);

        Fake().SetDataEventLimit(0);
        // With no event placed, nothing is watched: the state turns to disabled and the byte count
        // to 0, while the result is the same error as in the partial case.
        EXPECT_EQ(dev->SetWatchpoint(wp), refused);
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        EXPECT_EQ(listed[0].State, U32(BP_STATE_DISABLED));
        EXPECT_EQ(listed[0].WatchedBytes, 0u);
        // Placed again as it is listed (a new connection): it keeps telling why it is disabled.
        EXPECT_EQ(dev->SetWatchpoint(listed[0]), refused);
        ASSERT_EQ(dev->GetWatchpoints(listed), 1);
        EXPECT_EQ(listed[0].Result, refused);
        ASSERT_EQ(dev->ClearAllWatchpoints(), 0);
    }
    WaitLog("SetWatchpoint: VANTLE API call failed with error code " + std::to_string(refused));
}

// The halt at a data breakpoint on many bytes tells all of them: before, as they were when it was set or last
// hit; after, as the target holds them at the halt. A write of the last byte stops it at the last event.
TEST_F(DeviceAccess, DataBreakpointOnManyBytesReportsThemAllAtItsHalt)
{
    Attach();
    // Covers 0x200000B0 to 0x200000DF, which holds the 28 watched bytes up to 0x200000CF with some
    // room on both sides.
    Fake().MapMemory(0x200000B0, 0x30);
    WP wp = MakeWP(0x200000B4, AT_WRITE_ONLY, AW_ANY);
    wp.NumBytes = 28;
    // Takes the lock for the one read and releases it on return. The device loop has to run
    // between the steps of the loop below, so no lock is held across them.
    auto bytes = [&] {
        QByteArray data(28, 0);
        std::vector<U8> status(28, 1);
        auto lock = Exclusive();
        EXPECT_EQ(dev->ReadMem(0x200000B4, 28, 0, 0, 0, nullptr, reinterpret_cast<U8*>(data.data()), status.data()),
                  28);
        return data;
    };
    auto write = [&](U32 addr, U8 value) {
        auto lock = Exclusive();
        ASSERT_EQ(dev->WriteMem(addr, 1, 0, 0, 0, nullptr, &value), 1);
    };
    {
        auto lock = Exclusive();
        ASSERT_EQ(dev->SetWatchpoint(wp), 0);
    }
    // The baseline for the first hit, read after the breakpoint was set and before anything is
    // written. It has to match the old bytes the first halt reports.
    QByteArray seen = bytes();
    const struct
    {
        U32 Addr;
        // Which event of the span the address falls into: 0x200000CF lies in the 16 bytes from
        // 0x200000C0, event 2; 0x200000B4 is event 0; 0x200000BC lies in the 8 bytes from
        // 0x200000B8, event 1. The start of the hit event is thus not always the start of the
        // object.
        int Event;
    } writes[] = {{0x200000CF, 2}, {0x200000B4, 0}, {0x200000BC, 1}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.Addr);
        // What the program writes before the event stops it (the fake's memory is written while halted).
        write(w.Addr, U8(~w.Addr));
        Resume();
        // 0x600 is the address the target stops at, printed as 1536 in the halt event below.
        ASSERT_EQ(Fake().HitDataEvent(w.Event, 0x600), 0);
        ASSERT_TRUE(WaitCall("OnDeviceHaltDone(1536," + std::to_string(HR_DATA_BREAKPOINT) + ")")) << rec.All();
        const QByteArray now = bytes();
        // Confirms that the write is in the snapshot before it serves as the expected value: for
        // 0x200000CF the index is 0xCF - 0xB4 = 27, the last byte.
        EXPECT_EQ(U8(now[int(w.Addr - 0x200000B4)]), U8(~w.Addr));
        WP_HIT hit;
        ASSERT_TRUE(dev->GetDataBreakpointHit(&hit));
        EXPECT_EQ(hit.Index, 0);
        EXPECT_EQ(hit.Watchpoint.NumBytes, 28u);
        // The start of the watched object whichever event was hit, so that old and new bytes can
        // be laid over it directly.
        EXPECT_EQ(hit.ValueAddr, 0x200000B4u);
        EXPECT_TRUE(hit.HasOldValue && hit.HasNewValue);
        EXPECT_EQ(hit.OldBytes.toHex().toStdString(), seen.toHex().toStdString());
        EXPECT_EQ(hit.NewBytes.toHex().toStdString(), now.toHex().toStdString());
        // What is new at this halt is old at the next one. Keeping the first baseline would fail
        // in the second round, where the byte written in the first has already been reported.
        seen = now;
    }
    auto lock = Exclusive();
    ASSERT_EQ(dev->ClearAllWatchpoints(), 0);
}

TEST_F(DeviceAccess, Tracepoints)
{
    Attach();
    auto lock = Exclusive();
    TP tps[2] = {};
    tps[0].Addr = 0x100;
    tps[0].State = 1;
    tps[1].Addr = 0x200;
    tps[1].State = 1;
    tps[1].Op = TP_OP_STOP_TRACE;
    // The functions for several records return how many were handled, while SetTracepoint for one
    // returns 0 on success.
    EXPECT_EQ(dev->SetTracepoints(2, tps), 2);
    ASSERT_EQ(Fake().NumTraceEvents(), 2);
    EXPECT_EQ(dev->ClearTracepoints(1, tps), 1);
    ASSERT_EQ(Fake().NumTraceEvents(), 1);
    // The first event is gone, so the remaining one has moved to index 0. 512 is 0x200.
    EXPECT_STREQ(Fake().TraceEvent(0), "stop 512");
    // The same address with another operation replaces the record.
    TP again = tps[1];
    again.Op = TP_OP_START_TRACE;
    EXPECT_EQ(dev->SetTracepoint(again), 0);
    TP listed[DEVICE_NUM_BPS];
    // Still one record: the address identifies a tracepoint, and the operation is a property that
    // gets replaced. The probe's event follows, from stop to start.
    ASSERT_EQ(dev->GetTracepoints(listed), 1);
    EXPECT_EQ(listed[0].Op, TP_OP_START_TRACE);
    EXPECT_STREQ(Fake().TraceEvent(0), "start 512");
    // An inactive record clears.
    again.State = 0;
    // Clearing through an inactive record counts as handled, so the result is 1 and not 0.
    EXPECT_EQ(dev->SetTracepoints(1, &again), 1);
    EXPECT_EQ(dev->GetTracepoints(listed), 0);
    EXPECT_EQ(Fake().NumTraceEvents(), 0);
}

// ---- memory ----

TEST_F(DeviceAccess, PlainAccessChoosesTheCallByCountAndAlignment)
{
    Attach();
    Fake().MapMemory(0x1000, 64);
    struct Case
    {
        U32 addr, count;
        // A single-item call needs a size of 1, 2, 4 or 8 and an address that is a multiple of it.
        // Two bytes at 0x1002 qualify, at 0x1001 they do not; four bytes at 0x1002 do not either.
        // Sizes such as 3 and 16 have no item call and take ReadMemEx at any address.
        const char* call;
    } cases[] = {{0x1001, 1, "ReadMemU8"},  {0x1002, 2, "ReadMemU16"}, {0x1001, 2, "ReadMemEx"},
                 {0x1004, 4, "ReadMemU32"}, {0x1002, 4, "ReadMemEx"},  {0x1008, 8, "ReadMemU64"},
                 {0x1000, 3, "ReadMemEx"},  {0x1000, 16, "ReadMemEx"}};
    auto lock = Exclusive();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.addr) + "/" + std::to_string(c.count));
        // Starts the call counters afresh, so that exactly one call can be expected in every
        // round. The memory is mapped again after it.
        Fake().Reset();
        Fake().MapMemory(0x1000, 64);
        U8 data[16], status[16];
        ASSERT_EQ(dev->ReadMemSimple(c.addr, c.count, 0, 0, nullptr, data, status), static_cast<int>(c.count));
        EXPECT_EQ(Fake().CallCount(c.call), 1);
        for (U32 i = 0; i < c.count; ++i) {
            // Mapped memory holds the low byte of its address: 0x1001 reads as 0x01. Other tests
            // compute their expected values from the same pattern.
            EXPECT_EQ(data[i], static_cast<U8>(c.addr + i));
            EXPECT_EQ(status[i], 0);
        }
    }
}

TEST_F(DeviceAccess, ShortReadsAreCompletedChunkAndItemWise)
{
    Attach();
    Fake().MapMemory(0x1000, 100);
    // The fake hands out at most 10 bytes per ReadMemEx call, so each larger request comes back
    // short even where memory exists.
    Fake().SetReadExLimit(10);
    auto lock = Exclusive();
    struct Case
    {
        U32 chunk, flags;
        int expected;
    } cases[] = {
        {64, 0, 30},                    // plain 10, then 10 of each chunk while memory lasts
        {64, MEM_FLAG_ITEM_RETRY, 100}, // the rest of every short chunk item by item, up to the end of memory
        {500, 0, 10},                   // one chunk: its plain access was the caller's, nothing more
        {0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk * 100 + c.flags);
        // Filled with 0x55 so that a byte ReadMem did not touch would show. It has to write every
        // entry: data and status 0 for what was read, and 0 with status 1 for the rest.
        std::vector<U8> data(200, 0x55), status(200, 0x55);
        const int n = dev->ReadMem(0x1000, 200, c.chunk, 0, c.flags, nullptr, data.data(), status.data());
        EXPECT_EQ(n, c.expected);
        // Counted from the status array and compared with the return value at the end, so that
        // bytes read twice could not make up for missing ones.
        int read = 0;
        for (U32 i = 0; i < 200; ++i) {
            const bool exists = i < 100;
            if (status[i] == 0) {
                ++read;
                EXPECT_TRUE(exists);
                EXPECT_EQ(data[i], static_cast<U8>(0x1000 + i));
            } else {
                EXPECT_EQ(status[i], 1);
                EXPECT_EQ(data[i], 0) << "unread bytes are 0";
            }
        }
        EXPECT_EQ(read, c.expected);
    }
}

TEST_F(DeviceAccess, HaltFlagHaltsARunningTargetForTheAccess)
{
    Fake().SetBMAAnswer(1);
    Attach();
    Fake().MapMemory(0x2000, 16);
    U8 data[8], status[8];
    {
        // Halted: neither halted nor resumed for the access.
        auto lock = Exclusive();
        // Snapshots rather than absolute numbers, since connecting may have made such calls
        // already.
        const int halts = Fake().CallCount("Halt"), goes = Fake().CallCount("GoEx");
        ASSERT_EQ(dev->ReadMem(0x2000, 8, 0, 0, MEM_FLAG_HALT, nullptr, data, status), 8);
        EXPECT_EQ(Fake().CallCount("Halt"), halts);
        EXPECT_EQ(Fake().CallCount("GoEx"), goes);
    }
    // Comes before the lock is taken, because it waits for an event that the device loop delivers.
    Resume();
    auto lock = Exclusive();
    const int halts = Fake().CallCount("Halt"), goes = Fake().CallCount("GoEx");
    ASSERT_EQ(dev->ReadMem(0x2000, 8, 0, 0, MEM_FLAG_HALT, nullptr, data, status), 8);
    const U8 value[4] = {1, 2, 3, 4};
    ASSERT_EQ(dev->WriteMem(0x2004, 4, 0, 0, MEM_FLAG_HALT, nullptr, value), 4);
    // Two, one for the read and one for the write: every access halts the target and lets it go
    // again by itself, instead of leaving it halted for the next.
    EXPECT_EQ(Fake().CallCount("Halt"), halts + 2);
    EXPECT_EQ(Fake().CallCount("GoEx"), goes + 2);
    // The third byte of the four written from 0x2004, so the write reached the memory during the
    // halt.
    EXPECT_EQ(Fake().PeekByte(0x2006), 3);
    EXPECT_FALSE(dev->IsHalted()) << "the device still sees the target running";
}

TEST_F(DeviceAccess, WritesAndMultipleRanges)
{
    Attach();
    Fake().MapMemory(0x3000, 64);
    auto lock = Exclusive();
    const U8 bytes[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
    struct Case
    {
        U32 addr, count;
        const char* call;
    } cases[] = {{0x3001, 1, "WriteU8"},
                 {0x3002, 2, "WriteU16"},
                 {0x3004, 4, "WriteU32"},
                 {0x3008, 8, "WriteU64"},
                 {0x3001, 4, "WriteMemEx"}};
    for (const Case& c : cases) {
        EXPECT_EQ(dev->WriteMem(c.addr, c.count, 0, 0, 0, nullptr, bytes), static_cast<int>(c.count));
        EXPECT_EQ(Fake().CallCount(c.call), 1) << c.call;
        // The last byte of the range, which shows that the whole count was written and not just
        // its start.
        EXPECT_EQ(Fake().PeekByte(c.addr + c.count - 1), bytes[c.count - 1]);
    }
    // Ranges that need more bytes than given: only those that fit are written.
    const U32 ranges[] = {0x3010, 0x3014, 0x3020, 0x3024, 0x3030, 0x3038};
    // The addresses are pairs of start and exclusive end. The first two ranges take 4 bytes each
    // from the 10 given; the third needs 8 with 2 left and is skipped whole, which makes 8. 0x3023
    // holds the eighth byte, 0xA7, and 0x3030 still has its initial pattern.
    EXPECT_EQ(dev->WriteMemMultiple(3, ranges, 10, bytes, 0, 0, 0, nullptr), 8);
    EXPECT_EQ(Fake().PeekByte(0x3023), 0xA7);
    EXPECT_EQ(Fake().PeekByte(0x3030), 0x30);
}

TEST_F(DeviceAccess, DirectAndSingleItemReads)
{
    Attach();
    Fake().MapMemory(0x1000, 16);
    U8 big[6000];
    const int calls = Fake().CallCount("Read");
    // Refused for its size before the probe is asked, which the unchanged read counter proves. The
    // buffer is larger than the request, so its size is not the reason.
    EXPECT_EQ(dev->ReadMemDirect(0x1000, nullptr, 5001, big, nullptr), -1);
    EXPECT_EQ(Fake().CallCount("Read"), calls);
    EXPECT_EQ(dev->ReadMemDirect(0x1000, nullptr, 16, big, nullptr), 0);
    // One byte more than is mapped. The direct read fails as a whole, where ReadMem would report
    // how many bytes it got.
    EXPECT_EQ(dev->ReadMemDirect(0x1000, nullptr, 17, big, nullptr), -1);

    U8 b = 0;
    U16 h = 0;
    U32 w = 0;
    EXPECT_EQ(dev->ReadHalfWord(0x1001, &h), -1);
    // A failed item read fills the result with 0xEE in every byte, so a caller that ignores the
    // return value sees a marker and not its old content.
    EXPECT_EQ(h, 0xEEEE);
    EXPECT_EQ(dev->ReadByte(0xFFFFFFFF, &b), -1);
    EXPECT_EQ(b, 0xEE);
    // Four bytes from 0xFFFFFFFE would run past the end of the address space.
    EXPECT_EQ(dev->ReadWord(0xFFFFFFFE, &w), -1);
    EXPECT_EQ(w, 0xEEEEEEEEu);
    EXPECT_EQ(dev->ReadWord(0x2000, &w), -1); // not there
    EXPECT_EQ(dev->ReadWord(0x1004, &w), 0);
    // The bytes 04 05 06 07 from 0x1004 on, the lowest address in the lowest byte.
    EXPECT_EQ(w, 0x07060504u);
    EXPECT_EQ(dev->ReadInt(0x1002, 2, &w), 0);
    EXPECT_EQ(w, 0x0302u);
    // The size has to be that of an item; 3 is none, although the memory is there.
    EXPECT_EQ(dev->ReadInt(0x1002, 3, &w), -1);
    WaitLog("Attempting to read half word unaligned at 1001");
    WaitLog("Attempting to read byte at invalid address FFFFFFFF");
    WaitLog("ReadWord: Outside address range");
    WaitLog("ReadWord: Vantle API call failed");
}

TEST_F(DeviceAccess, MemoryJobsDeliverTheirBuffers)
{
    Attach();
    Fake().MapMemory(0x1000, 16);
    ASSERT_EQ(dev->ReadMemAsync(0x1000, 8, 0, -1, 0, nullptr), 0);
    // The event repeats the request, 4096 being 0x1000, with null for the access type that was not
    // given. The stars stand for the data and status buffers.
    ASSERT_TRUE(WaitCall("OnDeviceReadMemDone(4096,8,null,*,*)")) << rec.All();
    const U8 value[2] = {0x12, 0x34};
    ASSERT_EQ(dev->WriteMemAsync(0x1006, 2, value, 0, -1, 0, nullptr), 0);
    ASSERT_TRUE(WaitCall("OnDeviceWriteMemDone(4102,2,*)")) << rec.All();
    EXPECT_EQ(Fake().PeekByte(0x1007), 0x34);
    // Nothing is queued for an empty request.
    EXPECT_EQ(dev->ReadMemAsync(0x1000, 0, 0, -1, 0, nullptr), -1);
    // A write without data is refused at the call too, so no event follows that a caller could
    // wait for.
    EXPECT_EQ(dev->WriteMemAsync(0x1000, 4, nullptr, 0, -1, 0, nullptr), -1);
}

// ---- registers ----

TEST_F(DeviceAccess, RegistersThroughThePlugin)
{
    PluginDouble plugin;
    g_Plugin.regs = {{0, 0x11}, {1, 0x22}, {15, 0x8001}};
    Attach();
    auto lock = Exclusive();
    U64 v = 0;
    ASSERT_EQ(dev->ReadReg(15, 0, &v), 0);
    EXPECT_EQ(v, 0x8000u) << "the PC is aligned down to the instruction alignment";
    // All ones is passed through as it is. Aligned down like other values it would become
    // 0xFFFFFFFE and no longer compare equal.
    g_Plugin.regs[15] = 0xFFFFFFFFu;
    ASSERT_EQ(dev->ReadReg(15, 0, &v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_EQ(dev->WriteReg(1, 0, 0x1234), 0);
    EXPECT_EQ(g_Plugin.regs[1], 0x1234u);
    // The index with all bits set is refused, whether read alone or as part of a list.
    EXPECT_EQ(dev->ReadReg(0xFFFFFFFF, 0, &v), -1);

    const U32 idx[] = {0, 1, 7};
    U64 values[3];
    U8 status[3];
    // Succeeds although register 7 is not in the map: the call reports on the transfer, and the
    // status array tells which registers are missing. A missing one reads as all ones.
    ASSERT_EQ(dev->ReadRegs(3, idx, 0, values, status), 0);
    EXPECT_EQ(values[0], 0x11u);
    EXPECT_EQ(status[2], 1);
    EXPECT_EQ(values[2], ~U64(0));
    const U32 bad[] = {0, 0xFFFFFFFF};
    g_Plugin.reads.clear();
    // One invalid index spoils the whole request; register 0, which could be read, is not fetched
    // either.
    EXPECT_EQ(dev->ReadRegs(2, bad, 0, values, status), -1);
    EXPECT_TRUE(g_Plugin.reads.empty());

    g_Plugin.cpRegs["p15,0,c1,c0,0"] = 0xC5187A;
    ASSERT_EQ(dev->ReadCPReg("p15,0,c1,c0,0", &v), 0);
    EXPECT_EQ(v, 0xC5187Au);
    EXPECT_EQ(dev->ReadCPReg("unknown", &v), -1);
    // The failed read overwrites the value of the successful one before it, so a stale result
    // cannot be taken for this register's.
    EXPECT_EQ(v, ~U64(0));
    EXPECT_EQ(dev->WriteCPReg("p15,0,c2,c0,0", 7), 0);
    EXPECT_EQ(g_Plugin.cpRegs["p15,0,c2,c0,0"], 7u);
}

TEST_F(DeviceAccess, MissingPluginFunctionsFail)
{
    Attach();
    auto lock = Exclusive();
    // Starts with a value that is neither 0 nor all ones, so the check further down shows that the
    // failed read did set it.
    U64 v = 5;
    // Without any plugin.
    EXPECT_EQ(dev->ReadReg(0, 0, &v), -1);
    EXPECT_EQ(dev->WriteReg(0, 0, 1), -1);
    // A plugin without coprocessor access: neither a read of 0 nor a write that does nothing succeeds.
    PluginDouble plugin(false);
    EXPECT_EQ(dev->ReadCPReg("p15,0,c1,c0,0", &v), -1);
    EXPECT_EQ(v, ~U64(0));
    EXPECT_EQ(dev->WriteCPReg("p15,0,c1,c0,0", 1), -1);
    lock.unlock();
    WaitLog("ReadReg: VANTLE API call failed");
    WaitLog("ReadCPReg: the core support plugin has no coprocessor register access");
    WaitLog("WriteCPReg: the core support plugin has no coprocessor register access");
}

TEST_F(DeviceAccess, LocationsReadTheirOwnSize)
{
    PluginDouble plugin;
    g_Plugin.regs = {{4, 0x44}};
    Attach();
    Fake().MapMemory(0x1000, 16);
    struct Case
    {
        // The kind of place a piece names. Among these rows 4 and 5 read the register given in
        // reg, and 2, 3 and 12 read size bytes at addr.
        int kind;
        U32 addr, size;
        int reg;
        U64 value;
        U8 status;
    } cases[] = {
        {4, 0, 0, 4, 0x44, 0},      // register
        {5, 0, 0, 9, ~U64(0), 1},   // register the plugin cannot read
        {2, 0x1001, 1, 0, 0x01, 0}, // one byte: the bytes behind it are not part of it
        {2, 0x1002, 2, 0, 0x0302, 0},  {12, 0x1004, 4, 0, 0x07060504, 0}, {3, 0x1008, 8, 0, 0x0F0E0D0C0B0A0908ull, 0},
        {2, 0x100E, 4, 0, ~U64(0), 1}, // runs past the memory
        {7, 0x1000, 4, 0, ~U64(0), 1}, // not a memory or register piece
    };
    std::vector<DEVICE_SYM_LOC> locs;
    for (const Case& c : cases) {
        DEVICE_SYM_LOC loc = {};
        // One piece per location, so each row yields one value and one status at its own index.
        loc.NumPieces = 1;
        loc.aPieces[0].Kind = c.kind;
        loc.aPieces[0].Addr = c.addr;
        loc.aPieces[0].Size = c.size;
        loc.aPieces[0].Reg = c.reg;
        locs.push_back(loc);
    }
    std::vector<U64> values(locs.size());
    std::vector<U8> status(locs.size());
    {
        auto lock = Exclusive();
        // The number of locations that could be read: one register and the memory pieces of 1, 2,
        // 4 and 8 bytes. The failing three are register 9, the piece that would end at 0x1012 with
        // memory ending at 0x1010, and kind 7. They do not stop those after them.
        EXPECT_EQ(dev->ReadLocs(static_cast<U32>(locs.size()), locs.data(), values.data(), status.data()), 5);
    }
    for (size_t i = 0; i < locs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i], cases[i].value);
        EXPECT_EQ(status[i], cases[i].status);
    }
    // 77 is the caller's own number; it comes back as the last argument of the event and tells
    // which request was answered.
    ASSERT_EQ(dev->ReadLocsAsync(static_cast<U32>(locs.size()), locs.data(), 77), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadLocsDone(8,*,*,*,77)")) << rec.All();
}

TEST_F(DeviceAccess, RegisterJobs)
{
    PluginDouble plugin;
    g_Plugin.regs = {{0, 0x11}, {1, 0x22}};
    Attach();
    ASSERT_EQ(dev->ReadRegAsync(1), 0);
    // The value is printed in decimal: 34 is 0x22.
    ASSERT_TRUE(WaitCall("OnDeviceReadRegDone(1,34)")) << rec.All();
    EXPECT_EQ(dev->ReadRegsAsync(2, 0), -1) << "no register index list yet";
    // ReadRegsAsync is given a count and no indexes; it takes them from this list, which is why it
    // was refused just before.
    DeviceHooks::SetRegIndexList({0, 1});
    ASSERT_EQ(dev->ReadRegsAsync(2, 0), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadRegsDone(2,*,*,*)")) << rec.All();
    // The list belongs to DeviceHooks and not to the fixture, so it is emptied again for the tests
    // that follow.
    DeviceHooks::SetRegIndexList({});
    ASSERT_EQ(dev->ReadCPRegAsync("none"), 0);
    // A failed job has an event of its own, which carries the name, so the listener knows which
    // request it belongs to.
    ASSERT_TRUE(WaitCall("OnDeviceReadCPRegFailed(\"none\")")) << rec.All();
    ASSERT_EQ(dev->WriteCPRegAsync("c9", 9), 0);
    ASSERT_TRUE(WaitCall("OnDeviceWriteCPRegDone(\"c9\",9)")) << rec.All();
}

// ---- download ----

TEST_F(DeviceAccess, DownloadKeepsBreakpoints)
{
    Attach();
    Fake().MapMemory(0x0, 64);
    {
        auto lock = Exclusive();
        // Two enabled breakpoints of different types and a disabled one, to see afterwards that
        // the types survive and that the disabled one is not set by the restoring step.
        ASSERT_EQ(dev->SetBreakpoint(0x10, BP_STATE_ON, BP_TYPE_HARD), 0);
        ASSERT_EQ(dev->SetBreakpoint(0x20, BP_STATE_ON, BP_TYPE_SOFT), 0);
        ASSERT_EQ(dev->SetBreakpoint(0x30, BP_STATE_DISABLED, BP_TYPE_ANY), 0);
    }
    // A flash write brackets itself: the probe holds no breakpoint while it programs.
    const U8 code[16] = {1, 2, 3};
    ASSERT_EQ(dev->WriteMemAsync(0x0, 16, code, 0, -1, MEM_FLAG_FLASH_DL, nullptr), 0);
    ASSERT_TRUE(WaitCall("OnDeviceWriteMemDone(0,16,*)")) << rec.All();
    // Recorded by the fake at the moment the programming began. The count after the write says
    // nothing about it, as the breakpoints are back by then.
    EXPECT_EQ(Fake().BPsAtBeginDownload(), 0);
    EXPECT_EQ(Fake().NumBreakpoints(), 2);

    {
        auto lock = Exclusive();
        // The same bracket opened by hand: the probe is emptied while the list keeps its three
        // records, from which EndDownload sets the enabled ones again.
        ASSERT_EQ(dev->BeginDownload(), 0);
        EXPECT_EQ(Fake().NumBreakpoints(), 0);
        EXPECT_EQ(dev->GetNumBPs(), 3);
    }
    // The end runs as a job, so the lock of the block above has to be released first.
    ASSERT_EQ(dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE), 0);
    ASSERT_TRUE(WaitCall("OnDeviceEndDownloadDone(\"demo.elf\",0)")) << rec.All();
    EXPECT_EQ(Fake().NumBreakpoints(), 2);
    EXPECT_EQ(Fake().BPType(0x20), VANTLE_BP_TYPE_SOFT);
    EXPECT_EQ(dev->GetBPInfo(0x30).State, U32(BP_STATE_DISABLED));
    EXPECT_EQ(dev->GetLastDownloadResult(), 0);
}

TEST_F(DeviceAccess, DownloadErrors)
{
    struct Case
    {
        int result;
        const char* text;
    } cases[] = {{-2, "error during compare phase"},
                 {-3, "error during program/erase phase"},
                 {-4, "error during verification phase"},
                 {-1, "Vantle reports an unspecified download error"},
                 {-9, "Vantle reports an unspecified download error"}};
    // Results without a text of their own share the general one, here -1 as well as the otherwise
    // unused -9.
    for (const Case& c : cases)
        EXPECT_STREQ(CDevice::GetDownloadErrorText(c.result), c.text);

    {
        auto lock = Exclusive();
        EXPECT_EQ(dev->BeginDownload(), -1);
        EXPECT_EQ(dev->EndDownload(), -1);
    }
    WaitLog("BeginDL: not connected");
    WaitLog("EndDL: not connected");

    Attach();
    Fake().SetEndDownloadResult(-3);
    ASSERT_EQ(dev->EndDownloadAsync("data.bin", DM_DATA_FILE), 0);
    // The arguments are the file's name, the download mode, 1 for a data file, and the probe's
    // result.
    ASSERT_TRUE(WaitCall("OnDeviceEndDownloadFailed(\"data.bin\",1,-3)")) << rec.All();
    EXPECT_EQ(dev->GetLastDownloadResult(), -3);
    WaitLog("VANTLEARM_EndDownload: Vantle API call returned error code -3");
    Fake().SetEndDownloadResult(0);
    ASSERT_EQ(dev->EndDownloadAsync("data.bin", DM_DATA_FILE), 0);
    ASSERT_TRUE(WaitCall("OnDeviceEndDownloadDone(\"data.bin\",1)")) << rec.All();
    // The last result is that of the latest download: the success replaces the -3 from before.
    EXPECT_EQ(dev->GetLastDownloadResult(), 0);
}

TEST_F(DeviceAccess, DownloadEndHaltsAndReportsTheRunState)
{
    Attach();
    {
        auto lock = Exclusive();
        const int halts = Fake().CallCount("Halt"), goes = Fake().CallCount("GoEx");
        // With true the call halts the target if it runs and resumes it afterwards. Here it is
        // halted already, so neither call is made and it is not set running by mistake.
        ASSERT_EQ(dev->EndDownload(true), 0);
        EXPECT_EQ(Fake().CallCount("Halt"), halts) << "already halted";
        EXPECT_EQ(Fake().CallCount("GoEx"), goes);
    }
    Resume();
    {
        auto lock = Exclusive();
        const int halts = Fake().CallCount("Halt"), goes = Fake().CallCount("GoEx");
        ASSERT_EQ(dev->EndDownload(true), 0);
        // One halt and one resumption, in contrast to the halted case above.
        EXPECT_EQ(Fake().CallCount("Halt"), halts + 1);
        EXPECT_EQ(Fake().CallCount("GoEx"), goes + 1);
    }
    // The device believes the target halted; the probe finds it running after the download.
    rec.Clear();
    ASSERT_EQ(dev->HaltAsync(), 0);
    // Counts from the Clear just before, so this is the halt asked for here. The next block
    // depends on the device believing in it.
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
    {
        auto lock = Exclusive();
        ASSERT_FALSE(dev->IsRunningKnown());
        Fake().SetHaltedAnswer(0);
        // No halt is asked for, yet the call asks the probe for the state. The probe's answer
        // overrides what the device believed, and listeners learn of it through the resume event
        // awaited after the lock is gone.
        ASSERT_EQ(dev->EndDownload(false), 0);
        EXPECT_TRUE(dev->IsRunningKnown());
        EXPECT_FALSE(dev->IsHalted());
    }
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
}

// ---- settings ----

const char* const kDefaultDoc = "<VantleSettings>\n"
                                "\t<HostInterface>\n"
                                "\t\t<ConnectMode>0x1</ConnectMode>\n"
                                "\t\t<USBSerialNo>0x0</USBSerialNo>\n"
                                "\t\t<HostName>192.168.0.10</HostName>\n"
                                "\t\t<UseSerialNo>0x0</UseSerialNo>\n"
                                "\t</HostInterface>\n"
                                "\t<TargetDevice>\n"
                                "\t\t<CoreIndex>0x0</CoreIndex>\n"
                                "\t\t<Endian>0x0</Endian>\n"
                                "\t\t<DeviceName/>\n"
                                "\t</TargetDevice>\n"
                                "\t<TargetInterface>\n"
                                "\t\t<TargetIF>0x0</TargetIF>\n"
                                "\t\t<DRPre>0x0</DRPre>\n"
                                "\t\t<IRPre>0x0</IRPre>\n"
                                "\t\t<MultipleTargets>0x0</MultipleTargets>\n"
                                "\t\t<Speed>Automatic</Speed>\n"
                                "\t\t<UseAdaptive>0x0</UseAdaptive>\n"
                                "\t\t<UseMaxSpeed>0x1</UseMaxSpeed>\n"
                                "\t</TargetInterface>\n"
                                "</VantleSettings>\n"
                                "\n";

// Differs from the default document in every element but UseAdaptive, so a setting that is not
// taken over shows in the comparison. That comparison is made on the text: tabs, upper-case
// hexadecimal digits and the empty last line count.
const char* const kBoardDoc = "<VantleSettings>\n"
                              "\t<HostInterface>\n"
                              "\t\t<ConnectMode>0x2</ConnectMode>\n"
                              "\t\t<USBSerialNo>0x1B207</USBSerialNo>\n"
                              "\t\t<HostName>10.0.0.7:2331</HostName>\n"
                              "\t\t<UseSerialNo>0x1</UseSerialNo>\n"
                              "\t</HostInterface>\n"
                              "\t<TargetDevice>\n"
                              "\t\t<CoreIndex>0x1</CoreIndex>\n"
                              "\t\t<Endian>0x1</Endian>\n"
                              "\t\t<DeviceName>\"My Board Rev B\"</DeviceName>\n"
                              "\t</TargetDevice>\n"
                              "\t<TargetInterface>\n"
                              "\t\t<TargetIF>0x7</TargetIF>\n"
                              "\t\t<DRPre>0x2</DRPre>\n"
                              "\t\t<IRPre>0xA</IRPre>\n"
                              "\t\t<MultipleTargets>0x1</MultipleTargets>\n"
                              "\t\t<Speed>4000</Speed>\n"
                              "\t\t<UseAdaptive>0x0</UseAdaptive>\n"
                              "\t\t<UseMaxSpeed>0x0</UseMaxSpeed>\n"
                              "\t</TargetInterface>\n"
                              "</VantleSettings>\n"
                              "\n";

TEST_F(DeviceAccess, SettingsDocumentRoundTrips)
{
    auto lock = Exclusive();
    ASSERT_EQ(dev->ResetConfig(), 0);
    EXPECT_EQ(dev->GetSettingsDocument().toStdString(), kDefaultDoc);
    // The default document comes second on purpose of the check: it has to overwrite all the
    // board's values, not merely add to them.
    for (const char* doc : {kBoardDoc, kDefaultDoc}) {
        ASSERT_EQ(dev->Configure(doc), 0);
        EXPECT_EQ(dev->GetSettingsDocument().toStdString(), doc);
    }
    ASSERT_EQ(dev->Configure(kBoardDoc), 0);
    const DEVICE_SETTINGS s = dev->GetSettings();
    EXPECT_STREQ(s.DeviceName, "My Board Rev B") << "the quotes are the document's, not the name's";
    EXPECT_EQ(s.DeviceIndex, -1);
    EXPECT_EQ(s.USBSerialNo, 0x1B207);
    // The document gives the speed in kHz and the settings hold it in Hz: 4000 becomes 4000000.
    // Likewise 0xA is read as 10 for IRPre.
    EXPECT_EQ(s.Speed, 4000000);
    EXPECT_EQ(s.IRPre, 10);
    EXPECT_STREQ(s.HostName, "10.0.0.7:2331");
}

TEST_F(DeviceAccess, DamagedSettingsDocumentsAreRefused)
{
    auto lock = Exclusive();
    // Loads values that differ from the defaults, so that settings left unchanged can be told from
    // settings that were reset.
    ASSERT_EQ(dev->Configure(kBoardDoc), 0);
    const std::string board(kBoardDoc);
    // Cut off in the middle, elements never closed, no markup at all, and empty. After each of
    // them the full document is compared, so a part taken over before the error was found would
    // show.
    for (const std::string& bad : {board.substr(0, board.size() / 2), std::string("<VantleSettings><Speed>"),
                                   std::string("not xml at all"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(dev->Configure(bad.c_str()), -1);
        EXPECT_EQ(dev->GetSettingsDocument().toStdString(), kBoardDoc);
    }
    EXPECT_EQ(dev->Configure(nullptr), -1);
    // Well-formed but partial: the missing elements take their defaults.
    ASSERT_EQ(dev->Configure("<VantleSettings><TargetDevice><CoreIndex>2</CoreIndex></TargetDevice></VantleSettings>"),
              0);
    // The board's values from before are gone, such as 7 for TargetIF. What the missing elements
    // get is not what ResetConfig sets: TargetIF is 1 here and 0 there, UseMaxSpeed 0 here and 1
    // there. The index also shows that a plain decimal number is accepted beside the hexadecimal
    // form.
    const DEVICE_SETTINGS s = dev->GetSettings();
    EXPECT_EQ(s.HostInterface, 1);
    EXPECT_EQ(s.TargetIF, 1);
    EXPECT_EQ(s.CoreIndex, 2);
    EXPECT_EQ(s.UseMaxSpeed, 0);
    lock.unlock();
    WaitLog("Configure: the probe settings document is not well-formed XML; the settings are unchanged");
}

TEST_F(DeviceAccess, SpeedSettingsAndTheirDocument)
{
    auto lock = Exclusive();
    struct Case
    {
        // The rows build on each other, so their order counts. The maximum speed flag in the third
        // row is still the one set by speed 0 in the second, and the adaptive flag in the last row
        // comes from the third. Adaptive clocking stores 0xFFFF as the speed, which the document
        // shows as 65535 / 1000 = 65.
        int id, value;
        const char* speedText;
        const char* adaptive;
        const char* maxSpeed;
        I32 speed;
    } cases[] = {
        {DCP_TIF_SPEED, 4000000, "<Speed>4000</Speed>", "<UseAdaptive>0x0</UseAdaptive>",
         "<UseMaxSpeed>0x0</UseMaxSpeed>", 4000000},
        {DCP_TIF_SPEED, 0, "<Speed>Automatic</Speed>", "<UseAdaptive>0x0</UseAdaptive>",
         "<UseMaxSpeed>0x1</UseMaxSpeed>", 0},
        {DCP_USE_ADAPTIVE, 1, "<Speed>65</Speed>", "<UseAdaptive>0x1</UseAdaptive>", "<UseMaxSpeed>0x1</UseMaxSpeed>",
         0xFFFF},
        {DCP_USE_MAX_SPEED, 1, "<Speed>Automatic</Speed>", "<UseAdaptive>0x1</UseAdaptive>",
         "<UseMaxSpeed>0x1</UseMaxSpeed>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "=" + std::to_string(c.value));
        ASSERT_EQ(dev->SetConfigParam(c.id, c.value), 0);
        const std::string doc = dev->GetSettingsDocument().toStdString();
        EXPECT_NE(doc.find(c.speedText), std::string::npos) << doc;
        EXPECT_NE(doc.find(c.adaptive), std::string::npos) << doc;
        EXPECT_NE(doc.find(c.maxSpeed), std::string::npos) << doc;
        EXPECT_EQ(dev->GetSettings().Speed, c.speed);
    }
    EXPECT_EQ(dev->SetConfigParam(18, 1), -1);
    EXPECT_EQ(dev->SetConfigParam(-1, 1), -1);
    EXPECT_EQ(dev->SetConfigParam(DCP_HOST_NAME, nullptr), -1);
    // The id exists but holds a number, so a text for it is refused.
    EXPECT_EQ(dev->SetConfigParam(DCP_TIF_SPEED, "x"), -1);
    // Texts longer than their field are cut.
    const std::string longName(400, 'n');
    ASSERT_EQ(dev->SetConfigParam(DCP_HOST_NAME, longName.c_str()), 0);
    // The field keeps 255 of the 400 characters and the terminating zero.
    EXPECT_EQ(std::strlen(dev->GetSettings().HostName), 255u);
    lock.unlock();
    WaitLog("Unknown configuration parameter with ID 18");
    WaitLog("Invalid configuration parameter string value");
}

TEST_F(DeviceAccess, SettingJobsAndEvents)
{
    Attach();
    // These are refused at the call, so no job runs and no event comes. The broken document at the
    // end of the test is accepted as a job instead and fails through its event.
    EXPECT_EQ(dev->SetConfigParamAsync(18, 1), -1);
    EXPECT_EQ(dev->SetConfigParamTextAsync(18, "x"), -1);
    EXPECT_EQ(dev->SetConfigParamTextAsync(DCP_HOST_NAME, nullptr), -1);
    ASSERT_EQ(dev->SetConfigParamAsync(DCP_TIF_SPEED, 12000000), 0);
    // Two events follow one change: Done answers the job, and Changed tells every listener about
    // the new value. Both carry the id, 6 for the speed.
    ASSERT_TRUE(WaitCall("OnDeviceSetConfigParamDone(6,12000000)")) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceConfigParamChanged(6,12000000)"));
    // The probe takes kHz, the setting is in Hz: 12000000 becomes 12000.
    EXPECT_EQ(Fake().Speed(), 12000u) << "applied while connected";
    ASSERT_EQ(dev->SetConfigParamTextAsync(DCP_LOG_FILE, "/tmp/probe.log"), 0);
    ASSERT_TRUE(WaitCall("OnDeviceSetConfigParamDone(22,\"/tmp/probe.log\")")) << rec.All();
    EXPECT_EQ(Fake().CallCount("SetLogFile /tmp/probe.log"), 1);
    // An empty text travels without a text; the id is then unknown as an integer setting.
    ASSERT_EQ(dev->SetConfigParamTextAsync(DCP_HOST_NAME, ""), 0);
    ASSERT_TRUE(WaitCall("OnDeviceSetConfigParamFailed(19,0)")) << rec.All();
    ASSERT_EQ(dev->ConfigureAsync(kBoardDoc), 0);
    // Matched by its start, as the argument is the whole document. The two change events checked
    // below show that a new document reports the single settings as well.
    ASSERT_TRUE(WaitPrefix("OnDeviceConfigureDone(")) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceConfigParamChanged(0,-1)"));
    EXPECT_TRUE(rec.Has("OnDeviceConfigParamChanged(20,0)"));
    ASSERT_EQ(dev->ConfigureAsync("<broken"), 0);
    ASSERT_TRUE(WaitPrefix("OnDeviceConfigureFailed(\"<broken\")")) << rec.All();
}

TEST_F(DeviceAccess, EndiannessFollowsTheProbe)
{
    Fake().SetEndianAnswer(2); // core big, data little
    Attach();
    EXPECT_EQ(dev->GetCoreEndian(), 1);
    EXPECT_EQ(dev->GetDataEndian(), 0);
    {
        auto lock = Exclusive();
        Fake().SetEndianAnswer(3);
        // The answer 3 stands for big-endian data, so the setting passed in and the probe agree
        // here.
        dev->ApplyDataEndianess(ENDIAN_BIG);
        EXPECT_EQ(dev->GetDataEndian(), 1);
        // The probe's answer unknown: the setting decides.
        Fake().SetEndianAnswer(-1);
        ASSERT_EQ(dev->SetConfigParam(DCP_ENDIAN, 0), 0);
        EXPECT_EQ(dev->GetDataEndian(), 0);
        EXPECT_EQ(dev->GetCoreEndian(), 0);
    }
    // Waited for after the block, since the event can arrive just once the lock is released.
    ASSERT_TRUE(WaitCall("OnDeviceEndianessChanged(0,1)")) << rec.All();
}

TEST_F(DeviceAccess, SystemVariablesShowAndSetTheSettings)
{
    // The variables are not part of the fixture, so values from other tests are taken back first.
    SysVars::ResetAll();
    const SYSVAR_DESC* speed = SysVars::GetRow(VAR_TIF_SPEED);
    // This direction goes from the variable to the device: setting the variable changes the
    // setting behind it. The last lines go the other way, where a changed setting is read through
    // its variable. Position belongs to DRPre and length to IRPre.
    ASSERT_EQ(SysVars::SetValue(speed, 65535, false), 0);
    EXPECT_EQ(dev->GetSettings().Speed, 65535);
    ASSERT_EQ(SysVars::SetValue(SysVars::GetRow(VAR_TIF_SCAN_CHAIN_POS), 2, false), 0);
    EXPECT_EQ(dev->GetSettings().DRPre, 2);
    auto lock = Exclusive();
    ASSERT_EQ(dev->SetConfigParam(DCP_IR_PRE, 5), 0);
    EXPECT_EQ(SysVars::GetValue(SysVars::GetRow(VAR_TIF_SCAN_CHAIN_LEN)), 5u);
}

TEST_F(DeviceAccess, Capabilities)
{
    struct Case
    {
        int tif, hasSWO;
        // SWO takes both the probe's support and target interface 1. The second row lacks the
        // first, the third row the other, and the error text names which one it was; it is empty
        // when SWO is available.
        bool swo;
        const char* error;
    } cases[] = {{1, 1, true, ""},
                 {1, 0, false, "Vantle emulator does not support SWO."},
                 {0, 1, false, "SWO trace: target interface not set to SWD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each round starts with a fresh fake, gets its answers and settings, and connects last,
        // so that nothing from the previous round is still in effect when the capabilities are
        // asked for.
        Fake().Reset();
        Fake().SetHasSWO(c.hasSWO);
        Fake().SetBMAAnswer(2);
        DEVICE_SETTINGS s = dev->GetSettings();
        s.TargetIF = c.tif;
        dev->SetSettings(s);
        Attach();
        EXPECT_EQ(dev->GetHWCapability(HWCAP_SWO), c.swo ? 1 : 0);
        EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_SWO).toStdString(), c.error);
        EXPECT_EQ(dev->GetHWCapability(HWCAP_BMA), 2);
        EXPECT_EQ(dev->GetHWCapability(HWCAP_STREAMING_TRACE), 1);
        EXPECT_EQ(dev->GetHWCapability(HWCAP_TRACE_PINS), 1);
        EXPECT_EQ(dev->GetHWCapability(HWCAP_7), 0);
        // Clears the record so that the wait below sees this round's disconnection and not an
        // earlier one. Without disconnecting, the next round could not connect with its own
        // settings.
        rec.Clear();
        ASSERT_EQ(dev->DisconnectAsync(), 0);
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
    }
}

} // namespace
