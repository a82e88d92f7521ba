#pragma once
// CCodeProfileExportDialog: the scope, format, options and output file of a code profile export, and the
// exports themselves: the fixed-width text report and the CSV tables by function, source line and
// instruction, written as Latin-1 with CR LF line ends. Its own CCodeProfileExportDataModel shows the tree
// with a check box per node. The code profile window keeps one, hidden, for the script commands. GUI thread.
#include "gui/framework/dialog.h"
#include "gui/framework/timer.h"
#include "gui/profile/codeprofiledatamodel.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSaveFile;
class QToolButton;
class QTreeView;

typedef int CP_OPTION_FLAGS;
typedef int CP_EXPORT_VARIANTS;

enum
{
    CP_OPTION_FILE_PATHS = 8, // script constant EXPORT_FILE_PATHS
    CP_EXPORT_FUNCS = 0,      // CSV_FUNCS
    CP_EXPORT_LINES = 1,      // CSV_LINES
    CP_EXPORT_INSTS = 2,      // CSV_INSTS
};

class CCodeProfileExportDataModel : public CCodeProfileDataModel
{
    Q_OBJECT
public:
    explicit CCodeProfileExportDataModel(QObject* parent = nullptr);
    ~CCodeProfileExportDataModel() override;

    int GetCheckState(const CP_ITEM& item) const;
    // Stores the state for the index's node (the root for an invalid index) and every node below it.
    void SetCheckState(const QModelIndex& index, int state);
    int GetCheckedCount() const;
    void ClearCheckStates() { m_CheckStates.clear(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QHash<U32, int> m_CheckStates;
};

class CCodeProfileExportDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CCodeProfileExportDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CCodeProfileExportDialog() override;

    CCodeProfileExportDataModel* GetModel() const { return m_Model; }
    int GetExportScope() const;
    QString GetFilePath() const;
    QString GetDefaultDir() const;
    QString GetDefaultFileName() const;
    QString GetDefaultPath() const;
    void LoadDefaultDir();
    void SaveDefaultDir();
    void ShowTree(bool show);
    void RefreshTree();
    // The text of the last failed export ("" after a successful one): path and reason.
    QString GetLastError() const { return m_LastError; }
    const QList<CP_ITEM>& GetItemList() const { return m_Items; }

    // The process-wide options of the last export.
    static int GetOptions();
    // Today unless set (tests): the date of the report header and of the default file name.
    static void SetDateForTests(const QDate& date);
    static QDate GetToday();
    // Tests give the tree that an export's rebuild would build from the program (null: the program's).
    static void SetRebuildForTests(std::function<void(CCodeProfileExportDataModel&)> rebuild);

    // Building blocks of the exports.
    void SetOptions(int options);
    bool IsInScope(const CP_ITEM& item) const;
    void CollectItems(const CP_ITEM& item, int variant, QList<CP_ITEM>& items) const;
    static void SortItems(int variant, QList<CP_ITEM>& items);
    static void PrepareInstTexts(const QList<CP_ITEM>& items);
    static QString FormatReportHeader();
    static QString FormatTableLine(const QList<int>& widths, const QStringList& cells);
    static QString FormatSeparatorLine(const QList<int>& widths);
    static QString FormatCoverageRow(const QList<int>& widths, const QString& name, const CP_STATS& stats);
    static QString FormatProfileRow(const QList<int>& widths, const QString& name, const CP_STATS& stats);
    static QString FormatCount(U64 value);
    static QStringList GetCSVHeader(int variant);
    static int GetCSVColumnCount(int variant);
    static QString GetCSVCell(const CP_ITEM& item, int column, int variant);

public slots:
    void accept() override;
    void ExpandAll();
    void CollapseAll();
    void SelectAll();
    void UnselectAll();
    // The exports answer whether the file was written; a failure is logged with path and reason.
    bool ExportText(QString path, CP_OPTION_FLAGS options);
    bool ExportText(QString path);
    bool ExportCSV(QString path, CP_EXPORT_VARIANTS variant, CP_OPTION_FLAGS options);
    bool ExportCSV(QString path, CP_EXPORT_VARIANTS variant);
    bool ExportCSV(QString path);
    bool ExportCSVHelper(QString path, CP_EXPORT_VARIANTS variant);
    void OnExportScopeChanged();
    void OnOutputFormatChanged();
    void OnButtonSelectFileClicked();
    void OnCheckboxFullFilePathsToggled();
    void OnContextMenuRequested();
    void ValidateInput();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetupUi();
    void RetranslateUi();
    void SetupTreeView();
    void ConnectSignals();
    void WriteReportRows(const CP_ITEM& item, CP_STATS& totals, int depth, QByteArray& out, bool coverage);
    void WriteCSVRows(const QList<CP_ITEM>& items, int variant, QByteArray& out);
    bool Fail(const QString& text);
    bool OpenOutput(QSaveFile& file, const QString& path);
    bool CommitOutput(QSaveFile& file, const QString& path, const QByteArray& rest);
    void Progress(int value, int ms = 1);

    CTimer* m_ValidateTimer = nullptr;
    QString m_DefaultDir;
    QList<CP_ITEM> m_Items;
    CCodeProfileExportDataModel* m_Model = nullptr;
    QString m_LastError;

    QGroupBox* m_GroupScope = nullptr;
    QRadioButton* m_RadioApplication = nullptr;
    QRadioButton* m_RadioFiles = nullptr;
    QRadioButton* m_RadioFuncs = nullptr;
    QFrame* m_FrameTree = nullptr;
    QTreeView* m_Tree = nullptr;
    QGroupBox* m_GroupFormat = nullptr;
    QRadioButton* m_RadioText = nullptr;
    QRadioButton* m_RadioCSV = nullptr;
    QGroupBox* m_GroupCSV = nullptr;
    QRadioButton* m_RadioCSVFuncs = nullptr;
    QRadioButton* m_RadioCSVLines = nullptr;
    QRadioButton* m_RadioCSVInsts = nullptr;
    QGroupBox* m_GroupOptions = nullptr;
    QCheckBox* m_CheckFilePaths = nullptr;
    QGroupBox* m_GroupFile = nullptr;
    QLineEdit* m_EditFile = nullptr;
    QToolButton* m_ButtonFile = nullptr;
    QDialogButtonBox* m_Buttons = nullptr;
};
