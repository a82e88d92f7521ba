#pragma once
// The breakpoints data model: source breakpoints with their settings, the device's code breakpoints,
// data breakpoints and tracepoints mirrored on each reload, the rows of the "Break & Tracepoints" list,
// and the operations that queue the device jobs. Also the user-file lines and the relocation after the
// program file was rebuilt. GUI thread only.
#include "gui/breakpoints/bprecords.h"
#include "gui/framework/tablemodel.h"

#include <QMap>

#include <functional>
#include <utility>

// What the model needs of the device; tests put a fake behind it.
class IBreakpointDevice
{
public:
    virtual ~IBreakpointDevice() = default;
    virtual QList<BP_INFO> GetBreakpoints() = 0;
    virtual QList<WP> GetWatchpoints() = 0;
    virtual QList<TP> GetTracepoints() = 0;
    virtual bool IsConnected() = 0;
    virtual void SetBPHasCondition(U32 addr, bool has) = 0;
    virtual int SetBreakpoint(U32 addr, int state, int type) = 0;
    virtual int SetBreakpoints(const QList<U32>& addrs, int state, int type) = 0;
    virtual int ClearBreakpoint(U32 addr) = 0;
    virtual int ClearBreakpoints(const QList<U32>& addrs) = 0;
    virtual int ClearAllBreakpoints() = 0;
    virtual int SetWatchpoints(const QList<WP>& list) = 0;
    virtual int ClearWatchpoints(const QList<WP>& list) = 0;
    virtual int SetTracepoints(const QList<TP>& list) = 0;
    virtual int ClearTracepoints(const QList<TP>& list) = 0;
    virtual int ClearAllTracepoints() = 0;
    // Blocks until the last queued job of the type has run (a no-op for synchronous fakes).
    virtual void WaitForJob(int type) = 0;
};
// The real device behind the seam.
IBreakpointDevice* BPMODEL_GetDeviceAccess();

// The simplified text of a source line: from its open document, else from the file on disk.
QString BPMODEL_GetLineText(const CSrcLoc& loc);

// The line a breakpoint for a selected source line goes on: a line without code stands for the next line
// that has code, unless its file has unsaved edits.
CSrcLoc BPWIN_NextCodeSrcLoc(const CSrcLoc& loc);

// The code addresses of a source line that a breakpoint goes on, ascending; with moved, the addresses that
// gave way to the IT instruction of their block, each with that instruction's.
QList<U32> BPMODEL_GetSrcLineCodeAddrs(const CSrcLoc& loc, QList<std::pair<U32, U32>>* moved = nullptr);

enum
{
    BP_COL_CHECK = 0,
    BP_COL_TYPE = 1,
    BP_COL_LOCATION = 2,
    BP_COL_EXTRAS = 3,
    BP_NUM_COLS = 4,
    BP_MAX_RECORDS = 256,
};

class CBreakpointsDataModel : public CTableModel
{
    Q_OBJECT
public:
    explicit CBreakpointsDataModel(QObject* owner, IBreakpointDevice* device = nullptr);

    // ---- rows ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    using QObject::parent;
    QModelIndex parent(const QModelIndex& index) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void Clear() override;

    // The row's key (kind in the top bits) and kind.
    U64 GetRowKey(const QModelIndex& index) const;
    QString CellText(const QModelIndex& index, int column) const;

    // ---- records ----
    // Mirrors the device lists, keeps the settings of addresses that remain.
    void Reload();
    QList<CBreakpoint> GetCodeBreakpoints() const; // source breakpoints, then non-derived addresses
    CBreakpoint GetBreakpointByAddr(U32 addr) const;
    CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc& loc) const;
    CBreakpoint GetBreakpointByText(const QString& text) const;
    CBreakpoint GetBreakpointByKey(U64 key) const;
    const QList<CWatchpoint>& GetWatchpoints() const { return m_WPs; }
    const QList<TP>& GetTracepoints() const { return m_TPs; }
    // Stores the settings of a code breakpoint; false (and the error) when it is not set.
    bool UpdateBreakpoint(const CBreakpoint& bp);
    void StoreLastCondValue(U32 addr, U64 value);

    // ---- operations ----
    void SetBreakpoint(U32 addr, int state, int type);
    // Sets, re-types, enables, disables or (off) clears a source line's breakpoints.
    void SetSrcBreakpoint(const CSrcLoc& loc, int state, int type);
    void ClearSrcBreakpoint(const CSrcLoc& loc);
    void ClearAllBreakpoints();
    void SetAllBreakpointTypes(int type);
    void ReapplyAllBreakpoints();
    // Lists of more than BP_MAX_RECORDS records are refused with an error.
    bool SetWatchpoints(const QList<CWatchpoint>& list);
    bool ClearWatchpoints(const QList<CWatchpoint>& list);
    bool SetTracepoints(const QList<TP>& list);
    bool ClearTracepoints(const QList<TP>& list);
    void ClearAllTracepoints();

    // ---- user file ----
    QStringList GetRecordLines() const;
    void RestoreLine(const QString& line);
    CBreakpoint MergeRestoredBreakpoint(const CBreakpoint& restored) const;

    // ---- program rebuilt ----
    // Code breakpoints, then data breakpoints, then tracepoints follow their code or variables.
    void Relocate();
    void RelocateWatchpoints();
    void RelocateTracepoints();
    // A tracepoint set on a source line follows the line's code; one set on an address stays on an
    // instruction start.
    void RelocateSrcTracepoint(TP tp);
    void RelocateAddrTracepoint(TP tp);

signals:
    void ErrorReported(QString text);

private:
    struct ROW
    {
        int Kind = 0;
        U64 Key = 0;
        int Parent = -1; // index of the parent root row, -1 for roots
        QList<int> Children;
    };
    void _Error(const QString& text);
    bool _QueueList(qsizetype count, const char* what, const std::function<int()>& queue);
    void _BuildRows();
    void _ApplySettings(const CBreakpoint& bp);
    void _RelocateSrc(CBreakpoint bp, const QList<U32>& oldAddrs);
    void _RelocateAddr(CBreakpoint bp);
    const ROW* _Row(const QModelIndex& index) const;
    CBreakpoint _CodeRecord(const ROW& row) const;

    IBreakpointDevice* m_Device;
    QMap<U64, CBreakpoint> m_Src;  // by source key
    QMap<U32, CBreakpoint> m_Addr; // by address, the device's list
    QList<CWatchpoint> m_WPs;
    QList<TP> m_TPs;
    QList<ROW> m_Rows; // roots first in display order, then children
    QList<int> m_Roots;
};
