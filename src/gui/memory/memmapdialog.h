#pragma once
// CMemMapConfigDialog: the target's memory segments as an editable table (name, start, size). Both Save
// and Close apply the table to the memory map; Save also writes one Target.AddMemorySegment line per
// segment into the project file. Import adds the segments of a memory-map XML file to the map at once.
#include "gui/memory/memmap.h"

#include "gui/framework/dialog.h"

class QAction;
class QDialogButtonBox;
class QFrame;
class QTableWidget;
class QToolButton;

// A segment name that can go into a project line as a quoted argument: not empty, no quotation mark,
// backslash or control character (a line break would add a command of its own).
bool MEMMAP_IsSegmentNameSafe(const QString& name);

class CMemMapConfigDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CMemMapConfigDialog(QWidget* parent = nullptr);

    QAction* actionAdd;
    QAction* actionRemove;
    QAction* actionRemoveAll;
    QAction* actionImport;
    QFrame* frame;
    QToolButton* buttonAdd;
    QToolButton* buttonRemove;
    QToolButton* buttonRemoveAll;
    QToolButton* buttonImport;
    QTableWidget* tableWidget;
    QFrame* frameButtons;
    QDialogButtonBox* buttonBox;

    // The row as a segment record and its name; false when a cell does not convert.
    bool _GetRowSegment(int row, MEMMAP_REGION* region, QString* name) const;
    void _AddRow(const QString& name, U64 start, U64 size);
    void _AddEmptyRow();
    QString _GetCellText(int row, int col) const;
    void _ApplySegments();
    // The project lines of the table's valid rows, in table order.
    QStringList _GetProjectLines() const;
    bool _SaveToProject();
    void _ImportFile();
    void _UpdateSaveButton();
    void _LoadSegments();

public slots:
    void OnButtonSaveClicked();
    void OnButtonCloseClicked();
    void OnItemSelectionChanged();
    void OnTableContentChanged();
    void OnContextMenuRequested(QPoint pos);
    void OnActionTriggered();

private:
    void _SetupForm();
    void _InitDialog();
    void _InitTable();
    void _ConnectSignals();
};
