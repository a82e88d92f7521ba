#pragma once
// CPowerGraphWindow ("Power Graph"): the probe's current on channel 0, traced while connected and fed
// from the power sample store into the graph. A probe without power trace refuses the start (the device
// logs why) and the graph stays empty. GUI thread only.
#include "gui/framework/window.h"

#include <QTimer>

class CGraphWidget;

class CPowerGraphWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CPowerGraphWindow(QWidget* parent = nullptr);
    ~CPowerGraphWindow() override;

    CGraphWidget* Graph() const { return m_Graph; }
    QString GetName() const override;
    QString GetStatusText() override;
    void StartPowerTrace();
    void StopPowerTrace();
    // Empties the store and the graph.
    void ClearData();
    // Moves the stored samples not yet fed into graph 0.
    void FeedGraph();
    bool HasFailed() const { return m_Failed; }

protected:
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceAboutToDisconnect() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStartPowerTraceDone(U32 mask, U32 hz, U32 a2, U32 a3) override;
    void OnDeviceStartPowerTraceFailed(U32 mask, U32 hz, U32 a2, U32 a3) override;
    void OnDeviceReadPowerTraceDone(U32 samples, U32 read, void* data) override;

private:
    void _OnReadTimer();

    CGraphWidget* m_Graph;
    QTimer m_ReadTimer;
    U64 m_Fed = 0;
    int m_EmptyReads = 0;
    bool m_RestartPending = true;
    bool m_Failed = false;
};
