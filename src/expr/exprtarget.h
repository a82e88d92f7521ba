#pragma once
// What symbol values need of the target: whether it is connected and halted, and the synchronous read of
// a symbol's data at an evaluated location (through the target data cache). The application registers the
// device's adapter at start-up (EXPR_RegisterServices); tests register doubles. Without a registered
// target nothing is connected and every read fails.
#include "foundation/types.h"
#include "symbols/elf.h"

class IExprTarget
{
public:
    virtual ~IExprTarget() = default;
    virtual bool IsConnected() = 0;
    virtual bool IsHalted() = 0;
    // Reads size (1 to 8) bytes of the location's data into value: 0 on success, else non-zero.
    virtual int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char* zone, U8* value) = 0;
};

// Null unregisters. A registered object must outlive its registration.
void EXPR_SetTarget(IExprTarget* target);
IExprTarget* EXPR_GetTarget(); // never null

// The value of a register (debug-information number) of the halted target's current frame; false when it
// cannot be read.
bool EXPR_ReadTargetReg(int reg, U64* value);

// The device's adapter: CDevice for the connection and halt state, CDeviceDataManager for the reads.
class CDeviceExprTarget : public IExprTarget
{
public:
    bool IsConnected() override;
    bool IsHalted() override;
    int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char* zone, U8* value) override;
};
