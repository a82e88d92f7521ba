/*
 * Holds the one registered target and hands it to callers, falling back to an object that refuses
 * every read. A register read is phrased as a one-piece location and takes the same ReadSymData
 * path as other symbol data, which the device adapter forwards to the data manager. The pointer is
 * atomic but not owned.
 */
#include "expr/exprtarget.h"

#include "device/datamanager.h"
#include "device/device.h"

#include <atomic>
#include <cstring>

namespace {

// Stands in while no target is registered: nothing is connected, nothing can be read.
class CNoTarget : public IExprTarget
{
public:
    bool IsConnected() override { return false; }
    bool IsHalted() override { return false; }
    int ReadSymData(const ELF_SYM_LOC&, U32, const char*, U8*) override { return 1; }
};

std::atomic<IExprTarget*> s_Target{nullptr};

static_assert(sizeof(ELF_SYM_LOC) == sizeof(DATA_SYM_LOC), "the data manager reads the symbol layer's locations");

} // namespace

void EXPR_SetTarget(IExprTarget* target) { s_Target.store(target); }

IExprTarget* EXPR_GetTarget()
{
    static CNoTarget none;
    IExprTarget* t = s_Target.load();
    return t ? t : &none;
}

bool EXPR_ReadTargetReg(int reg, U64* value)
{
    // Fetched once, so the state checks and the read use the same object even if another is
    // registered meanwhile.
    IExprTarget* t = EXPR_GetTarget();
    if (reg < 0 || !value || !t->IsConnected() || !t->IsHalted())
        return false;
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = ELF_LOC_REG;
    loc.Pieces[0].Reg = reg;
    U8 bytes[8] = {};
    if (t->ReadSymData(loc, 4, nullptr, bytes) != 0)
        return false;
    // Four bytes widen without sign: FF FF FF FF gives 0xFFFFFFFF, upper half zero.
    U32 v = 0;
    std::memcpy(&v, bytes, 4);
    *value = v;
    return true;
}

bool CDeviceExprTarget::IsConnected() { return CDevice::Instance()->IsConnected(); }

bool CDeviceExprTarget::IsHalted() { return CDevice::Instance()->IsHalted(); }

int CDeviceExprTarget::ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char* zone, U8* value)
{
    DATA_SYM_LOC l;
    // Copied because the types are distinct; the size assertion keeps the copy within both.
    std::memcpy(&l, &loc, sizeof l);
    return CDeviceDataManager::Instance()->ReadSymData(&l, size, zone, value);
}
