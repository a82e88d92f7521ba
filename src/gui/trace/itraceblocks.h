#pragma once
// The function blocks of the instruction trace window: consecutive rows that lie in the same function, the
// newest block first, with their place in the drawn content. Row 0 is the current PC, row n >= 1 store
// item n - 1. No widgets; GUI thread only (the symbol model).
#include "gui/trace/itraceexport.h"

#include "foundation/types.h"
#include "symbols/elf.h"

#include <memory>
#include <vector>

struct ITRACE_BLOCK
{
    ELF_SYM_HANDLE hFunc = 0;
    bool IsExpanded = true;
    U32 FirstRow = 0;
    I64 YOffset = 0; // pixels from the content bottom to the block's bottom
    std::vector<U32> Addrs;
};

// A position in the view: a block and a row inside it, row -1 the block's header; (-1, -1) none.
struct ITRACE_ITEM
{
    I32 Block = -1;
    I32 Row = -1;
    bool operator==(const ITRACE_ITEM& o) const { return Block == o.Block && Row == o.Row; }
    bool operator!=(const ITRACE_ITEM& o) const { return !(*this == o); }
};

class CInstrTraceBlocks
{
public:
    void Reset();
    // Groups the addresses into blocks behind the present rows; the number of blocks created.
    int AddRows(U32 n, const U32* addrs, bool collapsed);
    // Recomputes the offsets from block `from` on for a header height and line height.
    void Relayout(int from, int headerHeight, int lineHeight);
    int BlockHeight(const ITRACE_BLOCK& b, int headerHeight, int lineHeight) const;
    I64 ContentHeight(int headerHeight, int lineHeight) const;

    int Count() const { return int(m_Blocks.size()); }
    ITRACE_BLOCK& At(int i) { return *m_Blocks[size_t(i)]; }
    const ITRACE_BLOCK& At(int i) const { return *m_Blocks[size_t(i)]; }
    U32 NumRows() const { return m_NumRows; }
    // The position of a row number; (-1, -1) beyond the rows.
    ITRACE_ITEM FindRow(U64 row) const;
    // The block that holds the content offset y (the last block starting at or below it); 0 when none.
    int FindBlockAtOffset(I64 y) const;
    // A copy of the rows for the export.
    std::vector<ITRACE_EXPORT_BLOCK> ExportCopy() const;

private:
    std::vector<std::unique_ptr<ITRACE_BLOCK>> m_Blocks;
    U32 m_NumRows = 0;
};
