#pragma once
// Disasm: the program-wide store of instruction texts and instruction counts that every view showing
// machine instructions shares, filled through the core module's disassembler, and the safe start from
// which the disassembly may decode towards a PC. Free functions over process-wide caches; GUI thread only.
#include "foundation/types.h"

#include <QString>

namespace Disasm {

// A {start, end} pair, end exclusive; a range that reaches the top of the address space has end 0.
struct RANGE_PAIR
{
    U32 Start = 0;
    U32 End = 0;
};

// Length of the instruction or data item at the address (at least the minimum instruction length); its
// text is cached when the core decodes one.
int AnalyzeInst(I64 addr);
// Walks [start, end), recording up to maxAddrs instruction addresses; -1 for an empty or too large range.
int AnalyzeRange(U32 start, U32 end, U32 maxAddrs, U32* addrs);
// Number of ranges walked; -1 for a null array.
int AnalyzeRanges(U32 count, const RANGE_PAIR* pairs);
// AnalyzeRange over the function (innermost inline expansion first) containing the address.
int AnalyzeFunction(U64 addr);
QString GetInstText(I64 addr);
// The same text in Latin-1, into out (whose capacity is kept).
void GetInstTextLatin1(U32 addr, QByteArray& out);
bool IsInstTextCached(U32 addr);
// The encoding kept with the cached text, as Core::GetInstBytesText writes it (empty when it gave none),
// into 128 bytes; false without a cached text.
bool GetInstEncoding(U32 addr, char* buffer);
// The text with the mnemonic padded so that operands start in one column.
QString ExpandTabs(const QString& text);
U64 GetInstCount(U32 start, U32 end);
U64 GetInstCountOfRanges(U32 count, const RANGE_PAIR* pairs);
void ClearCaches();
// Where decoding reaches pc on true instruction boundaries; pFound tells whether a marker or a symbol
// covered pc.
U64 GetSafeStartAddr(U64 pc, bool* pFound);
// The text of the instruction at the address: cached, else analysed with its function (or alone).
QString EnsureInstText(U64 addr);

// Registers the symbol layer's instruction count adapter (done by DeviceCore_Install).
void Install();
void Uninstall();

} // namespace Disasm

// The label of the code/data marker region covering the address; empty when none (or, with bExact, when
// the address is not the region's first).
QString ELFAPI_GetCodeLabel(U64 addr, bool bExact);
