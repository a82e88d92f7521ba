#pragma once
// The selected position in the instruction-trace backtrace, which the source, disassembly, trace, timeline
// and call stack windows highlight, and the short text of the selected call frame for the locals window's
// title. GUI thread only.
#include "foundation/types.h"

#include <QString>

// 0 the current PC, k >= 1 the k-th item of the instruction trace, negative: no selection.
void GUI_SetSelectedInstIndex(I64 index);
I64 GUI_GetSelectedInstIndex();
I64 GUI_GetSelectedInstAddr(); // -1 when none
bool GUI_IsSelectedInstAddrValid();
void GUI_SetBacktracePosSelected(bool selected);
bool GUI_IsBacktracePosSelected();

// The function of the selected caller frame (or of the selected frame of an activated RTOS task), else
// that frame's PC as 8 hexadecimal digits; empty while the target is not halted, for the innermost frame
// of the running context and for a frame whose PC is not valid.
QString GUI_GetSelectedFrameText();
