#pragma once
// What the window framework needs of the layers above it (the application shell, the call stack, the
// instruction trace store, the RTOS tasks window), and the hooks through which modal dialogs run. Each
// higher layer registers its adapter at start-up; until then every service answers as if that part of the
// program did not exist. Tests register doubles and replace the dialog hooks, so no test waits in a modal
// loop. GUI thread only.
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QAction;
class QDialog;
class QMenu;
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
    // The caller frames' (1 to n) PCs and the source locations of their call sites, in frame order.
    virtual QList<U64> GetCallSitePCs() const = 0;
    virtual QList<CSrcLoc> GetCallSiteLocs() const = 0;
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

// The call stack's signals, relayed: the call stack emits them here (or connects its own signals to these),
// every window connects to the relay. The relay lives for the whole run.
class CGuiCallStackSignals : public QObject
{
    Q_OBJECT
signals:
    void EvalFrameDone(int frame);
    void EvalFrameFailed(int frame);
    void UnwindComplete();
};
CGuiCallStackSignals* GUIHOST_GetCallStackSignals();

// The source views' syntax colours by highlight kind (the colour table's syntax entries for the kinds 1 to 4
// and 6 to 9, the default text colour for other kinds).
class IGuiSyntaxColors
{
public:
    virtual ~IGuiSyntaxColors() = default;
    virtual QColor GetSyntaxColor(int kind) = 0;
};

// What the sort rules read of the items of the functions model: the internal pointer of each index is the
// model's node.
class IGuiFunctionItems
{
public:
    virtual ~IGuiFunctionItems() = default;
    // false when the pointer is no node; else its parent node (null at the top level) and the start address
    // of the node's function.
    virtual bool GetFunctionNode(const void* node, const void** parent, U32* startAddr) = 0;
};

// Registration; null unregisters. A registered object must outlive its registration.
void GUIHOST_SetApplication(IGuiApplication* app);
void GUIHOST_SetCallStack(IGuiCallStack* callStack);
IGuiCallStack* GUIHOST_GetCallStack();
void GUIHOST_SetInstrTrace(IGuiInstrTrace* trace);
void GUIHOST_SetRtosTasks(IGuiRtosTasks* tasks);
void GUIHOST_SetSyntaxColors(IGuiSyntaxColors* colors);
void GUIHOST_SetFunctionItems(IGuiFunctionItems* items);
IGuiFunctionItems* GUIHOST_GetFunctionItems();

// Calls through the registered services, with the answer of an absent one.
QString GUIHOST_GetAppTitle(bool withVersion, bool withSubtitle); // "Tavrin" without application
U64 GUIHOST_GetTraceItemCount();                                  // 0 without trace store
U32 GUIHOST_GetTraceItemWord(U64 k);                              // 0xFFFFFFFF without trace store
U64 GUIHOST_GetActiveTaskHandle();                                // 0 without RTOS tasks window
QColor GUIHOST_GetSyntaxColor(int kind);                          // the text colour without source views

// Modal dialogs: every dialog of the framework runs through GUI_ExecDialog, which calls the hook when one
// is set (tests: inspect the dialog, click its buttons, return a code) and QDialog::exec otherwise.
using GUI_DIALOG_HOOK = std::function<int(QDialog* dialog)>;
void GUI_SetDialogHook(GUI_DIALOG_HOOK hook);
int GUI_ExecDialog(QDialog* dialog);
// Answers the dialogs that arrive while no hook is set: a test program's start dialogs (the welcome screen
// or the new project wizard at the first show) must not wait for a user.
void GUI_SetFallbackDialogHook(GUI_DIALOG_HOOK hook);

// The platform file dialogs (save = false: open). The hook answers the chosen path, empty for Cancel.
using GUI_FILE_DIALOG_HOOK = std::function<QString(bool save, QWidget* parent, const QString& caption,
                                                   const QString& dir, const QString& filter)>;
void GUI_SetFileDialogHook(GUI_FILE_DIALOG_HOOK hook);
GUI_FILE_DIALOG_HOOK GUI_GetFileDialogHook();

// Context menus: CPopupMenu::Exec runs through the hook when one is set: tests pick an entry (which is then
// triggered) or none.
using GUI_MENU_HOOK = std::function<QAction*(QMenu* menu, const QPoint& globalPos)>;
void GUI_SetMenuHook(GUI_MENU_HOOK hook);
GUI_MENU_HOOK GUI_GetMenuHook();
