#pragma once
// Records and enumerations shared by the device object, the job engine, the event queue and the listeners.
#include "foundation/types.h"

#include <QByteArray>
#include <QMetaType>

enum CONNECT_MODES
{
    CM_DOWNLOAD_RESET = 0,
    CM_ATTACH = 1,
    CM_ATTACH_HALT = 2,
    CM_CONNECT_ONLY = 3, // open and connect only; its completion is not delivered
};

enum RESET_MODES
{
    RM_RESET_HALT = 0,
    RM_BREAK_AT_SYMBOL = 1,
    RM_RESET_AND_RUN = 2,
    RM_SCRIPT = 3,         // passed through from a reset the project script performed
    RM_HARDWARE_ONLY = 4,  // no finishing step; its completion is not delivered
    RM_EXEC_STATE_SET = 5, // reported after a target execution state was set
};

enum RESUME_MODES
{
    GO_USER = 0,
    GO_RUN_TO = 1,
};

enum HALT_REASONS
{
    HR_HALTED = 0,
    HR_PC_WRITTEN = 1,
    HR_BREAKPOINT = 2,
    HR_RUN_TO = 3,
    HR_UNKNOWN = 4,         // a halt result naming none of the others (a damaged or foreign job record)
    HR_DATA_BREAKPOINT = 5, // right after an access that a data breakpoint watches (CDevice::GetDataBreakpointHit)
};

enum DOWNLOAD_MODES
{
    DM_PROGRAM_FILE = 0,
    DM_DATA_FILE = 1,
    DM_EXEC_FILE = 2,
};

enum BP_STATES
{
    BP_STATE_OFF = 0,
    BP_STATE_ON = 1,
    BP_STATE_ON_HIDDEN = 2,
    BP_STATE_DISABLED = 3,
    BP_STATE_MIXED = 4,
    BP_STATE_UNKNOWN = 5,
};

enum BP_TYPES
{
    BP_TYPE_ANY = 0,
    BP_TYPE_HARD = 1,
    BP_TYPE_SOFT = 2,
    BP_TYPE_FLASH = 3,
    BP_TYPE_RAM = 4,
    BP_TYPE_Pending = 5,
    BP_TYPE_MIXED = 6,
};

// Identifiers of the device settings: 0-17 integers, 19-22 texts.
enum DEV_CONFIG_PARAMS
{
    DCP_DEVICE_INDEX = 0,
    DCP_CORE_INDEX = 1,
    DCP_USB_SERIAL_NO = 2,
    DCP_USE_SERIAL_NO = 3,
    DCP_HOST_IF = 4,
    DCP_TARGET_IF = 5,
    DCP_TIF_SPEED = 6,
    DCP_USE_MAX_SPEED = 7,
    DCP_USE_ADAPTIVE = 8,
    DCP_ENDIAN = 9,
    DCP_FPU = 10,
    DCP_DR_PRE = 11,
    DCP_IR_PRE = 12,
    DCP_MULTIPLE_TARGETS = 13,
    DCP_PARAM_14 = 14,
    DCP_BREAK_AT_SYMBOL_ADDR = 15,
    DCP_MBX_CB_ADDR = 16,
    DCP_PARAM_17 = 17,
    DCP_NUM_INT_PARAMS = 18,
    DCP_HOST_NAME = 19,
    DCP_DEVICE_NAME = 20,
    DCP_SCRIPT_FILE = 21,
    DCP_LOG_FILE = 22,
};
Q_DECLARE_METATYPE(DEV_CONFIG_PARAMS)

enum ENDIAN
{
    ENDIAN_LITTLE = 0,
    ENDIAN_BIG = 1,
};

// An entry of the breakpoint list (and what CDevice::GetBPInfo returns). Empty when all bytes are 0.
struct BP_INFO
{
    U32 Addr;
    U64 HitCount;
    U8 HasCondition; // when set, a halt here asks the GUI to evaluate the condition
    U8 InUse;
    U32 State;    // BP_STATES
    U32 Type;     // BP_TYPES the breakpoint was set with
    U32 ImplType; // BP_TYPES the probe chose
};

// Data breakpoint record as the device reads and writes it; the breakpoints layer carries the rest.
enum WP_ACCESS_TYPES
{
    AT_READ_ONLY = 0,
    AT_WRITE_ONLY = 1,
    AT_READ_WRITE = 2,
    AT_NO_ACCESS = 3,
};
enum WP_ACCESS_WIDTHS
{
    AW_ANY = 0,
    AW_BYTE = 1,
    AW_HALF_WORD = 2,
    AW_WORD = 4,
};
struct WP
{
    U32 Addr;
    U32 AddrMask; // bits set are ignored in the comparison
    U32 Value;
    U32 ValueMask;
    I32 Result; // 0, or the error code of the last probe call for this data breakpoint
    U8 InList;
    U32 State; // BP_STATES
    U32 AccessType;
    U32 AccessWidth;
    // Bytes watched from Addr, for an object wider than the access widths (or off their alignment): the device
    // covers them with aligned events of the address mask. 0: the one event of the address mask and width.
    U32 NumBytes;
    // Written by the device: how many of the NumBytes bytes from Addr its events in the probe watch (a probe out
    // of comparators watches the first pieces only).
    U32 WatchedBytes;
    U32 Flags;
    char Expr[256];
};

// The data breakpoint that stopped the target, with the watched bytes before and after the access as far as they
// are known.
struct WP_HIT
{
    WP Watchpoint;  // the device list's record; all zero when the probe's event is in no list entry
    int Index;      // its index in the list, -1 when none
    U32 AccessAddr; // the address whose access stopped the target
    U32 ValueAddr;  // where the values' bytes start
    bool HasOldValue, HasNewValue;
    // In memory order. A data breakpoint on NumBytes bytes has all of them: the old ones as it last saw them (set,
    // enabled or hit), the new ones read at the halt. Any other has the probe's event's bytes around the access.
    QByteArray OldBytes, NewBytes;
};

enum TP_OPERATIONS
{
    TP_OP_START_TRACE = 0,
    TP_OP_STOP_TRACE = 1,
};
struct TP
{
    U8 Op;
    U64 Addr; // key of the tracepoint list
    U8 State; // 1 active
    U8 InList;
    U32 Flags;
    char Expr[256];
};

enum DEVICE_ERR_MSGS
{
    DEVICE_ERR_SWO = 0,
    DEVICE_ERR_INST_TRACE = 1,
    DEVICE_ERR_TRACE_STATS = 2,
};

enum DEVICE_JOB_TYPES
{
    JT_NONE = 0,
    JT_CONNECT = 1,
    JT_DISCONNECT,
    JT_RESET,
    JT_HALT,
    JT_CONTINUE,
    JT_STEP_INST,
    JT_STEP_INTO,
    JT_STEP_OVER,
    JT_STEP_OUT,
    JT_ANY_STEP = 10, // only a query value: any of the four step types
    JT_RUN_TO = 11,
    JT_EXEC_VANTLE_CMD,
    JT_SET_BP,
    JT_SET_BPS,
    JT_CLEAR_BP,
    JT_CLEAR_BPS,
    JT_CLEAR_ALL_BPS,
    JT_RESET_BPS,
    JT_SET_WPS,
    JT_CLEAR_WPS,
    JT_CLEAR_ALL_WPS,
    JT_SET_TPS,
    JT_CLEAR_TPS,
    JT_CLEAR_ALL_TPS,
    JT_READ_REG,
    JT_WRITE_REG,
    JT_READ_CP_REG,
    JT_WRITE_CP_REG,
    JT_READ_REGS,
    JT_END_DOWNLOAD,
    JT_READ_MEM,
    JT_WRITE_MEM,
    JT_WRITE_MEM_MULTIPLE,
    JT_READ_BYTE,
    JT_WRITE_BYTE,
    JT_READ_LOCS,
    JT_ENABLE_SIMPLE_TRACE,
    JT_DISABLE_SIMPLE_TRACE,
    JT_START_SIMPLE_TRACE,
    JT_STOP_SIMPLE_TRACE,
    JT_READ_SIMPLE_TRACE,
    JT_READ_INST_STATS,
    JT_FLUSH_STRACE_BUFFER,
    JT_START_SWO_TRACE,
    JT_STOP_SWO_TRACE,
    JT_READ_SWO_TRACE,
    JT_SWO_GET_COMPAT_SPEEDS,
    JT_START_MBX,
    JT_STOP_MBX,
    JT_FLUSH_MBX,
    JT_READ_MBX,
    JT_WRITE_MBX,
    JT_START_HSS,
    JT_STOP_HSS,
    JT_READ_HSS,
    JT_START_POWER_TRACE,
    JT_STOP_POWER_TRACE,
    JT_READ_POWER_TRACE,
    JT_FLUSH_POWER_TRACE,
    JT_CONFIGURE,
    JT_SET_CONFIG_PARAM,
    JT_GET_DEVICE_INFO,
    JT_MEASURE_CORE_SPEED,
    JT_RESET_TARGET_EXEC_STATE,
    JT_SET_TARGET_EXEC_STATE,
    JT_SET_SH_INPUT_TEXT = 66,
    JT_ANY = 67,  // only a query value: any type, for FindJob and CancelJobs
    JT_LAST = 68, // end of the table; 0 and 68 or more are refused by scheduling
};

// Job classes: 0 run control, writes, breakpoints, configuration; 1 reads and streams; 2 core speed.
// FindJob and CancelJobs also take these selectors.
enum
{
    JOB_CLASS_OF_TYPE = 3,
    JOB_CLASS_ALL = 4,
};

enum
{
    JOB_FLAG_PENDING = 1u,
};

enum
{
    JOB_STATUS_DONE = 0,
    JOB_STATUS_FAILED = 1,
    JOB_STATUS_DROPPED = 2,
};

// A job: fixed-size, lives in place in a ring slot of the device. Parameter buffers with a non-zero
// size are owned by the record (freed with it); a size of 0 marks a buffer borrowed from the caller.
struct DEVICE_JOB
{
    I32 Type;
    I32 Class;
    U64 SeqNo;
    I32 Status;
    U32 Flags; // read and written through std::atomic_ref: the GUI thread cancels while the device runs
    U64 Res[4];
    U64 Arg[5];
    void* Par[3];
    U32 ParSize[3];
};
Q_DECLARE_METATYPE(DEVICE_JOB)

// Event types of the target event queue.
enum DEVICE_EVENT_TYPES
{
    DE_NONE = 0,
    DE_JOB_DONE = 1,
    DE_EVAL_BP_CONDITION = 2,
    DE_CONFIG_PARAM_CHANGED = 3,
    DE_HW_CAPABILITY_CHANGED = 4,
    DE_CONNECTION_LOST = 5,
    DE_ABOUT_TO_DISCONNECT = 6,
    DE_ABOUT_TO_RESUME = 7,
    DE_ABOUT_TO_STEP = 8,
    DE_ENDIANESS_CHANGED = 9,
    DE_LOG_MSG = 11,
    DE_STATUS_MSG = 12,
    DE_PROGRESS_MSG = 13,
    DE_START_PROGRESS = 14,
    DE_END_PROGRESS = 15,
    DE_PROGRESS_VALUE = 16,
    DE_COUNT = 17,
};

// A record of the target event queue. Text events own their text (Text), so a slow GUI can never see a
// text that a later post has overwritten.
struct DEVICE_EVENT
{
    I32 Type = DE_NONE;
    U64 Value = 0;
    U64 Value2 = 0;
    QByteArray Text;
};
