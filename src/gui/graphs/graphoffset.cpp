/*
 * Turns a time text or a cursor move into the offset between a graph's samples and the timeline.
 * Interactive setting runs from Begin, which marks the cursor, to Accept or Cancel; Accept hands
 * the distance to the offset command as text, the same form a typed offset has. The offset is held
 * here as well as in the graph's view, so it survives while synchronisation is off and the view's
 * copy is 0.
 */
#include "gui/graphs/graphoffset.h"

#include "foundation/diag.h"
#include "foundation/numfmt.h"
#include "gui/graphs/graphwidget.h"
#include "script/actionregistry.h"

#include <cmath>

namespace {
constexpr double SAME = 1e-15;
constexpr int MSG_SET_OFFSET = 101;
} // namespace

CGraphTimeOffset::CGraphTimeOffset(CGraphWidget* graph, int offsetCommand, int syncCommand, QAction* setOffsetAction)
    : m_Graph(graph)
    , m_SetOffsetAction(setOffsetAction)
    , m_OffsetCommand(offsetCommand)
    , m_SyncCommand(syncCommand)
{}

void CGraphTimeOffset::OnSetOffsetCommand()
{
    const QString text = ACTION_GetArg(m_OffsetCommand);
    if (!text.trimmed().isEmpty()) {
        bool ok = false;
        const double ns = TextUtil::ParseDouble(text, UNIT_KIND_TIME, &ok);
        if (!ok || !std::isfinite(ns)) {
            ACTION_SetResult(m_OffsetCommand, QStringLiteral("invalid parameter"), text);
            return;
        }
        // The fraction of a nanosecond is cut before the change to microseconds: 1500.7 ns gives
        // 1.5.
        m_Offset = std::trunc(ns) / 1000;
        m_Graph->View().endTimeOffset = m_Offset;
        m_Graph->Refresh();
        return;
    }
    // From a menu: the command is recorded with time 0, which the offset becomes until Enter sets it.
    if (std::fabs(m_Offset) < SAME)
        ACTION_ClearArgs(m_OffsetCommand);
    else
        ACTION_SetArgsFromVariants(m_OffsetCommand, TextUtil::FormatTime(0, -1));
    Begin();
}

void CGraphTimeOffset::Begin()
{
    if (!m_Sync)
        return;
    GRAPH_VIEW& v = m_Graph->View();
    const double x = v.endTimeOffset;
    v.endTimeOffset = 0;
    m_Offset = 0;
    // The cursor keeps its timeline time while the offset goes.
    if (std::fabs(x) >= SAME)
        m_Graph->SetCursorTime(v.cursorTime + x);
    // Read after the shift above, so that the distance Accept measures holds only the user's own
    // move.
    m_Anchor = v.cursorTime;
    v.offsetTime = v.cursorTime;
    char text[256];
    m_Graph->SetMessageText(QString::fromUtf8(DIAG_GetText(MSG_SET_OFFSET, text, sizeof text)));
    m_OffsetMode = true;
    m_Graph->Refresh();
}

bool CGraphTimeOffset::Accept()
{
    if (!m_Sync || !m_OffsetMode)
        return false;
    const double a = m_Graph->View().cursorTime;
    m_Graph->View().offsetTime = -GRAPH_FLT_MAX;
    m_Graph->SetMessageText(QString());
    m_OffsetMode = false;
    // A mark at 500 us and a cursor at 300 us give 200000 ns, so moving to an earlier time makes
    // the offset positive.
    ACTION_Perform(m_OffsetCommand, TextUtil::FormatTime(I64((m_Anchor - a) * 1000), -1));
    return true;
}

bool CGraphTimeOffset::Cancel()
{
    if (!m_Sync || !m_OffsetMode)
        return false;
    // The mark has to be used before the next line overwrites it.
    m_Graph->SetCursorTime(m_Graph->View().offsetTime);
    m_Graph->View().offsetTime = -GRAPH_FLT_MAX;
    m_Graph->SetMessageText(QString());
    m_OffsetMode = false;
    m_Graph->Refresh();
    return true;
}

bool CGraphTimeOffset::OnSetSyncCommand()
{
    if (!ACTION_CheckArgCount(m_SyncCommand, 1))
        return false;
    m_Sync = TextUtil::ParseBool(ACTION_GetArg(m_SyncCommand));
    // Removed in both cases first, so switching on twice does not list the action twice.
    m_Graph->RemoveMenuAction(m_SetOffsetAction);
    if (m_Sync) {
        m_Graph->View().endTimeOffset = m_Offset;
        m_Graph->menuActions[1].append(m_SetOffsetAction);
    } else {
        m_Graph->View().endTimeOffset = 0;
    }
    m_Graph->Refresh();
    return true;
}

// With the data end at 5000 us, a time of 4998.5 us becomes -1500 ns.
I64 CGraphTimeOffset::TimelineTime(double time) const { return I64((time - m_Graph->View().dataTimeTo) * 1000); }
