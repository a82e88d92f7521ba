/*
 * Keeps the one registered adapter per service and the current dialog and menu hooks, all as state
 * of the process. Queries go through the stored pointer when there is one and otherwise return a
 * fixed neutral answer, so callers need no null test. Dialogs take the first of three routes:
 * hook, fallback hook, the dialog's own loop.
 */
#include "gui/framework/guihostif.h"

#include "gui/framework/palette.h"

#include <QDialog>

namespace {
IGuiApplication* g_App = nullptr;
IGuiCallStack* g_CallStack = nullptr;
IGuiInstrTrace* g_Trace = nullptr;
IGuiRtosTasks* g_Rtos = nullptr;
IGuiSyntaxColors* g_Syntax = nullptr;
IGuiFunctionItems* g_FunctionItems = nullptr;

// Built on first use, so a hook can be set even from another source file's static initialiser. An
// empty function tests false and counts as not set.
GUI_DIALOG_HOOK& _DialogHook()
{
    static GUI_DIALOG_HOOK hook;
    return hook;
}

GUI_DIALOG_HOOK& _FallbackDialogHook()
{
    static GUI_DIALOG_HOOK hook;
    return hook;
}

GUI_FILE_DIALOG_HOOK& _FileDialogHook()
{
    static GUI_FILE_DIALOG_HOOK hook;
    return hook;
}

GUI_MENU_HOOK& _MenuHook()
{
    static GUI_MENU_HOOK hook;
    return hook;
}
} // namespace

void GUIHOST_SetApplication(IGuiApplication* app) { g_App = app; }
void GUIHOST_SetCallStack(IGuiCallStack* callStack) { g_CallStack = callStack; }
IGuiCallStack* GUIHOST_GetCallStack() { return g_CallStack; }
void GUIHOST_SetInstrTrace(IGuiInstrTrace* trace) { g_Trace = trace; }
void GUIHOST_SetRtosTasks(IGuiRtosTasks* tasks) { g_Rtos = tasks; }
void GUIHOST_SetSyntaxColors(IGuiSyntaxColors* colors) { g_Syntax = colors; }
void GUIHOST_SetFunctionItems(IGuiFunctionItems* items) { g_FunctionItems = items; }
IGuiFunctionItems* GUIHOST_GetFunctionItems() { return g_FunctionItems; }

CGuiCallStackSignals* GUIHOST_GetCallStackSignals()
{
    // Never deleted, so connections to it hold until the process ends.
    static CGuiCallStackSignals* relay = new CGuiCallStackSignals;
    return relay;
}

QColor GUIHOST_GetSyntaxColor(int kind) { return g_Syntax ? g_Syntax->GetSyntaxColor(kind) : GUI_GetTextColor(true); }

QString GUIHOST_GetAppTitle(bool withVersion, bool withSubtitle)
{
    return g_App ? g_App->GetTitle(withVersion, withSubtitle) : QStringLiteral("Tavrin");
}

U64 GUIHOST_GetTraceItemCount() { return g_Trace ? g_Trace->GetItemCount() : 0; }

// The absent answer lies in the marker range, so it cannot pass for an instruction address.
U32 GUIHOST_GetTraceItemWord(U64 k) { return g_Trace ? g_Trace->GetItemWord(k) : 0xFFFFFFFF; }

U64 GUIHOST_GetActiveTaskHandle() { return g_Rtos ? g_Rtos->GetActiveTaskHandle() : 0; }

void GUI_SetDialogHook(GUI_DIALOG_HOOK hook) { _DialogHook() = std::move(hook); }

void GUI_SetFallbackDialogHook(GUI_DIALOG_HOOK hook) { _FallbackDialogHook() = std::move(hook); }

int GUI_ExecDialog(QDialog* dialog)
{
    // 0 equals QDialog::Rejected: a missing dialog reads as cancelled.
    if (!dialog)
        return 0;
    if (_DialogHook())
        return _DialogHook()(dialog);
    if (_FallbackDialogHook())
        return _FallbackDialogHook()(dialog);
    return dialog->exec();
}

void GUI_SetFileDialogHook(GUI_FILE_DIALOG_HOOK hook) { _FileDialogHook() = std::move(hook); }

// Returns a copy, which stays callable after the hook is replaced.
GUI_FILE_DIALOG_HOOK GUI_GetFileDialogHook() { return _FileDialogHook(); }

void GUI_SetMenuHook(GUI_MENU_HOOK hook) { _MenuHook() = std::move(hook); }

GUI_MENU_HOOK GUI_GetMenuHook() { return _MenuHook(); }
