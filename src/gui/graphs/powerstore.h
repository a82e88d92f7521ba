#pragma once
// The power sample store: every power-trace sample of the session in arrival order, as the probe's 64-bit
// words (current in bits 63..32, the probe's 32-bit microsecond stamp in bits 31..0). The probe's stamps
// are turned into relative times that keep increasing past 2^32 us, so that look-ups stay right in long
// captures. One process-wide store; GUI thread only.
#include "foundation/types.h"

struct POWER_STATE
{
    U64 MaxSamples = 10000000;
    U64 SampleFreq = 0;
    U64 ValueScale = 1000;
    bool UniformSpacing = false;
};

POWER_STATE& POWER_State();
void POWER_Init(U64 maxSamples);
// Frees the samples; the time base stays.
void POWER_Clear();
// Frees the samples and the time base.
void POWER_Reset();
// Appends the probe's words; with restart the first word continues the time axis at the last stored time.
// The number of words considered (at most the room left).
U64 POWER_AddSamples(U64 count, const U64* words, bool restart);
U64 POWER_GetSampleCount();
// The sample's time in us; all ones for an index out of range.
U64 POWER_GetSampleTime(U64 index);
U32 POWER_GetValue(U64 index);
I64 POWER_FindSampleAtTime(U64 time);
// The sample at the time or the last one before it; -1 when there is none.
I64 POWER_FindSample(U64 time);
double POWER_GetAverage(I64 index, int window);
