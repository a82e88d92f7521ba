#pragma once
// The dialog "Display Registers": the register groups and peripherals of the registers window as a list
// of check boxes; OK hands the names of the unchecked entries to the window's proxy.
#include <QDialog>
#include <QMap>
#include <QModelIndex>

class CRegisterProxyModel;
class QListWidget;
class QListWidgetItem;

class CRegisterFilterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CRegisterFilterDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetProxyModel(CRegisterProxyModel* proxy);
    void accept() override;
    QListWidget* GetList() const { return m_List; }

public slots:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void OnActionSelectAllTriggered();
    void OnActionUnselectAllTriggered();
    void OnItemChanged(QListWidgetItem* item);

private:
    void _Visit(const QModelIndex& index, int* row);
    void _AddSeparator(int* row);
    QModelIndex _IndexOfRow(int row) const;
    void _SetSubtree(const QModelIndex& index, Qt::CheckState state);
    void _SetEntry(const QModelIndex& index, Qt::CheckState state);
    Qt::CheckState _Recompute(const QModelIndex& index);
    void _ApplyFilteredNames(const QStringList& names);

    QListWidget* m_List = nullptr;
    CRegisterProxyModel* m_Proxy = nullptr;
    QMap<QModelIndex, int> m_Entries;
};
