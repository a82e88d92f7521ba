#pragma once
// CPowerGraphWindow ("Power Graph"): the probe's current on channel 0, traced while connected and fed
// from the power sample store into the graph. A probe without power trace refuses the start (the device
// logs why) and the graph stays empty. GUI thread only.
#include "gui/framework/window.h"
#include "gui/graphs/graphstate.h"

#include <QTimer>

class CGraphWidget;
class CPowerTraceDataModel;
class CTableWidget;
class QTabWidget;
class QToolBar;

class CPowerGraphWindow : public CWindow
{
    Q_OBJECT
public:
    explicit CPowerGraphWindow(QWidget* parent = nullptr);
    ~CPowerGraphWindow() override;

    CGraphWidget* Graph() const { return m_Graph; }
    CTableWidget* Table() const { return m_Table; }
    CPowerTraceDataModel* Model() const { return m_Model; }
    QTabWidget* Tabs() const { return m_Tabs; }
    // Moves the graph cursor and the table's row to the time (us) of a sample.
    void SyncCursor(double time, bool moveGraph, bool moveTable);
    QString GetName() const override;
    QString GetStatusText() override;
    void StartPowerTrace();
    void StopPowerTrace();
    // Empties the store and the graph.
    void ClearData();
    // Moves the stored samples not yet fed into graph 0.
    void FeedGraph();
    bool HasFailed() const { return m_Failed; }
    // Window of the average box in ms, 0 for none.
    int GetTimeAverage() const { return m_TimeAverageMs; }

    QAction* actionPowerGraphShowToolbar;
    QAction* actionPowerGraphShowLegend;
    QAction* actionPowerGraphUniformSampleSpacing;

    // ---- window state in the user file ----
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;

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
    // The graph is rebuilt from the store with the times the spacing gives.
    void _OnUniformSpacing(bool on);
    GRAPH_STATE_TARGETS _StateTargets() const;

    CGraphWidget* m_Graph;
    QToolBar* m_ToolBar;
    QTabWidget* m_Tabs;
    CTableWidget* m_Table;
    CPowerTraceDataModel* m_Model;
    int m_TimeAverageMs = 100;
    QTimer m_ReadTimer;
    U64 m_Fed = 0;
    int m_EmptyReads = 0;
    bool m_RestartPending = true;
    bool m_Failed = false;
};
