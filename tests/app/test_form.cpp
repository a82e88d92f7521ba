// The main window's form against golden lists: actions (names, texts, icons, flags), menus, tool bars and
// dock frames, and the window properties.
#include "app/mainwindowform.h"

#include "gui/framework/dockwindow.h"
#include "gui/framework/icons.h"
#include "gui/framework/toolbar.h"

#include <QAction>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Only the empty lines at the end are dropped, so "a\n\nb\n" gives "a", "" and "b", and a final
// newline makes no extra entry.
QStringList _Golden(const char* name)
{
    QFile f(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/app/golden/") + QLatin1String(name));
    // An ASSERT cannot be used in a function that returns a value. After a failed open the list
    // comes out empty.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// QIcon has no comparison of its own, so icons are compared as pictures of one size. The common
// format matters because QImage counts images of different formats as different.
QImage _Pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

// The order of the checks is part of the golden format: a disabled checkable action gives
// "checkable,disabled", never the reverse, and an action with none of these flags gives "-".
QString _Flags(const QAction* a)
{
    QStringList f;
    if (a->isCheckable())
        f << QStringLiteral("checkable");
    if (!a->isEnabled())
        f << QStringLiteral("disabled");
    if (!a->isVisible())
        f << QStringLiteral("hidden");
    if (!a->isIconVisibleInMenu())
        f << QStringLiteral("no-menu-icon");
    if (a->shortcutContext() == Qt::WidgetWithChildrenShortcut)
        f << QStringLiteral("scope-children");
    if (a->shortcutContext() == Qt::ApplicationShortcut)
        f << QStringLiteral("scope-app");
    if (a->menuRole() == QAction::NoRole)
        f << QStringLiteral("no-menu-role");
    return f.isEmpty() ? QStringLiteral("-") : f.join(QLatin1Char(','));
}

// The menu's entries as golden lines, sub-menus indented below their entry.
void _DumpMenu(QMenu* menu, int depth, QStringList& out)
{
    for (QAction* a : menu->actions()) {
        // Two blanks per level: the entries of a top menu, dumped at depth 1, are indented by two
        // and those of its sub-menus by four.
        const QString indent(2 * depth, QLatin1Char(' '));
        if (a->isSeparator())
            out << indent + QStringLiteral("-");
        else if (QMenu* sub = a->menu()) {
            // The ">" sets a sub-menu apart from an action. Its entries follow at once, before the
            // next entry of this menu.
            out << indent + QLatin1Char('>') + sub->objectName() + QLatin1Char('\t') + sub->title();
            _DumpMenu(sub, depth + 1, out);
        } else
            out << indent + a->objectName();
    }
}

// Builds a fresh form for each test. Window is declared before Form and so outlives it, which
// keeps the actions it owns alive as long as the form that lists them.
class FormTest : public ::testing::Test
{
protected:
    void SetUp() override { MAINWINDOW_SetupForm(Form, &Window); }
    QMainWindow Window;
    MAINWINDOW_FORM Form;
};

TEST_F(FormTest, ActionsMatchTheGoldenList)
{
    const QStringList golden = _Golden("actions.txt");
    // Both sizes are asserted because the loop below indexes the form's actions by the golden
    // list's line numbers. A new action needs both numbers raised and a line at the same position.
    ASSERT_EQ(Form.Actions.size(), 211);
    ASSERT_EQ(golden.size(), 211);
    for (int i = 0; i < golden.size(); ++i) {
        // The columns, split by tabs, are object name, text, icon file and flags; "-" in the icon
        // column stands for no icon.
        const QStringList g = golden[i].split(QLatin1Char('\t'));
        const QAction* a = Form.Actions[i];
        EXPECT_EQ(a->objectName(), g[0]);
        EXPECT_EQ(a->text(), g[1]) << g[0].toStdString();
        EXPECT_EQ(_Flags(a), g[3]) << g[0].toStdString();
        EXPECT_EQ(a->parent(), &Window);
        if (g[2] == QLatin1String("-"))
            EXPECT_TRUE(a->icon().isNull()) << g[0].toStdString();
        else {
            const QString path = QStringLiteral(":/Resources/Icons/") + g[2];
            // Checked before the pictures are compared, since two empty pictures would count as
            // equal.
            ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
            EXPECT_EQ(_Pixels(a->icon()), _Pixels(GUI_GetIcon(g[2]))) << g[0].toStdString();
        }
    }
}

TEST_F(FormTest, MenusMatchTheGoldenList)
{
    QStringList dump;
    for (QAction* top : Form.menubar->actions()) {
        // Top menus stand without indent and without ">", unlike the sub-menus in _DumpMenu.
        dump << top->menu()->objectName() + QLatin1Char('\t') + top->menu()->title();
        _DumpMenu(top->menu(), 1, dump);
    }
    // The Window menu has no entries in the form; the golden list keeps it for its place.
    QStringList golden = _Golden("menus.txt");
    EXPECT_EQ(dump, golden);
    EXPECT_EQ(Form.Menus.size(), 14);
    for (const char* empty : {"menuWindow", "menuFileRecentProjects", "menuFileRecentPrograms"})
        EXPECT_TRUE(Form.M(QString::fromLatin1(empty))->actions().isEmpty()) << empty;
    // The dump holds only names and titles, so the icons of these two menus need their own check.
    EXPECT_FALSE(Form.M(QStringLiteral("menuConnect"))->icon().isNull());
    EXPECT_FALSE(Form.M(QStringLiteral("menuReset"))->icon().isNull());
    EXPECT_EQ(Form.menubar->geometry(), QRect(0, 0, 751, 18));
}

TEST_F(FormTest, ToolBarsAndDockFrames)
{
    QStringList bars;
    // One line per tool bar: name, title and its entries separated by blanks, with "-" for a
    // separator. The order of the bars counts too.
    for (CToolBar* bar : Form.ToolBars) {
        QStringList entries;
        for (QAction* a : bar->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        bars << bar->objectName() + QLatin1Char('\t') + bar->windowTitle() + QLatin1Char('\t') +
                    entries.join(QLatin1Char(' '));
        EXPECT_EQ(bar->allowedAreas(), Qt::TopToolBarArea);
        EXPECT_EQ(bar->iconSize(), QSize(16, 16));
        EXPECT_EQ(Window.toolBarArea(bar), Qt::TopToolBarArea);
    }
    // The golden list describes the finished bars, so the two panel names are cut out before
    // comparing. Each goes with the blank behind it: "a ResetPanel b" becomes "a b".
    QStringList golden = _Golden("toolbars.txt");
    // The panels come with the main window's set-up.
    for (QString& line : golden)
        line.remove(QStringLiteral("ConnectPanel ")).remove(QStringLiteral("ResetPanel "));
    EXPECT_EQ(bars, golden);

    QStringList docks;
    // A dock in an area outside this table gets an empty third column and so fails against a
    // golden line that names its side.
    const QHash<Qt::DockWidgetArea, QString> areas{{Qt::LeftDockWidgetArea, QStringLiteral("left")},
                                                   {Qt::RightDockWidgetArea, QStringLiteral("right")},
                                                   {Qt::BottomDockWidgetArea, QStringLiteral("bottom")}};
    for (CDockWindow* dock : Form.Docks) {
        docks << dock->objectName() + QLatin1Char('\t') + dock->windowTitle() + QLatin1Char('\t') +
                     areas.value(Window.dockWidgetArea(dock));
        EXPECT_EQ(dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
        // The form must already have put a content widget into each frame.
        EXPECT_NE(dock->widget(), nullptr);
    }
    EXPECT_EQ(docks, _Golden("form_docks.txt"));
}

TEST_F(FormTest, WindowProperties)
{
    EXPECT_EQ(Window.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(Window.size(), QSize(751, 616));
    EXPECT_EQ(Window.windowTitle(), QStringLiteral("Tavrin - The Vantle Debugger"));
    EXPECT_EQ(Window.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(Window.documentMode());
    EXPECT_EQ(Window.tabShape(), QTabWidget::Triangular);
    EXPECT_EQ(Window.dockOptions(),
              QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    // Six rules, one per line; only the first and the last are compared in full. The size is
    // asserted so that rules[5] exists.
    const QStringList rules = Window.styleSheet().split(QLatin1Char('\n'));
    ASSERT_EQ(rules.size(), 6);
    EXPECT_EQ(rules[0], QStringLiteral("QStatusBar::item {border: 0px solid black}"));
    EXPECT_EQ(rules[5], QStringLiteral("QTabWidget::tab-bar{left:0px;}"));
    EXPECT_EQ(Form.centralwidget->objectName(), QStringLiteral("centralwidget"));
    EXPECT_EQ(Form.gridLayout->spacing(), 0);

    // A window that already has a name keeps it.
    QMainWindow named;
    named.setObjectName(QStringLiteral("Other"));
    MAINWINDOW_FORM form;
    // The same set-up on a second window, with a form of its own so that the fixture's stays as it
    // is.
    MAINWINDOW_SetupForm(form, &named);
    EXPECT_EQ(named.objectName(), QStringLiteral("Other"));
}

} // namespace
