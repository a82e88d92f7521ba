// The native plugin host: loading plugins with and without the whole interface, the wrappers, and a plugin
// that fills the task list through the host services over the kernel program and a snapshot of its memory.
#include "expr_test_support.h"
#include "rtos_doubles.h"

#include "rtos/osplugin.h"

using namespace exprtest;

namespace {

// The directory is a compile-time string literal that joins the file name pattern, and %1 takes
// the variant, so "full" gives tavrin_rtos_plugin_full.so in that directory.
QString Plugin(const char* variant)
{
    return QStringLiteral(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_%1.so").arg(variant);
}

// Target memory for the script API's reads: the snapshot of the program.
class CSnapshotApiDevice : public rtostest::CMemTarget
{
public:
    // Not owned and not checked for null: SetUp must point it at the snapshot before the first
    // read.
    MemImage* Memory = nullptr;
    // Success is 0 here, not the byte count that pfReadMem gives to plugins.
    int ReadMemSync(U32 addr, U32 count, U8* data) override { return Memory->Read(addr, count, data) ? 0 : -1; }
};

// Fixture that joins the opened program, its memory snapshot and the script API's device. The
// device is registered globally by pointer, so each test must withdraw it before the fixture goes
// away.
class OsPlugin : public ProgramTest
{
protected:
    void SetUp() override
    {
        // The list services answer the GUI thread only: the test is that thread.
        HOST_SetGuiThread();
        ASSERT_TRUE(Open("rtos.elf"));
        device.Memory = &target.Memory;
        VAPI_SetDevice(&device);
    }
    void TearDown() override
    {
        // The tests leave their last plugin loaded, so it is unloaded here, while the device and
        // the program it reads through are still in place.
        OSPlugin::Unload(1);
        VAPI_SetDevice(nullptr);
        ProgramTest::TearDown();
    }
    // A ring of two control blocks with their names in RAM of the test's own.
    void MakeTasks()
    {
        // The names lie 0x10 apart: "first" at 0x20010000 and "second" at 0x20010010. The copy
        // loop runs up to and including strlen, so the terminating zero is written too.
        target.Memory.AddRam(0x20010000, 0x100);
        const char* names[] = {"first", "second"};
        for (int i = 0; i < 2; ++i)
            for (size_t k = 0; k <= std::strlen(names[i]); ++k)
                target.Memory.Write<U8>(0x20010000 + 0x10 * i + U32(k), U8(names[i][k]));
        const U32 a = Addr("tcb_control"), b = Addr("tcb_blink");
        const U32 tcbs[2] = {a, b};
        const RTOS_DEBUGGER_API* api = OSPlugin::GetDebuggerApi();
        U32 off[5] = {}, size = 0;
        const char* members[5] = {"name", "state", "priority", "id", "next"};
        // Offsets come from the debug information, so the blocks follow the program's real layout.
        // The size is overwritten on each pass and not used.
        for (int m = 0; m < 5; ++m)
            ASSERT_EQ(api->pfGetSymInfo("tcb_t", members[m], &off[m], &size), 0) << members[m];
        // Block 0 gets state 1, priority 5 and id 7; block 1 gets state 2, priority 6 and id 8.
        // Each next pointer is tcbs[1 - i], the other block, which closes the ring.
        for (int i = 0; i < 2; ++i) {
            target.Memory.Write<U32>(tcbs[i] + off[0], 0x20010000 + 0x10 * i);
            target.Memory.Write<U8>(tcbs[i] + off[1], U8(i == 0 ? 1 : 2)); // a short enum
            target.Memory.Write<U8>(tcbs[i] + off[2], U8(5 + i));
            target.Memory.Write<U16>(tcbs[i] + off[3], U16(7 + i));
            target.Memory.Write<U32>(tcbs[i] + off[4], tcbs[1 - i]);
        }
        // The plugin walks from this head and stops when next leads back to it, so two blocks give
        // exactly two rows.
        target.Memory.Write<U32>(Addr("os_task_list"), a);
        target.Memory.Write<U32>(Addr("os_current"), a);
    }

    CSnapshotApiDevice device;
    rtostest::CLogLines log;
};

TEST_F(OsPlugin, LoadFailuresNameTheMissingPiece)
{
    const struct
    {
        const char* variant;
        bool loads;
        // Compared only when loading is expected to fail.
        const char* error;
    } cases[] = {
        {"missing", false, "Plugin libary was not found or could not be loaded"},
        {"no_version", false, "Plugin does not provide all required functions"},
        {"bad_api", false, "Plugin does not provide required API structure"},
        {"no_entries", true, ""},
        {"full", true, ""},
    };
    // Nothing is unloaded between passes, so "full" is loaded while "no_entries" is still in
    // place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        EXPECT_EQ(OSPlugin::Load(Plugin(c.variant)), c.loads);
        EXPECT_EQ(OSPlugin::IsLoaded(), c.loads);
        if (!c.loads)
            EXPECT_EQ(OSPlugin::GetLastError(), QString::fromLatin1(c.error));
        else
            EXPECT_EQ(OSPlugin::GetName(), QStringLiteral("TinyKernelNative"));
        // This variant's PLUGIN_GetAPI reports success without filling the table, so the load
        // succeeds but there are no entries to call.
        if (QString::fromLatin1(c.variant) == QLatin1String("no_entries")) {
            // Every wrapper answers -1 without calling; OnDebugStart only once per session.
            EXPECT_EQ(OSPlugin::OnInit(), -1);
            EXPECT_EQ(OSPlugin::OnUpdate(0), -1);
            EXPECT_EQ(OSPlugin::OnDebugStart(), -1);
            EXPECT_EQ(OSPlugin::OnDebugStart(), 0);
            EXPECT_EQ(OSPlugin::OnDebugEnd(), -1);
            EXPECT_EQ(OSPlugin::GetTaskRegsV2(1, nullptr, nullptr, "", 0), -1);
            // Starts with one address so that an empty list afterwards proves the wrapper cleared
            // it although it failed.
            QList<U32> addrs{1};
            EXPECT_EQ(OSPlugin::GetContextSwitchInfo(&addrs), -1);
            EXPECT_TRUE(addrs.isEmpty());
        }
    }
}

TEST_F(OsPlugin, PluginFillsTheTaskListThroughTheServices)
{
    MakeTasks();
    rtostest::CTaskViewDouble view;
    // The plugin adds its columns only when the view has none.
    view.RemoveAllColumns();
    ASSERT_TRUE(OSPlugin::Load(Plugin("full")));
    EXPECT_EQ(OSPlugin::GetVersion(), 100u);
    EXPECT_EQ(OSPlugin::OnInit(), 0);
    ASSERT_EQ(OSPlugin::OnUpdate(0), 0);
    EXPECT_EQ(view.Cur().Columns, (QStringList{"ID", "Name", "State", "Priority"}));
    ASSERT_EQ(view.Cur().Rows.size(), 2u);
    // State is the plugin's text for index 1 of its state names; the other cells are the values
    // MakeTasks wrote.
    EXPECT_EQ(view.Cur().Rows[0], (QStringList{"7", "first", "TASK_RUNNING", "5"}));
    EXPECT_EQ(view.Cur().Rows[1], (QStringList{"8", "second", "TASK_WAITING", "6"}));
    // While the main window closes the plugin is not asked to fill the list.
    OSPlugin::SetHostClosingQuery([] { return true; });
    // Emptied again so that any column found after the refused update would show that the plugin
    // had run.
    view.RemoveAllColumns();
    EXPECT_EQ(OSPlugin::OnUpdate(0), -1);
    EXPECT_TRUE(view.Cur().Columns.isEmpty());
    OSPlugin::SetHostClosingQuery(nullptr);
    EXPECT_EQ(OSPlugin::OnUpdate(0), 0);
    EXPECT_EQ(view.Cur().Columns.size(), 4);
    QList<U32> addrs;
    ASSERT_EQ(OSPlugin::GetContextSwitchInfo(&addrs), 0);
    // The plugin finds os_switch through pfGetSymInfo, and its answer must match the host's own
    // lookup.
    EXPECT_EQ(addrs, QList<U32>{U32(ELFAPI_GetAddrOfText(QStringLiteral("os_switch")))});
}

// No plugin is loaded here: the services are called straight from the table that plugins receive.
TEST_F(OsPlugin, ServicesRefuseBadArguments)
{
    MakeTasks();
    rtostest::CTaskViewDouble view;
    const RTOS_DEBUGGER_API* api = OSPlugin::GetDebuggerApi();
    ASSERT_EQ(api->NumFuncs, 17);
    U32 value = 0;
    EXPECT_EQ(api->pfGetVar(nullptr, &value, 4), -5);
    EXPECT_EQ(api->pfGetVar("os_task_list", nullptr, 4), -5);
    EXPECT_EQ(api->pfGetVar("os_task_list", &value, 0), -5);
    EXPECT_GE(api->pfGetVar("os_task_list", &value, 4), 0);
    EXPECT_EQ(value, Addr("tcb_control"));
    EXPECT_EQ(api->pfReadMem(0x20010000, 0, &value), -1);
    EXPECT_EQ(api->pfReadMem(0x20010000, 4, nullptr), -1);
    EXPECT_EQ(api->pfReadMem(0x30000000, 4, &value), -1);
    // Success returns the number of bytes read, which the plugin compares with the size it asked
    // for.
    EXPECT_EQ(api->pfReadMem(0x20010000, 4, &value), 4);

    // A name longer than any fixed buffer is logged whole.
    const std::string longName(300, 'x');
    // Both start at 1 so that the zeros below must have been written by the service. An unknown
    // symbol still returns 0, which is why a caller also has to check the size; an unknown member
    // returns -1.
    U32 addr = 1, size = 1;
    EXPECT_EQ(api->pfGetSymInfo(longName.c_str(), nullptr, &addr, &size), 0);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(size, 0u);
    // The bare-metal EABI makes enumerations as small as their values: state is one byte.
    EXPECT_EQ(api->pfGetSymInfo("tcb_blink", nullptr, &addr, &size), 0);
    EXPECT_EQ(addr, Addr("tcb_blink"));
    EXPECT_EQ(size, 20u);
    // With a member name, addr receives the offset within the structure, not an address: next
    // starts at 16 and its 4 bytes end at the structure's size of 20.
    EXPECT_EQ(api->pfGetSymInfo("tcb_blink", "next", &addr, &size), 0);
    EXPECT_EQ(addr, 16u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(api->pfGetSymInfo("tcb_t", nullptr, &addr, &size), 0); // a type name
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(api->pfGetSymInfo("tcb_t", "state", &addr, &size), 0);
    EXPECT_EQ(addr, 8u);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(api->pfGetSymInfo("tcb_blink", "nothing", &addr, &size), -1);

    const U32 win = api->pfGetWindowHandle(0);
    // One past the valid handle must be refused, so no column "X" is added.
    EXPECT_EQ(api->pfAddColumn(win + 1, "X"), -1);
    EXPECT_EQ(api->pfAddRow(win + 1), -1);
    api->pfAddRow(win);
    api->pfSetValue(win, 0, 1, "abc");
    char buffer[8] = "zzzzzzz";
    // A size of 1 has room for the terminator only; the z filling shows that it was really
    // written.
    EXPECT_EQ(api->pfGetValue(win, 0, 1, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    // Size counts the terminator, so 3 leaves two characters of "abc".
    EXPECT_EQ(api->pfGetValue(win, 0, 1, buffer, 3), 0);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(api->pfGetColumnIndex(win, "Name"), 1);
    EXPECT_EQ(api->pfGetColumnIndex(win, "None"), -1);
}

} // namespace
