/*
 * Finds command rows by id and binds script functions to rows by entry name, next to the constant
 * alias tables. A lookup always ends in a row: an id outside the table gives the sentinel behind
 * the last command, so callers test the row's Id or its empty texts, not for null. Bindings go
 * into the same shared array and show in later lookups.
 */
#include "script/actiontable.h"
#include "script/actiontable_rows.h"

#include <cstring>

const ACTION_NAME_ALIAS ACTION_NameAliases[ACTION_NUM_NAME_ALIASES] = {
    {"Trace", "Trace.Add"},
    {"Watch", "Watch.Add"},
    {"Window.SetNumberBase", "Window.SetDisplayFormat"},
    {"Break.Edit", "Edit.Break"},
    {"Project.SetPeripheralFile", "Project.AddSvdFile"},
    {"Project.SetRootPath", "Project.AddRootPath"},
    {"Debug.SetNextStmnt", "Debug.SetNextStatement"},
    {"Debug.ReadIntoTraceCache", "Debug.ReadIntoInstCache"},
    {"Project.SetTIFScanChain", "Project.SetJTAGConfig"},
    {"Edit.VantleSettings", "Tools.VantleSettings"},
    {"Edit.Preferences", "Tools.Preferences"},
    {"Edit.TraceSettings", "Tools.TraceSettings"},
    {"Edit.SysVars", "Tools.SysVars"},
    {"Edit.Find", "Find.Text"},
    {"File.Find", "Find.TextInFiles"},
    {"Help.Manual", "Help.UserGuide"},
    {"View.InstrTrace", "Show.InstTrace"},
    {"View.InstTrace", "Show.InstTrace"},
    {"View.Source", "Show.Source"},
    {"View.MemoryMap", "Show.MemoryMap"},
    {"View.Data", "Show.Data"},
    {"View.Disassembly", "Show.Disassembly"},
    {"View.CallGraph", "Show.CallGraph"},
    {"View.Memory", "Show.Memory"},
    {"View.Line", "Show.Line"},
    {"View.PC", "Show.PC"},
    {"View.PCLine", "Show.PCLine"},
    {"View.NextResult", "Show.NextResult"},
    {"View.PrevResult", "Show.PrevResult"},
};

const ACTION_HOTKEY_ALIAS ACTION_HotkeyAliases[ACTION_NUM_HOTKEY_ALIASES] = {
    {"Ctrl++", "Ctrl+="},
    {"Alt++", "Alt+="},
    {"+", "="},
    {"Ctrl+F5", "F6"},
};

ACTION_ROW* ACTION_FindRow(int id)
{
    ACTION_ROW* rows = ACTION_TableRows();
    // As unsigned, a negative id becomes huge (-1 is 4294967295, not below 377), so one comparison
    // rejects both ends.
    if (static_cast<unsigned>(id) < static_cast<unsigned>(ACTION_COUNT)) {
        // A row standing at the index of its own id needs no search; the scan below serves a table
        // in another order.
        if (rows[id].Id == static_cast<U32>(id))
            return &rows[id];
        for (int i = 0; i < ACTION_COUNT; ++i)
            if (rows[i].Id == static_cast<U32>(id))
                return &rows[i];
    }
    return &rows[ACTION_COUNT];
}

// The copy still points to the same QAction, but changes to its other fields do not reach the
// table.
ACTION_ROW ACTION_GetRow(int id) { return *ACTION_FindRow(id); }

// The cases are literal row ids, so renumbering the Break commands means changing them here too.
int ACTION_GetBreakState(int id)
{
    switch (id) {
    case 159:
    case 162:
    case 164:
    case 166:
    case 168:
    case 170:
    case 172:
    case 175: return 1; // BP_STATE_ON
    case 161:
    case 165:
    case 169:
    case 174: return 0; // BP_STATE_OFF
    case 163:
    case 167:
    case 171:
    case 176: return 3; // BP_STATE_DISABLED
    default: return 5;  // BP_STATE_UNKNOWN
    }
}

int ACTION_BindScriptEntry(const char* name, ACTION_SCRIPT_FN fn)
{
    if (!name || !fn)
        return 0;
    int n = 0;
    ACTION_ROW* rows = ACTION_TableRows();
    // The loop goes on after a match because several rows may name the same entry; binding a name
    // again replaces its function.
    for (int i = 0; i < ACTION_COUNT; ++i) {
        if (rows[i].sScriptEntry && std::strcmp(rows[i].sScriptEntry, name) == 0) {
            rows[i].pfnScript = fn;
            ++n;
        }
    }
    return n;
}
