#pragma once
// The "Call Graph" window: the program's static call tree from the symbol layer's analysis, with each
// function's total and own stack need, its call depth, and where it is called from. Rows are built one
// level ahead of what is shown (a full expansion grows exponentially).
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/windowservices.h"
#include "symbols/callgraph.h"
#include "symbols/srcloc.h"

#include <memory>
#include <vector>

class CTreeView;

enum
{
    CG_COL_NAME = 0,
    CG_COL_STACK_TOTAL = 1,
    CG_COL_STACK_LOCAL = 2,
    CG_COL_DEPTH = 3,
    CG_COL_CALLED_FROM = 4,
    CG_COL_CALL_SITE_PC = 5,
    CG_NUM_COLS = 6,
};

class CCallGraphItem
{
public:
    int Row = 0;
    QList<CSrcLoc> CallerLocs;
    CSrcLoc ImplLoc;
    QString Name;
    QList<U32> CallSites;
    CALLGRAPH_NODE Node{};
    int NodeRow = -1;
    std::vector<std::unique_ptr<CCallGraphItem>> Children;
    CCallGraphItem* Parent = nullptr;
    bool Built = false;

    // An item for an ELF symbol index (or a call through a function pointer).
    static std::unique_ptr<CCallGraphItem> Make(U32 symIndex);
    // Builds the children once; whether it did. groupCallees: one child per callee with all its call sites.
    bool BuildChildren(bool groupCallees);
};

class CCallGraphDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CCallGraphDataModel(QObject* owner);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& = QModelIndex()) const override { return CG_NUM_COLS; }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void Clear() override;

    // The tree again from the analysis: every function, or only those nothing calls.
    void Rebuild(bool rootsOnly);
    CCallGraphItem* GetItem(const QModelIndex& index) const;
    QModelIndex IndexOf(const CCallGraphItem* item) const;
    QString CellText(const CCallGraphItem& item, int column) const;
    // Node rows from the top of the tree through the item down its path of largest stack need.
    QList<int> GetMaxStackPath(const QModelIndex& index) const;
    // The first top-level row (root order) of that node row; null when none.
    CCallGraphItem* FindRoot(int nodeRow) const;
    // Builds the children of the item's children (one level ahead of what is shown).
    void BuildGrandChildren(CCallGraphItem* item);

    static QString FormatStack(const CCallGraphItem& item, bool total);
    static QString FormatDepth(const CCallGraphItem& item);

    bool GroupCallees = true;

private:
    std::vector<std::unique_ptr<CCallGraphItem>> m_Roots;
};

class CCallGraphWindow : public CModelViewWindow, public ICallGraphService
{
    Q_OBJECT
public:
    explicit CCallGraphWindow(QWidget* parent);
    ~CCallGraphWindow() override;

    QAction* actionCallGraphShowCallSite = nullptr;
    QAction* actionCallGraphShowImpl = nullptr;
    QAction* actionCallGraphGroupCallees = nullptr;
    QAction* actionCallGraphShowMaxPath = nullptr;
    QAction* actionCallGraphGroupByRootFuncs = nullptr;

    CCallGraphDataModel* GetModel() const { return m_Model; }
    CTreeView* GetView() const { return m_View; }
    bool IsEmpty() override;
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No call graph"); }
    void Reload() override;
    bool IsGroupedByRoots() const { return m_RootsOnly; }
    void SetGroupedByRoots(bool on);
    // Expands the rows down the item's path of largest stack need and selects its last row.
    void ShowMaxStackPath(const QModelIndex& index);
    // ICallGraphService: reveals a function's row (a top-level row, else the first path down to it).
    bool SelectFunction(const QString& name) override;
    void SetPreference(int id, I64 value) override;
    void UpdateActions() override;

    void Init() { Reload(); }
    void OnOpened() override;

public slots:
    void OnActionShowCallSiteTriggered();
    void OnActionShowImplementationTriggered();
    void OnActionShowStackUsagePathTriggered();
    void OnActionGroupCalleesTriggered();
    void OnActionViewModeTriggered();
    void OnContextMenuRequested(QPoint pos) override;
    // The press position is where a drag of the row starts; the actions follow the row pressed.
    void OnMouseButtonPressed(QMouseEvent* event);
    void OnItemExpanded(QModelIndex index) override;
    // Double click or Enter: the function's implementation.
    void OnItemActivated(QModelIndex index) override;
    // A core support plugin decides which instructions call: its arrival or new settings analyse again.
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;

protected:
    void OnContentAreaClicked(QMouseEvent* event) override;

private:
    void _ExpandPath(const QList<int>& rows);

    CCallGraphDataModel* m_Model;
    CTreeView* m_View;
    bool m_RootsOnly = true;
};
