#pragma once
// CFindResultsWindow: the result of a Find All over source documents as plain text lines, a header line,
// one line per match ("  main.c(42): text") and a count line. Return, a double click, the show action and the
// Show.NextResult / Show.PrevResult commands show the current line's match in the source window. One
// window for the process. GUI thread only.
#include "gui/framework/window.h"

#include <QPoint>
#include <QString>
#include <QStringView>

#include <vector>

class CFindResultsView;

class CFindResultsWindow : public CWindow
{
    Q_OBJECT
public:
    // One match as the callers see it: pos is (column, 0-based source line); an instruction row carries its
    // address, else -1.
    struct MATCH
    {
        QString Path;
        QString Text;
        QPoint Pos;
        int Length = 0;
        int LineNumber = 0; // as the result line shows it (1-based)
        qint64 Addr = -1;
    };

    explicit CFindResultsWindow(QWidget* parent = nullptr);
    ~CFindResultsWindow() override;

    // The window, created without parent on first use; the main window's when it built one.
    static CFindResultsWindow* Instance();

    void SetShowFilePaths(bool on) { m_ShowFilePaths = on; }
    void AppendText(QString text);
    // Matches come file by file: the file of the matches added next.
    void BeginFile(const QString& path);
    // A match in the file begun last; text is its line's (kept once for matches of one line).
    void AddMatch(QStringView text, QPoint pos, int length, int lineNumber, qint64 addr = -1);
    void AddMatch(QLatin1StringView text, QPoint pos, int length, int lineNumber, qint64 addr = -1);
    void ShowMatches();
    void ShowNextResult();
    void ShowPrevResult();
    int GetMatchCount() const { return int(m_Hits.size()); }
    MATCH GetMatch(int index) const;
    int GetCurrentMatch() const { return m_CurrentMatch; }
    CFindResultsView* GetEditor() const { return m_Editor; }
    QAction* GetShowAction() const { return m_ActionShow; }

    // ---- CWindow ----
    QString GetName() const override { return QStringLiteral("Find Results"); }
    void Clear() override;
    void SetFont(int id, QFont& font) override;
    void CancelOperation() override;
    bool IsEmpty() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    QPoint GetContextMenuPos(QContextMenuEvent* event) override;
    bool IsEscapeKeyOpActive() override;
    void OnFocusChanged(bool focus) override;
    void OnContextMenuRequested(QPoint pos) override;
    void UpdateActions() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // pos: (column, 0-based source line); addr: the instruction row's address, -1 for a source line.
    void MatchSelected(QString path, QPoint pos, int length, qint64 addr);

private:
    void OnCursorPositionChanged();
    // Emits the match of the cursor's line; nothing on the header or count line.
    void ShowCurrentMatch();
    // Right button: moves the cursor to the click unless text is selected, then opens the menu.
    bool OnWindowClicked(QPoint pos, int button);
    void ScrollToEnd();
    // The result line of a match: "  " name "(" line "): " text.
    QString MatchLine(int index) const;
    // The matched line texts of a file in one buffer and matches as plain records pointing into it: a Find All
    // can list tens of thousands of matches, and a string per match made filling and clearing the list cost
    // more than the search.
    struct FILE_HITS
    {
        QString Path;
        QString Lines;
    };
    struct HIT
    {
        int File = 0;
        int TextLength = 0;
        qsizetype TextAt = 0; // in the file's Lines
        QPoint Pos;
        int Length = 0;
        int LineNumber = 0; // as the result line shows it (1-based)
        qint64 Addr = -1;
    };
    // Appends the line text to the current file's buffer unless the previous hit is on the same line.
    template <typename View>
    void AddHit(View text, QPoint pos, int length, int lineNumber, qint64 addr);
    QStringView HitText(const HIT& hit) const;

    QAction* m_ActionShow = nullptr;
    CFindResultsView* m_Editor = nullptr;
    int m_CurrentMatch = -1;
    bool m_ShowFilePaths = true;
    bool m_LinesShowFilePaths = true; // the flag as the shown result lines were written
    static std::vector<FILE_HITS> m_Files;
    static std::vector<HIT> m_Hits;
};
