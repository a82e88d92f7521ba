/*
 * Resolves one stack frame into its function, frame base, register save rules and display texts.
 * Register values go through the shared table cell while derived facts stay in the record, so
 * after a PC change UpdateFunction has to run again before function, inline flag and range match
 * it. UpdateFunction also has to precede Unwind, which chooses its inline path by IsInline.
 * ReadFrameBase needs a valid CFA for functions whose frame base is CFA-relative.
 */
#include "gui/variables/callframe.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <vector>

namespace {

constexpr int kTagInlinedSubroutine = 0x1D;

// Zero in the static info counts as "not given", so a core cannot select register 0 through these
// fields.
U32 _Info(U32 CORE_STATIC_INFO::*field, U32 fallback)
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    return info.*field ? info.*field : fallback;
}

bool _ValidSrcLoc(const CSrcLoc& loc) { return loc.IsValid(); }

} // namespace

namespace FrameRegs {
U32 SP() { return _Info(&CORE_STATIC_INFO::SPReg, 13); }
U32 LR() { return _Info(&CORE_STATIC_INFO::LRReg, 14); }
U32 PC() { return _Info(&CORE_STATIC_INFO::PCReg, 15); }
U32 CFA() { return _Info(&CORE_STATIC_INFO::CFAReg, SP()); }
U32 Count()
{
    // MaxUnwindReg is the highest register number, hence the plus one: 15 gives 16 registers.
    // Values below 15 or from 4096 up are taken as unusable and also give 16, which still covers
    // the default PC number 15.
    const U32 max = Core::GetStaticInfo().MaxUnwindReg;
    return max >= 15 && max < 4096 ? max + 1 : 16;
}
U32 InstAlign() { return _Info(&CORE_STATIC_INFO::InstAlign, 2); }
} // namespace FrameRegs

CFrameRecord::CFrameRecord()
    : NumRegs(FrameRegs::Count())
    , RetAddrReg(I32(FrameRegs::LR()))
{}

CORE_FRAME_REGS* CFrameRecord::GetCell() const
{
    if (!IsValid() || Core::InitFrameRegCell(RegSet, Index) != 0)
        return nullptr;
    return Core::GetFrameRegCell(RegSet, Index);
}

// Leaves *value untouched on failure. GetRegValue, by contrast, returns the stored value whatever
// its state, so its 0 does not tell a missing register from a zero one.
bool CFrameRecord::GetReg(U32 reg, U64* value) const
{
    const CORE_FRAME_REGS* c = GetCell();
    if (!c || reg >= c->NumRegs || c->paState[reg] != CORE_REG_STATE_VALID)
        return false;
    *value = c->paValue[reg];
    return true;
}

U64 CFrameRecord::GetRegValue(U32 reg) const
{
    const CORE_FRAME_REGS* c = GetCell();
    return c && reg < c->NumRegs ? c->paValue[reg] : 0;
}

U8 CFrameRecord::GetRegState(U32 reg) const
{
    const CORE_FRAME_REGS* c = GetCell();
    return c && reg < c->NumRegs ? c->paState[reg] : U8(CORE_REG_STATE_UNKNOWN);
}

// Const because it changes the table cell, not the record; other records with the same coordinates
// see the new value.
void CFrameRecord::SetReg(U32 reg, U64 value, U8 state) const
{
    if (IsValid())
        Core::SetFrameRegValue(RegSet, Index, reg, value, state);
}

I64 CFrameRecord::GetPC() const
{
    U64 v = 0;
    // Masking to 32 bits before widening keeps -1 unambiguous: a register holding 0xFFFFFFFF comes
    // back as 4294967295.
    return GetReg(FrameRegs::PC(), &v) ? I64(v & 0xFFFFFFFFu) : -1;
}

I64 CFrameRecord::GetLookupPC() const
{
    const I64 pc = GetPC();
    // A return address of 0x08000104 gives 0x08000103, inside the call instruction. This matters
    // when the call ends its function or scope, because the return address itself may then belong
    // to the next one.
    return pc >= 0 && CallRetAddr > 0 ? I64((CallRetAddr - 1) & 0xFFFFFFFFu) : pc;
}

I64 CFrameRecord::GetSP() const
{
    U64 v = 0;
    return GetReg(FrameRegs::SP(), &v) ? I64(v & 0xFFFFFFFFu) : -1;
}

void CFrameRecord::UpdateFunction()
{
    const I64 pc = GetPC();
    if (pc < 0) {
        hFunc = 0;
    } else if (hInlineCallee) {
        // The caller of an inline frame is where the debug information nests the expansion, not the code
        // around it: sibling expansions and hoisted code share its addresses.
        hFunc = ELFAPI_GetInlineCaller(hInlineCallee);
        // Without a recorded parent for the expansion, the outer function at the PC is used.
        if (!hFunc)
            hFunc = ELFAPI_GetFuncByAddr(U32(pc), true);
    } else {
        hFunc = ELFAPI_GetFuncByAddr(U32(pc), false);
    }
    IsInline = hFunc && ELFAPI_GetSymTag(hFunc) == kTagInlinedSubroutine;
    // Runs without a function too, so the cell does not keep the limits of an earlier one.
    if (CORE_FRAME_REGS* c = GetCell()) {
        // The run of an inline expansion that holds the PC: its other runs may lie anywhere in the caller.
        const CAddrRange r = hFunc ? ELFAPI_GetAddrRangeAt(hFunc, U32(pc)) : CAddrRange();
        c->FuncStart = r.Addr;
        c->FuncEnd = r.GetEnd();
    }
}

void CFrameRecord::ReadFrameBase()
{
    const I64 pc = GetPC();
    const I64 sp = GetSP();
    // SP is the default result, so the early returns below leave a usable base behind.
    FrameBase = U64(sp < 0 ? 0 : sp);
    FrameBaseState = FRAME_VALUE_VALID;
    // DWARF attaches the frame base to the real function, not to its inline expansions, so the
    // outer one is asked even for an inline frame.
    const ELF_SYM_HANDLE outer = pc < 0 ? 0 : ELFAPI_GetFuncByAddr(U32(pc), true);
    if (!outer)
        return;
    const ELF_SYM_LOC fb = ELFAPI_GetSymLoc(outer, pc);
    if (fb.NumPieces != 1) {
        qWarning("Invalid BP data location for function %s. Falling back to SP", qPrintable(ELFAPI_GetSymName(hFunc)));
        return;
    }
    // The usual ARM frame bases: a register (or register plus offset) of this frame, or the CFA.
    const ELF_SYM_LOC_PIECE& p = fb.Pieces[0];
    U64 v = 0;
    if ((p.Kind == ELF_LOC_REG || p.Kind == ELF_LOC_REG_VALUE) && p.Reg >= 0 && GetReg(U32(p.Reg), &v)) {
        // The offset is signed and the sum wraps at 32 bits: register 0x20001000 with offset -8
        // gives 0x20000FF8.
        FrameBase = U32(v + (p.Kind == ELF_LOC_REG_VALUE ? U64(I64(p.Offset)) : 0));
    } else if (p.Kind == ELF_LOC_CFA_VALUE && CFAState == FRAME_VALUE_VALID) {
        FrameBase = U32(CFA + U64(I64(p.Offset)));
    } else if (p.Kind == ELF_LOC_CFA_VALUE) {
        // The CFA of this frame is known once it is unwound; until then its SP stands in.
        FrameBaseState = FRAME_VALUE_NOT_EVALUATED;
    } else {
        qWarning("Invalid BP data location for function %s. Falling back to SP", qPrintable(ELFAPI_GetSymName(hFunc)));
    }
    FrameBaseLoc = fb;
}

void CFrameRecord::Unwind()
{
    CORE_FRAME_REGS* cell = GetCell();
    const I64 pc = GetPC();
    if (!cell || pc < 0)
        return;
    const U32 n = cell->NumRegs;
    // Drops the rules of an earlier run; a register that gets no new rule stays at zero pieces,
    // which GetRetAddrText shows as "<no symbols>".
    for (U32 r = 0; r < n; ++r)
        cell->paSaveLoc[r] = CORE_LOC{};
    CORE_UNWIND_REQUEST req{};
    req.NumRegs = n;
    // All ones marks SP and PC as not supplied, so after the call only values the plugin really
    // set are written back.
    req.NewSP = ~0ull;
    req.NewPC = ~0ull;
    req.RetAddrReg = I32(FrameRegs::LR());
    req.paSaveLoc = cell->paSaveLoc;
    const CORE_PLUGIN_API* api = Core::API();
    // A missing plugin takes the same path as one that fails.
    const int r = api && api->pfUnwind ? api->pfUnwind(cell, &req) : -1;
    if (r != 0) {
        PluginUnwound = 0;
        ExcFrame = false;
        if (IsInline) {
            // An inline expansion keeps every register of its containing frame.
            for (U32 i = 0; i < n; ++i) {
                cell->paSaveLoc[i].NumPieces = 1;
                cell->paSaveLoc[i].aPieces[0].Kind = ELF_LOC_REG;
                cell->paSaveLoc[i].aPieces[0].Reg = ELF_REG_SAME_VALUE;
            }
            return;
        }
        std::vector<ELF_SYM_LOC> rules(n);
        // Bit 0 is the Thumb marker, not part of the address: 0x08000101 is looked up as
        // 0x08000100.
        const int got = ELFAPI_GetCFIRegRules(U32(pc & ~1ll), int(n), rules.data());
        static_assert(sizeof(ELF_SYM_LOC) == sizeof(CORE_LOC), "location records share their layout");
        // Bounded by both counts; a zero or negative result copies nothing and leaves the rules
        // empty.
        for (int i = 0; i < got && U32(i) < n; ++i)
            memcpy(&cell->paSaveLoc[i], &rules[size_t(i)], sizeof(CORE_LOC));
        return;
    }
    PluginUnwound = 1;
    RetAddrReg = req.RetAddrReg;
    NewStack = req.NewStack != 0;
    // The plugin names the PC as the return-address register only for an exception frame: the caller
    // continues at the stacked PC, not after a call.
    ExcFrame = U32(req.RetAddrReg) == FrameRegs::PC();
    if (req.NewSP != ~0ull)
        SetReg(FrameRegs::SP(), req.NewSP, CORE_REG_STATE_VALID);
    if (req.NewPC != ~0ull) {
        // The PC has to be stored first, since UpdateFunction reads it back from the cell.
        SetReg(FrameRegs::PC(), req.NewPC, CORE_REG_STATE_VALID);
        hInlineCallee = 0; // another PC: no longer the code of an expansion it called, nor inside a call
        CallRetAddr = 0;
        UpdateFunction();
    }
}

CSrcLoc CFrameRecord::GetCallSiteLoc(const CFrameRecord& callee) const
{
    if (callee.IsInline && callee.hFunc) {
        const CSrcLoc site = ELFAPI_GetCallSiteSrcLoc(callee.hFunc);
        if (_ValidSrcLoc(site))
            return site;
    }
    return GetSrcLoc();
}

CSrcLoc CFrameRecord::GetSrcLoc() const
{
    if (hInlineCallee) {
        const CSrcLoc site = ELFAPI_GetCallSiteSrcLoc(hInlineCallee);
        if (_ValidSrcLoc(site))
            return site;
    }
    const I64 pc = GetPC();
    return pc < 0 ? CSrcLoc() : ELFAPI_GetLineTableSrcLocByAddr(U32(pc));
}

QString CFrameRecord::GetFuncText() const
{
    // Names are tried in order: plugin text for exception frames or frames without a function,
    // then the symbol name, then the bare PC, shown as 0 when invalid.
    if (PluginUnwound == 1) {
        const CORE_PLUGIN_API* api = Core::API();
        CORE_FRAME_REGS* cell = GetCell();
        char buffer[64] = {};
        if (cell && api && api->pfGetFrameText && api->pfGetFrameText(cell, buffer, sizeof buffer, nullptr) == 0) {
            // The plugin names exception frames; functions keep their debug-information names.
            const QString text = QString::fromLatin1(buffer);
            if (ExcFrame || !hFunc)
                return text;
        }
    }
    if (hFunc)
        return ELFAPI_GetSymName(hFunc);
    const I64 pc = GetPC();
    return QStringLiteral("@ ") + TextUtil::FormatHex(U64(pc < 0 ? 0 : pc), 8, false, true);
}

QString CFrameRecord::GetSrcText() const
{
    const CSrcLoc loc = GetSrcLoc();
    if (_ValidSrcLoc(loc))
        return loc.ToString();
    // No line for the PC: fall back to the source location of the function symbol itself.
    return hFunc ? ELFAPI_GetSymSrcLocText(hFunc) : QString();
}

QString CFrameRecord::GetRetAddrText() const
{
    QString where;
    if (IsInline) {
        where = QStringLiteral("<inline>");
    } else {
        ELF_SYM_LOC rule{};
        if (const CORE_FRAME_REGS* c = GetCell(); c && RetAddrReg >= 0 && U32(RetAddrReg) < c->NumRegs)
            memcpy(&rule, &c->paSaveLoc[RetAddrReg], sizeof rule);
        where = rule.NumPieces ? ELFAPI_FormatRegRule(rule) : QStringLiteral("N/A");
        // Catches both an empty rule and a rule the formatter itself renders as "N/A"; the return
        // address is then left out.
        if (where == QLatin1String("N/A"))
            return QStringLiteral("<no symbols>");
    }
    return where + QStringLiteral(": ") + TextUtil::FormatHex(RetAddr, 8, false, true);
}
