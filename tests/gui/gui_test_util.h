#pragma once
// Shared pieces of the framework's tests: the application (offscreen, Fusion, DejaVu fonts, settings in a
// temporary folder), a main window whose command actions are linked to the real command table and record
// the arguments their handlers get, a dialog hook that answers modal dialogs, the console lines of the log,
// a breakpoint window that holds nothing, and pixel helpers.
#include "foundation/hostif.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/windowservices.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

namespace guitest {

// Command ids the framework performs.
constexpr int ID_EDIT_COLOR = 18;
constexpr int ID_EDIT_FONT = 19;
constexpr int ID_TOOLBAR_CLOSE = 103;

// A QMainWindow named "MainWindow" with the actions of the commands (Edit.Color, Edit.Font and Toolbar.Close
// unless told) linked to the command table. Every trigger appends the command's arguments to Calls[id];
// OnTrigger[id] runs after.
class CTestMainWindow : public QMainWindow
{
public:
    explicit CTestMainWindow(std::initializer_list<int> ids = {ID_EDIT_COLOR, ID_EDIT_FONT, ID_TOOLBAR_CLOSE});
    ~CTestMainWindow() override;
    std::map<int, std::vector<QStringList>> Calls;
    std::map<int, std::function<void(const QStringList&)>> OnTrigger;
};

// Answers every modal dialog with the function while alive; counts the dialogs it saw.
class CDialogAnswer
{
public:
    explicit CDialogAnswer(std::function<int(QDialog*)> answer);
    ~CDialogAnswer();
    int Count = 0;

private:
    std::function<int(QDialog*)> m_Answer;
};

// The console lines of the program log while alive.
class CConsoleLines : public IConsoleSink
{
public:
    CConsoleLines() { HOST_SetConsoleSink(this); }
    ~CConsoleLines() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    QStringList Lines;
};

// A breakpoint window without breakpoints, data breakpoints or tracepoints that changes nothing; tests
// override what they look at.
class CBreakpointServiceStub : public IBreakpointService
{
public:
    CBreakpoint GetBreakpointByAddr(U32) override { return {}; }
    CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc&) override { return {}; }
    CBreakpoint GetBreakpointByText(const QString&) override { return {}; }
    bool HasBreakpointAtAddr(U32, int, int) override { return false; }
    bool HasBreakpointAtSrcLoc(const CSrcLoc&, int, int) override { return false; }
    void SetSrcBreakpoint(const CSrcLoc&, int, int) override {}
    void ClearSrcBreakpoint(const CSrcLoc&) override {}
    void SetInstBreakpoint(U32, int, int) override {}
    void ClearAllBreakpoints() override {}
    void SetAllBreakpointTypes(int) override {}
    void UpdateBreakpoint(const CBreakpoint&) override {}
    QList<CWatchpoint> FindWatchpoints(const QStringList&) override { return {}; }
    void SetWatchpointsAsync(const QList<CWatchpoint>&) override {}
    void ClearWatchpointsAsync(const QList<CWatchpoint>&) override {}
    TP GetTracepoint(const QString&) override { return {}; }
    bool HasTracepointAtAddr(U64) override { return false; }
    void SetTracepoints(const QList<TP>&) override {}
    void ClearTracepoints(const QList<TP>&) override {}
    void ClearAllTracepoints() override {}
};

// Clicks the standard button of the dialog's first button box; the box's answer.
int ClickButton(QDialog* dialog, int standardButton);
// The application of a test program: offscreen, Fusion style and palette, DejaVu Sans 9, the settings of
// every format and scope in the folder. The name must live as long as the program.
QApplication* StartApplication(const char* name, const QString& settingsDir);

// The widget painted into an image of its size.
QImage Grab(QWidget* widget);
// Columns that hold a pixel different from the background in the rows of the image.
bool ColumnHasInk(const QImage& image, int x, QRgb background);

// Runs the event loop for the time (timers fire).
void Wait(int ms);
// Delivers every posted event, also those that delivering posts (a layout request goes up to the parents,
// an update to a paint), and what the event loop has ready: whatever the machine's load, what the calls so
// far made happen has happened.
void DeliverPostedEvents();

} // namespace guitest
