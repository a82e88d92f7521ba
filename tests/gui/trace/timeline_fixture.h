#pragma once
// The timeline window as the timeline tests use it: the functions main, f and H of their traces, shown,
// active, the canvas focused and the first work tick done.
#include "gui/trace/timelinewindow.h"

#include <QApplication>
#include <QTest>

namespace histtest {

inline CTimelineWindow* OpenFocusedTimeline(int width, int height)
{
    auto* w = CWindow::Create<CTimelineWindow>();
    w->SetFuncNames({{0, QStringLiteral("main")}, {1, QStringLiteral("f")}, {2, QStringLiteral("H")}});
    w->resize(width, height);
    w->show();
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    w->GetCanvas()->setFocus();
    QApplication::processEvents();
    w->OnDoWorkTimerTimeout();
    return w;
}

} // namespace histtest
