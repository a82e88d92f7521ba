#pragma once
// Shared pieces of the main window's tests.
#include "foundation/types.h"

#include <QEvent>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

class CMainWindow;
class CModelViewWindow;
class CWindow;
class QAbstractItemView;
class QApplication;
class QModelIndex;
class QProgressDialog;
class QTimer;

namespace apptest {

// The folder that XDG_CONFIG_HOME names for the whole test run (the settings store lives there).
QTemporaryDir& ConfigDir();

// The application of a test process: offscreen, Fusion style, DejaVu fonts, the settings store in
// configDir (XDG_CONFIG_HOME), the start-drag distance of the program, the GUI thread recorded.
QApplication* CreateTestApplication(const char* name, const QString& configDir);

// Runs the event loop for the time (timers fire).
void Wait(int ms);
// Runs the event loop until the condition holds or the time is up; whether it holds.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000);
// Runs the event loop until a stretch of the given length passes without an event of the type reaching the
// object (at most 40 stretches): what earlier work still had to deliver has arrived.
void WaitForQuiet(QObject* watched, QEvent::Type type, int stretchMs);
// Waits until the shown main window has run its opening step (its console holds the probe library line); false
// when it never did.
bool FirstShowDone();
// The progress dialog of long work while it is up, else null.
QProgressDialog* LongWorkDialog();
// While alive: Cancel of the long work's progress dialog is clicked through the window system as soon as the
// dialog is on the screen, once; the dialog's text then.
class CProgressCancelClick
{
public:
    CProgressCancelClick();
    ~CProgressCancelClick();
    CProgressCancelClick(const CProgressCancelClick&) = delete;
    CProgressCancelClick& operator=(const CProgressCancelClick&) = delete;
    bool Clicked() const { return m_Clicked; }
    QString ShownText() const { return m_ShownText; }

private:
    QTimer* m_Watcher;
    bool m_Clicked = false;
    QString m_ShownText;
};

// The entries a window's context menu shows for its current row: object names (actions without one by their
// text), "-" between groups. The entry of the object name pick, when given, is chosen.
QStringList ContextMenuEntries(CWindow* window, const char* pick = nullptr);
// Clicks the first cell of a model row of the window through the window system, as a user does (the right
// button opens the row's context menu); the point clicked, in the viewport.
QPoint ClickRow(CModelViewWindow* window, const QModelIndex& source, Qt::MouseButton button = Qt::LeftButton);
// Types the text into the view's cell through its line editor and commits it with Return, as a user does;
// false when the cell opens no editor.
bool TypeIntoCell(QAbstractItemView* view, const QModelIndex& cell, const QString& text);

// The command table's target register and memory commands.
enum TARGET_COMMAND_ID
{
    ID_TARGET_SET_REG = 185,
    ID_TARGET_GET_REG = 186,
    ID_TARGET_WRITE_U64 = 187,
    ID_TARGET_WRITE_U32 = 188,
    ID_TARGET_WRITE_U16 = 189,
    ID_TARGET_WRITE_U8 = 190,
    ID_TARGET_READ_U32 = 191,
    ID_TARGET_READ_U16 = 192,
    ID_TARGET_READ_U8 = 193,
};

// A command's answer: its result text and numeric result.
struct COMMAND_ANSWER
{
    QString Text;
    I64 Value = 0;
};
// Writes the bytes into the file, its folder made first; the path.
QString WriteFile(const QString& path, const QByteArray& bytes);
// Answers every dialog with the standard button that *answer names when the dialog has it (1 Yes, 0 No,
// 2 Cancel), else with *answer itself; appends each dialog's title to seen, with withTexts also "|" and the
// texts of its labels.
void AnswerDialogs(const int* answer, QStringList* seen, bool withTexts = false);

// Performs the command like a console line: arguments set, the result text cleared, the action triggered;
// the numeric result of an earlier run stays unless the handler stores one.
COMMAND_ANSWER RunCommand(int id, const QStringList& args);

// Test suites over the real main window: built, sized and shown once per suite, deleted after it.
class CMainWindowSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static CMainWindow* Main;
};

} // namespace apptest
