// Command handlers and reactions whose work belongs to the windows and subsystems they drive (projects
// and program files, debugging sessions, breakpoints, target access, trace, settings dialogs). Until those
// are part of the program a command reaches its handler here and does nothing.
#include "app/mainwindow.h"

void CMainWindow::OnActionFileNewProjectTriggered() {}
void CMainWindow::OnActionFileNewProjectWizardTriggered() {}
void CMainWindow::OnActionFileOpenTriggered() {}
void CMainWindow::OnActionFileOpenRecentProjectTriggered() {}
void CMainWindow::OnActionFileOpenRecentProgramTriggered() {}
void CMainWindow::OnActionFileLoadTriggered() {}
void CMainWindow::OnActionFileCloseTriggered() {}
void CMainWindow::OnActionFileSelectInExplorerTriggered() {}
void CMainWindow::OnActionFileSaveProjAsTriggered() {}
void CMainWindow::OnActionFileSaveAllTriggered() {}
void CMainWindow::OnActionFileSaveTriggered() {}
void CMainWindow::OnActionHelpManualTriggered() {}
void CMainWindow::OnActionTargetSetRegTriggered() {}
void CMainWindow::OnActionTargetGetRegTriggered() {}
void CMainWindow::OnActionTargetWriteXTriggered(U8) {}
void CMainWindow::OnActionTargetWriteU32Triggered() {}
void CMainWindow::OnActionTargetWriteU16Triggered() {}
void CMainWindow::OnActionTargetWriteU8Triggered() {}
void CMainWindow::OnActionTargetReadXTriggered(U8) {}
void CMainWindow::OnActionTargetReadU32Triggered() {}
void CMainWindow::OnActionTargetReadU16Triggered() {}
void CMainWindow::OnActionTargetReadU8Triggered() {}
void CMainWindow::OnSrcFileLocated(QString, QString) {}
void CMainWindow::OnSemihostingOperationStarted(U32, U64, U64) {}
void CMainWindow::OnSemihostingOperationCompleted(U64) {}
void CMainWindow::OnSemihostingOperationCanceled() {}
void CMainWindow::OnSemihostingInputOpStarted(U32) {}
void CMainWindow::ClearInstTraceData() {}
void CMainWindow::ClearCodeProfileData() {}
void CMainWindow::OnFilePathResolutionStatsChanged() {}
