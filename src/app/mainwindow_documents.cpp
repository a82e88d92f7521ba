// The main window's side of the source documents: the document inputs of the command states, the Save
// entry's text, the File commands that save and close documents, the documents of the Window menu, and
// the reaction to a source file found elsewhere.
#include "app/mainwindow.h"

#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "script/actionregistry.h"
#include "symbols/symsrcfiles.h"

#include <QAction>
#include <QMenu>
#include <QTabBar>

namespace {

enum
{
    ID_FILE_CLOSE = 5,
    ID_FILE_CLOSE_ALL = 6,
    ID_FILE_CLOSE_ALL_BUT_THIS = 7,
    ID_FILE_CLOSE_ALL_UNEDITED = 8,
    ID_FILE_SAVE = 10,
};

} // namespace

CSourceWindow* CMainWindow::GetSourceWindow() const { return qobject_cast<CSourceWindow*>(m_Fixed[WIN_SOURCE]); }

void CMainWindow::_GetDocumentInputs(ACTION_STATE_INPUTS& in) const
{
    const CSourceWindow* source = GetSourceWindow();
    if (!source)
        return;
    const CSourceWindow::DOC* active = source->GetActiveFile();
    in.D = source->GetTabBar()->count() > 0;
    in.S = active && source->GetEditor()->IsDocumentModified(active->Id);
    in.U = source->HasDocumentWithUnsavedChanges();
}

void CMainWindow::_ConnectDocuments()
{
    CSourceWindow* source = GetSourceWindow();
    if (!source)
        return;
    connect(source, &CSourceWindow::DocumentStateChanged, this, &CMainWindow::OnDocStateChanged);
    // Documents opened and closed, and another document made active, change the document inputs.
    connect(source, &CWindow::ContentChanged, this, [this] { UpdateActions(); });
    connect(source->GetTabBar(), &QTabBar::currentChanged, this, [this] { UpdateActions(); });
    // Without a name these commands act on the active document: a later trigger from a menu or key must
    // not find the name of an earlier run (cleared after the console has shown the complete command).
    for (int id : {ID_FILE_CLOSE, ID_FILE_SAVE})
        if (QAction* action = ACTION_GetQAction(id))
            connect(action, &QAction::triggered, this, [id] { ACTION_ClearArgs(id); });
}

void CMainWindow::OnDocStateChanged(U32, bool) { UpdateActions(); }

void CMainWindow::UpdateActionTextFileSave()
{
    QAction* save = Form.A(QStringLiteral("actionFileSave"));
    const CSourceWindow* source = GetSourceWindow();
    if (!save || !source)
        return;
    const CSourceWindow::DOC* active = source->GetActiveFile();
    QString text = QStringLiteral("&Save");
    if (active && ACTION_IsEnabled(ID_FILE_SAVE))
        text += QLatin1Char(' ') + QString(active->FileName).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (save->text() != text)
        save->setText(text);
}

void CMainWindow::OnActionFileCloseTriggered()
{
    const int id = ID_FILE_CLOSE;
    CSourceWindow* source = GetSourceWindow();
    if (!ACTION_CheckArgCount(id, 0) || !source)
        return;
    QString name = ACTION_GetArgs(id).value(0);
    if (name.isEmpty()) {
        const CSourceWindow::DOC* active = source->GetActiveFile();
        if (!active) {
            ACTION_ClearArgs(id);
            return;
        }
        name = active->Path;
    }
    if (source->GetTabNumber(name) < 0) {
        ACTION_SetResult(id, QStringLiteral("file is not open"));
        return;
    }
    if (source->NotifyUserClose(name) == 2)
        ACTION_ClearArgs(id);
    else
        ACTION_SetArgs(id, {TextUtil::QuoteIfNeeded(name)});
}

void CMainWindow::OnActionFileSaveTriggered()
{
    const int id = ID_FILE_SAVE;
    CSourceWindow* source = GetSourceWindow();
    if (!source)
        return;
    QString name = ACTION_GetArgs(id).value(0);
    if (name.isEmpty())
        if (const CSourceWindow::DOC* active = source->GetActiveFile())
            name = active->Path;
    const int tab = source->GetTabNumber(name);
    if (tab < 0) {
        ACTION_SetResult(id, QStringLiteral("file is not open"));
        return;
    }
    const CSourceWindow::DOC* doc = source->GetFile(source->GetTabPath(tab));
    // A failed write leaves the document unsaved; its reason is the command's result, which the console
    // prints after the command's echo.
    QString error;
    if (doc && !doc->Path.isEmpty())
        source->SaveDocument(doc->Id, &error);
    ACTION_SetArgs(id, {TextUtil::QuoteIfNeeded(name)});
    if (!error.isEmpty())
        ACTION_SetResult(id, error);
}

void CMainWindow::OnActionFileCloseAllTriggered()
{
    CSourceWindow* source = GetSourceWindow();
    if (ACTION_CheckArgCount(ID_FILE_CLOSE_ALL, -1) && source && source->NotifyUserCloseAll() == 2)
        ACTION_ClearArgs(ID_FILE_CLOSE_ALL);
}

void CMainWindow::OnActionFileCloseAllButThisTriggered()
{
    CSourceWindow* source = GetSourceWindow();
    if (ACTION_CheckArgCount(ID_FILE_CLOSE_ALL_BUT_THIS, -1) && source && source->NotifyUserCloseAllButThis() == 2)
        ACTION_ClearArgs(ID_FILE_CLOSE_ALL_BUT_THIS);
}

void CMainWindow::OnActionFileCloseAllUneditedTriggered()
{
    CSourceWindow* source = GetSourceWindow();
    if (ACTION_CheckArgCount(ID_FILE_CLOSE_ALL_UNEDITED, -1) && source)
        source->CloseAllUneditedDocuments();
}

void CMainWindow::AddDocGroupToWindowMenu(QMenu* menu)
{
    const CSourceWindow* source = GetSourceWindow();
    if (!menu || !source)
        return;
    const CSourceWindow::DOC* active = source->GetActiveFile();
    int n = 0;
    for (const QString& path : source->GetFilePaths()) {
        if (source->GetTabNumber(path) == -1)
            continue;
        const CSourceWindow::DOC* doc = source->GetFile(path);
        // A "&" of the file name is shown as itself; the menu's reaction reads it back.
        QString text = QLatin1Char('&') + QString::number(++n) + QLatin1Char(' ') +
                       FileUtil::GetFileName(path).replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (doc && source->GetEditor()->IsDocumentModified(doc->Id))
            text += QLatin1Char('*');
        QAction* action = menu->addAction(text);
        if (doc && active && doc->Id == active->Id) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

// An entry of the Window menu's document group: "N name", with "*" when the document has unsaved edits.
bool CMainWindow::_ShowMenuDocument(const QString& entry)
{
    CSourceWindow* source = GetSourceWindow();
    const qsizetype blank = entry.indexOf(QLatin1Char(' '));
    if (!source || blank < 0)
        return false;
    QString name = entry.mid(blank + 1).trimmed();
    if (name.endsWith(QLatin1Char('*')))
        name.chop(1);
    const int tab = source->GetTabNumber(name);
    if (tab < 0)
        return false;
    source->GetTabBar()->setCurrentIndex(tab);
    source->GetEditor()->setFocus();
    return true;
}

void CMainWindow::OnSrcFileLocated(QString searched, QString found)
{
    const int index = ELFAPI_GetSrcFileIndex(searched);
    const bool wasFound = index == -1 || ELFAPI_IsSrcFileFound(U32(index));
    ELFAPI_SetSrcFileLocation(searched, found);
    if (auto* files = qobject_cast<CSourceFilesWindow*>(m_Fixed[WIN_SOURCE_FILES]))
        files->GetFilesModel()->RenamePath(searched, found);
    if (wasFound || index == -1 || !ELFAPI_IsSrcFileFound(U32(index)))
        return;
    // A document shown as not found takes in the located file first, so that the disassembly finds its
    // text and not the empty stand-in.
    if (CSourceWindow* source = GetSourceWindow())
        source->ReopenResolvedDocuments();
    // The disassembly built its source lines without the file: they are built again with its text.
    auto* disassembly = qobject_cast<CDisassemblyWindow*>(m_Fixed[WIN_DISASSEMBLY]);
    if (disassembly && !disassembly->IsEmpty())
        disassembly->Rearrange();
}
