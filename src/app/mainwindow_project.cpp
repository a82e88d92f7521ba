// The project's warnings after it was opened or created, and the report of a failed project script.
#include "app/mainwindow.h"

#include "foundation/sysvars.h"
#include "gui/dialogs/warningsdialog.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <memory>

int CMainWindow::ShowProjectWarnings(bool bAllowDialog)
{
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
