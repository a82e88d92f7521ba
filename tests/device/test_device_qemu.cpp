// The device layer against the demo firmware in QEMU, through the real probe library loaded by path.
#include "device_qemu_fixture.h"
#include "device_test_util.h"

#include "device/devicehooks.h"
#include "elf_image.h"
#include "vantle.h"

#include <QMutexLocker>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

using namespace devtest;

namespace {

// Defined before g_Env because objects of one source file are initialised in order, and g_Env
// takes its c_str(). LibraryRegisters::Lib opens the same path again, so the environment and the
// register double work on one loaded library with one state.
const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

// Pids of the QEMU processes this test process started (through the library).
std::vector<pid_t> QemuChildren()
{
    // Walks /proc and keeps the processes whose stat line names qemu and whose parent is this
    // process. If /proc cannot be opened the list stays empty, which the caller's size check turns
    // into a failure.
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    if (!d)
        return pids;
    while (dirent* e = readdir(d)) {
        // Names that are not numbers, such as "self" or "..", convert to 0 and are skipped.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        // A process may end between readdir and this open. The line then stays empty, no ')' is
        // found in it and the entry is skipped.
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("qemu") == std::string::npos)
            continue;
        // The command name may itself hold spaces or brackets, so the fields are parsed after the
        // last ')'. For "4711 (qemu-system-arm) S 4200 ..." the scan starts at " S 4200" and
        // yields state 'S' and ppid 4200. State 'Z' is left out: such a process has already ended
        // and merely waits to be reaped.
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

TEST_F(DeviceQemu, DownloadResetRunHaltAndBreakpoints)
{
    DownloadAndReset();

    // Cleared before the request, not after it, so that the halt waited for belongs to this run
    // and a quick callback cannot be wiped.
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    EXPECT_EQ(dev->GetPC(), mainAddr);
    // Once the run has arrived, no hidden breakpoint address may remain, or a later pass through
    // main could stop there again.
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);

    ContinueAndWaitRunning();
    rec.Clear();
    ASSERT_EQ(dev->HaltAsync(), 0);
    // Where a user halt lands is not known beforehand, so the wait counts halt callbacks by
    // prefix. The full text is then checked with the PC the device gives.
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
    EXPECT_TRUE(rec.Has(Halt(static_cast<U32>(dev->GetPC()), HR_HALTED))) << rec.All();
    EXPECT_TRUE(dev->IsHaltReported());

    // Run to a function the loop calls.
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(factorial), 0);
    ASSERT_TRUE(WaitCall(Halt(factorial, HR_RUN_TO))) << rec.All();

    // An enabled breakpoint: the halt is reported as a breakpoint halt, every pass.
    DEVICE_JOB bp = {};
    // The job carries the address, the state and the type in Arg[0] to Arg[2]. The halt loop
    // starts only after the done callback, when the breakpoint is in place.
    bp.Type = JT_SET_BP;
    bp.Arg[0] = demoStep;
    bp.Arg[1] = BP_STATE_ON;
    bp.Arg[2] = BP_TYPE_ANY;
    ASSERT_EQ(dev->ScheduleJob(&bp), 0);
    ASSERT_TRUE(WaitCall("OnDeviceSetBPDone(" + std::to_string(demoStep) + ")")) << rec.All();
    for (int i = 0; i < 2; ++i) {
        ContinueAndWaitRunning(true);
        ASSERT_TRUE(WaitCall(Halt(demoStep, HR_BREAKPOINT))) << rec.All();
    }
    // Two passes through the loop above make exactly two hits; the earlier halts at main and
    // factorial do not count for this address.
    EXPECT_EQ(dev->GetBPHitCount(demoStep), 2u);
}

TEST_F(DeviceQemu, ResetModes)
{
    DownloadAndReset();

    // Break at a symbol: the run to it completes the start.
    DEVICE_SETTINGS s = dev->GetSettings();
    // The symbol address goes into the settings before the reset is requested, as ResetAsync
    // itself takes just the mode.
    s.BreakAtSymbolAddr = mainAddr;
    dev->SetSettings(s);
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_BREAK_AT_SYMBOL), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",1)")) << rec.All();
    // With this mode the reset alone leaves the start incomplete. It is the arrival at main that
    // completes it, as the check after the run shows.
    EXPECT_FALSE(dev->IsStartComplete());
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    // The order of the two callbacks matters: the run to the symbol is announced as done before
    // the halt at that address is reported.
    EXPECT_LT(rec.IndexOf("OnDeviceRunToSymbolDone(" + std::to_string(mainAddr) + ")"),
              rec.IndexOf(Halt(mainAddr, HR_RUN_TO)));
    EXPECT_TRUE(dev->IsStartComplete());

    // Reset and run: the start is complete once the target runs.
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_RESET_AND_RUN), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",2)")) << rec.All();
    EXPECT_FALSE(dev->IsStartComplete());
    ContinueAndWaitRunning();
    EXPECT_TRUE(dev->IsStartComplete());

    // Reset and halt while running.
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",0)")) << rec.All();
    // A reset that halts is also reported as an ordinary halt at the reset handler, and the start
    // counts as complete without a further run.
    EXPECT_TRUE(rec.Has(Halt(resetHandler, HR_HALTED))) << rec.All();
    EXPECT_TRUE(dev->IsStartComplete());
    EXPECT_TRUE(dev->IsHaltReported());
}

TEST_F(DeviceQemu, AttachModes)
{
    // Both modes must end in the same reported halt. Each pass disconnects at its end so that the
    // next one connects afresh.
    for (CONNECT_MODES mode : {CM_ATTACH, CM_ATTACH_HALT}) {
        SCOPED_TRACE(mode);
        rec.Clear();
        Connect(mode);
        EXPECT_TRUE(dev->IsHaltReportingOn());
        // The simulated CPU waits stopped: the first poll reports the halt.
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        EXPECT_TRUE(dev->IsHaltReported());
        EXPECT_EQ(dev->GetVersion(), static_cast<U32>(VANTLE_DLL_VERSION));
        rec.Clear();
        ASSERT_EQ(dev->DisconnectAsync(), 0);
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()", 30000));
        EXPECT_FALSE(dev->IsConnected());
    }
}

TEST_F(DeviceQemu, KilledSimulatorIsAConnectionLoss)
{
    DownloadAndReset();
    ContinueAndWaitRunning();
    // The pid is collected while the simulator still runs, since QemuChildren ignores zombies.
    // Exactly one match is required before the kill, so that qemu[0] is certain to be the
    // simulator in use.
    std::vector<pid_t> qemu = QemuChildren();
    ASSERT_EQ(qemu.size(), 1u) << "the library should have started one simulator";
    rec.Clear();
    // SIGKILL cannot be caught, so the simulator gets no chance to close its connection in an
    // orderly way.
    ASSERT_EQ(::kill(qemu[0], SIGKILL), 0);
    ASSERT_TRUE(WaitCall("OnDeviceConnectionLost()", 30000)) << rec.All();
    EXPECT_TRUE(dev->IsConnectionLost());
    // While the loss waits for the user's answer the halt check goes on; the ended simulator is reaped
    // then, not left a zombie until the disconnect.
    const std::string proc = "/proc/" + std::to_string(qemu[0]);
    // The /proc entry of a killed child lasts until its parent has waited for it, so the entry's
    // disappearance shows that the process was reaped.
    EXPECT_TRUE(WaitFor([&] { return ::access(proc.c_str(), F_OK) != 0; })) << "the simulator is left a zombie";
    // Later work is refused at once rather than hanging.
    rec.Clear();
    // Both requests are still accepted with 0 after the loss. What counts is that the halt job
    // ends within the time limit and that the continue is answered by a failure callback.
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_GE(dev->WaitForJob(JT_HALT, true, 30000), 0);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeFailed(0)", 30000)) << rec.All();
}

// ---- target access through the device's own operations ----

// The core plugin's register functions as a double over the probe library's registers: the debug
// information's numbers r0-r12, sp, lr, pc map to the library's register indexes of those names.
struct LibraryRegisters
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded and null otherwise. The
    // register functions therefore depend on the device layer having loaded it first, and never
    // bring in a copy of their own.
    static void* Lib() { return dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_NOLOAD); }
    template <class F>
    static F* Fn(const char* name)
    {
        // F is a plain function type, so Fn<int(const char*)> returns an int (*)(const char*).
        // Nothing checks it against the library: a wrong signature here compiles and fails at the
        // call.
        return reinterpret_cast<F*>(dlsym(Lib(), name));
    }
    static int Map(uint32_t num)
    {
        static const char* const names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                            "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
        // Number 13 becomes "sp" and then whatever index the library gives that name. Numbers from
        // 16 up return -1 before the table is touched.
        return num < 16 ? Fn<int(const char*)>("VANTLEARM_FindReg")(names[num]) : -1;
    }
    static int Read(uint32_t index, uint32_t, uint32_t, uint64_t* value)
    {
        return Fn<int(uint32_t, uint64_t*)>("VANTLEARM_ReadRegEx")(index, value);
    }
    static int ReadMany(uint32_t n, const uint32_t* idx, uint32_t, uint32_t, uint64_t* values, uint8_t* status)
    {
        // Failures are told per register, 0 for read and 1 for failed, while the call as a whole
        // returns 0. One unreadable register thus does not spoil the others. Read ignores the 8
        // and the 0 passed to it.
        for (uint32_t i = 0; i < n; ++i)
            status[i] = Read(idx[i], 8, 0, &values[i]) == 0 ? 0 : 1;
        return 0;
    }
    static int Write(uint32_t index, uint32_t, uint32_t, const uint64_t* value)
    {
        // The plugin interface hands over a pointer to the value, but the library function takes
        // the value itself.
        return Fn<int(uint32_t, uint64_t)>("VANTLEARM_WriteRegEx")(index, *value);
    }
    // The same answer for every address, as a Cortex-M core executes Thumb code only.
    static uint32_t ModeBits(uint64_t) { return CORE_BP_MODE_THUMB; }

    // SetCorePlugin receives pointers to these two members, so they must outlive the registration.
    // The destructor withdraws it. The empty initialisers leave each function not set in the
    // constructor null.
    CORE_PLUGIN_API api = {};
    CORE_STATIC_INFO info = {};
    LibraryRegisters()
    {
        api.pfReadReg = Read;
        api.pfReadRegs = ReadMany;
        api.pfWriteReg = Write;
        api.pfMapReg = Map;
        api.pfGetBPModeBits = ModeBits;
        // PCReg and SPReg use the debug information's numbering that Map accepts, not the
        // library's indexes. Thumb instructions are aligned to 2 bytes.
        info.NumRegs = 16;
        info.InstAlign = 2;
        info.PCReg = 15;
        info.SPReg = 13;
        DeviceHooks::SetCorePlugin(&api, &info);
    }
    ~LibraryRegisters() { DeviceHooks::SetCorePlugin(nullptr, nullptr); }
};

class DeviceQemuAccess : public DeviceQemu
{
protected:
    // As a fixture member it is registered before SetUp and withdrawn after TearDown, so the
    // plugin is present for the whole test. The library need not be loaded yet at construction,
    // since its functions are looked up at each call.
    LibraryRegisters regs;

    // Reads through a job and returns the bytes (empty on failure).
    std::vector<U8> ReadJob(U32 addr, U32 count)
    {
        // A listener of its own is needed because the bytes arrive in a callback. Either callback
        // sets done, so a failed read ends the wait too and leaves ok false.
        struct Reader : CDeviceEventListener
        {
            std::vector<U8> bytes;
            bool done = false, ok = false;
            void OnDeviceReadMemDone(U32, U32 n, const char*, U8* data, U8* status) override
            {
                ok = true;
                // One bad byte is enough to clear ok, and the caller then gets an empty vector
                // instead of partly valid data.
                for (U32 i = 0; i < n; ++i)
                    ok &= status[i] == 0;
                bytes.assign(data, data + n);
                done = true;
            }
            void OnDeviceReadMemFailed(U32, U32, const char*) override { done = true; }
        } reader;
        // Registered before the read is requested, so the answer cannot be missed, and
        // unregistered before the local object goes out of scope.
        reader.RegisterDeviceListener();
        EXPECT_EQ(dev->ReadMemAsync(addr, count, 0x1000, -1, 0, nullptr), 0);
        EXPECT_TRUE(WaitFor([&] { return reader.done; }, 30000));
        reader.UnregisterDeviceListener();
        return reader.ok ? reader.bytes : std::vector<U8>();
    }
    void HaltNow()
    {
        // A failed ASSERT in here returns from this helper only; the calling test is marked failed
        // but goes on.
        rec.Clear();
        ASSERT_EQ(dev->HaltAsync(), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
    }
    static std::string SetBPDone(U32 addr) { return "OnDeviceSetBPDone(" + std::to_string(addr) + ")"; }
};

TEST_F(DeviceQemuAccess, DownloadIsVerifiedByReadingBack)
{
    DownloadAndReset();
    // Each segment is compared in full with the ELF file's bytes. ReadJob returns nothing on
    // failure, so a failed read of a segment with data also shows up as a mismatch.
    for (auto& seg : elf.segments) {
        SCOPED_TRACE(seg.addr);
        EXPECT_EQ(ReadJob(seg.addr, static_cast<U32>(seg.data.size())), seg.data);
    }
}

TEST_F(DeviceQemuAccess, HardwareAndSoftwareBreakpointsAreHit)
{
    DownloadAndReset();
    // The Cortex-M3's six code comparators, then two software breakpoints.
    const std::vector<std::string> hard = {"demo_step",       "shape_move", "shape_area",
                                           "point_distance2", "factorial",  "list_sum"};
    const std::vector<std::string> soft = {"shapes_checksum", "checksum"};
    std::map<U32, std::string> names;
    rec.Clear();
    // The hardware list comes first, and every breakpoint is confirmed before the next is
    // requested, so the six comparators are filled in a known order.
    for (auto& list : {std::make_pair(&hard, BP_TYPE_HARD), std::make_pair(&soft, BP_TYPE_SOFT)}) {
        for (auto& name : *list.first) {
            // Bit 0 of a Thumb function symbol marks the instruction set and is not part of the
            // address: 0x1235 means code at 0x1234. Breakpoints and the PC use the even address,
            // so the names are stored under it.
            const U32 addr = elf.Symbol(name) & ~1u;
            ASSERT_NE(addr, 0u) << name;
            names[addr] = name;
            ASSERT_EQ(dev->SetBreakpointAsync(addr, BP_STATE_ON, list.second), 0);
            ASSERT_TRUE(WaitCall(SetBPDone(addr))) << rec.All();
        }
    }
    for (auto& [addr, name] : names) {
        const BP_INFO bp = dev->GetBPInfo(addr);
        EXPECT_EQ(bp.State, U32(BP_STATE_ON)) << name;
        const bool isHard = std::find(hard.begin(), hard.end(), name) != hard.end();
        // Compares both ways: the listed hardware ones must be implemented in hardware, and the
        // software ones must not have been given a comparator.
        EXPECT_EQ(bp.ImplType == BP_TYPE_HARD, isHard) << name << " " << bp.ImplType;
    }
    std::set<U32> hit;
    // The functions are reached in program order and some more often than others, so the addresses
    // are gathered in a set until all have been seen. The limit of 60 halts ends the test if one
    // is never reached.
    for (int pass = 0; pass < 60 && hit.size() < names.size(); ++pass) {
        ContinueAndWaitRunning(true);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        const U32 pc = static_cast<U32>(dev->GetPC());
        ASSERT_TRUE(names.count(pc)) << "halted outside the breakpoints at " << std::hex << pc;
        EXPECT_TRUE(rec.Has(Halt(pc, HR_BREAKPOINT))) << rec.All();
        hit.insert(pc);
    }
    EXPECT_EQ(hit.size(), names.size());
    for (auto& [addr, name] : names)
        EXPECT_GE(dev->GetBPHitCount(addr), 1u) << name;

    rec.Clear();
    DEVICE_JOB all = {};
    all.Type = JT_CLEAR_ALL_BPS;
    ASSERT_EQ(dev->ScheduleJob(&all), 0);
    ASSERT_TRUE(WaitCall("OnDeviceClearAllBPsDone()")) << rec.All();
    EXPECT_EQ(dev->GetNumBPs(), 0);
    // With nothing set the target runs until halted.
    ContinueAndWaitRunning();
    // Leaves a breakpoint that was not really removed time to stop the target before the halts are
    // counted.
    QThread::msleep(300);
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
    HaltNow();
}

TEST_F(DeviceQemuAccess, DataBreakpointStopsOnWrite)
{
    DownloadAndReset();
    // Past the start-up code, which zeroes the counter.
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    const U32 counter = elf.Symbol("g_counter");
    ASSERT_NE(counter, 0u);
    WP wp = {};
    wp.Addr = counter;
    wp.AccessType = AT_WRITE_ONLY;
    wp.AccessWidth = AW_WORD;
    wp.ValueMask = 0xFFFFFFFFu; // any value
    wp.State = BP_STATE_ON;
    DEVICE_JOB job = {};
    job.Type = JT_SET_WPS;
    // Arg[0] is the number of watchpoints; the WP structure itself travels as parameter 0 of the
    // job, with its size.
    job.Arg[0] = 1;
    CDevice::SetJobParam(&job, 0, sizeof wp, &wp);
    rec.Clear();
    ASSERT_EQ(dev->ScheduleJob(&job), 0);
    ASSERT_TRUE(WaitCall("OnDeviceSetWPsDone(1,*)")) << rec.All();
    // GetWatchpoints is given no length, so the array has room for the device's maximum.
    WP listed[DEVICE_NUM_BPS];
    ASSERT_EQ(dev->GetWatchpoints(listed), 1);
    ASSERT_EQ(listed[0].Result, 0);

    U32 before = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        {
            // Direct reads are made with the device's mutex held. The inner block releases it
            // before the target is continued, so the wait for the halt does not run under the
            // lock.
            QMutexLocker lock(&dev->Mutex());
            ASSERT_EQ(dev->ReadWord(counter, &before), 0);
        }
        ContinueAndWaitRunning(true);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        // The address of the stop is taken from the device, not predicted: the test only requires
        // that it is not below main.
        const U32 pc = static_cast<U32>(dev->GetPC());
        EXPECT_GE(pc, mainAddr) << "the write is in main's loop";
        // Reported as the data breakpoint's halt, which the device names with the values around the write.
        EXPECT_TRUE(rec.Has(Halt(pc, HR_DATA_BREAKPOINT))) << rec.All();
        WP_HIT hit = {};
        ASSERT_TRUE(dev->GetDataBreakpointHit(&hit));
        EXPECT_EQ(hit.Index, 0);
        EXPECT_EQ(hit.Watchpoint.Addr, counter);
        EXPECT_EQ(hit.AccessAddr, counter);
        EXPECT_EQ(hit.ValueAddr, counter);
        EXPECT_TRUE(hit.HasOldValue && hit.HasNewValue);
        EXPECT_EQ(hit.OldBytes, QByteArray(reinterpret_cast<const char*>(&before), 4));
        U32 after = 0;
        // This lock lasts to the end of the pass and is gone before the next one continues the
        // target.
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->ReadWord(counter, &after), 0);
        // Exactly one write may lie between two stops. If before is 5, after must be 6, with the
        // old bytes 05 00 00 00 and the new bytes 06 00 00 00 on a little-endian host. A missed
        // stop would show as a larger step.
        EXPECT_EQ(after, before + 1);
        EXPECT_EQ(hit.NewBytes, QByteArray(reinterpret_cast<const char*>(&after), 4));
    }
    // Listed still after a disconnection, placed in the probe again at the next connection by the window; a
    // halt the user asks for is no data breakpoint's.
    ASSERT_EQ(dev->DisconnectAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()")) << rec.All();
    EXPECT_EQ(dev->GetWatchpoints(listed), 1);
    // A null pointer is allowed here and merely asks whether the current halt belongs to a data
    // breakpoint.
    EXPECT_FALSE(dev->GetDataBreakpointHit(nullptr));
    DownloadAndReset();
    rec.Clear();
    ASSERT_EQ(dev->ClearAllWatchpointsAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceClearAllWPsDone()")) << rec.All();
    EXPECT_EQ(dev->GetWatchpoints(listed), 0);
    ContinueAndWaitRunning();
    HaltNow();
    EXPECT_TRUE(rec.Has(Halt(U32(dev->GetPC()), HR_HALTED))) << rec.All();
    EXPECT_FALSE(dev->GetDataBreakpointHit(nullptr));
}

TEST_F(DeviceQemuAccess, MemoryAndRegistersInEveryWidth)
{
    DownloadAndReset();
    const U32 wide = elf.Symbol("g_wide"), table = elf.Symbol("g_table");
    ASSERT_NE(wide, 0u);
    // Held for the rest of the test, which is possible because everything below is a direct access
    // and nothing waits for a job.
    QMutexLocker lock(&dev->Mutex());
    // Every item width, aligned, through the plain access; and an unaligned run.
    struct Case
    {
        // Offset 1 with 6 bytes is the unaligned run: it starts and ends off a word boundary. The
        // 32 bytes cover a longer block.
        U32 offset, count;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {0, 8}, {1, 6}, {0, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.count));
        // Status starts at 9, so an entry the read did not fill in cannot pass for the expected 0.
        std::vector<U8> value(c.count), back(c.count), status(c.count, 9);
        // Neighbouring bytes differ by 7, which makes shifted or swapped data visible. Offset 1
        // gives 0x41, 0x48, 0x4F and so on. In the 32-byte case the sum passes 0xFF and wraps, the
        // last being 281, stored as 0x19.
        for (U32 i = 0; i < c.count; ++i)
            value[i] = static_cast<U8>(0x40 + i * 7 + c.offset);
        ASSERT_EQ(dev->WriteMem(table + c.offset, c.count, 0, 0, 0, nullptr, value.data()), static_cast<int>(c.count));
        ASSERT_EQ(dev->ReadMem(table + c.offset, c.count, 0, 0, 0, nullptr, back.data(), status.data()),
                  static_cast<int>(c.count));
        EXPECT_EQ(back, value);
        EXPECT_EQ(status, std::vector<U8>(c.count, 0));
        // Each item width must return the full count, even where the range does not fit it, such
        // as width 4 for 6 bytes at offset 1.
        for (I8 width : {1, 2, 4})
            EXPECT_EQ(dev->ReadMemItemWise(table + c.offset, c.count, width, 0, nullptr, back.data(), status.data()),
                      static_cast<int>(c.count));
        EXPECT_EQ(back, value);
    }
    U8 b = 0;
    U16 h = 0;
    U32 w = 0;
    // Stored little-endian as 88 77 66 55 44 33 22 11. The byte at 0 is therefore 0x88, the
    // half-word at 2 is 0x5566 and the word at 4 is 0x11223344.
    const U64 v64 = 0x1122334455667788ull;
    ASSERT_EQ(dev->WriteMem(wide, 8, 0, 0, 0, nullptr, reinterpret_cast<const U8*>(&v64)), 8);
    EXPECT_EQ(dev->ReadByte(wide, &b), 0);
    EXPECT_EQ(b, 0x88);
    EXPECT_EQ(dev->ReadHalfWord(wide + 2, &h), 0);
    EXPECT_EQ(h, 0x5566);
    EXPECT_EQ(dev->ReadWord(wide + 4, &w), 0);
    EXPECT_EQ(w, 0x11223344u);
    // Unmapped memory is reported per byte.
    U8 data[16], status[16];
    // The return value is the number of bytes read, here 0, and every one of the 16 status entries
    // must be set to 1.
    EXPECT_EQ(dev->ReadMem(0xA0000000, 16, 4, 0, MEM_FLAG_ITEM_RETRY, nullptr, data, status), 0);
    EXPECT_EQ(std::vector<U8>(status, status + 16), std::vector<U8>(16, 1));

    // Core registers: written, read one by one and as a list; the PC aligned down.
    std::vector<U32> idx;
    // All registers are written before the first is read, each with its own number in the low
    // byte, for example 0xA5000005 in r5. Two numbers mapped to one register would then show as a
    // wrong value.
    for (U32 r = 0; r <= 12; ++r) {
        const U32 index = static_cast<U32>(LibraryRegisters::Map(r));
        idx.push_back(index);
        ASSERT_EQ(dev->WriteReg(index, 0, 0xA5000000u + r), 0);
    }
    for (U32 r = 0; r <= 12; ++r) {
        U64 v = 0;
        ASSERT_EQ(dev->ReadReg(idx[r], 0, &v), 0);
        EXPECT_EQ(v, 0xA5000000u + r);
    }
    std::vector<U64> values(idx.size());
    std::vector<U8> st(idx.size());
    // The list read goes through ReadMany and must agree with the single reads above.
    ASSERT_EQ(dev->ReadRegs(static_cast<U32>(idx.size()), idx.data(), 0, values.data(), st.data()), 0);
    for (U32 r = 0; r <= 12; ++r)
        EXPECT_EQ(values[r], 0xA5000000u + r);
    U64 pc = 0;
    const U32 pcIndex = static_cast<U32>(LibraryRegisters::Map(15));
    ASSERT_EQ(dev->ReadReg(pcIndex, 0, &pc), 0);
    // The target has not run since the reset, so the PC is still at the reset handler.
    EXPECT_EQ(pc, resetHandler);
    // No coprocessor access in this plugin: refused, not answered with 0.
    U64 cp = 0;
    EXPECT_EQ(dev->ReadCPReg("p15,0,c0,c0,0", &cp), -1);
}

TEST_F(DeviceQemuAccess, HaltFlagAccessesARunningTarget)
{
    DownloadAndReset();
    // Past the start-up code, which initialises the message.
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    const U32 counter = elf.Symbol("g_counter"), message = elf.Symbol("g_message");
    ContinueAndWaitRunning();
    // Asks the library itself, so the check does not rest on the device layer's own view of the
    // target.
    auto isHalted = LibraryRegisters::Fn<char()>("VANTLEARM_IsHalted");
    U32 first = 0, second = 0;
    U8 status[4];
    {
        QMutexLocker lock(&dev->Mutex());
        // The flag lets the access stop the running target for its duration. The check that
        // follows is made under the same lock, so the target must be running again by the time
        // ReadMem returns.
        ASSERT_EQ(dev->ReadMem(counter, 4, 0, 4, MEM_FLAG_HALT, nullptr, reinterpret_cast<U8*>(&first), status), 4);
        EXPECT_EQ(isHalted(), 0) << "resumed after the access";
        const char text[] = "Halted";
        // Six bytes are written, without the terminating zero, and the same six are read back at
        // the end.
        ASSERT_EQ(dev->WriteMem(message, 6, 0, 0, MEM_FLAG_HALT, nullptr, reinterpret_cast<const U8*>(text)), 6);
        EXPECT_EQ(isHalted(), 0);
    }
    // Gives the loop time to raise the counter; a target left stopped by the accesses would show
    // the same value twice.
    QThread::msleep(100);
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->ReadMem(counter, 4, 0, 4, MEM_FLAG_HALT, nullptr, reinterpret_cast<U8*>(&second), status), 4);
    }
    EXPECT_GT(second, first) << "the program went on between the accesses";
    EXPECT_FALSE(dev->IsHalted());
    // Done before the mutex is taken, as it waits for a halt job. The message is then read without
    // the halt flag from a target that is really stopped.
    HaltNow();
    U8 back[6];
    U8 st[6];
    QMutexLocker lock(&dev->Mutex());
    ASSERT_EQ(dev->ReadMem(message, 6, 0, 0, 0, nullptr, back, st), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), "Halted");
}

} // namespace
