#pragma once
// Monotonic milliseconds: for time-outs, poll intervals, elapsed times and load stamps. Never goes back
// and is never 0 on a running system.
#include "foundation/types.h"

I64 Clock_NowMs();
