// The instruction trace window of the real main window on the demo program in QEMU, traced through "Trace
// Pins" of the probe library's stand-in: after a halt in factorial at recursion depth 3 every row is an
// instruction of arm-none-eabi-objdump -d with its text, each older-to-newer step falls through, follows
// objdump's branch target, returns or enters a handler, each block is named by objdump's function of its
// rows, and Trace.ExportCSV writes one RFC 4180 row per window row with the same addresses; its columns that
// the reference tools decide equal byte for byte the file that golden_trace_csv.py writes from objdump, nm
// and addr2line over the same rows. Tracepoints set from the source window's side bar keep only the stretches
// between their start and stop, as QEMU's own log of the run shows them. A screenshot goes to
// build/screenshots/trace_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "objdump_compare.h"
#include "qemu_reference.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/trace/hist.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"
#include "gui/trace/tracesettingsdialog.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace sessiontest;

namespace {

enum
{
    ID_TOOLS_TRACE_SETTINGS = 29,
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_PROJECT_SET_TRACE_SOURCE = 131,
    ID_TRACE_EXPORT_CSV = 158,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// The plugin's form of a cached text: the padded mnemonic back to a tab.
std::string PluginForm(const QString& text)
{
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString raw = blank < 0 ? text : text.left(blank) + QLatin1Char('\t') + text.mid(blank).trimmed();
    return cptest::NormalisePlugin(raw.toStdString());
}

// Whether the instruction may leave the straight line: branches, calls, returns, loads of the PC.
bool MayBranch(const cptest::ObjdumpInst& in)
{
    const std::string& m = in.mnemonic;
    if (m.rfind("b", 0) == 0 || m.rfind("cb", 0) == 0 || m.rfind("tb", 0) == 0)
        return true;
    return in.operands.find("pc") != std::string::npos &&
           (m.rfind("pop", 0) == 0 || m.rfind("ldm", 0) == 0 || m.rfind("ldr", 0) == 0 || m.rfind("mov", 0) == 0);
}

// One CSV line split by RFC 4180 (quoted fields with doubled quotes).
QStringList CsvSplit(const QString& line)
{
    QStringList fields;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                cur += c;
                ++i;
            } else if (c == QLatin1Char('"'))
                quoted = false;
            else
                cur += c;
        } else if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char(',')) {
            fields << cur;
            cur.clear();
        } else
            cur += c;
    }
    fields << cur;
    return fields;
}

// The raw text of the fields of one CSV line (quotes kept), split by RFC 4180.
QStringList CsvRawFields(const QString& line)
{
    QStringList fields;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == QLatin1Char('"'))
            quoted = !quoted;
        else if (i == line.size() || (!quoted && line[i] == QLatin1Char(','))) {
            fields << line.mid(start, i - start);
            start = i + 1;
        }
    }
    return fields;
}

// The export's columns that the reference tools decide: Timestamp, Address, Encoding, Length, Label, Source.
// Type, Opcode and Operands are the disassembler's own text (compared token by token with objdump above).
QString GoldenColumns(const QString& csv)
{
    QStringList out;
    for (const QString& line : csv.split(QLatin1Char('\n'))) {
        const QStringList f = CsvRawFields(line);
        out << (f.size() == 9 ? QStringList{f[0], f[1], f[2], f[3], f[7], f[8]}.join(QLatin1Char(',')) : line);
    }
    return out.join(QLatin1Char('\n'));
}

class TraceSession : public CSessionSuite
{};

} // namespace

TEST_F(TraceSession, RowsAfterAHaltInFactorialFollowObjdump)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    std::string error;
    const std::vector<cptest::ObjdumpInst> insts = cptest::RunObjdump(g_DemoElf, error);
    ASSERT_FALSE(insts.empty()) << error;
    std::map<U32, const cptest::ObjdumpInst*> byAddr;
    for (const cptest::ObjdumpInst& in : insts)
        byAddr[in.addr] = &in;

    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    ASSERT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_PINS))
        << ACTION_GetResult(ID_PROJECT_SET_TRACE_SOURCE).toStdString();
    auto* window = Main->findChild<CInstrTraceWindow*>();
    ASSERT_NE(window, nullptr) << "the instruction trace is the real window";
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(window));

    // Run to factorial three calls deep: a first call with n >= 3, then two recursive calls.
    const U32 factorial = NmAddress(g_DemoElf, "factorial");
    ASSERT_NE(factorial, 0u);
    device->SetBreakpointAsync(factorial, BP_STATE_ON, BP_TYPE_ANY);
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    apptest::Wait(100);
    auto resume = [&] {
        const int before = halts.Count;
        ACTION_Perform(ID_DEBUG_CONTINUE);
        return apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000) &&
               device->GetPC() == factorial;
    };
    U64 n = 0;
    for (int i = 0; i < 40 && n < 3; ++i) {
        ASSERT_TRUE(resume()) << "halt " << i << " at 0x" << std::hex << device->GetPC();
        device->ReadReg(0, 0, &n);
    }
    ASSERT_GE(n, 3u);
    ASSERT_TRUE(resume());
    ASSERT_TRUE(resume());
    U64 r0 = 0;
    device->ReadReg(0, 0, &r0);
    EXPECT_EQ(r0, n - 2) << "three calls deep";

    // The reads after the halt fill the view; then everything the probe holds is loaded.
    ASSERT_TRUE(apptest::WaitFor([window] { return window->GetNumRows() > 50; }, 20000));
    window->ReadDataUntil(~U64(0) >> 1);
    EXPECT_EQ(window->GetReadTarget(), 0u);
    apptest::Wait(300);
    const U32 rows = window->GetNumRows();
    EXPECT_EQ(U64(rows), ITRACE_GetItemCount() + 1);
    ASSERT_GT(rows, 1000u);
    U32 pc = 0;
    ASSERT_TRUE(window->GetRowAddr(0, &pc));
    EXPECT_EQ(pc, factorial) << "row 0 is the PC";

    // Every row is an instruction of objdump with its text; steps from older to newer rows are explained.
    int checked = 0, jumps = 0;
    for (U32 row = 0; row < rows; ++row) {
        U32 a = 0;
        ASSERT_TRUE(window->GetRowAddr(row, &a));
        if (a < ITRACE_FIRST_MARKER && byAddr.count(a) == 0) {
            // Code outside objdump's functions (startup library code) is not compared.
            continue;
        }
        ASSERT_LT(a, ITRACE_FIRST_MARKER) << "row " << row;
        const cptest::ObjdumpInst& in = *byAddr[a];
        EXPECT_EQ(PluginForm(Disasm::EnsureInstText(a)), cptest::NormaliseObjdump(in)) << std::hex << a;
        if (row + 1 < rows) {
            U32 older = 0;
            window->GetRowAddr(row + 1, &older);
            auto it = byAddr.find(older);
            if (it == byAddr.end())
                continue;
            const cptest::ObjdumpInst& o = *it->second;
            uint32_t target = 0;
            const bool fall = a == o.addr + o.len;
            const bool branch = cptest::ObjdumpTarget(o, target) && target == a;
            const bool handler = in.function.find("Handler") != std::string::npos;
            EXPECT_TRUE(fall || branch || MayBranch(o) || handler)
                << "row " << row << ": 0x" << std::hex << o.addr << " " << o.mnemonic << " " << o.operands << " -> 0x"
                << a << " " << in.function;
            jumps += fall ? 0 : 1;
        }
        ++checked;
    }
    EXPECT_GT(checked, int(rows) / 2);
    EXPECT_GT(jumps, 10);

    // Blocks: each is named by objdump's function of its rows; block 0 holds the recursion and the PC.
    const CInstrTraceBlocks& blocks = window->GetBlocks();
    ASSERT_GT(blocks.Count(), 3);
    for (int b = 0; b < blocks.Count(); ++b) {
        const ITRACE_BLOCK& blk = blocks.At(b);
        const QString name = blk.hFunc ? ELFAPI_GetSymName(blk.hFunc, 0) : QStringLiteral("<unknown>");
        for (U32 a : blk.Addrs) {
            auto it = byAddr.find(a);
            if (it != byAddr.end() && blk.hFunc) {
                EXPECT_EQ(name.toStdString(), it->second->function) << "block " << b << " 0x" << std::hex << a;
            }
        }
    }
    EXPECT_EQ(ELFAPI_GetSymName(blocks.At(0).hFunc, 0), QStringLiteral("factorial"));
    // Interrupts may split the recursion into blocks of their own handlers: the caller is the first other.
    QString caller;
    for (int b = 1; b < blocks.Count() && caller.isEmpty(); ++b) {
        const QString name = ELFAPI_GetSymName(blocks.At(b).hFunc, 0);
        if (name != QStringLiteral("factorial") && !name.endsWith(QStringLiteral("_Handler")))
            caller = name;
    }
    EXPECT_EQ(caller, QStringLiteral("demo_step")) << "factorial's caller";

    SaveScreenshot(Main, QStringLiteral("trace_main"));
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget())) {
        dock->setFloating(true);
        dock->resize(1000, 640);
    }
    window->SelectAndScrollToInst(40);
    SaveScreenshot(window, QStringLiteral("trace_window"));

    // Trace.ExportCSV: one row per window row (up to its limit), the same addresses, nine RFC 4180 fields.
    const U64 format = SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT);
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    ACTION_Perform(ID_TRACE_EXPORT_CSV, QStringLiteral("\"") + path + QStringLiteral("\""));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ACTION_GetResult(ID_TRACE_EXPORT_CSV).toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), int(rows) + 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Timestamp[")));
    int labels = 0, sources = 0;
    for (U32 row = 0; row < rows; ++row) {
        const QStringList f = CsvSplit(lines[int(row) + 1]);
        ASSERT_EQ(f.size(), 9) << lines[int(row) + 1].toStdString();
        U32 a = 0;
        window->GetRowAddr(row, &a);
        EXPECT_EQ(f[1].toUInt(nullptr, 16), a) << row;
        if (row == 0) {
            EXPECT_EQ(f[0], QStringLiteral("PC"));
        }
        if (byAddr.count(a)) {
            EXPECT_EQ(f[5], TextUtil::GetFirstWord(Disasm::GetInstText(a))) << row;
        }
        labels += f[7].isEmpty() ? 0 : 1;
        sources += f[8].isEmpty() ? 0 : 1;
    }
    EXPECT_GT(labels, 3);
    EXPECT_GT(sources, 3);

    // The golden file: the same rows and blocks given to the script, which knows only the reference tools.
    const QString rowsPath = dir.filePath(QStringLiteral("rows.txt"));
    {
        QFile rowsFile(rowsPath);
        ASSERT_TRUE(rowsFile.open(QIODevice::WriteOnly));
        for (int b = 0; b < blocks.Count(); ++b) {
            if (blocks.At(b).Addrs.empty())
                continue;
            if (b > 0)
                rowsFile.write("\n");
            for (U32 a : blocks.At(b).Addrs)
                rowsFile.write(QByteArray::number(a, 16) + "\n");
        }
    }
    const QString nm = QStringLiteral(TRACE_ARM_NM);
    QString addr2line = nm;
    addr2line.replace(QRegularExpression(QStringLiteral("nm$")), QStringLiteral("addr2line"));
    QProcess script;
    script.start(QStringLiteral("python3"),
                 {QStringLiteral(TRACE_GOLDEN_SCRIPT), "--elf", QString::fromStdString(g_DemoElf), "--rows", rowsPath,
                  "--objdump", QStringLiteral(CP_OBJDUMP), "--nm", nm, "--addr2line", addr2line});
    ASSERT_TRUE(script.waitForFinished(120000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    const QString golden = QString::fromUtf8(script.readAllStandardOutput());
    file.seek(0);
    const QString exported = GoldenColumns(QString::fromUtf8(file.readAll()));
    const QStringList want = golden.split(QLatin1Char('\n')), got = exported.split(QLatin1Char('\n'));
    for (qsizetype i = 0, shown = 0; i < std::max(want.size(), got.size()) && shown < 10; ++i)
        if (want.value(i) != got.value(i)) {
            ADD_FAILURE() << "line " << i << "\n golden:   " << want.value(i).toStdString()
                          << "\n exported: " << got.value(i).toStdString();
            ++shown;
        }
    EXPECT_EQ(exported, golden);
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), format, false);

    // While the target runs every read fails: a wait for more rows ends at once instead of blocking.
    const int before = halts.Count;
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsHalted(); }, 10000));
    QElapsedTimer timer;
    timer.start();
    window->ReadDataUntil(U64(rows) + 1000000);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(window->GetReadTarget(), 0u);
    EXPECT_EQ(halts.Count, before);
}

// Tools.TraceSettings on a program without trace: choosing "Trace Pins" and Save runs the line through the
// console, writes it into the project, and the next session traces from the reset on (the oldest row is the
// reset handler's first instruction); reopening the project applies the source again.
TEST_F(TraceSession, SettingsDialogTurnsTraceOnFromResetAndTheProjectKeepsIt)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const QString project = WorkDir().filePath(QStringLiteral("trace_settings.vdebug"));
    QFile::remove(project);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_DEMO_PROJECT), project));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    ASSERT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
    auto* window = Main->findChild<CInstrTraceWindow*>();
    ASSERT_NE(window, nullptr);
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
        dock->show();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000));

    QStringList titles;
    GUI_SetDialogHook([&titles](QDialog* d) {
        titles << d->windowTitle();
        auto* settings = qobject_cast<CTraceSettingsDialog*>(d);
        if (!settings)
            return AnswerWithDefaultButton(d);
        settings->show();
        settings->Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_PINS);
        settings->Ui.buttonBox->button(QDialogButtonBox::Save)->click();
        return settings->GetResult();
    });
    ACTION_Perform(ID_TOOLS_TRACE_SETTINGS);
    GUI_SetDialogHook(AnswerWithDefaultButton);
    ASSERT_EQ(titles.value(0), QStringLiteral("Trace Settings"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_PINS));
    const QString line = QStringLiteral("Project.SetTraceSource (\"Trace Pins\");");
    ASSERT_TRUE(
        apptest::WaitFor([&line] { return CConsoleWindow::Instance()->GetLines().join('\n').contains(line); }, 5000))
        << "the line ran through the console";
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(line));
    file.close();
    EXPECT_FALSE(CTraceSettingsDialog::IsSettingsUnsaved());

    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(StartDebugging());
    ASSERT_TRUE(apptest::WaitFor([device] { return device->IsTraceStarted(); }, 10000)) << "trace not started";
    ASSERT_TRUE(apptest::WaitFor([window] { return window->GetNumRows() > 1; }, 20000));
    window->ReadDataUntil(~U64(0) >> 1);
    apptest::Wait(300);
    U32 oldest = 0;
    ASSERT_TRUE(window->GetRowAddr(window->GetNumRows() - 1, &oldest));
    EXPECT_EQ(oldest, NmAddress(g_DemoElf, "Reset_Handler")) << "traced from the reset on";

    StopSession();
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 0, false);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_PINS)) << "the project sets the source";
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 0, false);
}

// "Configure Trace", the button of the instruction trace and timeline windows on a program without trace, opens
// the trace settings dialog once per click: one dialog, one Tools.TraceSettings in the console.
TEST_F(TraceSession, ConfigureTraceOpensOneDialog)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
    const QList<CWindow*> windows = {Main->findChild<CInstrTraceWindow*>(), Main->findChild<CTimelineWindow*>()};
    for (CWindow* window : windows) {
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->GetName().toStdString());
        Main->ShowWindow(window, true);
        auto* button = window->findChild<QPushButton*>(QStringLiteral("buttonEmptyWindow"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(apptest::WaitFor([button] { return button->isVisible(); }, 5000));
        EXPECT_EQ(button->text().trimmed(), QStringLiteral("Configure Trace"));
        const auto echoes = [] {
            return CConsoleWindow::Instance()->GetLines().filter(QStringLiteral("Tools.TraceSettings")).size();
        };
        const qsizetype before = echoes();
        QStringList titles;
        GUI_SetDialogHook([&titles](QDialog* d) {
            titles << d->windowTitle();
            d->reject();
            return d->result();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        apptest::Wait(300);
        GUI_SetDialogHook(AnswerWithDefaultButton);
        EXPECT_EQ(titles, QStringList(QStringLiteral("Trace Settings")));
        EXPECT_EQ(echoes() - before, 1);
    }
}

namespace {

// gdb's bt function names (innermost first) at the entry of factorial with r0 == n in loop pass counter.
QStringList GdbBacktrace(U32 addr, const QString& condition)
{
    const std::string cmds = "set backtrace past-main on\nbreak *" + std::to_string(addr) + " if " +
                             condition.toStdString() + "\ncontinue\nbt\n";
    static const QRegularExpression frameLine(QStringLiteral(R"(^#(\d+)\s+(?:0x[0-9a-fA-F]+ in )?(\S+) \()"));
    QStringList names;
    for (int attempt = 0; attempt < 3 && names.isEmpty(); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds)) {
            const QRegularExpressionMatch m = frameLine.match(QString::fromStdString(raw).trimmed());
            if (m.hasMatch())
                names << m.captured(2);
        }
    return names;
}

// The timeline's blocks at its cursor, innermost first.
QStringList BlocksAtCursor(CTimelineWindow* timeline)
{
    QStringList names;
    for (int lvl = timeline->GetLevelCount() - 1; lvl >= 0; --lvl) {
        HIST_FRAME b;
        if (timeline->GetBlockAt(lvl, timeline->GetCursorPos(), &b))
            names << timeline->GetFuncName(b.Func);
    }
    return names;
}

} // namespace

// The timeline on "Trace Pins": after a halt in factorial three calls deep, the blocks at the PC are the
// frames of gdb-multiarch's bt at the same stop; a halt in SysTick_Handler shows it as a handler block in
// the handler colour.
TEST_F(TraceSession, TimelineBlocksAtThePcFollowGdbBacktrace)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    ASSERT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_PINS));
    auto* timeline = Main->findChild<CTimelineWindow*>();
    ASSERT_NE(timeline, nullptr) << "the timeline is the real window";
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(timeline));

    const U32 factorial = NmAddress(g_DemoElf, "factorial");
    device->SetBreakpointAsync(factorial, BP_STATE_ON, BP_TYPE_ANY);
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    apptest::Wait(100);
    auto resumeTo = [&](U32 addr) {
        const int before = halts.Count;
        ACTION_Perform(ID_DEBUG_CONTINUE);
        return apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000) &&
               device->GetPC() == addr;
    };
    U64 n = 0;
    for (int i = 0; i < 40 && n < 3; ++i) {
        ASSERT_TRUE(resumeTo(factorial));
        device->ReadReg(0, 0, &n);
    }
    ASSERT_EQ(n, 3u) << "the first call with n >= 3 is in pass 3";
    ASSERT_TRUE(resumeTo(factorial));
    ASSERT_TRUE(resumeTo(factorial));

    const QStringList gdb = GdbBacktrace(factorial, QStringLiteral("$r0 == 1 && g_counter == 3"));
    ASSERT_GE(gdb.size(), 5) << gdb.join(QLatin1Char(' ')).toStdString();
    // The trace read after the last halt reaches the timeline (the PC alone is the same at every halt here).
    apptest::WaitFor([&] { return BlocksAtCursor(timeline).mid(0, 5) == gdb.mid(0, 5); }, 20000);
    const QStringList blocks = BlocksAtCursor(timeline);
    ASSERT_GE(blocks.size(), 5) << blocks.join(QLatin1Char(' ')).toStdString();
    const int common = int(std::min(blocks.size(), gdb.size()));
    EXPECT_EQ(blocks.mid(0, common), gdb.mid(0, common))
        << std::hex << "pc " << device->GetPC() << " items " << ITRACE_GetItem(0) << " " << ITRACE_GetItem(1) << " "
        << ITRACE_GetItem(2) << std::dec << " passed " << timeline->GetItemsPassed() << " of " << ITRACE_GetItemCount()
        << " total " << HIST_GetTotal() << "\n"
        << "timeline " << blocks.join(QLatin1Char(' ')).toStdString() << "\ngdb "
        << gdb.join(QLatin1Char(' ')).toStdString();
    SaveScreenshot(timeline, QStringLiteral("timeline_factorial"));

    // Navigation over the real history: the previous execution of the innermost factorial is its caller's
    // factorial one level up; the next one leads back; the go-to actions are named after the function.
    HIST_FRAME inner;
    ASSERT_TRUE(timeline->GetBlockAt(timeline->GetLevelCount() - 1, timeline->GetCursorPos(), &inner));
    ASSERT_EQ(timeline->GetFuncName(inner.Func), QStringLiteral("factorial"));
    timeline->SelectBlock(inner);
    timeline->OnActionGotoPrevExecTriggered();
    const HIST_FRAME caller = timeline->GetSelectedBlock();
    EXPECT_EQ(timeline->GetFuncName(caller.Func), QStringLiteral("factorial"));
    EXPECT_EQ(caller.Level + 1, inner.Level);
    EXPECT_LT(caller.Start, inner.Start);
    EXPECT_GE(caller.End, inner.End);
    EXPECT_EQ(timeline->actionTimelineGotoFuncStart->text(), QStringLiteral("Go to &start of factorial"));
    timeline->OnActionGotoNextExecTriggered();
    EXPECT_EQ(timeline->GetSelectedBlock().Start, inner.Start);
    timeline->OnActionGotoFuncStartTriggered();
    const double middle =
        timeline->GetViewStart() + timeline->GetCanvas()->width() / 2.0 * timeline->GetUnitsPerPixel();
    EXPECT_NEAR(middle, timeline->PosToX(double(inner.Start) + 0.5), 1e-6);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(timeline->GetCanvas(), &home);
    EXPECT_EQ(timeline->GetCursorIndex(), 0);
    EXPECT_EQ(timeline->GetCursorLabel(0, timeline->GetCursor(), -1).value(0).second, QStringLiteral("PC"));

    // A halt at the entry of SysTick_Handler: the newest block is that handler, drawn as one. Home chose the PC
    // as the trace position unless an earlier selection had left it chosen; leaving the trace windows, as for
    // the source window, clears it, so that the block is not drawn in the backtrace colour.
    Main->OnBacktraceSelected(-1);
    device->SetBreakpointAsync(factorial, BP_STATE_OFF, BP_TYPE_ANY);
    const U32 tick = NmAddress(g_DemoElf, "SysTick_Handler");
    device->SetBreakpointAsync(tick, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(100);
    ASSERT_TRUE(resumeTo(tick));
    apptest::WaitFor([timeline] { return BlocksAtCursor(timeline).value(0) == QStringLiteral("SysTick_Handler"); },
                     20000);
    const QStringList atTick = BlocksAtCursor(timeline);
    ASSERT_FALSE(atTick.isEmpty());
    EXPECT_EQ(atTick[0], QStringLiteral("SysTick_Handler"));
    HIST_FRAME b;
    ASSERT_TRUE(timeline->GetBlockAt(timeline->GetLevelCount() - 1, timeline->GetCursorPos(), &b));
    ASSERT_NE(HIST_GetFunc(b.Func), nullptr);
    EXPECT_EQ(HIST_GetFunc(b.Func)->Handler, 1) << "the core plugin names it a handler";
    SaveScreenshot(timeline, QStringLiteral("timeline_systick"));
    const QImage image = timeline->GetCanvas()->grab().toImage();
    // The PC's block in the handler colour: its inside, between the name's letters and the cursor line.
    const QRect r = timeline->GetBlockRect(b).toAlignedRect().adjusted(2, 2, -2, -2).intersected(image.rect());
    ASSERT_FALSE(r.isEmpty());
    int filled = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            filled += QColor(image.pixel(x, y)).rgb() == QColor(0xFF, 0xD7, 0x79).rgb();
    EXPECT_GT(filled, r.width() * r.height() / 4);
    device->SetBreakpointAsync(tick, BP_STATE_OFF, BP_TYPE_ANY);

    // Escape on the toolbar's zoom slider gives the focus back to the canvas, through the main window. A
    // floating dock (a tool window) left by an earlier test would make the main window leave Escape alone.
    for (QDockWidget* dock : Main->findChildren<QDockWidget*>())
        if (dock->isFloating() && dock != timeline->parentWidget())
            dock->hide();
    QSlider* slider = timeline->GetZoomSlider();
    timeline->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(timeline->window()));
    slider->setFocus();
    ASSERT_TRUE(apptest::WaitFor([slider] { return slider->hasFocus(); }, 5000));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(slider, &escape);
    EXPECT_TRUE(apptest::WaitFor([timeline] { return timeline->GetCanvas()->hasFocus(); }, 5000));
}

namespace {

// The lines arm-none-eabi-addr2line gives the addresses (0 where it gives none).
std::vector<U32> Addr2Lines(const std::vector<U32>& addrs)
{
    QString tool = QStringLiteral(TRACE_ARM_NM);
    tool.replace(QRegularExpression(QStringLiteral("nm$")), QStringLiteral("addr2line"));
    QStringList args{QStringLiteral("-e"), QString::fromStdString(g_DemoElf)};
    for (U32 a : addrs)
        args << QStringLiteral("0x") + QString::number(a, 16);
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    std::vector<U32> lines;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(l.section(QLatin1Char(':'), -1).section(QLatin1Char(' '), 0, 0).toUInt());
    return lines;
}

} // namespace

// Tracepoints set from the source window's side bar act on the trace: a start tracepoint on the entry line of
// checksum and a stop tracepoint on its closing line, set as a user does (a right click on the line's side bar,
// then "Set Start Tracepoint" or "Set Stop Tracepoint" of its menu); a reset, which restarts the trace, and runs
// to the third halt at demo_step (checksum has run three times by then). The Instruction Trace window then holds
// exactly what QEMU's own execution log of the same run from reset (-singlestep, instructions counted alike)
// holds between each execution of the start address and the next of the stop address.
TEST_F(TraceSession, TracepointsFromTheSideBarKeepTheStretchesBetweenStartAndStop)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    std::string error;
    const std::vector<cptest::ObjdumpInst> insts = cptest::RunObjdump(g_DemoElf, error);
    ASSERT_FALSE(insts.empty()) << error;
    std::vector<U32> checksumAddrs;
    for (const cptest::ObjdumpInst& in : insts)
        if (in.function == "checksum")
            checksumAddrs.push_back(in.addr);
    ASSERT_GT(checksumAddrs.size(), 10u);
    const std::vector<U32> lines = Addr2Lines(checksumAddrs);
    ASSERT_EQ(lines.size(), checksumAddrs.size());
    // The entry: the function's address and its line; the closing line: the last of the function, whose first
    // instruction is the stop.
    const U32 start = NmAddress(g_DemoElf, "checksum");
    ASSERT_EQ(start, checksumAddrs.front());
    const U32 entryLine = lines.front();
    const U32 closingLine = *std::max_element(lines.begin(), lines.end());
    U32 stop = 0;
    for (size_t i = 0; i < lines.size() && !stop; ++i)
        if (lines[i] == closingLine)
            stop = checksumAddrs[i];
    ASSERT_GT(closingLine, entryLine);
    ASSERT_NE(stop, 0u);

    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    auto* window = Main->findChild<CInstrTraceWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(window));

    // The side bar of maths.c: a right click on a line selects it, its menu's command acts on it.
    CSourceWindow* source = Main->GetSourceWindow();
    ASSERT_NE(source, nullptr);
    const CSrcLoc entry = ELFAPI_GetFirstSrcLocByAddr(start);
    ASSERT_EQ(entry.Line, entryLine) << "the symbol model and addr2line agree on the entry line";
    source->SelectSrcLoc(entry, 0, false, false);
    ASSERT_TRUE(apptest::WaitFor([&] { return source->GetActiveDocId() == int(entry.FileIndex); }, 5000));
    CSourceEditor* editor = source->GetEditor();
    CSideBar* bar = source->GetSideBar();
    auto sideBarPoint = [&](U32 line) {
        const int row = editor->GetRowOfLine(int(line));
        editor->EnsureTextLineVisible(row, editor->GetVisibleRowCount() / 2);
        source->UpdateSidebarIcons();
        return QPoint(4, (row - editor->GetFirstVisibleRow()) * bar->RowHeight + bar->RowHeight / 2);
    };
    auto setFromMenu = [&](U32 line, const char* command) {
        const QPoint at = sideBarPoint(line);
        QTest::mouseClick(bar, Qt::RightButton, Qt::NoModifier, at);
        bool offered = false;
        GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* a : menu->actions())
                if (a->objectName() == QLatin1String(command) && a->isVisible() && a->isEnabled()) {
                    offered = true;
                    return a;
                }
            return nullptr;
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        QApplication::sendEvent(bar, &event);
        GUI_SetMenuHook(nullptr);
        return offered;
    };
    ASSERT_TRUE(setFromMenu(entryLine, "actionBPSetStartTP")) << "the menu offers Set Start Tracepoint";
    ASSERT_TRUE(setFromMenu(closingLine, "actionBPSetStopTP")) << "the menu offers Set Stop Tracepoint";
    auto deviceTracepoints = [device] {
        std::map<U64, int> tps; // address -> operation of the active ones
        std::vector<TP> buffer(256);
        const int n = device->GetTracepoints(buffer.data());
        for (int i = 0; i < n; ++i)
            if (buffer[size_t(i)].State == BP_STATE_ON)
                tps[buffer[size_t(i)].Addr] = buffer[size_t(i)].Op;
        return tps;
    };
    const std::map<U64, int> wanted = {{start, TP_OP_START_TRACE}, {stop, TP_OP_STOP_TRACE}};
    ASSERT_TRUE(apptest::WaitFor([&] { return deviceTracepoints() == wanted; }, 10000))
        << deviceTracepoints().size() << " tracepoints in the device";
    // The side bar marks both lines as soon as the tracepoints are set, with nothing else happening in the window
    // (the view stays where the last right click left it).
    auto iconOf = [&](U32 line) {
        return bar->GetSecondIcon(editor->GetRowOfLine(int(line)) - editor->GetFirstVisibleRow());
    };
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            return iconOf(entryLine) == int(SIDEBAR_ICON_TRACE_START) &&
                   iconOf(closingLine) == int(SIDEBAR_ICON_TRACE_STOP);
        },
        10000))
        << iconOf(entryLine) << " " << iconOf(closingLine);

    // Reset (the trace starts again), then on to the third halt at demo_step.
    const U32 demoStep = NmAddress(g_DemoElf, "demo_step");
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    {
        // The demo project's reset runs on to main: the halt there follows the reset's event.
        struct CResetThenHalt : CDeviceEventListener
        {
            bool Reset = false;
            U32 HaltPC = 0;
            void OnDeviceResetDone(U32, RESET_MODES) override { Reset = true; }
            void OnDeviceHaltDone(U32 pc, HALT_REASONS) override { HaltPC = Reset ? pc : 0; }
        } reset;
        reset.RegisterDeviceListener();
        const U32 main = NmAddress(g_DemoElf, "main");
        ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugReset")));
        const bool atMain = apptest::WaitFor([&] { return reset.HaltPC == main && device->IsHalted(); }, 30000);
        reset.UnregisterDeviceListener();
        ASSERT_TRUE(atMain) << "halted at 0x" << std::hex << reset.HaltPC;
    }
    device->SetBreakpointAsync(demoStep, BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(demoStep); }, 10000));
    for (int hit = 0; hit < 3; ++hit) {
        const int before = halts.Count;
        ACTION_Perform(ID_DEBUG_CONTINUE);
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 60000)) << hit;
        ASSERT_EQ(device->GetPC(), demoStep) << "breakpoints act as before: hit " << hit;
    }
    halts.UnregisterDeviceListener();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->GetNumRows() > 1; }, 20000))
        << "trace started " << device->IsTraceStarted() << ", items " << ITRACE_GetItemCount();
    window->ReadDataUntil(~U64(0) >> 1);
    EXPECT_TRUE(apptest::WaitFor([window] { return U64(window->GetNumRows()) == ITRACE_GetItemCount() + 1; }, 10000))
        << "every item read, and row 0 is the PC";
    const U32 rows = window->GetNumRows();
    std::vector<U32> traced; // oldest first
    for (U32 row = rows; row-- > 1;) {
        U32 a = 0;
        ASSERT_TRUE(window->GetRowAddr(row, &a));
        traced.push_back(a);
    }

    // The reference: QEMU's log from reset up to the third execution of demo_step, kept by the tracepoints.
    int entries = 0;
    size_t third = 0, seen = 0;
    const std::vector<U32> log = devtest::QemuSinglestepPcs(g_DemoElf, [&](const std::vector<U32>& pcs, size_t final) {
        for (; seen < final; ++seen)
            if (pcs[seen] == demoStep && ++entries == 3)
                third = seen;
        return third != 0;
    });
    ASSERT_NE(third, 0u) << "QEMU's log did not run that far";
    std::vector<U32> reference;
    bool on = false;
    for (size_t i = 0; i < third; ++i) {
        on = on || log[i] == start;
        if (on)
            reference.push_back(log[i]);
        on = on && log[i] != stop;
    }
    ASSERT_EQ(std::count(reference.begin(), reference.end(), start), 3) << "checksum ran three times";
    EXPECT_EQ(reference.back(), stop);
    EXPECT_EQ(traced.size(), reference.size());
    EXPECT_TRUE(traced == reference)
        << "first difference at item "
        << std::mismatch(traced.begin(), traced.end(), reference.begin(), reference.end()).first - traced.begin();
    SaveScreenshot(window, QStringLiteral("trace_tracepoints"));

    device->SetBreakpointAsync(demoStep, BP_STATE_OFF, BP_TYPE_ANY);
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionTraceClearAllPoints")));
    EXPECT_TRUE(apptest::WaitFor([&] { return deviceTracepoints().empty(); }, 10000));
}
