#pragma once
// The application's one tool tip: a heading, an optional description and label/value rows, drawn in the
// palette's tool-tip colours. It shows after a delay, follows the mouse in steps of at least 3 pixels,
// hides when the mouse leaves the application's windows, and can be blocked for a while. Shown only while
// the preference PREF_SHOW_TOOLTIPS is on. GUI thread only.
#include "gui/framework/timer.h"

#include "foundation/types.h"

#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QWidget>

class CToolTip : public QWidget
{
    Q_OBJECT
public:
    static CToolTip* Instance();

    // The heading; assigned before the items, which lay the tip out.
    void SetTitle(const QString& text) { Text = text; }
    void SetDescription(const QString& text);
    void SetItems(const QStringList& labels, const QStringList& values);
    QString GetText() const { return Text; }
    void Clear();
    void Hide();
    void ShowAt(const QPoint& globalPos, int delayMs);
    I64 BlockFor(int ms);
    QSize sizeHint() const override { return m_Size; }

    QString GetHeaderText() const { return m_HeaderText; }
    QString GetDescriptionLine() const { return m_DescriptionLine; }
    QRect GetHeaderBand() const { return m_HeaderBand; }
    QRect GetDescriptionBand() const { return m_DescriptionBand; }
    QPoint GetAnchor() const { return m_Anchor; }
    bool IsShowPending() const { return m_Request.Pending && m_Request.Show; }
    bool IsHidePending() const { return m_Request.Pending && !m_Request.Show; }
    // The tip's top-left for a request at p (placed below right of the pointer, or left of or above it
    // near the screen's edges).
    QPoint GetPlacement(const QPoint& p) const;

    QStringList Labels;
    QStringList Values;
    QString Text;
    QString Description;

public slots:
    void OnShowTimerTimeout();
    void OnWatchdogTimerTimeout();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CToolTip();
    void Layout();
    void StartHide();

    struct Request
    {
        bool Pending = false;
        bool Show = false;
        QPoint Position;
    };
    CTimer* m_ShowTimer;
    CTimer* m_WatchdogTimer;
    Request m_Request;
    QSize m_Size{-1, -1};
    I64 m_BlockTime = 0;
    int m_LabelWidth = 0;
    int m_ValueWidth = 0;
    int m_LineSpacing = 0;
    QPoint m_Anchor{0, 0};
    // From the last layout.
    QString m_HeaderText;
    QString m_DescriptionLine;
    QRect m_HeaderBand;
    QRect m_DescriptionBand;
    int m_W = 0;
};
