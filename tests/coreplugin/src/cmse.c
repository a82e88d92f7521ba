/* ARMv8-M security extension code: a secure entry function (SG veneer, BXNS), a non-secure call (BLXNS
   through the compiler's helper) and the TT instructions. Built with -mcmse for the Cortex-M33 fixture. */
#include <arm_cmse.h>

typedef void __attribute__((cmse_nonsecure_call)) ns_fn(void);

int __attribute__((cmse_nonsecure_entry)) secure_entry(int x) { return x + 1; }

void call_nonsecure(ns_fn* f) { f(); }

int check_address(void* p)
{
    cmse_address_info_t a = cmse_TT(p), b = cmse_TTT(p), c = cmse_TTA(p), d = cmse_TTAT(p);
    return (int)(a.value + b.value + c.value + d.value);
}

void _start(void)
{
    for (;;)
        ;
}
