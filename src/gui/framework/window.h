#pragma once
// CWindow: the base of every dockable tool window and of the main window. It follows the target (connect,
// halt, reset, step, resume, disconnect) by its window flags and update mode, shows an empty-window panel
// that says why there is nothing to show, runs Clear, display format, close, expand and collapse through the
// command table (so a click, a shortcut, a console line and a script take one road), tracks the keyboard
// focus, and keeps the stored window state that the user file carries (window state text).
//
// A window is a device event listener; like every listener it registers once it is completely built: create
// windows through CWindow::Create, or call RegisterDeviceListener after construction. GUI thread only.
#include "gui/framework/timer.h"

#include "device/devicelistener.h"
#include "foundation/numfmt.h"
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QStringList>

#include <functional>
#include <utility>

class CDockWindow;
class CUserFile;
class QAction;
class QActionGroup;
class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QGestureEvent;
class QGridLayout;
class QLabel;
class QMenu;
class QPinchGesture;
class QPushButton;

typedef U32 WINDOW_FLAGS;
enum : U32
{
    WINDOW_FLAG_ACTIVATE_ON_HALT = 0x001,
    WINDOW_FLAG_BACKGROUND_UPDATE = 0x002,
    WINDOW_FLAG_CLEAR_ON_HIDE = 0x004,
    WINDOW_FLAG_CLEAR_ON_DISCONNECT = 0x008,
    WINDOW_FLAG_CONTENTS_MODIFIABLE = 0x010,
    WINDOW_FLAG_CONFIRM_CLEAR = 0x020,
    WINDOW_FLAG_RESIZE_ON_EXPAND = 0x040,
    WINDOW_FLAG_RESIZE_ON_COLLAPSE = 0x080,
    WINDOW_FLAG_FILTER_BAR_SHOWN = 0x100,
    WINDOW_FLAG_ACCEPT_DROPS = 0x200,
};

// How long a resumed target must run before the windows show it running: a line step halts well within it.
enum
{
    RUNNING_LOOK_DELAY_MS = 50,
};

enum WIN_UPDATE_MODES
{
    WIN_UPDATE_WHEN_VISIBLE = 0,
    WIN_UPDATE_WHEN_OPEN = 1,
    WIN_UPDATE_ALWAYS = 2,
};

enum DEBUG_STATES
{
    DEBUG_STATE_RUNNING = 1,
    DEBUG_STATE_HALTED = 2,
    DEBUG_STATE_DISCONNECTED = 3,
};

// Source language of the program (1 C, 2 C++) and the kinds of plug-ins the main window reports.
typedef I32 ELF_SRC_LANG;
enum PLUGIN_TYPES
{
    PLUGIN_TYPE_CORE = 0,
    PLUGIN_TYPE_RTOS = 1,
};

// Dock areas of the frames (Qt's dock-widget areas) and the floating frame.
enum
{
    DOCK_AREA_NONE = 0,
    DOCK_AREA_LEFT = 1,
    DOCK_AREA_RIGHT = 2,
    DOCK_AREA_BOTTOM = 8,
    DOCK_AREA_FLOATING = 22,
};

// Window state keys of the base class (subclasses use the free ids 7..12 and 14..99).
enum
{
    STATE_KEY_OPEN_WINDOW = 0,
    STATE_KEY_DOCK_AREA = 1,
    STATE_KEY_X = 2,
    STATE_KEY_Y = 3,
    STATE_KEY_W = 4,
    STATE_KEY_H = 5,
    STATE_KEY_FILTER_BAR_SHOWN = 6,
    STATE_KEY_DISPLAY_FORMAT = 13,
    STATE_NUM_VALUES = 100,
};

class CWindow : public QMainWindow, public CDeviceEventListener
{
    Q_OBJECT
public:
    CWindow(QWidget* parent = nullptr, const QString& name = QString(), Qt::WindowFlags flags = Qt::WindowFlags());
    ~CWindow() override;

    // A new window of type T, registered as device listener now that it is built.
    template <class T, class... A>
    static T* Create(A&&... args)
    {
        T* window = new T(std::forward<A>(args)...);
        window->RegisterDeviceListener();
        return window;
    }

    // The form: display-format, Clear and Add actions, and the empty-window panel.
    QAction* actionWinSetDisplayFormatAuto;
    QAction* actionWinSetDisplayFormatBinary;
    QAction* actionWinSetDisplayFormatDec;
    QAction* actionWinSetDisplayFormatHex;
    QAction* actionWinSetDisplayFormatChar;
    QAction* actionWinClear;
    QAction* actionWinAdd;
    QFrame* buttonFrame;
    QGridLayout* gridLayout;
    QFrame* frameOuter;
    QFrame* frameLabel;
    QLabel* labelEmptyWindow;
    QFrame* buttonFrameInner;
    QPushButton* buttonEmptyWindow;

    // The window name of an alias (old window names of scripts and saved layouts), else the name.
    static QString MapAliasName(const QString& name);
    // The first CWindow among the object's descendants; among the widget and its ancestors below the
    // top-level widget.
    static CWindow* FindChildWindow(QObject* object);
    static CWindow* FindParentWindow(QWidget* widget);
    // The window a widget belongs to: the one inside it when it is a dock frame, else the one around it.
    static CWindow* GetWindowOf(QWidget* widget);
    static void AddMenuSeparator(QMenu* menu, const QString& title);
    // The debug state from the device object: 3 not connected, 2 halted, 1 running.
    static DEBUG_STATES GetDebugState();
    // Connected to a target that answers: a session kept after its connection was lost reaches none.
    static bool IsTargetConnected();

    bool IsPCCurrent(U32 pc) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;

    // Applies one state line; the number of items accepted.
    static int ApplyStateText(CWindow* window, const QString& line);

signals:
    void StatusTextChanged();
    void ContentChanged();
    void DisplayFormatChanged(int format);
    void SizeChanged(int width, int height);
    void FocusChanged(bool focus);
    void FlagChanged(WINDOW_FLAGS flags, bool on);
    void FloatingStateChanged(bool floating);
    void VisibilityChanged(bool visible);
    void StateChanged(bool enabled);
    void ActivationChanged(bool active);
    void InstSelected(I64 addr);
    void BacktraceSelected(I64 index);
    void BacktraceSelectionChanged(I64 index);
    void SrcLocSelected(CSrcLoc loc, int mode = 0);
    void SymbolSelected(U64 symbol);
    void FuncSelected(ELF_SYM_HANDLE func);
    void TimeReferencesChanged();
    void TimeSelected(I64 time);
    void CallFrameSelected(int frame);
    void ActionTriggered(QAction* action);
    void ActionPerformed(QAction* action);

public slots:
    virtual void Clear();
    virtual void Repaint();
    virtual void Update(U32 pc);
    virtual void SetFont(int id, QFont& font);
    virtual void SetColor(int id, QColor& color);
    virtual void SetPreference(int id, I64 value);
    virtual void SetWindowTitle(QString title);
    virtual void ShowContextMenu(QPoint pos);
    virtual void SetSrcLanguage(ELF_SRC_LANG language);
    virtual void SetUpdateMode(WIN_UPDATE_MODES mode);
    virtual void SetEnabled(bool enabled);
    virtual void SetActive(bool active);
    virtual void ScrollToTop();
    virtual void ScrollToBottom();
    virtual void ScrollToLeft();
    virtual void ScrollToRight();
    virtual void ScrollBy(int dx, int dy);
    virtual void SetName(QString name);
    virtual void ApplyEditFocus();
    virtual void ClearStateBackup();
    virtual void BackupState(int id);
    virtual void RestoreState(int id, U32 flags = 0);
    virtual void ExpandAll();
    virtual void CollapseAll();
    virtual void CancelOperation();
    virtual void SetFlag(WINDOW_FLAGS flags, bool on);
    virtual void SetDisplayFormat(int format);
    virtual bool Connect(QObject* sender, const char* signal, QObject* receiver, const char* slot);
    virtual bool Disconnect(QObject* sender, const char* signal, QObject* receiver, const char* slot);
    virtual I64 PerformAction(int action, QVariant a0 = QVariant(), QVariant a1 = QVariant(), QVariant a2 = QVariant(),
                              QVariant a3 = QVariant(), I64 a4 = 0);
    virtual U8 GetDisplayFormat();
    virtual QStringList GetAliasNames();
    virtual QString GetName() const;
    virtual QString GetDisplayName();
    virtual QString GetClearAllPostfix();
    virtual QString GetEmptyWindowText(DEBUG_STATES state);
    virtual QString GetEmptyWindowButtonText(DEBUG_STATES state);
    virtual QPoint GetContextMenuPos(QContextMenuEvent* event);
    CDockWindow* GetDock() const;
    virtual QString GetStatusText();
    virtual WINDOW_FLAGS GetFlags();
    virtual bool TestFlag(WINDOW_FLAGS flags);
    virtual bool HasFocus();
    virtual bool IsMatched(QString name);
    virtual bool IsContentsModifiable();
    virtual bool IsEnabled();
    virtual bool IsEmpty();
    virtual bool IsOpen();
    virtual bool IsVisible();
    virtual bool IsObscured();
    virtual bool IsFloating();
    virtual bool IsActive();
    virtual bool IsEscapeKeyOpActive();
    virtual bool IsBackgrMemAccRequired();

    // Window state (the state line of the user file).
    virtual QList<int> GetStateKeys();
    virtual int GetStateKeyId(QString name);
    virtual QString GetStateKeyName(int id);
    virtual QString GetStateValueText(int id);
    virtual int GetStateValue(int id, bool stored);
    virtual bool IsStateKeyExcluded(int id);
    virtual bool SetStateValue(QString name, QString value);
    virtual int ParseStateValue(int id, QString text);
    virtual void ClearStoredState();
    virtual int FindStateEntry(CUserFile* file);
    virtual void RestoreWindowState(CUserFile* file);
    virtual QString GetStateText(CUserFile* file);

    virtual bool OnPaint(QWidget* widget);
    virtual void OnFocusChanged(bool focus);
    virtual void OnFocusChanged(QWidget* old, QWidget* now);
    virtual void OnDragEnter(QDragEnterEvent* event);
    virtual void OnDragDrop(QDropEvent* event);
    virtual void OnDisplayFormatChanged(int format);
    virtual void OnSizeChanged(int width, int height);
    virtual void OnFlagChanged(WINDOW_FLAGS flags, bool on);
    virtual void OnStateChanged(bool enabled);
    virtual void OnStatusChanged();
    virtual void OnGestureEvent(QGestureEvent* event);
    virtual void OnPinchGestureEvent(QPinchGesture* gesture);
    virtual void OnFloatingStateChanged(bool floating);
    virtual void OnVisibilityChanged(bool visible);
    virtual void OnActivationChanged(bool active);
    virtual void OnContextMenuRequested(QPoint pos);
    virtual void OnTimeReferencesChanged();
    virtual void OnGuiInitComplete();
    virtual void OnTimeSelected(I64 time);
    virtual void OnSrcLocSelected(CSrcLoc loc, int mode = 0);
    virtual void OnFuncSelected(ELF_SYM_HANDLE func);
    virtual void OnSymbolSelected(U64 symbol);
    virtual void OnInstSelected(I64 addr);
    virtual void OnBacktraceSelected(I64 index);
    virtual void OnBacktraceSelectionChanged(I64 index);
    virtual void OnEmptyWindowButtonClicked();
    virtual void OnContentChanged();
    virtual void OnActionAddTriggered();
    virtual void OnActionClearTriggered();
    virtual void OnActionTriggered();
    virtual void OnActionPerformed();
    virtual void OnActionSetDispFormTriggered();
    virtual void OnCallFrameEvaluated(int frame);
    virtual void OnCallFrameSelected(int frame);
    virtual void OnCallStackUnwinded();
    virtual void OnSysVarChanged(int index, I64 value);
    virtual void OnPluginLoaded(QString path, PLUGIN_TYPES kind);
    virtual void OnPluginUnloaded(QString path, PLUGIN_TYPES kind);
    virtual void OnPluginReconfigured(QString path, PLUGIN_TYPES kind);
    virtual void OnDataFileOpened(QString path);
    virtual void OnDataFileAboutToDownload(QString path);
    virtual void OnDataFileDownloaded(QString path);
    virtual void OnProjectFileOpened(QString path);
    virtual void OnProjectFileClosed(QString path);
    virtual void OnDeactivateTimerTimeout();
    virtual void OnWindowOpened(CWindow* window);
    virtual void OnWindowClosed(CWindow* window);
    virtual void OnOpened();
    virtual void OnClosed();

public:
    virtual void NotifyContentChanged();
    virtual void ConnectSignals();
    virtual void AddDisplayFormatMenu(QPoint pos, QMenu* menu);
    virtual void SetContentVisible(bool visible);
    virtual void UpdateActions();
    virtual void UpdateEmptyWindowInfo();
    virtual void StartDeactivateTimer(int ms);
    virtual QRect GetEmptyTextSize(QString text);
    virtual QRect GetEmptyButtonSize(QString icon);

    // Device events.
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    // What the window shows without a target, as after a disconnection (its values are no longer the target's).
    void OnDeviceConnectionLost() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceSetBPDone(U32 addr) override;
    void OnDeviceSetBPFailed(U32 addr) override;
    void OnDeviceClearBPDone(U32 addr) override;
    void OnDeviceClearBPFailed(U32 addr) override;

    // Read-only access for tests and the main window.
    CTimer* GetDeactivateTimer() const { return m_DeactivateTimer; }
    WIN_UPDATE_MODES GetUpdateMode() const { return m_UpdateMode; }
    bool IsOpenedMember() const { return m_Opened; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // The common halt handling of a halt, reset or step.
    void HaltUpdate(U32 pc, bool afterHalt);
    // Shows what marks the target as running only when it still runs a moment after it resumed: a step that
    // halts at once paints none of it (no flicker, and the halt's paint does not wait behind it). A later call
    // replaces a pending one.
    void ShowRunningLater(std::function<void()> show);
    void RemoveFixedSize();

    int m_StoredState[STATE_NUM_VALUES] = {};

private:
    void SetupForm();
    void ScrollBars(int mode, int dx, int dy);

    bool m_Enabled = true;
    bool m_Active = false;
    bool m_Opened = false;
    bool m_HasFocus = false;
    int m_DisplayFormat = DISPLAY_FORMAT_DEFAULT;
    WINDOW_FLAGS m_Flags = WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT;
    WIN_UPDATE_MODES m_UpdateMode = WIN_UPDATE_WHEN_VISIBLE;
    CTimer* m_DeactivateTimer = nullptr;
    CTimer* m_RunningLookTimer = nullptr; // made at the first resume
    std::function<void()> m_RunningLook;
    CDockWindow* m_Dock = nullptr;
    QActionGroup* m_FormatGroup = nullptr;
};

Q_DECLARE_METATYPE(WIN_UPDATE_MODES)
Q_DECLARE_METATYPE(PLUGIN_TYPES)
