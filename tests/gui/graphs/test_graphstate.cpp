// What the graph windows keep in the project's user file: the view settings of their state line and the
// data graph's "GraphedExpression" lines, read back as they were written.
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphstate.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"

#include "expr_test_support.h"
#include "foundation/userfile.h"
#include "gui/framework/combobox.h"

#include <QAction>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

// Writes the lines to project.user in dir, replacing what an earlier call left there, and opens a
// CUserFile on it. QTemporaryDir deletes its directory when destroyed, so dir has to outlive the
// use of the returned file.
std::unique_ptr<CUserFile> _File(const QTemporaryDir& dir, const QStringList& lines)
{
    const QString path = dir.filePath(QStringLiteral("project.user"));
    std::ofstream out(path.toStdString(), std::ios::trunc);
    for (const QString& line : lines)
        out << line.toStdString() << "\n";
    // Closing flushes the stream. Left to the destructor, that would happen only after the
    // CUserFile below was built, which could then find an empty or partial file.
    out.close();
    return std::make_unique<CUserFile>(path);
}

} // namespace

// Takes each record through a full round trip: the written line must match character for
// character, and reading that line back must give the same three fields. A display format of 0 and
// an empty memory zone leave their keys out of the line, and reading a line without them gives 0
// and an empty zone again.
TEST(GraphState, GraphedExpressionLines)
{
    struct
    {
        GRAPHED_EXPR expr;
        const char* line;
    } cases[] = {
        {{0, QStringLiteral("g_counter"), QString()}, R"(GraphedExpression="g_counter")"},
        {{16, QStringLiteral("g_counter"), QString()},
         R"(GraphedExpression="g_counter", DisplayFormat=DISPLAY_FORMAT_HEX)"},
        {{2, QStringLiteral("a"), QStringLiteral("RAM")},
         R"(GraphedExpression="a", DisplayFormat=DISPLAY_FORMAT_BINARY, MemoryZone="RAM")"},
        // "," and "=" inside the expression come back whole
        {{10, QStringLiteral("f(a, b) == 3"), QStringLiteral("Z,1")},
         R"(GraphedExpression="f(a, b) == 3", DisplayFormat=DISPLAY_FORMAT_DEC, MemoryZone="Z,1")"},
        {{8, QStringLiteral("x=y"), QString()}, R"(GraphedExpression="x=y", DisplayFormat=DISPLAY_FORMAT_CHAR)"},
    };
    for (const auto& c : cases) {
        const QString line = GRAPHSTATE_WriteGraphedExpr(c.expr);
        EXPECT_EQ(line, QLatin1String(c.line));
        const QList<GRAPHED_EXPR> back = GRAPHSTATE_ReadGraphedExprs({line});
        // Fatal, because the checks below index the first element.
        ASSERT_EQ(back.size(), 1) << c.line;
        EXPECT_EQ(back[0].expression, c.expr.expression) << c.line;
        EXPECT_EQ(back[0].displayFormat, c.expr.displayFormat) << c.line;
        EXPECT_EQ(back[0].memZone, c.expr.memZone) << c.line;
    }
}

// Six lines go in and four records come out. The first two are skipped, so r[0] belongs to the
// third line and r[3] to the last.
TEST(GraphState, GraphedExpressionLinesOfAnEditedFile)
{
    const QList<GRAPHED_EXPR> r = GRAPHSTATE_ReadGraphedExprs({
        QStringLiteral("GraphedExpression = \"a\""), // no "=" right after the name: not one of them
        QStringLiteral("graphedexpression=\"b\""),   // case matters
        QStringLiteral("GraphedExpression=c, DisplayFormat=16, Colour=red"),
        QStringLiteral("GraphedExpression=d, DisplayFormat=NOT_A_FORMAT, MemoryZone"),
        QStringLiteral("GraphedExpression=\"unterminated, DisplayFormat=2"),
        QStringLiteral("GraphedExpression="),
    });
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[0].expression, QStringLiteral("c"));
    // The format may be given as a number as well as by name, and the unknown Colour key does not
    // disturb the rest of the line.
    EXPECT_EQ(r[0].displayFormat, 16);
    EXPECT_EQ(r[1].expression, QStringLiteral("d"));
    // An unknown format name falls back to 0, and a MemoryZone key without a value leaves the zone
    // empty.
    EXPECT_EQ(r[1].displayFormat, 0);
    EXPECT_EQ(r[1].memZone, QString());
    // An open quote takes the rest of the line: nothing is invented from it.
    EXPECT_EQ(r[2].expression, QStringLiteral("unterminated, DisplayFormat=2"));
    EXPECT_EQ(r[2].displayFormat, 0);
    // Nothing after the "=" still makes a record, so users of the list have to expect an empty
    // expression.
    EXPECT_EQ(r[3].expression, QString());
}

TEST(GraphState, KeysAndValues)
{
    EXPECT_EQ(GRAPHSTATE_GetKeyId(QStringLiteral("TimePerDiv")), STATE_KEY_TIME_PER_DIV);
    EXPECT_EQ(GRAPHSTATE_GetKeyId(QStringLiteral("timeperdiv")), -1);
    EXPECT_EQ(GRAPHSTATE_GetKeyName(STATE_KEY_SHOW_AVERAGE), QStringLiteral("ShowAverage"));
    // Only 1 and 2 survive the trip through text; 0 and the out-of-range 3 and -1 all come back as
    // 0.
    for (int i : {0, 1, 2, 3, -1})
        EXPECT_EQ(GRAPHSTATE_ParseClearEvent(GRAPHSTATE_GetClearEventText(i)), i == 1 || i == 2 ? i : 0);
    EXPECT_EQ(GRAPHSTATE_ParseClearEvent(QStringLiteral("reset")), 0);

    CGraphWidget graph;
    QToolBar bar;
    graph.AddToToolBar(&bar);
    // Only the graph is supplied. The null targets let the toggle checks further down run without
    // an action.
    const GRAPH_STATE_TARGETS t{&graph, nullptr, nullptr, nullptr};
    struct
    {
        const char* value;
        // An index into the time scales, while the text holds microseconds: 2000000 is index 16,
        // which reads "2 s / Div". A value between steps moves up to the next one, so 3 becomes 10
        // at index 0.
        int timeScale;
        const char* written;
    } scales[] = {
        {"0", CGraphWidget::TIME_SCALE_CONTINUOUS, "0"},
        {"10", 0, "10"},
        {"3", 0, "10"},
        {"2000000", 16, "2000000"},
        {"junk", CGraphWidget::TIME_SCALE_CONTINUOUS, "0"},
        {"99999999", CGraphWidget::TIME_SCALE_CONTINUOUS, "0"},
    };
    // The cases share one graph, so their order matters: "junk" follows index 16 and must still
    // give the continuous scale, which shows that bad text resets the scale instead of leaving the
    // old one.
    for (const auto& c : scales) {
        EXPECT_TRUE(GRAPHSTATE_SetValue(t, STATE_KEY_TIME_PER_DIV, QLatin1String(c.value)));
        EXPECT_EQ(graph.GetTimeScale(), c.timeScale) << c.value;
        EXPECT_EQ(GRAPHSTATE_GetValueText(t, STATE_KEY_TIME_PER_DIV), QLatin1String(c.written)) << c.value;
    }
    EXPECT_EQ(CGraphWidget::GetTimeScaleText(16), QStringLiteral("2 s / Div"));
    // A number past the range, such as 101, becomes -1, but text that is no number becomes 0.
    for (const auto& [value, percent] : {std::pair{"30", 30}, {"-1", -1}, {"101", -1}, {"x", 0}}) {
        GRAPHSTATE_SetValue(t, STATE_KEY_PIN_CURSOR, QLatin1String(value));
        EXPECT_EQ(graph.View().cursorPercent, percent) << value;
    }
    // Moves the combo to 2 first, so that the unknown word's fallback to 0 shows as a change.
    GRAPHSTATE_SetValue(t, STATE_KEY_CLEAR_EVENT, QStringLiteral("NEVER"));
    EXPECT_EQ(graph.ClearEventCombo()->currentIndex(), 2);
    GRAPHSTATE_SetValue(t, STATE_KEY_CLEAR_EVENT, QStringLiteral("sometimes"));
    EXPECT_EQ(graph.ClearEventCombo()->currentIndex(), 0);
    // Without its action a toggle reads as off and is ignored.
    EXPECT_TRUE(GRAPHSTATE_SetValue(t, STATE_KEY_LEGEND_SHOWN, QStringLiteral("1")));
    // The call above returned true although nothing changed: the result does not tell whether the
    // value took effect.
    EXPECT_EQ(GRAPHSTATE_GetValueText(t, STATE_KEY_LEGEND_SHOWN), QStringLiteral("0"));
    EXPECT_FALSE(GRAPHSTATE_SetValue(t, STATE_KEY_SHOW_AVERAGE, QStringLiteral("1 ms")));
    EXPECT_FALSE(GRAPHSTATE_SetValue(t, 7, QStringLiteral("1")));
}

TEST(GraphState, PowerWindowLine)
{
    CPowerGraphWindow w;
    QStringList keys;
    for (int id : w.GetStateKeys())
        keys.append(w.GetStateKeyName(id));
    EXPECT_EQ(keys.join(u','), QStringLiteral("OpenWindow,DockArea,x,y,w,h,FilterBarShown,VisibleTab,SamplingFreq,"
                                              "ClearEvent,ToolbarShown,LegendShown,UniformSampleSpacing,ShowAverage,"
                                              "PinCursor,TimePerDiv"));
    EXPECT_EQ(w.GetStateValueText(STATE_KEY_SHOW_AVERAGE), QStringLiteral("100 ms"));
    // The result counts the entries applied: five of the six, as Bogus is unknown.
    EXPECT_EQ(CWindow::ApplyStateText(&w, QStringLiteral("ShowAverage=300 ms, LegendShown=0, ToolbarShown=0, "
                                                         "UniformSampleSpacing=1, TimePerDiv=3, Bogus=1")),
              5);
    EXPECT_EQ(w.GetTimeAverage(), 300);
    EXPECT_FALSE(w.Graph()->IsLegendShown());
    EXPECT_FALSE(w.actionPowerGraphShowToolbar->isChecked());
    // The window is never shown, so isVisible() would be false either way; isHidden() tells
    // whether the tool bar itself was hidden.
    EXPECT_TRUE(w.findChild<QToolBar*>(QStringLiteral("toolBar"))->isHidden());
    EXPECT_TRUE(w.actionPowerGraphUniformSampleSpacing->isChecked());
    EXPECT_EQ(w.GetStateValueText(STATE_KEY_TIME_PER_DIV), QStringLiteral("10"));
    // A toggle also accepts "yes" for on, and an average of 0 needs no unit.
    CWindow::ApplyStateText(&w, QStringLiteral("ShowAverage=0, LegendShown=yes, UniformSampleSpacing=0"));
    EXPECT_EQ(w.GetTimeAverage(), 0);
    EXPECT_TRUE(w.Graph()->IsLegendShown());
    EXPECT_FALSE(w.actionPowerGraphUniformSampleSpacing->isChecked());
}

// The data graph window on a fixture program: the expressions and their settings go to the user file and
// come back in a fresh window; the expressions already graphed keep their own settings, and one the program
// lacks goes back to the user file.
class DataGraphState : public exprtest::ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("values-dwarf5.elf")); }
    // As a fixture member it outlives the windows and the user file local to the test body.
    QTemporaryDir dir;
};

// One window writes its expressions and is destroyed; a second, which already graphs one of them,
// restores from the edited text. This separates what comes from the file from what the window held
// before.
TEST_F(DataGraphState, ExpressionsAndSettingsComeBack)
{
    QStringList saved;
    {
        CDataGraphWindow w;
        QStringList keys;
        for (int id : w.GetStateKeys())
            keys.append(w.GetStateKeyName(id));
        EXPECT_EQ(keys.join(u','), QStringLiteral("OpenWindow,DockArea,x,y,w,h,FilterBarShown,VisibleTab,SamplingFreq,"
                                                  "ClearEvent,LegendShown,ToolbarShown,UniformSampleSpacing,"
                                                  "PinCursor,TimePerDiv"));
        // The average belongs to the power window's keys; the data graph does not know the name.
        EXPECT_EQ(w.GetStateKeyId(QStringLiteral("ShowAverage")), -1);
        EXPECT_TRUE(w.AddItem(QStringLiteral("g_counter")).isEmpty());
        EXPECT_TRUE(w.AddItem(QStringLiteral("g_counter == 3")).isEmpty());
        EXPECT_TRUE(w.AddItem(QStringLiteral("g_grid[1][2] * 2")).isEmpty());
        w.SetItemSettings(0, 16, QString());
        w.SetItemSettings(1, 0, QStringLiteral("RAM"));
        // A closed window still keeps its expressions.
        saved = w.GetStateText(nullptr).split(u'\n');
    }
    EXPECT_EQ(saved, QStringList({R"(GraphedExpression="g_counter", DisplayFormat=DISPLAY_FORMAT_HEX)",
                                  R"(GraphedExpression="g_counter == 3", MemoryZone="RAM")",
                                  R"(GraphedExpression="g_grid[1][2] * 2")"}));
    // The state text above holds expression lines only, so the window's own line is put in front
    // by hand.
    saved.prepend(QStringLiteral("OpenWindow=\"Data Graph\", ClearEvent=NEVER, LegendShown=0, PinCursor=40, "
                                 "TimePerDiv=2000000"));
    // Has to stay the last entry, since the final check looks it up with saved.last().
    saved.append(QStringLiteral("GraphedExpression=\"no_such_symbol\", DisplayFormat=DISPLAY_FORMAT_HEX"));
    const auto file = _File(dir, saved);

    CDataGraphWindow w;
    // Graphed before the restore with settings unlike the file's, which has neither format nor
    // zone for it. Format 10 and FLASH must survive.
    ASSERT_TRUE(w.AddItem(QStringLiteral("g_grid[1][2] * 2")).isEmpty());
    w.SetItemSettings(0, 10, QStringLiteral("FLASH"));
    w.RestoreWindowState(file.get());
    // The expression already there keeps row 0 and is not added twice; the others follow in file
    // order. The rows therefore differ from the first window's: g_counter moves from 0 to 1.
    EXPECT_EQ(w.GetExpressionTexts(), QStringList({"g_grid[1][2] * 2", "g_counter", "g_counter == 3"}));
    EXPECT_EQ(w.GetItem(0).displayFormat, 10);
    EXPECT_EQ(w.GetItem(0).memZone, QStringLiteral("FLASH"));
    EXPECT_EQ(w.GetItem(1).displayFormat, 16);
    EXPECT_EQ(w.GetItem(2).memZone, QStringLiteral("RAM"));
    // Three curves for the four expressions in the file: the unknown symbol gets none.
    EXPECT_EQ(w.Graph()->GetGraphCount(), 3);
    EXPECT_EQ(w.Graph()->ClearEventCombo()->currentIndex(), 2);
    EXPECT_FALSE(w.Graph()->IsLegendShown());
    EXPECT_EQ(w.Graph()->View().cursorPercent, 40);
    EXPECT_EQ(w.Graph()->GetTimeScale(), 16);
    // The expression the program lacks is not graphed, and kept with its settings for a program that has it.
    EXPECT_TRUE(w.GetStateText(nullptr).split(u'\n').contains(saved.last()));
}
