#pragma once
// What the files of the session road share (device reactions, opening, downloads, Debug steps, the core
// plugin hook-up, the connection commands): command ids, console lines and the script event runner.
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include "core_plugin_api.h"
#include "script/projecttext.h"

#include <QString>

#include <QList>

class CMainWindow;
class CWindow;

// Command table rows the road performs or answers.
enum ROAD_COMMAND_ID
{
    ROAD_ID_FILE_OPEN = 2,
    ROAD_ID_FILE_NEW_PROJECT = 0,
    ROAD_ID_FILE_SAVE_PROJECT_AS = 11,
    ROAD_ID_EDIT_SYSVAR = 17,
    ROAD_ID_DEBUG_START = 32,
    ROAD_ID_DEBUG_STOP = 33,
    ROAD_ID_DEBUG_CONNECT = 34,
    ROAD_ID_DEBUG_DISCONNECT = 35,
    ROAD_ID_DEBUG_DOWNLOAD = 36,
    ROAD_ID_DEBUG_CONTINUE = 37,
    ROAD_ID_DEBUG_RESET = 39,
    ROAD_ID_DEBUG_STEP_INTO = 40,
    ROAD_ID_DEBUG_STEP_OVER = 41,
    ROAD_ID_DEBUG_STEP_OUT = 42,
    ROAD_ID_DEBUG_SET_NEXT_PC = 43,
    ROAD_ID_DEBUG_SET_NEXT_STMNT = 44,
    ROAD_ID_DEBUG_RUN_TO = 45,
    ROAD_ID_DEBUG_SET_RESET_MODE = 46,
    ROAD_ID_DEBUG_SET_CONNECT_MODE = 47,
    ROAD_ID_DEBUG_READ_INTO_INST_CACHE = 48,
    ROAD_ID_DEBUG_IS_HALTED = 49,
    ROAD_ID_PROJECT_SET_DEVICE = 108,
    ROAD_ID_PROJECT_SET_VANTLE_SCRIPT = 109,
    ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE = 110,
    ROAD_ID_PROJECT_ADD_SVD_FILE = 111,
    ROAD_ID_PROJECT_SET_HOST_IF = 112,
    ROAD_ID_PROJECT_SET_TARGET_IF = 113,
    ROAD_ID_PROJECT_SET_TIF_SPEED = 114,
    ROAD_ID_PROJECT_SET_JTAG_CONFIG = 115,
    ROAD_ID_PROJECT_SET_CORE_PLUGIN = 127,
    ROAD_ID_PROJECT_SET_BP_TYPE = 129,
    ROAD_ID_PROJECT_SET_MEM_ZONE_RUNNING = 138,
    ROAD_ID_TARGET_SET_ENDIANESS = 198,
};

// Why the target stopped, for the status bar after "CPU halted": the halt reason, the instruction at the PC
// and the one (of 2 bytes) before it, and the semihosting state tell it; empty when a plain halt says it all.
QString ROAD_HaltReasonText(int reason, const QString& instText, const QString& prevInstText, bool semihostingEnabled,
                            bool inputAwaited);

// What a step or run-to that ended as asked says after "CPU halted": its kind by its job type (JT_STEP_INST to
// JT_STEP_OUT, JT_RUN_TO).
QString ROAD_StepReasonText(int stepType);
// A data breakpoint's halt in gdb's words for a watchpoint's: what it watches and its access, with the part
// watched when the probe watches only a part (BPREC_PartlyWatchedText), then the value before and after the
// access ("Old value = ..., New value = ...") when they differ, else the one value known ("Value = ...");
// nothing about values the probe did not tell.
QString ROAD_DataBreakpointHitText(const QString& what, int accessType, const QString& partlyWatched,
                                   const QString& oldValue, const QString& newValue);

// A console line in the probe colour (the palette's text colour when that colour is transparent).
void ROAD_PostProbeLine(const QString& text);
// A console line in the palette's text colour.
void ROAD_PostTextLine(const QString& text);
// Every model-view window forgets its values (after a reset or a download).
void ROAD_InvalidateAllValues(const QList<CWindow*>& windows);
// The speed (Hz) a Project.SetTIFSpeed text stands for; -1 when it is no speed.
I64 MAINWIN_ParseTIFSpeed(const QString& text);
// Moves all blocks together so that the lowest start address becomes base (the data file reader's
// relocation, registered at start-up); RunAddr stays.
int ROAD_RelocateMemBlocks(QMemBlocks& blocks, U64 base);
// Calls one of the core support plugin's optional hooks; a hook the plugin lacks is skipped.
void ROAD_CallPluginHook(void (*CORE_PLUGIN_API::*hook)());
// After a reset or a download: the project's event function (AfterTargetReset, AfterTargetDownload) when it
// defines it, else the plugin's after-reset hook and a cleared target execution state.
void ROAD_AfterResetProcessing(CMainWindow* main, int eventId);
