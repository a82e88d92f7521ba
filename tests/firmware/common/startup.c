/* Start-up code for the Cortex-M test programs: vector table and reset handler.
   Handlers a program does not define fall back to Default_Handler (weak aliases). */
#include <stdint.h>

extern uint32_t __data_load__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern uint32_t __StackTop[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

extern int main(void);

void Reset_Handler(void);
void Default_Handler(void);
void HardFault_Handler(void);

#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(MemManage_Handler);
WEAK_HANDLER(BusFault_Handler);
WEAK_HANDLER(UsageFault_Handler);
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(DebugMon_Handler);
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);

#define VECTOR_COUNT (16 + 32) /* system exceptions + the 32 external interrupts of mps2-an385 */

__attribute__((section(".isr_vector"), used))
void (*const vector_table[VECTOR_COUNT])(void) = {
    (void (*)(void))__StackTop,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    0, 0, 0, 0,
    SVC_Handler,
    DebugMon_Handler,
    0,
    PendSV_Handler,
    SysTick_Handler,
    [16 ... VECTOR_COUNT - 1] = Default_Handler,
};

void Reset_Handler(void)
{
    uint32_t *src = __data_load__;
    uint32_t *dst = __data_start__;
    while (dst < __data_end__)
        *dst++ = *src++;
    for (dst = __bss_start__; dst < __bss_end__; ++dst)
        *dst = 0;

    /* Static constructors of the C++ program. */
    for (void (**ctor)(void) = __init_array_start; ctor < __init_array_end; ++ctor)
        (*ctor)();

    main();
    for (;;) {
    }
}

/* A separate symbol so a debugger can tell a fault from a stray interrupt. */
void HardFault_Handler(void)
{
    for (;;) {
    }
}

void Default_Handler(void)
{
    for (;;) {
    }
}
