#pragma once
// CPowerGraphWindow ("Power Graph"): the probe's current on channel 0, traced while connected and fed
// from the power sample store into the graph. A probe without power trace refuses the start (the device
// logs why) and the graph stays empty. GUI thread only.
#include "gui/framework/window.h"
#include "gui/graphs/graphoffset.h"
#include "gui/graphs/graphstate.h"

#include <QTimer>

#include <memory>

class CGraphWidget;
class QLabel;
class QMenu;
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
    // Moves the graph cursor to the time (us) of a sample, the table's row with it when asked, and tells
    // the timeline when asked (only while halted and not setting the offset).
    void SyncCursor(double time, bool syncTable, bool notifyTimeline);
    QString GetName() const override;
    QString GetStatusText() override;
    void StartPowerTrace();
    void StopPowerTrace();
    // Empties the store and the graph.
    void ClearData();
    // One feed step: at most 10,000 stored samples not yet fed go into the raw curve (graph 0) and the
    // moving-average curve (graph 1); the work timer takes the next step while a backlog remains.
    void FeedGraph();
    bool HasFailed() const { return m_Failed; }
    // The read timer runs: the window polls the probe for samples.
    bool IsReading() const { return m_ReadTimer.isActive(); }
    // Window of the average box in ms, 0 for none.
    int GetTimeAverage() const { return m_TimeAverageMs; }
    void SetTimeAverage(int ms);
    // Moving-average length in samples (0, 10, 100 or 1000).
    int GetSampleAverage() const { return m_SampleAverage; }
    QMenu* AverageMenu() const { return m_AverageMenu; }
    QMenu* TimeAverageMenu() const { return m_TimeAverageMenu; }
    QWidget* AverageBox() const { return m_AverageBox; }
    QString GetAverageText() const;
    // The time the average box's window ends at: the mouse time while halted, else the newest sample.
    U64 GetAverageEndTime() const;
    void UpdateAverageBox();
    CGraphTimeOffset& Offset() { return *m_Offset; }
    bool IsEscapeKeyOpActive() override;
    void CancelOperation() override;
    // The maximum sample count limits the store.
    void SetPreference(int id, I64 value) override;

    QAction* actionPowerGraphClearData;
    QAction* actionPowerGraphSetOffset;
    QAction* actionPowerGraphSetSync;
    QAction* actionPowerGraphShowToolbar;
    QAction* actionPowerGraphShowLegend;
    QAction* actionPowerGraphUniformSampleSpacing;

    // ---- window state in the user file ----
    QList<int> GetStateKeys() override;
    int GetStateKeyId(QString name) override;
    QString GetStateKeyName(int id) override;
    QString GetStateValueText(int id) override;
    bool SetStateValue(QString name, QString value) override;

    // Opening traces; closing stops the trace; a closed project takes its samples along.
    void OnOpened() override;
    void OnClosed() override;
    void OnProjectFileClosed(QString path) override;
    // A sampling rate set elsewhere (console, project script) restarts the trace as the combo does.
    void OnSysVarChanged(int index, I64 value) override;

public slots:
    void OnTimeSelected(I64 time) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceAboutToDisconnect() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceRunToSymbolDone(U32 pc) override;
    void OnDeviceStartPowerTraceDone(U32 mask, U32 hz, U32 a2, U32 a3) override;
    void OnDeviceStartPowerTraceFailed(U32 mask, U32 hz, U32 a2, U32 a3) override;
    void OnDeviceReadPowerTraceDone(U32 samples, U32 read, void* data) override;

private:
    // Reads while the window is open and the probe traces; every completion decides whether to go on.
    void _StartReadTimer();
    // After a halt or a step: reading with fresh counts until the remainder is in or the reads run dry.
    void _ReadRemainder();
    void _StartRepaintTimer();
    // After a halt: no more reading, the cursor on the newest sample.
    void _StopReading();
    void _OnReadTimer();
    void _OnRepaintTimer();
    // Index of the clear-event combo: 0 on resume, 1 on reset, 2 never.
    int _ClearEvent() const;
    void _OnClearDataAction();
    void _OnSampleAverageChosen(QAction* action);
    void _OnTimeAverageChosen(QAction* action);
    void _FeedAverage(U64 from, U64 to);
    // The graph is rebuilt from the store with the times the spacing gives.
    void _OnUniformSpacing(bool on);
    GRAPH_STATE_TARGETS _StateTargets() const;

    CGraphWidget* m_Graph;
    QToolBar* m_ToolBar;
    QTabWidget* m_Tabs;
    CTableWidget* m_Table;
    CPowerTraceDataModel* m_Model;
    int m_TimeAverageMs = 100;
    int m_SampleAverage = 0;
    double m_RunningAverage = 0;
    QMenu* m_AverageMenu;
    QMenu* m_TimeAverageMenu;
    QWidget* m_AverageBox;
    QLabel* m_AverageTitle;
    QLabel* m_AverageValue;
    std::unique_ptr<CGraphTimeOffset> m_Offset;
    QTimer m_ReadTimer;
    QTimer m_WorkTimer;
    QTimer m_RepaintTimer;
    int m_RepaintTicks = 0;
    I64 m_RunToAddr = -1; // none yet
    int m_ReadsWhileHalted = 0;
    U64 m_Fed = 0;
    U64 m_AverageFed = 0;
    int m_EmptyReads = 0;
    bool m_RestartPending = true;
    bool m_Failed = false;
};
