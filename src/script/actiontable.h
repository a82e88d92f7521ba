#pragma once
// The command table: one row per command of the debugger. Menus, toolbars, console lines and project
// scripts all end in a row; the row names the QAction that does the work (linked at run time, see
// actionregistry.h), the __api__ prototype under which scripts and the console call it, and the texts
// shown in tool tips, the status bar and the help table. The table holds no behaviour.
#include "foundation/sysvars.h"
#include "foundation/types.h"

#include <QString>

class QAction;

// Number of commands; ids run from 0 to ACTION_COUNT - 1. Any other id yields the sentinel row.
constexpr int ACTION_COUNT = 377;
// SysVarIndex of a row that sets no system variable (the system-variable table has 88 rows).
constexpr U32 ACTION_NO_SYSVAR = SYSVAR_COUNT;

// Entry point of a script API function. The interpreter calls it with one 64-bit value per parameter
// of the row's prototype and casts it to the matching signature before the call.
typedef int (*ACTION_SCRIPT_FN)();

struct ACTION_ROW
{
    U32 Id;
    // Flags, in this order: read as one little-endian word they are 0x1, 0x100, 0x10000, 0x1000000.
    U8 bShowInConsole; // echoed by the console, listed by the help table
    U8 bRepeatable;    // may stand more than once in a project's OnProjectLoad
    U8 bRawArgs;       // argument texts from views are stored verbatim
    U8 bEchoWhenDone;  // console echo after the command ran instead of when it was triggered
    // Script entry: its name is fixed by the table; the script API binds the function to the name
    // (ACTION_BindScriptEntry). Both are null for commands that scripts cannot call.
    const char* sScriptEntry;
    ACTION_SCRIPT_FN pfnScript;
    QString sHotkey;    // portable QKeySequence text
    QString sPrototype; // "__api__ int File.Open (const char* sFileName);" or empty
    QString sArgNames;  // for the help table
    QString sDescription;
    QString sToolTip;
    QString sObjectName; // objectName of the QAction objects of the row
    QAction* pAction;    // linked action, null until linked
    U32 SysVarIndex;     // system variable set by the command; ACTION_NO_SYSVAR = none
};

// The row with that id; the sentinel row (Id ACTION_COUNT, empty texts, null action, SysVarIndex 0)
// when there is none. The pointer stays valid for the whole run.
ACTION_ROW* ACTION_FindRow(int id);
// A copy of the same row.
ACTION_ROW ACTION_GetRow(int id);

// Breakpoint state (BP_STATE_ON 1, BP_STATE_OFF 0, BP_STATE_DISABLED 3, BP_STATE_UNKNOWN 5) that a
// command of the Break group leaves behind.
int ACTION_GetBreakState(int id);

// Binds the script entry point named name ("VAPI::FileOpenGen") to every row that names it.
// Gives the number of rows bound (0 for an unknown name or a null function).
int ACTION_BindScriptEntry(const char* name, ACTION_SCRIPT_FN fn);

// Command name aliases (first, second): a command named by either member may also be called by the
// other one. Only the first pair that holds a name counts.
struct ACTION_NAME_ALIAS
{
    const char* sFirst;
    const char* sSecond;
};
constexpr int ACTION_NUM_NAME_ALIASES = 29;
extern const ACTION_NAME_ALIAS ACTION_NameAliases[ACTION_NUM_NAME_ALIASES];

// Hotkey aliases (hotkey, alternative hotkey): the alternative key triggers a row like its own.
struct ACTION_HOTKEY_ALIAS
{
    const char* sHotkey;
    const char* sAltHotkey;
};
constexpr int ACTION_NUM_HOTKEY_ALIASES = 4;
extern const ACTION_HOTKEY_ALIAS ACTION_HotkeyAliases[ACTION_NUM_HOTKEY_ALIASES];
