#pragma once
// CFindReplaceDialog: the Find In Files dialog and the program's text search over source documents. Find
// walks from a text position through the documents Look In selects, wrapping around once, and hands the
// match to the source window (MatchFound); Find All lists every match in the find results window. The
// find text, history, options and the dialog's place are kept in the settings. One dialog for the
// process. GUI thread only.
#include "gui/framework/dialog.h"
#include "gui/source/findtext.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

class CFindReplaceDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CFindReplaceDialog(QWidget* parent = nullptr);
    ~CFindReplaceDialog() override;

    // The dialog, created on first use over the main window.
    static CFindReplaceDialog* Instance();
    // True once Instance created the dialog (the settings of a run are then saved with it).
    static bool Exists();

    // ---- search ----
    void SetCurrentDocument(const QString& path) { m_CurrentDocs = QStringList{path}; }
    void SetOpenDocuments(const QStringList& paths) { m_OpenDocs = paths; }
    void SetProjectFiles(const QStringList& paths);
    QString GetFindText() const { return m_FindText; }
    void SetFindText(const QString& text);
    // 0 current document, 1 all open documents, 2 current project.
    void SetLookIn(int index);
    int GetLookIn() const { return m_LookIn; }
    void SetOptions(bool matchCase, bool wholeWord, bool inlineAsm, bool wildcard);
    bool GetMatchCase() const { return m_MatchCase; }
    bool GetWholeWord() const { return m_WholeWord; }
    bool GetSearchAsm() const { return m_SearchAsm; }
    void SetShowFilePaths(bool on);
    void SetBackward(bool on) { m_Backward = on; }
    bool IsBackward() const { return m_Backward; }
    QStringList GetSearchList() const;
    // From a text position (column, display-line index) of a document: the next (backward: previous)
    // match through the documents. On a match the position is the match's and the result its length;
    // else 0 and the status bar says so.
    int Find(const QString& text, const QString& path, QPoint* pos);
    void FindAll();
    QString BuildFindAllHeader() const;
    QStringList GetHistory() const;
    void ShowFromCommand(const QString& text);

    // ---- place ----
    int GetAnchor() const { return m_Anchor; }
    QPointF GetAnchorOffset() const { return m_AnchorOffset; }
    void SaveAnchor();

    void LoadSettings();
    void SaveSettings();

    // The display lines of a document as the search sees them; the source window's when it exists.
    static QList<FIND_LINE> GetDocLines(const QString& path, bool withAsm);

signals:
    // pos: (column, 0-based source line); addr: the instruction row's address, -1 for a source line.
    void MatchFound(QString path, QPoint pos, int length, qint64 addr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildForm();
    void ConnectSignals();
    void UpdateControls();
    void UpdateOptionGroups();
    void AddHistory(bool guard);
    bool NextDocument();
    int SearchDocuments(QPoint* pos, QList<FIND_LINE>* hitLines);
    void PerformFind(bool backward);

    QTabWidget* m_Tabs = nullptr;
    QComboBox* m_FindWhat = nullptr;
    QComboBox* m_LookInBox = nullptr;
    QLabel* m_FindOptionsButton = nullptr;
    QLabel* m_ResultOptionsButton = nullptr;
    QLabel* m_FindOptionsLabel = nullptr;
    QLabel* m_ResultOptionsLabel = nullptr;
    QFrame* m_FindOptionsFrame = nullptr;
    QFrame* m_ResultOptionsFrame = nullptr;
    QCheckBox* m_MatchCaseBox = nullptr;
    QCheckBox* m_WholeWordBox = nullptr;
    QCheckBox* m_AsmBox = nullptr;
    QCheckBox* m_RegexpBox = nullptr;
    QCheckBox* m_FilePathsBox = nullptr;
    QPushButton* m_ButtonPrev = nullptr;
    QPushButton* m_ButtonNext = nullptr;
    QPushButton* m_ButtonAll = nullptr;
    QPushButton* m_ButtonClose = nullptr;

    QString m_FindText;
    bool m_WholeWord = false;
    bool m_MatchCase = false;
    bool m_SearchAsm = false;
    bool m_UseRegexp = false;
    bool m_ShowFilePaths = true;
    int m_LookIn = 0;
    QStringList m_CurrentDocs;
    QStringList m_OpenDocs;
    QStringList m_ProjectFiles;
    int m_DocIndex = -1;
    QPoint m_Pos;
    bool m_Backward = false;
    QStringList m_History;
    bool m_InsertingHistory = false;
    bool m_FindOptionsVisible = false;
    bool m_ResultOptionsVisible = false;
    int m_Anchor = 0;
    QPointF m_AnchorOffset;
    qint64 m_ShowTime = 0;
};
