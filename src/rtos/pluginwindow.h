#pragma once
// CPluginWindow: a tool window whose lists an RTOS awareness plugin writes, not the debugger. Named list
// views stacked in a vertical splitter, each a CTreeView over its own CPluginDataModel (a flat table of text
// cells with optional icons). Plugins address the window's current list through the operations below or the
// text commands of ExecCommand. GUI thread only: ExecCommand refuses calls from any other thread.
#include "gui/framework/window.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QMap>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

#include <vector>

class CTreeView;
class QKeyEvent;
class QSplitter;

struct PLUGIN_CELL
{
    QString Text;
    QPixmap Icon;
    QColor Color; // copied with the cell, never shown
};

class CPluginDataModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The view the model serves is its parent; the owning window is the first main window above it.
    explicit CPluginDataModel(CTreeView* view);

    // Row height of every plugin list (pixels), 0 to leave it to the view; set by the window's SetFont.
    static int RowHeight;

    virtual int GetColumnIndex(const QString& name) const;
    virtual QString GetCellText(int row, int column) const;
    virtual QPixmap GetCellIcon(int row, int column) const;
    virtual QFont GetColumnFont(int column) const;
    virtual QFont GetHeaderFont() const;
    // These answer 0, or -1 for a row or column that does not exist.
    virtual int AddRow();
    virtual int AddColumn(const QString& name);
    virtual void Clear();
    virtual int RemoveColumn(int index);
    virtual int RemoveAllColumns();
    virtual int RemoveRow(int index);
    // A numeric column is shown in the value font.
    virtual int SetSortByNumber(int column, bool numeric);
    virtual int SetValue(int row, int column, const QString& text);
    virtual int SetIcon(int row, int column, const QString& iconName);
    virtual void RefreshAll();

    const QStringList& GetColumnNames() const { return m_ColumnNames; }
    bool IsNumericColumn(int column) const { return m_NumericColumns.value(column, false); }
    CTreeView* GetView() const { return m_View; }
    CWindow* GetWindow() const { return m_Window; }
    // The window is going: its base destructors hide the view, which still asks the model.
    virtual void ReleaseWindow() { m_Window = nullptr; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    bool IsCurrentRow(int row) const;
    const PLUGIN_CELL* Cell(int row, int column) const;

private:
    QStringList m_ColumnNames;
    QMap<int, bool> m_NumericColumns;
    std::vector<std::vector<PLUGIN_CELL>> m_Rows;
    CTreeView* m_View;
    CWindow* m_Window;
};

class CPluginWindow : public CWindow
{
    Q_OBJECT
public:
    CPluginWindow(QWidget* parent = nullptr, const QString& objectName = QString(),
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~CPluginWindow() override;

    virtual bool IsListViewVisible(const QString& name);
    virtual int GetUserValue() { return m_UserValue; }
    // The icon of a cell of the model, or of the current model when none is given.
    virtual QPixmap GetCellIcon(int row, int column, CPluginDataModel* model = nullptr);
    virtual QString GetCellText(int row, int column);
    virtual int GetColumnIndex(const QString& name);
    // The handle native plugins pass to the list services: the hash of the window's name.
    virtual U32 GetNameHash();
    virtual int GetColumnCount();
    virtual int GetRowCount();
    virtual int GetListViewCount() { return int(m_ListViews.size()); }
    // The names of the visible list views, in name order.
    virtual QStringList GetListViewNames();
    QStringList GetAllListViewNames() const { return m_ListViews.keys(); }
    virtual CTreeView* GetListView(const QString& name) { return m_ListViews.value(name); }
    virtual CTreeView* GetFirstListView();
    virtual CTreeView* GetCurrentListView() { return m_ListViews.value(m_CurrentList); }
    virtual int AddListView(const QString& name, CTreeView* view, CPluginDataModel* model);
    virtual int CreateListView(const QString& name, bool addDefaultColumns);
    virtual int AddRow();
    virtual int AddColumn(const QString& name);
    // The text command entry: "SetValue", "SetIcon", "AddColumn", "RemoveColumn", "SetColumnWidth",
    // "SetSelectedRow", "AddRow" or "RemoveRow" (any case) with its arguments. 0 when a command ran; -1 for an
    // unknown command, and for any call from a thread other than the GUI thread, which is refused and logged.
    virtual int ExecCommand(const QString& command, const QVariant& first = QVariant(),
                            const QVariant& second = QVariant(), const QVariant& third = QVariant());
    virtual void RemoveAllListViews();
    virtual int RemoveAllColumns();
    virtual int RemoveColumn(int index);
    virtual int RemoveRow(int index);
    virtual int ShowListView(const QString& name, bool show);
    virtual void ShowListViews(const QStringList& names);
    virtual int SetCurrentListView(const QString& name);
    virtual int SetValue(int row, int column, const QString& text);
    virtual int SetIcon(int row, int column, const QString& iconName);
    virtual int SetSelectedRow(int row);
    virtual int SetColumnWidth(int column, int width);
    virtual int SetSortByNumber(const QString& columnName, bool numeric);
    virtual void SetUserValue(int value) { m_UserValue = value; }
    // Has the plugin rebuild its lists; unless forced, only while the window is visible.
    virtual void UpdateContent(bool force);
    virtual void ResizeColumnsToContents();
    virtual void OnItemDoubleClicked(const QModelIndex& index);
    virtual void OnItemActivated(QObject* view, const QModelIndex& index);
    virtual bool OnKeyPressed(QObject* object, QKeyEvent* event);

    CPluginDataModel* GetModel(const QString& name) const { return m_Models.value(name); }
    CPluginDataModel* GetCurrentModel() const { return m_Models.value(m_CurrentList); }
    QString GetCurrentListName() const { return m_CurrentList; }
    QSplitter* GetSplitter() const { return m_Splitter; }
    // Every model lets go of the window (its destructors, before their parts are gone).
    void ReleaseModels();

    // ---- CWindow ----
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Clear() override;
    void Repaint() override;
    void SetFont(int id, QFont& font) override;
    // The state key "Showing": the visible list views.
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;
    void OnVisibilityChanged(bool visible) override;

private:
    QSplitter* m_Splitter;
    QMap<QString, CTreeView*> m_ListViews;
    QMap<QString, CPluginDataModel*> m_Models;
    QString m_CurrentList;
    int m_UserValue = 0;
};
