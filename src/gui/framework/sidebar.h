#pragma once
// CSideBar: the column of per-row marks beside a text view whose rows have code addresses (breakpoint,
// tracepoint and has-code marks, PC and call-site arrows drawn over them), with an optional column of
// execution counts coloured by the code profile. The owner computes the icons and address ranges of the
// visible rows (row 0 is the top row of its view) and hands them over; the side bar draws them, shows a
// row's execution profile as tool tip and reports presses.
#include "foundation/types.h"
#include "gui/framework/timer.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QRgb>
#include <QWidget>

class QMainWindow;

enum SIDEBAR_ICON
{
    SIDEBAR_ICON_BP_ON = 1,
    SIDEBAR_ICON_BP_DISABLED = 2,
    SIDEBAR_ICON_BP_ON_OTHER = 3,
    SIDEBAR_ICON_BP_DISABLED_OTHER = 4,
    SIDEBAR_ICON_TP_ON = 5,
    SIDEBAR_ICON_TP_DISABLED = 6,
    SIDEBAR_ICON_TP_ON_OTHER = 7,
    SIDEBAR_ICON_TP_DISABLED_OTHER = 8,
    SIDEBAR_ICON_HAS_CODE = 9,
    SIDEBAR_ICON_CALL_SITE = 10,
    SIDEBAR_ICON_PC = 11,
    SIDEBAR_ICON_TRACE_START = 12,
    SIDEBAR_ICON_TRACE_STOP = 13,
};

class CSideBar : public QWidget
{
    Q_OBJECT
public:
    struct RANGE
    {
        U32 Start = 0;
        U32 Size = 0;
    };
    // What the counter column shows on a row.
    struct COUNTER
    {
        QRgb Color = 0xFF000000u; // opaque black: no colour
        bool HasCount = false;
        U64 Count = 0;
        bool Marked = false;
    };

    explicit CSideBar(QWidget* parent = nullptr);

    void Clear();
    void LoadIcons();
    void ScaleIcons(int size);
    void SetIcons(const QList<int>& rows, const QList<int>& firstIds, const QList<int>& secondIds);
    void SetRowRanges(const QList<int>& rows, const QList<U32>& starts, const QList<U32>& ends);
    void SetCounterFont(const QFont& font);
    void UpdateWidth();
    void DrawIcon(int id, int x, int y, QPainter* painter);

    int GetRowCount() const { return RowHeight ? height() / RowHeight + 1 : 0; }
    int GetIconColumnWidth() const { return ShowIcons ? RowHeight + 1 : 0; }
    // Digits of the largest execution count among the rows with a range: 1 to 17.
    int GetMaxCounterDigits() const;
    // Rows drawn lighter and bold: in the disassembly window the rows without an instruction, elsewhere
    // the rows whose range spans instructions (a source line, not one of its instructions).
    bool IsRowMarked(int row) const;
    COUNTER GetRowCounter(int row) const;
    // Fills the application tool tip with the execution profile of the row at p (side bar coordinates).
    void ShowRowToolTip(const QPoint& p);
    // Test access.
    QSize GetScaledSize(int id) const { return ScaledPixmaps.value(id).size(); }
    int GetFirstIcon(int row) const { return FirstColumnIcons.value(row); }
    int GetSecondIcon(int row) const { return SecondColumnIcons.value(row); }
    RANGE GetCoveringRange() const { return CoveringRange; }
    QHash<int, RANGE> GetRowRanges() const { return RowRanges; }

    QSize sizeHint() const override { return QSize(FixedWidth, 1000000); }

    int RowHeight = 0;
    int DigitWidth = 0;
    int FixedWidth = 20;
    bool ShowCounters = false;
    bool ShowIcons = true;
    bool ActiveLook = false;
    CTimer* UpdateTimer = nullptr;
    CTimer* ToolTipDelayTimer = nullptr;

signals:
    void MouseClicked(int row, int button);
    void StateChanged();

public slots:
    void OnUpdateTimerTimeout();
    void OnToolTipDelayTimerTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintIcons(QPainter& painter);
    void PaintCounters(QPainter& painter);
    bool IsDisassemblyOwner() const;
    QPixmap _ScaleIcon(int id, int size) const;

    QMainWindow* OwnerWindow = nullptr;
    RANGE CoveringRange;
    QHash<int, RANGE> RowRanges;
    QMap<int, QPixmap> Pixmaps;
    QMap<int, QPixmap> ScaledPixmaps;
    QMap<int, int> FirstColumnIcons;
    QMap<int, int> SecondColumnIcons;
    int IconsRowHeight = 0; // the row height the icons were last repainted at
};
