/*
 * Runs tasks in ring order, each on its own stack, with os_current naming the one that runs.
 * os_create builds a stack image that looks like a switched-out task and links its block into the
 * ring; os_start, which needs at least one task, enters the first. From then on a task gives up
 * the processor through os_yield, which pends PendSV; the handler saves the registers and lets
 * os_switch pick the next task.
 */
#include "kernel.h"

#define SCB_ICSR (*(volatile uint32_t *)0xE000ED04u)
#define SCB_SHPR3 (*(volatile uint32_t *)0xE000ED20u)
#define ICSR_PENDSVSET (1u << 28)

tcb_t *os_task_list;
tcb_t *os_current;
volatile uint32_t os_switches;

/* Return address of the initial frame: an entry function started by PendSV that returns lands here
   and stays in the ring. */
static void task_exit(void)
{
    for (;;)
        os_delay(1000);
}

void os_create(tcb_t *tcb, uint16_t id, const char *name, uint8_t priority, void (*entry)(void), uint32_t *stack,
               uint32_t words)
{
    uint32_t *sp = stack + words;
    *--sp = 0x01000000u;              /* xPSR: Thumb */
    *--sp = (uint32_t)entry | 1u;     /* PC */
    *--sp = (uint32_t)task_exit | 1u; /* LR */
    for (int i = 0; i < 5; i++)       /* r12, r3, r2, r1, r0 */
        *--sp = 0;
    /* r11 gets 0x04040404 and r4 0x0404040B. */
    for (int i = 0; i < 8; i++)       /* r11 .. r4 */
        *--sp = 0x04040404u + (uint32_t)i;
    tcb->sp = sp;
    tcb->name = name;
    tcb->state = TASK_READY;
    tcb->priority = priority;
    tcb->id = id;
    tcb->wake_count = 0;
    if (!os_task_list) {
        os_task_list = tcb;
        /* A lone task points to itself, so ring walks need no null check. */
        tcb->next = tcb;
    } else {
        tcb_t *last = os_task_list;
        while (last->next != os_task_list)
            last = last->next;
        last->next = tcb;
        tcb->next = os_task_list;
    }
}

/* Called from PendSV with the outgoing task's stack pointer; answers the incoming one. */
uint32_t *os_switch(uint32_t *sp)
{
    os_current->sp = sp;
    if (os_current->state == TASK_RUNNING)
        os_current->state = TASK_READY;
    tcb_t *t = os_current->next;
    for (;;) {
        /* Counts visits by this scan, not time. If every task waits, the loop keeps circling until
           a count runs out. */
        if (t->state == TASK_WAITING && t->wake_count > 0 && --t->wake_count == 0)
            t->state = TASK_READY;
        if (t->state == TASK_READY)
            break;
        t = t->next;
    }
    os_current = t;
    t->state = TASK_RUNNING;
    os_switches++;
    return t->sp;
}

__attribute__((naked)) void PendSV_Handler(void)
{
    /* r0 carries the stack pointer into and out of os_switch; lr holds the exception return value,
       which the call would overwrite. */
    __asm volatile("mrs r0, psp\n"
                   "stmdb r0!, {r4-r11}\n"
                   "push {lr}\n"
                   "bl os_switch\n"
                   "pop {lr}\n"
                   "ldmia r0!, {r4-r11}\n"
                   "msr psp, r0\n"
                   "bx lr\n");
}

void os_yield(void)
{
    SCB_ICSR = ICSR_PENDSVSET;
    __asm volatile("dsb\nisb" ::: "memory");
}

/* yields must be above 0: os_switch does not wake a waiting task whose count is 0. */
void os_delay(uint32_t yields)
{
    os_current->wake_count = yields;
    os_current->state = TASK_WAITING;
    os_yield();
}

void os_wait_event(volatile uint32_t *flag)
{
    while (!*flag) {
        /* Ready again at the next visit, so the flag is polled. */
        os_current->wake_count = 1;
        os_current->state = TASK_WAITING;
        os_yield();
    }
    *flag = 0;
}

/* Starts the first task of the ring on the process stack; never returns. */
void os_start(void)
{
    SCB_SHPR3 |= 0xFFu << 16; /* PendSV at the lowest priority */
    os_current = os_task_list;
    os_current->state = TASK_RUNNING;
    uint32_t *sp = os_current->sp + 8; /* skip r4-r11 */
    /* Word 6 of the hardware frame is the PC, after r0-r3, r12 and LR. */
    void (*entry)(void) = (void (*)(void))sp[6];
    __asm volatile("msr psp, %0\n"
                   "movs r0, #2\n"
                   "msr control, r0\n"
                   "isb\n" ::"r"(sp + 8)
                   : "r0", "memory");
    entry();
}
