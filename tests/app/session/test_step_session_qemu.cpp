// Source steps in optimised code in the real main window on QEMU, against gdb-multiarch's next, step and finish
// from the same PC after the same hits in a QEMU of its own: from every statement of inlined code that the
// programs' loops reach, Step Over, Step Into and Step Out (the commands' own actions) end where gdb's commands
// end, and where gdb's stop is a breakpoint's, the step halts at that breakpoint and says so. And rows of steps
// pressed one after the other from statements of any program (no global of its own needed, SysTick firing
// meanwhile: QEMU's single steps hold interrupts back for gdb and Tavrin alike) end where gdb's do and show gdb's
// frame 0. And a halt at breakpoints on an inline expansion's entry shows gdb's frame 0, and the steps from it end
// in gdb's frames.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "script/actionregistry.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_STEP_OVER = 41,
    ID_DEBUG_STEP_OUT = 42,
    ID_DEBUG_RUN_TO = 45,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_CLEAR_ON_SRC = 161,
    ID_BREAK_EDIT = 179,
};

// gdb's command for each of the three steps, and the step's action.
const struct
{
    const char* Gdb;
    int Action;
} kCommands[] = {{"next", ID_DEBUG_STEP_OVER}, {"step", ID_DEBUG_STEP_INTO}, {"finish", ID_DEBUG_STEP_OUT}};

// gdb-script lines: the statement addresses in `stmts` inside an IT block are dropped, as gdb moves a breakpoint there
// to the IT instruction.
constexpr char kDropItBlockStmts[] =
    "inside = 0\n"
    "for line in subprocess.run(['arm-none-eabi-objdump', '-d', '--no-show-raw-insn', elf], "
    "capture_output=True, text=True).stdout.splitlines():\n"
    "    m = re.match(r'\\s*([0-9a-f]+):\\t(\\S+)', line)\n"
    "    if not m:\n"
    "        continue\n"
    "    if inside > 0:\n"
    "        stmts.discard(int(m.group(1), 16))\n"
    "        inside -= 1\n"
    "    elif re.fullmatch(r'it[te]{0,3}', m.group(2)):\n"
    "        inside = len(m.group(2)) - 1\n";

// The statements of a program's inlined code that its main loop reaches in each of its first three passes, in the
// order of their first stops: gdb stops on a breakpoint at each statement address (where a line-table row that is
// a statement begins, instructions inside an IT block left out: gdb moves a breakpoint there to the IT
// instruction), and a stop whose frame 0 is an inline frame counts. pass: a function the loop calls once a pass.
std::vector<unsigned> GdbInlinedStatements(const std::string& elf, const char* pass)
{
    const std::string script =
        std::string("python\n"
                    "import re, subprocess\n"
                    "elf = gdb.current_progspace().filename\n"
                    "rows = subprocess.run(['arm-none-eabi-readelf', '--debug-dump=decodedline', "
                    "elf], capture_output=True, text=True).stdout\n"
                    "stmts = set()\n"
                    "for line in rows.splitlines():\n"
                    "    w = line.split()\n"
                    "    if len(w) >= 4 and w[2].startswith('0x') and w[1] != '-' and w[-1] == "
                    "'x':\n"
                    "        stmts.add(int(w[2], 16))\n") +
        kDropItBlockStmts +
        "for a in sorted(stmts):\n"
        "    gdb.Breakpoint('*%d' % a).silent = True\n"
        "gdb.Breakpoint('" +
        pass +
        "').silent = True\n"
        "passes = {}\n"
        "order = []\n"
        "while True:\n"
        "    gdb.execute('continue', to_string=True)\n"
        "    counter = int(gdb.parse_and_eval('g_counter'))\n"
        "    if counter >= 3:\n"
        "        break\n"
        "    pc = int(gdb.parse_and_eval('$pc')) & 0xffffffff\n"
        "    if pc in stmts and gdb.selected_frame().type() == gdb.INLINE_FRAME:\n"
        "        if pc not in passes:\n"
        "            order.append(pc)\n"
        "        passes.setdefault(pc, set()).add(counter)\n"
        "print('STARTS ' + ' '.join('%d' % a for a in order if len(passes[a]) == 3))\n"
        "end\n";
    for (int attempt = 0; attempt < 3; ++attempt)
        for (const std::string& line : devtest::RunGdbOnQemu(elf, script, 300))
            if (line.rfind("STARTS ", 0) == 0) {
                std::istringstream in(line.substr(7));
                std::vector<unsigned> starts;
                for (unsigned a = 0; in >> a;)
                    starts.push_back(a);
                return starts;
            }
    return {};
}

// Where gdb's commands end: from each start address in turn, for each of next, step and finish, gdb runs to the
// start's next hit (a temporary breakpoint; again after each of the user's breakpoints on the way) and gives the
// command; the address it ends at, and whether it ended at one of the user's breakpoints (on the lines given, with
// the condition given when it is not empty).
struct GDB_END
{
    unsigned PC = 0;
    bool AtBreakpoint = false;
};

std::vector<GDB_END> GdbStepEnds(const std::string& elf, const std::vector<unsigned>& starts,
                                 const QStringList& breakpoints, const QString& condition)
{
    std::string script = "python\n"
                         "users = set()\n";
    for (const QString& where : breakpoints) {
        script += "b = gdb.Breakpoint('" + where.toStdString() + "')\n";
        if (!condition.isEmpty())
            script += "b.condition = '" + condition.toStdString() + "'\n";
        script += "users.add(b.number)\n";
    }
    // A stop is a breakpoint's where gdb counted a hit of it (a stop event names a breakpoint at the PC also where
    // its condition did not hold).
    script += "stopped = [False]\n"
              "hits = {}\n"
              "def on_stop(event):\n"
              "    now = dict((b.number, b.hit_count) for b in gdb.breakpoints() if b.number in users)\n"
              "    stopped[0] = any(now[n] != hits.get(n, 0) for n in now)\n"
              "    hits.update(now)\n"
              "gdb.events.stop.connect(on_stop)\n"
              "for start in [";
    for (unsigned a : starts)
        script += std::to_string(a) + ",";
    script += "]:\n"
              "    for command in ['next', 'step', 'finish']:\n"
              "        gdb.Breakpoint('*%d' % start, temporary=True)\n"
              "        while True:\n"
              "            gdb.execute('continue', to_string=True)\n"
              "            if int(gdb.parse_and_eval('$pc')) & 0xffffffff == start:\n"
              "                break\n"
              "        gdb.execute(command, to_string=True)\n"
              "        print('END %d %d' % (int(gdb.parse_and_eval('$pc')) & 0xffffffff, stopped[0]))\n"
              "end\n";
    std::vector<GDB_END> ends;
    for (int attempt = 0; attempt < 3 && ends.size() != starts.size() * 3; ++attempt) {
        ends.clear();
        for (const std::string& line : devtest::RunGdbOnQemu(elf, script, 300)) {
            unsigned pc = 0, bp = 0;
            if (std::sscanf(line.c_str(), "END %u %u", &pc, &bp) == 2)
                ends.push_back({pc, bp != 0});
        }
    }
    return ends;
}

// A program, the function its main loop calls once a pass, and source breakpoints of a second walk.
struct STEP_PROGRAM
{
    const char* Elf;
    const char* Pass;
    const char* Breakpoints; // lines separated by blanks; empty: no second walk
    const char* Condition;   // of the breakpoints in a third walk; empty: none
};

void PrintTo(const STEP_PROGRAM& program, std::ostream* out) { *out << program.Elf; }

class StepSuite : public CStopsSessionSuite
{
protected:
    void SetUp() override { ASSERT_EQ(MissingSessionTools(), ""); }

    // Runs to the next hit of addr (Run To, again after each of the user's breakpoints on the way), as gdb's run
    // to its temporary breakpoint there does.
    static bool RunTo(U32 addr)
    {
        bool there = false;
        for (int i = 0; i < 100 && !there; ++i) {
            if (!StopAfter(ID_DEBUG_RUN_TO, QStringLiteral("0x%1").arg(addr, 0, 16)))
                return false;
            there = U32(CDevice::Instance()->GetPC()) == addr;
        }
        // The source window takes the steps once the halt has made it the active code view again (a run longer
        // than half a second leaves it inactive until then), as a user sees it.
        CSourceWindow* source = Main->GetSourceWindow();
        return there && apptest::WaitFor([source] { return source->IsActive(); }, 10000);
    }

    // The walk of the start addresses with the user's breakpoints on the lines given (with the condition given,
    // set in the breakpoint's properties): each step ends where gdb's command ended, and at one of the breakpoints
    // where gdb's did, saying so.
    static void Walk(const std::string& elf, const std::vector<unsigned>& starts, const QStringList& breakpoints,
                     const QString& condition = QString())
    {
        const std::vector<GDB_END> gdb = GdbStepEnds(elf, starts, breakpoints, condition);
        ASSERT_EQ(gdb.size(), starts.size() * 3) << "gdb-multiarch gave no ends";
        ASSERT_TRUE(StartDebugging());
        for (const QString& where : breakpoints) {
            ACTION_Perform(ID_BREAK_SET_ON_SRC, where);
            if (!condition.isEmpty())
                ACTION_Perform(ID_BREAK_EDIT, where, condition, 0, 0, QString(), QString(), QString());
        }
        size_t i = 0;
        for (unsigned start : starts)
            for (const auto& command : kCommands) {
                const GDB_END& end = gdb[i++];
                SCOPED_TRACE(
                    QStringLiteral("%1 from 0x%2").arg(QLatin1String(command.Gdb)).arg(start, 0, 16).toStdString());
                ASSERT_TRUE(RunTo(start));
                Status.clear();
                ASSERT_TRUE(StopAfter(command.Action));
                EXPECT_EQ(U32(CDevice::Instance()->GetPC()), end.PC) << "gdb ended at 0x" << std::hex << end.PC;
                const bool atBreakpoint = Status.contains(QStringLiteral("CPU halted: breakpoint"));
                EXPECT_EQ(atBreakpoint, end.AtBreakpoint) << Status.join(QLatin1Char('|')).toStdString();
            }
        for (const QString& where : breakpoints)
            ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, where);
        StopSession();
    }
};

class StepSession : public StepSuite, public ::testing::WithParamInterface<STEP_PROGRAM>
{};

// One walk without breakpoints of the user's, and one with them where the program names some: a line of a helper
// inlined twice (one breakpoint in each expansion) and a line inside a loop with inlined code; and where the program
// names a condition, one with those breakpoints holding it (true in one pass of the loop only: in the others the
// steps go on past them, as gdb's do).
TEST_P(StepSession, StepsFromInlinedStatementsEndWhereGdbsDo)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(GetParam().Elf);
    const std::vector<unsigned> starts = GdbInlinedStatements(elf, GetParam().Pass);
    ASSERT_GE(starts.size(), 3u) << "gdb stopped in no inlined code";
    const QString project =
        WriteBoardProject(QStringLiteral("step_%1.vdebug").arg(QLatin1String(GetParam().Elf)), elf, QString());
    ASSERT_FALSE(project.isEmpty());
    ASSERT_TRUE(OpenProgram(project, elf));
    ASSERT_NO_FATAL_FAILURE(Walk(elf, starts, {}));
    const QStringList breakpoints =
        QString::fromLatin1(GetParam().Breakpoints).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!breakpoints.isEmpty()) {
        SCOPED_TRACE("with breakpoints on " + breakpoints.join(QLatin1Char(' ')).toStdString());
        ASSERT_NO_FATAL_FAILURE(Walk(elf, starts, breakpoints));
        const QString condition = QString::fromLatin1(GetParam().Condition);
        if (!condition.isEmpty()) {
            SCOPED_TRACE("with the condition " + condition.toStdString());
            ASSERT_NO_FATAL_FAILURE(Walk(elf, starts, breakpoints, condition));
        }
    }
}

std::string ProgramTestName(const ::testing::TestParamInfo<STEP_PROGRAM>& info)
{
    return ProgramNamePart(info.param.Elf);
}

INSTANTIATE_TEST_SUITE_P(Optimised, StepSession,
                         ::testing::Values(STEP_PROGRAM{"tank-O2-dwarf5.elf", "pump_cycle", "main.c:21 main.c:71",
                                                        "g_passes == 1"},
                                           STEP_PROGRAM{"tank-O2-dwarf4.elf", "pump_cycle", "main.c:21 main.c:71", ""},
                                           STEP_PROGRAM{"tank-Os-dwarf5.elf", "pump_cycle", "main.c:21 main.c:71", ""},
                                           STEP_PROGRAM{"tank-Os-dwarf4.elf", "pump_cycle", "main.c:21 main.c:71", ""},
                                           STEP_PROGRAM{"inlined-O2-dwarf5.elf", "motor_run", "", ""},
                                           STEP_PROGRAM{"inlined-O2-dwarf4.elf", "motor_run", "", ""},
                                           STEP_PROGRAM{"inlined-Os-dwarf5.elf", "motor_run", "", ""},
                                           STEP_PROGRAM{"inlined-Os-dwarf4.elf", "motor_run", "", ""}),
                         ProgramTestName);

// ---- rows of steps as a user presses them ----

// The frame a stop shows: the PC, frame 0's function (without a parameter list) and line.
struct SHOWN
{
    unsigned PC = 0;
    std::string Func;
    unsigned Line = 0;
    bool operator==(const SHOWN&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SHOWN& s)
{
    return out << "0x" << std::hex << s.PC << std::dec << " " << s.Func << ":" << s.Line;
}

// The name without its trailing parameter list (and a member's const): only that list, as a C++ name holds others
// before it (a lambda's "smooth(long)::{lambda(long)#1}::operator()(long) const").
std::string WithoutParameters(std::string name)
{
    if (name.size() > 6 && name.compare(name.size() - 6, 6, " const") == 0)
        name.erase(name.size() - 6);
    if (name.empty() || name.back() != ')')
        return name;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')')
            ++depth;
        else if (name[i] == '(' && --depth == 0)
            return name.erase(i);
    }
    return name;
}

// The rows pressed from each start: F10 twenty times, F11 ten times, F11 then Shift+F11.
const std::vector<std::vector<std::string>> kRows = {
    std::vector<std::string>(20, "next"), std::vector<std::string>(10, "step"), {"step", "finish"}};

int ActionOf(const std::string& gdbCommand)
{
    for (const auto& command : kCommands)
        if (gdbCommand == command.Gdb)
            return command.Action;
    return 0;
}

// gdb's side of a program's rows, all in one run: the start addresses (statement rows of the functions given,
// instructions inside IT blocks left out, in the order the program first stops at them, at most maxStarts of
// them spread over that order), then from each start in turn, for each row, a reset, the run to the start's
// first hit by a breakpoint there (as Run To's halt, it shows the innermost frame; each row starts from the same
// state on both sides, whatever the rows before did) and the frame shown after each command. A start the run does not reach is reported, and its rows are skipped.
struct GDB_ROWS
{
    std::vector<unsigned> Starts;
    std::map<std::pair<unsigned, size_t>, std::vector<SHOWN>> Shown; // (start, row): frame after each command
    std::vector<unsigned> Unreached;
};

GDB_ROWS GdbRows(const std::string& elf, const char* functions, size_t maxStarts)
{
    std::string rows = "[";
    for (const auto& row : kRows) {
        rows += "[";
        for (const std::string& c : row)
            rows += "'" + c + "',";
        rows += "],";
    }
    rows += "]";
    const std::string script =
        std::string("python\n"
                    "import re, subprocess\n"
                    "elf = gdb.current_progspace().filename\n"
                    "ranges = []\n"
                    "wanted = '") +
        functions +
        "'.split()\n"
        "for line in subprocess.run(['arm-none-eabi-nm', '-S', elf], capture_output=True, "
        "text=True).stdout.splitlines():\n"
        "    w = line.split()\n"
        "    if len(w) == 4 and w[3] in wanted and w[2] in 'tT':\n"
        "        a = int(w[0], 16) & ~1\n"
        "        ranges.append((a, a + int(w[1], 16)))\n"
        "stmts = set()\n"
        "for line in subprocess.run(['arm-none-eabi-readelf', '--debug-dump=decodedline', elf], "
        "capture_output=True, text=True).stdout.splitlines():\n"
        "    w = line.split()\n"
        "    if len(w) >= 4 and w[2].startswith('0x') and w[1] != '-' and w[-1] == 'x':\n"
        "        a = int(w[2], 16)\n"
        "        if any(lo <= a < hi for lo, hi in ranges):\n"
        "            stmts.add(a)\n" +
        kDropItBlockStmts +
        "def pc():\n"
        "    return int(gdb.parse_and_eval('$pc')) & 0xffffffff\n"
        "probes = [gdb.Breakpoint('*%d' % a, internal=True) for a in sorted(stmts)]\n"
        "order = []\n"
        "for i in range(4 * len(probes)):\n"
        "    gdb.execute('continue', to_string=True)\n"
        "    if pc() in stmts and pc() not in order:\n"
        "        order.append(pc())\n"
        "for b in probes:\n"
        "    b.delete()\n"
        "step = max(1, len(order) / " +
        std::to_string(maxStarts) +
        ")\n"
        "starts = sorted(set(order[int(i * step)] for i in range(min(len(order), " +
        std::to_string(maxStarts) +
        "))), key=order.index)\n"
        "print('STARTS ' + ' '.join('%d' % a for a in starts))\n"
        "def run_to(start):\n"
        "    b = gdb.Breakpoint('*%d' % start)\n"
        "    try:\n"
        "        for i in range(40):\n"
        "            gdb.execute('continue', to_string=True)\n"
        "            if pc() == start:\n"
        "                return True\n"
        "        return False\n"
        "    finally:\n"
        "        b.delete()\n"
        "for start in starts:\n"
        "    for r, row in enumerate(" +
        rows +
        "):\n"
        "        gdb.execute('monitor system_reset', to_string=True)\n"
        "        gdb.execute('maintenance flush register-cache', to_string=True)\n"
        "        if not run_to(start):\n"
        "            print('UNREACHED %d' % start)\n"
        "            break\n"
        "        for command in row:\n"
        "            try:\n"
        "                gdb.execute(command, to_string=True)\n"
        "            except gdb.error:\n"
        "                break\n"
        "            f = gdb.selected_frame()\n"
        "            name = f.name() or '?'\n"
        "            sal = f.find_sal()\n"
        "            if f.function() is None or (sal.symtab and sal.symtab.filename.endswith('.S')):\n"
        "                name = '~' + name\n"
        "            print('SHOWN %d %d %d %d %s' % (start, r, pc(), f.find_sal().line, name))\n"
        "print('DONE')\n"
        "end\n";
    GDB_ROWS out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out = GDB_ROWS{};
        bool done = false;
        for (const std::string& line : devtest::RunGdbOnQemu(elf, script, 280)) {
            std::istringstream in(line);
            std::string what;
            in >> what;
            if (what == "STARTS") {
                for (unsigned a = 0; in >> a;)
                    out.Starts.push_back(a);
            } else if (what == "UNREACHED") {
                unsigned a = 0;
                in >> a;
                out.Unreached.push_back(a);
            } else if (what == "SHOWN") {
                unsigned start = 0;
                size_t row = 0;
                SHOWN s;
                in >> start >> row >> s.PC >> s.Line >> std::ws;
                std::getline(in, s.Func); // a C++ name may hold blanks
                s.Func = WithoutParameters(s.Func);
                out.Shown[{start, row}].push_back(s);
            } else if (what == "DONE") {
                done = true;
            }
        }
        if (done)
            break;
    }
    return out;
}

// A program and the functions whose statements start the rows.
struct ROWS_PROGRAM
{
    const char* Elf;
    const char* Functions;
};

// Steps still known to end elsewhere than gdb's (the press of a row from a start), with gdb's answer: reported as
// such, not failed, and the row ends there. Each is a fault left to mend.
struct KNOWN_DIFFERENCE
{
    const char* Elf;
    unsigned Start;
    const char* Command;
    size_t Press;
};
const std::vector<KNOWN_DIFFERENCE> kKnownDifferences = {};

bool IsKnownDifference(const std::string& elf, unsigned start, const std::string& command, size_t press)
{
    for (const KNOWN_DIFFERENCE& k : kKnownDifferences)
        if (elf == k.Elf && start == k.Start && command == k.Command && press == k.Press)
            return true;
    return false;
}

void PrintTo(const ROWS_PROGRAM& program, std::ostream* out) { *out << program.Elf; }

class StepRowsSession : public StepSuite
{
protected:
    // The Call Stack window's unwinding after the stop has finished: its frame 0 is that of the stop.
    static bool Unwound()
    {
        CCallStack* stack = CCallStack::Instance();
        CDevice* device = CDevice::Instance();
        const CFrameRecord f = stack->GetFrameRecord(0);
        return !stack->IsUnwinding() && stack->GetNumFrames() > 0 && U64(f.GetPC()) == device->GetPC() &&
               f.hInlineCallee == device->GetHiddenInlineCallee();
    }
    // The frame the windows show after a stop: frame 0 of the call stack as the Call Stack window's unwinding
    // left it, which Local Data and the source window read too.
    static SHOWN Shown()
    {
        SHOWN s;
        s.PC = U32(CDevice::Instance()->GetPC());
        const CFrameRecord f = CCallStack::Instance()->GetFrameRecord(0);
        s.Func = WithoutParameters(f.GetFuncText().toStdString());
        s.Line = f.GetSrcLoc().Line;
        return s;
    }
    // The program opened in a board project of its own, the Call Stack shown, the session started.
    static void StartWithCallStack(const std::string& elf, const QString& projectName)
    {
        const QString project = WriteBoardProject(projectName, elf, QString());
        ASSERT_FALSE(project.isEmpty());
        ASSERT_TRUE(OpenProgram(project, elf));
        auto* callStack = qobject_cast<CCallStackWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK));
        ASSERT_NE(callStack, nullptr);
        Main->ShowWindow(callStack, false);
        ASSERT_TRUE(StartDebugging());
    }
};

class StepRowsProgram : public StepRowsSession, public ::testing::WithParamInterface<ROWS_PROGRAM>
{};

// From each start, the rows of F10, F11 and F11 then Shift+F11 pressed one after the other: each stop ends at
// gdb's PC and shows gdb's frame 0 (function and line), and the status bar tells a source step, never an
// instruction step. A row ends at the first difference (the steps after it would start elsewhere).
TEST_P(StepRowsProgram, RowsOfStepsEndAndShowWhereGdbsDo)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(GetParam().Elf);
    const GDB_ROWS gdb = GdbRows(elf, GetParam().Functions, 8);
    ASSERT_GE(gdb.Starts.size(), 3u) << "gdb stopped at no statement of " << GetParam().Functions;
    for (unsigned a : gdb.Unreached)
        std::cout << "start 0x" << std::hex << a << std::dec << " not reached again by gdb: its rows are skipped\n";
    ASSERT_NO_FATAL_FAILURE(
        StartWithCallStack(elf, QStringLiteral("rows_%1.vdebug").arg(QLatin1String(GetParam().Elf))));
    const int resetHalt = ACTION_FindIdByObjectName(QStringLiteral("actionDebugResetHalt"));
    int compared = 0;
    for (unsigned start : gdb.Starts)
        for (size_t r = 0; r < kRows.size(); ++r) {
            const auto it = gdb.Shown.find({start, r});
            if (it == gdb.Shown.end())
                continue;
            ASSERT_TRUE(StopAfter(resetHalt));
            if (!RunTo(start)) {
                std::cout << "start 0x" << std::hex << start << std::dec
                          << " not reached again: its rows are skipped\n";
                break;
            }
            for (size_t i = 0; i < it->second.size(); ++i) {
                const std::string& command = kRows[r][i];
                SCOPED_TRACE(testing::Message() << "from 0x" << std::hex << start << std::dec << ", row of " << command
                                                << ", press " << i + 1);
                Status.clear();
                ASSERT_TRUE(StopAfter(ActionOf(command)));
                ASSERT_TRUE(apptest::WaitFor(Unwound, 20000));
                SHOWN shown = Shown();
                ++compared;
                // Named choices: gdb names assembler code (libgcc's, marked ~) by the nearest ELF symbol below the
                // PC, Tavrin by the function its debug information describes; a C++
                // member's frame is named without its class and namespace.
                const std::string& want = it->second[i].Func;
                if (!want.empty() && want[0] == '~')
                    shown.Func = want;
                else if (want.size() > shown.Func.size() + 2 &&
                         want.compare(want.size() - shown.Func.size() - 2, std::string::npos, "::" + shown.Func) == 0)
                    shown.Func = want;
                const bool same = shown == it->second[i];
                if (!same && IsKnownDifference(GetParam().Elf, start, command, i + 1)) {
                    std::cout << "known difference from 0x" << std::hex << start << std::dec << ", " << command << " "
                              << i + 1 << ": " << testing::PrintToString(shown) << ", gdb "
                              << testing::PrintToString(it->second[i]) << "\n";
                    break;
                }
                EXPECT_EQ(shown, it->second[i]);
                EXPECT_FALSE(Status.join(QLatin1Char('|')).contains(QStringLiteral("instruction step done")))
                    << Status.join(QLatin1Char('|')).toStdString();
                if (!same)
                    break;
            }
        }
    std::cout << compared << " steps compared with gdb\n";
    StopSession();
}

std::string RowsTestName(const ::testing::TestParamInfo<ROWS_PROGRAM>& info) { return ProgramNamePart(info.param.Elf); }

INSTANTIATE_TEST_SUITE_P(Optimised, StepRowsProgram,
                         ::testing::Values(ROWS_PROGRAM{"optstep-O2-dwarf5.elf", "smooth blend scale"},
                                           ROWS_PROGRAM{"optstep-Os-dwarf4.elf", "smooth blend scale"},
                                           ROWS_PROGRAM{"tank-O2-dwarf5.elf", "process pump_cycle"},
                                           ROWS_PROGRAM{"tank-Os-dwarf4.elf", "process pump_cycle"},
                                           ROWS_PROGRAM{"inlined-O2-dwarf5.elf", "main motor_run"},
                                           ROWS_PROGRAM{"inlined-Os-dwarf4.elf", "main motor_run"},
                                           ROWS_PROGRAM{"optcpp-O0-dwarf5.elf", "_Z6smoothl _Z5cyclel _Z3mixll"},
                                           ROWS_PROGRAM{"optcpp-O2-dwarf5.elf", "_Z6smoothl _Z5cyclel _Z3mixll"},
                                           ROWS_PROGRAM{"optcpp-Os-dwarf4.elf", "_Z6smoothl _Z5cyclel _Z3mixll"}),
                         RowsTestName);

// ---- the frame a halt at a breakpoint shows ----

// A function whose first instruction is the entry of an inline expansion (smooth_once's is that of filter: line 41
// is the call of filter, 27 filter's first line, which has a second address in main's expansion of filter) and
// the breakpoints of a case there.
struct BP_HALT_CASE
{
    const char* Name;
    std::vector<std::string> Breakpoints; // "main.c:41" a source line, "*" the entry's address
};

const std::vector<BP_HALT_CASE> kBPHaltCases = {
    {"call_line", {"main.c:41"}},
    {"inlined_line", {"main.c:27"}},
    {"address", {"*"}},
    {"call_and_inlined_lines", {"main.c:41", "main.c:27"}},
};
constexpr const char* kBPHaltFunc = "smooth_once";

// gdb's frame 0 at the first halt at the entry with each case's breakpoints (the halts elsewhere passed over), and
// after each of next, step and finish from there, in the order of the cases and kCommands; each halt from a reset.
// Empty when gdb answered nothing.
std::vector<std::pair<SHOWN, SHOWN>> GdbBreakpointHalts(const std::string& elf, unsigned entry)
{
    std::string cases = "[";
    for (const BP_HALT_CASE& c : kBPHaltCases) {
        cases += "[";
        for (const std::string& b : c.Breakpoints)
            cases += "'" + (b == "*" ? "*" + std::to_string(entry) : b) + "',";
        cases += "],";
    }
    cases += "]";
    std::string commands = "[";
    for (const auto& command : kCommands)
        commands += "'" + std::string(command.Gdb) + "',";
    commands += "]";
    const std::string script = "python\n"
                               "def shown():\n"
                               "    f = gdb.selected_frame()\n"
                               "    return '%d %s %d' % (int(gdb.parse_and_eval('$pc')) & 0xffffffff, f.name() or '?', "
                               "f.find_sal().line)\n"
                               "for c in " +
                               cases +
                               ":\n"
                               "    for command in " +
                               commands +
                               ":\n"
                               "        gdb.execute('delete', to_string=True)\n"
                               "        gdb.execute('monitor system_reset', to_string=True)\n"
                               "        gdb.execute('maintenance flush register-cache', to_string=True)\n"
                               "        for b in c:\n"
                               "            gdb.Breakpoint(b)\n"
                               "        for i in range(50):\n"
                               "            gdb.execute('continue', to_string=True)\n"
                               "            if int(gdb.parse_and_eval('$pc')) & 0xffffffff == " +
                               std::to_string(entry) +
                               ":\n"
                               "                break\n"
                               "        at = shown()\n"
                               "        gdb.execute(command, to_string=True)\n"
                               "        print('HALT %s %s' % (at, shown()))\n"
                               "end\n";
    const size_t expected = kBPHaltCases.size() * std::size(kCommands);
    std::vector<std::pair<SHOWN, SHOWN>> halts;
    for (int attempt = 0; attempt < 3 && halts.size() != expected; ++attempt) {
        halts.clear();
        for (const std::string& line : devtest::RunGdbOnQemu(elf, script, 280)) {
            std::istringstream in(line);
            std::string what;
            std::pair<SHOWN, SHOWN> h;
            if (in >> what >> h.first.PC >> h.first.Func >> h.first.Line >> h.second.PC >> h.second.Func >>
                    h.second.Line &&
                what == "HALT")
                halts.push_back(h);
        }
    }
    return halts;
}

class BreakpointHaltProgram : public StepRowsSession, public ::testing::WithParamInterface<const char*>
{
protected:
    // The breakpoints as the user sets them: a source line by its command, the entry's address by Break.Set; once
    // the Breakpoints window lists all of them set.
    static void SetBreakpoints(const BP_HALT_CASE& c, unsigned entry)
    {
        for (const std::string& b : c.Breakpoints) {
            if (b == "*")
                ASSERT_EQ(ConsoleLine(QStringLiteral("Break.Set (0x%1)").arg(entry, 0, 16)), QString());
            else
                ACTION_Perform(ID_BREAK_SET_ON_SRC, QString::fromStdString(b));
        }
        const qsizetype count = qsizetype(c.Breakpoints.size());
        ASSERT_TRUE(apptest::WaitFor(
            [count] {
                const QList<CBreakpoint> all = WINSVC_GetBreakpoints()->GetCodeBreakpoints();
                return all.size() == count && std::all_of(all.begin(), all.end(), [](const CBreakpoint& bp) {
                           return bp.State == BP_STATE_ON;
                       });
            },
            10000))
            << [] {
                   std::string t;
                   for (const CBreakpoint& bp : WINSVC_GetBreakpoints()->GetCodeBreakpoints())
                       t += std::to_string(bp.Addr) + "/" + bp.SrcLoc.ToString().toStdString() + "/" +
                            std::to_string(bp.State) + " ";
                   for (const BP_INFO& bp : CDevice::Instance()->GetBPList())
                       t += "dev " + std::to_string(bp.Addr) + "/" + std::to_string(bp.State) + " ";
                   return t;
               }();
    }
};

// With each case's breakpoints, F5 until the halt at the entry: frame 0 of the Call Stack and the source window's PC
// line are gdb's frame 0 there (the innermost frame, filter's, for a breakpoint on the call line as for one on the
// inlined line or the address: gdb's breakpoint location names the innermost function at its address), and F10,
// F11 and Shift+F11 from there each end in gdb's frame after next, step and finish.
TEST_P(BreakpointHaltProgram, HaltAtAnInlineEntryShowsGdbsFrame)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(GetParam());
    const unsigned entry = NmAddress(elf, kBPHaltFunc);
    ASSERT_NE(entry, 0u);
    const std::vector<std::pair<SHOWN, SHOWN>> gdb = GdbBreakpointHalts(elf, entry);
    ASSERT_EQ(gdb.size(), kBPHaltCases.size() * std::size(kCommands)) << "gdb-multiarch gave no halts";
    ASSERT_NO_FATAL_FAILURE(StartWithCallStack(elf, QStringLiteral("bphalt_%1.vdebug").arg(QLatin1String(GetParam()))));
    const int go = ACTION_FindIdByObjectName(QStringLiteral("actionDebugContinue"));
    CSourceWindow* source = Main->GetSourceWindow();
    size_t i = 0;
    for (const BP_HALT_CASE& c : kBPHaltCases)
        for (const auto& command : kCommands) {
            const std::pair<SHOWN, SHOWN>& want = gdb[i++];
            SCOPED_TRACE(std::string(c.Name) + ", then " + command.Gdb);
            ASSERT_NO_FATAL_FAILURE(SetBreakpoints(c, entry));
            bool there = false;
            for (int hits = 0; hits < 50 && !there; ++hits) {
                ASSERT_TRUE(StopAfter(go));
                there = U32(CDevice::Instance()->GetPC()) == entry;
            }
            ASSERT_TRUE(there);
            ASSERT_TRUE(apptest::WaitFor(Unwound, 20000));
            EXPECT_EQ(Shown(), want.first);
            EXPECT_EQ(source->GetPcLoc().Line, want.first.Line);
            ASSERT_TRUE(StopAfter(command.Action));
            ASSERT_TRUE(apptest::WaitFor(Unwound, 20000));
            EXPECT_EQ(Shown(), want.second) << "after " << command.Gdb;
            for (const std::string& b : c.Breakpoints) {
                if (b == "*")
                    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Clear (0x%1)").arg(entry, 0, 16)), QString());
                else
                    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QString::fromStdString(b));
            }
            // Gone from the device and from the Breakpoints window's list of its addresses too.
            ASSERT_TRUE(apptest::WaitFor(
                [entry] {
                    IBreakpointService* bps = WINSVC_GetBreakpoints();
                    return bps->GetCodeBreakpoints().isEmpty() && !bps->GetBreakpointByAddr(entry).Exists() &&
                           CDevice::Instance()->GetBPList().isEmpty();
                },
                10000));
        }
    StopSession();
}

INSTANTIATE_TEST_SUITE_P(Optimised, BreakpointHaltProgram,
                         ::testing::Values("inlined-O2-dwarf5.elf", "inlined-Os-dwarf4.elf"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return ProgramNamePart(info.param); });

// ---- the frame a step ends in: recursion through a tail call, out of an IT block, into a prologue ----

// Where a row of presses starts: the hit-th arrival at an address (Run To, repeated), or with AtBreakpoint the first
// halt at a breakpoint the user set on that address. The address is found in the program by gdb's script: the first
// statement row of the source line holding Text inside the function whose symbol starts with Func, or with Text
// "IT" the first instruction inside an IT block of that function.
struct FRAME_ROW
{
    const char* Name;
    const char* Func;
    const char* Text;
    int Hit;
    bool AtBreakpoint;
    std::vector<std::string> Presses;
};

const std::vector<FRAME_ROW> kFrameRows = {
    // fold reached through its wrapper's tail call, one level down the recursion: F10 over the recursive call ends in
    // the same level (at -Os the call goes through the wrapper again), Shift+F11 from before the call leaves that
    // level only.
    {"tail_recursion_next", "fold.part", "int32_t rest = fold(", 2, false, {"next", "next", "next", "next"}},
    {"tail_recursion_finish", "fold.part", "int32_t here =", 2, false, {"finish", "finish"}},
    // The wrapper itself, called through a pointer (and by the recursion at -Os): F10 over its tail call and
    // Shift+F11 out of it.
    {"wrapper_next", "fold", "if (l == 0)", 1, false, {"next", "next", "next"}},
    {"wrapper_finish", "fold", "if (l == 0)", 2, false, {"finish", "finish"}},
    // A halt at an address breakpoint inside bound's IT block, then Shift+F11 (gdb moves the breakpoint to the IT
    // instruction and halts there: only the ends are compared).
    {"it_block_finish", "bound", "IT", 1, true, {"finish"}},
    // F11 into functions that set up a stack frame: an optimised one whose first statements' rows share its entry
    // address, and one kept unoptimised whose body's first row follows the set-up.
    {"frame_entry_step", "cycle", "int32_t s = spread(", 1, false, {"step", "step", "step"}},
    {"prologue_step", "cycle", "g_spread = tally(", 1, false, {"step", "step"}},
};

// A stop as the Call Stack shows it, with the frame's identity: SP and the number of frames down to main.
struct FRAME_SHOWN
{
    SHOWN At;
    unsigned SP = 0;
    int Depth = 0;
    bool operator==(const FRAME_SHOWN&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FRAME_SHOWN& s)
{
    return out << s.At << " sp 0x" << std::hex << s.SP << std::dec << " depth " << s.Depth;
}

// gdb's side of kFrameRows, one row after the other each from a reset: the start address of each row and the stop
// after each press. A row whose start gdb did not reach has no stops.
struct GDB_FRAME_ROWS
{
    std::vector<unsigned> Starts;
    std::vector<std::vector<FRAME_SHOWN>> Stops;
    bool Done = false;
};

GDB_FRAME_ROWS GdbFrameRows(const std::string& elf)
{
    std::string rows = "[";
    for (const FRAME_ROW& r : kFrameRows) {
        rows += std::string("('") + r.Func + "', '" + r.Text + "', " + std::to_string(r.Hit) + ", " +
                (r.AtBreakpoint ? "True" : "False") + ", [";
        for (const std::string& c : r.Presses)
            rows += "'" + c + "',";
        rows += "]),";
    }
    rows += "]";
    const std::string script =
        "python\n"
        "import re, subprocess\n"
        "elf = gdb.current_progspace().filename\n"
        "funcs = []\n"
        "for line in subprocess.run(['arm-none-eabi-nm', '-S', elf], capture_output=True, "
        "text=True).stdout.splitlines():\n"
        "    w = line.split()\n"
        "    if len(w) == 4 and w[2] in 'tT':\n"
        "        a = int(w[0], 16) & ~1\n"
        "        funcs.append((w[3], a, a + int(w[1], 16)))\n"
        "def rng(prefix):\n"
        "    return [(lo, hi) for n, lo, hi in funcs if n == prefix or (prefix.endswith('.part') and "
        "n.startswith(prefix))][0]\n"
        "rows = []\n"
        "for line in subprocess.run(['arm-none-eabi-readelf', '--debug-dump=decodedline', elf], "
        "capture_output=True, text=True).stdout.splitlines():\n"
        "    w = line.split()\n"
        "    if len(w) >= 4 and w[2].startswith('0x') and w[1] != '-' and w[-1] == 'x':\n"
        "        rows.append((int(w[2], 16), int(w[1])))\n"
        "def start_of(func, text):\n"
        "    lo, hi = rng(func)\n"
        "    if text == 'IT':\n"
        "        dis = subprocess.run(['arm-none-eabi-objdump', '-d', '--start-address=%d' % lo, "
        "'--stop-address=%d' % hi, elf], capture_output=True, text=True).stdout.splitlines()\n"
        "        ins = [l for l in dis if re.match(r'\\s*[0-9a-f]+:\\t', l)]\n"
        "        for i, l in enumerate(ins):\n"
        "            if re.fullmatch(r'it[te]{0,3}', l.split('\\t')[2].split()[0]):\n"
        "                return int(ins[i + 1].split(':')[0], 16)\n"
        "    source = gdb.find_pc_line(lo).symtab.fullname()\n"
        "    number = [i + 1 for i, l in enumerate(open(source).read().splitlines()) if text in l][0]\n"
        "    return min(a for a, n in rows if n == number and lo <= a < hi)\n"
        "def pc():\n"
        "    return int(gdb.parse_and_eval('$pc')) & 0xffffffff\n"
        "def shown():\n"
        "    f = gdb.selected_frame()\n"
        "    depth, g = 0, f\n"
        "    while g is not None:\n"
        "        depth, g = depth + 1, g.older()\n"
        "    return '%d %d %d %d %s' % (pc(), int(gdb.parse_and_eval('$sp')) & 0xffffffff, depth, "
        "f.find_sal().line, f.name() or '?')\n"
        "for r, (func, text, hit, at_bp, presses) in enumerate(" +
        rows +
        "):\n"
        "    start = start_of(func, text)\n"
        "    print('START %d %d' % (r, start))\n"
        "    gdb.execute('delete', to_string=True)\n"
        "    gdb.execute('monitor system_reset', to_string=True)\n"
        "    gdb.execute('maintenance flush register-cache', to_string=True)\n"
        "    b = gdb.Breakpoint('*%d' % start)\n"
        "    seen = 0\n"
        "    for i in range(50):\n"
        "        gdb.execute('continue', to_string=True)\n"
        "        if at_bp or pc() == start:\n"
        "            seen += 1\n"
        "        if seen == hit:\n"
        "            break\n"
        "    if seen != hit:\n"
        "        continue\n"
        "    if not at_bp:\n"
        "        b.delete()\n"
        "    for command in presses:\n"
        "        gdb.execute(command, to_string=True)\n"
        "        print('STOP %d %s' % (r, shown()))\n"
        "print('DONE')\n"
        "end\n";
    GDB_FRAME_ROWS out;
    for (int attempt = 0; attempt < 2 && !out.Done; ++attempt) {
        out = GDB_FRAME_ROWS{};
        out.Starts.assign(kFrameRows.size(), 0);
        out.Stops.assign(kFrameRows.size(), {});
        for (const std::string& line : devtest::RunGdbOnQemu(elf, script, 90)) {
            std::istringstream in(line);
            std::string what;
            size_t r = 0;
            in >> what >> r;
            if (r >= kFrameRows.size())
                continue;
            if (what == "START") {
                in >> out.Starts[r];
            } else if (what == "STOP") {
                FRAME_SHOWN s;
                in >> s.At.PC >> s.SP >> s.Depth >> s.At.Line >> std::ws;
                std::getline(in, s.At.Func);
                s.At.Func = WithoutParameters(s.At.Func);
                out.Stops[r].push_back(s);
            } else if (what == "DONE") {
                out.Done = true;
            }
        }
    }
    return out;
}

class StepFramesProgram : public StepRowsSession, public ::testing::WithParamInterface<const char*>
{
protected:
    // The stop the windows show, with the SP and the Call Stack's frames down to main (gdb's backtrace ends there).
    static FRAME_SHOWN FrameShown()
    {
        FRAME_SHOWN s;
        s.At = Shown();
        s.SP = U32(CDevice::Instance()->GetSP());
        CCallStack* stack = CCallStack::Instance();
        const int frames = stack->GetNumFrames();
        s.Depth = frames;
        for (int i = 0; i < frames; ++i)
            if (WithoutParameters(stack->GetFrameRecord(i).GetFuncText().toStdString()) == "main") {
                s.Depth = i + 1;
                break;
            }
        return s;
    }
};

// Each row from a reset: the start reached as gdb reached it, then each press ends where gdb's command ends, in the
// frame gdb's stop is in (its SP and the depth of the Call Stack), and the status bar tells a source step.
TEST_P(StepFramesProgram, StepsEndInGdbsFrame)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(GetParam());
    const GDB_FRAME_ROWS gdb = GdbFrameRows(elf);
    ASSERT_TRUE(gdb.Done) << "gdb-multiarch's script did not finish";
    ASSERT_NO_FATAL_FAILURE(StartWithCallStack(elf, QStringLiteral("frames_%1.vdebug").arg(QLatin1String(GetParam()))));
    const int resetHalt = ACTION_FindIdByObjectName(QStringLiteral("actionDebugResetHalt"));
    const int go = ACTION_FindIdByObjectName(QStringLiteral("actionDebugContinue"));
    size_t compared = 0;
    for (size_t r = 0; r < kFrameRows.size(); ++r) {
        const FRAME_ROW& row = kFrameRows[r];
        const unsigned start = gdb.Starts[r];
        SCOPED_TRACE(testing::Message() << row.Name << " from 0x" << std::hex << start);
        ASSERT_EQ(gdb.Stops[r].size(), row.Presses.size()) << "gdb did not reach the start or stopped short";
        ASSERT_TRUE(StopAfter(resetHalt));
        if (row.AtBreakpoint) {
            ASSERT_EQ(ConsoleLine(QStringLiteral("Break.Set (0x%1)").arg(start, 0, 16)), QString());
            ASSERT_TRUE(StopAfter(go));
            ASSERT_EQ(U32(CDevice::Instance()->GetPC()), start);
        } else {
            for (int hit = 0; hit < row.Hit; ++hit)
                ASSERT_TRUE(RunTo(start));
        }
        ASSERT_TRUE(apptest::WaitFor(Unwound, 20000));
        for (size_t i = 0; i < row.Presses.size(); ++i) {
            SCOPED_TRACE(testing::Message() << row.Presses[i] << " " << i + 1);
            Status.clear();
            ASSERT_TRUE(StopAfter(ActionOf(row.Presses[i])));
            ASSERT_TRUE(apptest::WaitFor(Unwound, 20000));
            const FRAME_SHOWN shown = FrameShown();
            ++compared;
            EXPECT_EQ(shown, gdb.Stops[r][i]);
            EXPECT_FALSE(Status.join(QLatin1Char('|')).contains(QStringLiteral("instruction step done")))
                << Status.join(QLatin1Char('|')).toStdString();
            if (!(shown == gdb.Stops[r][i]))
                break;
        }
        if (row.AtBreakpoint) {
            ASSERT_EQ(ConsoleLine(QStringLiteral("Break.Clear (0x%1)").arg(start, 0, 16)), QString());
        }
    }
    std::cout << compared << " presses compared with gdb\n";
    StopSession();
}

INSTANTIATE_TEST_SUITE_P(Optimised, StepFramesProgram,
                         ::testing::Values("frames-O2-dwarf5.elf", "frames-Os-dwarf4.elf"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return ProgramNamePart(info.param); });

} // namespace
