#pragma once
// What the window framework needs of the layers above it (the application shell, the call stack, the
// instruction trace store, the RTOS tasks window), and the hooks through which modal dialogs run. Each
// higher layer registers its adapter at start-up; until then every service answers as if that part of the
// program did not exist. Tests register doubles and replace the dialog hooks, so no test waits in a modal
// loop. GUI thread only.
#include "foundation/types.h"
#include "symbols/elf.h"

#include <QString>

#include <functional>

class QDialog;
class QWidget;

// The application shell.
class IGuiApplication
{
public:
    virtual ~IGuiApplication() = default;
    // "Tavrin", with the subtitle and the version text when asked.
    virtual QString GetTitle(bool withVersion, bool withSubtitle) = 0;
};

// The call stack and its selected frame. The call stack answers for its default frame when the selected
// index lies outside the frame list.
class IGuiCallStack
{
public:
    virtual ~IGuiCallStack() = default;
    // 0 the innermost frame, higher values the callers; negative when none is selected.
    virtual int GetSelectedFrameIndex() = 0;
    // Function symbol of the selected frame; 0 when the frame has none.
    virtual ELF_SYM_HANDLE GetSelectedFrameFunction() = 0;
    // Value and state (0 = valid) of a register in the selected frame.
    virtual U64 GetSelectedFrameRegValue(int reg) = 0;
    virtual U8 GetSelectedFrameRegState(int reg) = 0;
};

// The instruction trace store.
class IGuiInstrTrace
{
public:
    virtual ~IGuiInstrTrace() = default;
    virtual U64 GetItemCount() = 0;
    // Item k's word: an instruction address, or a marker of 0xFFFFFFF0 and above.
    virtual U32 GetItemWord(U64 k) = 0;
};

// The RTOS tasks window.
class IGuiRtosTasks
{
public:
    virtual ~IGuiRtosTasks() = default;
    // Handle of the task the user activated; 0 while the running context is shown.
    virtual U64 GetActiveTaskHandle() = 0;
};

// Registration; null unregisters. A registered object must outlive its registration.
void GUIHOST_SetApplication(IGuiApplication* app);
void GUIHOST_SetCallStack(IGuiCallStack* callStack);
IGuiCallStack* GUIHOST_GetCallStack();
void GUIHOST_SetInstrTrace(IGuiInstrTrace* trace);
void GUIHOST_SetRtosTasks(IGuiRtosTasks* tasks);

// Calls through the registered services, with the answer of an absent one.
QString GUIHOST_GetAppTitle(bool withVersion, bool withSubtitle); // "Tavrin" without application
U64 GUIHOST_GetTraceItemCount();                                  // 0 without trace store
U32 GUIHOST_GetTraceItemWord(U64 k);                              // 0xFFFFFFFF without trace store
U64 GUIHOST_GetActiveTaskHandle();                                // 0 without RTOS tasks window

// Modal dialogs: every dialog of the framework runs through GUI_ExecDialog, which calls the hook when one
// is set (tests: inspect the dialog, click its buttons, return a code) and QDialog::exec otherwise.
using GUI_DIALOG_HOOK = std::function<int(QDialog* dialog)>;
void GUI_SetDialogHook(GUI_DIALOG_HOOK hook);
int GUI_ExecDialog(QDialog* dialog);

// The platform file dialogs (save = false: open). The hook answers the chosen path, empty for Cancel.
using GUI_FILE_DIALOG_HOOK = std::function<QString(bool save, QWidget* parent, const QString& caption,
                                                   const QString& dir, const QString& filter)>;
void GUI_SetFileDialogHook(GUI_FILE_DIALOG_HOOK hook);
GUI_FILE_DIALOG_HOOK GUI_GetFileDialogHook();
