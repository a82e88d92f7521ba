// Command handlers and reactions whose work belongs to the windows and subsystems they drive (projects
// and program files, debugging sessions, breakpoints, target access, trace, settings dialogs). Until those
// are part of the program a command reaches its handler here and does nothing.
#include "app/mainwindow.h"

void CMainWindow::OnSemihostingInputOpStarted(U32) {}
void CMainWindow::OnFilePathResolutionStatsChanged() {}
