// The code profile window's dialogs: asking for a filter, listing the filters, exporting.
#include "gui/profile/codeprofilewindow.h"

void CCodeProfileWindow::RunFilterDialog(int) {}

void CCodeProfileWindow::OnActionShowFiltersTriggered() {}

void CCodeProfileWindow::OnActionExportDialogTriggered() {}

void CCodeProfileWindow::OnActionExportTriggered() {}

void CCodeProfileWindow::OnActionExportCSVTriggered() {}
