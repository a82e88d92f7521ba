// The warnings dialog: its buttons' texts and results, Escape, the title clean-up and the preference switch.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "foundation/sysvars.h"
#include "gui/dialogs/warningsdialog.h"
#include "script/actionregistry.h"
#include "script/vscript.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace guitest;

using namespace dialogtest;

TEST(WarningsDialog, FormAndButtonTexts)
{
    CWarningsDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("WarningsDialog"));
    EXPECT_EQ(dialog.Ui.listBox->count(), 0);
    EXPECT_TRUE(dialog.isModal());
    QDialogButtonBox* box = dialog.Ui.buttonBox;
    EXPECT_EQ(box->button(QDialogButtonBox::Open)->text(), QStringLiteral("Edit"));
    // The doubled ampersand shows as a single one; a lone one would turn into a mnemonic.
    EXPECT_EQ(box->button(QDialogButtonBox::Retry)->text(), QStringLiteral("  Ignore && Do Not Show Again  "));
    // A new set of standard buttons brings Qt's texts back until the labels are set again.
    box->setStandardButtons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    // The call replaces the button objects, so button has to be asked again instead of keeping an
    // earlier pointer.
    EXPECT_NE(box->button(QDialogButtonBox::Open)->text(), QStringLiteral("Edit"));
    dialog.SetupButtons();
    EXPECT_EQ(box->button(QDialogButtonBox::Open)->text(), QStringLiteral("Edit"));

    dialog.AddWarning(QStringLiteral("first"));
    dialog.AddWarning(QStringLiteral("second"));
    ASSERT_EQ(dialog.Ui.listBox->count(), 2);
    EXPECT_EQ(dialog.Ui.listBox->item(1)->text(), QStringLiteral("second"));
    // Exactly this flag: a warning can be neither selected nor edited.
    EXPECT_EQ(dialog.Ui.listBox->item(0)->flags(), Qt::ItemIsEnabled);
    EXPECT_FALSE(dialog.Ui.listBox->item(0)->icon().isNull());
}

// Ignore and OK both mean go on and give 1, Cancel gives 0. Escape has its own result, 2, checked
// in the next test.
TEST(WarningsDialog, ButtonResults)
{
    const struct
    {
        QDialogButtonBox::StandardButton button;
        int result;
    } cases[] = {
        {QDialogButtonBox::Ignore, 1},
        {QDialogButtonBox::Ok, 1},
        {QDialogButtonBox::Cancel, 0},
    };
    for (const auto& c : cases) {
        CWarningsDialog dialog;
        // The box is cut down to the one button under test, so the result cannot come from
        // another.
        dialog.Ui.buttonBox->setStandardButtons(c.button);
        CDialogAnswer answer([&](QDialog* d) { return ClickButton(d, c.button); });
        EXPECT_EQ(dialog.Exec(QStringLiteral("Title"), QStringLiteral("Text")), c.result) << c.button;
        EXPECT_EQ(answer.Count, 1);
    }
}

// Title and text are read inside the answer, since Exec is what sets them and it returns only
// after the dialog has ended.
TEST(WarningsDialog, EscapeAnswersTwoAndTitleLosesEllipsisAndMnemonic)
{
    CWarningsDialog dialog;
    QString title;
    QString text;
    CDialogAnswer answer([&](QDialog* d) {
        title = d->windowTitle();
        text = d->findChild<QLabel*>(QStringLiteral("labelAbove"))->text();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the dialog has already ended with 2,
        // and the 0 returned below does not replace that.
        QApplication::sendEvent(d, &escape);
        return 0;
    });
    // The text of a menu entry can thus serve as a title: the ampersand and the three dots are
    // removed.
    EXPECT_EQ(dialog.Exec(QStringLiteral("Set &Breakpoint..."), QStringLiteral("Below")), 2);
    EXPECT_EQ(title, QStringLiteral("Set Breakpoint"));
    EXPECT_EQ(text, QStringLiteral("Below"));
}

TEST(WarningsDialog, DoNotShowAgainSwitchesThePreferenceOffAndAccepts)
{
    CCommandRecorder recorder({ID_EDIT_PREFERENCE});
    CWarningsDialog dialog;
    // Retry is the standard button that carries the label "Ignore && Do Not Show Again", so it
    // gives 1 like Ignore.
    CDialogAnswer answer([](QDialog* d) { return ClickButton(d, QDialogButtonBox::Retry); });
    EXPECT_EQ(dialog.Exec(QStringLiteral("T"), QStringLiteral("X")), 1);
    ASSERT_EQ(recorder.Calls[ID_EDIT_PREFERENCE].size(), 1u);
    const QStringList& args = recorder.Calls[ID_EDIT_PREFERENCE][0];
    ASSERT_EQ(args.size(), 4);
    // The preference is named by its table name, and its new value is the text that stands for 0.
    // Both are taken from the table and not spelled out here.
    EXPECT_EQ(args[0], QString::fromLatin1(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG)->sName));
    EXPECT_EQ(args[1], SysVars::GetValueTextByIndex(PREF_SHOW_PROJECT_WARNINGS_DIALOG, 0));
    EXPECT_EQ(args[2], QStringLiteral("true"));
    EXPECT_EQ(args[3], QStringLiteral("true"));
}

TEST(WarningsDialog, EditOpensTheProjectFileEachTimeAndKeepsTheDialogOpen)
{
    // Catches the opened addresses, so both clicks can be counted and their target compared.
    CUrlRecorder urls;
    QTemporaryDir dir;
    const QString path = WriteProjectFile(dir.path(), "void OnProjectLoad (void) {\n}\n");
    VScript::SetFilePath(path);
    CWarningsDialog dialog;
    bool visibleAfterEdit = false;
    CDialogAnswer answer([&](QDialog* d) {
        d->show();
        ClickButton(d, QDialogButtonBox::Open);
        // The second click proves that the first neither closed the dialog nor used the button up.
        ClickButton(d, QDialogButtonBox::Open);
        // Has to be read here, because the Cancel that follows closes the dialog.
        visibleAfterEdit = d->isVisible();
        return ClickButton(d, QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(dialog.Exec(QStringLiteral("T"), QStringLiteral("X")), 0);
    EXPECT_TRUE(visibleAfterEdit);
    // Cleared before the ASSERT, so that a failure does not leave a path into the temporary
    // directory behind.
    VScript::SetFilePath(QString());
    ASSERT_EQ(urls.Urls.size(), 2);
    EXPECT_EQ(urls.Urls[1].toLocalFile(), path);
}

// Without a window manager nothing moves a dialog back onto the screen: with no active window and the pointer
// in a corner of the screen, the box comes up whole on the screen, its title bar included.
TEST(WarningsDialog, ComesUpOnTheScreenWhereverThePointerIs)
{
    // A window left active by an earlier test would break the precondition; this stops with a
    // clear message instead of a puzzling position.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    // The available area leaves out space reserved for panels, so it can be smaller than the
    // screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's bottomRight is the last point inside the area, so all three points are valid pointer
    // positions.
    for (const QPoint& pointer : {area.topLeft(), area.bottomRight(), area.center()}) {
        SCOPED_TRACE(pointer.x());
        // The pointer must be in place before Exec, which positions the dialog.
        QCursor::setPos(pointer);
        CWarningsDialog dialog;
        dialog.AddWarning(QStringLiteral("Project warning (2068): the target device has not been specified."));
        QRect frame;
        int titleBar = 0;
        CDialogAnswer answer([&](QDialog* d) {
            titleBar = d->style()->pixelMetric(QStyle::PM_TitleBarHeight);
            // The size of a widget does not include its window frame, so the height the style
            // gives a title bar is added by hand. Without it a box touching the lower edge would
            // pass although it does not fit.
            frame = QRect(d->pos(), d->size() + QSize(0, titleBar));
            return 0;
        });
        dialog.Exec(QStringLiteral("Project File Warnings"), QStringLiteral("The project file contains errors:"));
        // Contains is true only if the whole rectangle lies inside, not just a corner of it.
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}
