#pragma once
// CCodeProfileWindow: the dockable "Code Profile" window. It shows the code profile tree with coverage, run
// counts, fetch counts and load, hosts the profile's actions and commands, and is the part of the profile
// that talks to the target: it reads the probe's per-instruction counters (or the instruction trace after a
// halt), hands them to CPStats and refreshes the model. One instance per process. GUI thread only.
#include "foundation/fileutil.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/timer.h"
#include "gui/profile/codeprofiledatamodel.h"

#include <QElapsedTimer>
#include <QStringList>

class QAction;
class CCodeProfileExportDialog;

enum CP_COMMANDS
{
    CP_CMD_TRACE_SETTINGS = 29,
    CP_CMD_SHOW_SOURCE = 141,
    CP_CMD_SHOW_DISASSEMBLY = 144,
    CP_CMD_PROFILE_EXPORT = 212,
    CP_CMD_PROFILE_EXPORT_CSV = 213,
    CP_CMD_PROFILE_EXCLUDE = 214,
    CP_CMD_PROFILE_INCLUDE = 215,
    CP_CMD_COVERAGE_EXCLUDE = 216,
    CP_CMD_COVERAGE_INCLUDE = 217,
    CP_CMD_COVERAGE_EXCLUDE_NOPS = 218,
};

// Stores the text as the command's only argument and triggers the command; the trigger's result.
int CPWindow_TriggerCommand(int id, const QString& arg);

class CCodeProfileWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CCodeProfileWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CCodeProfileWindow() override;

    // The process-wide window; created without parent on first use when none exists.
    static CCodeProfileWindow* Instance();
    static CCodeProfileWindow* Existing();
    // Whether code profile data is wanted (the main window's answer); without a query: the window is open.
    static void SetWantedQuery(bool (*query)());

    CCodeProfileDataModel* GetDataModel() const { return Model; }
    const QStringList& GetFilterCommands() const { return FilterCommands; }
    U64 GetRunTimeMs() const { return RunTimeMs; }
    U64 GetDataPending() const { return DataPending; }
    CTimer* GetReadTimer() const { return ReadTimer; }
    CTimer* GetRefreshTimer() const { return UpdateTimer; }
    QList<U64> GetNOPAddrs() const;
    void SetModelOption(U32 bit, bool on);
    void StartReadTimer();
    void ReapplySort();
    // The source viewer's code ranges: registered under the owner's key, then read with the others.
    void UpdateCodeRanges(const void* owner, const QAddrRanges& ranges);

    // ---- CWindow ----
    void Clear() override;
    // Before another program file is opened: the tree goes with the program it was built from; the counters
    // stay until the program opened is known (the same one keeps them).
    void ClearTree();
    // The tree built anew for the program opened (only while the window is open; opening it builds it).
    void Reload() override { Init(); }
    void SetPreference(int id, I64 value) override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    QString GetEmptyWindowButtonText(DEBUG_STATES state) override;
    QString GetStatusText() override;
    bool IsEmpty() override;
    bool IsActive() override;
    void ConnectSignals() override;
    void UpdateActions() override;
    bool IsFlatList() override;
    void InvalidateValues() override;

    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceDisableInstTraceDone() override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceStopInstTraceDone() override;
    void OnDeviceReadInstStatsDone(U32 ranges, void* data, U32 count, U64 totalFetches, U64 totalNotExec, void* fetches,
                                   void* notExec) override;
    void OnDeviceReadInstStatsFailed(U32 ranges, void* data) override;
    void OnDeviceReadInstTraceDone(U32 max, U32 count, U32 r1, U32 r2, void* addrs, void* stamps, U32 r3) override;
    void OnDeviceReadInstTraceFailed(U32 max) override;
    void OnDeviceHWCapabilityChanged(U32 index, U32 value) override;
    void OnDeviceAboutToResume(RESUME_MODES mode) override;

    QAction* actionCPShowLoad = nullptr;
    QAction* actionCPShowCoverage = nullptr;
    QAction* actionCPReset = nullptr;
    QAction* actionCPToggleFilters = nullptr;
    QAction* actionCPRemoveAllFilters = nullptr;
    QAction* actionCPFileOpen = nullptr;
    QAction* actionCPGroupBySrcFile = nullptr;
    QAction* actionProfileExport = nullptr;
    QAction* actionProfileExportCSV = nullptr;
    QAction* actionProfileInclude = nullptr;
    QAction* actionProfileExclude = nullptr;
    QAction* actionCPExport = nullptr;
    QAction* actionCPShowInSource = nullptr;
    QAction* actionCPShowInDisassembly = nullptr;
    QAction* actionCPExcludeFromLoad = nullptr;
    QAction* actionCPExcludeFromCov = nullptr;
    QAction* actionCoverageInclude = nullptr;
    QAction* actionCoverageExclude = nullptr;
    QAction* actionCoverageExcludeNOPs = nullptr;
    QAction* actionCPShowFilters = nullptr;
    QAction* actionCPSortWithFilter = nullptr;
    QAction* actionCPParentRelativeLoad = nullptr;

signals:
    void Initialized();

public slots:
    void Init();
    bool ReadDataAsync(int);
    bool ReadDataAsync();
    void ClearData();
    void ClearDataWithNotification();
    void Invalidate();
    void RemoveAllFilters();
    void OnVisibilityChanged(bool visible) override;
    void OnUpdateTimerTimeout() override;
    void OnReadTimerTimeout();
    void OnContextMenuRequested(QPoint pos) override;
    void OnItemClicked(QModelIndex index) override;
    void OnItemActivated(QModelIndex index) override;
    void OnItemAboutToExpand(QModelIndex index) override;
    void OnActionFileOpenTriggered();
    void OnActionShowFiltersTriggered();
    void OnActionGroupBySrcFileTriggered();
    void OnActionResetTriggered();
    void OnActionRemoveAllFiltersTriggered();
    void OnActionExportDialogTriggered();
    void OnActionExportTriggered();
    void OnActionExportCSVTriggered();
    void OnActionSortWithFilterTriggered();
    void OnActionParentRelativeLoadTriggered();
    void OnActionShowProfileInSrcTriggered();
    void OnActionShowProfileInDATriggered();
    void OnActionToggleFiltersTriggered();
    void OnActionExcludeDialogTriggered();
    void OnActionIncludeDialogTriggered();
    void OnActionExcludeFromLoadTriggered();
    void OnActionExcludeFromCovTriggered();
    void OnActionProfileExcludeTriggered();
    void OnActionProfileIncludeTriggered();
    void OnActionCoverageExcludeTriggered();
    void OnActionCoverageExcludeNOPsTriggered();
    void OnActionCoverageIncludeTriggered();
    void OnEmptyWindowButtonClicked() override;
    void OnProjectFileOpened(QString path) override;
    void OnDataFileOpened(QString path) override;
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitUi();
    void SetupUi();
    void RunFilterCommand(int id, bool include, int type);
    void RunFilterDialog(int mode);
    void ToggleCurrentItemFilter(QAction* action, int filter, int excludeCmd, int includeCmd);
    CP_ITEM& CurrentItem() const;

    QStringList FilterCommands;
    U64 RunTimeMs = 0;
    FileUtil::FILE_STAMP Program; // the program the tree and the counters belong to
    U64 DataPending = 0;
    U64 LastTotalFetchCount = 0;
    // What this window last showed: a window opened later refreshes at the same total too.
    U64 LastRefreshTotal = 0;
    U64 LastDataFetchCount = 0;
    CTimer* ReadTimer = nullptr;
    CTimer* UpdateTimer = nullptr;
    QElapsedTimer RunTimer;
    CCodeProfileDataModel* Model = nullptr;
    CCodeProfileExportDialog* ExportDialog = nullptr;
};
