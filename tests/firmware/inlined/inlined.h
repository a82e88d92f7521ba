/*
 * Declares motor_run with C linkage for C and C++ callers.
 */
#ifndef TAVRIN_FW_INLINED_H
#define TAVRIN_FW_INLINED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t motor_run(int32_t target, int32_t passes);

#ifdef __cplusplus
}
#endif

#endif
