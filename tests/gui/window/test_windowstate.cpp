// The window state line of the user file: producing it from the live layout, finding a window's line (also
// under an old name), applying it to the stored values, and lines that anyone may have edited.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/userfile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace wintest;

namespace {

// Builds windows in a real main window and user files in a temporary directory. The directory is
// declared before the main window, so it is removed only after the window is gone.
class WindowState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<CTestMainWindow>();
        main->show();
    }
    // System variables outlive the fixture, so the preference goes back to its default for the
    // tests that follow.
    void TearDown() override { SysVars::ResetToDefault(PREF_SESSION_SAVE_FLAGS); }
    CWindow* Add(const QString& name)
    {
        CWindow* w = main->AddWindow<CWindow>(name, Qt::BottomDockWidgetArea, [](CDockWindow* frame) {
            return CWindow::Create<CWindow>(frame, QString());
        });
        w->GetDock()->show();
        guitest::Wait(10);
        return w;
    }
    // Each call overwrites the same path. The stream is closed before the user file is made, so
    // that all lines are on the disk when it reads them.
    std::unique_ptr<CUserFile> File(const QStringList& lines)
    {
        const QString path = dir.filePath(QStringLiteral("project.vdebug.user"));
        std::ofstream out(path.toStdString(), std::ios::trunc);
        for (const QString& line : lines)
            out << line.toStdString() << "\n";
        out.close();
        return std::make_unique<CUserFile>(path);
    }
    void ExcludeLayout(bool on) { SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), on ? 1 : 0, false); }
    QTemporaryDir dir;
    std::unique_ptr<CTestMainWindow> main;
};

} // namespace

TEST_F(WindowState, LineOfADockedWindow)
{
    CWindow* w = Add(QStringLiteral("Memory 1"));
    w->SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, true);
    // Width and height are pixels and depend on the platform, so they are taken from the frame.
    // The zeros for x and y are its column and row.
    const QRect g = w->GetDock()->geometry();
    EXPECT_EQ(w->GetStateText(nullptr),
              QStringLiteral("OpenWindow=\"Memory 1\", DockArea=BOTTOM, x=0, y=0, w=%1, h=%2, FilterBarShown=1")
                  .arg(g.width())
                  .arg(g.height()));
    // A closed window gets no line.
    w->GetDock()->hide();
    EXPECT_TRUE(w->GetStateText(nullptr).isEmpty());
}

TEST_F(WindowState, LineOfAWindowWithoutFrame)
{
    CWindow w(nullptr, QStringLiteral("Loose"));
    w.SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, true);
    w.show();
    guitest::Wait(10);
    // Without a frame there is no dock area and no size to report. The filter bar is written as 0
    // although the flag is set.
    EXPECT_EQ(w.GetStateText(nullptr), QStringLiteral("OpenWindow=\"Loose\", x=0, y=0, w=0, h=0, FilterBarShown=0"));
}

// With the layout excluded from saving, position and size come from the window's old line in the
// file, while the filter bar still comes from the window: the line says 1, the window has 0, and 0
// is written.
TEST_F(WindowState, ExcludedLayoutKeepsTheOldLine)
{
    CWindow* w = Add(QStringLiteral("Watch 1"));
    ExcludeLayout(true);
    auto file =
        File({QStringLiteral("OpenWindow=\"Other\", DockArea=LEFT, x=5"),
              QStringLiteral("OpenWindow=\"Watch 1\", DockArea=RIGHT, x=2, y=3, w=400, h=250, FilterBarShown=1")});
    EXPECT_EQ(w->GetStateText(file.get()),
              QStringLiteral("OpenWindow=\"Watch 1\", DockArea=RIGHT, x=2, y=3, w=400, h=250, FilterBarShown=0"));
    auto none = File({QStringLiteral("OpenWindow=\"Other\", DockArea=LEFT")});
    // With no old line to copy from, only the name and the filter bar remain, just as without any
    // file.
    EXPECT_EQ(w->GetStateText(none.get()), QStringLiteral("OpenWindow=\"Watch 1\", FilterBarShown=0"));
    EXPECT_EQ(w->GetStateText(nullptr), QStringLiteral("OpenWindow=\"Watch 1\", FilterBarShown=0"));
    // The preference holding all bits excludes as well.
    SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), 0xFFFFFFFFu, false);
    EXPECT_EQ(w->GetStateText(none.get()), QStringLiteral("OpenWindow=\"Watch 1\", FilterBarShown=0"));
    ExcludeLayout(false);
    // Once the layout is saved again, the live dock area replaces the RIGHT of the old line.
    EXPECT_TRUE(w->GetStateText(file.get()).contains(QStringLiteral("DockArea=BOTTOM")));
}

// An alias counts as a match, and lines are taken in file order. Counting from 0, "Memory1" stands
// at 2 and wins over the exact name at 3.
TEST_F(WindowState, FindsItsLineAlsoUnderAnOldName)
{
    CWindow* w = Add(QStringLiteral("Memory 1"));
    auto file = File({QStringLiteral("Toolbar=\"x\""), QStringLiteral("OpenWindow=\"Memory 2\", w=10"),
                      QStringLiteral("OpenWindow=\"Memory1\", DockArea=bottom, x=1, y=2, w=333, h=222"),
                      QStringLiteral("OpenWindow=\"Memory 1\", w=999")});
    EXPECT_EQ(w->FindStateEntry(file.get()), 2) << "the first matching line wins";
    w->RestoreWindowState(file.get());
    EXPECT_EQ(w->GetStateValue(STATE_KEY_W, true), 333);
    EXPECT_EQ(w->GetStateValue(STATE_KEY_H, true), 222);
    EXPECT_EQ(w->GetStateValue(STATE_KEY_DOCK_AREA, true), DOCK_AREA_BOTTOM);
    // Stored values are ints, so the name is kept as a hash, and of the name as the line spells
    // it, not of the window's own.
    EXPECT_EQ(w->GetStateValue(STATE_KEY_OPEN_WINDOW, true), int(TextUtil::HashText(QStringLiteral("Memory1"))));
    auto other = File({QStringLiteral("OpenWindow=\"Memory 2\"")});
    EXPECT_EQ(w->FindStateEntry(other.get()), -1);
    EXPECT_EQ(w->FindStateEntry(nullptr), -1);
    // After clearing, the stored values read 0 like ones that were never set.
    w->ClearStoredState();
    EXPECT_EQ(w->GetStateValue(STATE_KEY_W, true), 0);
}

// The ID decides how a text is read. Names are matched in any case, "left bottom" counts as
// "bottom", and unknown words give 0. Numbers are decimal: "0x10" and a value too large for an int
// both give 0.
TEST_F(WindowState, ParsesValuesAsTheKeysPrescribe)
{
    CWindow w(nullptr, QStringLiteral("Parse"));
    const struct
    {
        int id;
        const char* text;
        int value;
    } cases[] = {
        {1, "bottom", 8}, {1, "Bottom", 8},    {1, "BOTTOM", 8}, {1, "left bottom", 8}, {1, "\"LEFT\"", 1},
        {1, "Right", 2},  {1, "FLOATING", 22}, {1, "top", 0},    {6, "yes", 1},         {6, "0", 0},
        {6, "maybe", 0},  {2, "17", 17},       {2, "-3", -3},    {2, "0x10", 0},        {4, "99999999999", 0},
        {5, "", 0},       {13, "16", 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.ParseStateValue(c.id, QString::fromLatin1(c.text)), c.value) << c.id << " " << c.text;
    EXPECT_EQ(w.ParseStateValue(0, QStringLiteral("\"a\"")), 177670);
}

// The return value counts the accepted items. All rows go into the same window, so later lines
// overwrite earlier values: w is 120 after the first row and 0 after the second.
TEST_F(WindowState, AppliesOnlyKnownItems)
{
    CWindow w(nullptr, QStringLiteral("Apply"));
    const struct
    {
        const char* line;
        int accepted;
    } cases[] = {
        {"OpenWindow=\"Apply\", w=120, h=80", 3},
        {"w, h=5=6, Unknown=3, , x = 7 ", 3}, // w without "=" has an empty value; h reads 5; x trims
        {"", 0},
        {"junk", 0},
        {"FilterBarShown=on", 1},
        {"DisplayFormat=16, Key100=1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWindow::ApplyStateText(&w, QString::fromLatin1(c.line)), c.accepted) << c.line;
    EXPECT_EQ(w.GetStateValue(STATE_KEY_W, true), 0);
    EXPECT_EQ(w.GetStateValue(STATE_KEY_H, true), 5);
    EXPECT_EQ(w.GetStateValue(STATE_KEY_X, true), 7);
    EXPECT_TRUE(w.TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN));
    EXPECT_EQ(w.GetStateValue(STATE_KEY_DISPLAY_FORMAT, true), 16);
    // An ID outside the known keys reads as 0 instead of failing.
    EXPECT_EQ(w.GetStateValue(150, true), 0);
    EXPECT_FALSE(w.SetStateValue(QStringLiteral("openwindow"), QStringLiteral("x"))) << "keys are case-sensitive";
    // An oversized line is read without harm.
    QStringList items;
    for (int i = 0; i < 20000; ++i)
        items.append(QStringLiteral("w=%1").arg(i));
    // Repeated keys are accepted each time and the last one wins, so w ends at 19999.
    EXPECT_EQ(CWindow::ApplyStateText(&w, items.join(QStringLiteral(", "))), 20000);
    EXPECT_EQ(w.GetStateValue(STATE_KEY_W, true), 19999);
}

// The line is split at commas even inside quotes, so the name read back ends before its comma and
// no longer matches the window. Such a window starts without its stored state.
TEST_F(WindowState, NameWithACommaIsNotFoundAgain)
{
    CWindow* w = Add(QStringLiteral("Odd, Name"));
    const QString line = w->GetStateText(nullptr);
    auto file = File({line});
    EXPECT_EQ(w->FindStateEntry(file.get()), -1);
}
