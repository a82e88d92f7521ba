// The project's warnings after it was opened or created, and the report of a failed project script.
#include "app/mainwindow.h"

#include "foundation/sysvars.h"
#include "gui/dialogs/warningsdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/widgetutil.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <memory>

namespace {

// The project's own dialogs, over the main window: the name for Save Project As and a failed save with its
// reason.
class CProjectDialogs : public IProjectDialogs
{
public:
    explicit CProjectDialogs(QWidget* window)
        : m_Window(window)
    {}
    QString GetSaveFileName(const QString& caption, const QString& directory, const QString& filter) override
    {
        return GUI_GetSaveFileName(m_Window, m_Window, caption, directory, filter);
    }
    void ShowProjectSaveError(const QString& reason) override { MSGBOX_ShowProjectSaveError(reason); }

private:
    QWidget* m_Window;
};

} // namespace

void CMainWindow::_InstallProjectDialogs(bool install)
{
    if (install) {
        m_ProjectDialogs = std::make_unique<CProjectDialogs>(this);
        PROJECT_SetDialogs(m_ProjectDialogs.get());
    } else if (m_ProjectDialogs) {
        if (PROJECT_GetDialogs() == m_ProjectDialogs.get())
            PROJECT_SetDialogs(nullptr);
        m_ProjectDialogs.reset();
    }
}

int CMainWindow::ShowProjectWarnings(bool bAllowDialog)
{
    // A project script stopped for a close left settings unset that the project does set.
    if (m_Closing || m_CloseRequested)
        return 0;
    CProject* project = CProject::Instance();
    if (project->CheckSettings().isEmpty())
        return 0;
    int result = 1;
    if (bAllowDialog && SysVars::GetValueByIndex(PREF_SHOW_PROJECT_WARNINGS_DIALOG))
        result = ExecProjectWarningsDialog() ? 1 : -1;
    project->ReportWarnings();
    UpdateActions();
    return result;
}

int CMainWindow::ExecProjectWarningsDialog()
{
    auto dialog = std::make_unique<CWarningsDialog>(this);
    for (const QString& text : CProject::Instance()->CheckSettings())
        dialog->AddWarning(text);
    if (QDialogButtonBox* box = dialog->Ui.buttonBox) {
        box->setStandardButtons(QDialogButtonBox::Open | QDialogButtonBox::Retry | QDialogButtonBox::Ignore |
                                QDialogButtonBox::Cancel);
        dialog->SetupButtons();
        box->button(QDialogButtonBox::Ignore)->setDefault(true);
    }
    return dialog->Exec(tr("Project File Warnings"), tr("The project file contains errors:"));
}

void CMainWindow::ReportScriptError()
{
    CProject* project = CProject::Instance();
    if (!VScript::IsErrorState())
        return;
    if (project->ReportScriptError())
        ShowWindow(m_Fixed[WIN_CONSOLE], false);
}
