// Single steps for the fake probe library: built into a second copy of it for the stepping tests. Each
// step takes the next PC and SP of a script the test sets; a step past the script's end fails.
#include <cstdint>
#include <mutex>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API void FAKE_SetPC(uint32_t pc);

namespace {
std::mutex g_Mutex;
std::vector<uint32_t> g_PCs, g_SPs;
size_t g_Next = 0;
uint32_t g_SP = 0x20001000;
int g_Steps = 0;
} // namespace

FAKE_API void STEPFAKE_SetScript(const uint32_t* pcs, const uint32_t* sps, int count)
{
    std::lock_guard lock(g_Mutex);
    g_PCs.assign(pcs, pcs + count);
    g_SPs.assign(sps, sps + count);
    g_Next = 0;
    g_Steps = 0;
}
FAKE_API void STEPFAKE_SetSP(uint32_t sp)
{
    std::lock_guard lock(g_Mutex);
    g_SP = sp;
}
FAKE_API uint32_t STEPFAKE_GetSP()
{
    std::lock_guard lock(g_Mutex);
    return g_SP;
}
FAKE_API int STEPFAKE_Steps()
{
    std::lock_guard lock(g_Mutex);
    return g_Steps;
}

FAKE_API char VANTLEARM_Step(void)
{
    uint32_t pc;
    {
        std::lock_guard lock(g_Mutex);
        if (g_Next >= g_PCs.size())
            return 1;
        pc = g_PCs[g_Next];
        g_SP = g_SPs[g_Next];
        ++g_Next;
        ++g_Steps;
    }
    FAKE_SetPC(pc);
    return 0;
}
