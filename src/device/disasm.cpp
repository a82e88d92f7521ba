#include "device/disasm.h"

#include "device/coremodule.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/printf.h"
#include "symbols/elf.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symstate.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr U32 ANALYSIS_LIMIT = 100000000u;
constexpr U64 SAFE_START_REACH = 10000u;

// The instruction texts and encodings as the core module writes them (Latin-1, tabs kept), packed into
// large blocks and found through one table per 4 KiB of addresses. A program of a few MiB has millions of
// instructions: a hash node and a QString each were two allocations, four times the bytes and a slow exit.
// The encoding is kept from the same decoding, so that an export need not decode each instruction again.
class CTextStore
{
public:
    void Set(U32 addr, const char* text, U32 len, const char* enc, U32 encLen)
    {
        len = std::min<U32>(len, 0xFFFF);
        encLen = std::min<U32>(encLen, 0xFF);
        U32& slot = SlotFor(addr);
        // A walk that passes again over decoded code mostly finds the same text: keep it.
        if (slot && Length(slot) == len && std::memcmp(Bytes(slot), text, len) == 0 && EncLength(slot) == encLen &&
            std::memcmp(Bytes(slot) + len, enc, encLen) == 0)
            return;
        const U32 size = HEAD + len + encLen;
        if (m_Blocks.empty() || m_Used + size > BLOCK_SIZE) {
            m_Blocks.push_back(std::unique_ptr<char[]>(new char[BLOCK_SIZE])); // written before read: not cleared
            m_Used = 0;
        }
        char* at = m_Blocks.back().get() + m_Used;
        at[0] = char(len & 0xFF);
        at[1] = char(len >> 8);
        at[2] = char(encLen);
        std::memcpy(at + HEAD, text, len);
        std::memcpy(at + HEAD + len, enc, encLen);
        slot = U32((m_Blocks.size() - 1) * BLOCK_SIZE + m_Used + 1);
        m_Used += size;
    }
    // The stored text, or null; its length in *len.
    const char* Find(U32 addr, U32* len) const
    {
        const U32 slot = SlotOf(addr);
        if (!slot)
            return nullptr;
        *len = Length(slot);
        return Bytes(slot);
    }
    // The stored encoding (empty when the item had none), or null without a text.
    const char* FindEncoding(U32 addr, U32* len) const
    {
        const U32 slot = SlotOf(addr);
        if (!slot)
            return nullptr;
        *len = EncLength(slot);
        return Bytes(slot) + Length(slot);
    }
    void Clear()
    {
        m_Pages.clear();
        m_Blocks.clear();
        m_Used = 0;
        m_LastPage = nullptr;
    }

private:
    static constexpr U32 PAGE_BITS = 12;
    static constexpr U32 PAGE_MASK = (1u << PAGE_BITS) - 1;
    static constexpr U32 BLOCK_SIZE = 1u << 20;
    static constexpr U32 HEAD = 3; // text length (2 bytes), encoding length

    U32 SlotOf(U32 addr) const
    {
        const auto it = m_Pages.find(addr >> PAGE_BITS);
        return it == m_Pages.end() ? 0 : it->second[addr & PAGE_MASK];
    }
    U32& SlotFor(U32 addr)
    {
        const U32 page = addr >> PAGE_BITS;
        if (!m_LastPage || m_LastPageNo != page) {
            std::unique_ptr<U32[]>& p = m_Pages[page];
            if (!p)
                p = std::make_unique<U32[]>(PAGE_MASK + 1);
            m_LastPage = p.get();
            m_LastPageNo = page;
        }
        return m_LastPage[addr & PAGE_MASK];
    }
    // Slots hold the record's position plus one, so that 0 means none.
    const char* Bytes(U32 slot) const
    {
        const U32 pos = slot - 1;
        return m_Blocks[pos / BLOCK_SIZE].get() + pos % BLOCK_SIZE + HEAD;
    }
    U32 Length(U32 slot) const
    {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(Bytes(slot)) - HEAD;
        return U32(b[0]) | U32(b[1]) << 8;
    }
    U32 EncLength(U32 slot) const { return reinterpret_cast<const unsigned char*>(Bytes(slot))[-1]; }

    std::unordered_map<U32, std::unique_ptr<U32[]>> m_Pages;
    std::vector<std::unique_ptr<char[]>> m_Blocks;
    U32 m_Used = 0;
    U32* m_LastPage = nullptr;
    U32 m_LastPageNo = 0;
};

struct CACHES
{
    CTextStore Texts;
    // Keyed by the ranges themselves: a hash of the pairs lets unrelated ranges share a count.
    QHash<QByteArray, U64> Counts;
};

CACHES& _Caches()
{
    static CACHES caches;
    return caches;
}

QByteArray _CountKey(U32 count, const Disasm::RANGE_PAIR* pairs)
{
    QByteArray key;
    key.reserve(int(count * 8));
    for (U32 i = 0; i < count; ++i) {
        const U32 v[2] = {pairs[i].Start, pairs[i].End};
        key.append(reinterpret_cast<const char*>(v), sizeof(v));
    }
    return key;
}

U32 _Align() { return std::max<U32>(1u, Core::GetStaticInfo().InstAlign); }

QString _Hex(U64 v) { return TextUtil::FormatHex(v, 0, true); }

bool _TooLarge(U32 start, U32 end, const char* what, bool error)
{
    if (end - start < ANALYSIS_LIMIT)
        return false;
    const QString text = "Size of function @ " + _Hex(start) + " exceeds limit for " + what;
    if (error)
        LOG_ErrorMsg(text);
    else
        LOG_WarnMsg(text);
    return true;
}

// Walks a range from its aligned start; the address is 64-bit so that a walk never wraps past 2^32.
void _Walk(U32 start, U32 end, U32 maxAddrs, U32* addrs)
{
    const U64 stop = end;
    U64 addr = start - start % _Align();
    U32 recorded = 0;
    while (addr < stop) {
        if (addrs && recorded < maxAddrs)
            addrs[recorded++] = U32(addr);
        addr += U64(Disasm::AnalyzeInst(I64(addr)));
    }
}

class CSymDisasmAdapter : public ISymDisasm
{
public:
    U32 GetInstCountOfRanges(int numPairs, const U32* pairs) override
    {
        if (numPairs <= 0 || !pairs)
            return 0;
        std::vector<Disasm::RANGE_PAIR> list(static_cast<size_t>(numPairs));
        for (int i = 0; i < numPairs; ++i)
            list[size_t(i)] = {pairs[2 * i], pairs[2 * i + 1]};
        return U32(Disasm::GetInstCountOfRanges(U32(numPairs), list.data()));
    }
};

CSymDisasmAdapter& _Adapter()
{
    static CSymDisasmAdapter adapter;
    return adapter;
}

} // namespace

namespace Disasm {

int AnalyzeInst(I64 addr)
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    // The core module's text function answers the text's length; the item's length comes from the data
    // markers or the instruction record (the instruction cache first, else the plugin's analysis).
    int n = 0;
    if (const U32 dataSize = Core::GetDataItemSize(U64(addr))) {
        n = int(Core::LimitToMarker(U64(addr), dataSize));
    } else {
        CORE_INST_INFO rec;
        std::memset(&rec, 0, sizeof(rec));
        if (Core::AnalyzeInst(U64(addr), &rec) == 0 && rec.Len > 0)
            n = int(Core::LimitToMarker(U64(addr), U32(rec.Len)));
    }
    if (n > 0 && addr >= 0) {
        char buffer[128], bytes[128];
        buffer[0] = 0;
        if (Core::DisassembleWithBytes(U64(addr), buffer, sizeof(buffer), bytes) > 0) {
            buffer[sizeof(buffer) - 1] = 0;
            bytes[sizeof(bytes) - 1] = 0;
            if (buffer[0])
                _Caches().Texts.Set(U32(addr), buffer, U32(std::strlen(buffer)), bytes, U32(std::strlen(bytes)));
        }
    }
    // A data item cut by a marker may be shorter than any instruction (one byte of padding after a byte
    // table): stepping the minimum length there would take the walk off the instruction grid.
    return n > 0 ? n : int(std::max<U32>(1u, info.MinInstLen));
}

int AnalyzeRange(U32 start, U32 end, U32 maxAddrs, U32* addrs)
{
    if (end <= start || _TooLarge(start, end, "disassembly analysis", false))
        return -1;
    _Walk(start, end, maxAddrs, addrs);
    return 0;
}

int AnalyzeRanges(U32 count, const RANGE_PAIR* pairs)
{
    if (!pairs)
        return -1;
    int walked = 0;
    for (U32 i = 0; i < count; ++i) {
        const RANGE_PAIR& p = pairs[i];
        if (p.End <= p.Start || _TooLarge(p.Start, p.End, "disassembly analysis", false))
            continue;
        _Walk(p.Start, p.End, 0, nullptr);
        ++walked;
    }
    return walked;
}

int AnalyzeFunction(U64 addr)
{
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(addr), false);
    if (!func)
        return -1;
    const CAddrRange r = ELFAPI_GetAddrRange(func);
    if (r.Addr == 0 || r.NumBytes == 0)
        return -1;
    const U32 end = U32(std::min<U64>(U64(r.Addr) + r.NumBytes, U64(1) << 32));
    return AnalyzeRange(r.Addr, end, 0, nullptr);
}

} // namespace Disasm

namespace {

// ExpandTabs of a stored text: the first tab pads the mnemonic to the operand column, the next one becomes
// a blank. Written straight into out (a QString, or a QByteArray for Latin-1).
inline void _Put(QChar*& d, char c) { *d++ = QLatin1Char(c); }
inline void _Put(char*& d, char c) { *d++ = c; }

template <typename STR>
void _ExpandStored(const char* text, U32 len, STR& out)
{
    const char* tab = static_cast<const char*>(std::memchr(text, '\t', len));
    const U32 first = tab ? U32(tab - text) : len;
    const int padLen = tab ? std::clamp(int(Core::GetStaticInfo().MaxMnemonicLen) - int(first) + 1, 0, 1023) : 0;
    out.resize(qsizetype(tab ? len - 1 + U32(padLen) : len));
    auto* d = out.data();
    for (U32 i = 0; i < first; ++i)
        _Put(d, text[i]);
    for (int i = 0; i < padLen; ++i)
        _Put(d, ' ');
    bool second = false;
    for (U32 i = first + 1; i < len; ++i) {
        const bool blank = !second && text[i] == '\t';
        second = second || blank;
        _Put(d, blank ? ' ' : text[i]);
    }
}

} // namespace

namespace Disasm {

QString GetInstText(I64 addr)
{
    U32 len = 0;
    const char* text = addr < 0 ? nullptr : _Caches().Texts.Find(U32(addr), &len);
    QString out;
    if (text)
        _ExpandStored(text, len, out);
    return out;
}

void GetInstTextLatin1(U32 addr, QByteArray& out)
{
    U32 len = 0;
    const char* text = _Caches().Texts.Find(addr, &len);
    out.resize(0);
    if (text)
        _ExpandStored(text, len, out);
}

bool GetInstEncoding(U32 addr, char* buffer)
{
    U32 len = 0;
    const char* enc = _Caches().Texts.FindEncoding(addr, &len);
    if (!enc)
        return false;
    std::memcpy(buffer, enc, len);
    buffer[len] = 0;
    return true;
}

bool IsInstTextCached(U32 addr)
{
    U32 len = 0;
    return _Caches().Texts.Find(addr, &len) != nullptr;
}

QString ExpandTabs(const QString& text)
{
    const int first = int(text.indexOf(QLatin1Char('\t')));
    if (first < 0)
        return text;
    QString out = text;
    const int pad = int(Core::GetStaticInfo().MaxMnemonicLen) - first + 1;
    out.replace(first, 1, QString::fromLatin1(UTIL_GetSpaces(pad)));
    const int padLen = std::clamp(pad, 0, 1023);
    const int second = int(out.indexOf(QLatin1Char('\t'), first + padLen));
    if (second >= 0)
        out[second] = QLatin1Char(' ');
    return out;
}

U64 GetInstCount(U32 start, U32 end)
{
    if (end < start || _TooLarge(start, end, "instruction count analysis", true))
        return 0;
    const RANGE_PAIR pair{start, end};
    const QByteArray key = _CountKey(1, &pair);
    const auto it = _Caches().Counts.constFind(key);
    if (it != _Caches().Counts.constEnd())
        return it.value();
    const U32 align = _Align();
    U64 count = 0;
    for (U64 a = start - start % align; a < end; a += align)
        if (Core::IsInstAddr(a))
            ++count;
    // None in a range with bytes: the instruction cache was not built yet; counted again next time.
    if (count > 0 || start >= end)
        _Caches().Counts.insert(key, count);
    return count;
}

U64 GetInstCountOfRanges(U32 count, const RANGE_PAIR* pairs)
{
    if (!pairs)
        return 0;
    const QByteArray key = _CountKey(count, pairs);
    const auto it = _Caches().Counts.constFind(key);
    if (it != _Caches().Counts.constEnd())
        return it.value();
    U64 sum = 0;
    for (U32 i = 0; i < count; ++i)
        sum += GetInstCount(pairs[i].Start, pairs[i].End);
    if (sum > 0)
        _Caches().Counts.insert(key, sum);
    return sum;
}

void ClearCaches()
{
    _Caches().Texts.Clear();
    _Caches().Counts.clear();
}

U64 GetSafeStartAddr(U64 pc, bool* pFound)
{
    if (pFound)
        *pFound = false;
    if (!ELFAPI_GetProgramData(CAddrRange(U32(pc), 1)))
        return pc;
    const U32 align = _Align();
    U64 marker = 0, symbol = 0;
    const I32 pos = Core::FindCodeMarker(pc);
    U64 start = 0;
    if (pos >= 0 && Core::GetMarker(pos, &start, nullptr, nullptr, nullptr, nullptr)) {
        marker = std::min<U64>(start - start % align, pc);
        if (pFound)
            *pFound = true;
    }
    {
        CSymQueryLock lock;
        const int index = lock.Held() && ProgramElf ? ELF_FindElfSymIndexByAddr(ProgramElf, U32(pc), 0) : -1;
        if (index >= 0) {
            symbol = std::min<U64>(ELF_GetElfSymValue(ELF_GetElfSymHandle(ProgramElf, index)), pc);
            if (pFound)
                *pFound = true;
        }
    }
    if (marker == 0 && symbol == 0)
        return pc;
    const U64 best = std::max(marker, symbol);
    if (pc - best <= SAFE_START_REACH)
        return best;
    LOG_WarnMsg("A safe disassembly start address for PC " + _Hex(pc) +
                " could not be determined. Disassembling from PC.");
    return pc;
}

QString EnsureInstText(U64 addr)
{
    if (!IsInstTextCached(U32(addr)) && AnalyzeFunction(addr) != 0)
        AnalyzeInst(I64(addr));
    return GetInstText(I64(addr));
}

void Install() { SymModel_SetDisasm(&_Adapter()); }

void Uninstall()
{
    if (SymModel_GetDisasm() == &_Adapter())
        SymModel_SetDisasm(nullptr);
}

} // namespace Disasm

QString ELFAPI_GetCodeLabel(U64 addr, bool bExact)
{
    CSymQueryLock lock;
    if (!lock.Held())
        return QString();
    const I32 pos = Core::FindCodeMarker(addr);
    U64 start = 0;
    const char* name = nullptr;
    if (pos < 0 || !Core::GetMarker(pos, &start, nullptr, nullptr, &name, nullptr))
        return QString();
    if (bExact && addr != start)
        return QString();
    const CORE_PLUGIN_API* api = Core::API();
    if (!name || !name[0] || !api || !api->pfClassifyMarker)
        return QString();
    char label[64] = {0};
    CORE_MARKER_INFO info{};
    api->pfClassifyMarker(name, &info, label, sizeof(label));
    label[sizeof(label) - 1] = 0;
    return QString::fromLatin1(label);
}
