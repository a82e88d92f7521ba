// The code profile window: form, actions, commands, context menu and item navigation.
#include "gui/profile/codeprofilewindow.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/icons.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/profile/codeprofileitemdelegate.h"
#include "gui/profile/cpstats.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

#include <QAction>
#include <QHeaderView>
#include <QShowEvent>

namespace {

// Shows the code profile tree in a window and turns user input into commands on the model. The
// constructor sets up view, model, actions and connections in that order; Init fills the tree when
// the open window has no rows or a plugin event asks for it. Filter actions run as commands with
// an argument: CPWindow_TriggerCommand stores it, RunFilterCommand reads it back, records the
// command line in FilterCommands and has the model apply the rule. Clicks emit selection signals,
// activation opens source or disassembly, and expansion completes lazily built items first.
// UpdateActions brings labels, checks and enabled states in line afterwards.
CCodeProfileWindow* g_Instance = nullptr;
// When set, this callback decides IsActive in place of IsOpen, so the profile can count as wanted
// while the window is closed.
bool (*g_WantedQuery)() = nullptr;

// One row per action: SetupUi creates the action, takes its object name, text, check state and
// icon from here, and stores the pointer through Member. A null sIcon means no icon.
struct ACTION_DEF
{
    QAction* CCodeProfileWindow::*Member;
    const char* sName;
    const char* sText;
    bool bCheckable;
    bool bChecked;
    const char* sIcon;
};

// SetupUi creates just the actions listed here. One that g_AddOrder or ConnectSignals uses but
// that has no row would be used through a pointer SetupUi has not set.
const ACTION_DEF g_Actions[] = {
    {&CCodeProfileWindow::actionCPShowLoad, "actionCPShowLoad", "Show &Load", true, true, "clock-select.png"},
    {&CCodeProfileWindow::actionCPShowCoverage, "actionCPShowCoverage", "Show &Coverage", true, false,
     "edit-percent.png"},
    {&CCodeProfileWindow::actionCPReset, "actionCPReset", "&Reset Execution Counters", false, false, nullptr},
    {&CCodeProfileWindow::actionCPToggleFilters, "actionCPToggleFilters", "&Apply Filter", false, false,
     "funnel--plus.png"},
    {&CCodeProfileWindow::actionCPRemoveAllFilters, "actionCPRemoveAllFilters", "&Remove All Filters", false, false,
     "broom-filter.png"},
    {&CCodeProfileWindow::actionCPFileOpen, "actionCPFileOpen", "Open F&ile", false, false,
     "folder-open-document-text.png"},
    {&CCodeProfileWindow::actionCPGroupBySrcFile, "actionCPGroupBySrcFile", "Group B&y Files", true, false, nullptr},
    {&CCodeProfileWindow::actionProfileExport, "actionProfileExport", "&Export", false, false, "funnel--minus.png"},
    {&CCodeProfileWindow::actionProfileExportCSV, "actionProfileExportCSV", "Export as CS&V", false, false,
     "funnel--minus.png"},
    {&CCodeProfileWindow::actionProfileInclude, "actionProfileInclude", "&Include...", false, false,
     "funnel--plus.png"},
    {&CCodeProfileWindow::actionProfileExclude, "actionProfileExclude", "E&xclude...", false, false,
     "funnel--minus.png"},
    {&CCodeProfileWindow::actionCPExport, "actionCPExport", "&Export...", false, false, "drive-download.png"},
    {&CCodeProfileWindow::actionCPShowInSource, "actionCPShowInSource", "Execution Counters in S&ource", true, false,
     nullptr},
    {&CCodeProfileWindow::actionCPShowInDisassembly, "actionCPShowInDisassembly", "Execution Counters in Disasse&mbly",
     true, false, nullptr},
    {&CCodeProfileWindow::actionCPExcludeFromLoad, "actionCPExcludeFromLoad", "Excluded From &Load", true, false,
     nullptr},
    {&CCodeProfileWindow::actionCPExcludeFromCov, "actionCPExcludeFromCov", "Excluded From Code Covera&ge", true, false,
     nullptr},
    {&CCodeProfileWindow::actionCoverageInclude, "actionCoverageInclude", "Include...", false, false,
     "funnel--plus.png"},
    {&CCodeProfileWindow::actionCoverageExclude, "actionCoverageExclude", "Exclude...", false, false,
     "funnel--minus.png"},
    {&CCodeProfileWindow::actionCoverageExcludeNOPs, "actionCoverageExcludeNOPs", "Exclude All &NOP Instructions",
     false, false, "funnel--minus.png"},
    {&CCodeProfileWindow::actionCPShowFilters, "actionCPShowFilters", "&Show Filters...", false, false,
     "funnel--eye.png"},
    {&CCodeProfileWindow::actionCPSortWithFilter, "actionCPSortWithFilter", "Sort Res&pects Filters", true, false,
     nullptr},
    {&CCodeProfileWindow::actionCPParentRelativeLoad, "actionCPParentRelativeLoad", "Parent-Relative L&oad", true,
     false, nullptr},
};

// The order in which the actions are added to the window and the view.
QAction* CCodeProfileWindow::*const g_AddOrder[] = {
    &CCodeProfileWindow::actionCPExport,
    &CCodeProfileWindow::actionCPReset,
    &CCodeProfileWindow::actionCPFileOpen,
    &CCodeProfileWindow::actionCPGroupBySrcFile,
    &CCodeProfileWindow::actionCPSortWithFilter,
    &CCodeProfileWindow::actionCPParentRelativeLoad,
    &CCodeProfileWindow::actionCPShowLoad,
    &CCodeProfileWindow::actionCPShowCoverage,
    &CCodeProfileWindow::actionCPToggleFilters,
    &CCodeProfileWindow::actionCPShowFilters,
    &CCodeProfileWindow::actionCPRemoveAllFilters,
    &CCodeProfileWindow::actionCPShowInSource,
    &CCodeProfileWindow::actionCPShowInDisassembly,
    &CCodeProfileWindow::actionCPExcludeFromLoad,
    &CCodeProfileWindow::actionCPExcludeFromCov,
    &CCodeProfileWindow::actionProfileExclude,
    &CCodeProfileWindow::actionProfileInclude,
    &CCodeProfileWindow::actionCoverageExclude,
    &CCodeProfileWindow::actionCoverageExcludeNOPs,
    &CCodeProfileWindow::actionCoverageInclude,
    &CCodeProfileWindow::actionProfileExport,
    &CCodeProfileWindow::actionProfileExportCSV,
};

} // namespace

// The argument must be stored before the trigger, because RunFilterCommand reads it back with
// ACTION_GetArg while the slot runs.
int CPWindow_TriggerCommand(int id, const QString& arg)
{
    ACTION_SetArgsFromVariants(id, arg);
    return ACTION_Trigger(id);
}

CCodeProfileWindow::CCodeProfileWindow(QWidget* parent, Qt::WindowFlags flags)
    : CModelViewWindow(parent, QStringLiteral("Code Profile"), flags)
{
    if (!g_Instance)
        g_Instance = this;
    ReadTimer = new CTimer(this);
    ReadTimer->setSingleShot(true);
    // Without a connection the interval is 0x7FFFFFFE ms, almost 25 days, so a started timer
    // practically does not fire.
    ReadTimer->setInterval(CDevice::Instance()->IsConnected() ? 100 : 0x7FFFFFFE);
    UpdateTimer = new CTimer(this);
    UpdateTimer->setSingleShot(true);
    UpdateTimer->setInterval(200);
    RunTimer.invalidate();
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, true);
    auto* view = new CTreeView(this, true);
    SetView(view, true);
    Model = new CCodeProfileDataModel(this);
    SetModel(Model);
    // InitUi creates the actions that ConnectSignals connects and that the closing Clear updates,
    // so both have to come after it.
    InitUi();
    ConnectSignals();
    SetColumnFlags(CP_COLUMN_FUNCTION, COLUMN_FLAG_TEXT);
    SetColumnFlags(CP_COLUMN_SRC_COVERAGE, COLUMN_FLAG_FLOAT);
    SetColumnFlags(CP_COLUMN_INST_COVERAGE, COLUMN_FLAG_FLOAT);
    SetColumnFlags(CP_COLUMN_RUN_COUNT, COLUMN_FLAG_DEC);
    SetColumnFlags(CP_COLUMN_FETCH_COUNT, COLUMN_FLAG_DEC);
    SetColumnFlags(CP_COLUMN_LOAD, COLUMN_FLAG_FLOAT);
    Clear();
}

CCodeProfileWindow::~CCodeProfileWindow()
{
    // A second window must not clear the pointer to the first.
    if (g_Instance == this)
        g_Instance = nullptr;
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
}

// Creates the window on first use. The pointer is set by the constructor, so the result of Create
// is not needed.
CCodeProfileWindow* CCodeProfileWindow::Instance()
{
    if (!g_Instance)
        CWindow::Create<CCodeProfileWindow>(nullptr);
    return g_Instance;
}

// Does not create the window, so the result is null until Instance or other code has made one.
CCodeProfileWindow* CCodeProfileWindow::Existing() { return g_Instance; }

void CCodeProfileWindow::SetWantedQuery(bool (*query)()) { g_WantedQuery = query; }

void CCodeProfileWindow::SetupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CodeProfileWindow"));
    resize(252, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/application-clock.png")));
    setWindowTitle(QStringLiteral("Code Profile"));
    for (const ACTION_DEF& d : g_Actions) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(d.sName));
        a->setText(QString::fromLatin1(d.sText));
        a->setCheckable(d.bCheckable);
        a->setChecked(d.bChecked);
        if (d.sIcon)
            a->setIcon(GUI_GetIcon(QString::fromLatin1(d.sIcon)));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        this->*d.Member = a;
    }
}

void CCodeProfileWindow::InitUi()
{
    SetupUi();
    ACTION_LinkWidgetActions(this);
    setWindowTitle(QStringLiteral("Code Profile"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    GetView()->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QAction* CCodeProfileWindow::*m : g_AddOrder) {
        addAction(this->*m);
        GetView()->addAction(this->*m);
    }
    GetView()->setItemDelegate(new CCodeProfileItemDelegate(GetView()));
    setFocusProxy(GetView()->viewport());
}

// The connections are made by text, so a slot that is renamed or has another signature still
// compiles here and shows up as a failed connection at run time. The timers and actions must exist
// by now.
void CCodeProfileWindow::ConnectSignals()
{
    Connect(ReadTimer, SIGNAL(timeout()), this, SLOT(OnReadTimerTimeout()));
    Connect(UpdateTimer, SIGNAL(timeout()), this, SLOT(OnUpdateTimerTimeout()));
    Connect(actionCPReset, SIGNAL(triggered()), this, SLOT(OnActionResetTriggered()));
    Connect(actionCPToggleFilters, SIGNAL(triggered()), this, SLOT(OnActionToggleFiltersTriggered()));
    Connect(actionCPShowFilters, SIGNAL(triggered()), this, SLOT(OnActionShowFiltersTriggered()));
    Connect(actionCPRemoveAllFilters, SIGNAL(triggered()), this, SLOT(OnActionRemoveAllFiltersTriggered()));
    Connect(actionCPFileOpen, SIGNAL(triggered()), this, SLOT(OnActionFileOpenTriggered()));
    Connect(actionCPGroupBySrcFile, SIGNAL(triggered()), this, SLOT(OnActionGroupBySrcFileTriggered()));
    Connect(actionCPSortWithFilter, SIGNAL(triggered()), this, SLOT(OnActionSortWithFilterTriggered()));
    Connect(actionCPParentRelativeLoad, SIGNAL(triggered()), this, SLOT(OnActionParentRelativeLoadTriggered()));
    Connect(actionCPExport, SIGNAL(triggered()), this, SLOT(OnActionExportDialogTriggered()));
    Connect(actionCPShowInSource, SIGNAL(triggered()), this, SLOT(OnActionShowProfileInSrcTriggered()));
    Connect(actionCPShowInDisassembly, SIGNAL(triggered()), this, SLOT(OnActionShowProfileInDATriggered()));
    Connect(actionCPExcludeFromLoad, SIGNAL(triggered()), this, SLOT(OnActionExcludeFromLoadTriggered()));
    Connect(actionCPExcludeFromCov, SIGNAL(triggered()), this, SLOT(OnActionExcludeFromCovTriggered()));
    Connect(actionProfileExclude, SIGNAL(triggered()), this, SLOT(OnActionProfileExcludeTriggered()));
    Connect(actionProfileInclude, SIGNAL(triggered()), this, SLOT(OnActionProfileIncludeTriggered()));
    Connect(actionCoverageExclude, SIGNAL(triggered()), this, SLOT(OnActionCoverageExcludeTriggered()));
    Connect(actionCoverageExcludeNOPs, SIGNAL(triggered()), this, SLOT(OnActionCoverageExcludeNOPsTriggered()));
    Connect(actionCoverageInclude, SIGNAL(triggered()), this, SLOT(OnActionCoverageIncludeTriggered()));
    Connect(actionProfileExport, SIGNAL(triggered()), this, SLOT(OnActionExportTriggered()));
    Connect(actionProfileExportCSV, SIGNAL(triggered()), this, SLOT(OnActionExportCSVTriggered()));
}

// The tree is built when the window is first shown rather than in the constructor. Rows already
// present are kept, so hiding and showing again costs no rebuild.
void CCodeProfileWindow::showEvent(QShowEvent* event)
{
    CModelViewWindow::showEvent(event);
    if (GetRowCount(true) == 0)
        Init();
}

// Builds the tree lazily and unsorted. A closed window is skipped, so plugin events cost nothing
// then; a window without rows gets its tree on the next show.
void CCodeProfileWindow::Init()
{
    if (!Model || !IsOpen())
        return;
    QElapsedTimer t;
    t.start();
    Model->Rebuild(true, false);
    const qint64 ns = t.nsecsElapsed();
    // Prints milliseconds and microseconds: 12345678 ns become "12:345 ms".
    qDebug().noquote() << QStringLiteral("Code Profile window initialized in")
                       << QString::asprintf("%d:%03d ms", int(ns / 1000000), int((ns / 1000) % 1000));
    emit ContentChanged();
    emit Initialized();
}

// Drops the collected data and the run time along with the tree, while ClearTree alone keeps them.
void CCodeProfileWindow::Clear()
{
    ClearTree();
    ClearData();
    RunTimeMs = 0;
    UpdateActions();
    emit ContentChanged();
}

void CCodeProfileWindow::ClearTree()
{
    // The current item refers to a row of the tree, so it is given up before the model is emptied.
    ClearCurrentItem();
    if (Model)
        Model->Clear();
    UpdateActions();
    emit ContentChanged();
}

void CCodeProfileWindow::SetPreference(int id, I64 value)
{
    // These two preferences also set the check marks of the show-in-source and show-in-disassembly
    // actions, so the actions are updated with them. The base class gets the preference in either
    // case.
    if (id == PREF_SHOW_EXEC_COUNTERS_SRC || id == PREF_SHOW_EXEC_COUNTERS_ASM) {
        InvalidateValues();
        UpdateActions();
    }
    CModelViewWindow::SetPreference(id, value);
}

bool CCodeProfileWindow::IsEmpty() { return !Model || Model->GetRootItem().Children.isEmpty(); }

bool CCodeProfileWindow::IsActive() { return g_WantedQuery ? g_WantedQuery() : IsOpen(); }

bool CCodeProfileWindow::IsFlatList() { return !Model || Model->IsFlatList(); }

// Forgets the cached names and cell values but keeps the tree and its counters, so the next paint
// asks for the texts again.
void CCodeProfileWindow::InvalidateValues()
{
    if (!Model)
        return;
    Model->GetRootItem().ResetNames();
    Model->ClearCache(CACHE_PREV_VALUE);
    Model->ClearCache(CACHE_CHANGE_STATE);
    Model->ClearCache(CACHE_UPDATE_STATE);
    Repaint();
}

void CCodeProfileWindow::Invalidate() { InvalidateValues(); }

void CCodeProfileWindow::OnVisibilityChanged(bool visible)
{
    if (!visible)
        return;
    if (GetRowCount(true) == 0)
        Init();
    UpdateTimer->start();
}

// Returns a reference into the model's tree, to be used before the rows are rebuilt or completed.
// Without a model or current row it gives one shared static item, reset on each such call, so what
// a caller wrote to it is gone and two such results are the same object.
CP_ITEM& CCodeProfileWindow::CurrentItem() const
{
    static CP_ITEM empty;
    if (!Model)
        return empty = CP_ITEM();
    const QModelIndex index = Model->GetCurrentSourceIndex();
    if (!index.isValid())
        return empty = CP_ITEM();
    return *Model->GetItem(index);
}

void CCodeProfileWindow::UpdateActions()
{
    if (Model) {
        CP_ITEM& item = CurrentItem();
        const bool load = item.IsInSet(Model->LoadFilters);
        const bool cov = item.IsInSet(Model->CovFilters);
        actionCPExcludeFromLoad->setChecked(load);
        actionCPExcludeFromCov->setChecked(cov);
        // The label offers inclusion just when the item is in both sets; one excluded from load
        // alone still shows "Exclude". The double ampersand appears as one in the menu, while the
        // single one marks the shortcut letter.
        if (load && cov) {
            actionCPToggleFilters->setText(QStringLiteral("&Include in Load && Code Coverage"));
            actionCPToggleFilters->setIcon(GUI_GetIcon(QStringLiteral("funnel--plus.png")));
        } else {
            actionCPToggleFilters->setText(QStringLiteral("E&xclude from Load && Code Coverage"));
            actionCPToggleFilters->setIcon(GUI_GetIcon(QStringLiteral("funnel--minus.png")));
        }
        const bool anyExcluded = !Model->LoadFilters.Excluded.isEmpty() || !Model->CovFilters.Excluded.isEmpty();
        for (int id :
             {CP_CMD_PROFILE_EXPORT, CP_CMD_PROFILE_EXPORT_CSV, CP_CMD_PROFILE_EXCLUDE, CP_CMD_COVERAGE_EXCLUDE,
              CP_CMD_COVERAGE_EXCLUDE_NOPS, CP_CMD_PROFILE_INCLUDE, CP_CMD_COVERAGE_INCLUDE}) {
            // The two include commands need something to include again, so they are enabled while
            // at least one item is excluded in either set; the other five are enabled regardless.
            ACTION_EnableAction(ACTION_GetQAction(id),
                                (id != CP_CMD_PROFILE_INCLUDE && id != CP_CMD_COVERAGE_INCLUDE) || anyExcluded);
        }
    }
    // The check marks follow the stored preference, so they are right also when it was changed
    // elsewhere.
    actionCPShowInDisassembly->setChecked(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM) != 0);
    actionCPShowInSource->setChecked(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0);
    CModelViewWindow::UpdateActions();
}

void CCodeProfileWindow::SetModelOption(U32 bit, bool on)
{
    // Given up first because the model may rebuild its tree, as it does for
    // CP_MODEL_GROUP_BY_FILE, and the old item would be gone.
    ClearCurrentItem();
    if (!Model)
        return;
    Model->SetOption(bit, on);
    UpdateActions();
    if (IsOpen() && GetHeader() && IsSortable())
        GetHeader()->setSortIndicator(GetHeader()->sortIndicatorSection(), GetHeader()->sortIndicatorOrder());
}

void CCodeProfileWindow::ReapplySort()
{
    if (IsVisible() && IsEnabled() && IsOpen() && GetHeader() && IsSortable())
        GetHeader()->setSortIndicator(GetHeader()->sortIndicatorSection(), GetHeader()->sortIndicatorOrder());
}

void CCodeProfileWindow::UpdateCodeRanges(const void* owner, const QAddrRanges& ranges)
{
    if (!Model)
        return;
    // The owner's address yields its key, so a new call replaces the ranges it gave before and an
    // empty list withdraws them. Marking the model's ranges as due has to follow, or GetCodeRanges
    // would go on giving the old ones; the read timer is started after that.
    Model->SetExtraRanges(CCodeProfileDataModel::GetOwnerKey(owner), ranges);
    Model->UpdateCodeRanges();
    StartReadTimer();
    Repaint();
}

// ---- actions ----

void CCodeProfileWindow::OnActionGroupBySrcFileTriggered() { SetModelOption(0x1, actionCPGroupBySrcFile->isChecked()); }

// The bits 0x1, 0x2 and 0x4 of these three slots are CP_MODEL_GROUP_BY_FILE,
// CP_MODEL_SORT_WITH_FILTER and CP_MODEL_PARENT_RELATIVE_LOAD. A checkable action has already
// switched its state when triggered arrives, so isChecked is the new value.
void CCodeProfileWindow::OnActionSortWithFilterTriggered() { SetModelOption(0x2, actionCPSortWithFilter->isChecked()); }

void CCodeProfileWindow::OnActionParentRelativeLoadTriggered()
{
    SetModelOption(0x4, actionCPParentRelativeLoad->isChecked());
}

void CCodeProfileWindow::OnActionShowProfileInSrcTriggered()
{
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_SRC, actionCPShowInSource->isChecked() ? 1 : 0, false, true);
}

void CCodeProfileWindow::OnActionShowProfileInDATriggered()
{
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_ASM, actionCPShowInDisassembly->isChecked() ? 1 : 0, false, true);
}

void CCodeProfileWindow::OnActionResetTriggered() { ClearDataWithNotification(); }

void CCodeProfileWindow::OnActionToggleFiltersTriggered()
{
    if (!Model)
        return;
    Model->ToggleCurrentItemFilters();
    SetSortIndicator(-1, -1);
    UpdateActions();
}

// Common path of the four include and exclude commands. With an argument the command line is
// recorded and the rule applied at once; without one the dialog opens and nothing is recorded
// here.
void CCodeProfileWindow::RunFilterCommand(int id, bool include, int type)
{
    const QString arg = ACTION_GetArg(id);
    if (arg.isEmpty()) {
        if (include)
            OnActionIncludeDialogTriggered();
        else
            OnActionExcludeDialogTriggered();
        return;
    }
    if (!Model)
        return;
    FilterCommands.append(ACTION_GetCommandLine(id));
    Model->AddFilters(QStringList{arg}, include, type);
    if (!include)
        Model->UpdateMetrics(Model->GetRootItem());
    SetSortIndicator(-1, -1);
    UpdateActions();
}

void CCodeProfileWindow::OnActionProfileExcludeTriggered()
{
    RunFilterCommand(CP_CMD_PROFILE_EXCLUDE, false, CP_FILTER_LOAD);
}

void CCodeProfileWindow::OnActionProfileIncludeTriggered()
{
    RunFilterCommand(CP_CMD_PROFILE_INCLUDE, true, CP_FILTER_LOAD);
}

void CCodeProfileWindow::OnActionCoverageExcludeTriggered()
{
    RunFilterCommand(CP_CMD_COVERAGE_EXCLUDE, false, CP_FILTER_COVERAGE);
}

void CCodeProfileWindow::OnActionCoverageIncludeTriggered()
{
    RunFilterCommand(CP_CMD_COVERAGE_INCLUDE, true, CP_FILTER_COVERAGE);
}

void CCodeProfileWindow::OnActionExcludeDialogTriggered() { RunFilterDialog(1); }

void CCodeProfileWindow::OnActionIncludeDialogTriggered() { RunFilterDialog(0); }

// A checkable "Exclude from ..." action: the current item's membership of that filter set follows the check.
void CCodeProfileWindow::ToggleCurrentItemFilter(QAction* action, int filter, int excludeCmd, int includeCmd)
{
    if (!Model)
        return;
    CP_ITEM& item = CurrentItem();
    const bool checked = action->isChecked();
    // The check may already agree with the set, and a second rule of the same effect would then be
    // added for nothing.
    if (checked == item.IsInSet(Model->GetFilterSet(filter)))
        return;
    // Going through the command rather than straight to the model records the change in
    // FilterCommands. Checking an item displayed as main runs the exclude command with the
    // argument "main".
    CPWindow_TriggerCommand(checked ? excludeCmd : includeCmd, item.GetDisplayName());
}

void CCodeProfileWindow::OnActionExcludeFromLoadTriggered()
{
    ToggleCurrentItemFilter(actionCPExcludeFromLoad, CP_FILTER_LOAD, CP_CMD_PROFILE_EXCLUDE, CP_CMD_PROFILE_INCLUDE);
}

void CCodeProfileWindow::OnActionExcludeFromCovTriggered()
{
    ToggleCurrentItemFilter(actionCPExcludeFromCov, CP_FILTER_COVERAGE, CP_CMD_COVERAGE_EXCLUDE,
                            CP_CMD_COVERAGE_INCLUDE);
}

// The recorded commands go together with the rules, so that they do not stand for filters that are
// gone. RemoveAllFilters below does the same without the state backup and without updating the
// actions.
void CCodeProfileWindow::OnActionRemoveAllFiltersTriggered()
{
    if (!Model)
        return;
    Model->RemoveAllFilters();
    FilterCommands.clear();
    BackupState(0);
    SetSortIndicator(-1, -1);
    UpdateActions();
}

void CCodeProfileWindow::RemoveAllFilters()
{
    if (!Model)
        return;
    Model->RemoveAllFilters();
    FilterCommands.clear();
}

void CCodeProfileWindow::OnProjectFileOpened(QString) { RemoveAllFilters(); }

void CCodeProfileWindow::OnDataFileOpened(QString path)
{
    // Another program's counters (their addresses mean other code now) must not outlive it; the same program
    // opened again keeps them. The main window builds the tree anew once the program's code is analysed.
    if (Program.Renew(path))
        Clear();
}

void CCodeProfileWindow::OnPluginLoaded(QString, PLUGIN_TYPES kind)
{
    if (int(kind) == 0)
        Init();
}

void CCodeProfileWindow::OnPluginReconfigured(QString, PLUGIN_TYPES kind)
{
    if (int(kind) == 0)
        Init();
}

QList<U64> CCodeProfileWindow::GetNOPAddrs() const
{
    QList<U64> out;
    if (!Model)
        return out;
    // At least 1, because 0 would divide by zero below and keep the loop from advancing.
    const U32 align = std::max<U32>(1, Core::GetStaticInfo().InstAlign);
    for (const CAddrRange& r : Model->GetCodeRanges()) {
        // Rounds down to the alignment: 0x1003 with alignment 2 starts at 0x1002, so the first
        // address tested can lie before the range. The counter is 64 bits wide, so adding to it
        // does not wrap at the top of a 32-bit address space.
        const U64 start = r.Addr == 0xFFFFFFFFu ? r.Addr : r.Addr - r.Addr % align;
        for (U64 a = start; a < r.GetEnd(); a += align)
            if (CPStats::IsNopInst(U32(a)))
                out.append(a);
    }
    return out;
}

void CCodeProfileWindow::OnActionCoverageExcludeNOPsTriggered()
{
    if (!Model)
        return;
    const QList<U64> addrs = GetNOPAddrs();
    if (addrs.isEmpty())
        return;
    QStringList texts;
    for (U64 a : addrs) {
        const QString text = TextUtil::FormatHex(a, 0, true, false);
        // One exclude command per address is recorded, as if each had been given by hand; the
        // argument is set just to form that command line, and nothing is triggered.
        ACTION_SetArgsFromVariants(CP_CMD_COVERAGE_EXCLUDE, text);
        FilterCommands.append(ACTION_GetCommandLine(CP_CMD_COVERAGE_EXCLUDE));
        texts.append(text);
    }
    // Sorting is off while the filters and metrics change, so that the sort does not run in
    // between.
    SetSortingEnabled(false);
    // All addresses go in with one call, so 500 NOPs add 500 rules but run the filters over the
    // tree once.
    Model->AddFilters(texts, false, CP_FILTER_COVERAGE);
    Model->UpdateMetrics(Model->GetRootItem());
    SetSortingEnabled(true);
    SetSortIndicator(-1, -1);
    UpdateActions();
    LOG_InfoMsg(ACTION_GetCommandLine(CP_CMD_COVERAGE_EXCLUDE_NOPS).remove(QLatin1Char(';')) +
                QStringLiteral(": filtered ") + QString::number(addrs.size()) +
                QStringLiteral(" NOP instructions from the code coverage statistic"));
}

// ---- context menu and items ----

void CCodeProfileWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty() || !Model || !GetView())
        return;
    // The index comes from the view, whose rows may be sorted and filtered, so it has to be mapped
    // before GetItem can use it.
    const QModelIndex index = MapToSource(GetIndexAt(pos));
    // An invalid index would give the root, so a click beside the rows takes the empty item and
    // gets the general entries alone.
    const CP_ITEM& item = index.isValid() ? *Model->GetItem(index) : CP_ITEM::Empty();
    // Labels and check marks follow the current item, while the entries below are chosen by the
    // item under pos.
    UpdateActions();
    auto* menu = new CPopupMenu(static_cast<QWidget*>(this));
    if (item.Kind == CP_ITEM_FUNCTION || item.Kind == CP_ITEM_LINE) {
        if (QAction* a = ACTION_GetQAction(CP_CMD_SHOW_SOURCE))
            menu->addAction(a);
    } else if (item.Kind == CP_ITEM_FILE) {
        menu->addAction(actionCPFileOpen);
    }
    if (item.Kind == CP_ITEM_FUNCTION || item.Kind == CP_ITEM_LINE || item.Kind == CP_ITEM_INSTRUCTION)
        if (QAction* a = ACTION_GetQAction(CP_CMD_SHOW_DISASSEMBLY))
            menu->addAction(a);
    if (item.IsUsable()) {
        AddMenuSeparator(menu, QString());
        menu->addAction(actionCPToggleFilters);
        menu->addAction(actionCPExcludeFromCov);
        menu->addAction(actionCPExcludeFromLoad);
    }
    AddMenuSeparator(menu, QString());
    for (QAction* a : {actionCoverageExcludeNOPs, actionProfileExclude, actionProfileInclude, actionCPRemoveAllFilters,
                       actionCPShowFilters})
        menu->addAction(a);
    AddMenuSeparator(menu, QString());
    AddExpandCollapseActions(menu);
    AddMenuSeparator(menu, QString());
    menu->addAction(actionCPReset);
    AddMenuSeparator(menu, QString());
    for (QAction* a : {actionCPShowInSource, actionCPShowInDisassembly, actionCPGroupBySrcFile, actionCPSortWithFilter,
                       actionCPParentRelativeLoad})
        menu->addAction(a);
    if (SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED) == 0)
        menu->addAction(actionToggleFilterBar);
    AddMenuSeparator(menu, QString());
    menu->addAction(actionCPExport);
    if (!menu->isEmpty())
        CPopupMenu::Exec(menu, GetView()->viewport()->mapToGlobal(pos));
    // Deleting the menu leaves the actions alive, as they belong to the window and not to the
    // menu.
    delete menu;
}

void CCodeProfileWindow::OnItemClicked(QModelIndex index)
{
    UpdateActions();
    if (!Model)
        return;
    const QModelIndex src = MapToSource(index);
    if (!src.isValid())
        return;
    const CP_ITEM& item = *Model->GetItem(src);
    // Announces the item by what it can be found by: a function by symbol handle, a file or line
    // by source location, an instruction by address. Inlined functions, [NoSource] and
    // [Unaccounted] emit nothing.
    switch (item.Kind) {
    case CP_ITEM_FUNCTION:
    case CP_ITEM_NO_FUNCTION: emit FuncSelected(item.SymHandle); break;
    case CP_ITEM_FILE:
    case CP_ITEM_LINE: emit SrcLocSelected(item.SrcLoc, 0); break;
    case CP_ITEM_INSTRUCTION: emit InstSelected(I64(item.GetStartAddr())); break;
    default: break;
    }
}

void CCodeProfileWindow::OnItemActivated(QModelIndex index)
{
    if (!Model)
        return;
    const QModelIndex src = MapToSource(index);
    if (!src.isValid())
        return;
    const CP_ITEM& item = *Model->GetItem(src);
    switch (item.Kind) {
    case CP_ITEM_FUNCTION:
    case CP_ITEM_INLINED_FUNCTION: {
        // A function whose source location gives no descriptor is passed by name instead.
        const QString d = item.SrcLoc.GetDescriptor();
        CPWindow_TriggerCommand(CP_CMD_SHOW_SOURCE, d.isEmpty() ? item.Name : d);
        break;
    }
    // This opens the file of the current item, not of index, so the activated row has to be the
    // current one.
    case CP_ITEM_FILE: OnActionFileOpenTriggered(); break;
    case CP_ITEM_LINE: CPWindow_TriggerCommand(CP_CMD_SHOW_SOURCE, item.SrcLoc.GetDescriptor()); break;
    case CP_ITEM_INSTRUCTION:
        CPWindow_TriggerCommand(CP_CMD_SHOW_DISASSEMBLY, TextUtil::FormatHex(item.GetStartAddr(), 0, true, false));
        break;
    default: break;
    }
}

void CCodeProfileWindow::OnItemAboutToExpand(QModelIndex index)
{
    if (!Model)
        return;
    // The child rows hang on column 0, so the index is taken there. Completing must come before
    // the rows are shown, or the placeholder would appear; src stays usable afterwards, because
    // its own row is kept and just its children change.
    const QModelIndex src = MapToSource(index.siblingAtColumn(0));
    Model->CompleteItem(src, true);
    SetItemRoleValue(src, ROLE_EXPANDED, 1, false, true);
}

void CCodeProfileWindow::OnActionFileOpenTriggered()
{
    if (!Model)
        return;
    const CP_ITEM& item = CurrentItem();
    // Without a current item CurrentItem gives the empty one, and there is no file to open.
    if (!item.IsUsable())
        return;
    CSourceWindow::Instance()->Open(item.SrcLoc.GetFilePath(), 0, -1);
}
