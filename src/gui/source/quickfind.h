#pragma once
// The quick find: a popup that finds, while the user types, a function, a global variable, a source file
// of the project or a text in the active document; Return goes to the chosen one. In Text mode every
// change of the current match is shown in the source editor, and Escape puts the editor back. GUI thread
// only.
#include "gui/framework/dockablewidget.h"
#include "gui/source/findtext.h"

#include "symbols/elf.h"

#include <QItemDelegate>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QSizeGrip;
class QStringListModel;
class QToolButton;
class CQuickFindWidget;

enum QUICK_FIND_MODES
{
    QF_FUNCTION = 0,
    QF_GLOBAL_DATA = 1,
    QF_SOURCE_FILE = 2,
    QF_TEXT = 3,
};

// "Function", "Global Data", "Source File", "Text"; empty for any other mode.
QString QF_GetModeName(int mode);

// The candidates of the Function and Global Data modes: plain names ordered by their lower-cased form,
// a name that several symbols share followed by " (" + its qualified text + ")".
void QF_BuildSymbolCandidates(int mode, QStringList* texts, QList<ELF_SYM_HANDLE>* handles);
// The project's files ordered by lower-cased file name (the later one first among equals), and their
// display names: a name equal to a neighbour's gets " (" + its folder + ")".
void QF_SortSourceFiles(const QStringList& paths, QStringList* sorted, QStringList* names);

// The match list: the candidates that hold a match of the pattern, best first. Text mode keeps the
// document's order and shows nothing for an empty pattern.
class CCompletionModel : public QSortFilterProxyModel
{
public:
    explicit CCompletionModel(QObject* parent = nullptr)
        : QSortFilterProxyModel(parent)
    {}
    // Also works out each candidate's match positions once, so that sorting compares numbers.
    void SetSearch(int mode, const QRegularExpression& re);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int m_Mode = QF_FUNCTION;
    QRegularExpression m_Re;
    // Per source row: the first match of the case-sensitive pattern, then of the pattern (-1: none).
    QList<QPair<int, int>> m_Keys;
};

// Rows of the quick find's two lists with their match drawn over the text: the match list marks the
// matches of the rows that are not current (the current one shows the selection), the context list the
// current match in the selection colours and the others in the filter-match colour.
class CQuickFindWidgetItemDelegate : public QItemDelegate
{
public:
    enum KIND
    {
        KIND_CONTEXT = 0,
        KIND_MATCHES = 1,
    };
    CQuickFindWidgetItemDelegate(CQuickFindWidget* popup, int kind);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                     const QString& text) const override;

private:
    CQuickFindWidget* m_Popup;
    int m_Kind;
    mutable QModelIndex m_Index; // the item being painted
};

class CQuickFindWidget : public CDockablePopup
{
    Q_OBJECT
public:
    explicit CQuickFindWidget(int mode);
    ~CQuickFindWidget() override;

    // The open popup; null when none.
    static CQuickFindWidget* Instance();

    void SetSourceFiles(const QStringList& paths);
    // The editor's cursor (column, row) when the popup opened: where Escape puts it back.
    void SetSavedEditorPos(QPoint pos) { m_SavedEditorPos = pos; }
    void SetText(const QString& text);
    void SetMode(int mode);
    int GetMode() const { return m_Mode; }

    // The rows of the match list, top down, and the current one (-1: none).
    QStringList GetMatchTexts() const;
    int GetCurrentRow() const;
    QString GetMatchInfo() const;
    QString GetTitle() const;
    QLineEdit* GetLineEdit() const { return m_LineEdit; }
    QListView* GetMatchList() const { return m_List; }
    QToolButton* GetOptionButton(const char* name) const;
    // The current match: (column, row) where the row is the candidate's (Text mode: display line).
    QPoint GetCurrentMatchPos() const { return m_MatchPos; }
    QListWidget* GetContextList() const { return m_Context; }
    QString GetMatchesLabel() const;
    QSizeGrip* GetSizeGrip(bool shown) const { return m_Grips[shown ? 0 : 1]; }
    // Where the match of a match-list row is searched from in its text (0 outside Text mode).
    int GetMatchStart(const QModelIndex& proxyIndex) const;
    const QRegularExpression& GetRegExp() const { return m_Re; }
    QSize GetRowSize() const { return m_RowSize; }

    void FindNextRow();
    void FindPrevRow();
    void Accept();
    void Cancel();
    // A mode button, pressed or by its command's hotkey (then pressing the current mode's again
    // escalates to the full window or dialog).
    void OnModeButton(int mode, bool byHotkey);

    void LoadSettings();
    void SaveSettings(bool geometry);

signals:
    // pos: (column, 0-based source line); addr: an instruction row's address, else -1.
    void MatchSelected(QString path, QPoint pos, int length, qint64 addr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void UpdateRegExp();
    void BuildMatchList();
    void Refresh(bool rebuild);
    void ChooseCurrentRow();
    void OnSelectionChanged();
    QPoint GetMatchPos(int proxyRow, int* length) const;
    void SelectCurrentMatch(int length);
    void UpdateMatchInfo();
    void UpdateContextList();
    void UpdateItemSize();
    void OnDisplayModeChanged();
    void PlaceSizeGrips();
    void OnDeactivated();
    void PlaceOnShow();
    bool OnKey(QKeyEvent* event, bool lineEdit);

    int m_Mode = QF_FUNCTION;
    QLabel* m_Title = nullptr;
    QLineEdit* m_LineEdit = nullptr;
    QLabel* m_MatchInfo = nullptr;
    QListView* m_List = nullptr;
    QWidget* m_OptionsFrame = nullptr;
    QWidget* m_ViewButtonsFrame = nullptr;
    QWidget* m_MatchListFrame = nullptr;
    QWidget* m_CurrentMatchFrame = nullptr;
    QLabel* m_MatchesLabel = nullptr;
    QLabel* m_CurrentMatchLabel = nullptr;
    QListWidget* m_Context = nullptr;
    QToolButton* m_ShowMatches = nullptr;
    QToolButton* m_ShowCurrentMatch = nullptr;
    QSizeGrip* m_Grips[2] = {}; // bottom-left (drawn), bottom-right (works, not drawn)
    QSize m_RowSize;
    QToolButton* m_ModeButtons[4] = {};
    QToolButton* m_MatchCase = nullptr;
    QToolButton* m_MatchWord = nullptr;
    QToolButton* m_UseRegexp = nullptr;
    QToolButton* m_SearchAsm = nullptr;
    QStringListModel* m_Model = nullptr;
    CCompletionModel* m_Proxy = nullptr;
    QRegularExpression m_Re;
    QStringList m_Paths;
    QStringList m_FileNames;
    QList<ELF_SYM_HANDLE> m_Handles;
    QList<FIND_LINE> m_DocLines;
    QList<int> m_Leading;
    QList<int> m_RowLine;   // Text mode: the display line of each candidate row
    QList<int> m_RowOffset; // Text mode: where the row's match is searched from
    QString m_DocPath;
    QPoint m_SavedEditorPos;
    QPoint m_MatchPos;
    bool m_Closing = false;
    int m_Anchor = 1;
    QPointF m_AnchorOffset;
    int m_Width = 200;
    int m_Height = 0;
};
