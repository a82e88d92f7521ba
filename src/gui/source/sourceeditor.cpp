#include "gui/source/sourceeditor.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/heldinput.h"
#include "gui/framework/input.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/syntaxcolor.h"
#include "gui/framework/timer.h"
#include "symbols/highlight.h"
#include "symbols/symsrclines.h"

#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int _TabWidth()
{
    const int t = int(SysVars::GetValueByIndex(PREF_TAB_SPACING));
    return t > 0 && t <= 32 ? t : 4;
}

bool _Pref(int index) { return SysVars::GetValueByIndex(index) != 0; }

int _Digits(int n)
{
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

bool _IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// The end of a text inserted at (line, col).
QPoint _EndOf(int line, int col, const QString& text)
{
    const qsizetype nl = text.lastIndexOf(QLatin1Char('\n'));
    if (nl < 0)
        return QPoint(col + int(text.size()), line);
    return QPoint(int(text.size() - nl - 1), line + int(text.count(QLatin1Char('\n'))));
}

} // namespace

CSourceEditor::CSourceEditor(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    // The mouse's shape follows the expansion boxes' column also without a button held.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The paint fills its whole area first: a scroll or a PC move repaints the view without the windows behind it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    SetEditorFont(GUI_GetFont(FONT_SRC_CODE));
    m_BlinkTimer = new CTimer(this);
    m_BlinkTimer->setObjectName(QStringLiteral("caretBlinkTimer"));
    m_BlinkTimer->setInterval(500);
    connect(m_BlinkTimer, &QTimer::timeout, this, &CSourceEditor::OnCursorBlinkTimerTimeout);
}

void CSourceEditor::SetEditorFont(const QFont& font)
{
    setFont(font);
    viewport()->setFont(font);
    UpdateMetrics();
    m_Spans.clear();
    UpdateScrollBars();
    viewport()->update();
}

void CSourceEditor::UpdateMetrics()
{
    const QFontMetrics fm(font());
    m_RowHeight = std::max(1, fm.height());
    // Text positions use the fractional advance: a rounded one would open gaps between the spans of a row.
    m_CharW = std::max<qreal>(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
    m_CharWidth = std::max(1, int(std::ceil(m_CharW)));
    m_GlyphDpi = 0;
}

// Shaping every span and line number (what drawText does) cost most of a page's paint. In a row each character
// stands at its column anyway, so the characters that need no shaping are drawn as glyphs of the painter's font
// (its size follows the screen, hence the rebuild when the screen's resolution changes).
void CSourceEditor::UpdateGlyphs(QPainter& p, const QFont& numberFont)
{
    const int dpi = viewport()->logicalDpiY();
    if (dpi != m_GlyphDpi) {
        m_GlyphDpi = dpi;
        m_NumberRawFont = QRawFont();
        p.setFont(font());
        m_Glyphs.Invalidate();
        m_Glyphs.Update(p, dpi);
    }
    if (m_NumberRawFont.isValid() && numberFont == m_NumberFont)
        return;
    m_NumberFont = numberFont;
    p.setFont(numberFont);
    m_NumberRawFont = QRawFont::fromFont(p.font());
    std::fill(std::begin(m_DigitGlyphs), std::end(m_DigitGlyphs), 0);
    const QString digits = QStringLiteral("0123456789");
    int n = 10;
    QPointF advances[10];
    if (!m_NumberRawFont.isValid() ||
        !m_NumberRawFont.glyphIndexesForChars(digits.constData(), 10, m_DigitGlyphs, &n) ||
        !m_NumberRawFont.advancesForGlyphIndexes(m_DigitGlyphs, advances, 10)) {
        std::fill(std::begin(m_DigitGlyphs), std::end(m_DigitGlyphs), 0); // numbers go through drawText
        return;
    }
    for (int i = 0; i < 10; ++i)
        m_DigitAdvances[i] = advances[i].x();
}

// ---------------------------------------------------------------------------------------------------------
// Documents

void CSourceEditor::SetDocument(U32 docId, const QString& path, const QString& text)
{
    m_DocId = docId;
    m_Path = path;
    m_HasDoc = true;
    const auto it = m_Buffers.constFind(docId);
    m_Lines = it != m_Buffers.constEnd() ? it->Lines : text.split(QLatin1Char('\n'));
    m_Language = FileUtil::GetSourceLanguage(FileUtil::GetExtension(path));
    if (m_Language == 4)
        m_Language = HL_LANG_ASM;
    m_MaxColumns = 0;
    const int tab = _TabWidth();
    for (const QString& line : std::as_const(m_Lines))
        m_MaxColumns = std::max(m_MaxColumns, int(line.size() + line.count(QLatin1Char('\t')) * (tab - 1)));
    m_Cursor = QPoint(0, 0);
    m_DesiredCol = 0;
    m_Anchor = QPoint(-1, -1);
    InvalidateFrom(0);
    m_InstTexts.clear();
    BuildRows();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (!path.isEmpty() && hasFocus()) {
        m_CaretShown = true;
        m_BlinkTimer->start();
    }
}

void CSourceEditor::Clear()
{
    m_DocId = 0;
    m_Path.clear();
    m_HasDoc = false;
    m_Lines.clear();
    m_Rows.clear();
    m_LineRows.clear();
    m_Cursor = QPoint(0, 0);
    m_DesiredCol = 0;
    m_Anchor = QPoint(-1, -1);
    m_LineHighlights.clear();
    m_AddrHighlights.clear();
    m_BlinkTimer->stop();
    m_CaretShown = false;
    InvalidateFrom(0);
    UpdateScrollBars();
    viewport()->update();
}

void CSourceEditor::CloseDocument(U32 docId)
{
    const bool modified = IsDocumentModified(docId);
    m_Buffers.remove(docId);
    m_Expanded.remove(docId);
    if (modified)
        emit DocumentStateChanged(docId, false);
}

QString CSourceEditor::GetEditedText(U32 docId) const
{
    const auto it = m_Buffers.constFind(docId);
    return it == m_Buffers.constEnd() ? QString() : it->Lines.join(QLatin1Char('\n'));
}

bool CSourceEditor::IsDocumentModified(U32 docId) const
{
    const auto it = m_Buffers.constFind(docId);
    return it != m_Buffers.constEnd() && it->Pos != it->SavedPos;
}

void CSourceEditor::MarkDocumentSaved(U32 docId)
{
    const auto it = m_Buffers.find(docId);
    if (it == m_Buffers.end())
        return;
    it->SavedPos = it->Pos;
    emit DocumentStateChanged(docId, false);
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------------------
// Rows

QList<U32> CSourceEditor::GetSrcLocInstAddrs(const CSrcLoc& loc) const { return ELFAPI_GetInstAddrsOfSrcLoc(loc); }

bool CSourceEditor::LineHasCode(int line) const
{
    // Edited documents' lines no longer match the program's line table.
    if (!m_HasDoc || IsDocumentModified(m_DocId))
        return false;
    return ELFAPI_HasSrcLocCode(CSrcLoc(m_DocId, U32(line)));
}

void CSourceEditor::BuildRows()
{
    m_Rows.clear();
    m_LineRows.resize(m_Lines.size());
    const QSet<int> expanded = m_Expanded.value(m_DocId);
    const U32 maxLen = std::max<U32>(1, Core::GetStaticInfo().MaxInstLen);
    m_Rows.reserve(m_Lines.size() + expanded.size() * 8);
    for (int i = 0; i < m_Lines.size(); ++i) {
        m_LineRows[i] = int(m_Rows.size());
        m_Rows.append(ROW{ROW_KIND_SOURCE, i, 0, 0});
        if (expanded.isEmpty() || !expanded.contains(i + 1))
            continue;
        const QList<U32> addrs = ELFAPI_GetInstAddrsOfSrcLoc(CSrcLoc(m_DocId, U32(i + 1)));
        int block = 0;
        for (qsizetype k = 0; k < addrs.size(); ++k) {
            if (k > 0 && addrs[k] - addrs[k - 1] > maxLen)
                ++block;
            if (!m_InstTexts.contains(addrs[k])) {
                Disasm::EnsureInstText(addrs[k]);
                m_InstTexts.insert(addrs[k], FormatInstRow(addrs[k]));
            }
            m_Rows.append(ROW{ROW_KIND_INST, i, addrs[k], block});
        }
    }
    UpdateScrollBars();
}

QString CSourceEditor::FormatInstRow(I64 addr)
{
    if (addr < 0)
        return QString();
    QString t = FormatInstPrefix(addr);
    QString d = Disasm::GetInstText(addr);
    const qsizetype semi = d.indexOf(QLatin1Char(';'));
    if (semi >= 0)
        d.insert(semi, QString(std::max<int>(40 - int(semi), 1), QLatin1Char(' ')));
    t += d;
    if (SysVars::GetValueByIndex(PREF_HEX_BLOCK_SEPARATOR) == 1)
        t.replace(QChar(0x2008), QLatin1Char(' '));
    return t;
}

QString CSourceEditor::FormatInstPrefix(I64 addr)
{
    QString t = TextUtil::FormatHex(U64(addr), 8, false, true);
    if (_Pref(PREF_SHOW_ENCODINGS_SRC)) {
        char bytes[128] = {0};
        Core::GetInstBytesText(U64(addr), bytes);
        bytes[127] = 0;
        const QString enc = QString::fromLatin1(bytes);
        const int s = int(std::max<U32>(1, Core::GetStaticInfo().MaxInstLen));
        t += QStringLiteral("   ") + enc + QString::fromLatin1(UTIL_GetSpaces(2 * s - int(enc.size()) + 1));
    }
    return t.toUpper() + QStringLiteral("  ");
}

QString CSourceEditor::GetRowText(int row) const
{
    if (row < 0 || row >= m_Rows.size())
        return QString();
    const ROW& r = m_Rows[row];
    if (r.Kind == ROW_KIND_SOURCE)
        return m_Lines[r.Line];
    return m_InstTexts.value(r.Addr);
}

int CSourceEditor::GetRowOfLine(int line) const { return RowOfLineIndex(line - 1); }

int CSourceEditor::GetRowOfAddr(U32 addr) const
{
    for (int i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].Kind == ROW_KIND_INST && m_Rows[i].Addr == addr)
            return i;
    return -1;
}

void CSourceEditor::ExpandLine(int line, bool expand)
{
    if (!m_HasDoc || line < 1 || line > m_Lines.size())
        return;
    QSet<int>& set = m_Expanded[m_DocId];
    if (expand == set.contains(line))
        return;
    // The cursor stays on the same text.
    const ROW cursorRow = GetRow(m_Cursor.y());
    if (expand) {
        if (!LineHasCode(line))
            return;
        set.insert(line);
    } else {
        set.remove(line);
    }
    BuildRows();
    RestoreCursor(cursorRow, m_Cursor.x());
    viewport()->update();
    emit LineExpansionStateToggled(line);
}

void CSourceEditor::ExpandAll()
{
    if (!m_HasDoc)
        return;
    QSet<int>& set = m_Expanded[m_DocId];
    for (int i = 1; i <= m_Lines.size(); ++i)
        if (LineHasCode(i))
            set.insert(i);
    const ROW before = GetRow(m_Cursor.y());
    const int column = m_Cursor.x();
    BuildRows();
    RestoreCursor(before, column);
    viewport()->update();
    emit LineExpansionStateToggled(-1);
}

bool CSourceEditor::AreAllLinesExpanded() const
{
    if (!m_HasDoc)
        return false;
    const QSet<int> expanded = m_Expanded.value(m_DocId);
    for (int i = 1; i <= m_Lines.size(); ++i)
        if (!expanded.contains(i) && LineHasCode(i))
            return false;
    return true;
}

void CSourceEditor::CollapseAll(bool forget)
{
    const ROW before = GetRow(m_Cursor.y());
    const int column = m_Cursor.x();
    if (forget) {
        m_Expanded.clear();
        BuildRows();
    } else {
        // Rows without the instruction rows; the remembered lines come back when the document is shown.
        const QSet<int> keep = m_Expanded.take(m_DocId);
        BuildRows();
        m_Expanded.insert(m_DocId, keep);
    }
    RestoreCursor(before, column);
    viewport()->update();
    emit LineExpansionStateToggled(-1);
}

// Puts the cursor back on its row after the rows were rebuilt: the same instruction while it is still shown,
// else the same line. An absent cursor stays absent, so that the next key starts at the PC rather than at a
// column that no row has.
void CSourceEditor::RestoreCursor(const ROW& before, int column)
{
    if (m_Cursor.x() < 0 || before.Line < 0) {
        m_Cursor = QPoint(-1, -1);
        return;
    }
    int row = before.Kind == ROW_KIND_INST ? GetRowOfAddr(before.Addr) : -1;
    if (row < 0 || m_Rows[row].Line != before.Line)
        row = RowOfLineIndex(before.Line);
    m_Cursor = QPoint(std::clamp(column, 0, int(GetRowText(row).size())), std::max(0, row));
}

// ---------------------------------------------------------------------------------------------------------
// Highlights

void CSourceEditor::SetLineHighlight(const CSrcLoc& loc, const QColor& color)
{
    if (!loc.IsValid())
        return;
    BeginHighlights();
    m_LineHighlights.insert(int(loc.Line), color);
    EndHighlights();
}

void CSourceEditor::SetAddrHighlight(U32 addr, const QColor& color)
{
    BeginHighlights();
    m_AddrHighlights.insert(addr, color);
    EndHighlights();
}

void CSourceEditor::ClearHighlights(const QColor& color)
{
    BeginHighlights();
    if (!color.isValid()) {
        m_LineHighlights.clear();
        m_AddrHighlights.clear();
    } else {
        m_LineHighlights.removeIf([&](const auto& it) { return it.value() == color; });
        m_AddrHighlights.removeIf([&](const auto& it) { return it.value() == color; });
    }
    EndHighlights();
}

void CSourceEditor::BeginHighlights()
{
    if (m_HighlightBatch++ > 0)
        return;
    m_LineHighlightsBefore = m_LineHighlights;
    m_AddrHighlightsBefore = m_AddrHighlights;
}

// Highlights cleared and set again (each halt sets them anew) repaint nothing; the blocks of those that
// changed are repainted.
void CSourceEditor::EndHighlights()
{
    if (m_HighlightBatch <= 0 || --m_HighlightBatch > 0)
        return;
    const auto repaintChanged = [](const auto& before, const auto& now, const auto& repaint) {
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            if (now.value(it.key()) != it.value())
                repaint(it.key());
        for (auto it = now.constBegin(); it != now.constEnd(); ++it)
            if (!before.contains(it.key()))
                repaint(it.key());
    };
    repaintChanged(m_LineHighlightsBefore, m_LineHighlights, [this](int line) { UpdateBlockRows(GetRowOfLine(line)); });
    repaintChanged(m_AddrHighlightsBefore, m_AddrHighlights, [this](U32 addr) { UpdateBlockRows(GetRowOfAddr(addr)); });
    m_LineHighlightsBefore.clear();
    m_AddrHighlightsBefore.clear();
}

// A highlight shows on its row and dims or lights the other rows of its line's block (the source row with its
// instruction rows): the block is repainted, not the view. A step within one file changes two blocks.
void CSourceEditor::UpdateBlockRows(int row)
{
    if (row < 0 || row >= m_Rows.size())
        return;
    int first = row;
    int last = row;
    while (first > 0 && m_Rows[first].Kind == ROW_KIND_INST)
        --first;
    while (last + 1 < m_Rows.size() && m_Rows[last + 1].Kind == ROW_KIND_INST)
        ++last;
    const int top = GetFirstVisibleRow();
    first = std::max(first, top);
    last = std::min(last, top + GetVisibleRowCount());
    if (first <= last)
        viewport()->update(0, (first - top) * m_RowHeight, viewport()->width(), (last - first + 1) * m_RowHeight);
}

QColor CSourceEditor::GetRowBackground(int row) const
{
    const QColor base = GUI_GetBaseColor();
    if (row < 0 || row >= m_Rows.size())
        return base;
    const ROW& r = m_Rows[row];
    if (row == m_Cursor.y() && !HasSelection()) {
        // A position of the recorded execution history is shown at the cursor.
        if (GUI_IsBacktracePosSelected())
            return GUI_GetColor(COLOR_PC_BACKTRACE);
        const bool onPc = (m_PcLoc.IsValid() && r.Kind == ROW_KIND_SOURCE && int(m_PcLoc.Line) == r.Line + 1) ||
                          (r.Kind == ROW_KIND_INST && r.Addr == m_PcAddr);
        const QColor lh = m_LineHighlights.value(r.Line + 1);
        const bool onCallSite = lh.isValid() && (lh == GUI_GetColor(COLOR_CALL_SITE_ACTIVE) ||
                                                 lh == GUI_GetColor(COLOR_CALL_SITE_INACTIVE));
        if (!onPc && !onCallSite && !m_AddrHighlights.contains(r.Addr))
            return GUI_GetColor(COLOR_SELECTION_SRC_VIEWER);
    }
    if (r.Kind == ROW_KIND_SOURCE) {
        const auto it = m_LineHighlights.constFind(r.Line + 1);
        if (it == m_LineHighlights.constEnd())
            return base;
        // A highlighted instruction inside a contiguous block dims its source line.
        int f = -1;
        U32 prev = 0, at = 0;
        for (int k = row + 1; k < m_Rows.size() && m_Rows[k].Kind == ROW_KIND_INST; ++k)
            if (m_AddrHighlights.contains(m_Rows[k].Addr)) {
                f = k - row - 1;
                at = m_Rows[k].Addr;
                prev = f > 0 ? m_Rows[k - 1].Addr : 0;
                break;
            }
        const QColor c = it.value();
        if (f < 1 || at - prev > std::max<U32>(1, Core::GetStaticInfo().MaxInstLen))
            return c;
        if (c == GUI_GetColor(COLOR_PC_ACTIVE))
            return GUI_GetColor(COLOR_PC_INACTIVE);
        if (c == GUI_GetColor(COLOR_CALL_SITE_ACTIVE))
            return GUI_GetColor(COLOR_CALL_SITE_INACTIVE);
        return base;
    }
    const auto it = m_AddrHighlights.constFind(r.Addr);
    if (it != m_AddrHighlights.constEnd())
        return it.value();
    return GUI_GetShadeColor(r.Block % 2);
}

// ---------------------------------------------------------------------------------------------------------
// Syntax highlighting: the highlighter's state is carried from line to line; states and spans are built
// on demand for painted lines and dropped from an edited line on.

void CSourceEditor::InvalidateFrom(int line)
{
    m_StatesValid = std::min(m_StatesValid, std::max(0, line));
    if (line <= 0)
        m_Spans.clear();
    else
        m_Spans.removeIf([line](const auto& it) { return it.key() >= line; });
}

int CSourceEditor::LineStateBefore(int line)
{
    if (m_LineStates.size() < m_Lines.size() + 1)
        m_LineStates.resize(m_Lines.size() + 1);
    if (m_StatesValid == 0) {
        m_LineStates[0] = HL_STATE_NONE;
        m_StatesValid = 1;
    }
    QList<CHighlightSpan> spans;
    QList<I32> kinds;
    while (m_StatesValid <= line) {
        I32 state = m_LineStates[m_StatesValid - 1];
        spans.clear();
        kinds.clear();
        TextUtil::HighlightLine(m_Language, m_Lines[m_StatesValid - 1], spans, kinds, state);
        m_LineStates[m_StatesValid] = state;
        ++m_StatesValid;
    }
    return m_LineStates[line];
}

const CSourceEditor::SPANS& CSourceEditor::LineSpans(int line)
{
    auto it = m_Spans.find(line);
    if (it != m_Spans.end())
        return *it;
    SPANS s;
    I32 state = LineStateBefore(line);
    TextUtil::HighlightLine(m_Language, m_Lines[line], s.Spans, s.Kinds, state);
    // Paging down highlights each line once: its end state is the next line's start.
    if (m_StatesValid == line + 1 && line + 1 < m_LineStates.size()) {
        m_LineStates[line + 1] = state;
        ++m_StatesValid;
    }
    TextUtil::FillHighlightGaps(s.Spans, s.Kinds, int(m_Lines[line].size()));
    return *m_Spans.insert(line, s);
}

// ---------------------------------------------------------------------------------------------------------
// Geometry

int CSourceEditor::DisplayColumn(const QString& text, int col) const
{
    const int tab = _TabWidth();
    int d = 0;
    const int n = std::min<int>(col, int(text.size()));
    for (int i = 0; i < n; ++i)
        d = text[i] == QLatin1Char('\t') ? (d / tab + 1) * tab : d + 1;
    return d + std::max(0, col - n);
}

int CSourceEditor::ColumnOfDisplay(const QString& text, int displayCol) const
{
    const int tab = _TabWidth();
    int d = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int next = text[i] == QLatin1Char('\t') ? (d / tab + 1) * tab : d + 1;
        if (displayCol < next)
            return (displayCol - d) * 2 < (next - d) ? i : i + 1;
        d = next;
    }
    return int(text.size());
}

int CSourceEditor::GetNumberColumnWidth() const
{
    return m_ShowLineNumbers ? _Digits(std::max(1, int(m_Lines.size()))) * m_CharWidth + 8 : 4;
}

int CSourceEditor::GetTextStartX() const { return GetNumberColumnWidth() + m_RowHeight + 4; }

bool CSourceEditor::IsInBoxColumn(int x) const
{
    const int n = GetNumberColumnWidth();
    return _Pref(PREF_SHOW_EXP_IDNICATORS) && x > n && x < n + m_RowHeight;
}

int CSourceEditor::GetFirstVisibleRow() const { return verticalScrollBar()->value(); }

int CSourceEditor::GetVisibleRowCount() const { return std::max(1, viewport()->height() / m_RowHeight); }

void CSourceEditor::UpdateScrollBars()
{
    const int visible = GetVisibleRowCount();
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, std::max(0, int(m_Rows.size()) - visible));
    const int textWidth = m_MaxColumns * m_CharWidth + GetTextStartX() + m_CharWidth * 4;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(m_CharWidth * 4);
    horizontalScrollBar()->setRange(0, std::max(0, textWidth - viewport()->width()));
}

void CSourceEditor::EnsureTextLineVisible(int row, int margin)
{
    const int first = GetFirstVisibleRow();
    const int visible = GetVisibleRowCount();
    margin = std::clamp(margin, 0, std::max(0, (visible - 1) / 2));
    if (row - margin < first)
        verticalScrollBar()->setValue(row - margin);
    else if (row + margin >= first + visible)
        verticalScrollBar()->setValue(row + margin - visible + 1);
}

void CSourceEditor::ScrollToRow(int row, bool quarter)
{
    const int visible = GetVisibleRowCount();
    verticalScrollBar()->setValue(row - (quarter ? visible / 4 : visible / 2));
}

void CSourceEditor::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    emit ScrollPositionChanged();
}

void CSourceEditor::scrollContentsBy(int, int)
{
    viewport()->update();
    emit ScrollPositionChanged();
}

void CSourceEditor::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_CaretShown = true;
    m_BlinkTimer->start();
    viewport()->update();
}

void CSourceEditor::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_BlinkTimer->stop();
    viewport()->update();
}

void CSourceEditor::wheelEvent(QWheelEvent* event)
{
    if (m_BlinkTimer->isActive())
        m_BlinkTimer->start();
    QAbstractScrollArea::wheelEvent(event);
}

void CSourceEditor::RestartBlink()
{
    m_CaretShown = true;
    if (m_BlinkTimer->isActive())
        m_BlinkTimer->start();
}

void CSourceEditor::OnCursorBlinkTimerTimeout()
{
    m_CaretShown = !m_CaretShown;
    UpdateCursorRow();
}

// Only the cursor's row is repainted for a blink.
void CSourceEditor::UpdateCursorRow()
{
    const int v = m_Cursor.y() - GetFirstVisibleRow();
    if (v >= 0 && v <= GetVisibleRowCount())
        viewport()->update(0, v * m_RowHeight, viewport()->width(), m_RowHeight);
}

// Instruction rows are drawn indented; clicks, the caret and the selection follow the drawn text.
int CSourceEditor::RowIndent(int row) const
{
    return row >= 0 && row < int(m_Rows.size()) && m_Rows[row].Kind == ROW_KIND_INST ? INST_ROW_INDENT : 0;
}

int CSourceEditor::DisplayColumnAtX(int x) const
{
    return std::max(0, int((x + horizontalScrollBar()->value() - GetTextStartX() + m_CharW / 2) / m_CharW));
}

QPoint CSourceEditor::TextPosAt(const QPoint& p) const
{
    const int row = std::clamp(GetFirstVisibleRow() + p.y() / m_RowHeight, 0, std::max(0, int(m_Rows.size()) - 1));
    const int displayCol = std::max(0, DisplayColumnAtX(p.x()) - RowIndent(row));
    return QPoint(ColumnOfDisplay(GetRowText(row), displayCol), row);
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void CSourceEditor::PaintRowText(QPainter& p, int row, int y, qreal textX, int firstCol, int cols, const QColor& only)
{
    const ROW& r = m_Rows[row];
    const QString raw = GetRowText(row);
    const bool inst = r.Kind == ROW_KIND_INST;
    QList<CHighlightSpan> spans;
    QList<I32> kinds;
    if (!m_Syntax || only.isValid()) {
        spans.append(CHighlightSpan{0, I32(raw.size())});
        kinds.append(HL_PLAIN);
    } else if (inst) {
        I32 state = 0;
        TextUtil::SetMnemonicColumn(_Pref(PREF_SHOW_ENCODINGS_SRC) ? 20 : 10);
        TextUtil::HighlightLine(HL_LANG_DISASM, raw, spans, kinds, state);
        TextUtil::FillHighlightGaps(spans, kinds, int(raw.size()));
    } else {
        const SPANS& s = LineSpans(r.Line);
        spans = s.Spans;
        kinds = s.Kinds;
    }
    const int tab = _TabWidth();
    const QColor text = GUI_GetTextColor(true);
    const qreal baseline = y + m_Ascent;
    int display = 0;
    const int lastCol = firstCol + cols;
    for (qsizetype i = 0; i < spans.size() && display < lastCol; ++i) {
        const CHighlightSpan& s = spans[i];
        if (s.length <= 0)
            continue;
        QColor c = only.isValid() ? only : m_Syntax ? GetSyntaxColor(i < kinds.size() ? kinds[i] : 0) : text;
        if (inst && c == text && !only.isValid())
            c = GUI_ShiftColor(c, 110);
        // Only the span's characters in the visible columns are drawn, so that megabyte lines paint quickly.
        // As glyphs each goes to its column; false at the first one that needs shaping or another font. As
        // text the piece is built with its tabs expanded.
        const int spanDisplay = display;
        const int end = std::min<int>(s.start + s.length, int(raw.size()));
        QString piece;
        int startDisplay = -1;
        auto walk = [&](bool asGlyphs) {
            display = spanDisplay;
            startDisplay = -1;
            m_Glyphs.BeginRun();
            for (int k = s.start; k < end && display < lastCol; ++k) {
                const QChar ch = raw[k];
                const bool isTab = ch == QLatin1Char('\t');
                const int next = isTab ? (display / tab + 1) * tab : display + 1;
                if (next > firstCol) {
                    if (startDisplay < 0)
                        startDisplay = std::max(display, firstCol);
                    const QChar shown = (ch.unicode() < 0x20 || ch.unicode() == 0x7F) && !isTab ? QChar(0xB7) : ch;
                    if (asGlyphs) {
                        if (isTab || shown == QLatin1Char(' ')) {
                            display = next;
                            continue;
                        }
                        const quint32 g = m_Glyphs.Glyph(shown);
                        if (g == 0)
                            return false;
                        m_Glyphs.AddGlyph(g, QPointF(textX + display * m_CharW, baseline));
                    } else if (isTab) {
                        piece += QString(next - std::max(display, firstCol), QLatin1Char(' '));
                    } else {
                        piece += shown;
                    }
                }
                display = next;
            }
            return true;
        };
        if (m_Glyphs.IsValid() && walk(true)) {
            if (m_Glyphs.IsRunEmpty())
                continue;
            if (p.pen().color() != c)
                p.setPen(c);
            m_Glyphs.DrawRun(p);
            continue;
        }
        walk(false);
        if (startDisplay < 0 || piece.isEmpty())
            continue;
        if (p.pen().color() != c)
            p.setPen(c);
        // At the baseline, as a top-aligned rectangle would put it: the point form skips the text layout
        // that the rectangle form builds for every piece.
        p.drawText(QPointF(textX + startDisplay * m_CharW, baseline), piece);
    }
}

// Right-aligned in the box and centred in its height as the rectangle form of drawText puts it, from the
// digits' glyphs.
void CSourceEditor::PaintLineNumber(QPainter& p, int line, const QRect& box)
{
    int digits[12];
    int n = 0;
    for (unsigned v = unsigned(std::max(0, line)); n == 0 || v > 0; v /= 10)
        digits[n++] = int(v % 10);
    quint32 glyphs[12];
    QPointF positions[12];
    qreal x = box.x() + box.width();
    for (int i = 0; i < n; ++i)
        x -= m_DigitAdvances[digits[i]];
    const qreal ascent = m_NumberRawFont.ascent();
    const qreal baseline = box.y() + (box.height() - ascent - m_NumberRawFont.descent()) / 2 + ascent;
    for (int i = 0; i < n; ++i) {
        const int d = digits[n - 1 - i];
        glyphs[i] = m_DigitGlyphs[d];
        if (glyphs[i] == 0) {
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(line));
            return;
        }
        positions[i] = QPointF(x, baseline);
        x += m_DigitAdvances[d];
    }
    QGlyphRun run;
    run.setRawFont(m_NumberRawFont);
    run.setRawData(glyphs, positions, n);
    p.drawGlyphRun(QPointF(0, 0), run);
}

QColor CSourceEditor::GetCaretColor(int row) const
{
    if (row == m_Cursor.y() && !HasSelection() && GUI_IsBacktracePosSelected())
        return Qt::black;
    return GUI_GetTextColor(true);
}

bool CSourceEditor::SelectionSpan(int row, int& from, int& to) const
{
    if (!HasSelection())
        return false;
    const QPoint s1 = SelStart(), s2 = SelEnd();
    if (row < s1.y() || row > s2.y())
        return false;
    if (m_BlockMode) {
        from = std::min(m_BlockFrom, m_BlockTo);
        to = std::max(m_BlockFrom, m_BlockTo);
        return true;
    }
    // A row's line end counts as one column, so that whole rows show as selected.
    const QString t = GetRowText(row);
    from = RowIndent(row) + (row == s1.y() ? DisplayColumn(t, s1.x()) : 0);
    to = RowIndent(row) + (row == s2.y() ? DisplayColumn(t, s2.x()) : DisplayColumn(t, int(t.size())) + 1);
    return true;
}

void CSourceEditor::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QFont numberFont = GUI_GetFont(FONT_LINE_NUMBERS);
    UpdateGlyphs(p, numberFont);
    p.setFont(font());
    m_Ascent = p.fontMetrics().ascent();
    const QColor base = GUI_GetBaseColor();
    const QRect dirty = event->rect();
    p.fillRect(dirty, base);
    const int x0 = horizontalScrollBar()->value();
    const int T = GetTextStartX();
    const int h = m_RowHeight;
    const int first = GetFirstVisibleRow();
    // Only the rows of the damaged area: a caret blink repaints one row.
    const int iFirst = std::max(0, dirty.top() / h);
    const int iEnd = std::min(GetVisibleRowCount() + 1, dirty.bottom() / h + 1);
    const int width = viewport()->width();
    const int firstCol = std::max(0, int((x0 - m_CharW) / m_CharW));
    const int cols = int(width / m_CharW) + 2;
    const bool focus = hasFocus();
    const QColor activeSel = GUI_GetSelectionColor(true);
    QColor selBg, selText;
    if (HasSelection()) {
        const int spanned = SelEnd().y() - SelStart().y();
        selBg = m_BlockMode || spanned > 1 ? GUI_GetSelectionColor(focus)
                : focus                    ? GUI_GetSelectionColor(true)
                                           : GUI_GetColor(COLOR_SELECTION_SRC_VIEWER);
        selText = GUI_GetSelectionTextColor(focus);
    }
    for (int i = iFirst; i < iEnd; ++i) {
        const int row = first + i;
        if (row >= m_Rows.size())
            break;
        const int y = i * h;
        const QColor bg = GetRowBackground(row);
        if (bg != base)
            p.fillRect(0, y, width, h, bg);
        const QRect rowRect(T, y, width - T, h);
        int a = 0, b = 0;
        QRect selRect;
        if (SelectionSpan(row, a, b)) {
            const qreal left = T - x0 + a * m_CharW;
            selRect = QRectF(left, y, (b - a) * m_CharW, h).toAlignedRect() & rowRect;
            p.fillRect(QRectF(left, y, (b - a) * m_CharW, h), selBg);
        }
        p.save();
        const ROW& r = m_Rows[row];
        p.setClipRect(rowRect);
        if (r.Kind == ROW_KIND_INST && _Pref(PREF_INDENT_INLINE_ASSEMBLY)) {
            p.setPen(Qt::gray);
            const int bx = T - x0 + m_CharWidth / 3;
            p.drawLine(bx, y - 1, bx, y + h);
            if (row + 1 >= m_Rows.size() || m_Rows[row + 1].Kind == ROW_KIND_SOURCE)
                p.drawLine(bx, y + h - 1, bx + m_CharWidth, y + h - 1);
        }
        const qreal textX = T - x0 + RowIndent(row) * m_CharW;
        // Syntax colours would be unreadable on the selection colour.
        const QColor rowText = m_Syntax && bg == activeSel ? GetCaretColor(row) : QColor();
        if (selRect.isEmpty()) {
            PaintRowText(p, row, y, textX, firstCol, cols, rowText);
        } else {
            // The selected part in the selection's text colour, the rest in syntax colours.
            p.setClipRegion(QRegion(rowRect).subtracted(selRect));
            PaintRowText(p, row, y, textX, firstCol, cols, rowText);
            p.setClipRect(selRect);
            PaintRowText(p, row, y, textX, firstCol, cols, selText);
        }
        p.restore();
    }
    // Margin: fixed while the text scrolls sideways; highlights run through it.
    p.fillRect(QRect(0, 0, T, viewport()->height()) & dirty, base);
    p.setFont(numberFont);
    const int freq = int(SysVars::GetValueByIndex(PREF_LINE_NUMBER_FREQ));
    const int digits = _Digits(std::max(1, int(m_Lines.size())));
    const int numberWidth = GetNumberColumnWidth();
    const int cursorLine = GetRow(m_Cursor.y()).Line + 1;
    const bool boxes = _Pref(PREF_SHOW_EXP_IDNICATORS);
    for (int i = iFirst; i < iEnd; ++i) {
        const int row = first + i;
        if (row >= m_Rows.size())
            break;
        const int y = i * h;
        const QColor bg = GetRowBackground(row);
        if (bg != base)
            p.fillRect(0, y, T, h, bg);
        const ROW& r = m_Rows[row];
        if (r.Kind != ROW_KIND_SOURCE)
            continue;
        const int line = r.Line + 1;
        if (boxes && !IsDocumentModified(m_DocId) && LineHasCode(line)) {
            int s = int(h / 1.66666);
            s += s % 2;
            const int left = numberWidth + (h - s) / 2;
            GUI_DrawExpandBox(QRect(left, y + (h - s) / 2, s, s), &p, IsLineExpanded(m_DocId, line));
        }
        bool due = true;
        switch (freq) {
        case 0: due = false; break;
        case 1: due = line == cursorLine; break;
        case 3: due = line == cursorLine || line % 5 == 0; break;
        case 4: due = line == cursorLine || line % 10 == 0; break;
        default: break;
        }
        if (m_ShowLineNumbers && due) {
            p.setPen(GUI_GetTextColor(false));
            PaintLineNumber(p, line, QRect(4, y, digits * m_CharWidth + 2, h));
        }
    }
    if (boxes) {
        p.setPen(GUI_GetMixedBaseColor());
        p.drawLine(numberWidth + h + 1, 0, numberWidth + h + 1, viewport()->height());
    }
    // Caret: drawn in the blink's on phase only.
    const int cursorRow = m_Cursor.y();
    if (focus && m_CaretShown && m_HasDoc && cursorRow >= first + iFirst && cursorRow < first + iEnd &&
        cursorRow < m_Rows.size()) {
        const int x =
            int(T - x0 + (RowIndent(cursorRow) + DisplayColumn(GetRowText(cursorRow), m_Cursor.x())) * m_CharW);
        if (x >= T) {
            const int y = (cursorRow - first) * h;
            p.setPen(GetCaretColor(cursorRow));
            p.drawLine(x - 1, y, x - 1, y + h - 1);
            p.drawLine(x, y, x, y + h - 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Cursor and selection

QPoint CSourceEditor::SelStart() const
{
    if (!HasSelection())
        return m_Cursor;
    return (m_Anchor.y() < m_Cursor.y() || (m_Anchor.y() == m_Cursor.y() && m_Anchor.x() < m_Cursor.x())) ? m_Anchor
                                                                                                          : m_Cursor;
}

QPoint CSourceEditor::SelEnd() const
{
    if (!HasSelection())
        return m_Cursor;
    return SelStart() == m_Anchor ? m_Cursor : m_Anchor;
}

void CSourceEditor::SetCursorTextPos(QPoint pos, bool keepSelection) { PlaceCursor(pos, keepSelection, false); }

// A vertical move keeps the desired column; any other placement to another column makes the requested column
// the desired one, also beyond the end of a short row, so that a longer row below takes the cursor back to it.
// A placement that keeps the column (Home at its start, End at its end) keeps the desired column too.
void CSourceEditor::PlaceCursor(QPoint pos, bool keepSelection, bool vertical)
{
    if (m_Rows.isEmpty()) {
        m_Cursor = QPoint(0, 0);
        m_DesiredCol = 0;
        return;
    }
    pos.setY(std::clamp(pos.y(), 0, int(m_Rows.size()) - 1));
    if (!vertical && pos.x() != m_Cursor.x())
        m_DesiredCol = RowIndent(pos.y()) + DisplayColumn(GetRowText(pos.y()), std::max(0, pos.x()));
    pos.setX(std::clamp(pos.x(), 0, int(GetRowText(pos.y()).size())));
    const bool hadSelection = HasSelection() || m_BlockMode;
    const QPoint old = m_Cursor;
    if (!keepSelection) {
        m_Anchor = QPoint(-1, -1);
        m_BlockMode = false;
    }
    m_Cursor = pos;
    // Without a selection the cursor shows on its row and its line's number only.
    if (hadSelection || HasSelection() || m_BlockMode) {
        viewport()->update();
        return;
    }
    if (pos == old)
        return;
    UpdateBlockRows(old.y());
    UpdateBlockRows(pos.y());
}

void CSourceEditor::RemoveCursor()
{
    m_Cursor = QPoint(-1, -1);
    m_Anchor = QPoint(-1, -1);
    m_BlockMode = false;
    m_CaretShown = false;
    viewport()->update();
}

int CSourceEditor::GetPcRow() const
{
    const int row = GetRowOfAddr(m_PcAddr);
    if (row >= 0 || !m_PcLoc.IsValid() || m_PcLoc.FileIndex != m_DocId)
        return row;
    return GetRowOfLine(int(m_PcLoc.Line));
}

void CSourceEditor::MoveCursor(QPoint pos, bool select, bool vertical)
{
    const bool hadSelection = HasSelection();
    if (select && m_Anchor.y() < 0)
        m_Anchor = m_Cursor;
    PlaceCursor(pos, select, vertical);
    RestartBlink();
    EnsureTextLineVisible(m_Cursor.y(), 0);
    // Keep the caret column in view.
    const int x = int((RowIndent(m_Cursor.y()) + DisplayColumn(GetRowText(m_Cursor.y()), m_Cursor.x())) * m_CharW);
    const int x0 = horizontalScrollBar()->value();
    const int w = viewport()->width() - GetTextStartX() - m_CharWidth;
    if (x < x0)
        horizontalScrollBar()->setValue(x);
    else if (x > x0 + w)
        horizontalScrollBar()->setValue(x - w);
    emit CursorPositionChanged(m_Cursor);
    if (hadSelection || HasSelection())
        emit TextSelectionChanged();
}

void CSourceEditor::SelectTextRange(QPoint pos, int length)
{
    SetCursorTextPos(pos);
    if (length > 0) {
        m_Anchor = m_Cursor;
        m_Cursor.setX(std::min<int>(m_Cursor.x() + length, int(GetRowText(m_Cursor.y()).size())));
        m_DesiredCol = RowIndent(m_Cursor.y()) + DisplayColumn(GetRowText(m_Cursor.y()), m_Cursor.x());
    }
    viewport()->update();
    // The window hands the selection to the commands that act on it (Copy among them).
    emit TextSelectionChanged();
}

void CSourceEditor::SelectAll()
{
    const int rows = int(m_Rows.size());
    if (rows == 0)
        return;
    m_BlockMode = false;
    m_Anchor = QPoint(0, 0);
    m_Cursor = QPoint(int(GetRowText(rows - 1).size()), rows - 1);
    m_DesiredCol = RowIndent(rows - 1) + DisplayColumn(GetRowText(rows - 1), m_Cursor.x());
    viewport()->update();
    emit TextSelectionChanged();
}

QRect CSourceEditor::GetSelectionRect() const
{
    QRect rect;
    if (!HasSelection())
        return rect;
    // Only the rows in view count: the rectangle is asked whether a viewport point lies near the selection.
    const int first = GetFirstVisibleRow();
    const int x0 = horizontalScrollBar()->value() - GetTextStartX();
    for (int row = std::max(first, SelStart().y()); row <= std::min(SelEnd().y(), first + GetVisibleRowCount());
         ++row) {
        int from = 0, to = 0;
        if (SelectionSpan(row, from, to) && to > from)
            rect |= QRectF(from * m_CharW - x0, (row - first) * m_RowHeight, (to - from) * m_CharW, m_RowHeight)
                        .toAlignedRect();
    }
    return rect;
}

void CSourceEditor::ClearSelection()
{
    m_Anchor = QPoint(-1, -1);
    m_BlockMode = false;
    viewport()->update();
}

QString CSourceEditor::GetSelectedText() const
{
    if (!HasSelection())
        return QString();
    const QPoint a = SelStart(), b = SelEnd();
    QStringList out;
    for (int row = a.y(); row <= b.y(); ++row) {
        const QString t = GetRowText(row);
        int from = row == a.y() ? a.x() : 0;
        int to = row == b.y() ? b.x() : int(t.size());
        if (m_BlockMode) {
            // The characters that lie within the block's display columns.
            int d1 = 0, d2 = 0;
            SelectionSpan(row, d1, d2);
            const int indent = RowIndent(row);
            from = ColumnOfDisplay(t, d1 - indent);
            to = ColumnOfDisplay(t, d2 - indent);
            while (from < to && DisplayColumn(t, from) + indent < d1)
                ++from;
        }
        out << t.mid(from, to - from);
    }
    return out.join(QLatin1Char('\n'));
}

QString CSourceEditor::GetWordUnderCursor() const
{
    const QString t = GetRowText(m_Cursor.y());
    int a = std::clamp<int>(m_Cursor.x(), 0, int(t.size()));
    int b = a;
    while (a > 0 && _IsWordChar(t[a - 1]))
        --a;
    while (b < t.size() && _IsWordChar(t[b]))
        ++b;
    return t.mid(a, b - a);
}

QString CSourceEditor::GetTokenAt(QPoint pos, bool expression) const
{
    const QString t = GetRowText(pos.y());
    int a = std::clamp<int>(pos.x(), 0, int(t.size()));
    if ((a >= t.size() || !_IsWordChar(t[a])) && (a == 0 || !_IsWordChar(t[a - 1])))
        return QString();
    int b = a;
    while (a > 0 && _IsWordChar(t[a - 1]))
        --a;
    while (b < t.size() && _IsWordChar(t[b]))
        ++b;
    // A member is evaluated with its object: walk left over "." and "->" links.
    while (expression && a > 0) {
        int link = a;
        if (t[a - 1] == QLatin1Char('.'))
            link = a - 1;
        else if (a >= 2 && t[a - 2] == QLatin1Char('-') && t[a - 1] == QLatin1Char('>'))
            link = a - 2;
        if (link == a || link == 0 || !_IsWordChar(t[link - 1]))
            break;
        a = link;
        while (a > 0 && _IsWordChar(t[a - 1]))
            --a;
    }
    return t.mid(a, b - a);
}

bool CSourceEditor::FindText(const QString& text, QPoint from, bool caseSensitive, bool wholeWord, bool backward)
{
    const int n = int(m_Lines.size());
    if (text.isEmpty() || n == 0)
        return false;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const ROW start = GetRow(std::clamp(from.y(), 0, std::max(0, int(m_Rows.size()) - 1)));
    int startLine = std::clamp(start.Line, 0, n - 1);
    int startCol = start.Kind == ROW_KIND_SOURCE ? std::max(0, from.x()) : 0;
    if (start.Kind != ROW_KIND_SOURCE && !backward)
        startLine = (startLine + 1) % n;
    const int len = int(text.size());
    auto isWord = [&](const QString& t, int at) {
        return !wholeWord ||
               ((at == 0 || !_IsWordChar(t[at - 1])) && (at + len >= t.size() || !_IsWordChar(t[at + len])));
    };
    // n + 1 lines: the start line is visited again after the wrap for the part not yet searched.
    for (int i = 0; i <= n; ++i) {
        const int line = backward ? (startLine - i % n + n) % n : (startLine + i) % n;
        const QString& t = m_Lines[line];
        int at = -1;
        if (!backward) {
            const int lo = i == 0 ? startCol : 0;
            const int hi = i == n ? startCol : int(t.size());
            for (int k = t.indexOf(text, lo, cs); k >= 0 && k < hi; k = t.indexOf(text, k + 1, cs))
                if (isWord(t, k)) {
                    at = k;
                    break;
                }
        } else {
            const int hi = i == 0 ? std::min(startCol, int(t.size())) : int(t.size());
            const int lo = i == n ? startCol : 0;
            for (int k = hi - len >= 0 ? t.lastIndexOf(text, hi - len, cs) : -1; k >= lo;
                 k = k > 0 ? t.lastIndexOf(text, k - 1, cs) : -1)
                if (isWord(t, k)) {
                    at = k;
                    break;
                }
        }
        if (at >= 0) {
            const int row = RowOfLineIndex(line);
            SelectTextRange(QPoint(at, row), len);
            EnsureTextLineVisible(row, GetVisibleRowCount() / 2);
            return true;
        }
    }
    return false;
}

QString CSourceEditor::GetCursorInfoStr() const
{
    if (!m_HasDoc)
        return QString();
    if (m_Cursor.y() < 0)
        return QString();
    const ROW r = GetRow(m_Cursor.y());
    return QStringLiteral("Ln %1  Ch %2").arg(r.Line + 1).arg(m_Cursor.x() + 1);
}

// ---------------------------------------------------------------------------------------------------------
// Editing

CSourceEditor::BUFFER& CSourceEditor::Buffer()
{
    auto it = m_Buffers.find(m_DocId);
    if (it == m_Buffers.end()) {
        BUFFER b;
        b.Lines = m_Lines;
        it = m_Buffers.insert(m_DocId, b);
    }
    return *it;
}

QPoint CSourceEditor::Replace(int line, int col, const QString& removed, const QString& inserted)
{
    const QPoint end = _EndOf(line, col, removed);
    const QString head = m_Lines[line].left(col);
    const QString tail = m_Lines[end.y()].mid(end.x());
    const QStringList pieces = (head + inserted + tail).split(QLatin1Char('\n'));
    // Lines are overwritten as far as the counts agree: typing in a long file moves no other line.
    const qsizetype old = end.y() - line + 1;
    const qsizetype same = std::min(old, pieces.size());
    if (old > same)
        m_Lines.remove(line + same, old - same);
    else if (pieces.size() > same)
        m_Lines.insert(line + same, pieces.size() - same, QString());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        m_Lines[line + i] = pieces[i];
    const int tab = _TabWidth();
    for (const QString& p : pieces)
        m_MaxColumns = std::max(m_MaxColumns, int(p.size() + p.count(QLatin1Char('\t')) * (tab - 1)));
    return _EndOf(line, col, inserted);
}

void CSourceEditor::AfterEdit(int firstLine, bool linesChanged, QPoint cursor, int linesBefore)
{
    BUFFER& b = Buffer();
    b.Lines = m_Lines;
    InvalidateFrom(firstLine);
    if (linesChanged) {
        // Line numbers moved away from the program's line table: instruction rows would lie.
        m_Expanded.remove(m_DocId);
        BuildRows();
    } else if (m_Rows.size() != m_Lines.size() && m_Expanded.value(m_DocId).isEmpty()) {
        BuildRows();
    }
    const int row = RowOfLineIndex(cursor.y());
    m_Anchor = QPoint(-1, -1);
    m_Cursor = QPoint(cursor.x(), std::max(0, row));
    m_DesiredCol = DisplayColumn(GetRowText(m_Cursor.y()), m_Cursor.x());
    EnsureTextLineVisible(m_Cursor.y(), 0);
    viewport()->update();
    EDIT_EVENT event;
    event.LineDelta = int(m_Lines.size()) - linesBefore;
    if (event.LineDelta != 0) {
        event.Type = event.LineDelta > 0 ? EDIT_EVENT::TYPE_INSERTED : EDIT_EVENT::TYPE_REMOVED;
        event.Row = m_Cursor.y() - event.LineDelta;
    }
    emit DocumentEdited(event);
    emit DocumentStateChanged(m_DocId, IsDocumentModified(m_DocId));
    emit CursorPositionChanged(m_Cursor);
}

// The shown lines become the buffer's, which lets go of them until AfterEdit: unshared, they change in place
// rather than as a copy of the whole file at every keystroke. Returns their count.
int CSourceEditor::TakeLines(BUFFER& b)
{
    m_Lines = std::exchange(b.Lines, QStringList());
    return int(m_Lines.size());
}

void CSourceEditor::ApplyEdit(const EDIT_OP& op)
{
    BUFFER& b = Buffer();
    const int before = TakeLines(b);
    const QPoint end = Replace(op.Line, op.Col, op.Removed, op.Inserted);
    // Drop the redo tail; an earlier save point inside it can never be reached again.
    if (b.SavedPos > b.Pos)
        b.SavedPos = -1;
    b.Ops.erase(b.Ops.begin() + b.Pos, b.Ops.end());
    // Typing merges into the previous insertion, so that one undo takes back a word.
    if (b.Pos > 0 && op.Removed.isEmpty() && !op.Inserted.contains(QLatin1Char('\n')) && b.SavedPos != b.Pos) {
        EDIT_OP& last = b.Ops[b.Pos - 1];
        if (last.Removed.isEmpty() && !last.Inserted.contains(QLatin1Char('\n')) && last.Line == op.Line &&
            last.Col + last.Inserted.size() == op.Col && last.Inserted.size() < 64 &&
            _IsWordChar(op.Inserted.isEmpty() ? QChar() : op.Inserted[0])) {
            last.Inserted += op.Inserted;
            AfterEdit(op.Line, false, end, before);
            return;
        }
    }
    b.Ops.append(op);
    b.Pos = int(b.Ops.size());
    AfterEdit(op.Line, op.Removed.contains(QLatin1Char('\n')) || op.Inserted.contains(QLatin1Char('\n')), end, before);
}

bool CSourceEditor::DeleteSelection()
{
    if (!HasSelection())
        return false;
    // A stream of text is edited: removing the span between a block's corners would take text that was not
    // shown selected, so a block is only dropped (and a deleting key does nothing more).
    if (m_BlockMode) {
        ClearSelection();
        emit TextSelectionChanged();
        return true;
    }
    const QPoint a = SelStart(), b = SelEnd();
    const ROW ra = GetRow(a.y()), rb = GetRow(b.y());
    if (ra.Kind != ROW_KIND_SOURCE || rb.Kind != ROW_KIND_SOURCE) {
        ClearSelection();
        return false;
    }
    EDIT_OP op;
    op.Line = ra.Line;
    op.Col = a.x();
    QStringList parts;
    for (int line = ra.Line; line <= rb.Line; ++line) {
        const QString& t = m_Lines[line];
        const int from = line == ra.Line ? a.x() : 0;
        const int to = line == rb.Line ? b.x() : int(t.size());
        parts << t.mid(from, to - from);
    }
    op.Removed = parts.join(QLatin1Char('\n'));
    m_Anchor = QPoint(-1, -1);
    ApplyEdit(op);
    return true;
}

void CSourceEditor::InsertText(const QString& text)
{
    if (!m_HasDoc || m_ReadOnly)
        return;
    DeleteSelection();
    const ROW r = GetRow(m_Cursor.y());
    // Without a cursor there is no place to insert at.
    if (r.Kind != ROW_KIND_SOURCE || m_Cursor.x() < 0)
        return;
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EDIT_OP op;
    op.Line = r.Line;
    op.Col = std::min<int>(m_Cursor.x(), int(m_Lines[r.Line].size()));
    op.Inserted = t;
    ApplyEdit(op);
}

void CSourceEditor::DeleteBackward() { DeleteChar(true); }

void CSourceEditor::DeleteForward() { DeleteChar(false); }

// Deletes the selection, else the character (or line end) before or after the cursor.
void CSourceEditor::DeleteChar(bool backward)
{
    if (!m_HasDoc || m_ReadOnly || DeleteSelection())
        return;
    const ROW r = GetRow(m_Cursor.y());
    if (r.Kind != ROW_KIND_SOURCE || m_Cursor.x() < 0)
        return;
    EDIT_OP op;
    op.Line = r.Line;
    op.Col = std::min<int>(m_Cursor.x(), int(m_Lines[r.Line].size())) - (backward ? 1 : 0);
    if (op.Col >= 0 && op.Col < m_Lines[r.Line].size()) {
        op.Removed = m_Lines[r.Line].mid(op.Col, 1);
    } else if (backward && r.Line > 0) {
        op.Line = r.Line - 1;
        op.Col = int(m_Lines[r.Line - 1].size());
        op.Removed = QStringLiteral("\n");
    } else if (!backward && r.Line + 1 < m_Lines.size()) {
        op.Removed = QStringLiteral("\n");
    } else {
        return;
    }
    ApplyEdit(op);
}

bool CSourceEditor::Undo() { return StepHistory(true); }

bool CSourceEditor::Redo() { return StepHistory(false); }

// Takes back the last applied change, or applies the next undone one again.
bool CSourceEditor::StepHistory(bool back)
{
    auto it = m_Buffers.find(m_DocId);
    if (it == m_Buffers.end() || (back ? it->Pos == 0 : it->Pos >= it->Ops.size()))
        return false;
    const EDIT_OP op = back ? it->Ops[--it->Pos] : it->Ops[it->Pos++];
    const int before = TakeLines(*it);
    const QPoint end =
        back ? Replace(op.Line, op.Col, op.Inserted, op.Removed) : Replace(op.Line, op.Col, op.Removed, op.Inserted);
    AfterEdit(op.Line, op.Removed.contains(QLatin1Char('\n')) || op.Inserted.contains(QLatin1Char('\n')), end, before);
    return true;
}

int CSourceEditor::GetUndoCount() const
{
    const auto it = m_Buffers.constFind(m_DocId);
    return it == m_Buffers.constEnd() ? 0 : it->Pos;
}

// ---------------------------------------------------------------------------------------------------------
// Keys and mouse

void CSourceEditor::keyPressEvent(QKeyEvent* e)
{
    if (m_BlinkTimer->isActive())
        m_BlinkTimer->start();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const int rows = int(m_Rows.size());
    if (rows == 0) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // Keys that would change the text: the preference may forbid them (the key goes on unused), and during
    // a session the user is asked first (a refusal swallows the key). Only these keys edit: Alt with a letter
    // is no text.
    const bool edit = !m_ReadOnly && CInput::IsTextEditKey(e);
    if (edit) {
        const U64 restriction = SysVars::GetValueByIndex(PREF_RESTRICT_SRC_EDIT);
        if (restriction == 2 || (restriction == 1 && CDevice::Instance()->IsConnected())) {
            e->ignore();
            return;
        }
        if (!ConfirmEditing(e))
            return;
    }
    static const QSet<int> movementKeys = {Qt::Key_Left,   Qt::Key_Right,    Qt::Key_Up,   Qt::Key_Down,
                                           Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    const bool movement = movementKeys.contains(e->key());
    // Without a cursor (after a halt took it away) a key starts at the PC.
    if ((m_Cursor.y() < 0 || m_Cursor.x() < 0) && (movement || edit)) {
        const int pcRow = GetPcRow();
        m_Cursor = QPoint(0, pcRow >= 0 ? pcRow : 0);
        m_DesiredCol = 0;
    }
    // Keyboard selections are streams of text.
    if (movement && shift && m_BlockMode) {
        m_BlockMode = false;
        viewport()->update();
    }
    QPoint c = m_Cursor;
    auto rowLength = [this](int row) { return int(GetRowText(row).size()); };
    // Up and down go to the desired column: the one the cursor had before it passed shorter rows.
    auto vertical = [&](int to) {
        to = std::clamp(to, 0, rows - 1);
        return QPoint(ColumnOfDisplay(GetRowText(to), std::max(0, m_DesiredCol - RowIndent(to))), to);
    };
    if (edit && e->matches(QKeySequence::Undo)) {
        Undo();
        return;
    }
    if (edit && e->matches(QKeySequence::Redo)) {
        Redo();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        if (HasSelection())
            QApplication::clipboard()->setText(GetSelectedText());
        return;
    }
    if (edit && e->matches(QKeySequence::Cut)) {
        Cut();
        return;
    }
    if (edit && e->matches(QKeySequence::Paste)) {
        InsertText(QApplication::clipboard()->text());
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    for (QKeySequence::StandardKey key :
         {QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine})
        if (edit && e->matches(key)) {
            DeleteByKey(key);
            return;
        }
    switch (e->key()) {
    case Qt::Key_Left:
        if (ctrl)
            c = WordMove(c, false);
        else if (c.x() > 0)
            c.rx() -= 1;
        else if (c.y() > 0)
            c = QPoint(rowLength(c.y() - 1), c.y() - 1);
        MoveCursor(c, shift);
        return;
    case Qt::Key_Right:
        if (ctrl)
            c = WordMove(c, true);
        else if (c.x() < rowLength(c.y()))
            c.rx() += 1;
        else if (c.y() + 1 < rows)
            c = QPoint(0, c.y() + 1);
        MoveCursor(c, shift);
        return;
    // With Ctrl they leave the cursor where it is.
    case Qt::Key_Up: MoveCursor(ctrl ? c : vertical(c.y() - 1), shift, true); return;
    case Qt::Key_Down: MoveCursor(ctrl ? c : vertical(c.y() + 1), shift, true); return;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(GetFirstVisibleRow() - GetVisibleRowCount());
        MoveCursor(vertical(c.y() - GetVisibleRowCount()), shift, true);
        return;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(GetFirstVisibleRow() + GetVisibleRowCount());
        MoveCursor(vertical(c.y() + GetVisibleRowCount()), shift, true);
        return;
    case Qt::Key_Home: MoveCursor(ctrl ? QPoint(0, 0) : QPoint(0, c.y()), shift); return;
    case Qt::Key_End:
        MoveCursor(ctrl ? QPoint(rowLength(rows - 1), rows - 1) : QPoint(rowLength(c.y()), c.y()), shift);
        return;
    default: break;
    }
    if (!edit) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Backspace: DeleteBackward(); return;
    case Qt::Key_Delete: DeleteForward(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The new line takes the indentation of the current one.
        const QString t = GetRowText(c.y());
        int n = 0;
        while (n < t.size() && n < c.x() && (t[n] == QLatin1Char(' ') || t[n] == QLatin1Char('\t')))
            ++n;
        InsertText(QStringLiteral("\n") + t.left(n));
        return;
    }
    case Qt::Key_Tab: InsertText(QStringLiteral("\t")); return;
    default: break;
    }
    const QString text = e->text();
    if (!text.isEmpty() && text[0].isPrint()) {
        InsertText(text);
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// Cut takes the selection to the clipboard and out of the text. A block leaves the text as it is, as a
// deleting key does (the stream between its corners was not shown selected): its text is copied.
void CSourceEditor::Cut()
{
    if (!m_HasDoc || m_ReadOnly || !HasSelection())
        return;
    QApplication::clipboard()->setText(GetSelectedText());
    DeleteSelection();
}

// Ctrl+Backspace, Ctrl+Delete and the delete-to-line-end key take what a QPlainTextEdit takes for them: the
// selection when there is one, else the word before or after the cursor (with the blanks up to it, or the line
// end at the start or end of a line) or the rest of the line.
void CSourceEditor::DeleteByKey(QKeySequence::StandardKey key)
{
    if (!m_HasDoc || m_ReadOnly || DeleteSelection())
        return;
    const ROW r = GetRow(m_Cursor.y());
    if (r.Kind != ROW_KIND_SOURCE || m_Cursor.x() < 0)
        return;
    // The cursor's line and its neighbours are all that a word move can cross.
    const int first = std::max(0, r.Line - 1);
    const int last = std::min<int>(int(m_Lines.size()) - 1, r.Line + 1);
    const QString text = m_Lines.mid(first, last - first + 1).join(QLatin1Char('\n'));
    QTextDocument doc(text);
    QTextCursor cursor(&doc);
    int lineStart = 0;
    for (int line = first; line < r.Line; ++line)
        lineStart += int(m_Lines[line].size()) + 1;
    cursor.setPosition(lineStart + std::clamp<int>(m_Cursor.x(), 0, int(m_Lines[r.Line].size())));
    if (key == QKeySequence::DeleteStartOfWord)
        cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
    else if (key == QKeySequence::DeleteEndOfWord)
        cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    else if (cursor.atBlockEnd())
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    if (!cursor.hasSelection())
        return;
    const int from = cursor.selectionStart();
    EDIT_OP op;
    op.Line = first + int(text.left(from).count(QLatin1Char('\n')));
    op.Col = from - (from > 0 ? int(text.lastIndexOf(QLatin1Char('\n'), from - 1)) : -1) - 1;
    op.Removed = text.mid(from, cursor.selectionEnd() - from);
    ApplyEdit(op);
}

// The next word boundary in the row's text; past the row's end (or before its start) to the next (previous)
// row's start.
QPoint CSourceEditor::WordMove(QPoint c, bool right) const
{
    static const QRegularExpression boundary(QStringLiteral("\\b"));
    const QString t = GetRowText(c.y());
    if (right) {
        if (c.x() >= t.size())
            return c.y() + 1 < m_Rows.size() ? QPoint(0, c.y() + 1) : c;
        const QRegularExpressionMatch m = boundary.match(t, c.x() + 1);
        return QPoint(m.hasMatch() ? int(m.capturedStart()) : int(t.size()), c.y());
    }
    if (c.x() <= 0)
        return c.y() > 0 ? QPoint(0, c.y() - 1) : c;
    int at = 0;
    for (QRegularExpressionMatchIterator it = boundary.globalMatch(t); it.hasNext();) {
        const int start = int(it.next().capturedStart());
        if (start >= c.x())
            break;
        at = start;
    }
    return QPoint(at, c.y());
}

bool CSourceEditor::ConfirmEditing(const QKeyEvent* key)
{
    if (!CDevice::Instance()->IsConnected() || m_EditPermissions.contains(m_DocId))
        return true;
    // The keys given before the user refused the edit (typed on while the question was up, handed over after it)
    // and the repeats of a key held down belong to that edit: they are dropped with it, not asked about again. A
    // key given after the answer asks again, also one that waited for other work and is handed over after it.
    if (m_RefusedDocId == I64(m_DocId) && key &&
        (key->isAutoRepeat() || (CHeldInput::IsHandingOver() && key->timestamp() <= m_RefusedKeyTime)))
        return false;
    m_RefusedDocId = -1;
    if (MSGBOX_WarnEditDocument() != 1) {
        m_RefusedDocId = m_DocId;
        m_RefusedKeyTime = CHeldInput::GetLastKeyPressTime();
        setFocus();
        return false;
    }
    m_EditPermissions.insert(m_DocId);
    return true;
}

void CSourceEditor::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::RightButton) {
        // The context menu acts on the row clicked; a click into the selection keeps it for Copy.
        const QPoint at = TextPosAt(pos);
        const QPoint a = SelStart(), b = SelEnd();
        const bool inSelection = HasSelection() && (at.y() > a.y() || (at.y() == a.y() && at.x() >= a.x())) &&
                                 (at.y() < b.y() || (at.y() == b.y() && at.x() <= b.x()));
        if (!inSelection && !m_Rows.isEmpty())
            MoveCursor(pos.x() < GetTextStartX() ? QPoint(0, at.y()) : at, false);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool inMargin = pos.x() < GetTextStartX();
    if (inMargin) {
        // Only the box column toggles; the rest of the margin places the cursor and starts no selection.
        const ROW r = GetRow(GetFirstVisibleRow() + pos.y() / m_RowHeight);
        if (IsInBoxColumn(pos.x()) && r.Kind == ROW_KIND_SOURCE && LineHasCode(r.Line + 1)) {
            ExpandLine(r.Line + 1, !IsLineExpanded(m_DocId, r.Line + 1));
            return;
        }
    }
    m_Selecting = shift || !inMargin;
    if (!inMargin && !shift && (e->modifiers() & Qt::AltModifier)) {
        // A block: its columns follow the mouse, also past the ends of short rows.
        const QPoint at = TextPosAt(pos);
        m_Cursor = at;
        m_Anchor = at;
        m_BlockMode = true;
        m_BlockFrom = m_BlockTo = DisplayColumnAtX(pos.x());
        MoveCursor(at, true);
        return;
    }
    if (shift && m_BlockMode && m_Anchor.y() >= 0)
        m_BlockTo = DisplayColumnAtX(pos.x());
    MoveCursor(TextPosAt(pos), shift);
}

void CSourceEditor::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    // The expansion boxes are buttons, not text.
    const Qt::CursorShape shape = IsInBoxColumn(pos.x()) ? Qt::ArrowCursor : Qt::IBeamCursor;
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
    // A drag across the boxes' column leaves the selection as it was.
    if (!m_Selecting || !(e->buttons() & Qt::LeftButton) || shape == Qt::ArrowCursor)
        return;
    if (m_Anchor.y() < 0)
        m_Anchor = m_Cursor;
    if (m_BlockMode)
        m_BlockTo = DisplayColumnAtX(pos.x());
    MoveCursor(TextPosAt(pos), true);
}

void CSourceEditor::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (IsInBoxColumn(int(e->position().x()))) {
        mousePressEvent(e);
        return;
    }
    const QPoint pos = TextPosAt(e->position().toPoint());
    const QString t = GetRowText(pos.y());
    int a = std::min<int>(pos.x(), int(t.size())), b = a;
    while (a > 0 && _IsWordChar(t[a - 1]))
        --a;
    while (b < t.size() && _IsWordChar(t[b]))
        ++b;
    SelectTextRange(QPoint(a, pos.y()), b - a);
}
