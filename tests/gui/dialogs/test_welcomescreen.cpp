// The welcome screen's choices, the recent list and its keys.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "gui/dialogs/welcomescreen.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace guitest;

// Every choice closes the screen, so each case builds a new one.
TEST(WelcomeScreen, ChoicesAndRecentProjects)
{
    // The last case clicks the recent button without any recent projects: the screen still closes,
    // but as the empty choice and with no path.
    const struct
    {
        int button; // 0 empty, 1 new, 2 existing, 3 recent
        bool withRecent;
        int choice;
        const char* path;
    } cases[] = {{0, true, 0, ""}, {1, true, 1, ""}, {2, true, 2, ""}, {3, true, 3, "/p/a.vdebug"}, {3, false, 0, ""}};
    for (const auto& c : cases) {
        CWelcomeScreen screen;
        // The text of the action is the project's path. With two entries given, the recent button
        // takes the first.
        QAction a(QStringLiteral("/p/a.vdebug"));
        QAction b(QStringLiteral("/p/b.vdebug"));
        if (c.withRecent)
            screen.SetRecentProjects({&a, &b});
        EXPECT_EQ(screen.Ui.buttonDropDown->isEnabled(), c.withRecent);
        QPushButton* buttons[] = {screen.Ui.buttonStartEmpty, screen.Ui.buttonCreateNew, screen.Ui.buttonLoadExisting,
                                  screen.Ui.buttonLoadRecent};
        screen.show();
        buttons[c.button]->click();
        EXPECT_EQ(screen.m_Choice, c.choice) << c.button;
        EXPECT_EQ(screen.GetProjectPath(), QString::fromLatin1(c.path));
        EXPECT_FALSE(screen.isVisible());
    }
}

TEST(WelcomeScreen, DropDownReturnAndEscape)
{
    CWelcomeScreen screen;
    QAction a(QStringLiteral("/p/a.vdebug"));
    QAction b(QStringLiteral("/p/b.vdebug"));
    screen.SetRecentProjects({&a, &b});
    EXPECT_EQ(screen.Ui.buttonLoadRecent->text(), QStringLiteral("  Open &Recent Project "));
    EXPECT_TRUE(dialogtest::SaveScreenshot(&screen, QStringLiteral("welcome")));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&screen, &escape);
    // The screen has to be left through one of its choices, so Escape must not close it.
    EXPECT_TRUE(screen.isVisible()) << "no Cancel";

    // Picks the second entry, so the result cannot be confused with the first one, which the
    // recent button would take. For a shorter list value gives null instead of failing.
    GUI_SetMenuHook([](QMenu* menu, const QPoint&) { return menu->actions().value(1); });
    screen.Ui.buttonDropDown->click();
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(screen.m_Choice, int(CWelcomeScreen::CHOICE_RECENT));
    EXPECT_EQ(screen.GetProjectPath(), QStringLiteral("/p/b.vdebug"));

    // The first screen has already made its choice, so the key needs a fresh one.
    CWelcomeScreen keyed;
    keyed.SetRecentProjects({&a});
    keyed.show();
    keyed.Ui.buttonLoadRecent->setFocus();
    // Qt::Key_Enter is the key on the keypad; the main one is Key_Return.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    QApplication::sendEvent(&keyed, &enter);
    // Lets the event loop run, since the choice need not be made by the time sendEvent returns.
    Wait(250);
    EXPECT_EQ(keyed.m_Choice, int(CWelcomeScreen::CHOICE_RECENT));
    EXPECT_EQ(keyed.GetProjectPath(), QStringLiteral("/p/a.vdebug"));
}
