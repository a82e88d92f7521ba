/*
 * The common part of the program's windows: a QMainWindow that shows either its content or an
 * empty panel, offers display format, Add and Clear actions, and follows the debugged device.
 * Setters emit signals that ConnectSignals ties to the window's own slots, so much of the state
 * changes in the slot, not in the setter. IsEmpty decides between content and panel;
 * OnContentChanged, the device events and paintEvent bring the widgets in line with it. Halts,
 * resets and steps pass through HaltUpdate, which drops outdated PCs and windows their update mode
 * excludes before it calls Update. SetupForm has to run before ConnectSignals and UpdateActions,
 * which use the widgets it creates.
 */
#include "gui/framework/window.h"

#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGestureEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The menu handlers give these ids to ACTION_Perform together with the window's name instead of
// changing the window themselves.
constexpr int ID_WINDOW_SET_DISPLAY_FORMAT = 92;
constexpr int ID_WINDOW_CLEAR = 96;

// An accepted spelling and the window name it leads to. MapAliasName reads a row from left to
// right, GetAliasNames from right to left.
struct ALIAS_ROW
{
    const char* sAlias;
    const char* sName;
};

// The first matching row wins, so an alias should stand here once, while several aliases may share
// a name. No name on the right is itself an alias, so mapping a name twice changes nothing more;
// new rows should keep to that.
const ALIAS_ROW g_Aliases[] = {
    {"Threads", "Tasks"},
    {"Registers", "Registers 1"},
    {"Memory Content", "Memory"},
    {"Memory Content1", "Memory 1"},
    {"Memory Content2", "Memory 2"},
    {"Memory Content3", "Memory 3"},
    {"Memory Content4", "Memory 4"},
    {"Memory1", "Memory 1"},
    {"Memory2", "Memory 2"},
    {"Memory3", "Memory 3"},
    {"Memory4", "Memory 4"},
    {"Vantle Web Control", "Vantle Control Panel"},
    {"Data Breakpoints", "Break & Tracepoints"},
    {"Breakpoints", "Break & Tracepoints"},
    {"Breakpoints on Data", "Break & Tracepoints"},
    {"Tracepoints", "Break & Tracepoints"},
    {"Breakpoints/Tracepoints", "Break & Tracepoints"},
};

// Lowers a PC to the instruction alignment; all bits set stand for "none" and stay.
U32 _AlignPC(U32 pc, U32 align)
{
    // An alignment of 0 would make the modulo below divide by zero. With an alignment of 4, 0x1006
    // % 4 is 2 and the result 0x1004.
    if (pc == 0xFFFFFFFFu || align == 0)
        return pc;
    return pc - pc % align;
}

} // namespace

// The order matters: the timer exists before ConnectSignals connects it, the name is set before
// SetupForm fills in a missing one, and SetupForm creates the actions that the last two calls use.
// A derived class is not built yet at this point, so its own overrides cannot take part here.
CWindow::CWindow(QWidget* parent, const QString& name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    m_DeactivateTimer = new CTimer(this);
    // Null when the parent is no dock, and set here from the direct parent. GetDock instead
    // searches the chain of parents at each call.
    m_Dock = qobject_cast<CDockWindow*>(parent);
    // Below a parent, a sub window is no window of its own to Qt: isWindow() is false, so the
    // walks in FindParentWindow and _IsOnScreen can pass through it.
    setWindowFlags(name == QLatin1String("MainWindow") ? Qt::Window : Qt::SubWindow);
    setObjectName(name);
    SetupForm();
    setFocusPolicy(Qt::StrongFocus);
    buttonFrame->hide();
    m_DeactivateTimer->setSingleShot(true);
    m_DeactivateTimer->setInterval(500);
    CWindow::ConnectSignals();
    CWindow::UpdateActions();
}

// Runs while the object is still a complete CWindow; the Qt base classes are destroyed after this
// body.
CWindow::~CWindow() { UnregisterDeviceListener(); }

// Builds the actions and the empty panel as children of the window, so that Qt deletes them with
// it. To be called once, since a second call would create a second set. The label and button texts
// set here are placeholders until UpdateEmptyWindowInfo writes the real ones.
void CWindow::SetupForm()
{
    resize(278, 278);
    setWindowTitle(QStringLiteral("Window"));
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Window"));

    actionWinSetDisplayFormatAuto =
        GUI_MakeAction(this, "actionWinSetDisplayFormatAuto", QStringLiteral("&Default"),
                       QStringLiteral("Show Values in Data Type-Dependent Representation"),
                       QStringLiteral("Show Values in Data Type-Dependent Representation"), QStringLiteral("Alt+1"));
    actionWinSetDisplayFormatBinary =
        GUI_MakeAction(this, "actionWinSetDisplayFormatBinary", QStringLiteral("&Binary"),
                       QStringLiteral("Show Values in Binary Representation"),
                       QStringLiteral("Show Values in Binary Representation"), QStringLiteral("Alt+4"));
    actionWinSetDisplayFormatDec =
        GUI_MakeAction(this, "actionWinSetDisplayFormatDec", QStringLiteral("&Decimal"),
                       QStringLiteral("Show Values in Decimal Representation"),
                       QStringLiteral("Show Values in Decimal Representation"), QStringLiteral("Alt+3"));
    actionWinSetDisplayFormatHex =
        GUI_MakeAction(this, "actionWinSetDisplayFormatHex", QStringLiteral("&Hexadecimal"),
                       QStringLiteral("Show Values in Hexadecimal Representation"),
                       QStringLiteral("Show Values in Hexadecimal Representation"), QStringLiteral("Alt+2"));
    actionWinSetDisplayFormatChar =
        GUI_MakeAction(this, "actionWinSetDisplayFormatChar", QStringLiteral("Charac&ter"),
                       QStringLiteral("Show Values in Charachter Representation"),
                       QStringLiteral("Show Values in Charachter Representation"), QStringLiteral("Alt+5"));
    actionWinClear = GUI_MakeAction(this, "actionWinClear", QStringLiteral("&Clear"), QStringLiteral("Clear Table"),
                                    QStringLiteral("Clear Watched Data Window"), QStringLiteral("Del"));
    actionWinClear->setIcon(QIcon(QStringLiteral(":/Resources/Icons/broom.png")));
    actionWinAdd =
        GUI_MakeAction(this, "actionWinAdd", QStringLiteral("&Add..."), QStringLiteral("Add"), QString(), QString());
    actionWinAdd->setIcon(QIcon(QStringLiteral(":/Resources/Icons/plus-small-white.png")));

    // Checking one action of an exclusive group unchecks the one before, so UpdateActions needs to
    // check just the current format.
    m_FormatGroup = new QActionGroup(this);
    m_FormatGroup->setExclusive(true);
    for (QAction* action :
         {actionWinSetDisplayFormatAuto, actionWinSetDisplayFormatBinary, actionWinSetDisplayFormatDec,
          actionWinSetDisplayFormatHex, actionWinSetDisplayFormatChar}) {
        action->setCheckable(true);
        m_FormatGroup->addAction(action);
    }
    actionWinSetDisplayFormatAuto->setChecked(true);

    // The empty-window panel: a framed label and an optional button, centred between spacers.
    buttonFrame = new QFrame(this);
    buttonFrame->setObjectName(QStringLiteral("buttonFrame"));
    buttonFrame->setFrameShape(QFrame::NoFrame);
    gridLayout = new QGridLayout(buttonFrame);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    frameOuter = new QFrame(buttonFrame);
    frameOuter->setObjectName(QStringLiteral("frameOuter"));
    frameOuter->setFrameShape(QFrame::NoFrame);
    // Spacers in rows 0 and 5 and in columns 0 and 4 take up the free space and so keep
    // frameOuter, in row 2 across columns 1 to 3, in the middle.
    gridLayout->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 2);
    gridLayout->addItem(new QSpacerItem(5, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4, 4, 1);
    gridLayout->addItem(new QSpacerItem(5, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    gridLayout->addWidget(frameOuter, 2, 1, 1, 3);
    gridLayout->addItem(new QSpacerItem(5, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 0);
    gridLayout->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 2);

    auto* outerLayout = new QVBoxLayout(frameOuter);
    outerLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    outerLayout->setSpacing(0);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Preferred));
    frameLabel = new QFrame(frameOuter);
    frameLabel->setObjectName(QStringLiteral("frameLabel"));
    // The selector names the frame by its object name: a QLabel is a QFrame too, and a rule for
    // QFrame alone would draw a second border around the text.
    frameLabel->setStyleSheet(QStringLiteral("QFrame#frameLabel{border:1px solid gray; border-radius:5px}"));
    auto* labelLayout = new QVBoxLayout(frameLabel);
    labelLayout->setObjectName(QStringLiteral("verticalLayout"));
    labelLayout->setContentsMargins(7, 7, 7, 7);
    labelEmptyWindow = new QLabel(frameLabel);
    labelEmptyWindow->setObjectName(QStringLiteral("labelEmptyWindow"));
    labelEmptyWindow->setAlignment(Qt::AlignCenter);
    labelEmptyWindow->setText(QStringLiteral("TextLabel"));
    labelLayout->addWidget(labelEmptyWindow);
    outerLayout->addWidget(frameLabel);
    outerLayout->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Preferred));
    buttonFrameInner = new QFrame(frameOuter);
    buttonFrameInner->setObjectName(QStringLiteral("buttonFrameInner"));
    auto* buttonLayout = new QHBoxLayout(buttonFrameInner);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout"));
    buttonLayout->setSpacing(0);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    // This spacer and the one after the button share the spare width, so the button stays centred
    // at its own size.
    buttonLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonEmptyWindow = new QPushButton(buttonFrameInner);
    buttonEmptyWindow->setObjectName(QStringLiteral("buttonEmptyWindow"));
    buttonEmptyWindow->setText(QStringLiteral("Text"));
    buttonLayout->addWidget(buttonEmptyWindow);
    buttonLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    outerLayout->addWidget(buttonFrameInner);
}

// ---- static helpers ----

QString CWindow::MapAliasName(const QString& name)
{
    // The comparison is exact, case included: "Memory1" becomes "Memory 1", while "memory1" and
    // names that are no alias come back unchanged.
    for (const ALIAS_ROW& row : g_Aliases)
        if (name == QLatin1String(row.sAlias))
            return QLatin1String(row.sName);
    return name;
}

CWindow* CWindow::FindChildWindow(QObject* object) { return object ? object->findChild<CWindow*>() : nullptr; }

// The search starts at the widget itself, so a docked CWindow finds itself. It ends at the first
// top-level widget without testing it: a CWindow that is a top-level window, such as the main
// window, is not returned.
CWindow* CWindow::FindParentWindow(QWidget* widget)
{
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (auto* window = qobject_cast<CWindow*>(w))
            return window;
    return nullptr;
}

// The window inside counts for dock frames only: every other widget that holds windows (the main window)
// belongs to the window around it.
CWindow* CWindow::GetWindowOf(QWidget* widget)
{
    // A dock with no window inside falls through to the outward search. A null widget gives null,
    // which OnFocusChanged needs when the focus leaves the application.
    if (qobject_cast<QDockWidget*>(widget))
        if (CWindow* inside = FindChildWindow(widget))
            return inside;
    return FindParentWindow(widget);
}

void CWindow::AddMenuSeparator(QMenu* menu, const QString& title) { GUI_AddMenuSeparator(menu, title); }

DEBUG_STATES CWindow::GetDebugState()
{
    // The connection comes first, so the device is asked whether it is halted only when there is a
    // target.
    if (!IsTargetConnected())
        return DEBUG_STATE_DISCONNECTED;
    return CDevice::Instance()->IsHalted() ? DEBUG_STATE_HALTED : DEBUG_STATE_RUNNING;
}

// A lost connection counts as no target even while IsConnected still says yes.
bool CWindow::IsTargetConnected()
{
    CDevice* dev = CDevice::Instance();
    return dev->IsConnected() && !dev->IsConnectionLost();
}

bool CWindow::IsPCCurrent(U32 pc) const
{
    // Both PCs are lowered by the same alignment, so addresses within one instruction unit match:
    // with an alignment of 2, 0x101 and 0x100 both become 0x100. "None" matches only "none".
    const U32 align = Core::GetStaticInfo().InstAlign;
    return _AlignPC(pc, align) == _AlignPC(U32(CDevice::Instance()->GetPC()), align);
}

// ---- operations ----

void CWindow::Clear() { emit ContentChanged(); }

void CWindow::Repaint() { update(); }

// HaltUpdate and OnVisibilityChanged call this to fetch new data for a PC; the plain window has
// none to fetch.
void CWindow::Update(U32) {}

void CWindow::SetFont(int, QFont&) {}

void CWindow::SetColor(int, QColor&) {}

void CWindow::SetPreference(int, I64) {}

void CWindow::SetWindowTitle(QString title)
{
    if (title == windowTitle())
        return;
    setWindowTitle(title);
    // The frame around the window shows the title; the window's own area keeps its pixels, or every title that
    // follows the view (a scrolled address, a refresh rate) would repaint the whole window.
    if (QWidget* frame = parentWidget())
        frame->update(QRegion(frame->rect()) - geometry());
}

void CWindow::ShowContextMenu(QPoint pos) { OnContextMenuRequested(pos); }

void CWindow::SetSrcLanguage(ELF_SRC_LANG) {}

void CWindow::SetUpdateMode(WIN_UPDATE_MODES mode) { m_UpdateMode = mode; }

// Keeps a state of its own and leaves Qt's enabled state of the widget alone. The signal leads
// through OnStateChanged to OnContentChanged, which chooses content or panel anew.
void CWindow::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    emit StateChanged(enabled);
}

void CWindow::SetActive(bool active)
{
    // Before the check for no change: a window still active from the last halt has a timer running
    // since the resume, which would otherwise deactivate it during the new halt.
    if (active)
        m_DeactivateTimer->stop();
    if (active == m_Active)
        return;
    m_Active = active;
    emit ActivationChanged(active);
    Repaint();
}

// mode 0: vertical bars to their minimum, 1: to their maximum, 2: by (dx, dy). Only with one or two scroll
// bars: a window with more holds several views and none of them is "the" one to move.
void CWindow::ScrollBars(int mode, int dx, int dy)
{
    // The search covers all descendants, and a Qt scroll area has two bars even while they are
    // hidden, so one such view just fits the limit.
    const QList<QScrollBar*> bars = findChildren<QScrollBar*>();
    if (bars.isEmpty() || bars.size() > 2)
        return;
    for (QScrollBar* bar : bars) {
        const bool vertical = bar->orientation() == Qt::Vertical;
        // Qt limits the value to the bar's range, so a step past either end stops there.
        if (mode == 2)
            bar->setValue(bar->value() + (vertical ? dy : dx));
        else if (vertical)
            bar->setValue(mode == 0 ? bar->minimum() : bar->maximum());
    }
}

void CWindow::ScrollToTop() { ScrollBars(0, 0, 0); }

void CWindow::ScrollToBottom() { ScrollBars(1, 0, 0); }

// The large step relies on that limit: from 120 on a bar starting at 0, 120 - 65535 ends at 0. The
// vertical bar gets a step of 0 and stays.
void CWindow::ScrollToLeft() { ScrollBy(-65535, 0); }

void CWindow::ScrollToRight() { ScrollBy(65535, 0); }

void CWindow::ScrollBy(int dx, int dy) { ScrollBars(2, dx, dy); }

// The parent is renamed as well because GetName reads the parent's name first.
void CWindow::SetName(QString name)
{
    setObjectName(name);
    if (parentWidget())
        parentWidget()->setObjectName(name);
}

void CWindow::ApplyEditFocus() {}

void CWindow::ClearStateBackup() {}

void CWindow::BackupState(int) {}

void CWindow::RestoreState(int, U32) {}

void CWindow::ExpandAll() {}

void CWindow::CollapseAll() {}

void CWindow::CancelOperation() {}

// The signal is emitted even when the flag already had this value. OnFlagChanged compares the
// whole argument, so WINDOW_FLAG_ACCEPT_DROPS has to be passed on its own to switch drops.
void CWindow::SetFlag(WINDOW_FLAGS flags, bool on)
{
    if (on)
        m_Flags |= flags;
    else
        m_Flags &= ~flags;
    emit FlagChanged(flags, on);
}

// Stores nothing: OnDisplayFormatChanged, connected to the signal, keeps the value and moves the
// check mark.
void CWindow::SetDisplayFormat(int format) { emit DisplayFormatChanged(format); }

// A triggered() connection of an action is wrapped so that ActionTriggered comes before the handler and
// ActionPerformed after it (slots of one signal run in connection order): the console echoes commands of
// the windows registered with it.
static bool _IsActionTrigger(QObject* sender, const char* signal)
{
    // SIGNAL() puts a digit before the signature, which + 1 skips. Normalizing removes blanks, so
    // "triggered( )" matches as well; "triggered(bool)" does not and is connected without the
    // wrapping.
    return qobject_cast<QAction*>(sender) && signal &&
           QMetaObject::normalizedSignature(signal + 1) == QByteArrayLiteral("triggered()");
}

bool CWindow::Connect(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    // A missing sender or receiver is refused quietly, so ConnectSignals can pass on what it was
    // given without testing it.
    if (!sender || !receiver)
        return false;
    if (!_IsActionTrigger(sender, signal))
        return QObject::connect(sender, signal, receiver, slot);
    QObject::connect(sender, SIGNAL(triggered()), this, SLOT(OnActionTriggered()));
    // The result tells about the handler's connection alone, not about the two around it.
    const bool ok = QObject::connect(sender, signal, receiver, slot);
    QObject::connect(sender, SIGNAL(triggered()), this, SLOT(OnActionPerformed()));
    return ok;
}

bool CWindow::Disconnect(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    if (!sender || !receiver)
        return false;
    if (!_IsActionTrigger(sender, signal))
        return QObject::disconnect(sender, signal, receiver, slot);
    // Takes down the same three connections that Connect made, so a handler connected there should
    // be disconnected here; Qt's own disconnect would leave the two announcements in place.
    QObject::disconnect(sender, SIGNAL(triggered()), this, SLOT(OnActionTriggered()));
    const bool ok = QObject::disconnect(sender, signal, receiver, slot);
    QObject::disconnect(sender, SIGNAL(triggered()), this, SLOT(OnActionPerformed()));
    return ok;
}

I64 CWindow::PerformAction(int, QVariant, QVariant, QVariant, QVariant, I64) { return -1; }

U8 CWindow::GetDisplayFormat() { return U8(m_DisplayFormat); }

// The table read backwards. "Memory 1" gives "Memory Content1" and "Memory1"; a name without a row
// gives an empty list.
QStringList CWindow::GetAliasNames()
{
    QStringList names;
    const QString name = GetName();
    for (const ALIAS_ROW& row : g_Aliases)
        if (name == QLatin1String(row.sName))
            names.append(QLatin1String(row.sAlias));
    return names;
}

// A window inside a dock goes by the dock's object name; its own counts only without a parent.
QString CWindow::GetName() const { return parentWidget() ? parentWidget()->objectName() : objectName(); }

QString CWindow::GetDisplayName() { return GetName(); }

QString CWindow::GetClearAllPostfix() { return GetName(); }

QString CWindow::GetEmptyWindowText(DEBUG_STATES state)
{
    // A halted target takes the default: it is there and could be read, but the window has nothing
    // to show.
    switch (state) {
    case DEBUG_STATE_RUNNING: return QStringLiteral("Program running");
    case DEBUG_STATE_DISCONNECTED: return QStringLiteral("No target connection");
    default: return QStringLiteral("No data");
    }
}

// An empty text makes UpdateEmptyWindowInfo hide the button.
QString CWindow::GetEmptyWindowButtonText(DEBUG_STATES) { return QString(); }

QPoint CWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    return event ? mapFromGlobal(event->globalPos()) : QPoint();
}

CDockWindow* CWindow::GetDock() const
{
    // Starts at the window and follows the QObject parents, so it also finds a dock that is not
    // the direct parent. The cast is needed for the walk; nothing is changed.
    for (QObject* o = const_cast<CWindow*>(this); o; o = o->parent())
        if (auto* dock = qobject_cast<CDockWindow*>(o))
            return dock;
    return nullptr;
}

QString CWindow::GetStatusText() { return QString(); }

WINDOW_FLAGS CWindow::GetFlags() { return m_Flags; }

// With several flags in the argument, one of them being set is enough.
bool CWindow::TestFlag(WINDOW_FLAGS flags) { return (m_Flags & flags) != 0; }

bool CWindow::HasFocus() { return m_HasFocus; }

// The alias is resolved first, so "Breakpoints" finds the window named "Break & Tracepoints". The
// display name is compared as well, as a derived window may show another one.
bool CWindow::IsMatched(QString name)
{
    const QString mapped = MapAliasName(name);
    return mapped == GetName() || mapped == GetDisplayName();
}

bool CWindow::IsContentsModifiable() { return TestFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE); }

bool CWindow::IsEnabled() { return m_Enabled; }

bool CWindow::IsEmpty() { return false; }

// Also true for a tab behind another tab, which is not visible but not hidden by its parent
// either. WIN_UPDATE_WHEN_OPEN therefore updates such windows, WIN_UPDATE_WHEN_VISIBLE does not.
bool CWindow::IsOpen() { return IsVisible() || IsObscured(); }

// Whether any part of the widget lies inside its ancestors up to its window. Qt's visible region also takes
// away opaque children, so a window filled by its own view (whose viewport paints opaque) would never count
// as visible; a tab behind another tab lies outside its main window and counts as hidden.
static bool _IsOnScreen(QWidget* widget)
{
    if (!widget->isVisible())
        return false;
    QRect r = widget->rect();
    for (QWidget* w = widget; w && !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        // Each turn moves the rectangle into the parent's coordinates and cuts it to the parent's
        // area. A widget 200 wide at x = -500 covers -500 to -301 there, so nothing is left and it
        // counts as hidden.
        r.translate(w->pos());
        r &= w->parentWidget()->rect();
    }
    return !r.isEmpty();
}

bool CWindow::IsVisible()
{
    // A floating dock is a top-level window with no ancestors to cut it, so Qt's own answer is
    // enough. Docked, the dock's area is measured instead of the window's.
    if (m_Dock) {
        if (m_Dock->isFloating())
            return m_Dock->isVisible();
        return _IsOnScreen(m_Dock);
    }
    return _IsOnScreen(this);
}

bool CWindow::IsObscured() { return parentWidget() && !parentWidget()->isHidden() && !IsVisible(); }

bool CWindow::IsFloating()
{
    CDockWindow* dock = GetDock();
    return dock && dock->isFloating();
}

bool CWindow::IsActive() { return m_Active; }

bool CWindow::IsEscapeKeyOpActive() { return false; }

bool CWindow::IsBackgrMemAccRequired() { return false; }

// ---- slots ----

bool CWindow::OnPaint(QWidget*) { return false; }

void CWindow::OnFocusChanged(bool focus)
{
    // Passes the focus on to the dock; without a dock there is nothing to mark.
    if (CDockWindow* dock = GetDock())
        CDockWindow::SetActive(dock, focus);
}

void CWindow::OnFocusChanged(QWidget* old, QWidget* now)
{
    // The application reports focus changes to each window, so both widgets are first traced to
    // the window they belong to. Moves within one window end at the comparison, and a change
    // between two others matches neither branch.
    CWindow* oldWindow = GetWindowOf(old);
    CWindow* newWindow = GetWindowOf(now);
    if (oldWindow == newWindow)
        return;
    if (oldWindow == this) {
        m_HasFocus = false;
        emit FocusChanged(false);
    } else if (newWindow == this) {
        m_HasFocus = true;
        emit FocusChanged(true);
        emit StatusTextChanged();
    }
}

void CWindow::OnDragEnter(QDragEnterEvent* event)
{
    // Requires that drops were switched on and that the data holds plain text; otherwise the
    // proposed action is not accepted.
    if (event && acceptDrops() && event->mimeData() && event->mimeData()->hasFormat(QStringLiteral("text/plain")))
        event->acceptProposedAction();
}

void CWindow::OnDragDrop(QDropEvent*) {}

void CWindow::OnDisplayFormatChanged(int format)
{
    m_DisplayFormat = format;
    UpdateActions();
}

void CWindow::OnSizeChanged(int, int) {}

void CWindow::OnFlagChanged(WINDOW_FLAGS flags, bool on)
{
    if (flags == WINDOW_FLAG_ACCEPT_DROPS)
        setAcceptDrops(on);
}

void CWindow::OnStateChanged(bool) { OnContentChanged(); }

void CWindow::OnStatusChanged() {}

void CWindow::OnGestureEvent(QGestureEvent* event)
{
    if (!event)
        return;
    // gesture() returns null when no pinch is part of the event; for this type Qt delivers a
    // QPinchGesture, which makes the static cast valid.
    if (auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture)))
        OnPinchGestureEvent(pinch);
}

void CWindow::OnPinchGestureEvent(QPinchGesture*) {}

void CWindow::OnFloatingStateChanged(bool) {}

void CWindow::OnVisibilityChanged(bool visible)
{
    // Makes up for the halts HaltUpdate skipped while the window was not visible, with the
    // device's present PC instead of a remembered one.
    if (visible)
        Update(U32(CDevice::Instance()->GetPC()));
    else if (TestFlag(WINDOW_FLAG_CLEAR_ON_HIDE))
        Clear();
}

void CWindow::OnActivationChanged(bool) {}

void CWindow::OnContextMenuRequested(QPoint) {}

void CWindow::OnTimeReferencesChanged() { Repaint(); }

void CWindow::OnGuiInitComplete() {}

void CWindow::OnTimeSelected(I64) {}

void CWindow::OnSrcLocSelected(CSrcLoc, int) {}

void CWindow::OnFuncSelected(ELF_SYM_HANDLE) {}

void CWindow::OnSymbolSelected(U64) {}

void CWindow::OnInstSelected(I64) {}

void CWindow::OnBacktraceSelected(I64) {}

void CWindow::OnBacktraceSelectionChanged(I64) {}

void CWindow::OnEmptyWindowButtonClicked() {}

// Lifts a size limit set on the window so that it can be resized again; called when the content
// changes and when the window is shown.
void CWindow::RemoveFixedSize()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void CWindow::OnContentChanged()
{
    RemoveFixedSize();
    if (QWidget* content = centralWidget()) {
        if (IsEmpty()) {
            // Read before the content is hidden: hiding moves the focus away, and the focus slot
            // would then have cleared the flag. The window takes the focus itself so that the
            // keyboard stays with it.
            const bool hadFocus = HasFocus();
            SetContentVisible(false);
            if (hadFocus)
                setFocus();
        } else {
            SetContentVisible(true);
            // The shown content covers the window, whose own paint would otherwise be the only place the
            // empty panel goes away: it stayed over the rows that came back.
            buttonFrame->hide();
            // The counterpart of the empty case: a focus the window kept for itself goes on to its
            // proxy now that there is content again.
            QWidget* proxy = focusProxy();
            if (QApplication::focusWidget() == this && proxy && !proxy->hasFocus())
                proxy->setFocus();
            Q_UNUSED(content);
        }
    }
    UpdateActions();
}

void CWindow::OnActionAddTriggered() {}

void CWindow::OnActionClearTriggered()
{
    // Only the answer 1 goes on. Called other than through a signal there is no sender, the action
    // is null and MSGBOX_AskClearAction asks a general question.
    if (TestFlag(WINDOW_FLAG_CONFIRM_CLEAR) && MSGBOX_AskClearAction(qobject_cast<QAction*>(sender())) != 1)
        return;
    ACTION_Perform(ID_WINDOW_CLEAR, GetName());
}

void CWindow::OnActionTriggered()
{
    if (auto* action = qobject_cast<QAction*>(sender())) {
        // Before the handler: this invocation's result and refusal are its own.
        ACTION_ClearRefusal(action);
        emit ActionTriggered(action);
    }
}

void CWindow::OnActionPerformed()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        emit ActionPerformed(action);
}

// The sender tells which format was chosen. It goes to ACTION_Perform as a constant's name, and
// the window's own format is not touched here; a sender that is none of the five does nothing.
void CWindow::OnActionSetDispFormTriggered()
{
    QObject* from = sender();
    const char* name = nullptr;
    if (!from)
        return;
    if (from == actionWinSetDisplayFormatAuto)
        name = "DISPLAY_FORMAT_DEFAULT";
    else if (from == actionWinSetDisplayFormatBinary)
        name = "DISPLAY_FORMAT_BINARY";
    else if (from == actionWinSetDisplayFormatDec)
        name = "DISPLAY_FORMAT_DEC";
    else if (from == actionWinSetDisplayFormatHex)
        name = "DISPLAY_FORMAT_HEX";
    else if (from == actionWinSetDisplayFormatChar)
        name = "DISPLAY_FORMAT_CHAR";
    if (name)
        ACTION_Perform(ID_WINDOW_SET_DISPLAY_FORMAT, GetName(), QString::fromLatin1(name));
}

void CWindow::OnCallFrameEvaluated(int) {}

void CWindow::OnCallFrameSelected(int) {}

void CWindow::OnCallStackUnwinded() {}

void CWindow::OnSysVarChanged(int, I64) {}

void CWindow::OnPluginLoaded(QString, PLUGIN_TYPES) {}

void CWindow::OnPluginUnloaded(QString, PLUGIN_TYPES) {}

void CWindow::OnPluginReconfigured(QString, PLUGIN_TYPES) {}

void CWindow::OnDataFileOpened(QString) {}

void CWindow::OnDataFileAboutToDownload(QString) {}

void CWindow::OnDataFileDownloaded(QString) {}

void CWindow::OnProjectFileOpened(QString) {}

void CWindow::OnProjectFileClosed(QString) {}

void CWindow::OnDeactivateTimerTimeout() { SetActive(false); }

// Opening and closing is announced for other windows too, so this slot and the next one react to
// the window itself alone.
void CWindow::OnWindowOpened(CWindow* window)
{
    if (window == this)
        OnOpened();
}

void CWindow::OnWindowClosed(CWindow* window)
{
    if (window == this)
        OnClosed();
}

void CWindow::OnOpened() { m_Opened = true; }

void CWindow::OnClosed() { m_Opened = false; }

// ---- plain virtual operations ----

void CWindow::NotifyContentChanged()
{
    OnContentChanged();
    UpdateActions();
}

void CWindow::ConnectSignals()
{
    CGuiCallStackSignals* stack = GUIHOST_GetCallStackSignals();
    // A frame evaluated and a frame that failed arrive in the same slot, which cannot tell them
    // apart.
    Connect(stack, SIGNAL(EvalFrameDone(int)), this, SLOT(OnCallFrameEvaluated(int)));
    Connect(stack, SIGNAL(EvalFrameFailed(int)), this, SLOT(OnCallFrameEvaluated(int)));
    Connect(stack, SIGNAL(UnwindComplete()), this, SLOT(OnCallStackUnwinded()));
    Connect(m_DeactivateTimer, SIGNAL(timeout()), this, SLOT(OnDeactivateTimerTimeout()));
    Connect(actionWinAdd, SIGNAL(triggered()), this, SLOT(OnActionAddTriggered()));
    Connect(actionWinClear, SIGNAL(triggered()), this, SLOT(OnActionClearTriggered()));
    for (QAction* action : {actionWinSetDisplayFormatAuto, actionWinSetDisplayFormatBinary,
                            actionWinSetDisplayFormatDec, actionWinSetDisplayFormatHex, actionWinSetDisplayFormatChar})
        Connect(action, SIGNAL(triggered()), this, SLOT(OnActionSetDispFormTriggered()));
    Connect(buttonEmptyWindow, SIGNAL(clicked()), this, SLOT(OnEmptyWindowButtonClicked()));
    // From here on the window listens to itself. These are direct connections within one thread,
    // so when an emit returns, the slot has already run. Calling this method twice would run each
    // slot twice.
    Connect(this, SIGNAL(ContentChanged()), this, SLOT(OnContentChanged()));
    Connect(this, SIGNAL(DisplayFormatChanged(int)), this, SLOT(OnDisplayFormatChanged(int)));
    Connect(this, SIGNAL(SizeChanged(int, int)), this, SLOT(OnSizeChanged(int, int)));
    Connect(this, SIGNAL(StateChanged(bool)), this, SLOT(OnStateChanged(bool)));
    Connect(this, SIGNAL(ActivationChanged(bool)), this, SLOT(OnActivationChanged(bool)));
    Connect(this, SIGNAL(FocusChanged(bool)), this, SLOT(OnFocusChanged(bool)));
    Connect(this, SIGNAL(VisibilityChanged(bool)), this, SLOT(OnVisibilityChanged(bool)));
    Connect(this, SIGNAL(FloatingStateChanged(bool)), this, SLOT(OnFloatingStateChanged(bool)));
    Connect(this, SIGNAL(FlagChanged(WINDOW_FLAGS, bool)), this, SLOT(OnFlagChanged(WINDOW_FLAGS, bool)));
    Connect(qApp, SIGNAL(focusChanged(QWidget*, QWidget*)), this, SLOT(OnFocusChanged(QWidget*, QWidget*)));
}

void CWindow::AddDisplayFormatMenu(QPoint, QMenu* menu)
{
    if (!menu)
        return;
    // The order follows the shortcuts Alt+1 to Alt+5. The actions stay the window's own and are
    // only shown in the submenu, so the check mark set by UpdateActions appears here too.
    QMenu* sub = menu->addMenu(QStringLiteral("Display &All As"));
    sub->addAction(actionWinSetDisplayFormatAuto);
    sub->addAction(actionWinSetDisplayFormatHex);
    sub->addAction(actionWinSetDisplayFormatDec);
    sub->addAction(actionWinSetDisplayFormatBinary);
    sub->addAction(actionWinSetDisplayFormatChar);
}

void CWindow::SetContentVisible(bool visible)
{
    QWidget* content = centralWidget();
    if (!content)
        return;
    // The empty panel covers the content's place: hidden, the content keeps its size hints, so that the window
    // and the main window around it need no new layout each time the window empties or fills again.
    QSizePolicy policy = content->sizePolicy();
    // Setting a policy asks for a new layout itself, so it is done just the first time.
    if (!policy.retainSizeWhenHidden()) {
        policy.setRetainSizeWhenHidden(true);
        content->setSizePolicy(policy);
    }
    content->setVisible(visible);
}

void CWindow::UpdateActions()
{
    // An empty window offers no Clear, neither in a menu nor through its Del shortcut.
    const bool hasContent = !IsEmpty();
    actionWinClear->setVisible(hasContent);
    actionWinClear->setEnabled(hasContent);
    // A format without a case below shows as Default.
    QAction* checked = actionWinSetDisplayFormatAuto;
    switch (m_DisplayFormat) {
    case DISPLAY_FORMAT_BINARY: checked = actionWinSetDisplayFormatBinary; break;
    case DISPLAY_FORMAT_CHAR: checked = actionWinSetDisplayFormatChar; break;
    case DISPLAY_FORMAT_DEC: checked = actionWinSetDisplayFormatDec; break;
    case DISPLAY_FORMAT_HEX: checked = actionWinSetDisplayFormatHex; break;
    default: break;
    }
    // setChecked emits toggled but not triggered, so this does not start
    // OnActionSetDispFormTriggered and with it another format command.
    checked->setChecked(true);
}

void CWindow::UpdateEmptyWindowInfo()
{
    const DEBUG_STATES state = GetDebugState();
    const QString text = GetEmptyWindowText(state);
    const QString button = GetEmptyWindowButtonText(state);
    // With nothing to say, the panel goes away as a whole instead of showing an empty frame.
    if (text.isEmpty() && button.isEmpty()) {
        buttonFrame->hide();
        return;
    }
    // The panel is sized to the window here, not by a layout. Held at that size, a new text or button inside it
    // lays out only the panel: a panel that may change size asks the window, its dock and the main window to be
    // laid out again (which an empty window did at every step, running and halted texts taking turns).
    if (buttonFrame->pos() != QPoint(0, 0))
        buttonFrame->move(0, 0);
    if (buttonFrame->minimumSize() != size() || buttonFrame->maximumSize() != size())
        buttonFrame->setFixedSize(size());
    buttonFrameInner->setVisible(!button.isEmpty());
    frameLabel->setVisible(!text.isEmpty());
    // The blanks pad the button's text; GetEmptyButtonSize measures two blanks for them.
    buttonEmptyWindow->setText(QLatin1Char(' ') + button + QLatin1Char(' '));
    labelEmptyWindow->setText(text);
    // paintEvent comes here at each paint of an empty window, so a panel already shown is neither
    // raised nor shown again, which could ask for the next paint.
    if (buttonFrame->isHidden()) {
        buttonFrame->raise();
        buttonFrame->show();
    }
}

void CWindow::ShowRunningLater(std::function<void()> show)
{
    // Keeps just the latest callback. The timer's function reads the member when the time is up,
    // so it is connected once and still runs the newest one.
    m_RunningLook = std::move(show);
    if (!m_RunningLookTimer) {
        m_RunningLookTimer = new CTimer(this);
        m_RunningLookTimer->setSingleShot(true);
        m_RunningLookTimer->setInterval(RUNNING_LOOK_DELAY_MS);
        connect(m_RunningLookTimer, &QTimer::timeout, this, [this] {
            // A connection lost meanwhile is no running target: its loss stays on show.
            CDevice* device = CDevice::Instance();
            if (m_RunningLook && device->IsConnected() && !device->IsConnectionLost() && !device->IsHalted())
                m_RunningLook();
        });
    }
    // Starting a running timer begins the delay anew. A target that halts again within the delay
    // fails the check above, so a short step never shows the running look.
    m_RunningLookTimer->start();
}

// Starts the countdown anew, and the given interval stays set for later starts. When it ends,
// SetActive(false) runs, unless SetActive(true) stopped it before.
void CWindow::StartDeactivateTimer(int ms)
{
    m_DeactivateTimer->setInterval(ms);
    m_DeactivateTimer->start();
}

QRect CWindow::GetEmptyTextSize(QString text)
{
    return QRect(0, 0, GUI_GetTextWidth(FONT_APP, text) + 40, GUI_GetFontLineHeight(FONT_APP) + 20);
}

QRect CWindow::GetEmptyButtonSize(QString icon)
{
    const QPixmap& pixmap = GUI_GetPixmap(icon, true);
    // With blanks 6 wide in total, an icon of 16 by 16 gives 6 + 16 + 8 = 30 by 24.
    return QRect(0, 0, GUI_GetTextWidth(FONT_APP, QStringLiteral("  ")) + pixmap.width() + 8, pixmap.height() + 8);
}

// ---- device events ----

// A window whose emptiness follows the connection shows either its content or its empty panel, never the
// panel over stale content.
static void _SyncContentWithEmptiness(CWindow* window)
{
    QWidget* content = window->centralWidget();
    // Content should be hidden exactly when the window is empty. The two values differ in both
    // wrong cases, rows shown while empty and rows hidden while filled; when they agree, no work
    // is done.
    if (content && content->isHidden() != window->IsEmpty())
        window->OnContentChanged();
}

void CWindow::OnDeviceConnectDone(CONNECT_MODES)
{
    _SyncContentWithEmptiness(this);
    Repaint();
    UpdateActions();
}

// Without a target (disconnected, or the connection lost): cleared as the window's flags say.
static void _ShowWithoutTarget(CWindow* window)
{
    // Clearing comes first because it can make the window empty, which the comparison after it
    // then sees. Windows without the flag keep their data, but their title goes back to the plain
    // name.
    if (window->TestFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT))
        window->Clear();
    _SyncContentWithEmptiness(window);
    window->SetWindowTitle(window->GetName());
    window->update();
    window->UpdateActions();
}

void CWindow::OnDeviceDisconnectDone() { _ShowWithoutTarget(this); }

void CWindow::OnDeviceConnectionLost() { _ShowWithoutTarget(this); }

void CWindow::OnDeviceResumeDone(RESUME_MODES)
{
    // The text of the empty panel depends on the state of the target and is chosen while painting.
    if (IsEmpty())
        update();
    // The window stays active for another half second, so that a step which halts again in that
    // time does not make it flicker: the halt stops the timer.
    if (TestFlag(WINDOW_FLAG_ACTIVATE_ON_HALT))
        StartDeactivateTimer(500);
    UpdateActions();
}

// The common path of halts, resets and steps, the last with afterHalt false, which leaves out the
// log line and UpdateActions.
void CWindow::HaltUpdate(U32 pc, bool afterHalt)
{
    // Done before the checks, so a window becomes active even when its update is skipped below.
    if (TestFlag(WINDOW_FLAG_ACTIVATE_ON_HALT))
        SetActive(true);
    if (!IsPCCurrent(pc)) {
        // A newer halt already replaced this one; its own event updates the window.
        if (afterHalt)
            qDebug().noquote() << "Not updating window as PC is superseeded";
        return;
    }
    // A window left out here keeps its old data until OnVisibilityChanged or a later halt updates
    // it. An update mode other than these two updates it in any case.
    if (m_UpdateMode == WIN_UPDATE_WHEN_VISIBLE && !IsVisible())
        return;
    if (m_UpdateMode == WIN_UPDATE_WHEN_OPEN && !IsOpen())
        return;
    Update(pc);
    if (IsEmpty())
        update();
    if (afterHalt)
        UpdateActions();
}

void CWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS) { HaltUpdate(pc, true); }

void CWindow::OnDeviceResetDone(U32 pc, RESET_MODES) { HaltUpdate(pc, true); }

void CWindow::OnDeviceStepped(U32 pc) { HaltUpdate(pc, false); }

// A single address is handed on as a list of one, as in the three methods below. The pointer
// refers to this call's parameter, so it is valid only until the call returns.
void CWindow::OnDeviceSetBPDone(U32 addr) { OnDeviceSetBPsDone(1, &addr); }

void CWindow::OnDeviceSetBPFailed(U32 addr) { OnDeviceSetBPsFailed(1, &addr); }

void CWindow::OnDeviceClearBPDone(U32 addr) { OnDeviceClearBPsDone(1, &addr); }

void CWindow::OnDeviceClearBPFailed(U32 addr) { OnDeviceClearBPsFailed(1, &addr); }

// ---- Qt events ----

bool CWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Paint events of any watched widget go to OnPaint, whose true ends the event here, so the
    // widget does not paint itself. The other events handled below concern the window alone and
    // still travel on, since the result is false.
    if (event->type() == QEvent::Paint)
        return OnPaint(qobject_cast<QWidget*>(watched));
    if (watched == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: CToolTip::Instance()->Hide(); break;
        case QEvent::Gesture: OnGestureEvent(static_cast<QGestureEvent*>(event)); break;
        case QEvent::DragEnter: OnDragEnter(static_cast<QDragEnterEvent*>(event)); break;
        case QEvent::Drop: OnDragDrop(static_cast<QDropEvent*>(event)); break;
        default: break;
        }
    }
    return false;
}

QSize CWindow::sizeHint() const
{
    // Inside a dock the dock decides the preferred size; the fixed one is for a window without a
    // dock.
    if (CDockWindow* dock = GetDock())
        return dock->sizeHint();
    return QSize(300, 300);
}

// A press on the empty panel leaves the keyboard focus with the frame, whose shortcuts then still work.
void CWindow::mousePressEvent(QMouseEvent* event)
{
    if (centralWidget() && centralWidget()->isHidden() && parentWidget())
        parentWidget()->setFocus();
    // An ignored press travels on to the parent widget.
    event->ignore();
}

void CWindow::paintEvent(QPaintEvent*)
{
    if (!GetDock())
        return;
    if (IsEmpty()) {
        // A window that became empty without telling (its emptiness follows the target) hides its rows.
        _SyncContentWithEmptiness(this);
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        UpdateEmptyWindowInfo();
    } else {
        buttonFrame->hide();
    }
}

void CWindow::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so that its own handling of the new size is done when the slots
    // of SizeChanged run.
    QMainWindow::resizeEvent(event);
    emit SizeChanged(width(), height());
}

void CWindow::showEvent(QShowEvent* event)
{
    // Before the base class, so that the window is shown without an earlier size limit.
    RemoveFixedSize();
    QMainWindow::showEvent(event);
}

// ---- the clear question of a window's Clear action ----

int MSGBOX_AskClearAction(QAction* action)
{
    if (!action)
        return MSGBOX_AskClear(QStringLiteral("Clear"), QString());
    // The window is found through the action's parent. If that is no widget or lies in no window,
    // the postfix stays empty.
    CWindow* window = CWindow::FindParentWindow(qobject_cast<QWidget*>(action->parent()));
    return MSGBOX_AskClearActionWithPostfix(action, window ? window->GetClearAllPostfix() : QString());
}
