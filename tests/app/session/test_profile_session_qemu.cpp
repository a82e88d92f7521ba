// The code profile window of the real main window on the demo program in QEMU (instructions counted by
// -icount, as the probe library runs it): the statistics read from reset up to the 30th hit of demo_step
// equal those of a twin QEMU run with the same -icount, -singlestep and an execution log, driven by
// gdb-multiarch to the same stop and counted per address: per function the fetch and run counts and the
// covered instructions, per source line the fetches (lines by arm-none-eabi-addr2line). A screenshot goes
// to build/screenshots/profile_demo_step.png.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpstats.h"
#include "script/actionregistry.h"

#include <QDockWidget>
#include <QFile>
#include <QTemporaryDir>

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
{};

} // namespace

TEST_F(ProfileSession, CountsAtTheThirtiethDemoStepEqualATwinQemuRun)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const std::map<std::string, NM_FUNC> funcs = NmFunctions();
    ASSERT_TRUE(funcs.count("demo_step"));
    const U32 demoStep = funcs.at("demo_step").Addr;

    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ACTION_Perform(ID_PROJECT_SET_TRACE_SOURCE, QStringLiteral("\"Trace Pins\""));
    auto* window = Main->findChild<CCodeProfileWindow*>();
    ASSERT_NE(window, nullptr) << "the code profile is the real window";
    Main->resize(1600, 1000);
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
        dock->show();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000));

    ASSERT_TRUE(StartDebugging());
    ASSERT_TRUE(apptest::WaitFor([device] { return device->IsTraceStarted(); }, 10000)) << "trace not started";
    ASSERT_TRUE(device->GetHWCapability(HWCAP_STREAMING_TRACE)) << "QEMU offers the instruction statistics";

    // From reset: the reset clears the profile; then 30 runs to demo_step.
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    {
        const int before = halts.Count;
        ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugReset")));
        ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && halts.Count > before; }, 30000));
        apptest::Wait(300);
    }
    device->SetBreakpointAsync(demoStep, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(100);
    for (int i = 0; i < kHits; ++i) {
        const int before = halts.Count;
        ACTION_Perform(ID_DEBUG_CONTINUE);
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 60000)) << "hit " << i;
        ASSERT_EQ(device->GetPC(), demoStep) << "hit " << i;
    }
    // The reads after the halt bring the last counters; the refresh takes them into the tree.
    const U64 before = CPStats::TotalFetchCount;
    ASSERT_TRUE(apptest::WaitFor([&] { return !window->GetReadTimer()->isActive(); }, 30000));
    window->OnUpdateTimerTimeout();
    ASSERT_GT(CPStats::TotalFetchCount, 0u) << before;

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
