#include "gui/source/sourcewindow.h"

#include "gui/source/sourceeditor.h"
#include "gui/source/srcfileswindow.h"

#include "device/device.h"
#include "device/deviceevents.h"
#include "expr/expression.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/userfile.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/execprofile.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "symbols/srcfilerecord.h"
#include "symbols/symfuncs.h"
#include "symbols/symhostif.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

CSourceWindow* g_Instance = nullptr;
QString g_LastProgramPath;

void _DefaultSaveError(const QString& path, const QString& reason)
{
    MSGBOX_Show(QStringLiteral("Save Document"),
                QStringLiteral("The document could not be saved:\n\n%1\n\n%2").arg(path, reason), 0,
                QStringLiteral("exclamation.png"), QDialogButtonBox::Ok, nullptr, Qt::PlainText);
}

int _DefaultEolQuestion(QWidget* parent)
{
    const QStringList choices{QStringLiteral("Windows format (CR+LF)"), QStringLiteral("Unix format (LF)"),
                              QStringLiteral("Mac format (CR)"), QStringLiteral("None")};
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        parent, QString(),
        QStringLiteral("The document to be saved contains inconsistent line endings.\nPlease specify which format is "
                       "to be used before saving."),
        choices, 0, false, &ok);
    const int index = ok ? int(choices.indexOf(chosen)) : -1;
    return index >= 0 && index <= 2 ? index : -1;
}

CSourceWindow::SAVE_ERROR_FUNC g_SaveError = _DefaultSaveError;
CSourceWindow::EOL_QUESTION_FUNC g_EolQuestion = _DefaultEolQuestion;

} // namespace

int SOURCE_ActionId(const char* objectName) { return ACTION_FindIdByObjectName(QString::fromLatin1(objectName)); }

namespace {

bool _HasDir(const QString& path) { return path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\')); }

QString _Hex(U64 v) { return TextUtil::FormatHex(v, 0, true, false); }

// The window's own state key beside those of every window.
constexpr int STATE_KEY_EXEC_COUNTERS = 7;

// Shows a command's action and enables it in the command table and the menu together; a command
// without an action is left alone.
void _SetActionState(const char* name, bool on)
{
    const int id = SOURCE_ActionId(name);
    QAction* action = id >= 0 ? ACTION_GetQAction(id) : nullptr;
    if (!action)
        return;
    action->setVisible(on);
    ACTION_EnableAction(action, on);
}

void _SetShortcut(const char* name, bool on)
{
    const int id = SOURCE_ActionId(name);
    if (QAction* action = id >= 0 ? ACTION_GetQAction(id) : nullptr)
        action->setShortcut(on ? QKeySequence(ACTION_GetHotkey(id)) : QKeySequence());
}

// The size and modification time of a file; (-1, -1) when there is none.
QPair<qint64, qint64> _FileStamp(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {-1, -1};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace

CSourceWindow* CSourceWindow::Instance() { return g_Instance; }

void CSourceWindow::SetSaveErrorHook(SAVE_ERROR_FUNC func) { g_SaveError = func ? func : _DefaultSaveError; }
void CSourceWindow::SetEolQuestionHook(EOL_QUESTION_FUNC func) { g_EolQuestion = func ? func : _DefaultEolQuestion; }

CSourceWindow::CSourceWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Source"))
{
    setObjectName(QStringLiteral("SourceWindow"));
    setFocusPolicy(Qt::StrongFocus);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* vbox = new QVBoxLayout(central);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);
    SetUpTabBar(central);
    vbox->addWidget(m_TabBar->parentWidget());
    vbox->addWidget(CreateHeaderBar(central));
    auto* hbox = new QHBoxLayout();
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(0);
    m_DiskWatcher = new QFileSystemWatcher(this);
    connect(m_DiskWatcher, &QFileSystemWatcher::fileChanged, this, &CSourceWindow::OnWatchedFileChanged);
    m_SideBar = new CSideBar(central);
    m_SideBar->setObjectName(QStringLiteral("sideBar"));
    m_SideBar->setMinimumWidth(20);
    m_Editor = new CSourceEditor(central);
    m_Editor->setObjectName(QStringLiteral("textEditor"));
    hbox->addWidget(m_SideBar);
    hbox->addWidget(m_Editor, 1);
    vbox->addLayout(hbox, 1);
    setCentralWidget(central);
    setWindowTitle(QString());

    m_SideBar->RowHeight = std::max(1, m_Editor->GetRowHeight());
    m_SideBar->ActiveLook = true;
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->SetCounterFont(GUI_GetFont(FONT_EXEC_CNT_SRC));
    m_SideBar->ShowCounters = SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0;
    m_SideBar->ShowIcons = SysVars::GetValueByIndex(PREF_SHOW_BP_BAR_SRC) != 0;
    if (!m_SideBar->ShowIcons)
        m_SideBar->UpdateWidth();

    connect(m_Editor, &CSourceEditor::CursorPositionChanged, this, &CSourceWindow::OnCursorPositionChanged);
    connect(m_Editor, &CSourceEditor::DocumentStateChanged, this, &CSourceWindow::OnDocumentStateChanged);
    connect(m_Editor, &CSourceEditor::DocumentEdited, this, &CSourceWindow::OnDocumentEdited);
    connect(m_Editor, &CSourceEditor::TextSelectionChanged, this, &CSourceWindow::OnTextSelectionChanged);
    connect(m_Editor, &CSourceEditor::DocumentStateChanged, this, &CSourceWindow::DocumentStateChanged);
    connect(m_Editor, &CSourceEditor::ScrollPositionChanged, this, &CSourceWindow::SyncSideBar);
    connect(m_Editor, &CSourceEditor::LineExpansionStateToggled, this, &CSourceWindow::OnLineExpansionStateToggled);
    connect(m_SideBar, &CSideBar::MouseClicked, this, &CSourceWindow::OnSidebarClicked);

    CreateActions();
    AddNavActions();
    SetHeaderBarLocked(SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0);
    // Right clicks select the tab under the pointer before its context menu opens.
    m_TabBar->installEventFilter(this);

    // The source window keeps its documents while hidden or disconnected.
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    CWindow::SetActive(true);
    g_Instance = this;
}

CSourceWindow::~CSourceWindow()
{
    ACTION_UnlinkWidgetActions(this);
    if (g_Instance == this)
        g_Instance = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Documents

U32 CSourceWindow::DocIdOf(const QString& path)
{
    // The symbol model's file indices are U32 values of any size; -1 is its "unknown".
    const int index = ELFAPI_GetSrcFileIndex(path);
    if (index != -1 && index != 0)
        return U32(index);
    // A file the symbol model does not know gets an id of its own, one per cleaned path, never shared and
    // never one of the model's indices.
    const QString key = FileUtil::CleanPath(path);
    const auto it = m_OwnIds.constFind(key);
    if (it != m_OwnIds.constEnd())
        return it.value();
    while (m_NextOwnId == 0 || m_NextOwnId == 0xFFFFFFFFu || !ELFAPI_GetSrcFilePath(m_NextOwnId).isEmpty())
        ++m_NextOwnId;
    const U32 id = m_NextOwnId++;
    m_OwnIds.insert(key, id);
    return id;
}

QString CSourceWindow::GetTabPath(int index) const { return m_TabBar->tabData(index).toString(); }

int CSourceWindow::GetTabNumber(const QString& path) const
{
    if (path.isEmpty())
        return -1;
    // A path with a directory matches only its own document; a bare name matches by file name.
    const bool bare = !_HasDir(path);
    const QString clean = FileUtil::CleanPath(path);
    const int index = bare ? -1 : ELFAPI_GetSrcFileIndex(path);
    for (int i = 0; i < m_TabBar->count(); ++i) {
        const QString tab = GetTabPath(i);
        if (bare) {
            if (FileUtil::GetFileName(tab).compare(path, Qt::CaseInsensitive) == 0)
                return i;
            continue;
        }
        if (FileUtil::CleanPath(tab) == clean)
            return i;
        if (index != -1 && index != 0 && ELFAPI_GetSrcFileIndex(tab) == index &&
            FileUtil::GetFileName(tab) == FileUtil::GetFileName(path))
            return i;
    }
    return -1;
}

const CSourceWindow::DOC* CSourceWindow::GetFile(const QString& path) const
{
    const int tab = GetTabNumber(path);
    const QString p = tab >= 0 ? GetTabPath(tab) : path;
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (FileUtil::CleanPath(it->Path) == FileUtil::CleanPath(p))
            return &it.value();
    if (!_HasDir(path))
        for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
            if (it->FileName.compare(path, Qt::CaseInsensitive) == 0)
                return &it.value();
    // A program's file that was found elsewhere is loaded under the path it was found at; the path the
    // program names finds it by the file's index.
    const int index = ELFAPI_GetSrcFileIndex(path);
    const auto it = index == -1 || index == 0 ? m_Documents.constEnd() : m_Documents.constFind(U32(index));
    return it == m_Documents.constEnd() ? nullptr : &it.value();
}

QString CSourceWindow::GetDocText(const QString& path) const
{
    const DOC* doc = GetFile(path);
    if (!doc)
        return QString();
    if (m_Editor->HasEditBuffer(doc->Id))
        return m_Editor->GetEditedText(doc->Id);
    return doc->Src.Text;
}

QStringList CSourceWindow::GetFilePaths() const
{
    QStringList out;
    for (int i = 0; i < m_TabBar->count(); ++i)
        out << GetTabPath(i);
    return out;
}

void CSourceWindow::LoadText(DOC& doc)
{
    QByteArray bytes;
    QString error;
    doc.Exists = QFileInfo(doc.Path).isFile();
    doc.Loaded = doc.Exists && SRCDOC_ReadFile(doc.Path, &bytes, &error);
    if (doc.Loaded) {
        doc.Src = SRCDOC_Decode(bytes);
    }
    StampFile(doc, doc.Src.Hash);
}

void CSourceWindow::StampFile(DOC& doc, int hash)
{
    const auto [size, time] = _FileStamp(doc.Path);
    doc.DiskSize = size;
    doc.DiskTime = time;
    doc.DiskHash = hash;
    m_DiskModified.remove(doc.Id);
    if (doc.DiskSize >= 0 && !m_DiskWatcher->files().contains(doc.Path))
        m_DiskWatcher->addPath(doc.Path);
}

void CSourceWindow::OnWatchedFileChanged(const QString& path)
{
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (it->Path == path)
            m_DiskModified.remove(it.key());
    // A file saved by replacing it is no longer watched: its new file is.
    if (!m_DiskWatcher->files().contains(path) && QFileInfo::exists(path))
        m_DiskWatcher->addPath(path);
}

void CSourceWindow::UnwatchFile(U32 id, const QString& path)
{
    m_DiskModified.remove(id);
    if (m_DiskWatcher->files().contains(path))
        m_DiskWatcher->removePath(path);
}

void CSourceWindow::Open(const QString& pathIn, int mode, int firstLine, QPoint cursor)
{
    if (pathIn.isEmpty())
        return;
    QString path = pathIn;
    if (!QFileInfo(path).isFile()) {
        const QString resolved = CFileFinder::Instance()->ResolveFilePath(path);
        if (!resolved.isEmpty())
            path = resolved;
    }
    const int tab = GetTabNumber(path);
    if (tab >= 0) {
        if (mode == DOC_OPEN_SHOW) {
            m_TabBar->setCurrentIndex(tab);
            UpdateSidebarIcons();
        }
        return;
    }
    const U32 id = DocIdOf(path);
    if (!m_Documents.contains(id)) {
        DOC doc;
        doc.Id = id;
        doc.Path = path;
        doc.FileName = FileUtil::GetFileName(path);
        if (firstLine != -1)
            doc.FirstLine = firstLine;
        if (cursor != QPoint())
            doc.Cursor = cursor;
        LoadText(doc);
        doc.BuildHash = doc.Src.Hash;
        m_Documents.insert(id, doc);
    }
    if (mode == DOC_OPEN_LOAD)
        return;
    emit ContentChanged();
    const DOC& doc = m_Documents[id];
    // The tab bar announces a new current tab before the tab has its path: the tab is shown below.
    m_Switching = true;
    const int index = mode == DOC_OPEN_ADD ? m_TabBar->addTab(doc.FileName) : m_TabBar->insertTab(0, doc.FileName);
    m_TabBar->setTabData(index, doc.Path);
    m_TabBar->setTabToolTip(index, doc.Path);
    m_Switching = false;
    if (mode == DOC_OPEN_SHOW)
        m_TabBar->setCurrentIndex(0);
    const int current = m_TabBar->currentIndex();
    if (current >= 0 && (m_ActiveDocId < 0 || DocIdOf(GetTabPath(current)) != U32(m_ActiveDocId)))
        OnTabIndexChanged(current);
    UpdateDocTabBar();
}

void CSourceWindow::OnTabIndexChanged(int index)
{
    if (m_Switching || index < 0)
        return;
    const QString path = GetTabPath(index);
    if (path.isEmpty())
        return;
    const U32 id = DocIdOf(path);
    if (m_ActiveDocId >= 0 && U32(m_ActiveDocId) == id && m_Editor->GetDocId() == id && m_Editor->HasDocument())
        return;
    ShowDocument(id);
}

void CSourceWindow::ShowDocument(U32 id)
{
    if (m_ActiveDocId >= 0 && m_Documents.contains(U32(m_ActiveDocId))) {
        DOC& prev = m_Documents[U32(m_ActiveDocId)];
        prev.FirstLine = m_Editor->GetFirstVisibleRow();
        prev.Cursor = m_Editor->GetCursorTextPos();
    }
    const auto found = m_Documents.find(id);
    if (found == m_Documents.end())
        return;
    m_ActiveDocId = id;
    DOC& doc = *found;
    m_Editor->ClearSelection();
    if (doc.Loaded || m_Editor->HasEditBuffer(id)) {
        m_Editor->SetSyntaxHighlighting(true);
        m_Editor->SetReadOnly(false);
        m_Editor->SetDocument(id, doc.Path, doc.Src.Text);
    } else {
        m_Editor->SetSyntaxHighlighting(false);
        m_Editor->SetReadOnly(true);
        m_Editor->SetDocument(id, QString(),
                              QStringLiteral("File not found:\n\n") + doc.Path +
                                  QStringLiteral("\n\nPlease use the source files window to locate the file manually"));
    }
    m_Editor->ClearHighlights();
    if (doc.Cursor.y() < 0)
        m_Editor->RemoveCursor();
    else
        m_Editor->SetCursorTextPos(doc.Cursor);
    m_Editor->verticalScrollBar()->setValue(doc.FirstLine);
    const bool pcHere = m_PcLoc.IsValid() && m_PcLoc.FileIndex == id;
    if (m_PendingScrollToPc) {
        m_PendingScrollToPc = false;
        if (pcHere)
            ScrollToPc(true);
    }
    if (m_PendingCursorToPc) {
        m_PendingCursorToPc = false;
        const int row = GetPcRow();
        if (pcHere && row >= 0)
            m_Editor->SetCursorTextPos(QPoint(0, row));
    }
    if (IsHalted()) {
        HighlightCallSites();
        HighlightPcLine();
        if (m_AutoExpandPcLine)
            ExpandPcLine();
    }
    UpdateDocTabBar();
    SyncSideBar();
    UpdateCodeProfile();
    InitHeaderBar(id);
    emit StatusTextChanged();
}

void CSourceWindow::Close(const QString& path)
{
    const DOC* doc = GetFile(path);
    if (!doc)
        return;
    const U32 id = doc->Id;
    const QString docPath = doc->Path;
    if (m_ActiveDocId >= 0 && U32(m_ActiveDocId) == id) {
        m_Editor->CloseDocument(id);
        m_Editor->Clear();
        m_ActiveDocId = -1;
    } else {
        m_Editor->CloseDocument(id);
    }
    UnwatchFile(id, docPath);
    m_Documents.remove(id);
    const int tab = GetTabNumber(docPath);
    if (tab >= 0) {
        m_Switching = true;
        m_TabBar->removeTab(tab);
        m_Switching = false;
    }
    if (m_TabBar->count() == 0)
        CloseAll();
    else if (m_ActiveDocId < 0)
        OnTabIndexChanged(m_TabBar->currentIndex());
    emit ContentChanged();
}

void CSourceWindow::CloseAll()
{
    // Edit buffers stay with the editor: a reload of the documents must not lose unsaved edits. They go
    // only when a document is closed on its own (after the question about its changes).
    m_Editor->Clear();
    m_Switching = true;
    while (m_TabBar->count())
        m_TabBar->removeTab(0);
    m_Switching = false;
    m_SideBar->Clear();
    m_ActiveDocId = -1;
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        UnwatchFile(it.key(), it->Path);
    m_Documents.clear();
    emit ContentChanged();
}

void CSourceWindow::CloseAllButThis()
{
    // By document, not by file name: a document of the same name in another folder is another document.
    const I64 keep = m_ActiveDocId;
    while (m_TabBar->count() > 1) {
        const QString first = GetTabPath(0);
        Close(keep >= 0 && DocIdOf(first) == U32(keep) ? GetTabPath(1) : first);
    }
}

void CSourceWindow::CloseAllUneditedDocuments()
{
    QStringList unedited;
    for (int i = 0; i < m_TabBar->count(); ++i)
        if (!m_Editor->IsDocumentModified(DocIdOf(GetTabPath(i))))
            unedited << GetTabPath(i);
    for (const QString& path : std::as_const(unedited))
        Close(path);
}

bool CSourceWindow::HasDocumentWithUnsavedChanges() const
{
    for (U32 id : m_Editor->GetEditedDocuments())
        if (m_Editor->IsDocumentModified(id))
            return true;
    return false;
}

QStringList CSourceWindow::GetDocsWithUnsavedChangesFileNames() const
{
    QStringList names;
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (m_Editor->IsDocumentModified(it.key()))
            names << it->FileName;
    return names;
}

int CSourceWindow::NotifyUserClose(const QString& path)
{
    const DOC* doc = GetFile(path);
    if (!doc)
        return 1;
    int answer = 0;
    if (m_Editor->IsDocumentModified(doc->Id)) {
        answer = MSGBOX_AskSaveDocument(doc->FileName);
        if (answer == 2)
            return 2;
        // A failed save keeps the document open, so that its changes are not lost.
        if (answer == 1 && !SaveDocument(doc->Id))
            return 2;
    }
    Close(doc->Path);
    return answer;
}

int CSourceWindow::AskSaveDocuments(I64 keptId)
{
    QStringList names;
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (I64(it.key()) != keptId && m_Editor->IsDocumentModified(it.key()))
            names << it->FileName;
    if (names.isEmpty())
        return 0;
    const int answer = MSGBOX_AskSaveAllDocuments(names);
    if (answer != 1)
        return answer;
    SaveAll();
    // A document that could not be written keeps everything open, so that its changes are not lost.
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (I64(it.key()) != keptId && m_Editor->IsDocumentModified(it.key()))
            return 2;
    return answer;
}

int CSourceWindow::NotifyUserCloseAll()
{
    const int answer = AskSaveDocuments(-1);
    if (answer == 2)
        return 2;
    // The user answered for these documents: their buffers go with them.
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        m_Editor->CloseDocument(it.key());
    CloseAll();
    return answer;
}

int CSourceWindow::AskSaveAllKeepOpen()
{
    const int answer = AskSaveDocuments(-1);
    if (answer != 0)
        return answer;
    // No: the edits go and each such document shows its file as it is now (it may have changed outside since it
    // was read, while the edits were kept).
    bool activeDropped = false;
    for (auto it = m_Documents.begin(); it != m_Documents.end(); ++it) {
        if (!m_Editor->IsDocumentModified(it.key()))
            continue;
        m_Editor->CloseDocument(it.key());
        LoadText(*it);
        activeDropped = activeDropped || I64(it.key()) == m_ActiveDocId;
    }
    // The editor still shows the dropped lines: the file's text takes their place, at the same first line.
    if (activeDropped)
        ShowDocument(U32(m_ActiveDocId));
    return answer;
}

bool CSourceWindow::ClosesDocumentsFor(const QString& programPath) const { return programPath != g_LastProgramPath; }

int CSourceWindow::NotifyUserCloseAllButThis()
{
    const int answer = AskSaveDocuments(m_ActiveDocId);
    if (answer == 2)
        return 2;
    CloseAllButThis();
    return answer;
}

void CSourceWindow::Save(const QString& path)
{
    if (const DOC* doc = GetFile(path))
        SaveDocument(doc->Id);
}

void CSourceWindow::SaveAll()
{
    const QList<U32> ids = m_Documents.keys();
    for (U32 id : ids)
        if (m_Editor->IsDocumentModified(id))
            SaveDocument(id);
}

bool CSourceWindow::SaveDocument(U32 id, QString* errorText)
{
    const auto it = m_Documents.find(id);
    if (it == m_Documents.end() || it->Path.isEmpty())
        return false;
    DOC& doc = *it;
    const QString text = m_Editor->HasEditBuffer(id) ? m_Editor->GetEditedText(id) : doc.Src.Text;
    int format = doc.Src.EolFormat;
    if (format == EOL_FORMAT_MIXED) {
        const int chosen = g_EolQuestion(this);
        if (chosen >= 0)
            format = chosen;
    }
    // A file read byte-wise stays byte-wise while it can; a character outside Latin-1 makes it UTF-8.
    const int encoding = SRCDOC_CanEncode(text, doc.Src.Encoding) ? doc.Src.Encoding : SRC_ENCODING_UTF8;
    const QByteArray bytes = SRCDOC_Encode(text, format, encoding, doc.Src.LineEnds);
    QString error;
    if (!SRCDOC_WriteFile(doc.Path, bytes, &error)) {
        const QString line = QStringLiteral("Could not save ") + doc.Path + QStringLiteral(": ") + error;
        if (errorText)
            *errorText = line;
        else
            LOG_ErrorMsg(line);
        g_SaveError(doc.Path, error);
        return false;
    }
    doc.Src.Text = text;
    doc.Src.EolFormat = format;
    doc.Src.Encoding = encoding;
    if (format != EOL_FORMAT_MIXED)
        doc.Src.LineEnds.clear();
    doc.Src.Hash = int(qHash(bytes));
    doc.Exists = doc.Loaded = true;
    StampFile(doc, doc.Src.Hash);
    m_FileSaveStates.insert(id, true);
    m_Editor->MarkDocumentSaved(id);
    return true;
}

void CSourceWindow::ReopenResolvedDocuments()
{
    QList<U32> missing;
    for (auto it = m_Documents.constBegin(); it != m_Documents.constEnd(); ++it)
        if (!it->Exists)
            missing << it.key();
    for (const U32 id : missing) {
        const auto it = m_Documents.constFind(id);
        if (it == m_Documents.constEnd() || it->Exists)
            continue;
        const QString path = it->Path;
        const QString resolved = CFileFinder::Instance()->ResolveFilePath(path);
        // Resolving tells the main window that the file was located, which may have reopened it already.
        const auto now = m_Documents.constFind(id);
        if (resolved.isEmpty() || now == m_Documents.constEnd() || now->Exists)
            continue;
        Close(path);
        // The stand-in had no lines to keep: a file the program halted in opens at the PC's line.
        m_PendingScrollToPc = m_PendingCursorToPc = true;
        Open(resolved, DOC_OPEN_SHOW);
        m_PendingScrollToPc = m_PendingCursorToPc = false;
    }
}

void CSourceWindow::ResetFileSaveStates()
{
    m_FileSaveStates.clear();
    m_Editor->viewport()->update();
    UpdateSidebarIcons();
    UpdateActions();
}

void CSourceWindow::OnDocumentStateChanged(U32, bool)
{
    UpdateDocTabBar();
    UpdateSidebarIcons();
    UpdateActions();
}

void CSourceWindow::OnDocumentEdited(const EDIT_EVENT& event)
{
    if (event.Type == EDIT_EVENT::TYPE_INSERTED || event.Type == EDIT_EVENT::TYPE_REMOVED) {
        if (IBreakpointService* bps = WINSVC_GetBreakpoints()) {
            const CSourceEditor::ROW r = m_Editor->GetRow(event.Row);
            const int line = r.Line >= 0 ? r.Line + 1 : event.Row + 1;
            bps->ShiftSrcBreakpoints(CSrcLoc(m_Editor->GetDocId(), U32(line), 0), event.LineDelta);
        }
    }
    Repaint();
}

bool CSourceWindow::IsDocumentModified(U32 id) const
{
    if (m_Editor->IsDocumentModified(id))
        return true;
    const auto it = m_Documents.constFind(id);
    if (it == m_Documents.constEnd() || !it->Loaded)
        return false;
    if (const auto known = m_DiskModified.constFind(id); known != m_DiskModified.constEnd())
        return known.value();
    // By content, not by time: a file saved or touched with the text it was built from still matches. Size
    // and time first, so that the file is read only when it may have changed since it was last seen.
    bool modified = it->DiskHash != it->BuildHash;
    if (_FileStamp(it->Path) != qMakePair(it->DiskSize, it->DiskTime)) {
        QByteArray bytes;
        QString error;
        modified = !SRCDOC_ReadFile(it->Path, &bytes, &error) || int(qHash(bytes)) != it->BuildHash;
    }
    // Kept only while the watcher would report a change; an unwatched file is asked each time.
    if (m_DiskWatcher->files().contains(it->Path))
        m_DiskModified.insert(id, modified);
    return modified;
}

void CSourceWindow::ReloadChangedDocuments()
{
    // The question below runs an event loop, in which the focus comes back.
    if (m_CheckingDisk)
        return;
    const QScopedValueRollback<bool> checking(m_CheckingDisk, true);
    bool activeReloaded = false;
    const QList<U32> ids = m_Documents.keys();
    for (const U32 id : ids) {
        auto it = m_Documents.find(id);
        if (it == m_Documents.end() || !it->Loaded || _FileStamp(it->Path) == qMakePair(it->DiskSize, it->DiskTime))
            continue;
        // A file gone or unreadable leaves the text as it is, so that it can be saved again.
        QByteArray bytes;
        QString error;
        if (!QFileInfo(it->Path).isFile() || !SRCDOC_ReadFile(it->Path, &bytes, &error))
            continue;
        const int hash = int(qHash(bytes));
        const bool edited = m_Editor->IsDocumentModified(id);
        // Touched only, or changed back to the text shown: nothing to read.
        if (hash == it->DiskHash || (hash == it->Src.Hash && !edited)) {
            StampFile(*it, hash);
            continue;
        }
        if (edited) {
            const int answer = MSGBOX_AskReloadDocument(it->FileName);
            it = m_Documents.find(id);
            if (it == m_Documents.end())
                continue;
            // Kept: asked again only after the next change.
            if (answer != 1) {
                StampFile(*it, hash);
                continue;
            }
        }
        // An edit buffer would show instead of the text read.
        m_Editor->CloseDocument(id);
        it->Src = SRCDOC_Decode(bytes);
        StampFile(*it, hash);
        activeReloaded = activeReloaded || I64(id) == m_ActiveDocId;
    }
    if (activeReloaded)
        ShowDocument(U32(m_ActiveDocId));
}

void CSourceWindow::NotifyIfSourceChanged(U32 id)
{
    if (!m_ShowDocOutOfDateNotifications || m_OutOfDateNotified.value(id) || !IsDocumentModified(id))
        return;
    m_OutOfDateNotified.insert(id, true);
    // The main window hears of a halt after this window: the notice, which waits for an answer, comes once it has,
    // so that the status bar tells this halt while the notice is up.
    RunAfterDeviceEvent([] { MSGBOX_ShowSourceChanged(); });
}

void CSourceWindow::Refresh()
{
    SaveState();
    if (const DOC* doc = GetActiveFile())
        m_Editor->SetDocument(doc->Id, doc->Loaded ? doc->Path : QString(), doc->Src.Text);
    RestoreState();
}

void CSourceWindow::SaveState()
{
    if (const DOC* active = GetActiveFile()) {
        DOC& doc = m_Documents[active->Id];
        doc.Cursor = m_Editor->GetCursorTextPos();
        doc.FirstLine = m_Editor->verticalScrollBar()->value();
    }
    m_SavedTabIndex = m_TabBar->currentIndex();
    m_SavedDocs.clear();
    for (int i = 0; i < m_TabBar->count(); ++i) {
        const QString path = GetTabPath(i);
        const DOC* doc = GetFile(path);
        if (path.isEmpty() || !doc)
            continue;
        DOC saved;
        saved.Path = doc->Path;
        saved.FileName = doc->FileName;
        saved.FirstLine = doc->FirstLine;
        saved.Cursor = doc->Cursor;
        m_SavedDocs.append(saved);
    }
}

void CSourceWindow::RestoreState()
{
    // Closing keeps the edit buffers: the reopened documents show their unsaved edits again.
    Clear();
    for (qsizetype i = m_SavedDocs.size() - 1; i >= 0; --i) {
        const DOC& saved = m_SavedDocs[i];
        // A cursor at the origin reads as "none" for Open: the document's own position is set below.
        Open(saved.Path, DOC_OPEN_SHOW, saved.FirstLine, saved.Cursor);
    }
    if (m_SavedTabIndex >= 0 && m_SavedTabIndex < m_TabBar->count())
        m_TabBar->setCurrentIndex(m_SavedTabIndex);
}

// ---------------------------------------------------------------------------------------------------------
// PC and locations

bool CSourceWindow::IsHalted() const
{
    CDevice* device = CDevice::Instance();
    return device && device->IsConnected() && device->IsHalted();
}

void CSourceWindow::Update(U32 pc)
{
    m_PcAddr = pc;
    m_Editor->SetPcAddr(pc);
    // The line of frame 0 (the line-table line), not the call line of an inline expansion that starts there.
    // An expansion that begins between two rows has the line of the row below it, as its frame 0 shows.
    CSrcLoc loc = ELFAPI_GetLineTableSrcLocByAddr(pc);
    if (!loc.IsValid() && ELFAPI_HasSrcLoc(pc))
        loc = ELFAPI_GetLastSrcLocByAddr(pc);
    // A stop that shows the call of an inline expansion entered at the PC: frame 0 is its caller, on the call.
    const ELF_SYM_HANDLE hiddenCallee =
        CDevice::Instance()->GetPC() == pc ? CDevice::Instance()->GetHiddenInlineCallee() : 0;
    if (const CSrcLoc call = hiddenCallee ? ELFAPI_GetCallSiteSrcLoc(hiddenCallee) : CSrcLoc(); call.IsValid()) {
        ShowPcLoc(call);
        SetHeaderBarSelection(ELFAPI_GetInlineCaller(hiddenCallee));
        return;
    }
    ShowPcLoc(loc);
    // The function of frame 0: the innermost inline expansion at the PC, as the Call Stack names it, also where
    // the line is one of the function it was inlined into. When the document does not list that function (it
    // lies in another file), the function of the line shown, of those at the PC.
    const ELF_SYM_HANDLE lineFunc = loc.IsValid() ? ELFAPI_GetFuncAtAddrOfSrcLine(pc, loc) : 0;
    SetHeaderBarSelection(lineFunc);
    SetHeaderBarSelection(ELFAPI_GetFuncByAddr(pc, false));
}

void CSourceWindow::ClearPC()
{
    m_PcAddr = 0;
    ShowPcLoc(CSrcLoc());
}

void CSourceWindow::ShowPcLoc(const CSrcLoc& locIn)
{
    CSrcLoc loc = locIn;
    loc.Column = 0;
    m_PcLoc = loc;
    m_Editor->SetPcLoc(loc);
    if (!loc.IsValid()) {
        m_Editor->ClearHighlights();
        HighlightCallSites();
        UpdateSidebarIcons();
        return;
    }
    const QString path = loc.GetFilePath();
    const int tab = GetTabNumber(path);
    if (tab < 0) {
        // A missing file that the source files list marks external gets no "File not found" tab.
        const CSourceFilesWindow* files = CSourceFilesWindow::Instance();
        if (ELFAPI_IsSrcFileFound(loc.FileIndex) || !files || !files->GetFilesModel()->FindByPath(path).bExternal) {
            m_PendingScrollToPc = m_PendingCursorToPc = true;
            Open(path, DOC_OPEN_SHOW);
        }
    } else if (m_ActiveDocId >= 0 && DocIdOf(GetTabPath(tab)) == U32(m_ActiveDocId)) {
        EnsurePcVisible(true);
        if (IsHalted()) {
            const int row = GetPcRow();
            if (row >= 0)
                m_Editor->SetCursorTextPos(QPoint(0, row));
        }
        {
            const CHighlightBatch batch(m_Editor);
            m_Editor->ClearHighlights();
            HighlightCallSites();
            HighlightPcLine();
        }
        UpdateSidebarIcons();
        if (m_AutoExpandPcLine)
            ExpandPcLine();
    } else {
        m_PendingScrollToPc = m_PendingCursorToPc = true;
        m_TabBar->setCurrentIndex(tab);
    }
    if (HasFocus())
        m_Editor->setFocus();
    if (m_ActiveDocId >= 0)
        NotifyIfSourceChanged(U32(m_ActiveDocId));
    emit StatusTextChanged();
}

int CSourceWindow::GetPcRow() const
{
    if (m_ActiveDocId < 0 || !m_PcLoc.IsValid() || m_PcLoc.FileIndex != U32(m_ActiveDocId))
        return -1;
    return m_Editor->GetPcRow();
}

void CSourceWindow::RemoveCursor()
{
    m_Editor->RemoveCursor();
    if (m_ActiveDocId >= 0 && m_Documents.contains(U32(m_ActiveDocId)))
        m_Documents[U32(m_ActiveDocId)].Cursor = QPoint(-1, -1);
}

void CSourceWindow::HighlightPcLine()
{
    const CHighlightBatch batch(m_Editor);
    const QColor active = GUI_GetColor(COLOR_PC_ACTIVE), inactive = GUI_GetColor(COLOR_PC_INACTIVE);
    m_Editor->ClearHighlights(active);
    m_Editor->ClearHighlights(inactive);
    if (!IsHalted())
        return;
    const QColor c = IsActive() ? active : inactive;
    if (m_ActiveDocId < 0 || m_PcLoc.FileIndex != U32(m_ActiveDocId))
        return;
    m_Editor->SetLineHighlight(m_PcLoc, c);
    m_Editor->SetAddrHighlight(m_PcAddr, c);
}

void CSourceWindow::HighlightCallSites()
{
    const CHighlightBatch batch(m_Editor);
    m_Editor->ClearHighlights(GUI_GetColor(COLOR_CALL_SITE_ACTIVE));
    m_Editor->ClearHighlights(GUI_GetColor(COLOR_CALL_SITE_INACTIVE));
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    if (!IsHalted() || !stack)
        return;
    for (const CSrcLoc& loc : stack->GetCallSiteLocs())
        if (m_ActiveDocId >= 0 && loc.FileIndex == U32(m_ActiveDocId))
            m_Editor->SetLineHighlight(loc,
                                       GUI_GetColor(IsActive() ? COLOR_CALL_SITE_ACTIVE : COLOR_CALL_SITE_INACTIVE));
    // The callers of an inline frame run at its PC: that instruction keeps the PC's mark.
    for (U64 pc : stack->GetCallSitePCs())
        if (U32(pc) != m_PcAddr)
            m_Editor->SetAddrHighlight(U32(pc),
                                       GUI_GetColor(IsActive() ? COLOR_CALL_SITE_ACTIVE : COLOR_CALL_SITE_INACTIVE));
}

// Whether the row is the call site of the caller frame selected in the call stack.
bool CSourceWindow::_IsSelectedCallSite(int editorRow) const
{
    const CSourceEditor::ROW row = m_Editor->GetRow(editorRow);
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    const int frame = stack ? stack->GetSelectedFrameIndex() : -1;
    if (frame < 1)
        return false;
    if (row.Kind == CSourceEditor::ROW_KIND_SOURCE) {
        const QList<CSrcLoc> locs = stack->GetCallSiteLocs();
        if (frame > locs.size() || m_ActiveDocId < 0)
            return false;
        const CSrcLoc& loc = locs[frame - 1];
        return loc.FileIndex == U32(m_ActiveDocId) && int(loc.Line) == row.Line + 1;
    }
    const QList<U64> pcs = stack->GetCallSitePCs();
    return frame <= pcs.size() && pcs[frame - 1] == row.Addr;
}

void CSourceWindow::OnCallFrameEvaluated(int frame)
{
    CWindow::OnCallFrameEvaluated(frame);
    UpdateSidebarIcons();
}

// The call sites are known only once the unwinding after a halt has finished.
void CSourceWindow::OnCallStackUnwinded()
{
    CWindow::OnCallStackUnwinded();
    HighlightCallSites();
    UpdateSidebarIcons();
}

void CSourceWindow::ScrollToPc(bool quarter)
{
    const int row = GetPcRow();
    if (row >= 0)
        m_Editor->ScrollToRow(row, quarter);
}

void CSourceWindow::EnsurePcVisible(bool center)
{
    const int row = GetPcRow();
    if (row >= 0)
        m_Editor->EnsureTextLineVisible(row, center ? m_Editor->GetVisibleRowCount() / 2 : 1);
}

// After all lines changed at once the rows the user looked at moved: the cursor's row (the PC's without a
// cursor) is brought back into view.
void CSourceWindow::OnLineExpansionStateToggled(int line)
{
    if (line == -1) {
        const int cursorRow = m_Editor->GetCursorTextPos().y();
        if (cursorRow < 0)
            EnsurePcVisible(true);
        else
            m_Editor->EnsureTextLineVisible(cursorRow, m_Editor->GetVisibleRowCount() / 2);
    }
    UpdateSidebarIcons(); // with the rows' addresses
    UpdateActions();
}

void CSourceWindow::ExpandPcLine()
{
    if (!m_PcLoc.IsValid() || m_ActiveDocId < 0 || m_PcLoc.FileIndex != U32(m_ActiveDocId))
        return;
    if (!m_Editor->IsLineExpanded(U32(m_ActiveDocId), int(m_PcLoc.Line)))
        m_Editor->ExpandLine(int(m_PcLoc.Line), true);
}

void CSourceWindow::ViewPC() { SelectSrcLoc(m_PcLoc, 0, true, true); }

bool CSourceWindow::ResolveSrcLineColumn(CSrcLoc& loc, const QString& text) const
{
    if (!loc.IsValid())
        return false;
    QString line = GetFileTextLine(loc);
    if (line.isEmpty())
        line = loc.GetLineText();
    const int at = int(line.indexOf(text));
    if (at < 0)
        return false;
    loc.Column = loc.Column != 0 ? loc.Column - 1 : U32(at);
    return true;
}

// A position of the instruction trace's history chosen: its instruction row when shown, else its line.
void CSourceWindow::OnBacktraceSelectionChanged(I64 index)
{
    CWindow::OnBacktraceSelectionChanged(index);
    const bool has = index >= 0 && GUI_IsSelectedInstAddrValid();
    const U32 addr = has ? U32(GUI_GetSelectedInstAddr()) : 0;
    const CSrcLoc loc = has ? ELFAPI_GetLastSrcLocByAddr(addr) : CSrcLoc();
    const bool found = loc.IsValid() && ELFAPI_IsSrcFileFound(loc.FileIndex);
    if (found) {
        Open(loc.GetFilePath(), DOC_OPEN_SHOW);
        const int row = m_Editor->GetRowOfAddr(addr);
        if (row >= 0) {
            m_Editor->EnsureTextLineVisible(row, m_Editor->GetVisibleRowCount() / 2);
            m_Editor->SetCursorTextPos(QPoint(0, row));
            // The status text and the cursor's actions follow the chosen instruction row.
            OnCursorPositionChanged();
        } else {
            SelectSrcLoc(loc, 0, false, false);
        }
    } else {
        m_Editor->ClearHighlights(GUI_GetColor(COLOR_PC_BACKTRACE));
        m_Editor->ClearSelection();
        RemoveCursor();
    }
    UpdateSidebarIcons();
}

void CSourceWindow::SelectPcLine()
{
    CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(m_PcAddr);
    if (!loc.IsValid())
        loc = m_PcLoc;
    if (loc.IsValid())
        SelectSrcLoc(loc, 0, false, true);
}

void CSourceWindow::ShowProgramEntryPoint()
{
    const ELF_SYM_HANDLE main = ELFAPI_GetMainFunc();
    if (!main)
        return;
    SelectSrcLoc(ELFAPI_GetDeclSrcLoc(main), 0, false, true);
    // Opening the document selected its first function in the header bar; the bar names the function shown.
    SetHeaderBarSelection(main);
}

void CSourceWindow::SelectSrcLoc(const CSrcLoc& loc, int length, bool focus, bool record)
{
    if (!loc.IsValid())
        return;
    if (focus)
        m_Editor->setFocus();
    Open(loc.GetFilePath(), DOC_OPEN_SHOW);
    const int row = m_Editor->GetRowOfLine(int(loc.Line));
    if (row < 0)
        return;
    m_Editor->EnsureTextLineVisible(row, m_Editor->GetVisibleRowCount() / 2);
    if (record)
        RecordObsvPoint(loc.Column, loc.Line);
    m_Editor->SelectTextRange(QPoint(int(loc.Column), row), length);
    _SelectHeaderBarFuncAt(loc.Line);
    UpdateSidebarIcons();
    // The selection moved the cursor without a notice of its own (the windows that follow the cursor are not
    // told): the status text still follows it.
    emit StatusTextChanged();
}

void CSourceWindow::RecordObsvPoint(U32 column, U32 line)
{
    OBSV_POINT p;
    p.DocId = m_ActiveDocId < 0 ? 0 : U32(m_ActiveDocId);
    p.Line = line;
    p.Column = column;
    p.HScroll = m_Editor->horizontalScrollBar()->value();
    p.VScroll = m_Editor->verticalScrollBar()->value();
    if (m_ObsvPoints.isEmpty() || m_ObsvPoints.last().DocId != p.DocId || m_ObsvPoints.last().Line != p.Line)
        m_ObsvPoints.append(p);
    m_ObsvPointIndex = int(m_ObsvPoints.size()) - 1;
}

void CSourceWindow::ShowObsvPoint(const OBSV_POINT& p)
{
    SelectSrcLoc(CSrcLoc(p.DocId, p.Line, p.Column), 0, true, false);
    m_Editor->horizontalScrollBar()->setValue(p.HScroll);
    m_Editor->verticalScrollBar()->setValue(p.VScroll);
}

void CSourceWindow::SelectNextObsvPoint()
{
    if (m_ObsvPointIndex >= m_ObsvPoints.size() - 1)
        return;
    ShowObsvPoint(m_ObsvPoints[++m_ObsvPointIndex]);
}

void CSourceWindow::SelectPrevObsvPoint()
{
    if (m_ObsvPointIndex <= 0)
        return;
    ShowObsvPoint(m_ObsvPoints[--m_ObsvPointIndex]);
}

void CSourceWindow::_SelectCursorRow()
{
    const CSourceEditor::ROW r = m_Editor->GetRow(m_Editor->GetCursorTextPos().y());
    if (r.Line < 0)
        return;
    if (r.Kind == CSourceEditor::ROW_KIND_SOURCE)
        emit SrcLocSelected(CSrcLoc(m_Editor->GetDocId(), U32(r.Line + 1), U32(m_Editor->GetCursorTextPos().x())), 0);
    else
        emit InstSelected(I64(r.Addr));
}

void CSourceWindow::OnCursorPositionChanged()
{
    if (HasFocus())
        _SelectCursorRow();
    emit StatusTextChanged();
    UpdateSidebarIcons();
    UpdateActions();
}

QString CSourceWindow::GetStatusText() { return m_Editor->GetCursorInfoStr(); }

// ---------------------------------------------------------------------------------------------------------
// Stepping and debugging actions

// A source step of the job type; one machine instruction while the PC is shown on an instruction row (step
// over then runs over a call, as the disassembly window's step over does).
void CSourceWindow::SourceStep(int jobType)
{
    CDevice* device = CDevice::Instance();
    if (m_Editor->GetRow(GetPcRow()).Kind == CSourceEditor::ROW_KIND_INST) {
        IDisassemblyService* disasm = WINSVC_GetDisassembly();
        if (jobType == JT_STEP_OVER && disasm)
            disasm->StepOverInst();
        else
            device->StepInstAsync();
        return;
    }
    DeviceEventPosting().PostAboutToStep();
    DEVICE_JOB job = {};
    job.Type = jobType;
    device->ScheduleJob(&job);
}

void CSourceWindow::StepIntoAsync() { SourceStep(JT_STEP_INTO); }

void CSourceWindow::StepOverAsync() { SourceStep(JT_STEP_OVER); }

void CSourceWindow::StepOutAsync() { CDevice::Instance()->StepOutAsync(); }

namespace {

// A location as the console echoes the command: "file:line[:column]", by the file's name when that names
// only this file, else by its path; the document's number when the file has neither.
QString _CommandText(const CSrcLoc& loc)
{
    const QString path = loc.GetFilePath();
    if (path.isEmpty())
        return loc.GetDescriptor();
    const QString name = FileUtil::GetFileName(path);
    const QString file = ELFAPI_GetSrcFileIndex(name) == int(loc.FileIndex) ? name : path;
    QString text = file + QLatin1Char(':') + QString::number(loc.Line);
    if (loc.Column != 0)
        text += QLatin1Char(':') + QString::number(loc.Column);
    return text;
}

} // namespace

QString CSourceWindow::GetRunToCursorArg() const
{
    const CSourceEditor::ROW r = m_Editor->GetRow(m_Editor->GetCursorTextPos().y());
    if (r.Line < 0 || m_ActiveDocId < 0)
        return QString();
    if (r.Kind == CSourceEditor::ROW_KIND_INST)
        return _Hex(r.Addr);
    const CSrcLoc loc(U32(m_ActiveDocId), U32(r.Line + 1), 0, 0);
    return _CommandText(CSrcLoc::Parse(loc.GetDescriptor(), true));
}

void CSourceWindow::RunToCursor()
{
    const QString arg = GetRunToCursorArg();
    const int id = SOURCE_ActionId("actionDebugRunTo");
    if (!arg.isEmpty() && id >= 0)
        ACTION_Perform(id, arg);
}

void CSourceWindow::SetNextStatement()
{
    const CSourceEditor::ROW r = m_Editor->GetRow(m_Editor->GetCursorTextPos().y());
    if (r.Line < 0 || m_ActiveDocId < 0 || U32(m_ActiveDocId) == 0xFFFFFFFFu)
        return;
    const CSrcLoc loc(U32(m_ActiveDocId), U32(r.Line + 1), U32(m_Editor->GetCursorTextPos().x()), 0);
    const int id = SOURCE_ActionId("actionDebugSetNextStmnt");
    if (id >= 0)
        ACTION_Perform(id, _CommandText(loc));
}

void CSourceWindow::SetNextInstruction()
{
    const CSourceEditor::ROW r = m_Editor->GetRow(m_Editor->GetCursorTextPos().y());
    const int id = SOURCE_ActionId("actionDebugSetNextPC");
    if (r.Kind == CSourceEditor::ROW_KIND_INST && id >= 0)
        ACTION_Perform(id, _Hex(r.Addr));
}

void CSourceWindow::BreakOnChange()
{
    const int own = SOURCE_ActionId("actionSrcBreakOnChange");
    const int set = SOURCE_ActionId("actionBreakSetOnSymbol");
    if (own < 0 || set < 0)
        return;
    const QString symbol = ACTION_GetArg(own);
    bool valid = false;
    const I64 addr = symbol.isEmpty() ? -1 : EvaluateExpression(symbol, EVAL_SCOPE()).GetAddr(&valid);
    if (!valid || addr == -1) {
        ACTION_SetResult(own, QStringLiteral("could not resolve the memory location of this symbol"), symbol);
        return;
    }
    ACTION_SetArgsFromVariants(set, symbol, QStringLiteral("AT_WRITE_ONLY"), QStringLiteral("AW_ANY"), _Hex(0),
                               _Hex(0xFFFFFFFFu));
    ACTION_Trigger(set);
}

void CSourceWindow::UpdateActions()
{
    _SetActionState("actionSrcLockHeaderBar", true);
    if (const int id = SOURCE_ActionId("actionSrcLockHeaderBar"); id >= 0)
        if (QAction* a = ACTION_GetQAction(id))
            a->setChecked(SysVars::GetValueByIndex(PREF_LOCK_HEADER_BAR) != 0);
    _SetActionState("actionSrcShowInstEncodings", true);
    if (const int id = SOURCE_ActionId("actionSrcShowInstEncodings"); id >= 0)
        if (QAction* a = ACTION_GetQAction(id))
            a->setChecked(SysVars::GetValueByIndex(PREF_SHOW_ENCODINGS_SRC) != 0);
    // The code profile needs the probe's trace over the configured trace source.
    {
        const U64 source = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
        const int cap = source == TRACE_SOURCE_PINS     ? HWCAP_TRACE_PINS
                        : source == TRACE_SOURCE_BUFFER ? HWCAP_TRACE_BUFFER
                                                        : HWCAP_TRACE_SWO;
        const bool avail = CDevice::Instance() && CDevice::Instance()->GetHWCapability(cap) != 0;
        _SetActionState("actionSrcShowCodeProfile", avail);
        _SetActionState("actionSrcResetCodeProfile", avail);
        if (const int id = SOURCE_ActionId("actionSrcShowCodeProfile"); id >= 0)
            if (QAction* a = ACTION_GetQAction(id))
                a->setChecked(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0);
    }
    if (!m_Editor->HasDocument())
        return;
    const QPoint cursor = m_Editor->GetCursorTextPos();
    const CSourceEditor::ROW r = m_Editor->GetRow(cursor.y());
    const U32 docId = m_Editor->GetDocId();
    CDevice* device = CDevice::Instance();
    const bool conn = device && device->IsConnected();
    const bool halted = conn && device->IsHalted();
    const bool pcKnown =
        m_PcLoc.Line != 0 && m_PcLoc.Line != 0xFFFFFFFFu && m_PcLoc.FileIndex != 0 && m_PcLoc.FileIndex != 0xFFFFFFFFu;
    const bool hasCode = r.Line >= 0 && ELFAPI_HasSrcLocCode(CSrcLoc(docId, U32(r.Line + 1)));
    _SetActionState("actionSrcShowPC", halted && pcKnown);
    for (const char* name : {"actionSrcSetNextStmnt", "actionSrcSetNextPC", "actionSrcRunToCursor"})
        _SetActionState(name, halted && hasCode);
    // The shortcut goes to the form that fits the cursor's row (or the PC's without a cursor).
    const int row = cursor.y() >= 0 ? cursor.y() : GetPcRow();
    const bool sourceRow = m_Editor->GetRow(row).Kind == CSourceEditor::ROW_KIND_SOURCE;
    _SetShortcut("actionSrcSetNextStmnt", sourceRow);
    _SetShortcut("actionSrcSetNextPC", !sourceRow);

    // Line expansion: the cursor-or-PC row's source line; the key goes to the action that applies.
    {
        const CSourceEditor::ROW shown = m_Editor->GetRow(GetCursorOrPcRow());
        const bool code = shown.Line >= 0 && m_Editor->LineHasCode(shown.Line + 1);
        const bool expanded = code && m_Editor->IsLineExpanded(docId, shown.Line + 1);
        const bool indicators = SysVars::GetValueByIndex(PREF_SHOW_EXP_IDNICATORS) != 0;
        for (const char* name : {"actionSrcExpandLine", "actionSrcCollapseLine"})
            _SetActionState(name, code && indicators);
        for (const char* name : {"actionSrcExpandAllLines", "actionSrcCollapseAllLines"})
            _SetActionState(name, indicators);
        for (const char* name :
             {"actionSrcExpandLine", "actionSrcCollapseLine", "actionSrcExpandAllLines", "actionSrcCollapseAllLines"})
            if (const int id = SOURCE_ActionId(name); id >= 0)
                if (QAction* a = ACTION_GetQAction(id))
                    a->setVisible(indicators);
        _SetShortcut("actionSrcExpandLine", code && !expanded);
        _SetShortcut("actionSrcCollapseLine", expanded);
    }

    // Debug.RunTo takes the cursor row, so that its shortcut acts on it.
    const int runTo = SOURCE_ActionId("actionDebugRunTo");
    if (runTo >= 0 && HasFocus()) {
        const QString arg = GetRunToCursorArg();
        if (!arg.isEmpty())
            ACTION_SetArgsFromVariants(runTo, arg);
    }

    QString subject = m_Editor->GetSelectedText();
    if (subject.isEmpty())
        subject = m_Editor->GetWordUnderCursor();
    if (!subject.isEmpty())
        subject =
            ResolveSymbolName(subject, CSrcLoc(docId, U32(std::max(0, r.Line) + 1), U32(std::max(0, cursor.x()))));
    // The symbol commands of the other windows act on the same subject through their shortcuts.
    for (const char* name : {"actionWatchAdd", "actionShowDefinition", "actionShowDeclaration", "actionShowData",
                             "actionShowMemoryMap", "actionShowCallGraph", "actionSrcBreakOnChange"}) {
        _SetActionState(name, !subject.isEmpty());
        if (const int id = SOURCE_ActionId(name); id >= 0) {
            if (subject.isEmpty())
                ACTION_ResetArgs(id);
            else
                ACTION_SetArgsFromVariants(id, subject);
        }
    }
    // Show.Disassembly: the instruction of the row, or the first code address of its line.
    if (const int id = SOURCE_ActionId("actionShowDisassembly"); id >= 0) {
        const CSourceEditor::ROW shown = m_Editor->GetRow(row);
        I64 addr = -1;
        if (shown.Kind == CSourceEditor::ROW_KIND_INST)
            addr = I64(shown.Addr);
        else if (shown.Line >= 0)
            addr = ELFAPI_GetAddrBySrcLoc(CSrcLoc(docId, U32(shown.Line + 1)));
        if (QAction* action = ACTION_GetQAction(id)) {
            action->setVisible(addr >= 0);
            ACTION_EnableAction(action, true);
        }
        if (addr >= 0)
            ACTION_SetArgsFromVariants(id, TextUtil::FormatHex(U64(addr), 8, true, false));
        else
            ACTION_ResetArgs(id);
    }
    UpdateIncludeFileActions(false);
    if (const int id = SOURCE_ActionId("actionEditCopy"); id >= 0)
        ACTION_SetArgsFromVariants(id, m_Editor->GetSelectedText());
}

void CSourceWindow::CreateActions()
{
    // The window's own commands; the command table reaches them through their object names.
    const struct
    {
        const char* Name;
        const char* Text;
        const char* Icon;
        void (CSourceWindow::*Slot)();
    } actions[] = {
        {"actionSrcShowPC", "Go To &PC", "arrow-pc.png", &CSourceWindow::OnActionShowPCTriggered},
        {"actionSrcSetNextStmnt", "Set Ne&xt Statement", "set-next-statement.png", &CSourceWindow::SetNextStatement},
        {"actionSrcSetNextPC", "Set Ne&xt PC", "set-next-statement.png", &CSourceWindow::SetNextInstruction},
        {"actionSrcRunToCursor", "&Run To Cursor", "arrow-cursor.png", &CSourceWindow::RunToCursor},
        {"actionSrcBreakOnChange", "Break on &Change", "watchpoint-16.png", &CSourceWindow::BreakOnChange},
        {"actionSrcShowInstEncodings", "&Instruction Encodings", "", &CSourceWindow::OnShowInstEncodingsTriggered},
        {"actionSrcOpenIncludeFile", "Open Incl&ude File", "document-attribute-h.png", &CSourceWindow::OpenIncludeFile},
        {"actionSrcFindNext", "Find Ne&xt", "document-search-result.png", &CSourceWindow::FindNext},
        {"actionSrcFindNextUnderCursor", "Find Ne&xt", "document-search-result.png",
         &CSourceWindow::FindNextUnderCursor},
        {"actionSrcFindPrev", "Find Pre&vious", "document-search-result.png", &CSourceWindow::FindPrev},
        {"actionSrcShowNextDocument", "Show Ne&xt Document", "document-search-result.png",
         &CSourceWindow::ShowNextDocument},
        {"actionSrcGotoHeaderFile", "Go To &Header File", "document-attribute-h.png", &CSourceWindow::GotoHeaderFile},
        {"actionSrcShowLine", "Go To &Line...", "", &CSourceWindow::GotoLine},
        {"actionSrcShowNextObsvPoint", "Next O&bservation Point", "", &CSourceWindow::SelectNextObsvPoint},
        {"actionSrcShowPrevObsvPoint", "Previous O&bservation Point", "", &CSourceWindow::SelectPrevObsvPoint},
        {"actionSrcExpandAllLines", "E&xpand All", "toggle-small-expand-all.png", &CSourceWindow::ExpandAll},
        {"actionSrcCollapseAllLines", "C&ollapse All", "toggle-small-all.png", &CSourceWindow::CollapseAll},
        {"actionSrcShowCodeProfile", "&Execution Counters", "", &CSourceWindow::OnActionShowCodeProfileTriggered},
        {"actionSrcResetCodeProfile", "&Reset Execution Counters", "", &CSourceWindow::ResetExecCounters},
    };
    for (const auto& a : actions) {
        auto* action = new QAction(QString::fromLatin1(a.Text), this);
        action->setObjectName(QString::fromLatin1(a.Name));
        if (*a.Icon)
            action->setIcon(GUI_GetIcon(QString::fromLatin1(a.Icon)));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, a.Slot);
        addAction(action);
    }
    findChild<QAction*>(QStringLiteral("actionSrcShowInstEncodings"))->setCheckable(true);
    findChild<QAction*>(QStringLiteral("actionSrcShowCodeProfile"))->setCheckable(true);
    ACTION_LinkWidgetActions(this);
}

// A selected symbol access is what the symbol commands' keys act on.
void CSourceWindow::OnTextSelectionChanged()
{
    const QString selected = m_Editor->GetSelectedText();
    if (TextUtil::IsSymbolExpression(selected))
        for (const char* name : {"actionWatchAdd", "actionDataGraphAdd", "actionShowData", "actionShowMemoryMap",
                                 "actionShowDefinition", "actionShowDeclaration"})
            if (const int id = SOURCE_ActionId(name); id >= 0)
                ACTION_SetArgsFromVariants(id, selected);
    UpdateActions();
}

bool CSourceWindow::IsOpen(const QString& path) const { return GetTabNumber(path) != -1; }

QString CSourceWindow::GetFileTextLine(const CSrcLoc& loc) const
{
    const auto it = m_Documents.constFind(loc.FileIndex);
    if (it == m_Documents.constEnd() || !it->Loaded || loc.Line == 0)
        return QString();
    // Text of the 1-based line without its line feed; empty beyond the text.
    const QString& text = it->Src.Text;
    qsizetype start = 0;
    for (U32 n = 1; n < loc.Line; ++n) {
        start = text.indexOf(QLatin1Char('\n'), start);
        if (start < 0)
            return QString();
        ++start;
    }
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

QString CSourceWindow::GetActiveDocTextLine(const CSrcLoc& loc) const
{
    if (!m_Editor->HasDocument() || m_Editor->GetDocId() != loc.FileIndex)
        return QString();
    return m_Editor->GetLineText(int(loc.Line) - 1);
}

QStringList CSourceWindow::GetOpenDocs() const
{
    QStringList paths;
    for (int i = 0; i < m_TabBar->count(); ++i)
        paths << GetTabPath(i);
    return paths;
}

bool CSourceWindow::IsEscapeKeyOpActive() { return m_Editor->HasSelection(); }

void CSourceWindow::CancelOperation()
{
    m_Editor->ClearSelection();
    emit m_Editor->TextSelectionChanged();
}

void CSourceWindow::SetPreference(int id, I64 value)
{
    CWindow::SetPreference(id, value);
    if (id == PREF_LOCK_HEADER_BAR)
        SetHeaderBarLocked(value != 0);
    if (id == PREF_SHOW_BP_BAR_SRC) {
        m_SideBar->ShowIcons = value != 0;
        m_SideBar->UpdateWidth();
        emit m_SideBar->StateChanged();
    }
    // Instruction rows show encodings and hex groups as built: they are built again.
    if (id == PREF_SHOW_ENCODINGS_SRC || id == PREF_HEX_BLOCK_SEPARATOR)
        Refresh();
    if (id == PREF_SHOW_EXEC_COUNTERS_SRC) {
        m_SideBar->ShowCounters = value != 0;
        m_SideBar->UpdateWidth();
        emit m_SideBar->StateChanged();
        UpdateCodeProfile();
        m_SideBar->update();
    }
    m_Editor->viewport()->update();
}

void CSourceWindow::OnActionShowCodeProfileTriggered()
{
    // The main window hands the preference back to every window through SetPreference.
    const bool on = findChild<QAction*>(QStringLiteral("actionSrcShowCodeProfile"))->isChecked();
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_SRC, on ? 1 : 0, false, true);
}

void CSourceWindow::UpdateCodeProfile()
{
    const QAddrRanges ranges = m_ActiveDocId >= 0 ? ELFAPI_GetSrcFileAddrRanges(U32(m_ActiveDocId)) : QAddrRanges();
    EXECPROF_UpdateCodeRanges(this, ranges);
    m_SideBar->update();
}

void CSourceWindow::OnShowInstEncodingsTriggered()
{
    const bool on = SysVars::GetValueByIndex(PREF_SHOW_ENCODINGS_SRC) == 0;
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_ENCODINGS_SRC), on ? 1 : 0, false);
    Refresh();
    UpdateActions();
}

// ---------------------------------------------------------------------------------------------------------
// Side bar

void CSourceWindow::SyncSideBar()
{
    m_SideBar->RowHeight = std::max(1, m_Editor->GetRowHeight());
    UpdateSidebarIcons();
}

void CSourceWindow::UpdateSidebarRowAddrs()
{
    QList<int> rows;
    QList<U32> starts, ends;
    const int top = m_Editor->GetFirstVisibleRow();
    const int count = m_Editor->GetVisibleRowCount() + 1;
    for (int i = 0; i < count && top + i < m_Editor->GetRowCount(); ++i) {
        const CSourceEditor::ROW r = m_Editor->GetRow(top + i);
        if (r.Line < 0)
            continue;
        U32 start = 0xFFFFFFFFu, end = 0xFFFFFFFFu;
        if (r.Kind == CSourceEditor::ROW_KIND_INST) {
            start = end = r.Addr;
        } else if (m_ActiveDocId >= 0) {
            const U64 key = (U64(m_ActiveDocId) << 32) | U32(r.Line + 1);
            auto it = m_LineRanges.find(key);
            if (it == m_LineRanges.end()) {
                const CSrcLoc loc(U32(m_ActiveDocId), U32(r.Line + 1));
                const I64 first = ELFAPI_GetAddrBySrcLoc(loc);
                // Only the line's first contiguous block: an expanded line's later blocks lie behind code of
                // other lines, whose counts would colour this row too.
                const QList<U32> block = first < 0 ? QList<U32>() : ELFAPI_GetFirstBlockAddrs(loc);
                const U32 s = first < 0 ? 0xFFFFFFFFu : U32(first);
                it = m_LineRanges.insert(key, qMakePair(s, first < 0 ? s : (block.isEmpty() ? s : block.last()) + 2));
            }
            start = it->first;
            end = it->second;
            if (start == 0xFFFFFFFFu)
                continue;
        }
        rows << i;
        starts << start;
        ends << end;
    }
    m_SideBar->SetRowRanges(rows, starts, ends);
}

void CSourceWindow::UpdateSidebarIcons()
{
    UpdateSidebarRowAddrs();
    QList<int> rows, first, second;
    const int top = m_Editor->GetFirstVisibleRow();
    const int count = m_Editor->GetVisibleRowCount() + 1;
    const bool halted = IsHalted();
    // The PC's first instruction is marked on its source row.
    int pcRow = halted ? GetPcRow() : -1;
    if (m_Editor->GetRow(pcRow).Kind == CSourceEditor::ROW_KIND_INST &&
        m_Editor->GetRow(pcRow - 1).Kind == CSourceEditor::ROW_KIND_SOURCE)
        --pcRow;
    const int selectedFrame = GUIHOST_GetCallStack() ? GUIHOST_GetCallStack()->GetSelectedFrameIndex() : 0;
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    // A document edited, saved or changed on disk since the program was built may no longer match it: no
    // has-code dots then, but the breakpoint marks of every line stay.
    const bool modified = m_ActiveDocId >= 0 && IsDocumentModified(U32(m_ActiveDocId));
    // Breakpoints set on an address and tracepoints, by the line their address lies on.
    const QList<TP> tracepoints = bps ? bps->GetTracepoints() : QList<TP>();
    QSet<U32> addrBpLines;
    QHash<U32, TP> lineTps;
    if (m_ActiveDocId >= 0) {
        const U32 file = U32(m_ActiveDocId);
        if (bps)
            for (const CBreakpoint& bp : bps->GetCodeBreakpoints())
                if (!bp.Derived && !bp.SrcLoc.IsValid() && bp.Addr >= 0)
                    if (const CSrcLoc at = ELFAPI_GetLastSrcLocByAddr(U32(bp.Addr)); at.FileIndex == file)
                        addrBpLines.insert(at.Line);
        for (const TP& tp : tracepoints)
            if (const CSrcLoc at = ELFAPI_GetLastSrcLocByAddr(U32(tp.Addr));
                at.FileIndex == file && !lineTps.contains(at.Line))
                lineTps.insert(at.Line, tp);
    }
    auto onOff = [](int state) { return state == BP_STATE_MIXED ? int(BP_STATE_ON) : state; };
    for (int i = 0; i < count; ++i) {
        const int row = top + i;
        if (row >= m_Editor->GetRowCount())
            break;
        const CSourceEditor::ROW r = m_Editor->GetRow(row);
        bool hasCode = false, bpElsewhere = false, tpElsewhere = false, addrBpOnLine = false, tpOther = false;
        int bpState = BP_STATE_OFF, tpState = BP_STATE_OFF, tpOp = TP_OP_START_TRACE;
        if (r.Kind == CSourceEditor::ROW_KIND_SOURCE && m_ActiveDocId >= 0) {
            hasCode = !modified && m_Editor->LineHasCode(r.Line + 1);
            if (hasCode || modified) {
                const U32 line = U32(r.Line + 1);
                if (bps)
                    bpState = onOff(bps->GetBreakpointBySrcLoc(CSrcLoc(U32(m_ActiveDocId), line)).State);
                addrBpOnLine = addrBpLines.contains(line);
                if (const auto it = lineTps.constFind(line); it != lineTps.constEnd()) {
                    const bool onAddr = !(it->Flags & TP_FLAG_FROM_SRCLOC);
                    tpState = onOff(it->State);
                    tpElsewhere = onAddr;
                    tpOther = onAddr && it->State != BP_STATE_OFF;
                    tpOp = it->Op;
                }
            }
        } else if (r.Kind == CSourceEditor::ROW_KIND_INST) {
            hasCode = true;
            if (bps) {
                const CBreakpoint bp = bps->GetBreakpointByAddr(r.Addr);
                bpState = bp.State;
                bpElsewhere = bp.Derived;
            }
            for (const TP& tp : tracepoints)
                if (tp.Addr == r.Addr) {
                    tpState = tp.State;
                    tpElsewhere = tp.State != BP_STATE_OFF && (tp.Flags & TP_FLAG_FROM_SRCLOC);
                    tpOp = tp.Op;
                    break;
                }
        }
        int a = 0;
        if (hasCode || modified) {
            if (bpState == BP_STATE_ON)
                a = bpElsewhere ? SIDEBAR_ICON_BP_ON_OTHER : SIDEBAR_ICON_BP_ON;
            else if (bpState == BP_STATE_DISABLED)
                a = bpElsewhere ? SIDEBAR_ICON_BP_DISABLED_OTHER : SIDEBAR_ICON_BP_DISABLED;
            else if (addrBpOnLine)
                a = SIDEBAR_ICON_BP_ON_OTHER;
            else if (tpState == BP_STATE_ON)
                a = tpElsewhere ? SIDEBAR_ICON_TP_ON_OTHER : SIDEBAR_ICON_TP_ON;
            else if (tpState == BP_STATE_DISABLED)
                a = tpElsewhere ? SIDEBAR_ICON_TP_DISABLED_OTHER : SIDEBAR_ICON_TP_DISABLED;
            else if (tpOther)
                a = SIDEBAR_ICON_TP_ON_OTHER;
            else if (!modified)
                a = SIDEBAR_ICON_HAS_CODE;
        }
        // With a caller frame selected, its call site takes the arrow instead of the PC.
        int b = 0;
        if (halted && row == pcRow && selectedFrame <= 0)
            b = SIDEBAR_ICON_PC;
        else if (halted && _IsSelectedCallSite(row))
            b = SIDEBAR_ICON_CALL_SITE;
        else if (tpState != BP_STATE_OFF && !tpElsewhere)
            b = tpOp == TP_OP_START_TRACE ? SIDEBAR_ICON_TRACE_START : SIDEBAR_ICON_TRACE_STOP;
        if (a || b) {
            rows << i;
            first << a;
            second << b;
        }
    }
    m_SideBar->SetIcons(rows, first, second);
}

void CSourceWindow::OnSidebarClicked(int visibleRow, int button)
{
    if (m_ActiveDocId < 0)
        return;
    const CSourceEditor::ROW r = m_Editor->GetRow(m_Editor->GetFirstVisibleRow() + visibleRow);
    if (r.Line < 0)
        return;
    const bool source = r.Kind == CSourceEditor::ROW_KIND_SOURCE;
    const CSrcLoc loc(U32(m_ActiveDocId), U32(r.Line + 1));
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    const int lineState = source && bps ? bps->GetBreakpointBySrcLoc(loc).State : BP_STATE_OFF;
    // The program's code of the line, also while the document is edited: its breakpoints are set by the
    // line table the program was built with. A marked line can always be cleared.
    const I64 addr = source ? ELFAPI_GetAddrBySrcLoc(loc) : I64(r.Addr);
    if (addr <= 0 && lineState == BP_STATE_OFF)
        return;
    // The selection goes to the breakpoint window, whose commands then act on this line or instruction.
    if (source)
        emit SrcLocSelected(loc, 0);
    else
        emit InstSelected(addr);
    if (button == Qt::RightButton)
        return;
    const char* command = nullptr;
    if (source) {
        command = lineState != BP_STATE_OFF ? "actionBPClear" : "actionBPSet";
    } else {
        // A breakpoint set on the source line is disabled and enabled here, never removed.
        const CBreakpoint bp = bps ? bps->GetBreakpointByAddr(r.Addr) : CBreakpoint();
        if (bp.Derived && bp.State != BP_STATE_OFF)
            command = bp.State == BP_STATE_ON ? "actionBPDisable" : "actionBPEnable";
        else
            command = bp.State != BP_STATE_OFF ? "actionBPClear" : "actionBPSet";
    }
    const int id = SOURCE_ActionId(command);
    if (id >= 0 && ACTION_IsEnabled(id))
        ACTION_Trigger(id);
    UpdateSidebarIcons();
}

// ---------------------------------------------------------------------------------------------------------
// CWindow

void CSourceWindow::UpdateMarks()
{
    const CHighlightBatch batch(m_Editor);
    m_Editor->ClearHighlights();
    UpdateSidebarIcons();
    HighlightCallSites();
    HighlightPcLine();
}

void CSourceWindow::Repaint()
{
    UpdateMarks();
    // Colours and fonts may have changed with the highlights: the whole view.
    m_Editor->viewport()->update();
}

void CSourceWindow::SetActive(bool active)
{
    // Every halt shown here activates the window again: an unchanged look is not built and drawn again.
    const bool same = active == IsActive() && active == m_SideBar->ActiveLook;
    CWindow::SetActive(active);
    if (same)
        return;
    HighlightCallSites();
    HighlightPcLine();
    m_SideBar->ActiveLook = active;
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->update();
}

void CSourceWindow::ExpandAll()
{
    m_Editor->ExpandAll();
    HighlightPcLine();
    UpdateSidebarIcons();
}

void CSourceWindow::SelectAll() { m_Editor->SelectAll(); }

void CSourceWindow::OnActionShowPCTriggered()
{
    const int id = SOURCE_ActionId("actionShowPCLine");
    if (id >= 0 && ACTION_GetQAction(id))
        ACTION_Trigger(id);
    else
        SelectPcLine();
}

void CSourceWindow::CollapseAll()
{
    m_Editor->CollapseAll(true);
    UpdateSidebarIcons();
}

void CSourceWindow::OnDataFileOpened(QString path)
{
    m_LineRanges.clear();
    ResetFileSaveStates();
    if (path != g_LastProgramPath) {
        // Another program: its documents go, after the question about unsaved changes.
        NotifyUserCloseAll();
    } else {
        // The program was built again, from the files as they are now: unedited documents changed on disk
        // are read again. The files are asked again, whatever the watcher has reported yet.
        m_DiskModified.clear();
        bool reloaded = false;
        for (auto it = m_Documents.begin(); it != m_Documents.end(); ++it) {
            QByteArray bytes;
            QString error;
            if (!it->Loaded || !SRCDOC_ReadFile(it->Path, &bytes, &error))
                continue;
            const int hash = int(qHash(bytes));
            it->BuildHash = hash;
            if (hash != it->Src.Hash && !m_Editor->HasEditBuffer(it.key())) {
                it->Src = SRCDOC_Decode(bytes);
                reloaded = true;
            }
            StampFile(*it, hash);
        }
        if (reloaded)
            Refresh();
    }
    // The notice that a source file changed comes once per document for the window's life: a program opened
    // again (each download or session start may open it) does not bring it back at the next halts.
    g_LastProgramPath = path;
    // No program: no function or scope to name, also for a document kept open.
    if (path.isEmpty())
        for (QComboBox* box : {m_ScopeBox, m_SymbolBox})
            if (box) {
                box->clear();
                box->setEnabled(false);
            }
}

QString CSourceWindow::GetStateText(CUserFile* file)
{
    QStringList lines;
    if (GUI_IsSessionInfoExcluded(4) && file) {
        lines = file->GetLines(QStringLiteral("OpenDocument"));
    } else {
        if (const DOC* active = GetActiveFile())
            m_Documents[active->Id].FirstLine = m_Editor->GetFirstVisibleRow();
        for (int i = 0; i < m_TabBar->count(); ++i) {
            const DOC* doc = GetFile(GetTabPath(i));
            if (!doc || doc->Path.isEmpty())
                continue;
            lines << QStringLiteral("OpenDocument=%1, FilePath=%2, Line=%3")
                         .arg(TextUtil::Quote(doc->FileName), TextUtil::Quote(doc->Path))
                         .arg(doc->FirstLine);
        }
    }
    const QString own = CWindow::GetStateText(file);
    if (!own.isEmpty())
        lines << own;
    return lines.join(QLatin1Char('\n'));
}

QList<int> CSourceWindow::GetStateKeys() { return CWindow::GetStateKeys() << STATE_KEY_EXEC_COUNTERS; }

int CSourceWindow::GetStateKeyId(QString name)
{
    return name == QLatin1String("ExecCountersShown") ? STATE_KEY_EXEC_COUNTERS : CWindow::GetStateKeyId(name);
}

QString CSourceWindow::GetStateKeyName(int id)
{
    return id == STATE_KEY_EXEC_COUNTERS ? QStringLiteral("ExecCountersShown") : CWindow::GetStateKeyName(id);
}

QString CSourceWindow::GetStateValueText(int id)
{
    if (id == STATE_KEY_EXEC_COUNTERS)
        return QString::number(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC));
    return CWindow::GetStateValueText(id);
}

bool CSourceWindow::SetStateValue(QString name, QString value)
{
    if (GetStateKeyId(name) != STATE_KEY_EXEC_COUNTERS)
        return CWindow::SetStateValue(name, value);
    bool ok = false;
    const bool on = TextUtil::ParseBool(value, &ok);
    return ok && ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_SRC, on ? 1 : 0, false, true);
}

bool CSourceWindow::ParseOpenDocumentLine(const QString& line, QString* path, int* firstLine)
{
    if (!line.startsWith(QLatin1String("OpenDocument")))
        return false;
    bool accepted = false;
    // Pairs are separated by commas outside quotes, so that a path may hold a comma.
    const QStringList pairs = TextUtil::SplitOutsideQuotes(line, u',');
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = pair.left(eq).trimmed();
        const QString value = pair.mid(eq + 1).trimmed();
        if (key == QLatin1String("FilePath") && !value.isEmpty()) {
            *path = TextUtil::Unquote(value);
            accepted = true;
        } else if (key == QLatin1String("Line")) {
            bool ok = false;
            const int n = value.toInt(&ok, 10);
            if (ok) {
                *firstLine = n;
                accepted = true;
            }
        }
    }
    return accepted;
}

void CSourceWindow::RestoreWindowState(CUserFile* file)
{
    if (!file)
        return;
    for (const QString& line : file->GetLines(QStringLiteral("OpenDocument"))) {
        QString path;
        int first = 0;
        if (!ParseOpenDocumentLine(line, &path, &first) || !QFileInfo(path).isFile() || GetTabNumber(path) >= 0)
            continue;
        Open(path, DOC_OPEN_ADD, first);
    }
    CWindow::RestoreWindowState(file);
}

void CSourceWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind) { OnPluginReconfigured(path, kind); }

void CSourceWindow::SetColor(int id, QColor& color)
{
    CWindow::SetColor(id, color);
    // The PC arrows take their colours from the table.
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->update();
    m_Editor->viewport()->update();
    UpdateDocTabBarHighlights();
}

void CSourceWindow::OnPluginReconfigured(QString, PLUGIN_TYPES)
{
    // Instruction texts and boundaries come from the core plugin.
    m_LineRanges.clear();
    m_Editor->CollapseAll(true);
}

void CSourceWindow::OnDeviceDisconnectDone()
{
    m_Editor->SetPcAddr(0xFFFFFFFFu);
    ClearPC();
    m_Editor->ClearHighlights();
    UpdateSidebarIcons();
    UpdateActions();
}

void CSourceWindow::OnDeviceResumeDone(RESUME_MODES)
{
    m_Editor->ClearSelection();
    m_Editor->ClearHighlights();
    m_PcLoc = CSrcLoc();
    m_Editor->SetPcLoc(m_PcLoc);
    UpdateSidebarIcons();
}

void CSourceWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    if (ELFAPI_HasSrcLoc(pc) || ELFAPI_GetLineTableSrcLocByAddr(pc).IsValid()) {
        CWindow::OnDeviceHaltDone(pc, reason);
        return;
    }
    m_PcLoc = CSrcLoc();
    m_Editor->SetPcLoc(CSrcLoc());
    m_Editor->ClearHighlights();
    UpdateSidebarIcons();
}

void CSourceWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    if (int(mode) == 3)
        return;
    m_SideBar->update();
    CWindow::OnDeviceResetDone(pc, mode);
}

// The marks come from the breakpoint window's list, which takes the device's list in its own handler of these
// events, perhaps after this one: they are read once every listener has had it.
void CSourceWindow::OnDeviceBPStateChanged() { QTimer::singleShot(0, this, &CSourceWindow::UpdateSidebarIcons); }

void CSourceWindow::OnDeviceTPStateChanged() { QTimer::singleShot(0, this, &CSourceWindow::UpdateSidebarIcons); }

// The counters repaint while trace feeds the code profile.
void CSourceWindow::OnDeviceStartInstTraceDone() { m_SideBar->UpdateTimer->start(); }

void CSourceWindow::OnDeviceStopInstTraceDone() { m_SideBar->UpdateTimer->stop(); }

// ---------------------------------------------------------------------------------------------------------
// Services

namespace {

class CSourceServices : public ISourceService, public ISymSourceWindow, public ISourceDocuments, public ISrcFileHost
{
public:
    CSourceWindow* Window = nullptr;

    // ISourceService
    void SelectSrcLoc(const CSrcLoc& loc, int length, bool focus, bool record) override
    {
        Window->SelectSrcLoc(loc, length, focus, record);
    }
    QString GetActiveFile() override
    {
        const CSourceWindow::DOC* doc = Window->GetActiveFile();
        return doc ? doc->Path : QString();
    }
    int GetActiveLineCount() override { return Window->GetEditor()->GetLineCount(); }
    QString GetSelectedTextOrWordUnderCursor() override
    {
        const QString s = Window->GetEditor()->GetSelectedText();
        return s.isEmpty() ? Window->GetEditor()->GetWordUnderCursor() : s;
    }
    QStringList GetFilePaths() override { return Window->GetFilePaths(); }
    void ReopenResolvedDocuments() override { Window->ReopenResolvedDocuments(); }
    void SelectPcLine() override { Window->SelectPcLine(); }
    void ShowProgramEntryPoint() override { Window->ShowProgramEntryPoint(); }
    bool StepIntoAsync() override
    {
        if (!Window->IsActive() || !ELFAPI_HasSrcLoc(CDevice::Instance()->GetPC()))
            return false;
        Window->StepIntoAsync();
        return true;
    }
    bool StepOverAsync() override
    {
        if (!Window->IsActive() || !ELFAPI_HasSrcLoc(CDevice::Instance()->GetPC()))
            return false;
        Window->StepOverAsync();
        return true;
    }
    bool IsFileModified(const QString& path) override
    {
        const CSourceWindow::DOC* doc = Window->GetFile(path);
        return doc && Window->GetEditor()->IsDocumentModified(doc->Id);
    }

    // ISymSourceWindow
    int GetTabNumber(const QString& path) override { return Window->GetTabNumber(path); }
    void Open(const QString& path, int mode, int line) override { Window->Open(path, mode, line); }
    HOST_SRC_DOCUMENT GetFile(const QString& path) override
    {
        HOST_SRC_DOCUMENT d;
        const CSourceWindow::DOC* doc = Window->GetFile(path);
        if (!doc)
            return d;
        d.Text = Window->GetDocText(doc->Path);
        d.NumLines = int(d.Text.count(QLatin1Char('\n'))) + 1;
        d.IsOpen = true;
        return d;
    }

    // ISrcFileHost
    QString FindFile(const QString& path) override { return CFileFinder::Instance()->ResolveFilePath(path); }
    int GetOpenDocumentLineCount(const QString& path) override
    {
        if (Window->GetTabNumber(path) < 0)
            return -1;
        return GetFile(path).NumLines;
    }
    QString SetToolTip(const QString& title, const QStringList& labels, const QStringList& values) override
    {
        CToolTip* tip = CToolTip::Instance();
        tip->SetDescription(title);
        tip->SetItems(labels, values);
        return tip->GetText();
    }
};

CSourceServices& _Services()
{
    static CSourceServices services;
    return services;
}

} // namespace

void SOURCE_RegisterServices(CSourceWindow* window)
{
    CSourceServices& s = _Services();
    if (!window) {
        if (WINSVC_GetSource() == &s)
            WINSVC_SetSource(nullptr);
        if (SYMHOST_GetSourceWindow() == &s)
            SYMHOST_SetSourceWindow(nullptr);
        if (HOST_GetSourceDocuments() == &s)
            HOST_SetSourceDocuments(nullptr);
        if (SRCFILE_GetHost() == &s)
            SRCFILE_SetHost(nullptr);
        s.Window = nullptr;
        return;
    }
    s.Window = window;
    WINSVC_SetSource(&s);
    SYMHOST_SetSourceWindow(&s);
    HOST_SetSourceDocuments(&s);
    SRCFILE_SetHost(&s);
}
