// Command handlers and reactions whose work belongs to the windows and subsystems they drive (projects
// and program files, debugging sessions, breakpoints, target access, trace, settings dialogs). Until those
// are part of the program a command reaches its handler here and does nothing.
#include "app/mainwindow.h"

void CMainWindow::OnActionFindTextInFilesTriggered() {}
void CMainWindow::OnActionFileExportDisassemblyTriggered() {}
void CMainWindow::OnActionEditCopyTriggered() {}
void CMainWindow::OnActionEditColorTriggered() {}
void CMainWindow::OnActionEditFontTriggered() {}
void CMainWindow::OnActionEditDisplayFormatTriggered() {}
void CMainWindow::OnActionFindTextTriggered() {}
void CMainWindow::OnActionFindSrcFileTriggered() {}
void CMainWindow::OnActionFindFuncTriggered() {}
void CMainWindow::OnActionFindGlobalDataTriggered() {}
void CMainWindow::OnActionToolsVantleSettingsTriggered() {}
void CMainWindow::OnActionToolsTraceSettingsTriggered() {}
void CMainWindow::OnActionToolsPreferencesTriggered() {}
void CMainWindow::OnActionProjectConfigSWOTriggered() {}
void CMainWindow::OnActionProjectSetSWOTriggered() {}
void CMainWindow::OnActionSetSemihostingTriggered() {}
void CMainWindow::OnActionConfigSemihostingTriggered() {}
void CMainWindow::OnActionSetMBXTriggered() {}
void CMainWindow::OnActionTargetPowerTriggered() {}
void CMainWindow::OnActionAddMBXSearchRangeTriggered() {}
void CMainWindow::OnActionSetAccessWidthTriggered() {}
void CMainWindow::OnActionProjectAddRootPathTriggered() {}
void CMainWindow::OnActionProjectAddSearchPathTriggered() {}
void CMainWindow::OnActionProjectAddFileAliasTriggered() {}
void CMainWindow::OnActionProjectAddPathSubstituteTriggered() {}
void CMainWindow::OnActionProjectSetOSPluginTriggered() {}
void CMainWindow::OnActionProjectSetOSScriptTriggered() {}
void CMainWindow::OnActionProjectRelocateSymbolsTriggered() {}
void CMainWindow::OnActionProjectSetConsoleLogFileTriggered() {}
void CMainWindow::OnActionProjectSetTerminalLogFileTriggered() {}
void CMainWindow::OnActionProjectDisableSessionSaveTriggered() {}
void CMainWindow::OnActionProjectAddSvdFileTriggered() {}
void CMainWindow::OnActionProjectSetTraceSourceTriggered() {}
void CMainWindow::OnActionProjectSetTracePortWidthTriggered() {}
void CMainWindow::OnActionProjectSetTraceTimingTriggered() {}
void CMainWindow::OnActionProjectSetTraceFileTriggered() {}
void CMainWindow::OnActionToolbarShowTriggered() {}
void CMainWindow::OnActionToolbarCloseTriggered() {}
void CMainWindow::OnActionToolbarShowFileTriggered() {}
void CMainWindow::OnActionToolbarShowViewsTriggered() {}
void CMainWindow::OnActionToolbarShowDebugTriggered() {}
void CMainWindow::OnActionToolbarShowBreakpointsTriggered() {}
void CMainWindow::OnActionShowSourceTriggered() {}
void CMainWindow::OnActionShowDefinitionTriggered() {}
void CMainWindow::OnActionShowDeclarationTriggered() {}
void CMainWindow::OnActionShowDisassemblyTriggered() {}
void CMainWindow::OnActionShowCallGraphTriggered() {}
void CMainWindow::OnActionShowDataTriggered() {}
void CMainWindow::OnActionShowMemoryMapTriggered() {}
void CMainWindow::OnActionShowLineTriggered() {}
void CMainWindow::OnActionShowInstTraceTriggered() {}
void CMainWindow::OnActionShowMemoryTriggered() {}
void CMainWindow::OnActionShowRegisterTriggered(int) {}
void CMainWindow::OnActionShowPCTriggered() {}
void CMainWindow::OnActionBreakSetTriggered() {}
void CMainWindow::OnActionBreakSetExTriggered() {}
void CMainWindow::OnActionBreakClearTriggered() {}
void CMainWindow::OnActionBreakEnableTriggered() {}
void CMainWindow::OnActionBreakDisableTriggered() {}
void CMainWindow::OnActionBreakSetOnDataTriggered() {}
void CMainWindow::OnActionBreakClearOnDataTriggered() {}
void CMainWindow::OnActionBreakEnableOnDataTriggered() {}
void CMainWindow::OnActionBreakDisableOnDataTriggered() {}
void CMainWindow::OnActionBreakSetOnData(int) {}
void CMainWindow::OnActionBreakSetOnSrcTriggered() {}
void CMainWindow::OnActionBreakSetOnSrcExTriggered() {}
void CMainWindow::OnActionBreakClearOnSrcTriggered() {}
void CMainWindow::OnActionBreakEnableOnSrcTriggered() {}
void CMainWindow::OnActionBreakDisableOnSrcTriggered() {}
void CMainWindow::OnActionBreakSetOnSymbolTriggered() {}
void CMainWindow::OnActionBreakClearOnSymbolTriggered() {}
void CMainWindow::OnActionBreakEnableOnSymbolTriggered() {}
void CMainWindow::OnActionBreakDisableOnSymbolTriggered() {}
void CMainWindow::OnActionBreakEditTriggered() {}
void CMainWindow::OnActionBreakEditOnDataTriggered() {}
void CMainWindow::OnActionBreakEditOnSymbolTriggered() {}
void CMainWindow::OnActionBreakSetTypeTriggered() {}
void CMainWindow::OnActionBreakSetCommandTriggered() {}
void CMainWindow::OnActionBreakSetCommandOnAddrTriggered() {}
void CMainWindow::OnActionTraceSetPointTriggered() {}
void CMainWindow::OnActionTraceClearPointTriggered() {}
void CMainWindow::OnActionTraceEnablePointTriggered() {}
void CMainWindow::OnActionTraceDisablePointTriggered() {}
void CMainWindow::OnActionTraceClearAllPointsTriggered() {}
void CMainWindow::OnActionTargetFillMemoryTriggered() {}
void CMainWindow::OnActionTargetSaveMemoryTriggered() {}
void CMainWindow::OnActionTargetLoadMemoryTriggered() {}
void CMainWindow::OnActionTargetSetEndianessTriggered() {}
void CMainWindow::OnActionTargetLoadMemoryMapTriggered() {}
void CMainWindow::OnActionTargetAddMemorySegmentTriggered() {}
void CMainWindow::OnActionTargetSetFPUTriggered() {}
void CMainWindow::OnActionElfGetExprValueTriggered() {}
void CMainWindow::OnActionUtilSleepTriggered() {}
void CMainWindow::OnActionUtilLogTriggered() {}
void CMainWindow::OnActionUtilLogHexTriggered() {}
void CMainWindow::OnActionScriptExecTriggered() {}
void CMainWindow::OnActionScriptDefineConstTriggered() {}
void CMainWindow::OnActionOSAddContextSwitchSymbolTriggered() {}
void CMainWindow::OnDragEnter(QDragEnterEvent*) {}
void CMainWindow::OnDragDrop(QDropEvent*) {}
void CMainWindow::OnSysVarSemihostingEnabledChanged(int, I64) {}
void CMainWindow::OnSysVarMBXEnabledChanged(int, I64) {}
void CMainWindow::OnSysVarTIFSpeedChanged(int, I64) {}
void CMainWindow::OnSysVarSWOConfigChanged(int, I64) {}
void CMainWindow::OnSysVarBPTypeChanged(int, I64) {}
void CMainWindow::OnSysVarBreakAtThisSymbolChanged(int, I64) {}
void CMainWindow::OnSysVarHSSSpeedChanged(int, I64) {}
void CMainWindow::OnSysVarMemZoneRunningChanged(int, I64) {}
void CMainWindow::OnSysVarTracePortWidthChanged(int, I64) {}
void CMainWindow::OnSysVarTracePortDelayChanged(int, I64) {}
void CMainWindow::OnSysVarTraceTimestampsChanged(int, I64) {}
void CMainWindow::OnSysVarTraceSourceChanged(int, I64) {}
void CMainWindow::OnSysVarChanged(int, I64) {}
void CMainWindow::OnPreferenceTimestampFormatChanged(int, I64) {}
void CMainWindow::OnSrcFileLocated(QString, QString) {}
void CMainWindow::OnSemihostingOperationStarted(U32, U64, U64) {}
void CMainWindow::OnSemihostingOperationCompleted(U64) {}
void CMainWindow::OnSemihostingOperationCanceled() {}
void CMainWindow::OnSemihostingInputOpStarted(U32) {}
void CMainWindow::ClearInstTraceData() {}
void CMainWindow::ClearCodeProfileData() {}
void CMainWindow::OnFilePathResolutionSettingsChanged() {}
void CMainWindow::OnFilePathResolutionStatsChanged() {}
