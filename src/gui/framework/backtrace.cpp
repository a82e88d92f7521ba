/*
 * Turns a selected trace index into an address and describes the selected call frame as text. The
 * setter resolves the address at once and the getters return what it stored, so a moved PC or a
 * changed trace shows up only after another call of the setter. The frame text is instead worked
 * out on each call from the device and the call stack.
 */
#include "gui/framework/backtrace.h"

#include "gui/framework/guihostif.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"

namespace {
I64 g_Index = 0;
I64 g_Addr = 0;
bool g_AddrValid = false;
bool g_PosSelected = false;
} // namespace

void GUI_SetSelectedInstIndex(I64 index)
{
    g_Index = index;
    g_Addr = -1;
    g_AddrValid = false;
    if (index < 0)
        return;
    if (index == 0) {
        g_Addr = I64(CDevice::Instance()->GetPC());
        g_AddrValid = true;
        return;
    }
    // Index 1 is trace item 0; an index past the last item keeps the -1 set above.
    const U64 k = U64(index - 1);
    if (k >= GUIHOST_GetTraceItemCount())
        return;
    const U32 word = GUIHOST_GetTraceItemWord(k);
    // Words from 0xFFFFFFF0 up count as no address; 0xFFFFFFEF is still accepted.
    if (word >= 0xFFFFFFF0u)
        return;
    g_Addr = word;
    g_AddrValid = true;
}

I64 GUI_GetSelectedInstIndex() { return g_Index; }
I64 GUI_GetSelectedInstAddr() { return g_Addr; }
bool GUI_IsSelectedInstAddrValid() { return g_AddrValid; }
void GUI_SetBacktracePosSelected(bool selected) { g_PosSelected = selected; }
bool GUI_IsBacktracePosSelected() { return g_PosSelected; }

QString GUI_GetSelectedFrameText()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted())
        return QString();
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    if (!stack)
        return QString();
    if (stack->GetSelectedFrameIndex() <= 0 && GUIHOST_GetActiveTaskHandle() == 0)
        return QString();
    if (const ELF_SYM_HANDLE func = stack->GetSelectedFrameFunction())
        return ELFAPI_GetSymName(func, 0);
    const int pcReg = int(Core::GetStaticInfo().PCReg);
    if (stack->GetSelectedFrameRegState(pcReg) != 0)
        return QString();
    return TextUtil::FormatHex(stack->GetSelectedFrameRegValue(pcReg), 8, false, true);
}
