/*
 * Splits a stream of addresses into runs that share a function and places those runs in the drawn
 * content. AddRows extends the last run or opens new ones, numbering rows on from earlier calls;
 * it leaves the offsets alone, so Relayout must follow before ContentHeight or FindBlockAtOffset
 * is used. Both searches rely on first rows and offsets that rise from block to block.
 */
#include "gui/trace/itraceblocks.h"

#include "gui/trace/itrace.h"

#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"

#include <algorithm>

void CInstrTraceBlocks::Reset()
{
    m_Blocks.clear();
    m_NumRows = 0;
}

int CInstrTraceBlocks::AddRows(U32 n, const U32* addrs, bool collapsed)
{
    if (!addrs || n == 0)
        return 0;
    if (!m_Blocks.empty() && m_Blocks.back()->Addrs.empty())
        m_Blocks.pop_back();
    int created = 0;
    // The lookup is skipped while addresses stay inside the function found last.
    U64 start = 0, end = 0;
    ELF_SYM_HANDLE func = 0;
    ELF_SYM_HANDLE prev = m_Blocks.empty() ? 0 : m_Blocks.back()->hFunc;
    for (U32 i = 0; i < n; ++i) {
        const U32 a = addrs[i];
        // The empty starting range forces a lookup for the first address; after an address without
        // a usable function range the next one is looked up too.
        if (a < start || a >= end) {
            // Markers get handle 0 like addresses without a function, so neighbours of both kinds
            // share a block.
            func = a < ITRACE_FIRST_MARKER ? ELFAPI_GetFuncByAddr(a, false) : 0;
            start = end = 0;
            if (func) {
                const CAddrRange r = ELFAPI_GetAddrRange(func);
                if (r.Addr != 0xFFFFFFFFu && r.NumBytes) {
                    start = r.Addr;
                    end = std::min<U64>(U64(r.Addr) + r.NumBytes, 0x100000000ull);
                }
            }
        }
        // prev starts from the last stored block, so a run continues across calls.
        if (m_Blocks.empty() || func != prev) {
            auto b = std::make_unique<ITRACE_BLOCK>();
            b->hFunc = func;
            b->IsExpanded = !collapsed;
            b->FirstRow = m_NumRows + i;
            m_Blocks.push_back(std::move(b));
            ++created;
        }
        m_Blocks.back()->Addrs.push_back(a);
        prev = func;
    }
    m_NumRows += n;
    return created;
}

int CInstrTraceBlocks::BlockHeight(const ITRACE_BLOCK& b, int headerHeight, int lineHeight) const
{
    return b.IsExpanded ? headerHeight + 2 + lineHeight * int(b.Addrs.size()) : headerHeight;
}

void CInstrTraceBlocks::Relayout(int from, int headerHeight, int lineHeight)
{
    from = std::max(0, from);
    for (size_t i = size_t(from); i < m_Blocks.size(); ++i) {
        if (i == 0) {
            m_Blocks[0]->YOffset = 0;
            continue;
        }
        const ITRACE_BLOCK& p = *m_Blocks[i - 1];
        m_Blocks[i]->YOffset = p.YOffset + BlockHeight(p, headerHeight, lineHeight);
    }
}

I64 CInstrTraceBlocks::ContentHeight(int headerHeight, int lineHeight) const
{
    if (m_Blocks.empty())
        return 0;
    const ITRACE_BLOCK& last = *m_Blocks.back();
    return last.YOffset + BlockHeight(last, headerHeight, lineHeight) + 6;
}

ITRACE_ITEM CInstrTraceBlocks::FindRow(U64 row) const
{
    if (row >= m_NumRows || m_Blocks.empty())
        return {};
    auto it = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), row,
                               [](U64 r, const std::unique_ptr<ITRACE_BLOCK>& b) { return r < b->FirstRow; });
    // The block before the first one that starts beyond the row: with first rows 0, 3, 7 and row 5
    // that is block 1, row 2.
    const int b = int(it - m_Blocks.begin()) - 1;
    if (b < 0)
        return {};
    const ITRACE_BLOCK& blk = *m_Blocks[size_t(b)];
    const U64 r = row - blk.FirstRow;
    if (r >= blk.Addrs.size())
        return {};
    return {b, I32(r)};
}

int CInstrTraceBlocks::FindBlockAtOffset(I64 y) const
{
    auto it = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), y,
                               [](I64 v, const std::unique_ptr<ITRACE_BLOCK>& b) { return v < b->YOffset; });
    // Also 0 for an empty list, so Count must be checked before At.
    return std::max(0, int(it - m_Blocks.begin()) - 1);
}

std::vector<ITRACE_EXPORT_BLOCK> CInstrTraceBlocks::ExportCopy() const
{
    std::vector<ITRACE_EXPORT_BLOCK> out;
    out.reserve(m_Blocks.size());
    for (const auto& b : m_Blocks)
        out.push_back({b->hFunc, b->Addrs});
    return out;
}
