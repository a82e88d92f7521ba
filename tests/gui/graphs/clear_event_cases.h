#pragma once
// The session events both graph windows clear their samples on, and what each clear event makes of them:
// Clear On Resume clears on all three (the resume only when it is the user's), Clear On Reset on resets and
// run-tos, Clear Never on none; a reset that a project script made or that only set the execution state is
// no new run. The run-tos go to 0x600, which the tests make the break-at-symbol address.
#include "device/device.h"

#include <functional>
#include <vector>

namespace graphtest {

enum
{
    CLEAR_ON_RESUME = 0,
    CLEAR_ON_RESET = 1,
    CLEAR_NEVER = 2,
};

constexpr U32 RUN_TO_ADDR = 0x600;

struct CLEAR_EVENT_CASE
{
    const char* Name;
    int ClearEvent;
    std::function<void(CDevice*)> Event;
    const char* Completion; // the listener call that says the event arrived
    bool Cleared;
};

inline std::vector<CLEAR_EVENT_CASE> ClearEventCases()
{
    const auto resume = [](CDevice* d) { d->ContinueAsync(GO_USER); };
    const auto reset = [](CDevice* d) { d->ResetAsync(RM_RESET_HALT); };
    const auto runTo = [](CDevice* d) { d->RunToAsync(RUN_TO_ADDR); };
    return {
        {"resume, clear on resume", CLEAR_ON_RESUME, resume, "OnDeviceResumeDone(0)", true},
        {"resume, clear on reset", CLEAR_ON_RESET, resume, "OnDeviceResumeDone(0)", false},
        {"resume, clear never", CLEAR_NEVER, resume, "OnDeviceResumeDone(0)", false},
        {"reset, clear on resume", CLEAR_ON_RESUME, reset, "OnDeviceResetDone", true},
        {"reset, clear on reset", CLEAR_ON_RESET, reset, "OnDeviceResetDone", true},
        {"reset, clear never", CLEAR_NEVER, reset, "OnDeviceResetDone", false},
        {"script's reset, clear on reset", CLEAR_ON_RESET, [](CDevice* d) { d->ResetAsync(RM_SCRIPT); },
         "OnDeviceResetDone", false},
        {"execution state set, clear on reset", CLEAR_ON_RESET, [](CDevice* d) { d->SetTargetExecStateAsync(0, 0); },
         "OnDeviceResetDone", false},
        {"run to, clear on resume", CLEAR_ON_RESUME, runTo, "OnDeviceRunToSymbolDone", true},
        {"run to, clear on reset", CLEAR_ON_RESET, runTo, "OnDeviceRunToSymbolDone", true},
        {"run to, clear never", CLEAR_NEVER, runTo, "OnDeviceRunToSymbolDone", false},
    };
}

// Makes the run-tos stop at their address and report their completion.
inline void PrepareRunTo(CDevice* dev)
{
    DEVICE_SETTINGS s = dev->GetSettings();
    s.BreakAtSymbolAddr = RUN_TO_ADDR;
    dev->SetSettings(s);
}

} // namespace graphtest
