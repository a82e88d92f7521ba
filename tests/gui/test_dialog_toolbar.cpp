// Dialog base results, tool-bar state lines and the close through Toolbar.Close, popup menus.
#include "gui_test_util.h"

#include "gui/framework/dialog.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/toolbar.h"

#include "foundation/textutil.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs dialogs, tool bars and popup menus in a live event loop and checks the results they leave.
// exec() and CPopupMenu::Exec block, so the action that ends them is queued on a timer beforehand
// and the result is read after they return. The tool-bar tests share a shown main window with two
// bars in one row and a third below, because rows, columns and state lines depend on real
// positions. Closing a bar is followed through the command that the main window records. This
// small dialog supplies a button box wired to accept and reject.
class CTestDialog : public CDialog
{
public:
    CTestDialog()
    {
        auto* layout = new QVBoxLayout(this);
        box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(box);
        connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
    QDialogButtonBox* box;
};

// exec() runs with a timer that does the action once the dialog is up.
int ExecWith(CDialog& dialog, const std::function<void()>& action)
{
    // Must come before exec(), which returns only when the dialog has ended. The dialog is the
    // timer's context, so the action is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, action);
    return dialog.exec();
}

TEST(Dialog, Results)
{
    {
        CTestDialog dialog;
        EXPECT_EQ(dialog.GetResult(), 0); // no own result: QDialog's
        const int code = ExecWith(dialog, [&] {
            // sendEvent() delivers at once and does not take ownership, so the event can live on
            // the stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
        });
        // exec() returns QDialog's 0 for a rejected dialog, but GetResult() gives 2 for Escape.
        // This is how a caller tells Escape from the Cancel button, which gives 0 below.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(dialog.GetResult(), 2);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        CTestDialog dialog;
        ExecWith(dialog, [&] { dialog.box->button(QDialogButtonBox::Ok)->click(); });
        EXPECT_EQ(dialog.GetResult(), 1);
    }
    {
        CTestDialog dialog;
        ExecWith(dialog, [&] { dialog.box->button(QDialogButtonBox::Cancel)->click(); });
        EXPECT_EQ(dialog.GetResult(), 0);
    }
    {
        // The title bar's close keeps the result and does not reject.
        CTestDialog dialog;
        bool rejected = false;
        QObject::connect(&dialog, &QDialog::rejected, [&] { rejected = true; });
        const int code = ExecWith(dialog, [&] {
            // A plain QDialog rejects when it is closed while visible, which would overwrite the 7
            // with 0. Here close() only ends the loop, so both exec() and GetResult() still give
            // 7.
            dialog.setResult(7);
            dialog.close();
        });
        EXPECT_FALSE(rejected);
        EXPECT_EQ(code, 7);
        EXPECT_EQ(dialog.GetResult(), 7);
    }
}

TEST(Dialog, ButtonBoxAndCentre)
{
    CTestDialog withBox;
    // The search returns the dialog's own box, and null both for a dialog without one and for a
    // null dialog.
    EXPECT_EQ(FindDialogButtonBox(&withBox), withBox.box);
    CDialog without;
    EXPECT_EQ(FindDialogButtonBox(&without), nullptr);
    EXPECT_EQ(FindDialogButtonBox(nullptr), nullptr);
    // Without an active window the dialog is centred on the cursor, raised by the title bar.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    QCursor::setPos(400, 300);
    // Odd sizes show the integer halving: 101 / 2 = 50 and 51 / 2 = 25. The top left corner is
    // therefore the cursor less (50, 25 + title bar height).
    without.resize(101, 51);
    const int titleBar = without.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_EQ(CDialog::GetCenteredPos(&without), QCursor::pos() - QPoint(50, 25 + titleBar));
}

class ToolBars : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window has to exist before MakeBar runs, since MakeBar passes it to each bar as the
        // parent.
        main = std::make_unique<guitest::CTestMainWindow>();
        main->resize(800, 400);
        first = MakeBar("File");
        second = MakeBar("Debug");
        main->addToolBar(first);
        main->addToolBar(second);
        // The break starts a new row, which puts the third bar at row 1, column 0.
        main->addToolBarBreak();
        third = MakeBar("View");
        main->addToolBar(third);
        // The bars get their final positions when the window is shown and its events are handled.
        // Without this the row and column checks would read positions that are not laid out yet.
        main->show();
        guitest::Wait(10);
    }
    CToolBar* MakeBar(const QString& title)
    {
        auto* bar = new CToolBar(main.get());
        bar->setWindowTitle(title);
        bar->setObjectName("toolBar" + title);
        bar->addAction("Button " + title);
        return bar;
    }
    // Owns the window and, as their parent, the bars; the three pointers below do not own
    // anything.
    std::unique_ptr<guitest::CTestMainWindow> main;
    CToolBar* first = nullptr;
    CToolBar* second = nullptr;
    CToolBar* third = nullptr;
};

TEST_F(ToolBars, RowsColumnsAndStateLines)
{
    // The indexes checked below mean something only if the layout came out as planned, so a
    // different layout stops the test here.
    ASSERT_EQ(first->pos().y(), second->pos().y());
    ASSERT_LT(first->pos().x(), second->pos().x());
    ASSERT_GT(third->pos().y(), first->pos().y());
    EXPECT_EQ(CToolBar::FindToolBars().size(), 3);
    EXPECT_EQ(CToolBar::GetRowPositions().size(), 2);
    // Columns are counted within the row at the given y, so the third bar is column 0 of its own
    // row although two bars stand above it.
    EXPECT_EQ(CToolBar::GetColumnIndex(second->pos().x(), second->pos().y()), 1);
    EXPECT_EQ(CToolBar::GetColumnIndex(third->pos().x(), third->pos().y()), 0);
    // No bar has this y, so there is no index to give.
    EXPECT_EQ(CToolBar::GetRowIndex(12345), -1);
    // With -1 in place of a row position the answer is still two columns, as many as the fuller
    // row has.
    EXPECT_EQ(CToolBar::GetColumnPositions(-1).size(), 2);

    QString line;
    // A docked bar writes its column and row index, not pixels: the second bar of the first row
    // gives x=1, y=0.
    CToolBar::GetStateText(second, line);
    EXPECT_EQ(line, "OpenToolbar=\"Debug\", Floating=0, x=1, y=0");
    CToolBar::GetStateText(third, line);
    EXPECT_EQ(line, "OpenToolbar=\"View\", Floating=0, x=0, y=1");
    // The line applies again to its own tool bar.
    ASSERT_TRUE(second->ApplyStateText("OpenToolbar=\"Debug\", Floating=0, x=1, y=0"));
    // The title is held as a hash, not as text, so it is compared with the hash of "Debug".
    EXPECT_EQ(U32(second->GetStateValue(CToolBar::KEY_OPEN_TOOLBAR)), TextUtil::HashText("Debug"));
    EXPECT_EQ(second->GetStateValue(CToolBar::KEY_FLOATING), CToolBar::DOCKED);
    EXPECT_EQ(second->GetStateValue(CToolBar::KEY_X), 1);

    // A floating tool bar writes its pixel position.
    third->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Changing the window flags hides the widget, so it has to be shown again after the move.
    // Without a frame its position is exactly the one given.
    third->move(120, 80);
    third->show();
    guitest::Wait(10);
    ASSERT_TRUE(third->isFloating());
    CToolBar::GetStateText(third, line);
    EXPECT_EQ(line, "OpenToolbar=\"View\", Floating=1, x=120, y=80");
}

TEST_F(ToolBars, ApplyStateTextFromTheUserFile)
{
    // The first item must be OpenToolbar with this bar's title, quoted or not. After it the items
    // may come with odd spacing, unknown ones are skipped, and text from "//" or "#" on is cut
    // off. Any non-zero Floating counts as floating, so 2 does too, and a value that is no number,
    // such as "abc" or "yes", reads as 0.
    const struct
    {
        const char* line;
        bool accepted;
        int floating, x, y;
    } cases[] = {
        {"OpenToolbar=\"File\", Floating=2, x=300, y=40", true, CToolBar::FLOATING, 300, 40},
        {"OpenToolbar=File, Floating=1, x=3, y=4 // placed by hand", true, CToolBar::FLOATING, 3, 4},
        {"  OpenToolbar=\"File\" ,Floating=0,x=abc,  y=2, z=9, unknown", true, CToolBar::DOCKED, 0, 2},
        {"OpenToolbar=\"File\", Floating=yes # comment", true, CToolBar::DOCKED, 0, 0},
        {"OpenToolbar=\"File\"", true, 0, 0, 0}, // items not given stay 0
        {"OpenToolbar=\"Debug\", Floating=1, x=5, y=5", false, 0, 0, 0},
        {"# OpenToolbar=\"File\", Floating=1", false, 0, 0, 0},
        {"// OpenToolbar=\"File\"", false, 0, 0, 0},
        {"Floating=1, OpenToolbar=\"File\"", false, 0, 0, 0},
        {"Toolbar=\"File\", Floating=1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from x=7, y=8. A rejected line must leave these values, while an
        // accepted one without x and y sets them to 0, so the two outcomes cannot be confused.
        ASSERT_TRUE(first->ApplyStateText("OpenToolbar=\"File\", Floating=0, x=7, y=8"));
        EXPECT_EQ(first->ApplyStateText(c.line), c.accepted);
        if (!c.accepted) { // unchanged
            EXPECT_EQ(first->GetStateValue(CToolBar::KEY_X), 7);
            EXPECT_EQ(first->GetStateValue(CToolBar::KEY_Y), 8);
            continue;
        }
        EXPECT_EQ(first->GetStateValue(CToolBar::KEY_FLOATING), c.floating);
        EXPECT_EQ(first->GetStateValue(CToolBar::KEY_X), c.x);
        EXPECT_EQ(first->GetStateValue(CToolBar::KEY_Y), c.y);
    }
}

// Closing a tool bar leaves it open; Toolbar.Close gets its title, and its handler hides it.
TEST_F(ToolBars, CloseGoesThroughTheCommand)
{
    second->close();
    EXPECT_TRUE(second->isVisible());
    // Stops the test if the command did not arrive, because the next line reads the first entry.
    ASSERT_EQ(main->Calls[guitest::ID_TOOLBAR_CLOSE].size(), 1u);
    EXPECT_EQ(main->Calls[guitest::ID_TOOLBAR_CLOSE][0], QStringList({"Debug"}));
    // The handler finds the bar by the title it is given. value(0) yields an empty string if there
    // is no argument, where an index would be out of range.
    main->OnTrigger[guitest::ID_TOOLBAR_CLOSE] = [this](const QStringList& args) {
        for (CToolBar* bar : CToolBar::FindToolBars())
            if (bar->windowTitle() == args.value(0))
                bar->hide();
    };
    second->close();
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(first->isVisible());
}

TEST(PopupMenu, FindActionAndEditIcons)
{
    QWidget widget;
    QAction copy("Cop&y Address"), copyAddress("&Copy Address"), paste("Paste"), other("Pasted");
    // Added ahead of the others, so it is the first of two actions that read "Copy Address" once
    // the "&" is removed. The lookup for "Copy" and the icon both go to this one, and copyAddress
    // stays without an icon.
    widget.addAction(&copy);
    CPopupMenu::AddActions(&widget, {&copyAddress, &paste, &other});
    EXPECT_EQ(widget.actions().size(), 4);
    EXPECT_EQ(CPopupMenu::FindAction(&widget, "Copy"), &copy); // "Copy Address" without "&"
    EXPECT_EQ(CPopupMenu::FindAction(&widget, "Paste"), &paste);
    // Unlike the colour and font ids, action texts are matched with regard to case.
    EXPECT_EQ(CPopupMenu::FindAction(&widget, "copy"), nullptr);
    EXPECT_EQ(CPopupMenu::FindAction(nullptr, "Copy"), nullptr);
    EXPECT_FALSE(copy.icon().isNull());
    EXPECT_TRUE(copyAddress.icon().isNull());
    EXPECT_FALSE(paste.icon().isNull());
    EXPECT_TRUE(other.icon().isNull());
}

TEST(PopupMenu, ExecWithoutChoiceGivesNull)
{
    CPopupMenu menu(QPoint(10, 10));
    menu.addAction("One");
    // Exec blocks until the menu goes away, so the close is queued first. Closing without a choice
    // gives null.
    QTimer::singleShot(20, &menu, [&] { menu.close(); });
    EXPECT_EQ(CPopupMenu::Exec(&menu, QPoint(50, 50)), nullptr);
    // Return triggers the active action, so one has to be made active first. The same menu object
    // is run a second time, which shows that an earlier run without a choice leaves nothing
    // behind.
    QTimer::singleShot(20, &menu, [&] {
        menu.setActiveAction(menu.actions().first());
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    EXPECT_EQ(CPopupMenu::Exec(&menu, QPoint(50, 50)), menu.actions().first());
}

// The titled separator: a rounded bar in the palette's Mid colour with the title in Light, 10 pixels in.
TEST(PopupMenu, TitledSeparatorPixels)
{
    CMenuSeparator separator;
    separator.SetTitle("Recent");
    separator.resize(120, separator.height());
    EXPECT_EQ(separator.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(separator.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    const QImage image = guitest::Grab(&separator);
    const QPalette& pal = separator.palette();
    const QRgb mid = pal.color(QPalette::Mid).rgba();
    // x=5 is inside the bar but left of where the title starts, so only the bar's own colour can
    // be there. The next check at (60, 1) lies right of the title columns scanned below, in the
    // first row within the one-pixel margin.
    EXPECT_EQ(image.pixel(5, image.height() / 2), mid);
    EXPECT_EQ(image.pixel(60, 1), mid);
    EXPECT_NE(image.pixel(0, 0), mid); // outside the rectangle less one pixel
    // Looks for at least one pixel in the exact Light colour. The smoothed edges of the letters
    // may be blends, so not every title pixel would match.
    bool title = false;
    for (int x = 10; x < 40; ++x)
        for (int y = 0; y < image.height(); ++y)
            title |= image.pixel(x, y) == pal.color(QPalette::Light).rgba();
    EXPECT_TRUE(title);
    for (int x = 0; x < 10; ++x) // no title before 10 pixels right of the bar's left edge
        for (int y = 0; y < image.height(); ++y)
            EXPECT_NE(image.pixel(x, y), pal.color(QPalette::Light).rgba()) << x << "," << y;
}

} // namespace
