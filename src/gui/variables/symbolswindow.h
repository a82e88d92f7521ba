#pragma once
// The symbol table windows: a tree of CSymbol rows (members, elements and pointer targets below their
// symbol) with the columns Name, Value, Location, Size, Refresh, Type, Access and Scope. The base of the
// local, global and watched data windows. Values are read from the target data cache while the target is
// halted, when a row is shown.
#include "expr/symbol.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"

#include <QHash>

#include <functional>
#include <initializer_list>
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
    // The text of a cell, the value in the display format given. Painting reads nothing (a character array's
    // text included): the values come from UpdateItem's requests.
    QString CellText(const CSymbol& s, int column, int format = 0) const;
    // Reads a symbol's value now when it has none (halted target only): before a value is written.
    static void ReadValue(CSymbol& s, const QString& zone = QString());
    // Asks the data cache for the item's value, a pointer's own value before its target's members; 1 when
    // the item is current at once, 0 when the answer comes later (or the target cannot be read now).
    int UpdateItem(const QModelIndex& index) override;
    // Answers of the data cache, stored into every shown row that waits for them.
    void OnReadLocDone(const ELF_SYM_LOC& loc, U32 size, const char* zone, const U8* data, bool failed);
    void OnReadMemDone(U32 addr, U32 count, const char* zone, const U8* data);
    // The children of an expanded item that need a value ask for it.
    void UpdateChildren(const QModelIndex& index);
    // Writes a value text (a number in the symbol's type, the display format the default base; text for
    // character data) into the symbol's target location; empty when a write started, else why not.
    static QString WriteValue(CSymbol& s, const QString& text, const QString& zone = QString(), int format = 0);
    // The bytes a value text stands for; isText: the bytes go to the data address (character data).
    static QByteArray EncodeValueText(const CSymbol& s, const QString& text, int format, bool* isText);
    static bool IsWritable(const CSymbol& s);
    // The display format and memory zone of a cell: its own, else its nearest ancestor's, else its row's (a
    // format: else the window's).
    int FormatOf(const QModelIndex& index) const;
    // The same without the window's (Display All As): 0 for a cell that has no format of its own or its row's.
    int OwnFormatOf(const QModelIndex& index) const;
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

protected:
    // Why a top-level row shows no value (a watched expression that did not evaluate); empty for a row of a value.
    virtual QString GetRowFailure(int topRow) const
    {
        Q_UNUSED(topRow);
        return QString();
    }

private:
    bool _MayRead() const;
    void _SetUpdateState(const QModelIndex& index, int state);
    QModelIndexList _RowsAwaitingAnswers() const;
    // The top-level row of a symbol, -1 for a member: asked for every index the view walks.
    int _TopRow(const CSymbol* s) const;
    void _IndexRows();
    QModelIndex _TopIndex(QModelIndex index) const;
    int _NumChildren(const CSymbol& s) const;

    std::vector<std::unique_ptr<CSymbol>> m_Symbols;
    QHash<const CSymbol*, int> m_TopRows;
    QModelIndex m_Asking; // the row whose read is being asked for
    // The path each unit's recorded path is found at now (the Scope column).
    mutable QHash<QString, QString> m_UnitPaths;
};

class CSymbolsWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    // Makes the window's model (the window is its owner); without one the window makes a CSymbolsDataModel.
    using MODEL_FACTORY = std::function<CSymbolsDataModel*(QObject* window)>;
    CSymbolsWindow(QWidget* parent, const QString& name, const MODEL_FACTORY& factory = MODEL_FACTORY());

    QAction* actionSymRemove;
    QAction* actionSymAutoMode;

    CSymbolsDataModel* GetModel() const { return m_Model; }
    CTreeView* GetView() const { return m_View; }

    void AddSymbols(const QSymbolList& symbols);
    QSymbolList GetSymbols() const;
    QStringList GetSymbolNames() const;
    // Row of the first top-level symbol of that name; -1 when none.
    int FindSymbol(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // The symbol of a unique id: a top-level row's, else a member's; null when none.
    CSymbol* GetSymbol(U64 key) const;
    virtual bool HasLocalSymbols() { return false; }
    // The rows are an earlier halt's frame while the new one is worked out: their values are not shown.
    virtual bool AreRowsStale() const { return false; }
    // The same for one top-level row (its members with it).
    virtual bool IsRowStale(int topRow) const
    {
        Q_UNUSED(topRow);
        return AreRowsStale();
    }

    void Clear() override;
    bool IsEmpty() override;
    bool IsFlatList() override;
    // Values again from the target: every row reads when next shown.
    void InvalidateValues() override;
    // The Access column (public, protected, private) is shown for C++ programs only.
    void SetSrcLanguage(ELF_SRC_LANG language) override;
    // A change of what is shown as text reads the rows again (texts are read apart from values).
    void SetPreference(int id, I64 value) override;
    // Reads while connected and halted, or while running when the window may read in the background.
    virtual bool IsAcceptingUpdates();
    void OnUpdateTimerTimeout() override;
    void OnDeviceReadLocDone(const void* loc, U32 size, const char* zone, U8* data) override;
    void OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status) override;
    // The format a value is shown in: the cell's, its row's or the window's, and for the default the one its
    // type is shown in (hexadecimal for pointers, references and arrays, decimal else), so that the menus check
    // what the cell shows.
    U8 GetItemDisplayFormat(const QModelIndex& index) override;
    // The command text of a row: the full expression of a member, the expression of a watch row.
    QString ExpressionOf(const QModelIndex& index) const;
    // The window's own display format (Display All As) is kept in its state line ("DisplayFormat") and comes
    // back with it; the rows keep the formats they have.
    QList<int> GetStateKeys() override;
    QString GetStateValueText(int id) override;
    int ParseStateValue(int id, QString text) override;
    void RestoreWindowState(CUserFile* file) override;
    // That format is the project's: the next project brings its own from its user file.
    void OnProjectFileClosed(QString path) override;

public slots:
    // Window.Remove with the current top-level row (the main window's handler removes it).
    void OnActionRemoveTriggered();
    // The data breakpoint commands act on the selected variable, also by their shortcuts here.
    void OnGuiInitComplete() override;
    // A row announces its symbol, so that the commands without arguments (Watch.Add, Show.Data, the data
    // breakpoint actions) take it.
    void OnItemClicked(QModelIndex index) override;
    void OnItemActivated(QModelIndex index) override;
    // Drags carry a member's full expression.
    QDrag* StartItemDrag(const QModelIndex& index) override;

protected:
    // Drops become Window.Insert before the row under them or Window.Add, so that drops, scripts and the
    // console take one path.
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragDrop(QDropEvent* event) override;
    // The data breakpoint icons of the Name column follow the device's list.
    void OnDeviceSetWPsDone(U32 count, void* wps) override;
    void OnDeviceClearWPsDone(U32 count, void* wps) override;
    void OnDeviceClearAllWPsDone() override;
    // The action of a command of the command table by its object name; null when the command has none.
    static QAction* CommandAction(const char* name);
    // Command actions in order; a null name is a separator.
    static void AddCommandEntries(QMenu* menu, std::initializer_list<const char*> names);
    // "Clear Data Breakpoint" while the selected variable has one, else "Set Data Breakpoint"; then "Edit Data
    // Breakpoint...".
    static void AddDataBreakpointEntries(QMenu* menu);
    // The display formats of the current row and the window's, or without a row the window's alone (Display All
    // As): the row's entries would act on no row.
    void AddFormatMenu(QPoint pos, QMenu* menu, bool forRow);
    // The filter bar toggle, after a separator when the menu has entries, unless filter bars are switched off.
    void AddFilterBarEntry(QMenu* menu);
    // Opens a menu that has entries at a position of the view.
    void ExecContextMenu(QMenu* menu, QPoint pos);

    // The empty-window panel goes once rows are listed (the window's own paint, which would hide it, does not
    // run under a shown list).
    void HideEmptyPanel();

    CSymbolsDataModel* m_Model;
    CTreeView* m_View;

private:
    void _SetOwnDisplayFormat(int format);
};
