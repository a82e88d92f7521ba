/*
 * Holds the terminal's state and declares the steps that act on it. User actions, device events
 * and project or data file events come in through public slots and overrides, while the private
 * apply, start and stop methods deal with the SWO, MBX and semihosting channels. SWO and MBX each
 * have a capture flag and a byte counter here; semihosting has a configuration string instead. One
 * poll timer, one output view and one input line serve the whole window, so a change made for one
 * channel can touch the others.
 */
#pragma once
// The terminal: the target program's own text over semihosting, SWO and the MBX channel, with the window's
// notes (">> ..."), within a size limit and copied to a log file; its input line answers a pending
// semihosting console read or goes to the MBX channel. It switches, starts, polls and restarts the capture
// of the three channels as the target connects, runs, halts, resets and downloads.
#include "gui/framework/window.h"

#include "foundation/types.h"

#include <QStringList>

// Only pointers and references to these classes appear below, so forward declarations are enough.
// Code that calls through the getters has to include the full Qt or timer header itself.
class CTimer;
class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

class CTerminalWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CTerminalWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CTerminalWindow() override;

    QString GetName() const override;
    QString GetDisplayName() override { return GetName(); }
    QString GetEmptyWindowText(DEBUG_STATES) override { return QString(); }

    // These getters hand out the window's own objects without passing on ownership, so callers
    // must not delete them or keep them beyond the window's life.
    QPlainTextEdit* GetOutputView() const { return m_TextEditor; }
    QLineEdit* GetInputLine() const { return m_LineEdit; }
    CTimer* GetPollTimer() const { return m_PollTimer; }
    QString GetText() const;
    U64 GetDataCount() const { return m_DataCount; }
    QString GetSemihostingConfig() const { return m_SemihostingConfig; }
    QStringList GetInputHistory() const { return m_History; }
    // The bytes SendMBX gives the device for a line (end of line and zero termination applied).
    static QByteArray MakeMBXBytes(const QString& text);
    static int GetEmptyPollCount();

signals:
    void TextEntered(QString text);

public slots:
    void Clear() override;
    void ClearSelection();
    void CancelOperation() override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    void SetPreference(int id, I64 value) override;
    void SetFont(int id, QFont& font) override;
    bool IsEmpty() override;
    bool IsBackgrMemAccRequired() override;
    bool IsEscapeKeyOpActive() override;
    // The two overloads let a string literal bind to the const char* form without building a
    // QString first. A connection by member pointer has to pick one of them with qOverload.
    void AddText(QString text);
    void AddText(const char* text);
    void ConfigSemihosting(QString config);
    // This and IsCapturingMBX return the stored flag and do not ask the device, so they tell what
    // was selected in this window.
    bool IsCapturingSWO() { return m_CaptureSWO; }
    bool IsCapturingMBX() { return m_CaptureMBX; }
    bool IsSemihostingEnabled();
    void RestartSWO();
    void RestartMBX();
    void RestartSemihosting();
    void SetSuppressControlCharacters(bool on);
    void SetInputBoxFocus();
    void SetCaptureSWO(bool on);
    void SetCaptureMBX(bool on);
    void SetCaptureSemihosting(bool on);
    void SetLogFile(QString path);
    void SendMBX(QString text);
    void OnContextMenuRequested(QPoint pos) override;
    bool OnInputFieldKeyPressed(QKeyEvent* event);
    void OnDataFileOpened(QString path) override;
    void OnDataFileAboutToDownload(QString path) override;
    void OnDataFileDownloaded(QString path) override;
    void OnProjectFileOpened(QString path) override;
    void OnActionEnableSWOTriggered();
    void OnActionEnableMBXTriggered();
    void OnActionEnableSemihostingTriggered();
    void OnActionClearOnResetTriggered();
    void OnActionEchoInputTriggered();
    void OnActionZeroTermInputTriggered();
    void OnUpdateTimerTimeout();
    void OnEndOfLineMenuActionTriggered(QAction* action);
    void OnVisibilityChanged(bool visible) override;
    void OnFocusChanged(bool focus) override;
    void OnTextEntered(QString text);
    void OnSysVarChanged(int index, I64 value) override;
    void UpdateActions() override;

public:
    void ConnectSignals() override;
    // Qt calls this before the watched object sees the event; returning true ends the event there,
    // so anything not handled has to be passed on with false.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The override marks matter in this block: if a signature in CWindow changes, the build fails
    // instead of leaving a handler that is no longer called.
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceRunToSymbolDone(U32 pc) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceStartSWOTraceFailed(U32 coreHz, U32 swoHz, U32 portMask) override;
    void OnDeviceReadSWOTraceDone(U32 port, U32 size, U32 read, U8* data) override;
    void OnDeviceStartMBXFailed() override;
    void OnDeviceWriteMBXDone(U32 channel, U32 size, const char* data) override;
    void OnDeviceWriteMBXFailed(U32 channel, U32 size, U32 written, const char* data) override;
    void OnDeviceReadMBXDone(U32 channel, U32 size, U32 read, char* data) override;
    void OnDeviceMeasureCoreSpeedDone(U32 hz) override;
    void OnDeviceMeasureCoreSpeedFailed() override;

    // The action pointers have no initialiser here, so they hold no usable value until the
    // constructor assigns them.
    QAction* actionTerminalEnableSWO;
    QAction* actionTerminalEnableSemi;
    QAction* actionTerminalEnableMBX;
    QAction* actionTerminalClearOnReset;
    QAction* actionTerminalZeroTermInput;
    QAction* actionTerminalEchoInput;

private:
    bool _IsConnected();
    bool _IsHalted();
    void _ApplySWOCapture();
    void _StartSWOCapture();
    void _StartSWO();
    void _StopSWO();
    void _ApplyMBXCapture();
    void _StartMBX();
    void _StopMBX();
    void _ApplySemihosting();
    void _InitSemihosting();
    void _DeInitSemihosting();
    void _RequestChannelData();
    void _StartPolling();
    void _AutoEnableMBX();
    I64 _GetMBXControlBlockAddr();
    void _AddBanner();
    QMenu* _AddEndOfLineMenu(QMenu* menu);
    bool _ClearOnReset();

    // Like the actions, these four pointers start without a value and must be set before a getter
    // or event handler uses them.
    QPlainTextEdit* m_TextEditor;
    QLineEdit* m_LineEdit;
    QLabel* m_Label;
    CTimer* m_PollTimer;
    // Counted in 64 bits, so it keeps growing past 4 GB of data, unlike the 32-bit counters of the
    // channels below.
    U64 m_DataCount = 0;
    bool m_BannerLast = false; // the last text added is the reset banner
    QString m_SemihostingConfig;
    QStringList m_History;
    // -1 is not a valid position in m_History, so it can stand for no entry until the history is
    // used.
    int m_HistoryPos = -1;
    bool m_CaptureSWO = false;
    bool m_CaptureMBX = false;
    U32 m_ResetPC = 0;
    I32 m_SWOBytes = 0;
    I32 m_MBXBytes = 0;
};
