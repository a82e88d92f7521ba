#pragma once
// The time offset between a graph window's samples and the timeline, shared by both graph windows. While
// synchronisation is on the offset is the graph's end-time offset, so the timeline time of a cursor position
// is its distance to the data end. The offset is set by its command with a time text, or interactively:
// the command without a text marks the cursor, the user moves it and Enter takes the distance. GUI thread
// only.
#include "foundation/types.h"

#include <QString>

class CGraphWidget;
class QAction;

class CGraphTimeOffset
{
public:
    CGraphTimeOffset(CGraphWidget* graph, int offsetCommand, int syncCommand, QAction* setOffsetAction);

    double GetOffset() const { return m_Offset; }
    bool IsSynchronized() const { return m_Sync; }
    bool IsOffsetMode() const { return m_OffsetMode; }
    // The Set Offset command: a time text sets the offset ("invalid parameter" when it is no time);
    // without one, interactive setting begins.
    void OnSetOffsetCommand();
    // The Set Synchronization command; false when it did not come with exactly one argument.
    bool OnSetSyncCommand();
    void Begin();
    // Enter: the distance the cursor moved becomes the offset, through the command. False outside offset mode.
    bool Accept();
    // Escape: the cursor goes back to the mark, the offset stays 0. False outside offset mode.
    bool Cancel();
    // The timeline time in ns of a graph time in us: 0 at the data end, negative before it.
    I64 TimelineTime(double time) const;

private:
    CGraphWidget* m_Graph;
    QAction* m_SetOffsetAction;
    int m_OffsetCommand, m_SyncCommand;
    double m_Offset = 0; // us
    double m_Anchor = 0;
    bool m_Sync = true;
    bool m_OffsetMode = false;
};
