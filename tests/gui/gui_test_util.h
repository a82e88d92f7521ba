#pragma once
// Shared pieces of the framework's tests: the application (offscreen, Fusion, DejaVu fonts, settings in a
// temporary folder), a main window whose command actions are linked to the real command table and record
// the arguments their handlers get, a dialog hook that answers modal dialogs, and pixel helpers.
#include "gui/framework/guihostif.h"

#include <QAction>
#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace guitest {

// Command ids the framework performs.
constexpr int ID_EDIT_COLOR = 18;
constexpr int ID_EDIT_FONT = 19;
constexpr int ID_TOOLBAR_CLOSE = 103;

// A QMainWindow named "MainWindow" with the actions of Edit.Color, Edit.Font and Toolbar.Close linked to
// the command table. Every trigger appends the command's arguments to Calls[id]; OnTrigger[id] runs after.
class CTestMainWindow : public QMainWindow
{
public:
    CTestMainWindow();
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

// Clicks the standard button of the dialog's first button box; the box's answer.
int ClickButton(QDialog* dialog, int standardButton);

// The widget painted into an image of its size.
QImage Grab(QWidget* widget);
// Columns that hold a pixel different from the background in the rows of the image.
bool ColumnHasInk(const QImage& image, int x, QRgb background);

// Runs the event loop for the time (timers fire).
void Wait(int ms);

} // namespace guitest
