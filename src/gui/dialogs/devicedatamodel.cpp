/*
 * Presents the probe library's devices as a flat table whose row 0 holds the column filters and
 * whose further rows each stand for one device index. Device data is read through two replaceable
 * function pointers on first demand and kept in caches shared by all models. The model narrows its
 * device list by family and core, and the proxy then applies the wildcard texts of row 0 and sorts
 * while keeping that row on top. Changes to the lists go through a model reset, and every index
 * carries its device number, which the proxy reads back when filtering.
 */
#include "gui/dialogs/devicedatamodel.h"

#include "device/vantleapi.h"
#include "gui/framework/palette.h"

#include <QFontMetrics>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <cstring>

namespace {

constexpr int FILTER_ROW = 0;
constexpr int ALIGN_LEFT_VCENTER = Qt::AlignLeft | Qt::AlignVCenter;

// Distinct texts stored once; keys refer to them by position.
struct TEXT_CACHE
{
    // The keys are 64 bits wide so that device indices, including -1, and unsigned 32-bit core ids
    // both fit without clashing.
    QHash<qint64, int> Positions;
    QStringList Texts;
    QHash<int, int> FirstKeyOfText; // position -> the first key registered with it

    // The first registration of a key wins.
    void Add(qint64 key, const QString& text)
    {
        if (Positions.contains(key))
            return;
        // A linear search over the distinct texts. It stays cheap for manufacturers and cores,
        // which repeat a lot, and costs more for device names, where nearly each new entry adds a
        // text.
        int position = int(Texts.indexOf(text));
        if (position < 0) {
            position = int(Texts.size());
            Texts.append(text);
        }
        Positions.insert(key, position);
        if (!FirstKeyOfText.contains(position))
            FirstKeyOfText.insert(position, int(key));
    }
    bool Has(qint64 key) const { return Positions.contains(key); }
    QString Get(qint64 key) const
    {
        const auto it = Positions.constFind(key);
        return it == Positions.cend() ? QString() : Texts.value(*it);
    }
    void Clear()
    {
        Positions.clear();
        Texts.clear();
        FirstKeyOfText.clear();
    }
};

// Names, Manufacturers, CoreIds and the two size tables are keyed by device index, CoreNames by
// core id and ColumnWidths by column.
struct DEVICE_CACHES
{
    TEXT_CACHE Names;
    TEXT_CACHE Manufacturers;
    TEXT_CACHE CoreNames;
    QHash<int, U32> CoreIds;
    QHash<int, U32> FlashSizes;
    QHash<int, U32> RamSizes;
    QHash<int, int> ColumnWidths;
};

// One set of caches serves all models, built on first use. A Reload of one model, which the
// constructor also runs, therefore empties tables that other models read; they fill again on
// demand.
DEVICE_CACHES& _Caches()
{
    static DEVICE_CACHES caches;
    return caches;
}

int _LibraryInfo(int index, void* record)
{
    return VantleApi::VL.VANTLEARM_DEVICE_GetInfo(index, static_cast<VANTLEARM_DEVICE_INFO*>(record));
}

void _LibraryCoreName(U32 coreId, char* buffer, unsigned size)
{
    VantleApi::VL.VANTLEARM_Core2CoreName(coreId, buffer, size);
}

CDeviceDataModel::DEVICE_INFO_READER g_InfoReader = &_LibraryInfo;
CDeviceDataModel::CORE_NAME_READER g_CoreNameReader = &_LibraryCoreName;

// A text pointer of the library's record; absent texts read as empty.
QString _RecordText(const char* text) { return text ? QString::fromLatin1(text) : QString(); }

// The top byte of the core id, taken as signed: 0x0E0000FF gives 14, while 0xFF000000 gives -1 and
// not 255. Family lists passed to SetFamilyList have to use the same signed values.
int _Family(U32 coreId) { return int(qint8(coreId >> 24)); }

} // namespace

CDeviceDataModel::CDeviceDataModel(QWidget* parent)
    : QAbstractItemModel(parent)
    , m_Parent(parent)
{
    setObjectName(QStringLiteral("DeviceDataModel"));
    Reload();
}

// The readers are global, so a replacement affects all models; null brings back the library's
// reader. Values already cached are not dropped here.
void CDeviceDataModel::SetReaders(DEVICE_INFO_READER info, CORE_NAME_READER coreName)
{
    g_InfoReader = info ? info : &_LibraryInfo;
    g_CoreNameReader = coreName ? coreName : &_LibraryCoreName;
}

// Index -1 with a null record asks the reader for the number of devices. A negative answer counts
// as none, so callers can loop up to the result.
int CDeviceDataModel::GetLibraryDeviceCount() { return qMax(0, g_InfoReader(-1, nullptr)); }

// One read fills every cache of the device; a negative index reads nothing and caches empty values.
void CDeviceDataModel::LoadDeviceInfo(int device)
{
    VANTLEARM_DEVICE_INFO record;
    std::memset(&record, 0, sizeof record);
    // Has to follow the memset, which would wipe it, and come before the read, since the record
    // states its own size to the reader.
    record.SizeOfStruct = sizeof record;
    if (device >= 0)
        g_InfoReader(device, &record);
    char coreName[64] = {};
    g_CoreNameReader(record.Core, coreName, sizeof coreName);
    // Guards the conversion below against a reader that fills all 64 bytes and leaves no
    // terminator.
    coreName[sizeof coreName - 1] = 0;
    DEVICE_CACHES& c = _Caches();
    c.Names.Add(device, _RecordText(record.sName));
    c.Manufacturers.Add(device, _RecordText(record.sManu));
    c.CoreNames.Add(record.Core, QString::fromLatin1(coreName));
    c.CoreIds.insert(device, record.Core);
    c.FlashSizes.insert(device, record.FlashSize);
    c.RamSizes.insert(device, record.RAMSize);
}

// This getter and the four after it share one scheme: if the cache lacks the device,
// LoadDeviceInfo fills all the tables at once, so asking for the name also makes the manufacturer,
// core and sizes available.
QString CDeviceDataModel::GetDeviceName(int device)
{
    if (!_Caches().Names.Has(device))
        LoadDeviceInfo(device);
    return _Caches().Names.Get(device);
}

QString CDeviceDataModel::GetManufacturer(int device)
{
    if (!_Caches().Manufacturers.Has(device))
        LoadDeviceInfo(device);
    return _Caches().Manufacturers.Get(device);
}

U32 CDeviceDataModel::GetCoreId(int device)
{
    if (!_Caches().CoreIds.contains(device))
        LoadDeviceInfo(device);
    return _Caches().CoreIds.value(device);
}

U32 CDeviceDataModel::GetFlashSize(int device)
{
    if (!_Caches().FlashSizes.contains(device))
        LoadDeviceInfo(device);
    return _Caches().FlashSizes.value(device);
}

U32 CDeviceDataModel::GetRamSize(int device)
{
    if (!_Caches().RamSizes.contains(device))
        LoadDeviceInfo(device);
    return _Caches().RamSizes.value(device);
}

// Looks in the cache only and returns an empty text for an unknown id. Call GetCoreId for a device
// with that core first, as data() does with its nested call, because that loads the name.
QString CDeviceDataModel::GetCoreName(U32 coreId) { return _Caches().CoreNames.Get(coreId); }

// Finds only names that are already cached, and the match is exact, including case. If several
// devices share a name, the one loaded first is returned; -1 means not found.
int CDeviceDataModel::FindDevice(const QString& name)
{
    const TEXT_CACHE& names = _Caches().Names;
    const int position = int(names.Texts.indexOf(name));
    return position < 0 ? -1 : names.FirstKeyOfText.value(position, -1);
}

// One MB is 1,024,000 bytes here, as the device database counts.
QString CDeviceDataModel::FormatSize(U32 bytes)
{
    const U32 k = bytes / 1024;
    // The switch to MB comes at 1000 KB, so 524288 bytes give "512 KB", 1024000 give "1 MB" and
    // 1048576 give "1.024 MB".
    if (k < 1000)
        return QString::number(k) + QStringLiteral(" KB");
    return QString::number(bytes / 1024000.0, 'g', 6) + QStringLiteral(" MB");
}

void CDeviceDataModel::Reload()
{
    beginResetModel();
    m_CurrentDevice = -1;
    m_Devices.clear();
    m_Shown.clear();
    m_Families.clear();
    DEVICE_CACHES& c = _Caches();
    c.Names.Clear();
    c.Manufacturers.Clear();
    c.CoreNames.Clear();
    c.CoreIds.clear();
    c.ColumnWidths.clear();
    m_Filters.clear();
    endResetModel();
}

// Needed after a font change, since GetColumnWidth otherwise keeps returning the widths measured
// first. The reset makes attached views ask again.
void CDeviceDataModel::ClearColumnWidths()
{
    beginResetModel();
    _Caches().ColumnWidths.clear();
    endResetModel();
}

void CDeviceDataModel::UpdateShownDevices()
{
    if (m_Families.isEmpty()) {
        if (m_Cores.isEmpty())
            m_Shown = m_Devices;
        return;
    }
    // With a family list, a device is shown if its family is listed and its core is too; an empty
    // core list accepts all cores. The order of m_Devices is kept.
    const QSet<int> families(m_Families.cbegin(), m_Families.cend());
    const QSet<int> cores(m_Cores.cbegin(), m_Cores.cend());
    m_Shown.clear();
    for (int device : m_Devices) {
        // May read the library once for each device not cached yet, so the first call with a
        // family list can be slow for a long device list.
        const U32 core = GetCoreId(device);
        // Core ids are compared as int, so an id from 0x80000000 up has to be in the core list as
        // the negative int with the same bits.
        if (families.contains(_Family(core)) && (cores.isEmpty() || cores.contains(int(core))))
            m_Shown.append(device);
    }
}

void CDeviceDataModel::SetDeviceList(const QList<int>& devices)
{
    // The reset has to enclose UpdateShownDevices because the number of rows changes; views and
    // the proxy drop their old indexes. The two setters below follow the same pattern.
    beginResetModel();
    m_Devices = devices;
    UpdateShownDevices();
    endResetModel();
}

void CDeviceDataModel::SetFamilyList(const QList<int>& families)
{
    beginResetModel();
    m_Families = families;
    UpdateShownDevices();
    endResetModel();
}

void CDeviceDataModel::SetCoreList(const QList<int>& cores)
{
    beginResetModel();
    m_Cores = cores;
    UpdateShownDevices();
    endResetModel();
}

void CDeviceDataModel::SetCurrentDevice(int device)
{
    m_CurrentDevice = device;
    // Reports the whole table as changed, since both the old and the new current row need new
    // colours. The filter row always exists, so the last row is valid even without devices.
    emit dataChanged(index(0, 0), index(rowCount() - 1, COL_COUNT - 1));
}

QModelIndex CDeviceDataModel::IndexOfDevice(int device) const
{
    const int position = int(m_Shown.indexOf(device));
    // Rows are shifted by one because of the filter row: the first shown device is in row 1.
    return position < 0 ? QModelIndex() : index(position + 1, 0);
}

// Gives -1 for the filter row and for rows past the end, so callers need no range check of their
// own.
int CDeviceDataModel::DeviceOfRow(int row) const { return row >= 1 ? m_Shown.value(row - 1, -1) : -1; }

QModelIndex CDeviceDataModel::index(int row, int column, const QModelIndex& parent) const
{
    // A row equal to the number of shown devices is still valid because of the filter row: with 3
    // devices, rows 0 to 3 exist and row 4 is refused.
    if (parent.isValid() || row < 0 || row > m_Shown.size() || column < 0 || column >= COL_COUNT)
        return QModelIndex();
    // The device number travels in the index's internal id. The signed step in the cast lets the
    // filter row's -1 survive the way there and back.
    return createIndex(row, column, quintptr(qintptr(DeviceOfRow(row))));
}

QModelIndex CDeviceDataModel::parent(const QModelIndex&) const { return QModelIndex(); }

int CDeviceDataModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_Shown.size()) + 1;
}

int CDeviceDataModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COL_COUNT; }

// An unset or emptied filter reads as "*", which is what the filter row displays and what the
// proxy takes as no restriction.
QString CDeviceDataModel::GetFilterText(int column) const
{
    const QString text = m_Filters.value(column);
    return text.isEmpty() ? QStringLiteral("*") : text;
}

QVariant CDeviceDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return ALIGN_LEFT_VCENTER;
    // Answered before the filter row is split off, so that row gets the same column widths. Only
    // the width carries information; the height is 0.
    if (role == Qt::SizeHintRole)
        return QSize(GetColumnWidth(column), 0);
    // The filter row has to be handled before the device lookup, because DeviceOfRow gives -1 for
    // it.
    if (index.row() == FILTER_ROW) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return GetFilterText(column);
        if (role == Qt::ToolTipRole)
            return QString();
        return QVariant();
    }
    const int device = DeviceOfRow(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (column) {
        case COL_MANUFACTURER: return GetManufacturer(device);
        case COL_DEVICE: return GetDeviceName(device);
        case COL_CORE: return GetCoreName(GetCoreId(device));
        case COL_NUM_CORES: return 1;
        case COL_FLASH_SIZE: return FormatSize(GetFlashSize(device));
        case COL_RAM_SIZE: return FormatSize(GetRamSize(device));
        default: return QVariant();
        }
    case Qt::BackgroundRole: return device == m_CurrentDevice ? QVariant(GUI_GetSelectionColor(true)) : QVariant();
    case Qt::ForegroundRole: return device == m_CurrentDevice ? QVariant(GUI_GetSelectionTextColor(true)) : QVariant();
    default: return QVariant();
    }
}

QVariant CDeviceDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const titles[COL_COUNT] = {"Manufacturer", "Device",     "Core",
                                                  "NumCores",     "Flash Size", "RAM Size"};
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < COL_COUNT)
        return tr(titles[section]);
    if (role == Qt::TextAlignmentRole)
        return ALIGN_LEFT_VCENTER;
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    return QVariant();
}

// Device rows are never selectable: the current device shows through its colours.
Qt::ItemFlags CDeviceDataModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.row() == FILTER_ROW)
        return Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

// Measures sample texts once per column and caches the result, also for other models. Without a
// parent widget there is no font, so 8 pixels per character are assumed: the manufacturer sample
// has 13 characters, giving 104 + 18 = 122. Columns without a sample get 70.
int CDeviceDataModel::GetColumnWidth(int column) const
{
    DEVICE_CACHES& c = _Caches();
    const auto it = c.ColumnWidths.constFind(column);
    if (it != c.ColumnWidths.cend())
        return *it;
    auto measure = [this](const QString& text) {
        return m_Parent ? QFontMetrics(m_Parent->font()).horizontalAdvance(text) : int(text.size()) * 8;
    };
    int width = 70;
    if (column == COL_MANUFACTURER)
        width = measure(QStringLiteral("Energy Micro_")) + 18;
    else if (column == COL_DEVICE)
        width = measure(QStringLiteral("STM32L152VC-A (allow opt. bytes)_"));
    else if (column == COL_CORE)
        width = measure(QStringLiteral("PowerPC (Nexus)____")) + 18;
    c.ColumnWidths.insert(column, width);
    return width;
}

// The map sorts by the lower-case key and drops texts that differ only in case, keeping the first
// spelling: "ST", "Atmel", "st" become "Atmel", "ST".
QStringList CDeviceDataModel::SortByLowerCase(QStringList texts)
{
    QMap<QString, QString> byLower;
    for (const QString& text : texts)
        if (!byLower.contains(text.toLower()))
            byLower.insert(text.toLower(), text);
    return byLower.values();
}

// Without a family list this returns the texts cached so far, in the order they were loaded, so it
// covers only devices that have been read. With one, it goes through the shown devices, loading as
// needed, and sorts. GetCoreNames works the same way.
QStringList CDeviceDataModel::GetManufacturers() const
{
    if (m_Families.isEmpty())
        return _Caches().Manufacturers.Texts;
    QStringList texts;
    for (int device : m_Shown)
        texts.append(GetManufacturer(device));
    return SortByLowerCase(texts);
}

QStringList CDeviceDataModel::GetCoreNames() const
{
    if (m_Families.isEmpty())
        return _Caches().CoreNames.Texts;
    QStringList texts;
    for (int device : m_Shown)
        texts.append(GetCoreName(GetCoreId(device)));
    return SortByLowerCase(texts);
}

// ---------------------------------------------------------------- proxy

CDeviceDataProxyModel::CDeviceDataProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

// The place of the star picks the test, ignoring case: "*VC" matches texts ending in VC, "STM32*"
// those starting with STM32, and "F4" without a star those containing it anywhere.
bool CDeviceDataProxyModel::MatchWildcard(const QString& text, const QString& pattern)
{
    if (pattern.startsWith(QLatin1Char('*')))
        return text.endsWith(pattern.mid(1), Qt::CaseInsensitive);
    if (pattern.endsWith(QLatin1Char('*')))
        return text.startsWith(pattern.chopped(1), Qt::CaseInsensitive);
    return text.contains(pattern, Qt::CaseInsensitive);
}

void CDeviceDataProxyModel::SetFilter(int column, const QString& text)
{
    CDeviceDataModel* source = Source();
    if (!source)
        return;
    // Both readings go through GetFilterText, where an empty text and "*" are equal, so clearing a
    // filter that was already open does not run the filter again.
    const QString before = source->GetFilterText(column);
    source->SetFilterText(column, text);
    if (source->GetFilterText(column) != before)
        invalidateFilter();
}

// Accepts edits in the filter row only. The row is checked on the source index because proxy rows
// are numbered after filtering and sorting.
bool CDeviceDataProxyModel::setData(const QModelIndex& index, const QVariant& value, int)
{
    const QModelIndex source = mapToSource(index);
    if (!source.isValid() || source.row() != 0)
        return false;
    SetFilter(source.column(), value.toString());
    return true;
}

void CDeviceDataProxyModel::sort(int column, Qt::SortOrder order)
{
    // Has to be stored before the base class sorts, because lessThan reads m_Order during that
    // call.
    m_Order = order;
    QSortFilterProxyModel::sort(column, order);
}

bool CDeviceDataProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    CDeviceDataModel* source = Source();
    // The filter row always passes; otherwise a filter without matches would hide the very cell
    // needed to change it.
    if (!source || sourceRow == 0)
        return true;
    // Takes the device number back out of the internal id that CDeviceDataModel::index stored.
    const int device = int(qintptr(source->index(sourceRow, 0, sourceParent).internalId()));
    // A device has to match the pattern of each column, and the first mismatch ends the check.
    for (int column = 0; column < CDeviceDataModel::COL_COUNT; ++column) {
        const QString pattern = source->GetFilterText(column);
        if (pattern == QLatin1String("*"))
            continue;
        QString text;
        if (column == CDeviceDataModel::COL_MANUFACTURER)
            text = CDeviceDataModel::GetManufacturer(device);
        else if (column == CDeviceDataModel::COL_DEVICE)
            text = CDeviceDataModel::GetDeviceName(device);
        else if (column == CDeviceDataModel::COL_CORE)
            text = CDeviceDataModel::GetCoreName(CDeviceDataModel::GetCoreId(device));
        else
            text = source->index(sourceRow, column, sourceParent).data().toString();
        if (!MatchWildcard(text, pattern))
            return false;
    }
    return true;
}

// The filter row stays first in both orders.
bool CDeviceDataProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // For a descending sort Qt calls this with the two sides swapped, so the filter row has to
    // count as the smallest in ascending order and the largest in descending order to come first
    // in both.
    if (left.row() == 0)
        return m_Order == Qt::AscendingOrder;
    if (right.row() == 0)
        return m_Order == Qt::DescendingOrder;
    return left.data().toString().compare(right.data().toString(), Qt::CaseInsensitive) < 0;
}
