#pragma once
// CSourceFilesWindow: every source file the program's debug information names, with its kind, code size,
// instruction count and the path it was found under. Missing files are listed too and can be located,
// which teaches the project a file alias.
#include "gui/framework/filefinder.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include "symbols/srcfilerecord.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

enum
{
    SRCFILE_COL_FILE = 0,
    SRCFILE_COL_STATUS = 1,
    SRCFILE_COL_SIZE = 2,
    SRCFILE_COL_INSTS = 3,
    SRCFILE_COL_PATH = 4,
    SRCFILE_NUM_COLS = 5,
};

// The source files of a program as read, before the file finder has heard of their resolutions.
struct SRCFILE_LIST
{
    struct ENTRY
    {
        std::unique_ptr<CSrcFile> File;
        std::vector<CFileLookup::RESULT> Resolutions; // in the order asked
        QString FoundElsewhere; // the missing file's place that the finder found, whose record File is
    };
    std::vector<ENTRY> Entries;
    const void* Program = nullptr; // the program they were read from (HOST_GetProgramFile)
    CFileLookup Lookup;
};

class CSourceFilesDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CSourceFilesDataModel(QObject* owner);

    // Reads the loaded program's source files on any thread, resolving them with the lookup; a stop switch
    // turned on from another thread ends it early with what it has.
    static SRCFILE_LIST ReadFiles(const CFileLookup& lookup, const std::atomic<bool>* stop = nullptr);
    // Files read beforehand on another thread: the next Load takes them when they are the loaded program's,
    // resolved as the file finder resolves now.
    void SetPrepared(SRCFILE_LIST list) { m_Prepared = std::move(list); }
    bool HasPrepared() const;
    // Lists the files; with countInsts, their instruction counts are worked out first, the event loop turning
    // between files (a shown list fits its columns to every row at once, the counts too).
    void Load(bool countInsts = false);
    void Clear() override;
    // Resolves the missing files again (after a change of search paths or aliases).
    void Update();
    int RenamePath(const QString& from, const QString& to);
    int NumFiles() const { return int(m_Files.size()); }
    const CSrcFile& GetFile(int row) const;
    const CSrcFile& FindByPath(const QString& path) const;
    const CSrcFile& FindByName(const QString& name) const;
    QStringList GetFilePaths() const;
    QString CellText(const CSrcFile& file, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    std::vector<std::unique_ptr<CSrcFile>> m_Files;
    SRCFILE_LIST m_Prepared;
};

class CSourceFilesWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CSourceFilesWindow(QWidget* parent = nullptr);
    ~CSourceFilesWindow() override;
    // The window built last (the main window builds one); null when none exists.
    static CSourceFilesWindow* Instance();

    QAction* actionSrcFilesOpen;
    QAction* actionSrcFilesSelectInExplorer;

    CSourceFilesDataModel* GetFilesModel() const { return m_FilesModel; }
    void UpdateFiles() { m_FilesModel->Update(); }
    // The file dialog that picks a missing file's location (tests replace it); empty when cancelled.
    typedef QString (*LOCATE_FUNC)(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    static void SetLocateHook(LOCATE_FUNC func);
    // Asks where a missing file is and adds the alias; false when cancelled.
    bool LocateFile(const QString& path);

    void Reload() override;
    bool IsFlatList() override { return true; }
    bool IsItemEnabled(const QModelIndex&) override { return true; }
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No source files"); }
    void OnOpened() override;
    void OnItemActivated(QModelIndex index) override;
    void OnContextMenuRequested(QPoint pos) override;

    void OnActionOpenTriggered();
    void OnActionSelectInExplorerTriggered();

private:
    CSourceFilesDataModel* m_FilesModel;
};
