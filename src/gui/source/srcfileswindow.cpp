/*
 * Lists the source files named by the program's debug information in a table, and lets the user
 * open, show or locate them. Reading and showing are split: ReadFiles resolves the paths with a
 * lookup and touches no model state, while Load passes the resolutions on to the file finder,
 * merges records that share a clean path and swaps the result in under a model reset. Locating a
 * missing file adds a file alias through an action, after which Update asks the finder again for
 * the files still missing. The window's actions work on the current row, mapped from the view to
 * the model. Two file-scope variables hold the locate dialog and the window built last.
 */
#include "gui/source/srcfileswindow.h"

#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>

namespace {

const char* const g_FileHeaders[SRCFILE_NUM_COLS] = {"File", "Status", "Size", "#Insts", "Path"};

QString _DefaultLocate(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return GUI_GetOpenFileName(GUI_GetMainWindow(), parent, caption, dir, filter);
}

// Never null: SetLocateHook puts _DefaultLocate back when it is given null, so LocateFile calls it
// unchecked.
CSourceFilesWindow::LOCATE_FUNC g_Locate = _DefaultLocate;
CSourceFilesWindow* g_FilesWindow = nullptr;

const CSrcFile& _EmptyFile()
{
    // Lives until the program ends, so the Find methods and GetFile can return a reference even
    // when nothing matches.
    static const CSrcFile empty;
    return empty;
}

// The record of a path; a missing file is looked for through the file finder first. The record of a file found
// elsewhere is built again when the finder has heard of it: the symbols then know the file by its new place.
SRCFILE_LIST::ENTRY _Resolved(const CFileLookup& lookup, const QString& path)
{
    SRCFILE_LIST::ENTRY entry;
    const CFileLookup::RESULT at = lookup.Resolve(path);
    entry.Resolutions.push_back(at);
    entry.File = std::make_unique<CSrcFile>(path, at.Resolved);
    // External files are left as they are; only a missing file of the program itself is looked for
    // elsewhere.
    if (!entry.File->bExists && !entry.File->bExternal) {
        entry.Resolutions.push_back(at); // asked again, as the finder is asked for a missing file
        const QString& found = at.Resolved;
        // A result equal to the path asked for brings nothing new, and one that is not on disk is
        // no better than the missing file.
        if (!found.isEmpty() && found != path && FileUtil::IsExistingFile(found)) {
            // Must stay the last resolution of the entry: _BuildFoundElsewhere takes the new
            // record's resolved path from the back of the list.
            entry.Resolutions.push_back(lookup.Resolve(found));
            entry.FoundElsewhere = found;
        }
    }
    return entry;
}

// The record of a file found elsewhere, built when the finder has heard of it.
void _BuildFoundElsewhere(SRCFILE_LIST::ENTRY& entry)
{
    const QString path = entry.File->sPath;
    *entry.File = CSrcFile(entry.FoundElsewhere, entry.Resolutions.back().Resolved);
    // The record describes the file at its new place but keeps the path the program names, which
    // lookups by path, aliases and later resolutions go by.
    entry.File->sPath = path;
}

} // namespace

// ---- model ----

CSourceFilesDataModel::CSourceFilesDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("SrcFilesDataModel"));
}

// Nothing is reported to the file finder from here; each entry collects its resolutions for Load
// to pass on. HasPrepared does not tell a list cut short by the stop switch from a full one.
SRCFILE_LIST CSourceFilesDataModel::ReadFiles(const CFileLookup& lookup, const std::atomic<bool>* stop)
{
    SRCFILE_LIST list;
    // Noted before the names are read, so that a list begun under one program is not taken for
    // that of a program loaded meanwhile.
    list.Program = HOST_GetProgramFile();
    list.Lookup = lookup;
    const QStringList paths = ELFAPI_GetSrcFileNames();
    list.Entries.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (!path.isEmpty() && !ELF_IsPseudoFileName(path.toUtf8().constData()))
            list.Entries.push_back(_Resolved(lookup, path));
    }
    return list;
}

bool CSourceFilesDataModel::HasPrepared() const
{
    // A null program means that nothing was prepared. The lookup must be current too, since a
    // change in how the finder resolves would leave the prepared paths out of date.
    return m_Prepared.Program && m_Prepared.Program == HOST_GetProgramFile() &&
           CFileFinder::Instance()->IsCurrent(m_Prepared.Lookup);
}

void CSourceFilesDataModel::Load(bool countInsts)
{
    QElapsedTimer timer;
    timer.start();
    CFileFinder* finder = CFileFinder::Instance();
    SRCFILE_LIST list = HasPrepared() ? std::move(m_Prepared) : ReadFiles(finder->GetLookup());
    // Cleared whether it was used or not: a prepared list serves one Load at most, and an outdated
    // one is not kept.
    m_Prepared = SRCFILE_LIST();
    QHash<QString, int> byClean;
    std::vector<std::unique_ptr<CSrcFile>> files;
    for (SRCFILE_LIST::ENTRY& entry : list.Entries) {
        // The finder tells what it found as it would have when asked here (the windows hear of moved files).
        finder->RecordResolutions(entry.Resolutions);
        if (!entry.FoundElsewhere.isEmpty())
            _BuildFoundElsewhere(entry);
        // Several names can lead to one clean path, and they share one row: the record with the
        // most code wins, in the place of the first. With code sizes 0, 120 and 80 in that order,
        // the 120 record replaces the first and the 80 one is dropped. Equal sizes keep the
        // earlier record.
        std::unique_ptr<CSrcFile> file = std::move(entry.File);
        const auto it = byClean.constFind(file->sCleanPath);
        if (it == byClean.constEnd()) {
            byClean.insert(file->sCleanPath, int(files.size()));
            files.push_back(std::move(file));
        } else if (file->CodeSize > files[size_t(*it)]->CodeSize) {
            files[size_t(*it)] = std::move(file);
        }
    }
    if (countInsts) {
        // Only the GUI thread drives the disassembler that counts them.
        CLongWork work(QStringLiteral("Counting instructions..."));
        // The event loop turns in here while the new records are still in a local list, so the
        // views go on reading the old rows. Counts left out when the work is stopped are asked for
        // again by the cells that show them.
        for (const auto& file : files) {
            if (!work.KeepGoing())
                break;
            file->GetInstCount();
        }
    }
    // The records are swapped between the two reset calls, so that no view keeps an index into the
    // old list.
    BeginReset();
    m_Files = std::move(files);
    endResetModel();
    const qint64 ns = timer.nsecsElapsed();
    qDebug().noquote() << QStringLiteral("Source files window initialized in %1:%2 ms")
                              .arg(ns / 1000000)
                              .arg(ns % 1000, 3, 10, QLatin1Char('0'));
}

void CSourceFilesDataModel::Clear()
{
    BeginReset();
    m_Files.clear();
    endResetModel();
}

// Records are replaced in place, so rows keep their order and number; files that already exist are
// not resolved again.
void CSourceFilesDataModel::Update()
{
    BeginReset();
    for (auto& file : m_Files) {
        if (file->bExists)
            continue;
        const QString found = CFileFinder::Instance()->ResolveFilePath(file->sPath);
        if (!found.isEmpty() && FileUtil::IsExistingFile(found)) {
            const QString requested = file->sPath;
            *file = CSrcFile(found);
            // The path asked for is put back over the found one, as in _BuildFoundElsewhere, so
            // the row still answers to the name the program uses.
            file->sPath = requested;
        }
    }
    endResetModel();
}

// Compares exactly, case included, and renames every match. Returns the number of files in the
// list, not the number renamed.
int CSourceFilesDataModel::RenamePath(const QString& from, const QString& to)
{
    for (size_t i = 0; i < m_Files.size(); ++i)
        if (m_Files[i]->sPath == from) {
            m_Files[i]->sPath = to;
            NotifyDataChanged(index(int(i), SRCFILE_COL_PATH), index(int(i), SRCFILE_COL_PATH));
        }
    return NumFiles();
}

// Any row out of range, negative ones included, gives the shared empty record.
const CSrcFile& CSourceFilesDataModel::GetFile(int row) const
{
    return row >= 0 && row < NumFiles() ? *m_Files[size_t(row)] : _EmptyFile();
}

// Ignores case and returns the first match, while FindByName compares the file name exactly.
const CSrcFile& CSourceFilesDataModel::FindByPath(const QString& path) const
{
    for (const auto& f : m_Files)
        if (f->sPath.compare(path, Qt::CaseInsensitive) == 0)
            return *f;
    return _EmptyFile();
}

const CSrcFile& CSourceFilesDataModel::FindByName(const QString& name) const
{
    for (const auto& f : m_Files)
        if (f->sFileName == name)
            return *f;
    return _EmptyFile();
}

// Gives the paths that lookups go by, which can differ from the clean paths shown in the path
// column.
QStringList CSourceFilesDataModel::GetFilePaths() const
{
    QStringList paths;
    for (const auto& f : m_Files)
        paths.append(f->sPath);
    return paths;
}

// A size or count of zero gives an empty cell. Asking for the instruction column can start the
// counting, so it belongs on the GUI thread.
QString CSourceFilesDataModel::CellText(const CSrcFile& f, int column) const
{
    switch (column) {
    case SRCFILE_COL_FILE: return f.sFoundName.isEmpty() ? f.sFileName : f.sFoundName;
    case SRCFILE_COL_STATUS: return f.GetKindText();
    case SRCFILE_COL_SIZE: return f.CodeSize ? TextUtil::FormatUInt(f.CodeSize, true) : QString();
    case SRCFILE_COL_INSTS: return f.GetInstCount() ? TextUtil::FormatUInt(f.GetInstCount(), true) : QString();
    case SRCFILE_COL_PATH: return f.sCleanPath;
    default: return QString();
    }
}

// The list is flat: a valid parent is a file, which has no children.
int CSourceFilesDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NumFiles(); }

int CSourceFilesDataModel::columnCount(const QModelIndex&) const { return SRCFILE_NUM_COLS; }

QVariant CSourceFilesDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= NumFiles())
        return QVariant();
    const CSrcFile& f = *m_Files[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return CellText(f, index.column());
    case Qt::DecorationRole:
        if (index.column() != SRCFILE_COL_FILE)
            return QVariant();
        // Tested before the code check, so a missing file shows the warning icon even when the
        // program has code from it.
        if (!f.bExists)
            return GUI_GetIcon(QStringLiteral("document--exclamation.png"));
        return GUI_GetIcon(f.HasCode() ? QStringLiteral("document-binary.png") : QStringLiteral("document-empty.png"));
    case Qt::ToolTipRole: return index.column() == SRCFILE_COL_PATH ? CellText(f, index.column()) : f.GetToolTip();
    // Sizes and counts are given as numbers, because as text "1200" would sort before "900". Other
    // columns give no value here.
    case ROLE_SORT_VALUE:
        if (index.column() == SRCFILE_COL_SIZE)
            return QVariant(qulonglong(f.CodeSize));
        if (index.column() == SRCFILE_COL_INSTS)
            return QVariant(qulonglong(f.GetInstCount()));
        return QVariant();
    case ROLE_SORT_FIRST: return QVariant(f.bExists);
    case ROLE_TIP_TITLE_COLUMN: return QVariant(0);
    default: return CTableModel::data(index, role);
    }
}

// An edited path is not stored in the row: it becomes a file alias from the shown path to the new
// one. An unchanged text counts as accepted but performs no action.
bool CSourceFilesDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.isValid() && index.column() == SRCFILE_COL_PATH && role == Qt::EditRole) {
        const QString oldText = data(index, Qt::DisplayRole).toString();
        const QString newText = value.toString();
        if (oldText != newText)
            ACTION_Perform(SOURCE_ActionId("actionProjAddFileAlias"), oldText, newText);
        return true;
    }
    return CTableModel::setData(index, value, role);
}

QVariant CSourceFilesDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < SRCFILE_NUM_COLS)
        return QString::fromLatin1(g_FileHeaders[section]);
    return CTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CSourceFilesDataModel::flags(const QModelIndex& index) const
{
    // Path cells can be edited but not selected, as the selectable flag is left out.
    if (index.isValid() && index.column() == SRCFILE_COL_PATH)
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return CTableModel::flags(index);
}

// Removes what lies within the list and ignores the parent. A start beyond the end removes nothing
// and still returns true.
bool CSourceFilesDataModel::removeRows(int row, int count, const QModelIndex&)
{
    if (row < 0 || count < 1)
        return false;
    if (row == 0 && count == NumFiles()) {
        Clear();
        return true;
    }
    if (row >= NumFiles())
        return true;
    // The last row is inclusive and held to the list: with 10 files, row 8 and count 5 it is
    // min(10, 13) - 1 = 9, so rows 8 and 9 go. The erase below needs one past it.
    const int last = std::min(NumFiles(), row + count) - 1;
    beginRemoveRows(QModelIndex(), row, last);
    m_Files.erase(m_Files.begin() + row, m_Files.begin() + last + 1);
    endRemoveRows();
    return true;
}

// ---- window ----

void CSourceFilesWindow::SetLocateHook(LOCATE_FUNC func) { g_Locate = func ? func : _DefaultLocate; }

CSourceFilesWindow::CSourceFilesWindow(QWidget* parent)
    : CModelViewWindow(parent, QStringLiteral("Source Files"))
{
    setObjectName(QStringLiteral("Source Files"));
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    auto* view = new CTreeView(this, true);
    SetView(view, true);
    m_FilesModel = new CSourceFilesDataModel(this);
    SetModel(m_FilesModel);
    actionSrcFilesOpen =
        new QAction(GUI_GetIcon(QStringLiteral("app-search.png")), QStringLiteral("&Show In Source Viewer"), this);
    actionSrcFilesOpen->setObjectName(QStringLiteral("actionSrcFilesOpen"));
    actionSrcFilesOpen->setShortcut(QKeySequence(QStringLiteral("Return")));
    actionSrcFilesSelectInExplorer =
        new QAction(GUI_GetIcon(QStringLiteral("folder-search.png")), QStringLiteral("&Select In File Explorer"), this);
    actionSrcFilesSelectInExplorer->setObjectName(QStringLiteral("actionSrcFilesSelectInExplorer"));
    actionSrcFilesSelectInExplorer->setShortcut(QKeySequence(QStringLiteral("Shift+O")));
    for (QAction* a : {actionSrcFilesOpen, actionSrcFilesSelectInExplorer}) {
        // The shortcuts work only while this window or a child of it has the focus, so Return
        // stays free for other windows.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    ACTION_LinkWidgetActions(this);
    connect(actionSrcFilesOpen, &QAction::triggered, this, &CSourceFilesWindow::OnActionOpenTriggered);
    connect(actionSrcFilesSelectInExplorer, &QAction::triggered, this,
            &CSourceFilesWindow::OnActionSelectInExplorerTriggered);
    SetColumnFlags(SRCFILE_COL_FILE, COLUMN_FLAG_TEXT);
    SetColumnFlags(SRCFILE_COL_STATUS, COLUMN_FLAG_TEXT);
    SetColumnFlags(SRCFILE_COL_SIZE, COLUMN_FLAG_DEC);
    SetColumnFlags(SRCFILE_COL_INSTS, COLUMN_FLAG_DEC);
    SetColumnFlags(SRCFILE_COL_PATH, COLUMN_FLAG_TEXT);
    g_FilesWindow = this;
}

CSourceFilesWindow::~CSourceFilesWindow()
{
    // A newer window may have taken the place already; its pointer must survive the end of an
    // older one.
    if (g_FilesWindow == this)
        g_FilesWindow = nullptr;
}

CSourceFilesWindow* CSourceFilesWindow::Instance() { return g_FilesWindow; }

// Instructions are counted up front only for a visible window; a hidden one leaves them until a
// cell or a sort asks, which keeps loading short.
void CSourceFilesWindow::Reload()
{
    m_FilesModel->Load(IsVisible());
    if (m_FilesModel->NumFiles() > 0)
        buttonFrame->hide();
    NotifyContentChanged();
}

void CSourceFilesWindow::OnOpened()
{
    CModelViewWindow::OnOpened();
    // A list already filled is kept when the window opens again; an empty one is read anew at each
    // opening.
    if (m_FilesModel->NumFiles() == 0)
        Reload();
}

void CSourceFilesWindow::OnActionOpenTriggered()
{
    // The view's index is mapped first, since the row is used to index the model's own list.
    const QModelIndex index = MapToSource(GetCurrentIndex());
    if (!index.isValid())
        return;
    const CSrcFile& f = m_FilesModel->GetFile(index.row());
    // A missing file cannot be opened, so the same action asks for its place instead; the context
    // menu changes the action's text to match.
    if (!f.bExists) {
        LocateFile(f.sPath);
        return;
    }
    const int id = SOURCE_ActionId("actionFileOpen");
    if (id < 0)
        return;
    // The arguments must be set before the trigger, which passes none itself. The path is quoted
    // so that it stays one argument.
    ACTION_SetArgsFromVariants(id, TextUtil::Quote(f.sPath));
    if (QAction* a = ACTION_GetQAction(id))
        a->trigger();
}

void CSourceFilesWindow::OnActionSelectInExplorerTriggered()
{
    const QModelIndex index = MapToSource(GetCurrentIndex());
    if (index.isValid())
        ACTION_Perform(SOURCE_ActionId("actionFileSelectInExplorer"), m_FilesModel->GetFile(index.row()).sPath);
}

// Also returns false for an empty path, without showing the dialog, which otherwise starts in the
// program file's directory and filters by the missing file's extension.
bool CSourceFilesWindow::LocateFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString filter = QStringLiteral("Source Files (*.%1)").arg(FileUtil::GetExtension(path));
    const QString chosen =
        g_Locate(this, QStringLiteral("Locate File"), FileUtil::GetDirectory(ELFAPI_GetProgramFileName()), filter);
    if (chosen.isEmpty())
        return false;
    // The alias comes first because Update resolves through the finder, and documents are reopened
    // last, once the list has the new place.
    ACTION_Perform(SOURCE_ActionId("actionProjAddFileAlias"), path, chosen);
    m_FilesModel->Update();
    if (ISourceService* source = WINSVC_GetSource())
        source->ReopenResolvedDocuments();
    return true;
}

void CSourceFilesWindow::OnItemActivated(QModelIndex index)
{
    // Path cells are left out because they are edited in place; activating one must not open the
    // file as well.
    if (index.isValid() && index.column() != SRCFILE_COL_PATH)
        OnActionOpenTriggered();
}

void CSourceFilesWindow::OnContextMenuRequested(QPoint pos)
{
    const QModelIndex index = MapToSource(GetCurrentIndex());
    if (!index.isValid())
        return;
    const CSrcFile& f = m_FilesModel->GetFile(index.row());
    // Set each time the menu opens, as the one action serves both kinds of file and would
    // otherwise keep the text of the last row.
    actionSrcFilesOpen->setText(f.bExists ? QStringLiteral("&Open In Source Viewer") : QStringLiteral("&Locate File"));
    CPopupMenu menu(this);
    menu.addAction(actionSrcFilesOpen);
    if (f.bExists)
        menu.addAction(actionSrcFilesSelectInExplorer);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
}
