#pragma once
// The symbol table windows: a tree of CSymbol rows (members, elements and pointer targets below their
// symbol) with the columns Name, Value, Location, Size, Refresh, Type, Access and Scope. The base of the
// local, global and watched data windows. Values are read from the target data cache while the target is
// halted, when a row is shown.
#include "expr/symbol.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include <QHash>

#include <memory>
#include <vector>

class CTreeView;

enum
{
    SYM_COL_NAME = 0,
    SYM_COL_VALUE = 1,
    SYM_COL_LOCATION = 2,
    SYM_COL_SIZE = 3,
    SYM_COL_REFRESH = 4,
    SYM_COL_TYPE = 5,
    SYM_COL_ACCESS = 6,
    SYM_COL_SCOPE = 7,
    SYM_NUM_COLS = 8,
};

class CSymbolsDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CSymbolsDataModel(QObject* owner);
    ~CSymbolsDataModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int, int, const QModelIndex&) override { return false; }
    void Clear() override;

    // Replaces the rows (one reset).
    void SetSymbols(const QSymbolList& symbols);
    void InsertSymbol(const CSymbol& symbol, int row);
    void RemoveSymbol(int row);
    // Replaces the symbol of a row, keeping what was expanded of it.
    void ReplaceSymbol(int row, const CSymbol& symbol);
    int NumSymbols() const { return int(m_Symbols.size()); }
    CSymbol* GetSymbol(const QModelIndex& index) const;
    CSymbol* GetTopSymbol(int row) const;
    // Forgets every value read, so the shown rows read again.
    void InvalidateValues();
    // The text of a cell; the value in the display format given, read through the memory zone given.
    QString CellText(const CSymbol& s, int column, int format = 0, const QString& zone = QString()) const;
    // Reads a symbol's value now when it has none (halted target only).
    static void ReadValue(CSymbol& s, const QString& zone = QString());
    // Writes a value text (a number in the symbol's type, the display format the default base; text for
    // character data) into the symbol's target location; empty when a write started, else why not.
    static QString WriteValue(CSymbol& s, const QString& text, const QString& zone = QString(), int format = 0);
    // The bytes a value text stands for; isText: the bytes go to the data address (character data).
    static QByteArray EncodeValueText(const CSymbol& s, const QString& text, int format, bool* isText);
    static bool IsWritable(const CSymbol& s);
    // The display format and memory zone of a cell: its own, else its nearest ancestor's, else its row's.
    int FormatOf(const QModelIndex& index) const;
    QString ZoneOf(const QModelIndex& index) const;
    // Why the last edit of a value failed; empty after a good one.
    QString LastWriteError;
    // Announces every shown cell as changed.
    void NotifyAllChanged();

    // Header of the Name column; empty: "Name".
    QString HeaderName;
    // Per top-level row: the text the Name column shows instead of the symbol's name (watch expressions).
    QStringList RowNames;
    // Per top-level row: the refresh rate text (watches); empty elsewhere.
    QStringList RowRefresh;
    // Per top-level row: the display format and memory zone the row reads with (watches).
    QList<int> RowFormats;
    QStringList RowZones;

private:
    int _TopRow(const CSymbol* s) const;
    QModelIndex _TopIndex(QModelIndex index) const;
    int _NumChildren(const CSymbol& s) const;

    std::vector<std::unique_ptr<CSymbol>> m_Symbols;
    // The path each unit's recorded path is found at now (the Scope column).
    mutable QHash<QString, QString> m_UnitPaths;
};

class CSymbolsWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    CSymbolsWindow(QWidget* parent, const QString& name);

    QAction* actionSymRemove;
    QAction* actionSymAutoMode;

    CSymbolsDataModel* GetModel() const { return m_Model; }
    CTreeView* GetView() const { return m_View; }

    void AddSymbols(const QSymbolList& symbols);
    QSymbolList GetSymbols() const;
    QStringList GetSymbolNames() const;
    // Row of the first top-level symbol of that name; -1 when none.
    int FindSymbol(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    virtual bool HasLocalSymbols() { return false; }

    void Clear() override;
    bool IsEmpty() override;
    bool IsFlatList() override;
    // Values again from the target: every row reads when next shown.
    void InvalidateValues() override;
    void Update(U32 pc) override;
    // The command text of a row: the full expression of a member, the expression of a watch row.
    QString ExpressionOf(const QModelIndex& index) const;

public slots:
    // Window.Remove with the current top-level row (the main window's handler removes it).
    void OnActionRemoveTriggered();

protected:
    // Drags carry a member's full expression; drops become Window.Insert before the row under them or
    // Window.Add, so that drops, scripts and the console take one path.
    QDrag* StartItemDrag(const QModelIndex& index) override;
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragDrop(QDropEvent* event) override;
    void OnContextMenuRequested(QPoint pos) override;
    // The data breakpoint icons of the Name column follow the device's list.
    void OnDeviceSetWPsDone(U32 count, void* wps) override;
    void OnDeviceClearWPsDone(U32 count, void* wps) override;
    void OnDeviceClearAllWPsDone() override;
    // Entries a window adds before the display formats (the current row's model index given).
    virtual void AddContextEntries(QMenu* menu, const QModelIndex& current);

    // The empty-window panel goes once rows are listed (the window's own paint, which would hide it, does not
    // run under a shown list).
    void HideEmptyPanel();

    CSymbolsDataModel* m_Model;
    CTreeView* m_View;
};
