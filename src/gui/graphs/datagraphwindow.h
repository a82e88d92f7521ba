#pragma once
// CDataGraphWindow ("Data Graph"): C expressions sampled by the probe's high-speed sampling while the
// target runs, one curve each. The window merges the expressions' target ranges into the sampling blocks,
// reads the records every 25 ms while sampling is active and evaluates every expression over each
// record's bytes. GUI thread only.
#include "expr/expression.h"
#include "gui/framework/window.h"
#include "gui/graphs/hssbuffer.h"

#include <QList>
#include <QTimer>

class CGraphWidget;
class QTreeWidget;

class CDataGraphWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CDataGraphWindow(QWidget* parent = nullptr);
    ~CDataGraphWindow() override;

    CGraphWidget* Graph() const { return m_Graph; }
    QTreeWidget* List() const { return m_List; }
    int GetExpressionCount() const { return int(m_Items.size()); }
    QString GetName() const override;
    QString GetStatusText() override;

    QAction* actionDataGraphAdd;
    QAction* actionDataGraphRemove;
    QAction* actionDataGraphClearData;

public slots:
    // Adds an expression; the refusal text, or empty when it was added.
    QString AddItem(QString text);
    void RemoveItem(QString text);
    void Clear() override;
    void ClearData();

protected:
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceAboutToResume(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStartHSSDone(U32 count, void* blocks, U32 period, U32 period2) override;
    void OnDeviceStartHSSFailed(U32 count, void* blocks, U32 period, U32 period2) override;
    void OnDeviceReadHSSDone(U32 size, U32 read, U8* data) override;
    void OnDeviceReadHSSFailed(U32 size) override;
    void OnDeviceAboutToDisconnect() override;

private:
    struct ITEM
    {
        CExpression expression;
        QAddrRanges ranges;
    };
    void _OnAdd();
    void _OnRemove();
    void _StartSampling();
    void _StopSampling();
    void _OnReadTimer();
    void _UpdateList();

    CGraphWidget* m_Graph;
    QTreeWidget* m_List;
    QList<ITEM> m_Items;
    QAddrRanges m_Blocks;
    CHSSBuffer m_Buffer;
    QTimer m_ReadTimer;
    U64 m_TimeBase = 0; // where this run's records start on the curves' time axis
    U64 m_MaxDelta = 0;
    U64 m_MaxDeltaTime = 0;
    U64 m_LastTime = 0;
    bool m_Sampling = false; // a start job succeeded and no stop was sent
    bool m_Halting = false;  // the target halted: one more read, then the sampling stops
    bool m_StartPending = false;
};
