/* Four tasks on the tiny kernel. The "control" task stops at rtos_checkpoint() after a fixed number of
   rounds, when "blink" waits in os_delay, "worker" in os_wait_event and "idle" is ready. */
#include "kernel.h"

#define STACK_WORDS 256

static uint32_t stack_idle[STACK_WORDS], stack_blink[STACK_WORDS], stack_worker[STACK_WORDS],
    stack_control[STACK_WORDS];
tcb_t tcb_idle, tcb_blink, tcb_worker, tcb_control;
volatile uint32_t worker_event;
volatile uint32_t blink_count, worker_count, control_rounds;

void rtos_checkpoint(void)
{
    __asm volatile("nop");
}

static void idle_task(void)
{
    for (;;)
        os_yield();
}

static void blink_task(void)
{
    for (;;) {
        blink_count++;
        os_delay(100);
    }
}

static void worker_task(void)
{
    for (;;) {
        os_wait_event(&worker_event);
        worker_count++;
    }
}

static void control_task(void)
{
    for (;;) {
        control_rounds++;
        if (control_rounds == 3)
            worker_event = 1;
        if (control_rounds % 10 == 0)
            rtos_checkpoint();
        os_yield();
    }
}

int main(void)
{
    os_create(&tcb_control, 1, "control", 3, control_task, stack_control, STACK_WORDS);
    os_create(&tcb_blink, 2, "blink", 2, blink_task, stack_blink, STACK_WORDS);
    os_create(&tcb_worker, 3, "worker", 2, worker_task, stack_worker, STACK_WORDS);
    os_create(&tcb_idle, 4, "idle", 0, idle_task, stack_idle, STACK_WORDS);
    os_start();
    return 0;
}
