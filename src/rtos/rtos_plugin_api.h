/* The interface between the debugger and a native RTOS awareness plugin (a shared library). The plugin
   exports PLUGIN_SetAPI, PLUGIN_GetAPI, PLUGIN_GetVersion and PLUGIN_GetName; the debugger hands it the
   services table RTOS_DEBUGGER_API and takes its entry points in RTOS_PLUGIN_API. Plain C, 64-bit. */
#ifndef RTOS_PLUGIN_API_H
#define RTOS_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*RTOS_GET_TASK_REGS)(uint32_t hTask, const char* sCoreName, void* pRegValues, uint8_t* pRegStates,
                                  const char* sRegNames, uint32_t NumRegs);

/* A context-switch record: a count followed by that many addresses. On entry the debugger sets NumAddrs to
   the room of aAddr; the plugin writes at most that many addresses and sets NumAddrs to their number (a
   larger number is cut to the room). */
typedef struct
{
    uint32_t NumAddrs;
    uint32_t aAddr[1];
} RTOS_CONTEXT_SWITCH_INFO;

typedef struct
{
    int NumFuncs; /* 11, set by the debugger */
    void* apReserved[4];
    RTOS_GET_TASK_REGS pfGetTaskRegs;
    int (*pfOnInit)(void);
    int (*pfOnDebugStart)(void);
    int (*pfOnDebugEnd)(void);
    int (*pfOnUpdate)(uint32_t Value);
    int (*pfGetContextSwitchInfo)(void* pInfo);
    RTOS_GET_TASK_REGS pfGetTaskRegsV2;
} RTOS_PLUGIN_API;

typedef struct
{
    int NumFuncs; /* 17 */
    int (*pfGetSymInfo)(const char* sSymbol, const char* sMember, uint32_t* pAddr, uint32_t* pSize);
    int (*pfReadMem)(uint32_t Addr, uint32_t NumBytes, void* pData);
    uint32_t (*pfGetWindowHandle)(int WindowType);
    int (*pfGetVar)(const char* sExpression, void* pData, uint32_t NumBytes);
    int (*pfAddColumn)(uint32_t hWin, const char* sName);
    int (*pfAddRow)(uint32_t hWin);
    int (*pfClearRows)(uint32_t hWin);
    int (*pfRemoveColumn)(uint32_t hWin, int Index);
    int (*pfRemoveRow)(uint32_t hWin, int Index);
    int (*pfGetValue)(uint32_t hWin, int Row, int Column, char* pBuffer, uint32_t BufferSize);
    int (*pfGetColumnCount)(uint32_t hWin);
    int (*pfGetColumnIndex)(uint32_t hWin, const char* sName);
    int (*pfGetRowCount)(uint32_t hWin);
    int (*pfSetValue)(uint32_t hWin, int Row, int Column, const char* sText);
    int (*pfSetIcon)(uint32_t hWin, int Row, int Column, const char* sIconName);
    int (*pfSetColumnWidth)(uint32_t hWin, int Column, int Width);
    int (*pfSetSelectedRow)(uint32_t hWin, int Row);
} RTOS_DEBUGGER_API;

#ifdef __cplusplus
}
static_assert(sizeof(RTOS_PLUGIN_API) == 96, "the plugin table is a fixed binary layout");
static_assert(sizeof(RTOS_DEBUGGER_API) == 8 + 17 * 8, "the services table is a fixed binary layout");
#endif

#endif
