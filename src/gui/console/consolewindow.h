#pragma once
// The console: the program log, command echoes and results in one coloured, time-stamped view, fed from
// any thread through a process-wide ring of fixed-size records that the GUI thread drains on a short
// timer; below it the command line, whose lines run rows of the command table, with a history.
#include "gui/framework/window.h"

#include "foundation/hostif.h"
#include "foundation/types.h"
#include "script/actionregistry.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

class CTimer;
class QAction;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTextEdit;

// One record of the ring.
struct CONSOLE_MSG
{
    U8 Used;         // 1 while the record waits for the drain
    U8 NewParagraph; // 1: starts a paragraph of the view and a line of the log file
    U8 Monospace;    // 1: the fixed-pitch match of the console font
    U32 Color;       // ARGB, used with ColorIndex -1
    I32 ColorIndex;  // -1 Color; 0..39 a row of the colour table; else black
    U32 NumLines;    // "\n" count + 1
    char acText[1001];
    I64 TimeStamp; // microseconds since the console was created
};

enum
{
    CONSOLE_RING_SIZE = 1000,
    CONSOLE_MAX_TEXT = 1000,
    CONSOLE_DRAIN_PER_TICK = 100,
    CONSOLE_UPDATE_MS = 100,
    CONSOLE_HISTORY_MAX = 11,
    // Lines the output view and the time-stamp column keep: every command echoes a line, so a long session
    // would otherwise grow the process by each step's lines; the oldest go first (the log file keeps all).
    CONSOLE_MAX_LINES = 10000,
    ID_HELP_COMMANDS = 58,
};

class CConsoleWindow : public CWindow, public IConsoleSink, public IActionConsole
{
    Q_OBJECT
public:
    explicit CConsoleWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CConsoleWindow() override;

    // The process-wide console; created with the parent on first use (GUI thread only then).
    static CConsoleWindow* Instance(QWidget* parent = nullptr);
    // True from the end of the first console's construction on.
    static bool IsReady();

    // Any thread. An empty text posts nothing; a full ring drops the message.
    static void Post(const QString& text, const QColor& color, bool monospace);
    // Qt::transparent stands for the palette text colour.
    static void Print(QString text, QColor color, bool monospace);
    static int PrintLines(const QStringList& lines, QColor color);

    // IConsoleSink (the program log): kind 1 is monospace.
    void Post(const QString& text, const QColor& color, int kind) override { Post(text, color, kind == 1); }
    void Print(const QString& text, const QColor& color, int kind) override { Print(text, color, kind == 1); }
    // IActionConsole.
    void PrintCommandDisabled(const QString& line) override;
    int ExecuteCommandLine(const QString& line) override { return ExecuteCommand(line) == 1 ? 1 : 0; }

    QString GetName() const override;
    QString GetDisplayName() override { return GetName(); }
    QString GetEmptyWindowText(DEBUG_STATES) override { return QString(); }
    bool IsEmpty() override { return false; }

    // The lines of the output view (tests, the main window's checks).
    QStringList GetLines() const;
    QStringList GetTimeStampLines() const;
    QStringList GetHistory() const { return m_History; }
    QLineEdit* GetInputLine() const { return m_LineEdit; }
    QTextEdit* GetOutputView() const { return m_TextEditor; }
    QTextEdit* GetTimeStampView() const { return m_TextEditorTS; }
    CTimer* GetUpdateTimer() const { return m_UpdateTimer; }
    // The ring's contents, oldest first (tests).
    static int GetPendingCount();

public slots:
    bool IsEscapeKeyOpActive() override;
    void Update();
    void Clear() override;
    void CancelOperation() override;
    void SetFont(int id, QFont& font) override;
    void SetPreference(int id, I64 value) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    void SetLogFile(QString path);
    void SetSidebarVisible(bool visible);
    int ExecuteCommand(QString line);
    void AddCommandListener(CWindow* window);
    void RemoveCommandListener(CWindow* window);
    // The windows whose performed commands the console echoes, in the order they were added.
    const QList<CWindow*>& GetCommandListeners() const { return m_Listeners; }
    void PrintCommandHelp();
    void ResizeSidebarToOptWidth();
    bool OnInputFieldKeyPressed(QKeyEvent* event);
    void OnCommandEntered(QString line);
    void OnContextMenuRequested(QPoint pos) override;
    void OnEditorContextMenuRequested(QPoint pos);
    void OnSidebarContextMenuRequested(QPoint pos);
    void OnUpdateTimerTimeout();
    void OnActionHelpTriggered();
    void OnActionShowSidebarTriggered();
    void OnActionTriggered(QAction* action);
    void OnActionPerformed(QAction* action);

public:
    void ConnectSignals() override;
    void UpdateActions() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QAction* actionConsoleHelp;
    QAction* actionConsoleShowSidebar;

private:
    static void _PutRingSlot(const CONSOLE_MSG& msg, U32 pos);
    void _RenderMessage(const CONSOLE_MSG& msg);
    void _AppendTimeStamps(I64 timeStamp, U32 numLines);
    void _PrintCommandResult(QString command, const QString& result);
    void _EchoCommand(const QString& text);
    void _LoadHistory();
    void _SaveHistory();
    void _UpdateScrollBarRow(bool show);
    bool _HasHorizontalRange() const;

    QTextEdit* m_TextEditor;
    QTextEdit* m_TextEditorTS;
    QFrame* m_LineTS;
    QFrame* m_FrameLineEdit;
    QFrame* m_FrameScrollbar;
    QWidget* m_CornerWidget;
    QLabel* m_LabelArrow;
    QLineEdit* m_LineEdit;
    CTimer* m_UpdateTimer;
    QStringList m_History;
    int m_HistoryPos = -1;
    QList<CWindow*> m_Listeners;
};

// Whether a command (by its name, "Target.ReadU8") answers with a value the console shows after it ran.
bool CONSOLE_AnswersValue(const QString& command);
// The console line of such a value: the command line without ";", then " = " and the value.
QString CONSOLE_FormatCommandValue(QString command, I64 value);
