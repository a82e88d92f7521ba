#pragma once
// CDockWindow: the dock frame around every tool window. A flat title bar whose close icon turns white on the
// highlighted bar while the content window has the focus, the content window's title, closing through the
// command Window.Close, the content window's shortcuts while the focus is on the frame, a size hint from
// the stored window state, and a floating frame brought back onto the screen when it would be lost.
// Beside the class: the dock-layout operations that describe a frame's place as area, row and column (for
// the window state text and the main window's layout). GUI thread only.
#include <QDockWidget>
#include <QList>

class CDockWindow : public QDockWidget
{
    Q_OBJECT
public:
    explicit CDockWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    static const char* const StyleSheetNormal;
    static const char* const StyleSheetActive;

    bool IsActive() const { return m_Active; }
    QSize sizeHint() const override;

    // Title-bar highlight of a frame.
    static void SetActive(QWidget* frame, bool active);
    // 22 when floating, else the main window's dock area of the frame.
    static int GetDockArea(QDockWidget* frame);
    static int GetFloatingX(QWidget* frame);
    static int GetFloatingY(QWidget* frame);
    static int GetStoredStateValue(QDockWidget* frame, int key);
    static QSize GetMinimumTitleSize(QWidget* frame);
    static bool HasVisibleResizeHandle(QWidget* widget);
    static void KeepOnScreen(QDockWidget* frame);
    static QList<QDockWidget*> GetTabifiedDocks(QDockWidget* frame);
    static QWidget* GetVisibleTabSibling(QWidget* frame);
    static QList<QDockWidget*> GetAreaDocks(int area);
    static QList<int> GetColumnPositions(int area);
    static QList<int> GetRowPositions(int area);
    static int GetColumnIndex(int area, int position);
    static int GetRowIndex(int area, int position);

public slots:
    void OnScreenCountChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_Active = false;
};
