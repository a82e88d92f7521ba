/*
 * Tables and records exchanged between the debugger and a target core support plugin.
 *
 * Plain C, no project headers: the debugger's device layer and every core plugin include this one file.
 * All layouts are fixed (sizes checked below); pointers and 64-bit values keep their natural alignment.
 */
#ifndef TAVRIN_CORE_PLUGIN_API_H
#define TAVRIN_CORE_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sizes handed to the entry points ------------------------------------------------------------------ */
#define CORE_PLUGIN_API_NUM_ENTRIES 41
#define CORE_PLUGIN_API_SIZE 328  /* 41 function pointers */
#define CORE_DEBUGGER_API_SIZE 64 /* 8 function pointers */
#define CORE_STATIC_INFO_SIZE 96
#define CORE_PLUGIN_INIT_SIZE 2064
#define CORE_ELF_HEADER_SIZE 52 /* ELF32 file header, as entries 28 and 30 take it */

/* ---- Init record ----------------------------------------------------------------------------------------- */
typedef struct CORE_PLUGIN_INIT
{
    uint32_t CoreId;     /* the probe library's core id of the device */
    uint32_t DataEndian; /* 0 little, 1 big */
    uint32_t CoreEndian; /* 0 little, 1 big */
    uint32_t FPU;        /* the device's floating-point unit setting (0 = none/auto) */
    char sPluginPath[2048];
} CORE_PLUGIN_INIT;

/* ---- Static core information ----------------------------------------------------------------------------- */
typedef struct CORE_STATIC_INFO
{
    uint32_t MaxDataItemSize; /* 0 */
    uint32_t NumRegs;         /* 4: register count, bound of every register number below */
    uint32_t RegSize;         /* 8 */
    uint32_t PCSize;          /* 12 */
    uint32_t SPSize;          /* 16 */
    uint8_t aReserved[36];    /* 20..55, not read by the debugger */
    uint32_t InstAlign;       /* 56 */
    uint32_t MinInstLen;      /* 60 */
    uint32_t MaxInstLen;      /* 64 */
    uint32_t MaxMnemonicLen;  /* 68 */
    uint32_t NumCacheRegs;    /* 72 */
    uint32_t MaxUnwindReg;    /* 76: register numbers of the debug information from here on */
    uint32_t SPReg;           /* 80 */
    uint32_t LRReg;           /* 84 */
    uint32_t PCReg;           /* 88 */
    uint32_t CFAReg;          /* 92 */
} CORE_STATIC_INFO;

/* ---- Instruction analysis (entry 14) ----------------------------------------------------------------------- */
typedef struct CORE_INST_INFO
{
    uint32_t InstSet;    /* CORE_INST_SET_* */
    int32_t Len;         /* bytes; <= 0: not an instruction */
    uint64_t Dest;       /* branch/call destination, the literal's address of a literal load, or the
                               address an ADR computes; 0 = none */
    int32_t StackAdjust; /* change of SP by the instruction; negative when the stack grows */
    uint32_t Flags;      /* CORE_INST_FLAG_* */
} CORE_INST_INFO;

#define CORE_INST_SET_ARM 1
#define CORE_INST_SET_THUMB 2

/*
 * Flag bits, one meaning each.
 *
 * CORE_INST_FLAG_NO_FALLTHROUGH (bit 0): when it executes, the instruction never continues at the next
 *   address: unconditional branches, calls, returns, every unconditional write of the PC. Clear for
 *   conditional instructions (Bcc, CBZ/CBNZ, anything inside an IT block), which may fall through.
 * CORE_INST_FLAG_DEST_VALID (bit 6): Dest holds a code address that the instruction branches to or calls
 *   (set together with CORE_INST_FLAG_HAS_TARGET). Callers that want "the destination of a call or branch"
 *   test this bit alone; testing 0x41 (both bits) restricts the answer to unconditional branches and calls.
 * The call graph asks for calls, which are unconditional or conditional (BLNE inside an IT block): it must
 *   test CORE_INST_FLAG_DEST_VALID, not 0x41, or it misses the conditional ones.
 */
#define CORE_INST_FLAG_NO_FALLTHROUGH 0x0001u /* bit 0 */
#define CORE_INST_FLAG_RESERVED_1 0x0002u     /* bit 1: never set by the ARM plugin */
#define CORE_INST_FLAG_HAS_TARGET 0x0004u     /* bit 2: direct branch or call with Dest known */
#define CORE_INST_FLAG_CALL 0x0008u           /* bit 3: BL, BLX */
#define CORE_INST_FLAG_RETURN 0x0010u         /* bit 4: BX LR, POP {..PC}, LDR PC from the stack, LDM ..PC */
#define CORE_INST_FLAG_LITERAL                                                                                         \
    0x0020u                               /* bit 5: PC-relative load; Dest = the literal's address (with
                                                  bit 0: the PC is loaded from that word) */
#define CORE_INST_FLAG_DEST_VALID 0x0040u /* bit 6: see above */
#define CORE_INST_FLAG_STEP_OVER 0x0080u  /* bit 7: skipped on resumption (BKPT) */
#define CORE_INST_FLAG_MAY_BRANCH                                                                                      \
    0x0100u                                /* bit 8: a conditional transfer of control (may or may not
                                                  leave the straight line) */
#define CORE_INST_FLAG_NOP 0x0200u         /* bit 9: does nothing: NOP and alignment fill */
#define CORE_INST_FLAG_CONDITIONAL 0x0400u /* bit 10: executes conditionally (Bcc, CBZ, in an IT block) */
#define CORE_INST_FLAG_EXCEPTION 0x0800u   /* bit 11: raises an exception on purpose (SVC, UDF) */
#define CORE_INST_FLAG_IT 0x1000u          /* bit 12: IT: makes the up to 4 instructions after it conditional */
#define CORE_INST_FLAG_IT_BLOCK 0x2000u    /* bit 13: inside an IT block, under the IT before it */

/* ---- Unwinding (entries 13, 19) -------------------------------------------------------------------------- */

/* One piece of a location; same field order, kinds and sizes as the symbol layer's location records. */
typedef struct CORE_LOC_PIECE
{
    int32_t Kind;
    uint32_t Addr;
    int32_t Reg;
    int32_t Offset;
    uint32_t Size;
    uint64_t Value;
    int32_t SubKind;
    uint32_t SubAddr;
    int32_t SubReg;
    int32_t SubOffset;
} CORE_LOC_PIECE;

typedef struct CORE_LOC
{
    uint32_t NumPieces;
    CORE_LOC_PIECE aPieces[2];
} CORE_LOC;

#define CORE_LOC_KIND_REG 4        /* register Reg */
#define CORE_LOC_KIND_REG_OFFSET 5 /* the value Reg + Offset */
#define CORE_LOC_KIND_CFA_VALUE 9  /* the value CFA + Offset */
#define CORE_LOC_KIND_CFA_MEM 12   /* memory at CFA + Offset */
#define CORE_LOC_REG_UNDEFINED 1034
#define CORE_LOC_REG_SAME_VALUE 1035

#define CORE_REG_STATE_VALID 0
#define CORE_REG_STATE_UNKNOWN 1
#define CORE_REG_STATE_INVALID 3

/* A cell of the frame register table: the registers of one call frame. */
typedef struct CORE_FRAME_REGS
{
    uint64_t FuncStart; /* address range of the frame's function (0, 0 when not known) */
    uint64_t FuncEnd;
    uint32_t NumRegs;    /* maximum unwindable register number + 1 */
    uint32_t RegSize;    /* bytes per value, 8 */
    uint64_t* paValue;   /* NumRegs values */
    uint8_t* paState;    /* NumRegs CORE_REG_STATE_* */
    CORE_LOC* paSaveLoc; /* NumRegs save locations */
} CORE_FRAME_REGS;

/* The request of entry 13. The plugin fills paSaveLoc (NumRegs entries: where the caller's value of each
   register is, the entry at the CFA register number giving the CFA rule), names the register that holds
   the return address, and may replace the frame's SP and PC (all ones = unchanged). */
typedef struct CORE_UNWIND_REQUEST
{
    uint32_t NumRegs;
    uint8_t NewStack; /* out: the frame runs on another stack than its caller */
    uint8_t aPad[3];
    uint64_t NewSP;     /* in/out */
    uint64_t NewPC;     /* in/out */
    int32_t RetAddrReg; /* out */
    uint32_t Pad2;
    CORE_LOC* paSaveLoc; /* out */
} CORE_UNWIND_REQUEST;

/* ---- Other records ---------------------------------------------------------------------------------------- */

/* Marker record of entry 26. */
#define CORE_MARKER_CODE 0
#define CORE_MARKER_DATA 1
typedef struct CORE_MARKER_INFO
{
    uint8_t Kind;    /* CORE_MARKER_* */
    uint8_t InstSet; /* CORE_INST_SET_* for code markers */
} CORE_MARKER_INFO;

/* Program information of host entry 4. */
typedef struct CORE_PROGRAM_INFO
{
    uint64_t LowestLoadAddr;
    uint64_t LowestRunAddr;
    uint64_t FramePC; /* all ones: no call stack; 0: the frame has no PC */
} CORE_PROGRAM_INFO;

/* Section information of host entry 5. */
typedef struct CORE_SECTION_INFO
{
    uint64_t Addr;
    uint64_t Size;
    uint32_t Type;
    uint32_t Flags; /* ELF section flags: 0x4 executable */
    char sName[64];
} CORE_SECTION_INFO;

/* ---- The debugger's table (handed over with CORE_PLUGIN_SetAPI) ------------------------------------------ */
typedef struct CORE_DEBUGGER_API
{
    int (*pfGetSymbolRange)(uint64_t Addr, const char** psName, uint64_t* pStart, uint64_t* pEnd);
    int (*pfGetSymbolName)(uint64_t Addr, const char** psName, uint64_t* pValue, uint64_t* pEnd);
    int (*pfReadMem)(uint64_t Addr, uint32_t NumBytes, void* pData);
    int (*pfReadImageMem)(uint64_t Addr, uint32_t NumBytes, void* pData);
    int (*pfGetProgramInfo)(CORE_PROGRAM_INFO* pInfo);
    int (*pfGetSectionInfo)(uint32_t Index, CORE_SECTION_INFO* pInfo);
    int (*pfGetFrameRegs)(CORE_FRAME_REGS** ppCell);
    int (*pfMessage)(const char* sText, int Level);
} CORE_DEBUGGER_API;

/* ---- The plugin's table (filled by CORE_PLUGIN_GetAPI) ----------------------------------------------------- */
typedef struct CORE_PLUGIN_API
{
    int (*pfInit)(const CORE_PLUGIN_INIT* pInit);                                          /* 0 */
    void* pReserved1;                                                                      /* 1 */
    int (*pfReconfigure)(const CORE_PLUGIN_INIT* pInit);                                   /* 2 */
    int (*pfReadReg)(uint32_t RegIndex, uint32_t Size, uint32_t RegSet, uint64_t* pValue); /* 3 */
    int (*pfReadRegs)(uint32_t NumRegs, const uint32_t* paRegIndex, uint32_t NumBytes, uint32_t RegSet,
                      uint64_t* paValue, uint8_t* paStatus);                                              /* 4 */
    int (*pfWriteReg)(uint32_t RegIndex, uint32_t Size, uint32_t RegSet, const uint64_t* pValue);         /* 5 */
    int (*pfReadCPReg)(const char* sId, uint32_t Size, uint64_t* pValue);                                 /* 6 */
    int (*pfWriteCPReg)(const char* sId, uint32_t Size, const uint64_t* pValue);                          /* 7 */
    void* pReserved8;                                                                                     /* 8 */
    int (*pfGetStaticInfo)(CORE_STATIC_INFO* pInfo, uint32_t Size);                                       /* 9 */
    int (*pfGetCPUMode)(uint32_t* pMode);                                                                 /* 10 */
    int (*pfGetExecMode)(uint32_t* pMode);                                                                /* 11 */
    uint32_t (*pfGetBPModeBits)(uint64_t Addr);                                                           /* 12 */
    int (*pfUnwind)(CORE_FRAME_REGS* pCell, CORE_UNWIND_REQUEST* pReq);                                   /* 13 */
    int (*pfAnalyzeInst)(uint64_t Addr, CORE_INST_INFO* pInfo, uint32_t Align);                           /* 14 */
    int (*pfMapReg)(uint32_t RegNum);                                                                     /* 15 */
    int (*pfGetModeName)(uint32_t Mode, char* sBuf, uint32_t BufSize, uint64_t Value);                    /* 16 */
    int (*pfGetCoreText)(uint32_t CoreId, char* sBuf, uint32_t BufSize);                                  /* 17 */
    int (*pfGetCPURegFile)(uint32_t CoreId, char* sBuf, uint32_t BufSize);                                /* 18 */
    int (*pfGetFrameText)(CORE_FRAME_REGS* pCell, char* sBuf, uint32_t BufSize, CORE_FRAME_REGS* pCell2); /* 19 */
    int (*pfGetInstBytesText)(uint64_t Addr, uint32_t Len, char* sBuf, uint32_t BufSize);                 /* 20 */
    int (*pfGetInstText)(uint64_t Addr, uint32_t Len, char* sBuf, uint32_t BufSize);                      /* 21 */
    int (*pfGetDataBytesText)(uint64_t Addr, uint32_t Size, char* sBuf, uint32_t BufSize);                /* 22 */
    int (*pfGetDataText)(uint64_t Addr, uint32_t Size, char* sBuf, uint32_t BufSize);                     /* 23 */
    int (*pfGetScriptTemplate)(uint64_t Addr, char* sBuf, uint32_t BufSize);                              /* 24 */
    int (*pfGetMarkerPrefix)(char* sBuf, uint32_t BufSize);                                               /* 25 */
    int (*pfClassifyMarker)(const char* sName, CORE_MARKER_INFO* pInfo, char* sBuf, uint32_t BufSize);    /* 26 */
    int (*pfCheckVector)(uint64_t Value, uint8_t* pAnswer);                                               /* 27 */
    int (*pfGetByteOrder)(uint32_t HeaderSize, const void* pHeader, uint32_t* pDataEndian,
                          uint32_t* pCoreEndian);                                         /* 28 */
    int (*pfUnwindPassThrough)(void* p, uint32_t Zero, uint64_t Value0, uint64_t Value1); /* 29 */
    int (*pfCheckProgram)(uint32_t HeaderSize, const void* pHeader);                      /* 30 */
    void* pReserved31;                                                                    /* 31 */
    void (*pfOnConnected)(void);                                                          /* 32 */
    void (*pfOnMainWindowNotify)(void);                                                   /* 33 */
    void (*pfOnResetOrDownloadDone)(void);                                                /* 34 */
    void (*pfOnTargetStateChanged)(void);                                                 /* 35 */
    void (*pfOnBeforeResume)(void);                                                       /* 36 */
    int (*pfInitSemihosting)(const char* sText);                                          /* 37 */
    void (*pfOnSemihostingNotify)(void);                                                  /* 38 */
    int (*pfHandleSemihosting)(uint64_t PC, uint64_t* pOperation, uint64_t* pParam);      /* 39 */
    void (*pfOnSemihostingDone)(uint64_t Result);                                         /* 40 */
} CORE_PLUGIN_API;

/* Mode bits of entry 12, or-ed into the probe's breakpoint type word. */
#define CORE_BP_MODE_ARM 0x1
#define CORE_BP_MODE_THUMB 0x2

/* Results of entry 39. */
#define CORE_SH_NONE 0
#define CORE_SH_REQUEST 1
#define CORE_SH_HANDLED 2

/* ---- Entry points that a plugin exports --------------------------------------------------------------------- */
typedef int (*CORE_PLUGIN_GET_API_FUNC)(CORE_PLUGIN_API* pAPI, uint32_t Size);
typedef int (*CORE_PLUGIN_SET_API_FUNC)(const CORE_DEBUGGER_API* pAPI, uint32_t Size);
typedef uint32_t (*CORE_PLUGIN_GET_VERSION_FUNC)(void);
typedef const char* (*CORE_PLUGIN_GET_NAME_FUNC)(void);

#ifdef __cplusplus
static_assert(sizeof(CORE_PLUGIN_INIT) == CORE_PLUGIN_INIT_SIZE, "init record");
static_assert(sizeof(CORE_STATIC_INFO) == CORE_STATIC_INFO_SIZE, "static info");
static_assert(sizeof(CORE_INST_INFO) == 24, "instruction record");
static_assert(sizeof(CORE_PLUGIN_API) == CORE_PLUGIN_API_SIZE, "plugin table");
static_assert(sizeof(CORE_DEBUGGER_API) == CORE_DEBUGGER_API_SIZE, "debugger table");
static_assert(sizeof(CORE_LOC) == 104, "location record");
}
#else
_Static_assert(sizeof(CORE_PLUGIN_INIT) == CORE_PLUGIN_INIT_SIZE, "init record");
_Static_assert(sizeof(CORE_STATIC_INFO) == CORE_STATIC_INFO_SIZE, "static info");
_Static_assert(sizeof(CORE_INST_INFO) == 24, "instruction record");
_Static_assert(sizeof(CORE_PLUGIN_API) == CORE_PLUGIN_API_SIZE, "plugin table");
_Static_assert(sizeof(CORE_DEBUGGER_API) == CORE_DEBUGGER_API_SIZE, "debugger table");
#endif

#endif
