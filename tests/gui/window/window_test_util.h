#pragma once
// Shared pieces of the window tests: a main window named "MainWindow" holding the Window commands' actions,
// linked to the real command table, with handlers that find windows by name as the application's do; a text
// model (flat, every index with internal id 0, or a tree of nodes) behind CTableModel; a model-view window
// over it; helpers for dock frames, log capture and pixels.
#include "gui/framework/dockwindow.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"

#include "foundation/hostif.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace wintest {

constexpr int ID_EDIT_DISPLAY_FORMAT = 22;
constexpr int ID_WINDOW_CLOSE = 88;
constexpr int ID_WINDOW_SET_DISPLAY_FORMAT = 92;
constexpr int ID_WINDOW_CLEAR = 96;
constexpr int ID_WINDOW_EXPAND_ALL = 97;
constexpr int ID_WINDOW_COLLAPSE_ALL = 98;

// The main window of the tests: actionWindowClear, actionWindowSetDisplayFormat, actionWindowClose,
// actionWindowExpandAll, actionWindowCollapseAll and actionEditDisplayFormat, linked by the command table.
// Every trigger appends the command's arguments to Calls[id]; the handlers then act on the named window.
class CTestMainWindow : public QMainWindow
{
public:
    CTestMainWindow();
    ~CTestMainWindow() override;

    // A dock frame in the area holding a new window made by make(frame) and named name.
    template <class T>
    T* AddWindow(const QString& name, Qt::DockWidgetArea area, std::function<T*(CDockWindow*)> make)
    {
        auto* frame = new CDockWindow(this);
        T* window = make(frame);
        frame->setWidget(window);
        window->SetName(name);
        frame->setWindowTitle(name);
        addDockWidget(area, frame);
        Windows.push_back(window);
        return window;
    }
    CWindow* FindWindow(const QString& name) const;

    std::vector<CWindow*> Windows;
    std::map<int, std::vector<QStringList>> Calls;
    bool RefuseClose = false;
};

// Records the console output of the log (errors and information).
class CLogCapture : public IConsoleSink
{
public:
    CLogCapture();
    ~CLogCapture() override;
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    bool Has(const QString& part) const;
    QStringList Lines;
};

// A text model: a flat list (every index has the internal id 0, as the call stack model) or a tree of nodes
// (the internal pointer is the node).
class CTestModel : public CTableModel
{
public:
    struct Node
    {
        QStringList Texts;
        QVariant Value; // role 33 of the value column
        Node* Parent = nullptr;
        std::vector<std::unique_ptr<Node>> Children;
        bool KeepLast = false;
        bool SortFirst = false;
    };
    enum ANSWER
    {
        ANSWER_NOW = 0,   // UpdateItem answers at once: state 1
        ANSWER_LATER = 1, // UpdateItem asks: state 2
        ANSWER_NONE = 2,  // UpdateItem does nothing
    };

    CTestModel(QObject* owner, int columns, bool flat);

    // Rows are added without notifications; wrap changes in Reset.
    Node* Add(const QStringList& texts, Node* parent = nullptr, const QVariant& value = QVariant());
    void Reset(const std::function<void()>& change);
    // Inserts top-level rows before row (with the insert's notifications), each with children children.
    void InsertRows(int row, const QStringList& names, int children = 0);
    void ClearRows() { m_Root.Children.clear(); }
    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node, int column = 0) const;
    void SetValue(Node* node, const QVariant& value) { node->Value = value; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    const std::vector<int>* GetSortPlaces(int column) const override;
    bool removeRows(int row, int count, const QModelIndex& parent) override;
    int UpdateItem(const QModelIndex& index) override;

    QStringList Headers;
    QStringList LongestTexts; // header role ROLE_LONGEST_TEXT by column; empty: none known
    std::vector<int> Places;  // the answer of GetSortPlaces for PlacesColumn
    int PlacesColumn = -1;
    int ValueColumn = 1;
    bool ValueInFirstColumn = true; // role 33 also in column 0
    mutable int StateReads = 0;     // reads of ROLE_UPDATE_STATE
    ANSWER Answer = ANSWER_NOW;
    QStringList Updated; // texts of the items UpdateItem was asked for, in order
    mutable int DisplayCalls = 0;
    bool Flat;

private:
    Node m_Root;
    int m_Columns;
};

// A model-view window over a CTestModel in a CTreeView, with or without filter bar.
class CTestModelWindow : public CModelViewWindow
{
    Q_OBJECT
public:
    CTestModelWindow(QWidget* parent, bool flat, bool filterBar = true, int columns = 3);
    bool IsFlatList() override { return m_Flat; }
    void UpdateItems() override;
    QDrag* StartItemDrag(const QModelIndex& index) override;
    void OnItemClicked(QModelIndex index) override;
    void OnItemActivated(QModelIndex index) override;
    void Update(U32 pc) override;

    CTestModel* Model;
    CTreeView* View;
    int Passes = 0;
    int Drags = 0;
    int Clicks = 0;
    int Activations = 0;
    std::vector<U32> UpdatePCs;

private:
    bool m_Flat;
};

// Processes events until cond holds or the time is up.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);
// Sends a key press to the widget.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace wintest
