#pragma once
// The probe library's device database as a table: a filter row on top, then one row per offered device
// (manufacturer, name, core, cores, flash and RAM size). Device records are read on first use and kept in
// process-wide caches that each new model empties. The proxy filters each column by a wildcard and keeps
// the filter row first in either sort order. GUI thread only.
#include "foundation/types.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QSortFilterProxyModel>
#include <QStringList>

class CDeviceDataModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum
    {
        COL_MANUFACTURER,
        COL_DEVICE,
        COL_CORE,
        COL_NUM_CORES,
        COL_FLASH_SIZE,
        COL_RAM_SIZE,
        COL_COUNT
    };

    explicit CDeviceDataModel(QWidget* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Reload();
    void ClearColumnWidths();
    void UpdateShownDevices();
    void SetDeviceList(const QList<int>& devices);
    void SetFamilyList(const QList<int>& families);
    void SetCoreList(const QList<int>& cores);
    void SetCurrentDevice(int device);
    int GetCurrentDevice() const { return m_CurrentDevice; }
    int GetShownCount() const { return int(m_Shown.size()); }
    QModelIndex IndexOfDevice(int device) const;

    static QString GetDeviceName(int device);
    static QString GetManufacturer(int device);
    static U32 GetCoreId(int device);
    static U32 GetFlashSize(int device);
    static U32 GetRamSize(int device);
    static QString GetCoreName(U32 coreId);
    static int FindDevice(const QString& name);
    static QString FormatSize(U32 bytes);

    QString GetFilterText(int column) const;
    void SetFilterText(int column, const QString& text) { m_Filters[column] = text; }
    QStringList GetManufacturers() const;
    QStringList GetCoreNames() const;

    // The library's record reader; tests put a table in place of the library. Answers the record count
    // for (-1, null) as the library does.
    using DEVICE_INFO_READER = int (*)(int index, void* record);
    using CORE_NAME_READER = void (*)(U32 coreId, char* buffer, unsigned size);
    static void SetReaders(DEVICE_INFO_READER info, CORE_NAME_READER coreName);
    static int GetLibraryDeviceCount();

private:
    static void LoadDeviceInfo(int device);
    static QStringList SortByLowerCase(QStringList texts);
    int GetColumnWidth(int column) const;
    int DeviceOfRow(int row) const;

    QList<int> m_Devices;
    QList<int> m_Shown;
    QList<int> m_Families;
    QList<int> m_Cores;
    int m_CurrentDevice = -1;
    QMap<int, QString> m_Filters;
    QWidget* m_Parent = nullptr;
};

class CDeviceDataProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit CDeviceDataProxyModel(QObject* parent = nullptr);

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetFilter(int column, const QString& text);
    static bool MatchWildcard(const QString& text, const QString& pattern);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    CDeviceDataModel* Source() const { return qobject_cast<CDeviceDataModel*>(sourceModel()); }
    Qt::SortOrder m_Order = Qt::AscendingOrder;
};
