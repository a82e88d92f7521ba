// The disassembly window in the real main window on the demo program: its rows over every function equal
// arm-none-eabi-objdump -d (texts after the shared normalisation, a label row at each of objdump's
// "<name>:" lines); in QEMU its PC row is gdb-multiarch's $pc after Debug.Start, and its instruction steps
// follow gdb's stepi and nexti. Screenshots go to build/screenshots/disasm_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "objdump_compare.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace sessiontest;

namespace {

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The plugin's form of a cached text: the padded mnemonic back to a tab.
std::string PluginForm(const QString& text)
{
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString raw = blank < 0 ? text : text.left(blank) + QLatin1Char('\t') + text.mid(blank).trimmed();
    return cptest::NormalisePlugin(raw.toStdString());
}

// The PCs gdb-multiarch reaches from main by three stepi, six nexti and two stepi.
std::vector<U32> GdbInstSteps(U32 mainAddr)
{
    std::string commands = "break *0x" + QString::number(mainAddr, 16).toStdString() + "\ncontinue\n";
    for (const char* step :
         {"stepi", "stepi", "stepi", "nexti", "nexti", "nexti", "nexti", "nexti", "nexti", "stepi", "stepi"})
        commands += std::string(step) + "\nprintf \"PC=%x\\n\", $pc\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<U32> pcs;
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands))
            if (line.rfind("PC=", 0) == 0)
                pcs.push_back(U32(std::strtoul(line.c_str() + 3, nullptr, 16)));
        if (pcs.size() == 11)
            return pcs;
    }
    return {};
}

// The fields of a CSV line, quoted ones unquoted with their doubled quotes made single.
QStringList SplitCsv(const QString& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
            fields.last() += line[++i];
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            fields << QString();
        else
            fields.last() += c;
    }
    return fields;
}

// Goes through objdump's instructions of the program in the window as a user would (Go To each function,
// scrolling on within it): every one is a row with objdump's text, a label row at each "<name>:" line.
void CompareRowsWithObjdump(CDisassemblyWindow* window, const std::string& elf,
                            std::vector<cptest::ObjdumpInst>* out = nullptr)
{
    std::string error;
    const std::vector<cptest::ObjdumpInst> insts = cptest::RunObjdump(elf, error);
    ASSERT_FALSE(insts.empty()) << error;
    int compared = 0, labels = 0;
    std::string lastFunction;
    for (const cptest::ObjdumpInst& in : insts) {
        if (window->GetRowOfAddr(in.addr) < 0 || in.function != lastFunction) {
            if (in.function != lastFunction)
                window->GoToAddress(in.addr);
            else
                window->SetTopRow(window->GetRowOfAddr(U32(window->GetLastAddr())));
            window->CompletePendingWork();
        }
        const int row = window->GetRowOfAddr(in.addr);
        ASSERT_GE(row, 0) << elf << " " << std::hex << in.addr << " " << in.function;
        EXPECT_FALSE(window->IsHeaderRow(row));
        EXPECT_EQ(PluginForm(Disasm::GetInstText(in.addr)), cptest::NormaliseObjdump(in))
            << elf << " " << std::hex << in.addr << " " << Disasm::GetInstText(in.addr).toStdString();
        ++compared;
        if (in.function != lastFunction) {
            bool found = false;
            for (int r = row - 1; r >= 0 && window->GetAddrOfRow(r) == in.addr; --r)
                found = found || window->GetLines().Lines[size_t(r)].Text == QString::fromStdString(in.function);
            EXPECT_TRUE(found) << elf << " " << in.function << " at " << std::hex << in.addr;
            ++labels;
            lastFunction = in.function;
        }
    }
    EXPECT_EQ(compared, int(insts.size()));
    EXPECT_GT(labels, 10) << elf;
    if (out)
        *out = insts;
}

class DisasmSession : public CSessionSuite
{
protected:
    static void Screenshot(QWidget* widget, const char* name) { SaveScreenshot(widget, QLatin1String(name)); }
    static CDisassemblyWindow* OpenDemo()
    {
        Main->OpenProject(DemoProject());
        if (!apptest::WaitFor(
                [] {
                    return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) &&
                           CORE_IsPluginInitialized();
                },
                20000))
            return nullptr;
        CDisassemblyWindow* window = CDisassemblyWindow::Instance();
        if (!window)
            return nullptr;
        Main->ShowWindow(window, false);
        if (window->GetDock())
            window->GetDock()->resize(700, 420);
        window->resize(700, 400);
        apptest::Wait(100);
        return window;
    }
    // Whether the window's label rows of the address hold the name.
    static bool HasLabel(CDisassemblyWindow* w, U32 addr, const QString& name)
    {
        const int row = w->GetRowOfAddr(addr);
        for (int r = row - 1; r >= 0 && w->GetAddrOfRow(r) == addr; --r)
            if (w->GetLines().Lines[size_t(r)].Text == name)
                return true;
        return false;
    }
};

TEST_F(DisasmSession, RowsEqualObjdumpOverEveryFunction)
{
    ASSERT_TRUE(HaveTool("arm-none-eabi-objdump"));
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WINSVC_GetDisassembly(), window) << "the window serves the command handlers";
    EXPECT_FALSE(window->IsEmpty());

    // The optimised demo and the C++ fixture first, then the demo again for the rest of the test.
    for (const char* other : {"/c-O2-dwarf5.elf", "/cpp-dwarf5.elf"}) {
        const QString path = QStringLiteral(TAVRIN_FIRMWARE_DIR) + QLatin1String(other);
        Main->OpenDataFile(path);
        ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == path; }, 20000)) << other;
        CompareRowsWithObjdump(window, path.toStdString());
    }
    Main->OpenDataFile(QString::fromStdString(g_DemoElf));
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    std::vector<cptest::ObjdumpInst> insts;
    CompareRowsWithObjdump(window, g_DemoElf, &insts);
    std::map<U32, cptest::ObjdumpInst> byAddr;
    for (const cptest::ObjdumpInst& in : insts)
        byAddr[in.addr] = in;
    std::string lastFunction;

    // No row of the window's own lies between objdump's instructions of a function: every instruction row
    // (not a data item) inside the code objdump lists is one of objdump's.
    window->GoToAddress(NmAddress(g_DemoElf, "main"));
    window->CompletePendingWork();
    const DISASM_LINE_BLOCK& lines = window->GetLines();
    int checkedRows = 0;
    for (int r = 0; r < lines.Size(); ++r) {
        const U32 a = lines.Lines[size_t(r)].Addr;
        if (window->IsHeaderRow(r) || Core::GetDataItemSize(a) != 0)
            continue;
        const auto next = byAddr.lower_bound(a);
        if (next == byAddr.end() || next == byAddr.begin())
            continue;
        const auto prev = std::prev(next);
        if (prev->second.function == next->second.function && next->first != a)
            ADD_FAILURE() << "row " << std::hex << a << " lies between objdump's " << prev->first << " and "
                          << next->first;
        ++checkedRows;
    }
    EXPECT_GT(checkedRows, 5);
    // The side bar lists each shown instruction row for the execution counters.
    EXPECT_FALSE(window->GetSideBar()->GetRowRanges().isEmpty());

    // Selecting rows copies address, text and aligned comment, ASCII only.
    const int mainRow = window->GetRowOfAddr(NmAddress(g_DemoElf, "main"));
    window->SetSelection(QPoint(0, mainRow), QPoint(200, mainRow + 1));
    const QStringList copied = window->GetSelectedText().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].contains(Disasm::GetInstText(NmAddress(g_DemoElf, "main")))) << copied[0].toStdString();
    window->SetSelection(QPoint(), QPoint());
    Screenshot(window, "disasm_main");

    // The CSV export of the whole program: the header, CR LF line ends, and one row per objdump instruction
    // with objdump's mnemonic as opcode and the function's name as label on its first row.
    QTemporaryDir dir;
    const QString csvPath = dir.path() + QStringLiteral("/demo.csv");
    ASSERT_TRUE(window->ExportToFile(csvPath));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString table = QString::fromLatin1(csv.readAll());
    EXPECT_TRUE(
        table.startsWith(QStringLiteral("Instruction,Address,Encoding,Length,Type,Opcode,Operands,Label,Source\r\n")));
    EXPECT_EQ(table.count(QLatin1Char('\n')), table.count(QStringLiteral("\r\n")));
    std::map<U32, QStringList> rows;
    for (const QString& line : table.split(QStringLiteral("\r\n"))) {
        const QStringList fields = SplitCsv(line);
        bool ok = false;
        const U32 a = fields.size() >= 8 ? fields[1].toUInt(&ok, 16) : 0;
        if (ok)
            rows[a] = fields;
    }
    int csvChecked = 0;
    lastFunction.clear();
    for (const cptest::ObjdumpInst& in : insts) {
        // The whole program is its functions with debug information; objdump lists the rest of the code too.
        if (!ELFAPI_GetFuncByAddr(in.addr, false))
            continue;
        const auto it = rows.find(in.addr);
        ASSERT_NE(it, rows.end()) << std::hex << in.addr;
        // Opcode and operands put together again are objdump's instruction.
        EXPECT_EQ(cptest::NormalisePlugin((it->second[5] + QLatin1Char('\t') + it->second[6]).toStdString()),
                  cptest::NormaliseObjdump(in))
            << std::hex << in.addr;
        EXPECT_EQ(it->second[3].toUInt(), in.len) << std::hex << in.addr;
        if (in.function != lastFunction && in.function.find('.') == std::string::npos) {
            EXPECT_EQ(it->second[7].toStdString(), in.function) << std::hex << in.addr;
        }
        lastFunction = in.function;
        ++csvChecked;
    }
    EXPECT_GT(csvChecked, int(insts.size()) / 2);
    // A form the export does not have writes nothing.
    EXPECT_FALSE(window->ExportToFile(dir.path() + QStringLiteral("/demo.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/demo.txt")));
}

TEST_F(DisasmSession, PcRowAndInstructionStepsFollowGdb)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    const std::vector<U32> gdbPcs = GdbInstSteps(mainAddr);
    ASSERT_EQ(gdbPcs.size(), 11u) << "gdb-multiarch gave no PCs";

    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == mainAddr; }, 60000));
    // The halt shows the PC row: the window's PC is gdb's breakpoint address, its row shown with the arrow.
    window->Update(U32(device->GetPC()));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetPcAddr() == I64(mainAddr); }, 10000));
    const int pcRow = window->GetRowOfAddr(mainAddr);
    ASSERT_GE(pcRow, 0);
    EXPECT_GE(pcRow, window->GetTopRow());
    EXPECT_LT(pcRow, window->GetTopRow() + window->GetVisibleRowCount());
    EXPECT_EQ(window->GetSideBar()->GetSecondIcon(pcRow - window->GetTopRow()), int(SIDEBAR_ICON_PC));
    window->UpdateActions();
    auto action = [&](const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); };
    EXPECT_TRUE(action("actionAsmGotoPC")->isEnabled());
    EXPECT_FALSE(action("actionAsmSetNextPC")->isEnabled()) << "no cursor row after a halt";
    Screenshot(Main, "disasm_halted_at_main");

    // Instruction steps (the command handlers' StepInst and StepOverInst) land where gdb's stepi and nexti do.
    CSourceWindow::Instance()->SetActive(false);
    window->SetActive(true);
    const bool over[] = {false, false, false, true, true, true, true, true, true, false, false};
    for (int i = 0; i < 11; ++i) {
        const U32 before = U32(device->GetPC());
        over[i] ? window->StepOverInst() : window->StepInst();
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return device->IsHalted() && device->GetPC() != before && window->GetPcAddr() == I64(device->GetPC());
            },
            30000))
            << "step " << i;
        EXPECT_EQ(device->GetPC(), gdbPcs[size_t(i)]) << "step " << i << " gdb " << std::hex << gdbPcs[size_t(i)];
        const int row = window->GetRowOfAddr(U32(device->GetPC()));
        ASSERT_GE(row, 0) << "step " << i;
        EXPECT_TRUE(row >= window->GetTopRow() && row < window->GetTopRow() + window->GetVisibleRowCount())
            << "step " << i << " the PC row is shown";
    }
    Screenshot(window, "disasm_after_steps");

    // Go To main through the Show.Disassembly command: main's label block on top, its row the cursor row.
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionShowDisassembly")), QStringLiteral("main"));
    EXPECT_EQ(window->GetAddrOfRow(window->GetCursorRow()), I64(mainAddr));
    EXPECT_EQ(window->GetTopAddr(), I64(mainAddr));
    EXPECT_TRUE(window->IsHeaderRow(window->GetTopRow()));
    EXPECT_TRUE(HasLabel(window, mainAddr, QStringLiteral("main")));
    window->UpdateActions();
    EXPECT_TRUE(action("actionAsmSetNextPC")->isEnabled() && action("actionAsmRunToCursor")->isEnabled());
    Screenshot(Main, "disasm_goto_main");
}

} // namespace
