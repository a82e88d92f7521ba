#pragma once
// CRegistersDataModel: the register tree of the registers window. It loads the CPU register set file of
// the core and the device files of the project's peripherals (CMSIS-SVD) into one tree with the roots
// "CPU" and "Peripherals", keeps the values read for core, coprocessor and peripheral registers, turns
// them into the texts of the "Value" column and writes edited values within the write constraints through
// the target commands. GUI thread only.
#include "gui/framework/tablemodel.h"
#include "gui/variables/registeritem.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QMultiMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CDeviceEventListener;
class CLongWork;
#include "foundation/xml.h"

enum SVD_FILE_TYPES
{
    SVD_CPU = 0,
    SVD_DEVICE = 1,
    SVD_UNKNOWN = 2,
};

enum REGISTER_MODEL_COLUMNS
{
    REG_COL_NAME = 0,
    REG_COL_AUTO = 1,
    REG_COL_VALUE = 2,
    REG_COL_ADDRESS = 3,
    REG_COL_DESCRIPTION = 4,
    REG_NUM_COLUMNS = 5,
};

// Item data roles of this model.
enum
{
    ROLE_REG_RAW_VALUE = 33,
    ROLE_REG_ITEM_KIND = 48,
    ROLE_REG_SHOWN_NAME = 52,
};

class CRegistersDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CRegistersDataModel(QObject* owner);
    ~CRegistersDataModel() override;

    // ---- loading ----
    void Load(const QStringList& files);
    void Clear() override;
    bool HasCpuSvdFile(const QString& path) const;
    bool HasPeripheralSvdFile(const QString& path) const;
    QStringList GetLoadedFiles() const { return m_LoadedFiles; }
    const QList<CRegisterItem*>& GetRootItems() const { return m_Roots; }
    QList<CRegisterItem*> GetItemsOfType(int kind) const;

    // ---- item model ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex&) const override { return true; }
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    int RefreshItem(const QModelIndex& index) override;
    int UpdateItem(const QModelIndex& index) override;

    static CRegisterItem* ItemOf(const QModelIndex& index);
    QModelIndex IndexOf(const CRegisterItem* item, int column = 0) const;
    QString GetText(const QModelIndex& index) const;
    QString GetDisplayText(const QModelIndex& index) const;
    QString GetShownName(const QModelIndex& index) const;
    QString GetAddressText(const QModelIndex& index) const;
    QVariant GetAutoCheckState(const QModelIndex& index) const;
    bool ToggleAuto(const QModelIndex& index);
    bool GetLockState(const QModelIndex& index) const;
    QString GetToolTip(const QModelIndex& index) const;

    // ---- look-ups ----
    int GetVantleRegIdx(const QString& name) const;
    QStringList GetRegNames(int index, bool isProbeIndex) const;
    QString GetRegNameAlias(const QString& name) const;
    CRegister* GetCPReg(const QString& id) const;
    void RemapCpuModeRegs(U32 mode);
    // Looks the registers that the files give without an index up by name again (the probe knows its
    // registers once it is connected).
    void ResolveRegIndices();
    QList<CRegister*> GetRegsOfIndex(U32 index) const { return m_RegIndexMap.values(index); }

    // ---- values ----
    void SetRegValues(U32 count, const U32* indices, const U64* values, const U8* states, bool onlyMatchingGroups);
    void OnReadRegDone(U32 index, U64 value, bool failed);
    void OnReadCPRegDone(const char* id, U64 value, bool failed);
    void OnReadMemDone(U32 addr, U32 count, const U8* data, const U8* states);
    void ResetValues();
    U64 GetRegValue(int index, bool* known) const;
    U64 GetValue(const CRegisterItem* reg, bool* valid) const;
    U64 GetFieldValue(const CRegisterItem* field, bool* valid) const;
    QString GetValueText(const QModelIndex& index) const;
    QString GetFlagsText(const CRegisterItem* reg) const;
    void SetFieldDisplayFormat(U8 format) { m_FieldFormat = format; }
    U8 GetFieldDisplayFormat() const { return m_FieldFormat; }

    // ---- writing ----
    bool SetValueText(const QModelIndex& index, const QString& text);
    bool ParseValue(const QModelIndex& index, const QString& text, U64* value) const;
    bool WriteValue(CRegisterItem* item, U64 value, U64 mask, U32 shift, U64 current);
    bool CheckWriteConstraint(const CRegisterItem* item, U64 value, U64 current) const;

    // Peripheral registers whose "Auto" box is set among the given rows (the periodic refresh).
    static bool IsAutoRefreshed(const CRegisterItem* item);

    // The innermost frame is shown (no caller's frame is selected in the call stack).
    virtual bool IsCurrentFrameShown() const;

    // The listener that receives this model's read results (the window); null: no reads are asked.
    void SetListener(CDeviceEventListener* listener) { m_Listener = listener; }

protected:
    // Target access, replaced by tests.
    virtual bool IsTargetConnected() const;
    virtual bool IsTargetHalted() const;
    virtual bool IsBMAAvailable() const;
    // Performs a target command (Target.SetReg, Target.WriteU32/16/8); its numeric result, -1 when it could
    // not be performed.
    virtual I64 PerformCommand(const QString& name, const QString& arg0, const QString& arg1);
    // The probe's index of a register name; -1 when unknown.
    virtual int FindProbeRegIndex(const QString& name) const;
    // The core support plugin's map of a logical register number; -1 without one.
    virtual int MapLogicalReg(U32 number) const;
    // Prints a line to the console in the colour of warnings and errors.
    virtual void PrintError(const QString& text);
    bool IsUpdateStateShown() const override { return false; }

private:
    friend class CSvdReader;
    void _ClearAll();
    void _ReadCpuFile(const QString& path, CXmlDocument* doc);
    void _ReadDeviceFile(const QString& path, CXmlDocument* doc);
    void _AttachPeripheral(CPeripheral* peripheral, CRegisterItem* container);
    void _TidyPeripherals(CRegisterItem* container);
    static void _SetParents(CRegisterItem* item);
    void _AttachRegister(CRegister* reg, CRegisterItem* group);
    void _Register(int kind, CRegisterItem* item, bool multi);
    void _Unregister(int kind, CRegisterItem* item);
    CRegisterItem* _Find(int kind, const QString& name) const;
    void _ReadGroupRegs(CRegisterItem* group);
    static std::vector<U32> _GroupReadIndices(const CRegisterItem* group);
    void _ReadRegister(CRegister* reg);
    void _LoadFrameRegs();
    void _RebuildIndexMap();
    QList<CRegisterItem*> _ShownItems(int column) const;
    void _MarkCurrent(const QModelIndex& index);
    bool _IsShownOutdated(const QModelIndex& index) const;
    bool _WriteRegister(CRegister* reg, U64 word);
    CRegister* _RegisterOf(CRegisterItem* item) const;

    // kind -> name -> items, the latest last
    QHash<int, QMultiMap<QString, CRegisterItem*>> m_Registry;
    QList<CRegisterItem*> m_Roots;
    QMap<U64, QByteArray> m_MemValues;
    QMap<U64, QByteArray> m_MemStates;
    QMultiMap<U32, CRegister*> m_RegIndexMap;
    QMap<U32, U64> m_RegValues;
    QMap<U32, U64> m_CPRegValues;
    QMap<U32, int> m_FileKinds;
    QStringList m_LoadedFiles;
    // The value cell as a view draws it (its text and the colours of its change mark), and as a view was last
    // given it per row: a read repaints only the rows it changes.
    struct SShownValue
    {
        QString Text;
        QRgb Fore = 0;
        QRgb Back = 0;
        bool operator==(const SShownValue& other) const = default;
    };
    SShownValue _ShownValue(const QModelIndex& cell) const;
    mutable QHash<const CRegisterItem*, SShownValue> m_ShownValues;
    U32 m_CpuMode = 0;
    U8 m_FieldFormat = 2;
    CDeviceEventListener* m_Listener = nullptr;
};

// The djb2 hash of a lower-cased path, the key of the file kinds.
U32 SVD_PathKey(const QString& path);
// The base type id of an SVD type name ("uint", "float", "double", ...); 0 for a name that is none.
U32 SVD_TypeIdOfName(const QString& name);
// Replaces two blanks by one until no two remain.
QString SVD_CollapseSpaces(QString text);
// The number syntax of the device files: scale letters, "#" binary, C prefixes.
bool SVD_ReadNumber(const XML_NODE* parent, const char* name, U64* value);
QStringList SVD_ParseDimIndex(const QString& text);
// Reads and parses a register description file away from the GUI thread, which meanwhile does the long
// work's turns; null for a file too small to describe anything, or when the user cancelled (cancelled set).
std::shared_ptr<CXmlDocument> SVD_ParseFile(const QString& path, CLongWork& work, bool* cancelled);
// Dim arrays larger than this are refused with a message naming the file and the element.
enum
{
    SVD_MAX_DIM = 4096,
    SVD_MAX_ITEMS_PER_FILE = 200000,
};
