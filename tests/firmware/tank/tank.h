/*
 * Declares the tank program's cross-file functions with C linkage, so main.c and motor.cpp link
 * together.
 */
#ifndef TAVRIN_FW_TANK_H
#define TAVRIN_FW_TANK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t pump_cycle(int32_t level, int32_t raw);
int32_t process(int32_t raw, int32_t offset);
int32_t motor_loop(int32_t load, int32_t passes);

#ifdef __cplusplus
}
#endif

#endif
