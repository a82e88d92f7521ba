#pragma once
// CSourceEditor: the source window's own-painted text view. Rows are the document's lines, each followed by
// the instruction rows of its code when the line is expanded. It paints line numbers, expansion boxes,
// syntax colours, the PC and call-site highlights, and edits the text with undo; edit buffers are kept per
// document so that switching tabs (or reloading the window's documents) loses no edit. GUI thread only.
#include "foundation/types.h"
#include "gui/framework/glyphtable.h"
#include "symbols/highlight.h"
#include "symbols/srcloc.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRawFont>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QVector>

class CTimer;
// What an edit did to the document's line count, so that line-based marks can follow.
struct EDIT_EVENT
{
    enum
    {
        TYPE_SAME = 0,
        TYPE_INSERTED = 1,
        TYPE_REMOVED = 2,
    };
    int Type = TYPE_SAME;
    int Row = 0;       // first affected row: the cursor row after the edit minus the delta
    int LineDelta = 0; // new line count minus old
};

class CSourceEditor : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum
    {
        ROW_KIND_INST = 0,
        ROW_KIND_SOURCE = 1,
    };
    struct ROW
    {
        int Kind = ROW_KIND_SOURCE;
        int Line = 0;  // 0-based line of the document (an instruction row: its source line)
        U32 Addr = 0;  // instruction rows
        int Block = 0; // instruction rows: number of the contiguous code block within the line
    };
    // One undoable change: at (Line, Col), Removed was replaced by Inserted.
    struct EDIT_OP
    {
        int Line = 0;
        int Col = 0;
        QString Removed;
        QString Inserted;
    };

    explicit CSourceEditor(QWidget* parent = nullptr);

    // ---- documents ----
    // Shows a text; an edit buffer of the document id wins over the text.
    void SetDocument(U32 docId, const QString& path, const QString& text);
    void Clear();
    // Drops the document's edit buffer and remembered expansions.
    void CloseDocument(U32 docId);
    U32 GetDocId() const { return m_DocId; }
    QString GetPath() const { return m_Path; }
    bool HasDocument() const { return m_HasDoc; }
    bool HasEditBuffer(U32 docId) const { return m_Buffers.contains(docId); }
    // The edited text of a document (LF line ends); null when it has no edit buffer.
    QString GetEditedText(U32 docId) const;
    QString GetText() const { return m_Lines.join(QLatin1Char('\n')); }
    // The document differs from its last saved state.
    bool IsDocumentModified(U32 docId) const;
    void MarkDocumentSaved(U32 docId);
    QList<U32> GetEditedDocuments() const { return m_Buffers.keys(); }
    void SetReadOnly(bool on) { m_ReadOnly = on; }
    // During a debug session an edit may no longer match the program: the user is asked once per document
    // whether to edit it. True when editing may go on.
    // key: the key that asks; a refusal holds for the keys typed on behind it.
    bool ConfirmEditing(const QKeyEvent* key = nullptr);

    // ---- rows ----
    int GetRowCount() const { return int(m_Rows.size()); }
    int GetLineCount() const { return int(m_Lines.size()); }
    ROW GetRow(int row) const { return row >= 0 && row < m_Rows.size() ? m_Rows[row] : ROW{-1, -1, 0, 0}; }
    QString GetRowText(int row) const;
    QString GetLineText(int line) const { return line >= 0 && line < m_Lines.size() ? m_Lines[line] : QString(); }
    // Row of a 1-based line (its source row); -1 when the document has no such line.
    int GetRowOfLine(int line) const;
    // Row of the instruction row of an address, -1 when none is shown.
    int GetRowOfAddr(U32 addr) const;
    static QString FormatInstRow(I64 addr);
    // The address and encoding columns before the instruction's text in its row.
    static QString FormatInstPrefix(I64 addr);
    // Instruction rows are drawn this many columns in from the text start.
    static constexpr int INST_ROW_INDENT = 2;

    // ---- cursor, selection, scrolling ----
    // (-1, -1) while there is no cursor (after RemoveCursor); the first movement key then starts at the PC.
    QPoint GetCursorTextPos() const { return m_Cursor; }
    void SetCursorTextPos(QPoint pos, bool keepSelection = false);
    void RemoveCursor();
    // Selects length columns from pos and puts the cursor at their end.
    void SelectTextRange(QPoint pos, int length);
    // The whole text as a stream; nothing in an empty document.
    void SelectAll();
    void ClearSelection();
    bool HasSelection() const { return m_Anchor.y() >= 0 && m_Anchor != m_Cursor; }
    // A rectangle of columns, begun by dragging with Alt held.
    bool IsBlockSelection() const { return HasSelection() && m_BlockMode; }
    QString GetSelectedText() const;
    // The selection's bounding rectangle in the viewport, over the rows in view; empty without a selection.
    QRect GetSelectionRect() const;
    QString GetWordUnderCursor() const;
    QString GetCursorInfoStr() const;
    // Text position (column, row) under a point of the viewport.
    QPoint GetTextPosAt(const QPoint& viewportPos) const { return TextPosAt(viewportPos); }
    // The word at a text position; with expression, a member chain ("a.b", "p->q") ending in that word.
    QString GetTokenAt(QPoint textPos, bool expression) const;
    // Selects the next literal match of text from a text position (backward: the last one before it),
    // wrapping once around the document. Instruction rows are not searched; empty matches never count.
    bool FindText(const QString& text, QPoint from, bool caseSensitive, bool wholeWord, bool backward);
    int GetRowHeight() const { return m_RowHeight; }
    qreal GetCharWidth() const { return m_CharW; }
    int GetFirstVisibleRow() const;
    int GetVisibleRowCount() const;
    void EnsureTextLineVisible(int row, int margin);
    void ScrollToRow(int row, bool quarter);

    // ---- PC and highlights ----
    void SetPcAddr(U32 addr) { m_PcAddr = addr; }
    void SetPcLoc(const CSrcLoc& loc) { m_PcLoc = loc; }
    // The instruction row of the PC, else the source row of the PC location in this document; -1 when neither.
    int GetPcRow() const;
    void SetLineHighlight(const CSrcLoc& loc, const QColor& color);
    void SetAddrHighlight(U32 addr, const QColor& color);
    // Removes the highlights in that colour; an invalid colour removes all.
    void ClearHighlights(const QColor& color = QColor());
    QColor GetLineHighlight(int line) const { return m_LineHighlights.value(line); }
    // Highlight changes between the two repaint only the rows whose highlight differs at the end.
    void BeginHighlights();
    void EndHighlights();
    QColor GetRowBackground(int row) const;

    // ---- line expansion ----
    bool IsLineExpanded(U32 docId, int line) const { return m_Expanded.value(docId).contains(line); }
    bool LineHasCode(int line) const;
    void ExpandLine(int line, bool expand);
    void ExpandAll();
    // forget false keeps the remembered expansions so that the lines come back expanded.
    void CollapseAll(bool forget);
    // Every line with code of the document is expanded; no line is.
    bool AreAllLinesExpanded() const;
    bool AreAllLinesCollapsed() const { return m_Expanded.value(m_DocId).isEmpty(); }
    QList<U32> GetSrcLocInstAddrs(const CSrcLoc& loc) const;

    // ---- editing ----
    void InsertText(const QString& text);
    void DeleteBackward();
    void DeleteForward();
    void Cut();
    bool Undo();
    bool Redo();
    int GetUndoCount() const;

    void SetShowLineNumbers(bool on)
    {
        m_ShowLineNumbers = on;
        viewport()->update();
    }
    void SetSyntaxHighlighting(bool on)
    {
        m_Syntax = on;
        viewport()->update();
    }
    void SetEditorFont(const QFont& font);
    void SetActiveLook(bool active) { m_ActiveLook = active; }
    int GetTextStartX() const;
    // Width of the line-number column, left of the expansion boxes.
    int GetNumberColumnWidth() const;
    // x lies in the expansion boxes' column (whether a row there has a box or not).
    bool IsInBoxColumn(int x) const;

signals:
    void CursorPositionChanged(const QPoint& pos);
    void TextSelectionChanged();
    void DocumentStateChanged(U32 docId, bool modified);
    void DocumentEdited(const EDIT_EVENT& event);
    void LineExpansionStateToggled(int line);
    void ScrollPositionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void OnCursorBlinkTimerTimeout();

private:
    struct BUFFER
    {
        QStringList Lines;
        QList<EDIT_OP> Ops;
        int Pos = 0;      // ops applied
        int SavedPos = 0; // Pos when the document was last saved (-1: never reachable again)
    };
    struct SPANS
    {
        QList<CHighlightSpan> Spans;
        QList<I32> Kinds;
    };

    void BuildRows();
    void UpdateScrollBars();
    void UpdateMetrics();
    int LineStateBefore(int line);
    const SPANS& LineSpans(int line);
    void InvalidateFrom(int line);
    int DisplayColumn(const QString& text, int col) const;
    int ColumnOfDisplay(const QString& text, int displayCol) const;
    QPoint TextPosAt(const QPoint& viewportPos) const;
    int RowIndent(int row) const;
    int RowOfLineIndex(int line) const { return line >= 0 && line < m_LineRows.size() ? m_LineRows[line] : -1; }
    // Replaces removed (which must stand at line/col) by inserted; returns the end of inserted.
    QPoint Replace(int line, int col, const QString& removed, const QString& inserted);
    void ApplyEdit(const EDIT_OP& op);
    BUFFER& Buffer();
    int TakeLines(BUFFER& b);
    void AfterEdit(int firstLine, bool linesChanged, QPoint cursor, int linesBefore);
    bool DeleteSelection();
    void DeleteChar(bool backward);
    void DeleteByKey(QKeySequence::StandardKey key);
    bool StepHistory(bool back);
    void MoveCursor(QPoint pos, bool select, bool vertical = false);
    void RestoreCursor(const ROW& before, int column);
    void PlaceCursor(QPoint pos, bool keepSelection, bool vertical);
    QPoint WordMove(QPoint cursor, bool right) const;
    QPoint SelStart() const;
    QPoint SelEnd() const;
    // A valid colour draws the whole row in it (selected text).
    void PaintRowText(QPainter& p, int row, int y, qreal textX, int firstCol, int cols, const QColor& only = QColor());
    QColor GetCaretColor(int row) const;
    // The caret shows steadily after a key, a wheel turn or a cursor move; the blink resumes from there.
    void RestartBlink();
    void UpdateCursorRow();
    void UpdateBlockRows(int row);
    // Display column (instruction rows' indentation included) under a viewport x, not bounded by the text.
    int DisplayColumnAtX(int x) const;
    // The pixel columns [from, to) of the selection on a row; false when the row has none of it.
    bool SelectionSpan(int row, int& from, int& to) const;
    void UpdateGlyphs(QPainter& p, const QFont& numberFont);
    void PaintLineNumber(QPainter& p, int line, const QRect& box);

    U32 m_DocId = 0;
    QString m_Path;
    bool m_HasDoc = false;
    bool m_ReadOnly = false;
    int m_Language = 1;
    QStringList m_Lines;
    QVector<ROW> m_Rows;
    QVector<int> m_LineRows; // row of each line
    QHash<U32, BUFFER> m_Buffers;
    QSet<U32> m_EditPermissions;        // documents the user agreed to edit during a session
    I64 m_RefusedDocId = -1;            // the document the user last refused to edit
    unsigned long m_RefusedKeyTime = 0; // the window system's time of the last key press when it was refused
    QHash<U32, QSet<int>> m_Expanded;   // document id -> expanded 1-based lines
    QVector<int> m_LineStates;          // highlighter state at the start of each line, valid below m_StatesValid
    int m_StatesValid = 0;
    QHash<int, SPANS> m_Spans;
    QMap<U32, QString> m_InstTexts;
    QHash<int, QColor> m_LineHighlights; // 1-based line -> colour
    QHash<U32, QColor> m_AddrHighlights;
    QHash<int, QColor> m_LineHighlightsBefore; // at the start of a batch of highlight changes
    QHash<U32, QColor> m_AddrHighlightsBefore;
    int m_HighlightBatch = 0;
    U32 m_PcAddr = 0xFFFFFFFFu;
    CSrcLoc m_PcLoc;
    QPoint m_Cursor{0, 0};
    QPoint m_Anchor{-1, -1};
    int m_RowHeight = 16;
    int m_CharWidth = 8;
    qreal m_CharW = 8.0;
    int m_MaxColumns = 0;
    int m_Ascent = 12;
    int m_GlyphDpi = 0; // the screen the glyph tables below were built for; 0: build them at the next paint
    // Glyphs of the editor font for the characters that need no shaping.
    CGlyphTable m_Glyphs;
    // The same for the digits of the line numbers, whose font is set apart.
    QFont m_NumberFont;
    QRawFont m_NumberRawFont;
    quint32 m_DigitGlyphs[10] = {};
    qreal m_DigitAdvances[10] = {};
    bool m_ShowLineNumbers = true;
    bool m_Syntax = true;
    bool m_ActiveLook = true;
    bool m_Selecting = false;
    CTimer* m_BlinkTimer = nullptr;
    bool m_CaretShown = false;
    bool m_BlockMode = false;
    // A block selection's display columns: where the drag began and where it is now.
    int m_BlockFrom = 0;
    int m_BlockTo = 0;
    // The display column that up and down keys go to: where the cursor was placed last, kept while it passes
    // shorter rows.
    int m_DesiredCol = 0;
};

// Highlight changes within a scope, repainted together at its end.
class CHighlightBatch
{
public:
    explicit CHighlightBatch(CSourceEditor* editor)
        : m_Editor(editor)
    {
        m_Editor->BeginHighlights();
    }
    ~CHighlightBatch() { m_Editor->EndHighlights(); }
    CHighlightBatch(const CHighlightBatch&) = delete;
    CHighlightBatch& operator=(const CHighlightBatch&) = delete;

private:
    CSourceEditor* m_Editor;
};
