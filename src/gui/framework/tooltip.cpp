/*
 * Shows and hides the tip through one pending request, m_Request, and one single-shot timer.
 * ShowAt and StartHide record what is wanted and start the timer; its timeout lays the tip out,
 * sizes, places and shows it, or hides it. The texts are measured only at that timeout, so they
 * may be set before or just after ShowAt, but a hide clears them at once. While the tip is in use,
 * a second timer checks every 500 ms whether the mouse has left the application's windows.
 */
#include "gui/framework/tooltip.h"

#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"
#include "gui/framework/widgetutil.h"

#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QPainter>
#include <QScreen>

namespace {

I64 _Now() { return QDateTime::currentMSecsSinceEpoch(); }

// Width of the union of a text's line boxes and its height in lines; 0 x 0 for an empty text.
QSize _TextSize(const QString& text, const QFontMetrics& fm, int lineSpacing)
{
    if (text.isEmpty())
        return QSize(0, 0);
    QRect united;
    int lines = 0;
    // Blank lines are skipped and add no height: "a", an empty line and "b" count as 2 lines.
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : parts) {
        united = united.united(fm.boundingRect(line));
        ++lines;
    }
    return QSize(united.width(), lines * lineSpacing);
}

bool _IsUnderMouse(QWidget* widget)
{
    return widget && widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

} // namespace

CToolTip* CToolTip::Instance()
{
    // Created at the first call, which needs a QApplication, and never deleted here, so no widget
    // is destroyed during static destruction.
    static CToolTip* tip = new CToolTip();
    return tip;
}

CToolTip::CToolTip()
    : QWidget(nullptr, Qt::ToolTip)
    , m_ShowTimer(new CTimer(this))
    , m_WatchdogTimer(new CTimer(this))
{
    m_ShowTimer->setSingleShot(true);
    m_ShowTimer->setInterval(0);
    m_WatchdogTimer->setInterval(500);
    connect(m_ShowTimer, &QTimer::timeout, this, &CToolTip::OnShowTimerTimeout);
    connect(m_WatchdogTimer, &QTimer::timeout, this, &CToolTip::OnWatchdogTimerTimeout);
}

void CToolTip::SetDescription(const QString& text) { Description = TextUtil::WrapText(text).join(QLatin1Char('\n')); }

void CToolTip::SetItems(const QStringList& labels, const QStringList& values)
{
    Labels.clear();
    Values.clear();
    // Missing values are filled with empty strings and surplus ones dropped, as paintEvent reads
    // Values[i] for each label.
    for (qsizetype i = 0; i < labels.size(); ++i) {
        Labels.append(labels[i]);
        Values.append(i < values.size() ? values[i] : QString());
    }
}

void CToolTip::Clear()
{
    // (0, 0) stands for no anchor and turns off the distance test in ShowAt.
    m_Anchor = QPoint(0, 0);
    Text.clear();
    Description.clear();
    m_Size = QSize(-1, -1);
    m_LabelWidth = m_ValueWidth = m_LineSpacing = 0;
    // Records a hide but starts no timer; StartHide does that as well.
    m_Request = Request{true, false, QPoint(0, 0)};
    Labels.clear();
    Values.clear();
}

void CToolTip::StartHide()
{
    Clear();
    // The tip disappears when the event loop next runs the timer, not within this call. A ShowAt
    // that comes first replaces the hide.
    m_ShowTimer->start(0);
}

void CToolTip::Hide()
{
    if (IsHidePending())
        return;
    StartHide();
}

void CToolTip::ShowAt(const QPoint& globalPos, int delayMs)
{
    // Read before m_Request is overwritten below, which would make it true in every case.
    const bool showWasPending = IsShowPending();
    if (SysVars::GetValueByIndex(PREF_SHOW_TOOLTIPS) == 0)
        return;
    if (_Now() < m_BlockTime)
        return;
    // With the anchor at (100, 100), a request at (102, 98) is ignored, while (103, 100) goes on.
    if (m_Anchor != QPoint(0, 0) && qAbs(globalPos.x() - m_Anchor.x()) < 3 && qAbs(globalPos.y() - m_Anchor.y()) < 3)
        return;
    m_Request = Request{true, true, globalPos};
    // The running timer is kept and only the position changes, so a moving mouse does not put the
    // tip off again and again.
    if (showWasPending)
        return;
    // A tip already on screen moves after 200 ms whatever delay the caller gave.
    m_ShowTimer->start(isVisible() ? 200 : delayMs);
    m_WatchdogTimer->start();
}

// Also turns a pending show into a hide. Returns the end of the block in milliseconds since the
// epoch; a later call replaces it, even with an earlier time.
I64 CToolTip::BlockFor(int ms)
{
    if (!m_Request.Pending || m_Request.Show)
        StartHide();
    m_BlockTime = _Now() + ms;
    return m_BlockTime;
}

void CToolTip::OnShowTimerTimeout()
{
    if (!m_Request.Pending)
        return;
    if (m_Request.Show) {
        m_Anchor = m_Request.Position;
        // Layout computes m_Size, which both the sizing and the placement below need.
        Layout();
        setFixedSize(m_Size);
        move(GetPlacement(m_Anchor + QPoint(12, 17)));
        if (isVisible())
            update();
        else
            show();
    } else {
        hide();
        Clear();
        m_WatchdogTimer->stop();
    }
    // Clear leaves a hide pending. Without this reset IsHidePending would stay true, and Hide and
    // the watchdog would return early from then on.
    m_Request = Request();
}

void CToolTip::OnWatchdogTimerTimeout()
{
    if (IsHidePending() || _IsUnderMouse(QApplication::activeWindow()) || _IsUnderMouse(QApplication::focusWidget()) ||
        _IsUnderMouse(GUI_GetMainWindow()))
        return;
    StartHide();
}

QPoint CToolTip::GetPlacement(const QPoint& p) const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return p;
    const QRect area = screen->geometry();
    const QRect tip(p, m_Size);
    if (area.contains(tip))
        return p;
    // p is already 12 right of and 17 below the pointer, so the offsets undo that. On a screen
    // 1920 wide, with the pointer at x = 1800 and a tip 200 wide, p.x is 1812 and the tip would
    // end at 2011; it moves to 1812 - 200 - 24 = 1588 and ends 12 pixels left of the pointer.
    QPoint placed = p;
    if (tip.right() > area.right())
        placed.setX(p.x() - m_Size.width() - 24);
    if (tip.bottom() > area.bottom())
        placed.setY(p.y() - m_Size.height() - 17);
    return placed;
}

void CToolTip::Layout()
{
    setFont(GUI_GetFont(FONT_APP));
    const QFontMetrics fm(font());
    m_LineSpacing = fm.lineSpacing();
    m_LabelWidth = m_ValueWidth = 0;
    for (const QString& label : Labels)
        m_LabelWidth = qMax(m_LabelWidth, fm.horizontalAdvance(label));
    for (const QString& value : Values)
        m_ValueWidth = qMax(m_ValueWidth, fm.horizontalAdvance(value));
    m_W = fm.horizontalAdvance(QLatin1Char('W'));

    // A short first sentence of the description joins the heading.
    m_HeaderText = Text;
    m_DescriptionLine = Description;
    if (!Description.isEmpty()) {
        // "Zoom" with the description "Enlarges the graph." gives "Zoom - Enlarges the graph", 25
        // characters, so it becomes the heading and no separate description line is drawn.
        const qsizetype dot = Description.indexOf(QLatin1Char('.'));
        const QString head = dot < 0 ? Description : Description.left(dot);
        const QString joined = Text + QStringLiteral(" - ") + head;
        if (joined.size() <= 49) {
            m_HeaderText = joined;
            m_DescriptionLine.clear();
        }
    }
    const QSize header = _TextSize(m_HeaderText, fm, m_LineSpacing);
    const QSize description = _TextSize(m_DescriptionLine, fm, m_LineSpacing);
    // The rows need both columns and a gap of one 'W'; the 12 leave 6 pixels on each side. With a
    // heading of 80, labels of 50, values of 40 and a 'W' of 10, the width is 100 + 12 = 112.
    const int width = qMax(qMax(header.width(), description.width()), m_W + m_LabelWidth + m_ValueWidth) + 12;
    m_HeaderBand = m_HeaderText.isEmpty() ? QRect() : QRect(0, 0, width + 12, header.height() + 7);
    m_DescriptionBand =
        m_DescriptionLine.isEmpty() ? QRect() : QRect(0, m_HeaderBand.height(), width + 12, description.height() + 6);
    const int rows = int(Labels.size());
    // With a line spacing of 15, a one-line heading and two rows, this is 22 + 0 + 33 + 1 = 56.
    const int height = m_HeaderBand.height() + m_DescriptionBand.height() + (rows ? rows * m_LineSpacing + 3 : 0) + 1;
    m_Size = QSize(width, height);
}

void CToolTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = QApplication::palette();
    const QColor background = pal.color(QPalette::ToolTipBase);
    QColor text = pal.color(QPalette::ToolTipText);
    // When the palette's two tip colours are too close in lightness to read, another text colour
    // is used.
    if (qAbs(text.lightnessF() - background.lightnessF()) < 0.2)
        text = GUI_GetTextColor(true);
    painter.fillRect(rect(), background);
    const int rowsTop = m_HeaderBand.height() + m_DescriptionBand.height();
    if (!Labels.isEmpty()) {
        painter.setPen(GUI_ShiftColor(text, 170));
        painter.drawLine(m_HeaderBand.left(), m_HeaderBand.bottom(), m_HeaderBand.right(), m_HeaderBand.bottom());
    }
    painter.setPen(text);
    if (!m_DescriptionBand.isEmpty()) {
        painter.fillRect(m_DescriptionBand, background);
        painter.drawText(m_DescriptionBand.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_DescriptionLine);
    }
    if (!m_HeaderBand.isEmpty()) {
        // With rows present the fill stops one pixel short, to keep the separator line drawn above
        // along the band's bottom edge.
        painter.fillRect(m_HeaderBand.adjusted(0, 0, 0, Labels.isEmpty() ? 0 : -1), background);
        painter.drawText(m_HeaderBand.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_HeaderText);
    }
    for (qsizetype i = 0; i < Labels.size(); ++i) {
        const QRect row(0, rowsTop + int(i) * m_LineSpacing, width(), m_LineSpacing);
        painter.drawText(row.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, Labels[i]);
        // Starts one 'W' after the widest label, as Layout reckoned.
        painter.drawText(row.adjusted(m_W + m_LabelWidth + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, Values[i]);
    }
}
