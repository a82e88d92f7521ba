/*
 * Finds where symbols and registers are kept and which addresses the program covers, asking the
 * ELF layer under the query lock. Locations feed symbol addresses, and these feed the parser that
 * turns a user's text into an address. When the file has relocations, queries use the relocating
 * ELF calls or convert the PC first. Computed locations go into a shared cache, which registers
 * its own reset with the model on first use.
 */
#include "symbols/symloc.h"

#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symhostif.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Locations per handle. Functions and frame-based symbols are recomputed on every call (their location
// depends on the PC); the cache only keeps the latest.
QHash<ELF_SYM_HANDLE, ELF_SYM_LOC> SymLocCache;
// Stays set once the reset is registered, so filling the cache again after a reset does not add
// the callback twice.
bool s_resetRegistered = false;

// Cached locations must not outlive the symbols whose handles are their keys.
void ResetSymLocCache() { SymLocCache.clear(); }

void RegisterReset()
{
    if (!s_resetRegistered) {
        SymModel_AddCacheReset(&ResetSymLocCache);
        s_resetRegistered = true;
    }
}

// Formats into the shared rule text buffer (cut at its size).
void PutText(char (&buffer)[2048], const char* format, ...) __attribute__((format(printf, 2, 3)));
void PutText(char (&buffer)[2048], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf ends the text with a zero even when it cuts it, which the later conversion to
    // QString depends on.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}

bool HasRelocations() { return ELF_NumSymRelocs > 0; }

// The ELF layer can answer for the program file: loaded, or inside ELFAPI_Init's own steps (whose caller
// holds the lock). Caches are filled only once the model is ready.
bool CanAnswer() { return SymModel_IsElfUsable() && (SymModel_IsReady() || bSymModelBusy); }

} // namespace

ELF_SYM_LOC ELFAPI_GetSymLoc(ELF_SYM_HANDLE handle, I64 pc)
{
    CSymQueryLock lock;
    const ELF_SYM_LOC empty{};
    if (!CanAnswer())
        return empty;
    const bool isFunc = ELFAPI_IsFunc(handle);
    if (!isFunc && !ELFAPI_IsDataSym(handle))
        return empty;
    if (pc == -1)
        pc = SYMHOST_GetCurrentFramePC();
    if (!isFunc && !ELFAPI_IsFrameBased(handle)) {
        auto it = SymLocCache.constFind(handle);
        if (it != SymLocCache.constEnd())
            return it.value();
    }
    const ELF_SYM_LOC loc = HasRelocations() ? ELF_GetRelocatedSymLoc(handle, (U32)pc) : ELF_GetSymLoc(handle, (U32)pc);
    if (SymModel_IsReady()) {
        RegisterReset();
        SymLocCache.insert(handle, loc);
    }
    return loc;
}

std::vector<ELF_LOC_OP> ELFAPI_GetSymLocOps(ELF_SYM_HANDLE handle, I64 pc)
{
    CSymQueryLock lock;
    std::vector<ELF_LOC_OP> ops;
    if (!CanAnswer() || !ELFAPI_IsDataSym(handle))
        return ops;
    if (pc == -1)
        pc = SYMHOST_GetCurrentFramePC();
    U32 at = U32(pc);
    // The operations are looked up by the file's own addresses, so a relocated PC is converted
    // back. 0 and 0xFFFFFFFF (a PC of -1 after the cast) name no place in the code and pass
    // unchanged.
    if (HasRelocations() && at != 0 && at != 0xFFFFFFFFu)
        at = ELF_UnrelocateAddr(at, 1, 0);
    ELF_GetSymLocOps(handle, at, &ops);
    return ops;
}

std::vector<ELF_LOC_OP> ELFAPI_ReadLocOps(const std::vector<U8>& block)
{
    CSymQueryLock lock;
    std::vector<ELF_LOC_OP> ops;
    if (CanAnswer() && !block.empty())
        ELF_ReadLocOps(block.data(), U32(block.size()), &ops);
    return ops;
}

ELF_SYM_HANDLE ELFAPI_GetSymAtDieOffset(U64 offset)
{
    CSymQueryLock lock;
    return CanAnswer() ? ELF_GetDieHandleAt(offset) : 0;
}

std::vector<ELF_CALL_SITE_PARAM> ELFAPI_GetCallSiteParams(U32 pc, U32 low, U32 high)
{
    CSymQueryLock lock;
    std::vector<ELF_CALL_SITE_PARAM> params;
    if (!CanAnswer())
        return params;
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc, true);
    // With relocations the answer stays empty; low and high are handed on as given, without
    // conversion.
    if (func && !HasRelocations())
        ELF_GetCallSiteParams(func, low, high, &params);
    return params;
}

I64 ELFAPI_GetSymAddr(ELF_SYM_HANDLE handle, int noFrame)
{
    CSymQueryLock lock;
    if (handle == 0 || !CanAnswer())
        return -1;
    const CAddrRange range = ELFAPI_GetAddrRange(handle);
    // Both {0xFFFFFFFF, n} and {0, 0} mean that there is no range. A range at 0 with a size is
    // real: {0, 16} answers 0.
    if (range.Addr != 0xFFFFFFFFu && !(range.Addr == 0 && range.NumBytes == 0))
        return range.Addr;
    // Functions without a range end here; only data can still have an address through its
    // location.
    if (!ELFAPI_IsDataSym(handle))
        return -1;
    ELF_SYM_LOC loc;
    // Only a frame-based symbol needs the selected frame. The others are asked at PC 0 and not -1,
    // so their address does not change with the frame selection.
    if (!noFrame && ELFAPI_IsFrameBased(handle))
        loc = SYMHOST_EvalSymLocInSelectedFrame(ELFAPI_GetSymLoc(handle, -1));
    else
        loc = ELFAPI_GetSymLoc(handle, 0);
    // Frame, stack and register relative pieces that were not evaluated carry no address.
    const int kind = loc.Pieces[0].Kind;
    // A variable split into several pieces answers with the address of its first piece.
    if (loc.NumPieces >= 1 && ELF_IsMemLoc(loc) && (kind == ELF_LOC_MEM || kind == ELF_LOC_MEM_OFFSET))
        return loc.Pieces[0].Addr;
    return -1;
}

int ELFAPI_GetCFIRegRules(U32 pc, int count, ELF_SYM_LOC* rules)
{
    CSymQueryLock lock;
    // Needs only the usable file, not the ready model, so register rules are available earlier
    // than symbol answers.
    if (!SymModel_IsElfUsable() || !rules || count <= 0)
        return 0;
    return HasRelocations() ? ELF_GetRelocatedRegRules(ProgramElf, pc, count, rules)
                            : ELF_GetRegRules(ProgramElf, pc, count, rules);
}

QString ELFAPI_FormatRegRule(const ELF_SYM_LOC& loc)
{
    char acText[2048];
    const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
    const int o = p.Offset;
    // Sign and magnitude are printed apart to get "CFA - 8" for offset -8. The sign is "-" for 0
    // as well, so each use has to test the offset first. Widening before llabs keeps the smallest
    // int from overflowing.
    const char* s = o > 0 ? "+" : "-";
    const long long absO = std::llabs((long long)o);
    // These kinds carry an address and no register, so they return before the register name is
    // looked up.
    if (p.Kind == ELF_LOC_MEM || p.Kind == ELF_LOC_MEM_OFFSET) {
        QString t = QLatin1Char('[') + TextUtil::FormatHex(p.Addr, 8, false, true) + QLatin1Char(']');
        if (p.Kind == ELF_LOC_MEM_OFFSET && o != 0)
            t += QLatin1String(s) + QString::number(absO);
        return t;
    }
    const char* name = ELFAPI_GetRegRuleName((U32)p.Reg);
    switch (p.Kind) {
    case ELF_LOC_CONST: PutText(acText, "const"); break;
    case ELF_LOC_REG: PutText(acText, "%s", name); break;
    case ELF_LOC_REG_VALUE: o ? PutText(acText, "%s %s %lld", name, s, absO) : PutText(acText, "%s", name); break;
    case ELF_LOC_MEM_AT_SUB:
        o ? PutText(acText, "[R%u] %s %lld", (U32)p.Reg, s, absO) : PutText(acText, "[%s]", name);
        break;
    // For the SP, BP and CFA kinds, brackets mean memory at the computed address and their absence
    // means the value itself: offset -8 gives "[SP - 8]" for the memory kind and "SP - 8" here.
    case ELF_LOC_SP_VALUE: o ? PutText(acText, "SP %s %lld", s, absO) : PutText(acText, "SP"); break;
    case ELF_LOC_FB_VALUE: o ? PutText(acText, "BP %s %lld", s, absO) : PutText(acText, "BP"); break;
    case ELF_LOC_CFA_VALUE: o ? PutText(acText, "CFA %s %lld", s, absO) : PutText(acText, "CFA"); break;
    case ELF_LOC_MEM_SP: o ? PutText(acText, "[SP %s %lld]", s, absO) : PutText(acText, "[SP]"); break;
    case ELF_LOC_MEM_FB: o ? PutText(acText, "[BP %s %lld]", s, absO) : PutText(acText, "[BP]"); break;
    case ELF_LOC_MEM_CFA: o ? PutText(acText, "[CFA %s %lld]", s, absO) : PutText(acText, "[CFA]"); break;
    case ELF_LOC_PARENT_VALUE:
        o ? PutText(acText, "Parent value %s %lld", s, absO) : PutText(acText, "Parent value");
        break;
    case ELF_LOC_MEMBER: o ? PutText(acText, "Parent loc %s %lld", s, absO) : PutText(acText, "Parent loc"); break;
    case ELF_LOC_ENTRY_VALUE: PutText(acText, "%s (on entry)", "?"); break;
    default: PutText(acText, "N/A"); break;
    }
    return QString::fromLatin1(acText);
}

ELF_SYM_HANDLE ELFAPI_GetMainFunc()
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return 0;
    return ELF_MakeDieHandle(ProgramElf, ProgramElf->MainFunc);
}

I64 ELFAPI_GetMainFuncAddr()
{
    CSymQueryLock lock;
    const ELF_SYM_HANDLE main = ELFAPI_GetMainFunc();
    if (main == 0)
        return -1;
    const CAddrRange range = ELFAPI_GetAddrRange(main);
    // A main function can be known without having a code range; its start is then 0xFFFFFFFF,
    // which must not be returned as an address.
    if (range.Addr == 0xFFFFFFFFu)
        return -1;
    return range.Addr;
}

CAddrRange ELFAPI_GetCodeRange()
{
    CSymQueryLock lock;
    if (!CanAnswer())
        return CAddrRange(0xFFFFFFFFu, 0);
    // With no function symbols the bounds keep their start values, lowest 0xFFFFFFFF and highest
    // 0. The comparison then gives 0 bytes instead of a wrapped difference.
    const U32 count = LowestFuncAddr < HighestFuncEnd ? HighestFuncEnd - LowestFuncAddr : 0;
    return CAddrRange(LowestFuncAddr, count);
}

I64 ELFAPI_GetLowestProgramAddr()
{
    CSymQueryLock lock;
    if (!CanAnswer() || ProgramData.isEmpty())
        return -1;
    U32 lowest = 0xFFFFFFFFu;
    for (const CMemBlock& b : ProgramData)
        lowest = std::min(lowest, b.Addr);
    return lowest;
}

const U8* ELFAPI_GetProgramData(const CAddrRange& range)
{
    CSymQueryLock lock;
    if (range.NumBytes == 0 || !CanAnswer())
        return nullptr;
    const U64 a = range.Addr;
    // The last byte is inclusive, so an empty range had to be turned away above.
    const U64 last = range.GetEnd() - 1;
    for (const CMemBlock& b : ProgramData) {
        // Blocks are matched by RunAddr, whereas ELFAPI_GetLowestProgramAddr reads Addr; the two
        // must not be mixed up.
        const U64 l = b.RunAddr;
        const U64 end = l + b.NumBytes;
        // Both ends must lie in the same block. With a block at 0x1000 of 0x100 bytes, 0x10 bytes
        // from 0x10F8 end at 0x1107 and are refused, even if another block follows directly.
        if (a < l || a >= end || last < l || last >= end)
            continue;
        // The address check trusts NumBytes; this one makes sure that the bytes are really stored
        // in Data.
        if ((U64)b.Data.size() < (a - l) + range.NumBytes)
            continue;
        // b refers to the block in ProgramData and not to a copy, so the pointer stays good after
        // the lock is released.
        return reinterpret_cast<const U8*>(b.Data.constData()) + (a - l);
    }
    return nullptr;
}

CAddrRange ELFAPI_ParseAddress(const QString& text, int* resultCode)
{
    CSymQueryLock lock;
    int dummy;
    // Binding to dummy lets every path below set the code without testing for null.
    int& code = resultCode ? *resultCode : dummy;
    code = ELFAPI_ADDR_NONE;

    bool ok = false;
    // The number comes first, so "face" is read as 0xFACE even if a symbol has that name. Text
    // with more than 8 significant digits does not fit and goes on to the name search.
    const U32 number = text.toUInt(&ok, 16);
    if (ok) {
        code = ELFAPI_ADDR_HEX;
        return CAddrRange(number, 0);
    }
    // Comes after the number, which therefore resolves without a loaded program.
    if (!CanAnswer())
        return CAddrRange();

    const QList<ELF_SYM_HANDLE> syms = ELFAPI_FindSymsByName(text, true, true, false, true, true);
    // The first symbol in list order that has an address wins. Frame-based variables are evaluated
    // in the selected frame.
    for (ELF_SYM_HANDLE h : syms) {
        const I64 addr = ELFAPI_GetSymAddr(h, 0);
        if (addr != -1) {
            code = ELFAPI_ADDR_SYMBOL;
            return CAddrRange((U32)addr, (U32)ELFAPI_GetSymSize(h));
        }
    }
    // A second pass, so that any symbol with an address goes before a declaration line. It serves
    // symbols that have no address but whose line has code; a line gives no size, hence 0 bytes.
    for (ELF_SYM_HANDLE h : syms) {
        const CSrcLoc decl = ELFAPI_GetDeclSrcLoc(h);
        if (decl.IsValid() && ELFAPI_HasSrcLocCode(decl)) {
            code = ELFAPI_ADDR_DECL_LINE;
            return CAddrRange((U32)ELFAPI_GetAddrBySrcLoc(decl), 0);
        }
    }
    const CSrcLoc loc = CSrcLoc::Parse(text, false);
    if (loc.IsValid() && ELFAPI_HasSrcLocCode(loc)) {
        code = ELFAPI_ADDR_SRCLOC;
        return CAddrRange((U32)ELFAPI_GetAddrBySrcLoc(loc), 0);
    }
    return CAddrRange();
}

I64 ELFAPI_GetAddrOfText(const QString& text)
{
    int code = ELFAPI_ADDR_NONE;
    const CAddrRange r = ELFAPI_ParseAddress(text, &code);
    // The code decides and not the address, because an unresolved text also yields address 0,
    // which can be a real one.
    return code < 0 ? -1 : (I64)r.Addr;
}
