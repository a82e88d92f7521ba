// Source steps in optimised code in the real main window on QEMU, against gdb-multiarch's next, step and finish
// from the same PC after the same hits in a QEMU of its own: from every statement of inlined code that the
// programs' loops reach, Step Over, Step Into and Step Out (the commands' own actions) end where gdb's commands
// end, and where gdb's stop is a breakpoint's, the step halts at that breakpoint and says so.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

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
                    "        stmts.add(int(w[2], 16))\n"
                    "code = subprocess.run(['arm-none-eabi-objdump', '-d', '--no-show-raw-insn', "
                    "elf], capture_output=True, text=True).stdout\n"
                    "inside = 0\n"
                    "for line in code.splitlines():\n"
                    "    m = re.match(r'\\s*([0-9a-f]+):\\t(\\S+)', line)\n"
                    "    if not m:\n"
                    "        continue\n"
                    "    if inside > 0:\n"
                    "        stmts.discard(int(m.group(1), 16))\n"
                    "        inside -= 1\n"
                    "    elif re.fullmatch(r'it[te]{0,3}', m.group(2)):\n"
                    "        inside = len(m.group(2)) - 1\n"
                    "for a in sorted(stmts):\n"
                    "    gdb.Breakpoint('*%d' % a).silent = True\n"
                    "gdb.Breakpoint('") +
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

class StepSession : public CStopsSessionSuite, public ::testing::WithParamInterface<STEP_PROGRAM>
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

} // namespace
