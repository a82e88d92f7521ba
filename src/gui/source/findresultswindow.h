#pragma once
// CFindResultsWindow: the result of a Find All over source documents as plain text lines, a header line,
// one line per match ("  main.c(42): text") and a count line. Return, a double click, the show action and the
// Show.NextResult / Show.PrevResult commands show the current line's match in the source window. One
// window for the process. GUI thread only.
#include "gui/framework/window.h"

#include <QList>
#include <QPoint>
#include <QString>

class CFindResultsView;

class CFindResultsWindow : public CWindow
{
    Q_OBJECT
public:
    // One match: pos is (column, 0-based source line); an instruction row carries its address, else -1.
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
    void AddMatch(MATCH&& match);
    void ShowMatches();
    void ShowNextResult();
    void ShowPrevResult();
    int GetMatchCount() const { return int(m_Matches.size()); }
    const MATCH& GetMatch(int index) const { return m_Matches[index]; }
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

    QAction* m_ActionShow = nullptr;
    CFindResultsView* m_Editor = nullptr;
    int m_CurrentMatch = -1;
    bool m_ShowFilePaths = true;
    bool m_LinesShowFilePaths = true; // the flag as the shown result lines were written
    static QList<MATCH> m_Matches;
};

// Moved, not copied, as the list of tens of thousands of matches grows.
Q_DECLARE_TYPEINFO(CFindResultsWindow::MATCH, Q_RELOCATABLE_TYPE);
