// The code profile window's dialogs: asking for a filter, listing the filters, exporting.
#include "foundation/scriptconst.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/widgetutil.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpexportdialog.h"
#include "gui/profile/cpfilterdialog.h"
#include "script/actionregistry.h"

#include <memory>

namespace {

// Options of an export command: -1 (also an unreadable text) is none.
int _Options(const QString& text)
{
    const I64 v = ScriptConst::GetValue(text);
    return v == -1 ? 0 : int(v);
}

} // namespace

// Changes no filter itself: the accepted text goes out as a command, by way of
// CPWindow_TriggerCommand(). Any mode other than CP_FILTER_DIALOG_INCLUDE counts as exclude. If
// both load and coverage are chosen, the same text is sent twice, load first.
void CCodeProfileWindow::RunFilterDialog(int mode)
{
    const std::unique_ptr<CCodeProfileFilterDialog> dialog(new CCodeProfileFilterDialog(GUI_GetMainWindow()));
    dialog->SetMode(mode);
    dialog->ApplyMode();
    // The current item's name is the proposed filter; it is set once the mode has been applied.
    dialog->SetFilterText(CurrentItem().GetDisplayName());
    GUI_ExecDialog(dialog.get());
    const CP_FILTER_DIALOG_RESULT r = dialog->GetFilterResult();
    if (!r.bAccepted)
        return;
    const bool include = mode == CP_FILTER_DIALOG_INCLUDE;
    if (r.bLoad)
        CPWindow_TriggerCommand(include ? CP_CMD_PROFILE_INCLUDE : CP_CMD_PROFILE_EXCLUDE, r.sFilter);
    if (r.bCoverage)
        CPWindow_TriggerCommand(include ? CP_CMD_COVERAGE_INCLUDE : CP_CMD_COVERAGE_EXCLUDE, r.sFilter);
}

void CCodeProfileWindow::OnActionShowFiltersTriggered()
{
    if (!Model)
        return;
    const std::unique_ptr<CCodeProfileFilterDialog> dialog(new CCodeProfileFilterDialog(this));
    dialog->SetMode(CP_FILTER_DIALOG_SHOW);
    dialog->ApplyMode();
    dialog->SetCommandHistory(FilterCommands);
    CP_ITEM cov, load;
    // Two separate trees are filled, since load and coverage have their own filters. Both are
    // locals that stay alive until GUI_ExecDialog() has returned.
    Model->GetExcludedItems(cov, CP_FILTER_COVERAGE);
    Model->GetExcludedItems(load, CP_FILTER_LOAD);
    dialog->SetCovFilterItems(cov);
    dialog->SetLoadFilterItems(load);
    GUI_ExecDialog(dialog.get());
}

// The export works on the dialog's own model; it takes the window's filters so that its counts are the window's, also
// for an export by script.
static CCodeProfileExportDialog* _PrepareExport(CCodeProfileWindow* window, CCodeProfileExportDialog*& dialog,
                                                CCodeProfileDataModel* model)
{
    // The parameter refers to the window's own pointer, so a dialog created here is kept and
    // reused by later exports. The window is its Qt parent and deletes it.
    if (!dialog)
        dialog = new CCodeProfileExportDialog(window);
    // Copied at each call, so that filters changed since the last export also reach a reused
    // dialog.
    if (model && dialog->GetModel()) {
        dialog->GetModel()->LoadFilters = model->LoadFilters;
        dialog->GetModel()->CovFilters = model->CovFilters;
    }
    return dialog;
}

void CCodeProfileWindow::OnActionExportDialogTriggered() { GUI_ExecDialog(_PrepareExport(this, ExportDialog, Model)); }

void CCodeProfileWindow::OnActionExportTriggered()
{
    if (!ACTION_CheckArgCount(CP_CMD_PROFILE_EXPORT, 1)) {
        ACTION_SetResultValue(CP_CMD_PROFILE_EXPORT, -1);
        return;
    }
    // Reading with value() turns a left-out options argument into an empty string instead of an
    // out-of-range access.
    const QStringList args = ACTION_GetArgs(CP_CMD_PROFILE_EXPORT);
    const QString path = CFileFinder::ExpandPath(args.value(0));
    CCodeProfileExportDialog* dialog = _PrepareExport(this, ExportDialog, Model);
    // A failure leaves the error text and -1 as the command's result; on success nothing is set
    // here.
    if (!dialog->ExportText(path, _Options(args.value(1)))) {
        ACTION_SetResult(CP_CMD_PROFILE_EXPORT, dialog->GetLastError());
        ACTION_SetResultValue(CP_CMD_PROFILE_EXPORT, -1);
    }
}

void CCodeProfileWindow::OnActionExportCSVTriggered()
{
    if (!ACTION_CheckArgCount(CP_CMD_PROFILE_EXPORT_CSV, 2)) {
        ACTION_SetResultValue(CP_CMD_PROFILE_EXPORT_CSV, -1);
        return;
    }
    const QStringList args = ACTION_GetArgs(CP_CMD_PROFILE_EXPORT_CSV);
    const QString path = CFileFinder::ExpandPath(args.value(0));
    const I64 format = ScriptConst::GetValue(args.value(1));
    CCodeProfileExportDialog* dialog = _PrepareExport(this, ExportDialog, Model);
    // A number outside int becomes INT32_MAX instead of losing its high bits: 4294967296 would
    // otherwise arrive as 0 and pass for variant 0. Values that fit, -1 included, go through
    // unchanged.
    const int variant = format < INT32_MIN || format > INT32_MAX ? INT32_MAX : int(format);
    if (!dialog->ExportCSV(path, variant, _Options(args.value(2)))) {
        ACTION_SetResult(CP_CMD_PROFILE_EXPORT_CSV, dialog->GetLastError());
        ACTION_SetResultValue(CP_CMD_PROFILE_EXPORT_CSV, -1);
    }
}
