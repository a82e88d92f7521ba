// Call frame information: the CFA rule and the caller-value rule of each register at a code address,
// from ".debug_frame" as libdwarf's rule rows, expressed as ELF_SYM_LOC pieces.
#include "symbols/elf_internal.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

// Answers unwind queries in two steps: find the FDE that covers a code address, then turn
// libdwarf's row for that address into location pieces. The rule queries and the CFA offset scan
// pass through _CfiCtx, which loads libdwarf's lists on first need, then _FdeAt. FDE bounds can
// also come from the table that _ReadFrameRanges parses straight from the section, which needs no
// libdwarf lists. The context holds both sources, the load state and a one-entry CFA cache. Rule
// lookups take file addresses; ELF_GetRelocatedRegRules and the FDE bound getters convert from or
// to relocated ones. Column ELF_SpRegister of a rule array holds the CFA rule.
I32 ELF_SpRegister = 13;

namespace {

// Rule rows are built into one buffer that grows to the largest register count asked for.
Dwarf_Regtable_Entry3* s_ruleBuffer = nullptr;
// Counts entries, not bytes. It changes together with s_ruleBuffer, and only after a larger
// allocation has succeeded.
U16 s_ruleCapacity = 0;

ELF_SYM_LOC _OnePiece(int kind)
{
    ELF_SYM_LOC loc = {};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = kind;
    return loc;
}

// libdwarf's lists are fetched on the first rule asked for, by whichever thread asks first.
std::mutex s_fdeListLock;

// FdeListState is 0 before the first attempt, 1 once the lists are loaded and 2 after a failure,
// which is not retried. The acquire load pairs with the release store in _LoadFdeList, so a thread
// that reads 1 also sees the list pointers written before it.
bool _HaveFdeList(ELF_CTX* ctx)
{
    const U8 state = __atomic_load_n(&ctx->FdeListState, __ATOMIC_ACQUIRE);
    return state == 1 || (state == 0 && _LoadFdeList(ctx));
}

// The tests run from cheap to costly: a context whose NumFdes is 0 is turned away before libdwarf
// is asked to build its lists.
bool _CfiCtx(ELF_CTX* ctx) { return _IsFirstCtx(ctx) && ctx->Dwarf && ctx->NumFdes > 0 && _HaveFdeList(ctx); }

// The FDE that covers pc, or null (no message: code without frame information is common).
Dwarf_Fde _FdeAt(ELF_CTX* ctx, U32 pc, Dwarf_Addr* low, Dwarf_Addr* high)
{
    Dwarf_Fde fde = nullptr;
    Dwarf_Error err = nullptr;
    int res = dwarf_get_fde_at_pc(ctx->FdeList, pc, &fde, low, high, &err);
    if (res == DW_DLV_ERROR) {
        // Past every FDE is reported by libdwarf as an error; it is only "no rule here".
        dwarf_dealloc_error(ctx->Dwarf, err);
        return nullptr;
    }
    // DW_DLV_NO_ENTRY also ends up here as null; it brings no error object to release.
    return res == DW_DLV_OK ? fde : nullptr;
}

bool _InFdeRange(Dwarf_Fde fde, U32 pc)
{
    Dwarf_Addr start = 0;
    Dwarf_Unsigned length = 0, bytesLen = 0;
    Dwarf_Ptr bytes = nullptr;
    Dwarf_Off cieOffset = 0, fdeOffset = 0;
    Dwarf_Signed cieIndex = 0;
    if (ELF_DW(dwarf_get_fde_range, fde, &start, &length, &bytes, &bytesLen, &cieOffset, &cieIndex, &fdeOffset) !=
        DW_DLV_OK)
        return false;
    // The range is half open: with start 0x1000 and length 0x20, 0x101F is inside and 0x1020 is
    // not. Testing pc >= start first keeps the unsigned difference from wrapping, and subtracting
    // avoids forming start + length, which could overflow.
    return pc >= start && pc - start < length;
}

// Decodes seven bits per byte, lowest group first, and leaves p behind the number: 0x90 0x01 gives
// 0x10 + (1 << 7) = 144. If the input ends early, the bits read so far are returned.
U64 _ReadUleb(const U8*& p, const U8* end)
{
    U64 v = 0;
    int group = 0;
    while (p < end) {
        U8 b = *p++;
        // Nine groups fill 63 bits. Further bytes are still consumed, so that p stays in step with
        // the instruction stream, but their bits are dropped because a larger shift could run past
        // the 64-bit value.
        if (group < 9)
            v |= U64(b & 0x7F) << (7 * group);
        ++group;
        if (!(b & 0x80))
            break;
    }
    return v;
}

// Works like _ReadUleb, then extends the sign from bit 0x40 of the last byte.
I64 _ReadSleb(const U8*& p, const U8* end)
{
    U64 v = 0;
    int group = 0;
    U8 last = 0;
    while (p < end) {
        last = *p++;
        if (group < 9)
            v |= U64(last & 0x7F) << (7 * group);
        ++group;
        if (!(last & 0x80))
            break;
    }
    int bits = 7 * (group < 9 ? group : 9);
    // The single byte 0x7C has bit 0x40 set and bits is 7, so all bits from 7 upwards are filled
    // and the result is -4. With no input, last stays 0 and the result is 0.
    if (bits < 64 && (last & 0x40))
        v |= ~U64(0) << bits;
    return I64(v);
}

// Offsets from damaged input can be any 64-bit value; they are kept within 32 bits so that the
// products with the alignment factor and the absolute values cannot overflow.
I64 _Clamp32(__int128 v)
{
    if (v > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    // The lower limit is -0x7FFFFFFF rather than the smallest 32-bit value, so that
    // _ScanMaxCfaOffset can negate it and still return an int.
    if (v < -0x7FFFFFFF)
        return -0x7FFFFFFF;
    return I64(v);
}

} // namespace

// Maps one libdwarf rule to a single piece; column is the register the rule belongs to, reg the
// one it refers to. Expression rules and unknown types log an error and return a location with
// NumPieces 0.
ELF_SYM_LOC _ConvertRegRule(int valueType, int offsetRelevant, int column, I64 offset, int reg)
{
    ELF_SYM_LOC loc = {};
    switch (valueType) {
    case DW_EXPR_OFFSET:
        if (offsetRelevant) {
            // The stack pointer's column carries the CFA rule: register plus offset. Any other column
            // with an offset was saved in memory at CFA + offset.
            if (column == ELF_SpRegister) {
                loc = _OnePiece(ELF_LOC_REG_VALUE);
                loc.Pieces[0].Reg = reg;
            } else {
                loc = _OnePiece(ELF_LOC_MEM_CFA);
            }
            loc.Pieces[0].Offset = I32(offset);
        } else {
            // Without an offset the caller's value is in a register: reg itself, or the column's
            // own register if the value is unchanged.
            loc = _OnePiece(ELF_LOC_REG);
            loc.Pieces[0].Reg = reg == ELF_REG_SAME_VALUE ? column : reg;
        }
        return loc;
    case DW_EXPR_VAL_OFFSET:
        loc = _OnePiece(ELF_LOC_CFA_VALUE);
        loc.Pieces[0].Offset = I32(offset);
        return loc;
    case DW_EXPR_EXPRESSION: _LogError(115); return loc;
    case DW_EXPR_VAL_EXPRESSION: _LogError(116); return loc;
    default: _LogError(117); return loc;
    }
}

// Fills rules[0] to rules[n - 1] and returns n, which is count capped at ELF_MAX_REG_RULES. On 0
// no rule has been written.
int ELF_GetRegRules(ELF_CTX* ctx, U32 pc, int count, ELF_SYM_LOC* rules)
{
    if (!_CfiCtx(ctx) || count <= 0 || !rules)
        return 0;
    Dwarf_Addr low = 0, high = 0;
    Dwarf_Fde fde = _FdeAt(ctx, pc, &low, &high);
    if (!fde)
        return 0;
    int n = count < ELF_MAX_REG_RULES ? count : ELF_MAX_REG_RULES;
    if (n > s_ruleCapacity) {
        // A fresh block is enough, since the old rows need not be kept: each call has libdwarf
        // fill the table again. If the allocation fails, the old buffer and its capacity stay
        // valid together.
        auto* grown = static_cast<Dwarf_Regtable_Entry3*>(std::calloc(size_t(n), sizeof(Dwarf_Regtable_Entry3)));
        if (!grown)
            return 0;
        std::free(s_ruleBuffer);
        s_ruleBuffer = grown;
        s_ruleCapacity = U16(n);
    }
    if (!_InFdeRange(fde, pc)) {
        _RaiseDwarfError(25, "dwarf_get_fde_info_for_all_regs3");
        return 0;
    }
    Dwarf_Regtable3 table = {};
    table.rt3_reg_table_size = Dwarf_Half(n);
    table.rt3_rules = s_ruleBuffer;
    Dwarf_Addr rowPc = 0;
    if (ELF_DW(dwarf_get_fde_info_for_all_regs3, fde, pc, &table, &rowPc) != DW_DLV_OK)
        return 0;
    for (int i = 0; i < n; ++i) {
        // libdwarf returns the CFA rule apart from the register rows, so it is put in the stack
        // pointer's column here. _ConvertRegRule relies on the same convention.
        const Dwarf_Regtable_Entry3& r = i == ELF_SpRegister ? table.rt3_cfa_rule : s_ruleBuffer[i];
        I64 offset = I64(r.dw_offset_or_block_len);
        // Only the CFA offset is scaled; a factor of 0 counts as 1, which keeps the offset from
        // being wiped out.
        if (i == ELF_SpRegister)
            offset *= ctx->CfaOffsetFactor ? ctx->CfaOffsetFactor : 1;
        if (r.dw_regnum == ELF_REG_SAME_VALUE) {
            rules[i] = _OnePiece(ELF_LOC_REG);
            rules[i].Pieces[0].Reg = i;
        } else {
            rules[i] = _ConvertRegRule(r.dw_value_type, r.dw_offset_relevant, i, offset, r.dw_regnum);
        }
    }
    return n;
}

// Returns the CFA rule alone, or a location with no pieces when there is none.
ELF_SYM_LOC ELF_GetCfaRule(ELF_CTX* ctx, U32 pc)
{
    ELF_SYM_LOC rule = {};
    if (!_CfiCtx(ctx))
        return rule;
    // The cache holds the last pc that was resolved. It is consulted after _CfiCtx, so a context
    // that fails that test gets the empty rule even if the pc matches.
    if (pc == ctx->CfaCachePc)
        return ctx->CfaCacheRule;
    Dwarf_Addr low = 0, high = 0;
    Dwarf_Fde fde = _FdeAt(ctx, pc, &low, &high);
    if (!fde)
        return rule;
    if (!_InFdeRange(fde, pc)) {
        _RaiseDwarfError(25, "dwarf_get_fde_info_for_cfa_reg3");
        return rule;
    }
    Dwarf_Small type = 0;
    Dwarf_Signed offsetRelevant = 0, reg = 0, offset = 0;
    Dwarf_Ptr block = nullptr;
    Dwarf_Addr rowPc = 0, nextPc = 0;
    Dwarf_Bool more = 0;
    if (ELF_DW(dwarf_get_fde_info_for_cfa_reg3_b, fde, pc, &type, &offsetRelevant, &reg, &offset, &block, &rowPc, &more,
               &nextPc) != DW_DLV_OK)
        return rule;
    if (reg == ELF_REG_SAME_VALUE) {
        rule = _OnePiece(ELF_LOC_REG);
        rule.Pieces[0].Reg = ELF_SpRegister;
    } else {
        rule = _ConvertRegRule(type, int(offsetRelevant), ELF_SpRegister, offset, int(reg));
    }
    // Reached once libdwarf has delivered a row, so failed lookups are not cached. A row that
    // _ConvertRegRule could not express is cached as an empty rule, and its error is not logged
    // again for the same pc.
    ctx->CfaCachePc = pc;
    ctx->CfaCacheRule = rule;
    return rule;
}

// Walks call frame instructions without running them by address and returns the largest magnitude
// the CFA offset reaches, starting from 0. Offsets of 8, 24 and 8 give 24; a lone offset of -16
// gives 16.
int _ScanMaxCfaOffset(const U8* instr, U64 len, I64 dataAlign)
{
    if (!instr)
        return 0;
    const U8* p = instr;
    const U8* end = instr + len;
    I64 current = 0, lowest = 0, highest = 0;
    // Operand lengths come from the input, so n is compared with the bytes left instead of moving
    // p first, which could take it past the end.
    auto skip = [&](U64 n) { p = U64(end - p) < n ? end : p + n; };
    while (p < end) {
        U8 op = *p++;
        // Opcodes 0x80 to 0xBF carry a register in their low bits and one ULEB operand. Those from
        // 0x40 to 0x7F and from 0xC0 up have no operand bytes and need no branch.
        if (op >= 0x80 && op < 0xC0) {
            _ReadUleb(p, end);
        } else if (op < 0x40) {
            switch (op) {
            case DW_CFA_set_loc: skip(4); break;
            case DW_CFA_advance_loc1: skip(1); break;
            case DW_CFA_advance_loc2: skip(2); break;
            case DW_CFA_advance_loc4: skip(4); break;
            case DW_CFA_offset_extended:
            case DW_CFA_register:
            case DW_CFA_offset_extended_sf:
            case DW_CFA_val_offset:
            case DW_CFA_val_offset_sf:
                _ReadUleb(p, end);
                _ReadUleb(p, end);
                break;
            case DW_CFA_restore_extended:
            case DW_CFA_undefined:
            case DW_CFA_same_value:
            case DW_CFA_def_cfa_register: _ReadUleb(p, end); break;
            case DW_CFA_def_cfa:
                _ReadUleb(p, end);
                current = _Clamp32(__int128(_ReadUleb(p, end)));
                break;
            case DW_CFA_def_cfa_offset: current = _Clamp32(__int128(_ReadUleb(p, end))); break;
            // The argument is evaluated first, so p already stands behind the length when skip
            // jumps over the expression block. The offset keeps its former value.
            case DW_CFA_def_cfa_expression: skip(_ReadUleb(p, end)); break;
            case DW_CFA_expression:
            case DW_CFA_val_expression:
                _ReadUleb(p, end);
                skip(_ReadUleb(p, end));
                break;
            case DW_CFA_def_cfa_sf:
                _ReadUleb(p, end);
                // Signed forms store the offset divided by the data alignment factor: 4 with a
                // factor of -4 means -16. The 128-bit product cannot overflow before it is
                // clamped.
                current = _Clamp32(__int128(_ReadSleb(p, end)) * dataAlign);
                break;
            case DW_CFA_def_cfa_offset_sf: current = _Clamp32(__int128(_ReadSleb(p, end)) * dataAlign); break;
            default: break;
            }
        }
        if (current < lowest)
            lowest = current;
        if (current > highest)
            highest = current;
    }
    return int(highest > -lowest ? highest : -lowest);
}

// Returns 0 for a context other than the first or if the instructions cannot be read, and -1 if
// there is no frame information or no FDE for pc.
int ELF_GetMaxCfaOffset(ELF_CTX* ctx, U32 pc)
{
    if (!_IsFirstCtx(ctx))
        return 0;
    if (!_CfiCtx(ctx))
        return -1;
    Dwarf_Addr low = 0, high = 0;
    Dwarf_Fde fde = _FdeAt(ctx, pc, &low, &high);
    if (!fde)
        return -1;
    // Stays 1 when the CIE cannot be read or gives a factor of 0, so that signed offsets are then
    // taken unscaled.
    Dwarf_Signed dataAlign = 1;
    Dwarf_Cie cie = nullptr;
    if (ELF_DW(dwarf_get_cie_of_fde, fde, &cie) == DW_DLV_OK && cie) {
        Dwarf_Unsigned bytes = 0, codeAlign = 0, initLen = 0;
        Dwarf_Small version = 0;
        char* augmenter = nullptr;
        Dwarf_Half raReg = 0, offsetSize = 0;
        Dwarf_Ptr init = nullptr;
        Dwarf_Signed factor = 0;
        if (ELF_DW(dwarf_get_cie_info_b, cie, &bytes, &version, &augmenter, &codeAlign, &factor, &raReg, &init,
                   &initLen, &offsetSize) == DW_DLV_OK &&
            factor != 0)
            dataAlign = factor;
    }
    Dwarf_Ptr instr = nullptr;
    Dwarf_Unsigned len = 0;
    if (ELF_DW(dwarf_get_fde_instr_bytes, fde, &instr, &len) != DW_DLV_OK)
        return 0;
    return _ScanMaxCfaOffset(static_cast<const U8*>(instr), len, dataAlign);
}

namespace {

// Gives file addresses, with end one past the last byte. The parsed table is preferred; otherwise
// libdwarf's list is used if it is already loaded, since nothing here triggers the load.
bool _FdeRangeAt(int n, U32* start, U32* end)
{
    ELF_CTX* ctx = ELF_Contexts[0];
    if (!ctx || ELF_Busy || ELF_Closing || n < 0 || n >= ctx->NumFdes)
        return false;
    if (ctx->FdeRanges) {
        *start = ctx->FdeRanges[n].Start;
        *end = U32(U64(ctx->FdeRanges[n].Start) + ctx->FdeRanges[n].Length);
        return true;
    }
    if (!ctx->FdeList)
        return false;
    Dwarf_Fde fde = ctx->FdeList[n];
    Dwarf_Addr low = 0;
    Dwarf_Unsigned length = 0, bytesLen = 0;
    Dwarf_Ptr bytes = nullptr;
    Dwarf_Off cieOffset = 0, fdeOffset = 0;
    Dwarf_Signed cieIndex = 0;
    if (ELF_DW(dwarf_get_fde_range, fde, &low, &length, &bytes, &bytesLen, &cieOffset, &cieIndex, &fdeOffset) !=
        DW_DLV_OK)
        return false;
    *start = U32(low);
    *end = U32(low + length);
    return true;
}

} // namespace

// Returns 0 when n names no FDE or the context is not ready.
U32 ELF_GetFdeStart(int n)
{
    U32 start = 0, end = 0;
    return _FdeRangeAt(n, &start, &end) ? ELF_RelocateAddr(start, 1, 0) : 0;
}

U32 ELF_GetFdeEnd(int n)
{
    U32 start = 0, end = 0;
    return _FdeRangeAt(n, &start, &end) ? ELF_RelocateAddr(end, 0, 1) : 0;
}

// Takes a relocated pc, looks it up as a file address and relocates the resulting pieces in place.
// Just the n entries that were filled are touched.
int ELF_GetRelocatedRegRules(ELF_CTX* ctx, U32 pc, int count, ELF_SYM_LOC* rules)
{
    U32 filePc = ELF_UnrelocateAddr(pc, 1, 0);
    if (!ctx || ctx != ELF_Contexts[0] || ELF_Busy || ELF_Closing || ctx->State == 0)
        return 0;
    int n = ELF_GetRegRules(ctx, filePc, count, rules);
    for (int i = 0; i < n; ++i)
        ELF_RelocateSymLoc(&rules[i], &rules[i]);
    return n;
}

// Reads the FDE ranges directly from the section, accepting only 32-bit DWARF with 4-byte
// addresses and no augmentation or segment selector. Anything else returns false, and the context
// is not changed until the whole section has been accepted.
bool _ReadFrameRanges(ELF_CTX* ctx)
{
    const U8* data = nullptr;
    U64 size = 0;
    if (!_PlainSection(ctx, ".debug_frame", &data, &size) || !data || size == 0)
        return false;
    const bool big = _IsBigEndian(ctx);
    const int pointerSize = int(_GetPointerSize(ctx));
    struct CIE
    {
        U64 Offset;
        int AddrSize;
    };
    struct FDE
    {
        U64 CieOffset;
        const U8* Location;
        const U8* End;
    };
    std::vector<CIE> cies;
    std::vector<FDE> fdes;
    I32 raRegister = 0;
    ELF_DWARF_CURSOR c{data, data + size, big};
    while (c.p < c.end) {
        const U64 offset = U64(c.p - data);
        const U64 length = c.Fixed(4);
        // 64-bit DWARF, padding and entries past the end are libdwarf's to judge.
        if (!c.ok || length == 0 || length >= 0xFFFFFFF0u || U64(c.end - c.p) < length)
            return false;
        // The entry gets a cursor bounded by its own length while c moves on to the next one. An
        // entry at offset 0 with length 0x0C is followed by one at 0x10, as the length field
        // itself is not counted.
        ELF_DWARF_CURSOR e{c.p, c.p + length, big};
        c.p += length;
        const U64 id = e.Fixed(4);
        // In this section an id of all ones marks a CIE; any other value is the section offset of
        // the CIE the FDE belongs to. The FDE is set aside because its CIE may come later.
        if (id != 0xFFFFFFFFu) {
            fdes.push_back({id, e.p, e.end});
            continue;
        }
        const U64 version = e.Fixed(1);
        if (version != 1 && version != 3 && version != 4)
            return false;
        if (e.p >= e.end || *e.p != 0) // an augmentation
            return false;
        ++e.p;
        int addrSize = pointerSize;
        if (version == 4) {
            addrSize = int(e.Fixed(1));
            if (e.Fixed(1) != 0) // a segment selector
                return false;
        }
        // The code and data alignment factors are not needed, but must be read to reach the return
        // address register, which is one byte in version 1 and a ULEB after that.
        e.Uleb();
        e.Sleb();
        const U64 ra = version == 1 ? e.Fixed(1) : e.Uleb();
        if (!e.ok || addrSize != 4)
            return false;
        if (cies.empty())
            raRegister = I32(ra);
        cies.push_back({offset, addrSize});
    }
    // At least one element is requested, because malloc(0) may return null and an empty list would
    // then look like a failed allocation.
    auto* ranges = static_cast<ELF_FDE_RANGE*>(std::malloc(sizeof(ELF_FDE_RANGE) * std::max<size_t>(fdes.size(), 1)));
    if (!ranges)
        return false;
    for (size_t i = 0; i < fdes.size(); ++i) {
        // Binary search works because the CIEs were appended in section order, so their offsets
        // ascend. The match must be exact: an FDE that points between two CIEs rejects the
        // section.
        const auto cie = std::lower_bound(cies.begin(), cies.end(), fdes[i].CieOffset,
                                          [](const CIE& a, U64 offset) { return a.Offset < offset; });
        ELF_DWARF_CURSOR e{fdes[i].Location, fdes[i].End, big};
        if (cie == cies.end() || cie->Offset != fdes[i].CieOffset) {
            std::free(ranges);
            return false;
        }
        ranges[i].Start = U32(e.Fixed(cie->AddrSize));
        ranges[i].Length = U32(e.Fixed(cie->AddrSize));
        if (!e.ok) {
            std::free(ranges);
            return false;
        }
    }
    // The context takes over the array. NumFdes is set with it, as _FdeRangeAt uses that count as
    // the bound of the array.
    ctx->FdeRanges = ranges;
    ctx->NumFdes = I32(fdes.size());
    ctx->NumCies = I32(cies.size());
    ctx->RaRegister = raRegister;
    return true;
}

bool _LoadFdeList(ELF_CTX* ctx)
{
    std::lock_guard<std::mutex> lock(s_fdeListLock);
    // Checked again under the lock: another thread may have finished the load while this one
    // waited.
    if (ctx->FdeListState)
        return ctx->FdeListState == 1;
    Dwarf_Cie* cies = nullptr;
    Dwarf_Fde* fdes = nullptr;
    Dwarf_Signed numCies = 0, numFdes = 0;
    if (!ctx->Dwarf || ELF_DW(dwarf_get_fde_list, ctx->Dwarf, &cies, &numCies, &fdes, &numFdes) != DW_DLV_OK) {
        __atomic_store_n(&ctx->FdeListState, U8(2), __ATOMIC_RELEASE);
        return false;
    }
    ctx->CieList = cies;
    ctx->FdeList = fdes;
    ctx->CieListCount = numCies;
    ctx->FdeListCount = numFdes;
    // If ranges were parsed from the section, their counts stay. Replacing NumFdes with libdwarf's
    // count could let _FdeRangeAt index past the end of FdeRanges.
    if (!ctx->FdeRanges) {
        ctx->NumCies = I32(numCies);
        ctx->NumFdes = I32(numFdes);
        if (numCies > 0) {
            Dwarf_Unsigned bytes = 0, codeAlign = 0, initLen = 0;
            Dwarf_Small version = 0;
            char* augmenter = nullptr;
            Dwarf_Signed dataAlign = 0;
            Dwarf_Half raReg = 0, offsetSize = 0;
            Dwarf_Ptr init = nullptr;
            if (ELF_DW(dwarf_get_cie_info_b, cies[0], &bytes, &version, &augmenter, &codeAlign, &dataAlign, &raReg,
                       &init, &initLen, &offsetSize) == DW_DLV_OK)
                ctx->RaRegister = raReg;
        }
    }
    // Must remain the last write, since readers in _HaveFdeList use the lists without the lock as
    // soon as they see 1.
    __atomic_store_n(&ctx->FdeListState, U8(1), __ATOMIC_RELEASE);
    return true;
}
