#pragma once
// The application's one status bar: status text or progress text with a progress bar, the active window's
// status and the connection information. Setters only store their value and start a 50 ms single-shot
// refresh, so a burst of updates costs one repaint. Temporary messages of the standard status-bar call are
// taken over into the status label, where they stay until the next one. GUI thread only.
#include "gui/framework/timer.h"

#include <QFont>
#include <QStatusBar>

class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;

class CStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    // The application's status bar, created with the parent on first use.
    static CStatusBar* Instance(QWidget* parent = nullptr);
    explicit CStatusBar(QWidget* parent = nullptr);
    ~CStatusBar() override;

    // Progress callbacks of the table export (each creates the bar without parent when none exists yet).
    static void ProgressStart(int from, int to, const QString& text);
    static void ProgressEnd();
    static void ProgressStep(int value);

    QLabel* GetStatusLabel() const { return m_LabelStatus; }
    QLabel* GetWindowStatusLabel() const { return m_LabelWindowStatus; }
    QLabel* GetConnectionLabel() const { return m_LabelConnectionInfo; }
    QProgressBar* GetProgressBar() const { return m_ProgressBar; }
    bool IsRefreshPending() const { return m_Timer->isActive(); }

public slots:
    void SetProgressValue(int value);
    int GetProgressValue();
    int GetWindowActionTextWidth();
    void StartProgress(int minimum, int maximum);
    void EndProgress();
    bool WasCanceled();
    void SetStatusMessage(const QString& text);
    void SetProgressMessage(const QString& text);
    void SetConnectionInfo(const QString& text);
    void SetActiveWindowStatus(const QString& text);
    void SetFont(const QFont& font);
    void OnTempStatusMsgChanged(const QString& text);
    void OnButtonCancelClicked();
    void OnTimerTimeout();

private:
    void StartRefresh();
    void Refresh();

    CTimer* m_Timer;
    QWidget* m_Container;
    QFrame* m_FrameStatus;
    QLabel* m_LabelStatus;
    QFrame* m_FrameProgressBar;
    QProgressBar* m_ProgressBar;
    QFrame* m_FrameCursorInfo;
    QLabel* m_LabelWindowStatus;
    QFrame* m_FrameConnectionInfo;
    QLabel* m_LabelConnectionInfo;
    int m_ProgressValue = 0;
    int m_ProgressMax = 0;
    int m_ProgressMin = 0;
    QString m_StatusMessage;
    QString m_ProgressMessage;
    QString m_TempMessage;
    QString m_ConnectionInfo;
    QString m_WindowStatus;
    bool m_Canceled = false;
    bool m_ProgressShown = false;
    bool m_EndRequested = false;
};
