/* A tiny cooperative round-robin kernel for the RTOS awareness tests: static task control blocks in a
   ring, switched by PendSV (r4-r11 pushed below the hardware frame), tasks that wait in known functions. */
#ifndef TINY_KERNEL_H
#define TINY_KERNEL_H

#include <stdint.h>

typedef enum
{
    TASK_READY = 0,
    TASK_RUNNING = 1,
    TASK_WAITING = 2,
    TASK_SUSPENDED = 3,
} task_state_t;

typedef struct tcb
{
    uint32_t *sp;         /* saved stack pointer: r4-r11, then the hardware frame */
    const char *name;
    task_state_t state;
    uint8_t priority;
    uint16_t id;
    uint32_t wake_count;  /* yields left before a waiting task is ready again */
    struct tcb *next;     /* ring of all tasks */
} tcb_t;

extern tcb_t *os_task_list; /* first task of the ring */
extern tcb_t *os_current;
extern volatile uint32_t os_switches;

void os_create(tcb_t *tcb, uint16_t id, const char *name, uint8_t priority, void (*entry)(void), uint32_t *stack,
               uint32_t words);
void os_start(void);
void os_yield(void);
void os_delay(uint32_t yields);
void os_wait_event(volatile uint32_t *flag);

#endif
