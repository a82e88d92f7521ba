/*
 * Creates the navigation windows by name and serves the navigation commands for them. One
 * file-wide object holds guarded pointers to the three windows and is registered as the service
 * when a window is created. A request that names a function or source file goes to its window and
 * on to the source window; other requests open the quick find popup. The guarded pointers turn
 * null when Qt destroys a window, so they are tested before use, and the service is withdrawn once
 * all three are null.
 */
#include "gui/source/navwindows.h"

#include "gui/framework/windowservices.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/functionswindow.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QDockWidget>
#include <QPointer>

namespace {

// A window that sits in no dock only gets the focus. A dock is shown before it is raised, since
// raising a hidden one would leave it out of sight.
void _Raise(CWindow* window)
{
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget())) {
        dock->show();
        dock->raise();
    }
    window->setFocus();
}

class CSourceNav : public ISourceNavService
{
public:
    QPointer<CFunctionsWindow> Functions;
    QPointer<CSourceFilesWindow> Files;
    QPointer<CFindResultsWindow> Results;

    void UpdateSourceFiles() override
    {
        if (Files)
            Files->UpdateFiles();
    }
    QStringList GetSourceFilePaths() override
    {
        // An empty list is read here on demand, so callers get paths even if the window has not
        // filled itself yet.
        if (Files && Files->GetFilesModel()->NumFiles() == 0)
            Files->Reload();
        return Files ? Files->GetFilesModel()->GetFilePaths() : QStringList();
    }
    void ShowQuickFind(int mode, const QString& text) override
    {
        // A name from a command or script goes straight to its window; typing goes to the popup.
        if (mode == 0 && Functions && !text.isEmpty()) {
            _Raise(Functions);
            // A name the window does not list leaves the window raised and the source view as it
            // was.
            if (!Functions->SelectFunction(text))
                return;
            const FUNC_ITEM* item = Functions->GetCurrentFunc();
            CSourceWindow* source = CSourceWindow::Instance();
            if (item && source && item->SrcLoc.IsValid())
                source->SelectSrcLoc(item->SrcLoc, 0, true, true);
            return;
        }
        if (mode == 2 && Files && !text.isEmpty()) {
            _Raise(Files);
            const int index = ELFAPI_GetSrcFileIndex(text);
            if (index != -1 && CSourceWindow::Instance())
                CSourceWindow::Instance()->Open(ELFAPI_GetSrcFilePath(U32(index)));
            return;
        }
        // The old popup is closed first; its deletion comes later, so both can exist for a moment.
        if (CQuickFindWidget* open = CQuickFindWidget::Instance())
            open->close();
        auto* popup = new CQuickFindWidget(mode);
        CSourceWindow* source = CSourceWindow::Instance();
        if (source)
            popup->SetDockParent(source->GetActiveFile() ? static_cast<QWidget*>(source->GetEditor()) : source);
        popup->SetSourceFiles(GetSourceFilePaths());
        // Handed over before show(), because showing refreshes the list and Text mode picks its
        // first match from this position.
        if (source)
            popup->SetSavedEditorPos(source->GetEditor()->GetCursorTextPos());
        if (mode == 3 && !text.isEmpty())
            popup->SetText(text);
        popup->show();
    }
    void ShowFindInFiles(const QString& text) override
    {
        CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
        dialog->SetProjectFiles(GetSourceFilePaths());
        dialog->ShowFromCommand(text);
    }
    void ShowNextResult(bool previous) override
    {
        CFindResultsWindow* results = Results ? Results.data() : CFindResultsWindow::Instance();
        if (previous)
            results->ShowPrevResult();
        else
            results->ShowNextResult();
    }
};

CSourceNav g_Nav;

} // namespace

CWindow* SOURCE_CreateNavWindow(const QString& name, QWidget* parent)
{
    CWindow* window = nullptr;
    if (name == QLatin1String("Functions"))
        window = g_Nav.Functions = CWindow::Create<CFunctionsWindow>(parent);
    else if (name == QLatin1String("Source Files"))
        window = g_Nav.Files = CWindow::Create<CSourceFilesWindow>(parent);
    else if (name == QLatin1String("Find Results"))
        window = g_Nav.Results = CWindow::Create<CFindResultsWindow>(parent);
    if (!window)
        return nullptr;
    // Runs again for each further window and registers the same object.
    WINSVC_SetSourceNav(&g_Nav);
    // The registration goes with the last of the windows. isNull: the window being destroyed is no longer
    // of its class, and reading a pointer of that class would be a bad downcast.
    QObject::connect(window, &QObject::destroyed, [] {
        // The second condition leaves a service alone that something else has registered since.
        if (g_Nav.Functions.isNull() && g_Nav.Files.isNull() && g_Nav.Results.isNull() &&
            WINSVC_GetSourceNav() == &g_Nav)
            WINSVC_SetSourceNav(nullptr);
    });
    return window;
}
