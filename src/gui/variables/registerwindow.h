#pragma once
// CRegisterWindow: the dockable window "Registers": the core registers of the CPU register set file and
// the memory-mapped peripheral registers of the project's device files as one tree, with their values,
// edits, the "Auto" refresh of peripheral registers while the target runs and the group filter. Several
// registers windows can exist; they are numbered in their names. GUI thread only.
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/sortfilter.h"
#include "gui/variables/registersmodel.h"

#include <QStringList>

#include <functional>

class QComboBox;
class QTimer;
class QToolBar;

// Hides every row whose filter name (role 52) is in the list of filtered names.
class CRegisterProxyModel : public CSortFilter
{
    Q_OBJECT
public:
    CRegisterProxyModel(QTreeView* view, CRegistersDataModel* model);
    QStringList GetFilteredItems() const { return m_Filtered; }
    void SetFilteredItems(const QStringList& names);
    void ClearFilteredItems() { SetFilteredItems(QStringList()); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList m_Filtered;
};

class CRegisterWindow;

// Has its window take a stop's core registers ahead of the other listeners (see CRegisterWindow::_TakeHaltAhead).
class CRegisterHaltListener : public CDeviceEventListener
{
public:
    explicit CRegisterHaltListener(CRegisterWindow* window);
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;

private:
    CRegisterWindow* m_Window;
};

class CRegisterWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CRegisterWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CRegisterWindow() override;

    QAction* actionRegShowFilterDialog;
    QAction* actionRegShowToolbar;

    enum
    {
        STATE_KEY_FILTERED_ITEMS = 11,
        STATE_KEY_REFRESH_RATE = 12,
        STATE_KEY_TOOLBAR_SHOWN = 18,
    };

    // The registers windows in the order they were made; null beyond the list.
    static CRegisterWindow* GetWindow(int number);
    static int GetWindowCount();
    // The names the instruction texts colour as registers.
    static QStringList GetRegNameList();
    // A saved window state of a registers window.
    static bool IsRegisterWindowState(const QString& text);

    CRegistersDataModel* GetRegModel() const { return m_RegModel; }
    CRegisterProxyModel* GetRegProxy() const { return m_RegProxy; }
    QToolBar* GetToolBar() const { return m_ToolBar; }
    QComboBox* GetRateBox() const { return m_RateBox; }
    QTimer* GetRefreshTimer() const { return m_RefreshTimer; }
    int GetRefreshRate() const;
    void SetRefreshRate(int hz);
    void SetFilteredItems(const QStringList& names);
    QString GetFilteredItemsText() const;
    bool SetFilteredItemsText(const QString& text);
    void StartPeriodicRefresh();
    static QString GetFrameText(bool onlyCallers);
    void ExpandFirstRows();
    // The source files that the project lists, resolved; those that do not resolve are left out.
    static QStringList GetProjectSvdFiles();

    // ---- CWindow / CModelViewWindow operations that are no slots ----
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool IsStateKeyExcluded(int id) override;
    bool SetStateValue(QString name, QString value) override;
    void ConnectSignals() override;
    void UpdateActions() override;
    void Reload() override;
    void AddDisplayFormatActions() override;
    void InvalidateValues() override;
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;

    // Other windows and the main window reach these by signature: their order is the interface.
public slots:
    void Init();
    void Clear() override;
    void Invalidate();
    void Update(U32 pc) override;
    void UpdateWindowTitle();
    bool UpdateSVDFiles(QStringList& files);
    bool ShowRegisterTooltip(QString name, int delay);
    bool ShowRegisterTooltip(QString name);
    QStringList GetSvdFiles();
    QStringList GetCoreRegNames();
    QString GetDefaultCpuSvdFile();
    QString GetRegNameAlias(QString name);
    QString GetCpuSVDFileForCore(int core);
    QString GetDisplayName() override;
    QStringList GetRegNames(int index, bool isProbeIndex);
    QModelIndex GetModelIndex(QString name, Qt::CaseSensitivity cs);
    QModelIndex GetModelIndex(QString name);
    int GetVantleRegIdx(QString name);
    int MapToLogicRegIdx(QString name);
    CRegister* GetCPReg(QString id);
    U64 GetValue(QModelIndex index, bool& valid);
    U64 GetRegValue(int index, bool& known);
    U64 GetSelectedItemAddr(bool& valid);
    void SetName(QString name) override;
    void SetFont(int id, QFont& font) override;
    void SetRegValues(U32 count, U32* indices, U64* values, U8* states, bool onlyMatchingGroups);
    bool HasCpuSvdFile(QString path);
    bool HasCpuSvdFile();
    bool HasPeripheralSvdFile(QString path);
    bool HasPeripheralSvdFile();
    bool IsMatched(QString name) override;
    bool IsCurrentFrameSelected();
    bool IsCurrentTaskSelected();
    bool IsEmpty() override;
    void OnUpdateTimerTimeout() override;
    void OnContentChanged() override;
    void OnVisibilityChanged(bool visible) override;
    void OnDisplayFormatChanged(int format) override;
    void OnPeriodicRefreshTimeout();
    void OnItemClicked(QModelIndex index) override;
    void OnItemExpanded(QModelIndex index) override;
    void OnItemCollapsed(QModelIndex index) override;
    void OnContextMenuRequested(QPoint pos) override;
    void OnCallFrameEvaluated(int frame) override;
    void OnActionRefreshItemTriggered() override;
    void OnActionRefreshAllTriggered() override;
    void OnActionFilterDialogTriggered();
    void OnActionShowToolbarTriggered();
    void OnFilterSettingsChanged();
    void OnDeviceDisconnectDone() override;
    void OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status) override;
    void OnDeviceReadRegDone(U32 index, U64 value) override;
    void OnDeviceReadRegsDone(U32 count, U32* indices, U64* values, U8* status) override;
    void OnDeviceReadRegsFailed(U32 count, U32* indices) override;
    void OnDeviceReadRegFailed(U32 index) override;
    void OnDeviceReadCPRegDone(const char* id, U64 value) override;
    void OnDeviceReadCPRegFailed(const char* id) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceCPUModeChanged(U32 mode) override;
    void OnDeviceStepped(U32 pc) override;

public:
    // No slot: the slots are the window's interface, in their order.
    void OnDeviceConnectionLost() override;

private:
    void _UpdateRegNameList();
    void _ProposeCpuSvdFile();
    bool _IsShown();
    friend class CRegisterHaltListener;
    void _TakeHaltAhead(U32 pc, const std::function<void()>& handle);
    CRegisterHaltListener m_HaltListener{this};
    bool m_HaltTakenAhead = false;

    CRegistersDataModel* m_RegModel = nullptr;
    CRegisterProxyModel* m_RegProxy = nullptr;
    QTimer* m_RefreshTimer = nullptr;
    QToolBar* m_ToolBar = nullptr;
    QComboBox* m_RateBox = nullptr;
};
