/* The probe library's public interface (libvantle.so).
 *
 * The debugger loads the library at run time and resolves these functions by name; this header declares
 * them with their argument and result conventions and the records they exchange. It is plain C so that
 * both the device layer and the library include it.
 *
 * Targets: the built-in simulated devices (QEMU, selected with the USB host interface) and any GDB
 * server reached by IP ("host:port", default port 3333).
 */
#ifndef VANTLE_H
#define VANTLE_H

#include <stdint.h>

#if defined(VANTLE_BUILDING_LIBRARY)
#define VANTLE_API __attribute__((visibility("default")))
#else
#define VANTLE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library version: major*10000 + minor*100 + revision. */
#define VANTLE_DLL_VERSION 62010u

/* Core ids: the top byte is the core family. */
#define VANTLE_CORE_CORTEX_M0 0x060000FFu
#define VANTLE_CORE_CORTEX_M0PLUS 0x060100FFu
#define VANTLE_CORE_CORTEX_M23 0x060200FFu
#define VANTLE_CORE_CORTEX_M3 0x030000FFu
#define VANTLE_CORE_CORTEX_M4 0x0E0000FFu
#define VANTLE_CORE_CORTEX_M7 0x0E0100FFu
#define VANTLE_CORE_CORTEX_M33 0x0E0200FFu
#define VANTLE_CORE_CORTEX_M55 0x0E0300FFu

/* Breakpoint type words for VANTLEARM_SetBPEx (low bits: core mode bits). */
#define VANTLE_BP_TYPE_ANY 0xFFFFFFF0u
#define VANTLE_BP_TYPE_HARD 0xFFFFFF00u
#define VANTLE_BP_TYPE_SOFT 0x000000F0u

/* Implementation flags of a breakpoint (VANTLEARM_BP_INFO.ImpFlags). */
#define VANTLE_BP_IMP_HARD 0x01u
#define VANTLE_BP_IMP_RAM 0x02u
#define VANTLE_BP_IMP_PENDING 0x04u
#define VANTLE_BP_IMP_FLASH 0x10u

/* Data event access bits (VANTLEARM_DATA_EVENT.Access / AccessMask). */
#define VANTLE_DE_ACCESS_WRITE 0x01u /* Access: 1 write, 0 read; AccessMask bit set: either */
#define VANTLE_DE_ACCESS_SIZE_16 0x02u
#define VANTLE_DE_ACCESS_SIZE_32 0x04u

/* Data event error bits (negative results of VANTLEARM_SetDataEvent). */
#define VANTLE_DE_ERR_UNKNOWN 0x80000000u
#define VANTLE_DE_ERR_NO_MORE_EVENTS 0x80000001u
#define VANTLE_DE_ERR_NO_MORE_ADDR_COMP 0x80000002u
#define VANTLE_DE_ERR_NO_MORE_DATA_COMP 0x80000004u
#define VANTLE_DE_ERR_INVALID_ADDR_MASK 0x80000020u
#define VANTLE_DE_ERR_INVALID_DATA_MASK 0x80000040u
#define VANTLE_DE_ERR_INVALID_ACC_MASK 0x80000080u

/* Device record (VANTLEARM_DEVICE_GetInfo): 2400 bytes, zeroed by the caller, SizeOfStruct = 2400. */
typedef struct
{
    uint32_t SizeOfStruct; /*   0 */
    uint32_t Reserved0;    /*   4 */
    const char* sName;     /*   8 */
    uint32_t FlashAddr;    /*  16 */
    uint32_t Reserved1;    /*  20 */
    uint32_t RAMAddr;      /*  24 */
    uint32_t Reserved2;    /*  28 */
    uint32_t FlashSize;    /*  32 */
    uint32_t RAMSize;      /*  36 */
    const char* sManu;     /*  40 */
    uint8_t Reserved3[560 - 48];
    uint32_t Core; /* 560 */
    uint8_t Reserved4[2400 - 564];
} VANTLEARM_DEVICE_INFO;

/* Memory zone record (VANTLE_GetMemZones). */
typedef struct
{
    const char* sName;
    const char* sDesc;
    uint64_t VirtAddr;
    uint8_t abDummy[16];
} VANTLE_MEM_ZONE_INFO;

/* Breakpoint information (VANTLEARM_GetBPInfoEx): 28 bytes. */
typedef struct
{
    uint32_t SizeOfStruct; /* 28 */
    uint32_t Handle;       /* in with index -1: the handle asked for */
    uint32_t Addr;
    uint32_t Type;     /* type word given to SetBPEx */
    uint32_t ImpFlags; /* VANTLE_BP_IMP_* */
    uint32_t UseCnt;
    uint32_t Reserved;
} VANTLEARM_BP_INFO;

/* Data event (VANTLEARM_SetDataEvent): 28 bytes. Mask bits set are ignored in the comparison. */
typedef struct
{
    uint32_t SizeOfStruct; /* 28 */
    uint32_t Type;         /* 1: data breakpoint */
    uint32_t Addr;
    uint32_t AddrMask;
    uint32_t Data;
    uint32_t DataMask;
    uint8_t Access;
    uint8_t AccessMask;
    uint8_t Reserved[2];
} VANTLEARM_DATA_EVENT;

/* Data event information (VANTLEARM_GetWPInfoEx): 40 bytes. */
typedef struct
{
    uint32_t SizeOfStruct; /* 40 */
    uint32_t Addr;
    uint32_t AddrMask; /* widened to the access size: |1 half-word, |3 word */
    uint32_t Data;
    uint32_t DataMask;
    uint32_t Access;
    uint32_t AccessMask;
    uint32_t Handle;
    uint32_t UnitMask;
    uint32_t Reserved;
} VANTLEARM_WP_INFO;

/* The data event that halted the target (VANTLEARM_GetDataEventHit): 40 bytes. The values are the watched
 * bytes (at most 8, little-endian) before and after the access that halted it; a flag tells each was read. */
typedef struct
{
    uint32_t SizeOfStruct; /* 40 */
    uint32_t Handle;       /* the event's handle (VANTLEARM_SetDataEvent) */
    uint32_t Addr;         /* the address the access reported */
    uint32_t NumBytes;     /* the event's bytes that the values hold (1 to 8) */
    uint32_t Flags;        /* VANTLE_DE_HIT_* */
    uint32_t Reserved;
    uint64_t OldValue;
    uint64_t NewValue;
} VANTLEARM_DATA_EVENT_HIT;
#define VANTLE_DE_HIT_OLD_VALUE 0x01u
#define VANTLE_DE_HIT_NEW_VALUE 0x02u

/* High-speed sampling block (VANTLE_HSS_Start): 16 bytes. */
typedef struct
{
    uint32_t Addr;
    uint32_t NumBytes;
    uint32_t Flags;
    uint32_t Dummy;
} VANTLE_HSS_MEM_BLOCK_DESC;

/* Power trace capabilities (VANTLE_POWERTRACE_Control command 4): 12 bytes. */
typedef struct
{
    uint32_t SizeOfStruct; /* 12, set by the caller */
    uint32_t ChannelMask;  /* channels the probe can sample */
    uint32_t Flags;        /* bit 1: time stamps in microseconds */
} VANTLE_POWERTRACE_CAPS;

/* Power trace setup (VANTLE_POWERTRACE_Control command 0): 24 bytes. */
typedef struct
{
    uint32_t SizeOfStruct; /* 24 */
    uint32_t ChannelMask;
    uint32_t SampleFreq; /* Hz */
    uint32_t RefSelect;
    uint32_t EnableCond;
    uint32_t Flags; /* bit 1: time stamps in microseconds */
} VANTLE_POWERTRACE_SETUP;

/* Power trace commands. */
#define VANTLE_POWERTRACE_CMD_SETUP 0
#define VANTLE_POWERTRACE_CMD_START 1
#define VANTLE_POWERTRACE_CMD_STOP 2
#define VANTLE_POWERTRACE_CMD_FLUSH 3
#define VANTLE_POWERTRACE_CMD_GET_CAPS 4

/* Time stamp of a streaming trace read (VANTLE_STRACE_ReadEx): 16 bytes. Not every item has one: each tells
 * the cycle count at the item of its index in the read. */
typedef struct
{
    uint64_t Cycles;
    uint32_t Index;
    uint32_t Reserved;
} VANTLE_STRACE_TIMESTAMP_INFO;

/* Instruction statistics item (VANTLE_STRACE_GetInstStats with item size 8 and type 9): one counter. The
 * answer has two halves of n + 1 items each: the fetch counters of the n halfword slots from the address on
 * and their sum, then the not-executed counters (conditional instructions that did not execute) and their
 * sum. */
typedef struct
{
    uint64_t Count;
} VANTLE_STRACE_INST_STAT;

#define VANTLE_STRACE_STAT_TYPE_FETCH_NOT_EXEC 9

/* Streaming trace event (VANTLE_STRACE_Control command 0): 40 bytes, zero-filled. Executing the instruction at
 * a start address switches recording on (it is the first recorded), at a stop address off (it is the last
 * recorded). With start events, recording is off until a start address runs; without, it is on. */
typedef struct
{
    uint32_t SizeOfStruct; /* 40 */
    uint8_t Reserved0;
    uint8_t Op; /* 0 start, 1 stop */
    uint8_t Reserved1[2];
    uint64_t Addr;
    uint8_t Reserved2[24];
} VANTLE_STRACE_EVENT;

#define VANTLE_STRACE_EVENT_OP_START 0
#define VANTLE_STRACE_EVENT_OP_STOP 1

/* VANTLE_STRACE_Control commands: 0 adds an event, 2 removes all; any other is refused (-1). */
#define VANTLE_STRACE_CMD_ADD_EVENT 0u
#define VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS 2u

typedef void VANTLE_LOG(const char* sText);

/* --- session and configuration --- */
VANTLE_API const char* VANTLEARM_Open(void); /* error text, or null */
VANTLE_API void VANTLEARM_Close(void);
VANTLE_API char VANTLEARM_IsOpen(void);
VANTLE_API int VANTLEARM_Connect(void); /* 0 = connected */
VANTLE_API char VANTLEARM_IsConnected(void);
VANTLE_API int VANTLEARM_SelectUSB(int Port);                    /* negative = failure */
VANTLE_API int VANTLEARM_EMU_SelectByUSBSN(uint32_t SerialNo);   /* negative = not found */
VANTLE_API char VANTLEARM_SelectIP(const char* sHost, int Port); /* 1 = failure */
VANTLE_API void VANTLEARM_EnableLog(VANTLE_LOG* pfLog);
VANTLE_API void VANTLEARM_SetErrorOutHandler(VANTLE_LOG* pfErrorOut);
VANTLE_API void VANTLEARM_SetWarnOutHandler(VANTLE_LOG* pfWarnOut);
/* Text for diagnosis only (the simulator's own output, connection details); without it, the log handler. */
VANTLE_API void VANTLEARM_SetDebugOutHandler(VANTLE_LOG* pfDebugOut);
VANTLE_API void VANTLEARM_SetLogFile(const char* sFilename);
VANTLE_API uint32_t VANTLEARM_GetSN(void);
VANTLE_API void VANTLEARM_GetFirmwareString(char* s, int BufferSize);
VANTLE_API uint32_t VANTLEARM_GetDLLVersion(void);
VANTLE_API int VANTLEARM_DEVICE_GetInfo(int DeviceIndex, VANTLEARM_DEVICE_INFO* pDeviceInfo); /* (-1, null): count */
VANTLE_API int VANTLEARM_DEVICE_GetIndex(const char* sDeviceName);                            /* negative = unknown */
VANTLE_API void VANTLEARM_Core2CoreName(uint32_t Core, char* sBuffer, unsigned BufferSize);
VANTLE_API int VANTLEARM_TIF_Select(int Interface); /* 0 JTAG, 1 SWD, 3 FINE, 7 cJTAG */
VANTLE_API void VANTLEARM_ConfigJTAG(int IRPre, int DRPre);
VANTLE_API void VANTLEARM_SetSpeed(uint32_t Speed); /* kHz; 0 automatic, 0xFFFF adaptive */
VANTLE_API uint16_t VANTLEARM_GetSpeed(void);
VANTLE_API int VANTLEARM_SetEndian(int BigEndian);
VANTLE_API void VANTLEARM_SetCoreIndex(unsigned CoreIndex);
VANTLE_API int VANTLEARM_ExecCommand(const char* sIn, char* sError, int BufferSize); /* error text = failure */
VANTLE_API void* VANTLE_GetpFunc(int Func);
VANTLE_API int VANTLE_GetMemZones(VANTLE_MEM_ZONE_INFO* paZoneInfo, int MaxNumZones);
VANTLE_API int VANTLEARM_MeasureCPUSpeedEx(uint32_t RAMAddr, int PreserveMem, int AllowFail);
VANTLE_API int VANTLEARM_EMU_HasCapEx(int CapEx);
VANTLE_API int VANTLEARM_RAWTRACE_Control(uint32_t Cmd, void* p);

/* Extra functions of VANTLE_GetpFunc. */
#define VANTLE_IFUNC_BMA_CAPABILITY 10 /* int (void): 0 none, 1 native, 2 emulated (halt-read-resume) */
#define VANTLE_IFUNC_ENDIANNESS 12     /* int (void): bit 1 core, bit 0 data; negative unknown */
#define VANTLE_IFUNC_WEBSERVER_INFO 33 /* int (void* record): U16 port at byte 4 */
/* int (int timeoutMs): while the target runs, waits until the server has sent something or the time is up: 1
   something came or is there, 0 time up; -1 at once when nothing is awaited (halted, not connected, lost) */
#define VANTLE_IFUNC_WAIT_FOR_STOP 90
typedef int VANTLE_FUNC_GET_INT(void);
typedef int VANTLE_FUNC_WAIT_FOR_STOP(int TimeoutMs);
typedef int VANTLE_FUNC_GET_WEBSERVER_INFO(void* pInfo);

/* --- run control --- */
VANTLE_API void VANTLEARM_SetResetType(int ResetType);
VANTLE_API void VANTLEARM_SetResetDelay(int Delay);
VANTLE_API int VANTLEARM_Reset(void);     /* 0 = reset, target halted */
VANTLE_API char VANTLEARM_Halt(void);     /* 0 = halted */
VANTLE_API char VANTLEARM_IsHalted(void); /* >0 halted, 0 running, <0 connection lost */
VANTLE_API void VANTLEARM_GoEx(uint32_t MaxEmulInsts, uint32_t Flags);
VANTLE_API char VANTLEARM_Step(void); /* 0 = one instruction stepped */

/* --- registers (index = register number of the target description) --- */
VANTLE_API int VANTLEARM_GetNumRegs(void); /* negative when not connected */
VANTLE_API int VANTLEARM_GetRegName(uint32_t RegIndex, char* sBuffer, unsigned BufferSize); /* bit size, 0 = none */
VANTLE_API int VANTLEARM_FindReg(const char* sName); /* index, -1 = none; case-insensitive */
VANTLE_API uint32_t VANTLEARM_ReadReg(uint32_t RegIndex);
VANTLE_API int VANTLEARM_ReadRegEx(uint32_t RegIndex, uint64_t* pValue); /* 0 = read */
VANTLE_API int VANTLEARM_ReadRegs(const uint32_t* paRegIndex, uint64_t* paValue, uint8_t* paStatus,
                                  uint32_t NumRegs);                  /* 0 = all read; status 0 = read */
VANTLE_API int VANTLEARM_WriteReg(uint32_t RegIndex, uint32_t Value); /* 0 = written */
VANTLE_API int VANTLEARM_WriteRegEx(uint32_t RegIndex, uint64_t Value);

/* --- memory and download --- */
VANTLE_API int VANTLEARM_ReadMemU8(uint32_t Addr, uint32_t NumItems, uint8_t* pData, uint8_t* pStatus);
VANTLE_API int VANTLEARM_ReadMemU16(uint32_t Addr, uint32_t NumItems, uint16_t* pData, uint8_t* pStatus);
VANTLE_API int VANTLEARM_ReadMemU32(uint32_t Addr, uint32_t NumItems, uint32_t* pData, uint8_t* pStatus);
VANTLE_API int VANTLEARM_ReadMemU64(uint32_t Addr, uint32_t NumItems, uint64_t* pData, uint8_t* pStatus);
VANTLE_API int VANTLEARM_ReadMemEx(uint32_t Addr, uint32_t NumBytes, void* pData, uint32_t Flags); /* bytes */
VANTLE_API int VANTLE_ReadMemZonedU16(uint32_t Addr, uint32_t NumItems, uint16_t* pData, uint8_t* pStatus,
                                      const char* sZone); /* bytes */
VANTLE_API int VANTLE_ReadMemZonedU32(uint32_t Addr, uint32_t NumItems, uint32_t* pData, uint8_t* pStatus,
                                      const char* sZone);
VANTLE_API int VANTLE_ReadMemZonedEx(uint32_t Addr, uint32_t NumBytes, void* pData, uint32_t Flags, const char* sZone);
VANTLE_API int VANTLEARM_WriteU8(uint32_t Addr, uint8_t Data); /* 0 = written */
VANTLE_API int VANTLEARM_WriteU16(uint32_t Addr, uint16_t Data);
VANTLE_API int VANTLEARM_WriteU32(uint32_t Addr, uint32_t Data);
VANTLE_API int VANTLEARM_WriteU64(uint32_t Addr, uint64_t Data);
VANTLE_API int VANTLE_WriteZonedU16(uint32_t Addr, uint16_t Data, const char* sZone);
VANTLE_API int VANTLE_WriteZonedU32(uint32_t Addr, uint32_t Data, const char* sZone);
VANTLE_API int VANTLEARM_WriteMemEx(uint32_t Addr, uint32_t NumBytes, const void* p, uint32_t Flags); /* bytes */
VANTLE_API int VANTLE_WriteMemZonedEx(uint32_t Addr, uint32_t NumBytes, const void* p, uint32_t Flags,
                                      const char* sZone);
VANTLE_API void VANTLEARM_BeginDownload(uint32_t Flags);
VANTLE_API int VANTLEARM_EndDownload(void); /* negative: -2 compare, -3 program/erase, -4 verify */

/* --- breakpoints and data events --- */
VANTLE_API int VANTLEARM_EnableSoftBPs(char Enable);
VANTLE_API int VANTLEARM_FindBP(uint32_t Addr);                                         /* handle, 0 = none */
VANTLE_API int VANTLEARM_SetBPEx(uint32_t Addr, uint32_t TypeFlags);                    /* handle, 0 = failure */
VANTLE_API int VANTLEARM_ClrBPEx(int BPHandle);                                         /* 0 = removed; -1 all */
VANTLE_API int VANTLEARM_GetBPInfoEx(int BPIndex, VANTLEARM_BP_INFO* pInfo);            /* count; -1: by handle */
VANTLE_API int VANTLEARM_SetDataEvent(VANTLEARM_DATA_EVENT* pEvent, uint32_t* pHandle); /* negative error bits */
VANTLE_API int VANTLEARM_ClrDataEvent(uint32_t Handle);                      /* 0 = removed; 0xFFFFFFFF all */
VANTLE_API int VANTLEARM_GetWPInfoEx(int WPIndex, VANTLEARM_WP_INFO* pInfo); /* count */
/* 1: a data event halted the target since it last ran (record filled), 0: none did, negative: failure */
VANTLE_API int VANTLEARM_GetDataEventHit(VANTLEARM_DATA_EVENT_HIT* pHit);

/* Semihosting on GDB servers that forward it as GDB File-I/O requests (QEMU with
 * "-semihosting-config enable=on,target=gdb"): the CPU waits, the session reports a halt and keeps the
 * request pending until the debugger answers it. The answer goes out with the next resume or step; a
 * resume or step without an answer sends -1 with EINTR. The end of the program (a "W" or "X" stop reply,
 * SYS_EXIT on QEMU) comes as the request "exit" with the exit code as its parameter. */
#define VANTLE_FILEIO_MAX_PARAMS 6
typedef struct
{
    /* "open", "write", "read", "close", "lseek", "isatty", "fstat", "unlink", "rename", "system", "exit" ... */
    char acFunc[16];
    uint32_t NumParams;
    uint64_t aParam[VANTLE_FILEIO_MAX_PARAMS]; /* as the request gives them; "ptr/len" counts as two */
} VANTLE_FILEIO_REQUEST;
/* 1 a request is pending (copied to pReq), 0 none, -1 not connected. */
VANTLE_API int VANTLE_FILEIO_GetRequest(VANTLE_FILEIO_REQUEST* pReq);
/* Stores the answer of the pending request (Errno: GDB File-I/O error number, 0 for none). 0, or -1
 * when no request is pending. */
VANTLE_API int VANTLE_FILEIO_SetReply(int64_t Result, int32_t Errno);

/* --- streams: MBX terminal, high-speed sampling, power trace, streaming trace, SWO ---
 * Simulated devices give streaming trace (from QEMU's execution log, with its start and stop events) and
 * high-speed sampling (through the QEMU monitor); the rest, and everything on GDB servers, answers "absent".
 * Trace events changed while the target is halted act from its next run or step on. */
VANTLE_API int VANTLE_MBXERMINAL_Control(int Cmd, void* p);
VANTLE_API int VANTLE_MBXERMINAL_Read(unsigned BufferIndex, char* sBuffer, unsigned BufferSize);
VANTLE_API int VANTLE_MBXERMINAL_Write(unsigned BufferIndex, const char* sBuffer, unsigned BufferSize);
VANTLE_API int VANTLE_HSS_Start(VANTLE_HSS_MEM_BLOCK_DESC* paDesc, int NumBlocks, int Period_us, int Flags);
VANTLE_API int VANTLE_HSS_Stop(void);
VANTLE_API int VANTLE_HSS_Read(void* pBuffer, uint32_t BufferSize);
VANTLE_API int VANTLE_POWERTRACE_Control(int Cmd, void* p);
VANTLE_API int VANTLE_POWERTRACE_Read(uint64_t* paData, uint32_t NumItems);
VANTLE_API int VANTLE_STRACE_Config(const char* sConfig);
VANTLE_API int VANTLE_STRACE_Start(void);
VANTLE_API int VANTLE_STRACE_Stop(int Flags);
VANTLE_API int VANTLE_STRACE_Read(uint32_t* paItem, uint32_t NumItems);
VANTLE_API int VANTLE_STRACE_ReadEx(uint32_t* paItem, uint32_t NumItems, void* paTimestampInfo, int* pNumTimestampInfo,
                                    int Flags);
VANTLE_API int VANTLE_STRACE_GetInstStats(void* paItem, uint32_t Addr, uint32_t NumItems, uint32_t SizeOfStruct,
                                          uint32_t Type);
VANTLE_API int VANTLE_STRACE_Control(uint32_t Cmd, void* pData);
VANTLE_API int VANTLEARM_SWO_EnableTarget(uint32_t CPUSpeed, uint32_t SWOSpeed, int Mode, uint32_t PortMask);
VANTLE_API int VANTLEARM_SWO_DisableTarget(uint32_t PortMask);
VANTLE_API int VANTLEARM_SWO_ReadStimulus(int Port, uint8_t* pData, uint32_t NumBytes);
VANTLE_API int VANTLEARM_SWO_Control(uint32_t Cmd, void* pData);
VANTLE_API int VANTLEARM_SWO_GetCompatibleSpeeds(uint32_t CPUSpeed, uint32_t MaxSWOSpeed, uint32_t* paSWOSpeed,
                                                 uint32_t NumEntries);

#ifdef __cplusplus
}
#endif

#endif /* VANTLE_H */
