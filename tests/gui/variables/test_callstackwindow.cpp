// The call stack window's layout with the current frame at the bottom: frames unwound later, which make the
// list longer, leave the current frame in view; with the current frame on top the list stays where it is.
#include "foundation/sysvars.h"
#include "gui/framework/treeview.h"
#include "gui/variables/callstackwindow.h"

#include <QScrollBar>

#include <gtest/gtest.h>

TEST(CallStackWindow, LongerListKeepsTheBottomFrameInViewInTheBottomLayout)
{
    CCallStackWindow window(nullptr);
    window.resize(300, 120);
    window.show();
    QScrollBar* bar = window.GetView()->verticalScrollBar();
    for (const int layout : {0, 1}) {
        SCOPED_TRACE(layout);
        window.SetPreference(PREF_CALLSTACK_LAYOUT, layout);
        bar->setRange(0, 10);
        bar->setValue(0);
        // What the view does when unwound frames add rows.
        bar->setRange(0, 40 + layout);
        EXPECT_EQ(bar->value(), layout == 1 ? bar->maximum() : 0);
    }
}
