// The code profile window of the real main window on the demo program in QEMU (instructions counted by
// -icount, as the probe library runs it): the statistics read from reset up to the 30th hit of demo_step
// equal those of a twin QEMU run with the same -icount, -singlestep and an execution log, driven by
// gdb-multiarch to the same stop and counted per address: per function the fetch and run counts and the
// covered instructions, per source line the fetches (lines by arm-none-eabi-addr2line). A screenshot goes
// to build/screenshots/profile_demo_step.png. The source and disassembly side bars show, row by row, the
// execution counts and colours of the profile window's instructions and of the twin run (screenshots
// profile_source_sidebar.png and profile_disasm_sidebar.png).
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/execprofile.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/treeview.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpstats.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symsrclines.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
    ID_PROJECT_SET_TRACE_SOURCE = 131,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
constexpr int kHits = 30;

std::string Run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

struct REF_COUNTS
{
    std::map<U32, U64> Fetch;   // per instruction address
    std::map<U32, U64> NotExec; // conditional branches that fell through
};

// The twin run: QEMU as the probe library starts it plus -singlestep and an execution log, gdb-multiarch to
// the given hit of the breakpoint, then the log counted: a line per executed instruction, an I/O instruction
// logged again after "cpu_io_recompile: rewound" counted once, a conditional branch whose next PC is its
// fall-through counted as not executed.
bool RunTwin(U32 stop, int hits, const std::map<U32, U32>& condBranches, REF_COUNTS* out, std::string* error)
{
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/exec.log";
    const std::string sock = dir.path().toStdString() + "/gdb.sock";
    const std::string chardev = "socket,id=gdb,path=" + sock + ",server=on,wait=off";
    const pid_t qemu = fork();
    if (qemu == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor",
               "none", "-nodefaults", "-nic", "none", "-serial", "null", "-icount", "shift=0,sleep=off", "-singlestep",
               "-d", "exec,nochain", "-D", log.c_str(), "-chardev", chardev.c_str(), "-gdb", "chardev:gdb", "-kernel",
               g_DemoElf.c_str(), nullptr);
        _exit(127);
    }
    const std::string script = dir.path().toStdString() + "/commands.gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\n";
        f << "python\nimport time\nfor i in range(100):\n    try:\n        gdb.execute('target remote " << sock
          << "', to_string=True)\n        break\n    except gdb.error:\n        time.sleep(0.05)\nend\n";
        f << "break *0x" << std::hex << stop << std::dec << "\nignore 1 " << hits - 1 << "\ncontinue\n";
        f << "printf \"PC=%x\\n\", $pc\nkill\n";
    }
    const std::string answer =
        Run("timeout 300 gdb-multiarch -batch -nx -x " + script + " " + g_DemoElf + " 2>/dev/null");
    kill(qemu, SIGKILL);
    waitpid(qemu, nullptr, 0);
    std::ostringstream pc;
    pc << "PC=" << std::hex << stop;
    if (answer.find(pc.str()) == std::string::npos) {
        *error = "gdb did not stop at the breakpoint: " + answer;
        return false;
    }
    std::ifstream in(log);
    static const std::regex trace(R"(^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/)");
    U32 last = 0;
    bool haveLast = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu_io_recompile", 0) == 0) {
            if (haveLast && out->Fetch[last] > 0)
                --out->Fetch[last]; // logged again when it runs as its own block
            haveLast = false;
            continue;
        }
        std::smatch m;
        if (!std::regex_search(line, m, trace))
            continue;
        const U32 a = U32(std::stoul(m[1].str(), nullptr, 16));
        if (haveLast) {
            const auto c = condBranches.find(last);
            if (c != condBranches.end() && a == last + c->second)
                ++out->NotExec[last];
        }
        ++out->Fetch[a];
        last = a;
        haveLast = true;
    }
    if (out->Fetch.empty()) {
        *error = "the execution log is empty";
        return false;
    }
    return true;
}

struct NM_FUNC
{
    U32 Addr = 0;
    U32 Size = 0;
};

std::map<std::string, NM_FUNC> NmFunctions()
{
    std::map<std::string, NM_FUNC> out;
    std::istringstream in(Run("arm-none-eabi-nm -S " + g_DemoElf));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string addr, size, type, name;
        if ((ls >> addr >> size >> type >> name) && (type == "T" || type == "t"))
            out[name] = {U32(std::stoul(addr, nullptr, 16)) & ~1u, U32(std::stoul(size, nullptr, 16))};
    }
    return out;
}

// Conditional branches of objdump -d: address -> length.
std::map<U32, U32> CondBranches()
{
    std::map<U32, U32> out;
    std::istringstream in(Run("arm-none-eabi-objdump -d " + g_DemoElf));
    static const std::regex re(
        R"(^\s*([0-9a-f]+):\s+([0-9a-f]{4})(?: ([0-9a-f]{4}))?\s+(b(?:eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)|cbz|cbnz)(?:\.[nw])?\s)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            out[U32(std::stoul(m[1].str(), nullptr, 16))] = m[3].matched ? 4 : 2;
    }
    return out;
}

// Source lines of addresses by addr2line, in one call.
std::map<U32, U32> Lines(const std::set<U32>& addrs)
{
    std::map<U32, U32> out;
    if (addrs.empty())
        return out;
    std::string cmd = "arm-none-eabi-addr2line -e " + g_DemoElf;
    for (U32 a : addrs) {
        std::ostringstream s;
        s << " 0x" << std::hex << a;
        cmd += s.str();
    }
    std::istringstream in(Run(cmd));
    auto it = addrs.begin();
    for (std::string line; std::getline(in, line) && it != addrs.end(); ++it) {
        const size_t colon = line.rfind(':');
        out[*it] = colon == std::string::npos ? 0 : U32(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
    }
    return out;
}

class ProfileSession : public CSessionSuite
{
protected:
    // Shows the code profile window, starts debugging with trace from the pins and runs from reset to the
    // hit of demo_step; the profile then holds the counters of that stretch.
    static void RunToDemoStepHit(int hits, CCodeProfileWindow** out)
    {
        const U32 demoStep = NmFunctions().at("demo_step").Addr;
        CDevice* device = CDevice::Instance();
        ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
        ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
        auto* window = Main->findChild<CCodeProfileWindow*>();
        ASSERT_NE(window, nullptr) << "the code profile is the real window";
        ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(window));
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        {
            const int before = halts.Count;
            ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugReset")));
            // The reset reports a halt of its own before its run to the start symbol: it ends at the halt there,
            // whose completion must have reached the windows before the runs are counted.
            ASSERT_TRUE(apptest::WaitFor(
                [&] {
                    return halts.Count > before && device->IsHalted() && device->IsHaltReported() &&
                           device->IsStartComplete();
                },
                30000));
            apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
        }
        device->SetBreakpointAsync(demoStep, BP_STATE_ON, BP_TYPE_ANY);
        ASSERT_TRUE(apptest::WaitFor([demoStep] { return DeviceHasBreakpoint(demoStep); }, 10000));
        for (int i = 0; i < hits; ++i) {
            const int before = halts.Count;
            ACTION_Perform(ID_DEBUG_CONTINUE);
            ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 60000))
                << "hit " << i;
            ASSERT_EQ(device->GetPC(), demoStep) << "hit " << i;
        }
        ASSERT_TRUE(apptest::WaitFor([&] { return !window->GetReadTimer()->isActive(); }, 30000));
        window->OnUpdateTimerTimeout();
        ASSERT_GT(CPStats::TotalFetchCount, 0u);
        *out = window;
    }
};

} // namespace

TEST_F(ProfileSession, CountsAtTheThirtiethDemoStepEqualATwinQemuRun)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const std::map<std::string, NM_FUNC> funcs = NmFunctions();
    ASSERT_TRUE(funcs.count("demo_step"));
    const U32 demoStep = funcs.at("demo_step").Addr;

    // From reset: the reset clears the profile; then 30 runs to demo_step, and the refresh after the last
    // reads takes the counters into the tree.
    CCodeProfileWindow* window = nullptr;
    RunToDemoStepHit(kHits, &window);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(CDevice::Instance()->GetHWCapability(HWCAP_STREAMING_TRACE))
        << "QEMU offers the instruction statistics";

    // The twin run and its counts.
    const std::map<U32, U32> conds = CondBranches();
    REF_COUNTS ref;
    std::string error;
    ASSERT_TRUE(RunTwin(demoStep, kHits, conds, &ref, &error)) << error;
    U64 refTotal = 0;
    for (const auto& [a, n] : ref.Fetch)
        refTotal += n;
    EXPECT_EQ(CPStats::TotalFetchCount, refTotal);

    CCodeProfileDataModel* model = window->GetDataModel();
    const auto refSum = [&](const std::map<U32, U64>& m, U32 lo, U32 hi) {
        U64 s = 0;
        for (auto it = m.lower_bound(lo); it != m.end() && it->first < hi; ++it)
            s += it->second;
        return s;
    };
    // Per function, every function of the flat list.
    int compared = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, 0);
        const CP_ITEM& item = *model->GetItem(index);
        if (item.Kind != CP_ITEM_FUNCTION)
            continue;
        const U32 lo = item.Range.Addr, hi = item.Range.Addr + item.Range.NumBytes;
        const std::string name = item.Name.toStdString();
        EXPECT_EQ(item.Stats.FetchCount, refSum(ref.Fetch, lo, hi)) << name;
        EXPECT_EQ(item.Stats.RunCount, ref.Fetch.count(lo) ? ref.Fetch.at(lo) : 0) << name;
        U64 covered = 0;
        for (auto it = ref.Fetch.lower_bound(lo); it != ref.Fetch.end() && it->first < hi; ++it) {
            const U64 f = it->second;
            const U64 n = ref.NotExec.count(it->first) ? ref.NotExec.at(it->first) : 0;
            const bool partly = f > 0 && n > 0 && n < f;
            covered += partly || (f > 0 && n == 0 && !CPStats::IsCondInst(it->first)) ? 1 : 0;
        }
        EXPECT_EQ(item.Stats.NumCoveredInsts, covered) << name;
        ++compared;
    }
    EXPECT_GT(compared, 20);

    // Per source line of the functions that ran: the line items' fetches against the log by addr2line.
    for (const char* func : {"demo_step", "factorial", "fibonacci", "main", "SysTick_Handler"}) {
        QModelIndex fi;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->GetItem(model->index(r, 0))->Name == QLatin1String(func))
                fi = model->index(r, 0);
        ASSERT_TRUE(fi.isValid()) << func;
        model->CompleteItem(fi, true);
        const CP_ITEM& f = *model->GetItem(fi);
        std::set<U32> addrs;
        for (auto it = ref.Fetch.lower_bound(f.Range.Addr);
             it != ref.Fetch.end() && it->first < f.Range.Addr + f.Range.NumBytes; ++it)
            addrs.insert(it->first);
        const std::map<U32, U32> lines = Lines(addrs);
        std::map<U32, U64> refByLine, gotByLine;
        for (U32 a : addrs)
            refByLine[lines.at(a)] += ref.Fetch.at(a);
        for (const CP_ITEM& l : f.Children)
            if (l.Kind == CP_ITEM_LINE)
                for (const CP_ITEM& i : l.Children)
                    gotByLine[lines.count(i.Range.Addr) ? lines.at(i.Range.Addr) : l.SrcLoc.Line] += i.Stats.FetchCount;
        for (const auto& [line, n] : refByLine)
            EXPECT_EQ(gotByLine[line], n) << func << " line " << line;
    }

    // The script's function table gives the window's numbers (no filters: both blocks agree).
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("funcs.csv"));
    ASSERT_EQ(ACTION_Perform(213, csv, QStringLiteral("CSV_FUNCS"), QStringLiteral("0")), 0)
        << ACTION_GetResult(213).toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    std::map<QString, QStringList> byName;
    for (const QString& row : rows.mid(1)) {
        const qsizetype end = row.lastIndexOf(QLatin1String("\","));
        byName[row.mid(1, end - 1).replace(QStringLiteral("\"\""), QStringLiteral("\""))] =
            row.mid(end + 2).split(QLatin1Char(','));
    }
    int exported = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const CP_ITEM& item = *model->GetItem(model->index(r, 0));
        if (item.Kind != CP_ITEM_FUNCTION || !byName.count(item.Name))
            continue;
        const QStringList& c = byName.at(item.Name);
        ASSERT_EQ(c.size(), 6) << item.Name.toStdString();
        EXPECT_EQ(c[3].toULongLong(), item.Stats.NumCoveredInsts) << item.Name.toStdString();
        EXPECT_EQ(c[4].toULongLong(), item.Stats.RunCount) << item.Name.toStdString();
        EXPECT_EQ(c[5].toULongLong(), item.Stats.ExecCount) << item.Name.toStdString();
        ++exported;
    }
    EXPECT_GT(exported, 20);

    RecordProperty("total_fetches", std::to_string(CPStats::TotalFetchCount));
    RecordProperty("functions_compared", compared);
    SaveScreenshot(Main, QStringLiteral("profile_demo_step"));
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget())) {
        dock->setFloating(true);
        dock->resize(1100, 700);
        window->ExpandTopLevelItems();
        SaveScreenshot(dock, QStringLiteral("profile_window"));
    }
}

// The code views' side bars on the same kind of run: every row they show in maths.c (lines and, expanded, their
// instructions) and around factorial in the disassembly carries the execution count of its first
// instruction as the profile window's instruction item has it and as the twin run counted it; instruction
// rows carry the instruction's colour by the twin's counts; the tool tip's "Fetched" is the twin's.
TEST_F(ProfileSession, SideBarsShowTheCountsOfTheProfileWindowAndTheTwinRun)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    constexpr int kSideBarHits = 10;
    const std::map<std::string, NM_FUNC> funcs = NmFunctions();
    ASSERT_TRUE(funcs.count("factorial") && funcs.count("demo_step"));

    CCodeProfileWindow* window = nullptr;
    RunToDemoStepHit(kSideBarHits, &window);
    ASSERT_NE(window, nullptr);
    // Counters on in both views, as their "Execution Counters" actions switch them. Only once the project is
    // open: opening it restores the counters its user file saved.
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_SRC, 1, false, true);
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_ASM, 1, false, true);
    CSourceWindow* source = CSourceWindow::Instance();
    CDisassemblyWindow* disasm = CDisassemblyWindow::Instance();
    ASSERT_TRUE(source && disasm);
    ASSERT_TRUE(source->GetSideBar()->ShowCounters) << "the preference reaches the source window";
    ASSERT_TRUE(disasm->GetSideBar()->ShowCounters) << "the preference reaches the disassembly window";

    const std::map<U32, U32> conds = CondBranches();
    REF_COUNTS ref;
    std::string error;
    ASSERT_TRUE(RunTwin(funcs.at("demo_step").Addr, kSideBarHits, conds, &ref, &error)) << error;
    const auto refFetch = [&](U32 a) { return ref.Fetch.count(a) ? ref.Fetch.at(a) : U64(0); };
    const auto refNotExec = [&](U32 a) { return ref.NotExec.count(a) ? ref.NotExec.at(a) : U64(0); };

    // The profile window's instruction items, every function completed.
    CCodeProfileDataModel* model = window->GetDataModel();
    std::map<U32, U64> itemExec;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex fi = model->index(r, 0);
        if (model->GetItem(fi)->Kind != CP_ITEM_FUNCTION)
            continue;
        model->CompleteItem(fi, true);
        for (const CP_ITEM& line : model->GetItem(fi)->Children)
            for (const CP_ITEM& inst : line.Children)
                if (inst.Kind == CP_ITEM_INSTRUCTION)
                    itemExec[inst.Range.Addr] = inst.Stats.ExecCount;
    }
    ASSERT_GT(itemExec.size(), 100u);

    const QRgb good = GUI_GetColor(COLOR_EXEC_PROFILE_GOOD_INSTR).rgb() | 0xFF000000u;
    const QRgb bad = GUI_GetColor(COLOR_EXEC_PROFILE_BAD_INSTR).rgb() | 0xFF000000u;
    int nonZero = 0;
    // One visible row: the count against the item and the twin; an instruction's colour by the twin's rule
    // (not fetched: none; a conditional branch: good only when it went both ways; else good).
    const auto checkRow = [&](CSideBar* bar, int row, const char* view) {
        const CSideBar::RANGE range = bar->GetRowRanges().value(row);
        const U32 a = range.Start;
        const CSideBar::COUNTER c = bar->GetRowCounter(row);
        const U64 want = refFetch(a) - refNotExec(a);
        EXPECT_TRUE(c.HasCount) << view << " row " << row;
        EXPECT_EQ(c.Count, want) << view << " row " << row << " at " << std::hex << a;
        EXPECT_EQ(c.Count, itemExec.count(a) ? itemExec.at(a) : U64(0))
            << view << " row " << row << " at " << std::hex << a;
        nonZero += c.Count > 0;
        if (range.Size == 0) {
            const U64 f = refFetch(a), n = refNotExec(a);
            const QRgb color = f == 0 ? EXECPROF_NO_COLOR : conds.count(a) ? (n > 0 && n < f ? good : bad) : good;
            EXPECT_EQ(c.Color, color) << view << " row " << row << " at " << std::hex << a << " fetched " << std::dec
                                      << f << " not executed " << n;
        }
    };

    // Source: maths.c with every line expanded, paged through from the top.
    const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(funcs.at("factorial").Addr);
    ASSERT_TRUE(loc.IsValid());
    source->SelectSrcLoc(loc, 0, false, false);
    ASSERT_TRUE(apptest::WaitFor([&] { return source->GetActiveDocId() == int(loc.FileIndex); }, 5000));
    source->ExpandAll();
    CSourceEditor* editor = source->GetEditor();
    int sourceRows = 0, sourceLines = 0;
    std::map<U32, U32> lineStarts; // a source row's first address -> its line
    for (int top = 0; top < editor->GetRowCount(); top += std::max(1, editor->GetVisibleRowCount() - 1)) {
        editor->verticalScrollBar()->setValue(top);
        source->UpdateSidebarIcons();
        const int first = editor->GetFirstVisibleRow();
        const QHash<int, CSideBar::RANGE> ranges = source->GetSideBar()->GetRowRanges();
        for (auto it = ranges.constBegin(); it != ranges.constEnd(); ++it) {
            const CSourceEditor::ROW r = editor->GetRow(first + it.key());
            if (r.Kind == CSourceEditor::ROW_KIND_INST) {
                EXPECT_EQ(it.value().Start, r.Addr);
            } else {
                EXPECT_TRUE(source->GetSideBar()->GetRowCounter(it.key()).Marked) << "a line's count is marked";
                // The line's lowest address: its first instruction row when expanded.
                const CSourceEditor::ROW next = editor->GetRow(first + it.key() + 1);
                if (next.Kind == CSourceEditor::ROW_KIND_INST) {
                    EXPECT_EQ(it.value().Start, next.Addr) << "line " << r.Line + 1;
                }
                lineStarts[it.value().Start] = U32(r.Line + 1);
            }
            checkRow(source->GetSideBar(), it.key(), "source");
            ++sourceRows;
            sourceLines += r.Kind == CSourceEditor::ROW_KIND_SOURCE;
        }
        if (editor->GetVisibleRowCount() <= 1)
            break;
    }
    EXPECT_GT(sourceLines, 5);
    // Each line's count belongs to an address of that line by addr2line.
    std::set<U32> starts;
    for (const auto& [a, line] : lineStarts)
        starts.insert(a);
    const std::map<U32, U32> byAddr2line = Lines(starts);
    for (const auto& [a, line] : lineStarts)
        EXPECT_EQ(byAddr2line.count(a) ? byAddr2line.at(a) : 0u, line) << std::hex << a;
    EXPECT_GT(sourceRows, 30);

    // The tool tip of factorial's first line: the twin's fetches of its first instruction.
    editor->verticalScrollBar()->setValue(0);
    source->UpdateSidebarIcons();
    const U32 factorial = funcs.at("factorial").Addr;
    CSideBar* sourceBar = source->GetSideBar();
    int factorialRow = -1;
    const QHash<int, CSideBar::RANGE> top = sourceBar->GetRowRanges();
    for (auto it = top.constBegin(); it != top.constEnd(); ++it)
        if (it.value().Start == factorial && it.value().Size && (factorialRow < 0 || it.key() < factorialRow))
            factorialRow = it.key();
    ASSERT_GE(factorialRow, 0);
    sourceBar->ShowRowToolTip(QPoint(2, factorialRow * sourceBar->RowHeight + 2));
    ASSERT_FALSE(CToolTip::Instance()->Values.isEmpty());
    EXPECT_EQ(CToolTip::Instance()->Values[0], TextUtil::FormatU64(refFetch(factorial), true));
    CToolTip::Instance()->Hide();
    SaveScreenshot(source, QStringLiteral("profile_source_sidebar"));

    // Disassembly around factorial: instruction rows against the same counts, label and source rows marked.
    Main->ShowWindow(disasm, false);
    if (CDockWindow* dock = disasm->GetDock()) {
        dock->setFloating(true);
        dock->resize(700, 900);
    }
    ASSERT_TRUE(apptest::WaitFor([&] { return disasm->height() > 600; }, 5000)) << disasm->height();
    disasm->ShowAddress(factorial);
    disasm->CompletePendingWork();
    disasm->UpdateSidebar();
    CSideBar* disasmBar = disasm->GetSideBar();
    int disasmRows = 0, headerRows = 0;
    for (int r = 0; r < disasm->GetVisibleRowCount() && disasm->GetTopRow() + r < disasm->GetLines().Size(); ++r) {
        const int i = disasm->GetTopRow() + r;
        if (disasm->IsHeaderRow(i)) {
            const CSideBar::COUNTER c = disasmBar->GetRowCounter(r);
            EXPECT_TRUE(c.Marked && !c.HasCount) << "row " << r;
            ++headerRows;
            continue;
        }
        ASSERT_EQ(disasmBar->GetRowRanges().value(r).Start, U32(disasm->GetAddrOfRow(i))) << "row " << r;
        checkRow(disasmBar, r, "disassembly");
        ++disasmRows;
    }
    EXPECT_GT(disasmRows, 15);
    EXPECT_GT(headerRows, 0);
    EXPECT_GT(nonZero, 20);
    SaveScreenshot(disasm, QStringLiteral("profile_disasm_sidebar"));
    RecordProperty("sidebar_rows_compared", sourceRows + disasmRows);

    // Reset Execution Counters of either view reaches the code profile, which asks first: refused from the
    // disassembly window, accepted from the source window; then every count is 0.
    int asked = 0;
    bool accept = false;
    GUI_SetDialogHook([&](QDialog* d) {
        ++asked;
        if (auto* box = d->findChild<QDialogButtonBox*>())
            if (QAbstractButton* b = box->button(accept ? QDialogButtonBox::Yes : QDialogButtonBox::No))
                b->click();
        return 0;
    });
    const U64 total = CPStats::TotalFetchCount;
    disasm->UpdateActions();
    QAction* disasmReset = disasm->findChild<QAction*>(QStringLiteral("actionAsmResetCodeProfile"));
    ASSERT_TRUE(disasmReset && disasmReset->isEnabled()) << "the trace pins offer the code profile";
    disasmReset->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CPStats::TotalFetchCount, total);
    accept = true;
    source->UpdateActions();
    QAction* sourceReset = source->findChild<QAction*>(QStringLiteral("actionSrcResetCodeProfile"));
    ASSERT_TRUE(sourceReset && sourceReset->isEnabled());
    sourceReset->trigger();
    GUI_SetDialogHook(AnswerWithDefaultButton);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(CPStats::TotalFetchCount, 0u);
    source->UpdateSidebarIcons();
    EXPECT_EQ(sourceBar->GetRowCounter(factorialRow).Count, 0u);
}

// Another project's program replaces the profile's tree: after it opens, and again after connecting to it,
// the window lists that program's functions (each one arm-none-eabi-nm knows there) and none of the demo's;
// the demo's counters went with its tree.
TEST_F(ProfileSession, AnotherProjectsProgramReplacesTheFunctionsAndCounters)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const std::string other = TAVRIN_FIRMWARE_DIR "/semihost.elf";
    std::set<std::string> otherFuncs;
    {
        std::istringstream in(::Run("arm-none-eabi-nm " + other));
        for (std::string line; std::getline(in, line);) {
            std::istringstream ls(line);
            std::string addr, type, name;
            if ((ls >> addr >> type >> name) && (type == "T" || type == "t"))
                otherFuncs.insert(name);
        }
    }
    ASSERT_TRUE(otherFuncs.count("main"));
    ASSERT_FALSE(otherFuncs.count("demo_step"));

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    auto* window = Main->findChild<CCodeProfileWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowAndStartTracing(window));
    CCodeProfileDataModel* model = window->GetDataModel();
    const auto functions = [model] {
        std::set<std::string> names;
        for (int r = 0; r < model->rowCount(); ++r)
            if (const CP_ITEM* item = model->GetItem(model->index(r, 0)); item->Kind == CP_ITEM_FUNCTION)
                names.insert(item->Name.toStdString());
        return names;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return functions().count("demo_step") > 0; }, 10000));
    ACTION_Perform(ID_DEBUG_CONTINUE);
    // Halt is offered once the windows know that the target runs.
    const int halt = ACTION_FindIdByObjectName(QStringLiteral("actionDebugHalt"));
    ASSERT_TRUE(apptest::WaitFor([halt] { return ACTION_IsEnabled(halt); }, 30000));
    ASSERT_GE(ACTION_Perform(halt), 0);
    ASSERT_TRUE(apptest::WaitFor([] { return CDevice::Instance()->IsHalted(); }, 30000));
    ASSERT_TRUE(apptest::WaitFor([&] { return CPStats::TotalFetchCount > 0; }, 30000));
    StopSession();

    const QString project = WriteBoardProject(QStringLiteral("profile_other.vdebug"), other,
                                              QStringLiteral("  Project.SetTraceSource (\"Trace Pins\");\n"));
    ASSERT_FALSE(project.isEmpty());
    ASSERT_TRUE(OpenProgram(project, other));
    const auto onlyOther = [&](const char* when) {
        const std::set<std::string> names = functions();
        EXPECT_TRUE(names.count("main")) << when;
        for (const std::string& name : names)
            EXPECT_TRUE(otherFuncs.count(name)) << when << ": " << name << " is not a function of the program";
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return functions().count("demo_step") == 0; }, 10000));
    onlyOther("after the project opened");
    EXPECT_EQ(CPStats::TotalFetchCount, 0u) << "the demo's counters stayed";
    ASSERT_TRUE(StartDebugging());
    onlyOther("after connecting");
}

// A program opened while the profile has counters: the same program keeps them (File.Open of it again), another
// program drops them; each time the first row, which a click made current, shows its texts (a current row of
// the profile once showed its selection text on the base colour: a blank row).
TEST_F(ProfileSession, ProgramChangesKeepTheSameProgramsCountsAndTheRowsReadable)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    CCodeProfileWindow* window = nullptr;
    RunToDemoStepHit(3, &window);
    ASSERT_NE(window, nullptr);
    CCodeProfileDataModel* model = window->GetDataModel();
    const auto fetches = [model](const char* name) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (const CP_ITEM* item = model->GetItem(model->index(r, 0)); item->Name == QLatin1String(name))
                return I64(item->Stats.FetchCount);
        return I64(-1);
    };
    const U64 total = CPStats::TotalFetchCount;
    const I64 demoStep = fetches("demo_step");
    ASSERT_GT(demoStep, 0);
    CTreeView* view = window->GetView();
    const auto firstRow = [view](int column) { return view->visualRect(view->model()->index(0, column)); };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, firstRow(0).center());
    ASSERT_EQ(view->currentIndex().row(), 0);
    // The first row's "Source Coverage" cell shows a text in a colour apart from its background.
    const auto readable = [&] {
        QCoreApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage();
        const QRect cell = firstRow(1).adjusted(2, 2, -2, -2);
        int lo = 255, hi = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const int gray = qGray(image.pixel(x, y));
                lo = std::min(lo, gray);
                hi = std::max(hi, gray);
            }
        return hi - lo > 100;
    };
    EXPECT_TRUE(readable()) << "before";

    // The disconnection keeps the counters, and so does the same program opened again.
    StopSession();
    ASSERT_EQ(ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(QString::fromStdString(g_DemoElf))), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return fetches("demo_step") >= 0; }, 10000));
    EXPECT_EQ(CPStats::TotalFetchCount, total);
    EXPECT_EQ(fetches("demo_step"), demoStep);
    EXPECT_TRUE(apptest::WaitFor(readable, 5000)) << "the same program";
    SaveScreenshot(window, QStringLiteral("profile_same_program"));

    const std::string other = TAVRIN_FIRMWARE_DIR "/semihost.elf";
    ASSERT_EQ(ConsoleLine(QStringLiteral("File.Open (\"%1\")").arg(QString::fromStdString(other))), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return fetches("demo_step") < 0 && model->rowCount() > 0; }, 10000));
    EXPECT_EQ(CPStats::TotalFetchCount, 0u);
    EXPECT_TRUE(apptest::WaitFor(readable, 5000)) << "another program";
    SaveScreenshot(window, QStringLiteral("profile_other_program"));
}
