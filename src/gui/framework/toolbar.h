#pragma once
// The main window's tool bars. Closing one goes through the command Toolbar.Close (whose handler hides it),
// and each describes its place as one line of the project's user file:
//   OpenToolbar="Title", Floating=0, x=1, y=0
// (floating: x and y in pixels; docked: column within its row and row among the tool-bar rows).
#include "foundation/types.h"

#include <QList>
#include <QString>
#include <QToolBar>

class CToolBar : public QToolBar
{
    Q_OBJECT
public:
    enum STATE_KEY
    {
        KEY_OPEN_TOOLBAR = 0,
        KEY_FLOATING = 1,
        KEY_X = 2,
        KEY_Y = 3,
        NUM_STATE_KEYS = 4,
    };
    static constexpr int FLOATING = 22; // stored "Floating" of a floating tool bar
    static constexpr int DOCKED = 4;    // Qt's top tool-bar area

    explicit CToolBar(QWidget* parent = nullptr);

    static void GetStateText(QToolBar* bar, QString& line);
    // Checks that the line names this tool bar (by the hash of its title) and stores its values; false,
    // changing nothing, otherwise.
    bool ApplyStateText(const QString& line);
    int GetStateValue(int key) const;

    // The CToolBar descendants of the main window.
    static QList<CToolBar*> FindToolBars();
    // Rows and columns of the visible tool bars, by their positions.
    static QList<int> GetRowPositions();
    static int GetRowIndex(int y);
    static QList<int> GetColumnPositions(int y);
    static int GetColumnIndex(int x, int y);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int m_State[NUM_STATE_KEYS] = {};
};
