/*
 * Builds a row of sunken panels and keeps their texts and progress bar in step with values stored
 * in the bar object. Callers change only the stored values; a single-shot timer then ends in
 * Refresh, which alone copies them to the widgets. Widget state therefore lags behind until the
 * event loop delivers the timeout. One registered bar serves the static progress calls, and an
 * application-wide event filter ends temporary messages.
 */
#include "gui/framework/statusbar.h"

#include "foundation/tsan.h"
#include "gui/framework/widgetutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace {

QPointer<CStatusBar>& _Instance()
{
    // The guarded pointer turns null when a parent deletes the bar, so the next Instance() call
    // creates a new one instead of returning a dangling pointer.
    static QPointer<CStatusBar> instance;
    return instance;
}

QFrame* _MakePanel(QWidget* parent, const char* name, QFrame::Shape shape)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

QHBoxLayout* _MakeLayout(QWidget* parent, const char* name, int spacing, int l, int t, int r, int b)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(l, t, r, b);
    return layout;
}

// The row of panels. Its layout is not installed on it: a text, the progress bar or a panel changing size lays
// out this row only, never the status bar and the main window around it (whose every dock would be laid out
// again, on each step that runs long enough to show "CPU running...").
class CPanelRow : public QWidget
{
public:
    explicit CPanelRow(QWidget* parent)
        : QWidget(parent)
        , Layout(_MakeLayout(nullptr, "horizontalLayout_5", 2, 0, 0, 0, 0))
    {}
    // The layout has no parent to delete it. Deleting it leaves the panels alone, as they are
    // children of the row.
    ~CPanelRow() override { delete Layout; }
    QHBoxLayout* const Layout;

protected:
    bool event(QEvent* e) override
    {
        // With no layout installed, a panel whose size hint changes posts this request to the row
        // itself, which has to answer it.
        if (e->type() == QEvent::LayoutRequest)
            Place();
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        Place();
    }

private:
    void Place()
    {
        // A box layout skips setGeometry when it is not dirty and the rectangle is unchanged, so a
        // longer text in a row of the same size would otherwise not move the panels.
        Layout->invalidate();
        Layout->setGeometry(rect());
    }
};

// A sunken panel holding one label, appended to the bar's layout.
QLabel* _AddInfoPanel(QWidget* parent, QHBoxLayout* outer, const char* frameName, const char* layoutName,
                      const char* labelName, const QString& text, QFrame** frame)
{
    *frame = _MakePanel(parent, frameName, QFrame::Panel);
    QHBoxLayout* layout = _MakeLayout(*frame, layoutName, 0, 8, 0, 8, 0);
    auto* label = new QLabel(text, *frame);
    label->setObjectName(QLatin1String(labelName));
    layout->addWidget(label);
    outer->addWidget(*frame);
    return label;
}

} // namespace

CStatusBar* CStatusBar::Instance(QWidget* parent)
{
    // The parent matters only for the call that creates the bar; later calls ignore it.
    if (!_Instance())
        _Instance() = new CStatusBar(parent);
    return _Instance();
}

namespace {

// A status tip lasts while the pointer rests on its item: a click or a key that carries the action out ends
// it, also where the item gave no empty tip on its way out (a closing menu, a dialog opening).
class CTipEnder : public QObject
{
public:
    // As a child of the bar the filter is destroyed with it, and so cannot call a bar that is
    // gone.
    explicit CTipEnder(CStatusBar* bar)
        : QObject(bar)
        , m_Bar(bar)
    {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        TSAN_Acquire(event); // an application filter sees events posted from other threads before their receiver
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonRelease || type == QEvent::KeyPress)
            m_Bar->OnTempStatusMsgChanged(QString());
        // The event is only observed: returning false lets it go on to its receiver.
        return false;
    }

private:
    CStatusBar* m_Bar;
};

} // namespace

CStatusBar::CStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , m_Timer(new CTimer(this))
    , m_Container(new CPanelRow(this))
    , m_StatusMessage(QStringLiteral("Ready"))
    , m_ConnectionInfo(QStringLiteral("Disconnected"))
    , m_WindowStatus(QStringLiteral("Ln 0  Ch 0"))
{
    // The first bar constructed registers itself, even when made without Instance(); a later one
    // does not replace it.
    if (!_Instance())
        _Instance() = this;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("StatusBar"));
    m_Container->resize(576, 28);
    m_Container->setWindowTitle(QStringLiteral("StatusBar"));
    QHBoxLayout* outer = static_cast<CPanelRow*>(m_Container)->Layout;

    m_FrameStatus = _MakePanel(m_Container, "frameStatus", QFrame::Panel);
    QHBoxLayout* statusLayout = _MakeLayout(m_FrameStatus, "horizontalLayout", 6, 4, 0, 2, 0);
    m_LabelStatus = new QLabel(QStringLiteral("Opening Data File..."), m_FrameStatus);
    m_LabelStatus->setObjectName(QStringLiteral("labelStatus"));
    // The expanding label makes the status panel take the spare width, while the two information
    // panels stay near their text size.
    m_LabelStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusLayout->addWidget(m_LabelStatus);
    m_FrameProgressBar = new QFrame(m_FrameStatus);
    m_FrameProgressBar->setObjectName(QStringLiteral("frameProgressBar"));
    m_FrameProgressBar->setFrameShape(QFrame::NoFrame);
    QHBoxLayout* progressLayout = _MakeLayout(m_FrameProgressBar, "horizontalLayout_2", 0, 0, 2, 0, 3);
    m_ProgressBar = new QProgressBar(m_FrameProgressBar);
    m_ProgressBar->setObjectName(QStringLiteral("progressBar"));
    m_ProgressBar->setStyleSheet(QStringLiteral("border:0px;background-color:transparent"));
    m_ProgressBar->setValue(100);
    m_ProgressBar->setFormat(QStringLiteral("%p%"));
    m_ProgressBar->setTextVisible(false);
    progressLayout->addWidget(m_ProgressBar);
    statusLayout->addWidget(m_FrameProgressBar);
    outer->addWidget(m_FrameStatus);

    m_LabelWindowStatus = _AddInfoPanel(m_Container, outer, "frameCursorInfo", "horizontalLayout_4",
                                        "labelWindowStatus", QStringLiteral("Ln 100  Ch 100"), &m_FrameCursorInfo);
    m_LabelConnectionInfo = _AddInfoPanel(m_Container, outer, "frameConnectionInfo", "horizontalLayout_3",
                                          "labelConnectionInfo", QStringLiteral("Connected"), &m_FrameConnectionInfo);

    addWidget(m_Container, 1);
    // Without an installed layout the row reports no size hint, so its height has to be set from
    // the font here.
    m_Container->setMinimumHeight(m_Container->fontMetrics().height() + 3);
    setContentsMargins(0, 0, 0, 0);

    m_Timer->setSingleShot(true);
    m_Timer->setInterval(50);
    connect(m_Timer, &QTimer::timeout, this, &CStatusBar::OnTimerTimeout);
    connect(this, &QStatusBar::messageChanged, this, &CStatusBar::OnTempStatusMsgChanged);
    // The first timeout replaces the texts given to the labels above with the stored ones, such as
    // "Ready" for "Opening Data File...".
    m_Timer->start();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new CTipEnder(this));
}

CStatusBar::~CStatusBar()
{
    // Only the registered bar clears the entry; destroying a second bar leaves the first one
    // reachable.
    if (_Instance() == this)
        _Instance() = nullptr;
}

void CStatusBar::ProgressStart(int from, int to, const QString& text)
{
    CStatusBar* bar = Instance();
    bar->SetProgressMessage(text);
    bar->StartProgress(from, to);
}

void CStatusBar::ProgressEnd() { Instance()->EndProgress(); }

void CStatusBar::ProgressStep(int value) { Instance()->SetProgressValue(value); }

void CStatusBar::StartRefresh()
{
    // A running timer is not restarted: changes arriving every 10 ms would otherwise keep pushing
    // the 50 ms timeout away and nothing would be shown.
    if (!m_Timer->isActive())
        m_Timer->start();
}

void CStatusBar::SetProgressValue(int value)
{
    m_ProgressValue = value;
    StartRefresh();
}

// Reads the widget, not the stored value: directly after SetProgressValue(40) it still returns the
// value of the last refresh.
int CStatusBar::GetProgressValue() { return m_ProgressBar->value(); }

// A bar 1000 wide with a connection panel of 120 gives 680; a narrow bar can give a negative
// result.
int CStatusBar::GetWindowActionTextWidth() { return width() - m_FrameConnectionInfo->width() - 200; }

void CStatusBar::StartProgress(int minimum, int maximum)
{
    m_ProgressMin = minimum;
    m_ProgressMax = maximum;
    m_ProgressValue = minimum;
    m_Canceled = false;
    m_ProgressShown = true;
    // Withdraws an end still waiting for the timer, so progress restarted within the interval
    // keeps the bar visible without a flicker.
    m_EndRequested = false;
    StartRefresh();
}

void CStatusBar::EndProgress()
{
    // The cancel flag is reset here, so WasCanceled() has to be asked before progress ends. Hiding
    // the bar is left to the timeout.
    m_Canceled = false;
    m_EndRequested = true;
    StartRefresh();
}

bool CStatusBar::WasCanceled() { return m_Canceled; }

void CStatusBar::SetStatusMessage(const QString& text)
{
    if (text == m_StatusMessage)
        return;
    m_StatusMessage = text;
    StartRefresh();
}

void CStatusBar::SetProgressMessage(const QString& text)
{
    m_ProgressMessage = text;
    StartRefresh();
}

void CStatusBar::SetConnectionInfo(const QString& text)
{
    m_ConnectionInfo = text;
    StartRefresh();
}

void CStatusBar::SetActiveWindowStatus(const QString& text)
{
    m_WindowStatus = text;
    StartRefresh();
}

void CStatusBar::SetFont(const QFont& font) { GUI_SetFontRecursive(this, font); }

// Clearing the standard message re-enters this slot once with an empty text; the copy taken first is what
// stays.
void CStatusBar::OnTempStatusMsgChanged(const QString& text)
{
    const QString copy = text;
    // For a message "Open", clearing calls this slot again with an empty text, which empties
    // m_TempMessage; the assignment below has to follow to leave "Open" in place.
    clearMessage();
    m_TempMessage = copy;
    StartRefresh();
}

// Only sets a flag; the running operation stops nothing unless it polls WasCanceled().
void CStatusBar::OnButtonCancelClicked() { m_Canceled = true; }

void CStatusBar::OnTimerTimeout()
{
    if (m_EndRequested) {
        m_ProgressShown = false;
        m_EndRequested = false;
    }
    Refresh();
}

void CStatusBar::Refresh()
{
    // Visibility is asked relative to the status panel, because isVisible() would also be false
    // whenever the whole window is hidden.
    if (m_ProgressBar->isVisibleTo(m_FrameStatus) != m_ProgressShown)
        m_ProgressBar->setVisible(m_ProgressShown);
    // Progress text wins over a temporary message, which wins over the standing status. An empty
    // progress text lets the other two through even while the bar is shown.
    QString status = m_StatusMessage;
    if (m_ProgressShown && !m_ProgressMessage.isEmpty())
        status = m_ProgressMessage;
    else if (!m_TempMessage.isEmpty())
        status = m_TempMessage;
    if (m_LabelStatus->text() != status)
        m_LabelStatus->setText(status);
    if (m_LabelConnectionInfo->text() != m_ConnectionInfo)
        m_LabelConnectionInfo->setText(m_ConnectionInfo);
    if (m_LabelWindowStatus->text() != m_WindowStatus) {
        m_LabelWindowStatus->setText(m_WindowStatus);
        // An explicit minimum overrides the label's own minimum size hint, so a long text does not
        // stop the panel from shrinking.
        m_LabelWindowStatus->setMinimumWidth(20);
    }
    // The range goes first because a progress bar ignores values outside its range: going from
    // 0-100 to 0-500, a value of 300 set earlier would be dropped.
    if (m_ProgressBar->minimum() != m_ProgressMin || m_ProgressBar->maximum() != m_ProgressMax)
        m_ProgressBar->setRange(m_ProgressMin, m_ProgressMax);
    if (m_ProgressBar->value() != m_ProgressValue)
        m_ProgressBar->setValue(m_ProgressValue);
}
