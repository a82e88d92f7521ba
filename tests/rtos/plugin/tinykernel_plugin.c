/* A native awareness plugin for the tiny test kernel (tests/firmware/rtos), built in variants that lack
   pieces of the interface: PLUGIN_NO_VERSION (no PLUGIN_GetVersion export), PLUGIN_BAD_API (PLUGIN_GetAPI
   fails), PLUGIN_NO_ENTRIES (a table without entries); and PLUGIN_WORKER, whose update calls the list
   services from a thread of its own and then lists what they answered. */
#include "rtos/rtos_plugin_api.h"

#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))
#define MAX_TASKS 64
/* The variants without a table leave the entries unused. */
#define ENTRY static __attribute__((unused))

static const RTOS_DEBUGGER_API* api;
static const char* const state_names[] = {"TASK_READY", "TASK_RUNNING", "TASK_WAITING", "TASK_SUSPENDED"};

/* Offsets and sizes of the control block's members, from the program's debug information. */
enum
{
    M_NAME,
    M_STATE,
    M_PRIORITY,
    M_ID,
    M_NEXT,
    M_SP,
    M_COUNT
};
static const char* const member_names[M_COUNT] = {"name", "state", "priority", "id", "next", "sp"};
static uint32_t member_off[M_COUNT], member_size[M_COUNT], tcb_size;

ENTRY int on_init(void)
{
    uint32_t addr, size = 0;
    if (api->pfGetSymInfo("tcb_t", NULL, &addr, &size) != 0 || size == 0 || size > 64)
        return -1;
    for (int i = 0; i < M_COUNT; i++)
        if (api->pfGetSymInfo("tcb_t", member_names[i], &member_off[i], &member_size[i]) != 0 ||
            member_off[i] + member_size[i] > size)
            return -1;
    tcb_size = size;
    return 0;
}

/* A member of up to 4 bytes, little endian. */
static uint32_t member(const uint8_t* tcb, int m)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < member_size[m] && i < 4; i++)
        v |= (uint32_t)tcb[member_off[m] + i] << (8 * i);
    return v;
}

ENTRY int on_debug_start(void) { return 0; }

ENTRY int on_debug_end(void) { return 0; }

ENTRY int on_update(uint32_t value)
{
    (void)value;
    uint32_t win = api->pfGetWindowHandle(0);
    api->pfClearRows(win);
    if (api->pfGetColumnCount(win) <= 0) {
        api->pfAddColumn(win, "ID");
        api->pfAddColumn(win, "Name");
        api->pfAddColumn(win, "State");
        api->pfAddColumn(win, "Priority");
    }
    uint32_t head = 0, current = 0;
    if (api->pfGetVar("os_task_list", &head, 4) < 0 || api->pfGetVar("os_current", &current, 4) < 0)
        return -1;
    /* OnInit may have run before the program was loaded. */
    if (tcb_size == 0 && on_init() != 0)
        return -1;
    uint32_t t = head;
    for (int n = 0; t && n < MAX_TASKS; n++) {
        uint8_t tcb[64];
        char name[32] = "";
        char cell[32];
        if (api->pfReadMem(t, tcb_size, tcb) != (int)tcb_size)
            return -1;
        if (api->pfReadMem(member(tcb, M_NAME), sizeof name - 1, name) < 0)
            name[0] = 0;
        int row = api->pfGetRowCount(win);
        api->pfAddRow(win);
        snprintf(cell, sizeof cell, "%u", (unsigned)member(tcb, M_ID));
        api->pfSetValue(win, row, 0, cell);
        api->pfSetValue(win, row, 1, name);
        uint32_t state = member(tcb, M_STATE);
        api->pfSetValue(win, row, 2, state < 4 ? state_names[state] : "?");
        snprintf(cell, sizeof cell, "%u", (unsigned)member(tcb, M_PRIORITY));
        api->pfSetValue(win, row, 3, cell);
        t = member(tcb, M_NEXT);
        if (t == head)
            break;
    }
    return 0;
}

/* The handle is the ID column's text read as hexadecimal. */
static uint32_t id_handle(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)id);
    uint32_t h = 0;
    for (const char* c = text; *c; c++)
        h = h * 16 + (uint32_t)(*c - '0');
    return h;
}

/* What the host told the last register request: the core's name, the register names and their count. */
static char last_core[64];
static char last_names[4096];
static uint32_t last_count;

EXPORT int TINYKERNEL_GetLastRegRequest(char* core, int coreSize, char* names, int namesSize)
{
    snprintf(core, (size_t)coreSize, "%s", last_core);
    snprintf(names, (size_t)namesSize, "%s", last_names);
    return (int)last_count;
}

/* r4-r11 were pushed below the exception frame r0-r3, r12, lr, pc, xPSR; the task's stack pointer is above
   that frame (one word more when the frame was aligned). */
ENTRY int get_task_regs(uint32_t hTask, const char* core, void* values, uint8_t* states, const char* names, uint32_t n)
{
    snprintf(last_core, sizeof last_core, "%s", core ? core : "");
    snprintf(last_names, sizeof last_names, "%s", names ? names : "");
    last_count = n;
    uint32_t head = 0, t;
    if (n < 17 || tcb_size == 0 || api->pfGetVar("os_task_list", &head, 4) < 0)
        return -1;
    t = head;
    for (int i = 0; t && i < MAX_TASKS; i++) {
        uint8_t tcb[64];
        if (api->pfReadMem(t, tcb_size, tcb) != (int)tcb_size)
            return -1;
        if (id_handle(member(tcb, M_ID)) == hTask) {
            uint32_t sp = member(tcb, M_SP), w[16];
            if (api->pfReadMem(sp, sizeof w, w) != (int)sizeof w)
                return -1;
            const uint32_t order[17] = {w[8],  w[9],  w[10], w[11], w[0], w[1],  w[2],
                                        w[3],  w[4],  w[5],  w[6],  w[7], w[12], sp + 64 + ((w[15] & 0x200) ? 4 : 0),
                                        w[13], w[14], w[15]};
            uint64_t* out = (uint64_t*)values;
            for (int r = 0; r < 17; r++) {
                out[r] = order[r];
                states[r] = 0;
            }
            return 0;
        }
        t = member(tcb, M_NEXT);
        if (t == head)
            break;
    }
    return -1;
}

ENTRY int get_context_switch_info(void* info)
{
    RTOS_CONTEXT_SWITCH_INFO* r = (RTOS_CONTEXT_SWITCH_INFO*)info;
    uint32_t addr = 0, size = 0;
    if (api->pfGetSymInfo("os_switch", NULL, &addr, &size) != 0 || r->NumAddrs < 1)
        return -1;
    r->aAddr[0] = addr;
    r->NumAddrs = 1;
    return 0;
}

#ifdef PLUGIN_WORKER
#include <pthread.h>

#define WORKER_CALLS 9
static int worker_results[WORKER_CALLS];

/* Every list service, as a plugin that polls the kernel on a thread of its own would call them. */
static void* worker_main(void* arg)
{
    const uint32_t win = *(const uint32_t*)arg;
    char text[8] = "zz";
    int* r = worker_results;
    r[0] = api->pfAddColumn(win, "Worker");
    r[1] = api->pfAddRow(win);
    r[2] = api->pfSetValue(win, 0, 0, "from the worker");
    r[3] = api->pfSetSelectedRow(win, 0);
    r[4] = api->pfRemoveRow(win, 0);
    r[5] = api->pfClearRows(win);
    r[6] = api->pfGetRowCount(win);
    r[7] = api->pfGetValue(win, 0, 0, text, sizeof text);
    r[8] = api->pfRemoveColumn(win, 0);
    return NULL;
}

ENTRY int worker_update(uint32_t value)
{
    (void)value;
    uint32_t win = api->pfGetWindowHandle(0);
    pthread_t thread;
    if (pthread_create(&thread, NULL, worker_main, &win) != 0)
        return -1;
    pthread_join(thread, NULL);
    /* Back on the host's thread: the answers become the list. */
    char cell[128] = "";
    for (int i = 0; i < WORKER_CALLS; i++) {
        char one[16];
        snprintf(one, sizeof one, i ? ",%d" : "%d", worker_results[i]);
        strncat(cell, one, sizeof cell - strlen(cell) - 1);
    }
    api->pfClearRows(win);
    if (api->pfGetColumnCount(win) <= 0)
        api->pfAddColumn(win, "Results");
    int row = api->pfGetRowCount(win);
    api->pfAddRow(win);
    api->pfSetValue(win, row, 0, cell);
    return 0;
}
#endif

EXPORT int PLUGIN_SetAPI(const RTOS_DEBUGGER_API* p)
{
    api = p;
    return 0;
}

EXPORT int PLUGIN_GetAPI(RTOS_PLUGIN_API* p, int numFuncs)
{
#if defined(PLUGIN_BAD_API)
    (void)p;
    (void)numFuncs;
    return -1;
#elif defined(PLUGIN_NO_ENTRIES)
    (void)p;
    (void)numFuncs;
    return 0;
#else
    if (numFuncs < 11)
        return -1;
    p->pfOnInit = on_init;
    p->pfOnDebugStart = on_debug_start;
    p->pfOnDebugEnd = on_debug_end;
#ifdef PLUGIN_WORKER
    p->pfOnUpdate = worker_update;
#else
    p->pfOnUpdate = on_update;
#endif
    p->pfGetContextSwitchInfo = get_context_switch_info;
    p->pfGetTaskRegsV2 = get_task_regs;
    return 0;
#endif
}

#ifndef PLUGIN_NO_VERSION
EXPORT int PLUGIN_GetVersion(uint32_t* version)
{
    *version = 100;
    return 0;
}
#endif

EXPORT int PLUGIN_GetName(char* buffer, int size)
{
    snprintf(buffer, (size_t)size, "TinyKernelNative");
    return 0;
}
