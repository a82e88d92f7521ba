#pragma once
// CFunctionsWindow: the program's functions, one row each, with their inline expansions as children; name,
// address, size, instruction count, class and source location, and a mark on functions holding an active
// breakpoint. F9 sets a breakpoint on the selected function or clears every breakpoint inside it.
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include "foundation/types.h"
#include "symbols/srcloc.h"

#include <QLabel>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

struct FUNC_ITEM
{
    QString Name;
    QString ClassName;
    QString SrcFileName;
    U32 Addr = 0;
    U32 Size = 0;
    CSrcLoc SrcLoc;
    ELF_SYM_HANDLE Handle = 0;
    std::vector<std::unique_ptr<FUNC_ITEM>> Children;
    FUNC_ITEM* Parent = nullptr;
    int InstCount = 0;
    int Row = 0;
    bool BpMark = false;
    bool Inline = false;

    // The address lies in one of the children's code or in the item's own.
    bool ContainsAddress(U32 addr) const;
};

using FUNC_ITEMS = std::vector<std::unique_ptr<FUNC_ITEM>>;

// The functions of a loaded program as the window lists them, with the longest texts of the columns that
// do not depend on the code's analysis.
struct FUNC_LIST
{
    FUNC_ITEMS Items;
    const void* Program = nullptr; // the program they were read from (HOST_GetProgramFile)
    QString LongestName;
    QString LongestQualifiedName; // with "Class::" before member functions
    QString LongestClass;
    QString LongestSize;
    QString LongestSource;
    // Each item's number of children, by row: a view laying out a long list asks every row.
    std::vector<int> ChildCounts;
    // The items' places in a sort by the Name column (qualified or not), when read for one.
    std::vector<int> NamePlaces;
    bool NamePlacesQualified = false;
    // Every item, children too, by handle (in the list's order among equal handles): a breakpoint's function is
    // found without a search through the list. By place, not by item: the items of a cancelled listing that were
    // not listed are gone.
    struct HANDLE_PLACE
    {
        ELF_SYM_HANDLE Handle = 0;
        int Row = 0;    // the top-level item's
        int Child = -1; // the child's of that item, or -1 for the item itself
    };
    std::vector<HANDLE_PLACE> ByHandle;
};

enum
{
    FUNC_COL_NAME = 0,
    FUNC_COL_ADDR = 1,
    FUNC_COL_SIZE = 2,
    FUNC_COL_INSTS = 3,
    FUNC_COL_CLASS = 4,
    FUNC_COL_SOURCE = 5,
    FUNC_NUM_COLS = 6,
};

class CFunctionsDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CFunctionsDataModel(QObject* owner);

    // Reads the functions of the loaded program, on any thread (every query takes the symbol model's lock),
    // with their places in a sort by name when asked (qualified: the names as DisplayClassNames shows them). A
    // stop switch turned on from another thread ends it early with what it has.
    static FUNC_LIST ReadFunctions(const std::atomic<bool>* stop = nullptr, bool namePlaces = false,
                                   bool qualified = false);
    // Functions read beforehand on another thread: the next Load takes them when they are the loaded
    // program's.
    void SetPrepared(FUNC_LIST list) { m_Prepared = std::move(list); }
    // Whether the next Load takes functions read beforehand.
    bool HasPrepared() const;
    // Lists every function at once.
    void Load();
    // Takes the functions read beforehand for the program loaded now, or reads them here, and empties the list:
    // LoadMore then lists them a slice at a time (a long list laid out at once holds the GUI thread for seconds).
    void BeginLoad();
    // Appends up to count of the functions taken by BeginLoad: the number still to list.
    size_t LoadMore(size_t count);
    // Drops what is still to list: the list stays as far as it got.
    void EndLoad();
    // The functions BeginLoad took: listed and still to list.
    size_t NumToList() const { return m_Items.size() + m_Pending.size() - m_NextPending; }
    void Clear() override;
    // Marks the functions that hold an enabled breakpoint of the device's list.
    void UpdateBreakpointMarks();
    bool IsFlat() const;
    QModelIndex FindByHandle(ELF_SYM_HANDLE handle) const;
    int FindByName(const QString& name) const;
    FUNC_ITEM* GetItem(const QModelIndex& index) const;
    int NumItems() const { return int(m_Items.size()); }
    FUNC_ITEM* GetTopItem(int row) const { return row >= 0 && row < NumItems() ? m_Items[size_t(row)].get() : nullptr; }
    QString CellText(const FUNC_ITEM& item, int column) const;
    // The item's instruction count, counted again while it is 0.
    int GetInstCount(const FUNC_ITEM& item) const;
    static std::unique_ptr<FUNC_ITEM> MakeItem(ELF_SYM_HANDLE handle);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    const std::vector<int>* GetSortPlaces(int column) const override;
    const std::vector<int>* GetRowsWithChildren() const override { return &m_RowsWithChildren; }

    bool DisplayClassNames = false;

private:
    // Whether the item is the top-level one of the row: known from the list, without reading the item (the
    // views and the sort ask this of rows all over a long list).
    bool IsTopLevel(const FUNC_ITEM* item, int row) const
    {
        return row >= 0 && size_t(row) < m_Items.size() && m_Items[size_t(row)].get() == item;
    }

    FUNC_ITEMS m_Items;
    FUNC_ITEMS m_Pending; // taken by BeginLoad, not listed yet from m_NextPending on
    size_t m_NextPending = 0;
    FUNC_LIST m_Prepared;
    FUNC_LIST m_Known;                   // what was read with the items loaded (without them)
    std::vector<int> m_RowsWithChildren; // of the rows listed
    std::vector<FUNC_ITEM*> m_Marked;    // the items listed that show the breakpoint mark
};

class CFunctionsWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    explicit CFunctionsWindow(QWidget* parent = nullptr);

    QAction* actionFuncSetBP;
    QAction* actionFuncClearAllBP;

    CFunctionsDataModel* GetFuncModel() const { return m_FuncModel; }
    QStringList GetFuncNames() const;
    // Selects the function's row; false when the window does not list it.
    bool SelectFunction(const QString& name);
    FUNC_ITEM* GetCurrentFunc();

    void Reload() override;
    void Clear() override;
    bool IsFlatList() override { return m_FuncModel->IsFlat(); }
    QString GetEmptyWindowText(DEBUG_STATES) override;
    // The last listing was cancelled: the list lacks functions of the program.
    bool IsListIncomplete() const { return m_Incomplete; }
    // The line above the list that says it is incomplete.
    QLabel* GetIncompleteLabel() const { return m_IncompleteLabel; }
    void UpdateActions() override;
    void OnOpened() override;
    void OnDeviceBPStateChanged() override;
    void OnItemActivated(QModelIndex index) override;
    void OnItemClicked(QModelIndex index) override;
    void OnContextMenuRequested(QPoint pos) override;

    void OnActionSetBpTriggered();
    void OnActionClearAllBpTriggered();
    // The Name column with "Class::" before member functions; the view is sorted again.
    void SetDisplayClassNames(bool on);
    bool GetDisplayClassNames() const { return m_FuncModel->DisplayClassNames; }
    void SetPreference(int id, I64 value) override;

signals:
    void Initialized();

private:
    int NumberOfRows() const;

    CFunctionsDataModel* m_FuncModel;
    QLabel* m_IncompleteLabel = nullptr;
    bool m_Incomplete = false;
    bool m_Filling = false;
};
