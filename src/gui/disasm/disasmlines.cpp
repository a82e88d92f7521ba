/*
 * Turns instruction addresses into display lines and joins, trims and searches blocks of them. For
 * each address DISASM_BuildLines emits optional label and source lines and then one instruction
 * line, all with the same address; the row lookups rely on this order and on ascending addresses.
 * A block's Start and Count describe the bytes it covers, and the joining functions update both
 * while dropping overlapping lines from the earlier block. The text helpers at the end work on
 * instruction strings and do not touch blocks.
 */
#include "gui/disasm/disasmlines.h"

#include "device/coremodule.h"
#include "device/disasm.h"
#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QSet>

#include <algorithm>

namespace {

// Regions of this kind are measured by data item instead of by instruction and get no source
// lines.
constexpr U8 MARKER_KIND_DATA = 1;

// One shared blank for all instruction lines: copying a QString shares its data, so a large block
// does not allocate a text per line.
const QString& _InstText()
{
    static const QString blank(QLatin1Char(' '));
    return blank;
}

// Kind of the code-marker region covering the address; -1 when none does.
int _MarkerKind(U32 addr)
{
    const I32 pos = Core::FindCodeMarker(addr);
    U8 kind = 0;
    if (pos < 0 || !Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr))
        return -1;
    return kind;
}

// Brightness runs from 0 to 255: a base colour of 100 counts as dark, 101 as light.
bool _IsDarkPalette() { return GUI_GetBaseColor().value() < 101; }

DISASM_LINE _LabelLine(const QString& name, U32 addr)
{
    DISASM_LINE line;
    line.Text = name;
    line.Addr = addr;
    if (_IsDarkPalette()) {
        line.Foreground = GUI_ShiftColor(GUI_GetTextColor(true), 100).rgb();
        line.Background = GUI_ShiftColor(GUI_GetBaseColor(), 15).rgb();
    } else {
        line.Foreground = GUI_ShiftColor(GUI_GetColor(COLOR_ASM_LABEL_BACKG), 200).rgb();
        line.Background = COLOR_ASM_LABEL_BACKG;
    }
    return line;
}

DISASM_LINE _SourceLine(const QString& text, U32 addr)
{
    DISASM_LINE line;
    line.Text = text;
    line.Addr = addr;
    line.Foreground = GUI_ShiftColor(GUI_GetTextColor(true), 100).rgb();
    line.Background = GUI_ShiftColor(GUI_GetColor(COLOR_ASM_BACKG), 15).rgb();
    return line;
}

// Adds one line per distinct name, so several symbols that resolve to the same label do not repeat
// it. Empty names and names starting with a dot are left out.
void _AddLabels(U32 addr, std::vector<DISASM_LINE>& out)
{
    QSet<QString> added;
    for (ELF_SYM_HANDLE sym : ELFAPI_FindSymsByAddr(addr, true, true, true)) {
        QString name;
        bool local = false;
        if (ELFAPI_GetSymTag(sym) == 0) {
            // The binding is read only while the query lock is held. Without the lock the symbol
            // counts as not local and is shown under its own name.
            CSymQueryLock lock;
            local = lock.Held() && ELF_GetElfSymBinding(sym) == 0;
        }
        // A local label without type names a mapping or pool marker: the marker's own label says what it is.
        name = local ? ELFAPI_GetCodeLabel(addr, true) : ELFAPI_GetSymName(sym, 0);
        if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || added.contains(name))
            continue;
        added.insert(name);
        out.push_back(_LabelLine(name, addr));
    }
}

void _AddSourceLines(U32 addr, std::vector<DISASM_LINE>& out)
{
    if (_MarkerKind(addr) == MARKER_KIND_DATA || !ELFAPI_IsSrcLineStart(addr))
        return;
    const QList<CSrcLoc> locs = ELFAPI_GetSrcLocsByAddr(addr);
    if (locs.isEmpty())
        return;
    const CSrcLoc& first = locs.first();
    // Both 0 and 0xFFFFFFFF mean no line or no file. Only the first location is tested this fully;
    // if it fails, the address gets no source lines at all.
    if (first.Line == 0 || first.Line == 0xFFFFFFFFu || first.FileIndex == 0 || first.FileIndex == 0xFFFFFFFFu)
        return;
    // The document is fetched in the background once, so that the text is there on the next build.
    if (ELFAPI_IsSrcFileFound(first.FileIndex) && !first.GetDocument(false).IsOpen)
        first.GetDocument(true);
    for (const CSrcLoc& loc : locs) {
        if (loc.Line == 0)
            continue;
        QString text = loc.GetLineText().trimmed();
        if (text.isEmpty())
            text = DISASM_GetSrcLineFallbackText(loc.GetFilePath(), loc.Line);
        if (!text.isEmpty())
            out.push_back(_SourceLine(text, addr));
    }
}

// Length of the item at the address: a data item's size in a data region, else the instruction's.
U32 _ItemLength(U32 addr)
{
    // Only the low byte of GetInstLength is the length here. The minimum below keeps an item
    // without a known size from having length 0.
    U32 n = _MarkerKind(addr) == MARKER_KIND_DATA ? Core::GetDataItemSize(addr) : (Core::GetInstLength(addr) & 0xFFu);
    return std::max<U32>(n, Core::GetStaticInfo().MinInstLen);
}

} // namespace

// Checking from the back is enough because lines ascend by address. Start and Count stay as they
// are, so the caller must set them.
void DISASM_LINE_BLOCK::TrimFrom(U32 addr)
{
    while (!Lines.empty() && Lines.back().Addr >= addr)
        Lines.pop_back();
}

// Expects a to lie before b. With a.Start 0x100 and b covering 0x20 bytes from 0x110, the end is
// 0x130 and Count 0x30. Where the two overlap, the lines of b win.
DISASM_LINE_BLOCK DISASM_LINE_BLOCK::Concat(const DISASM_LINE_BLOCK& a, const DISASM_LINE_BLOCK& b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    DISASM_LINE_BLOCK r;
    r.Start = a.Start;
    const U64 sum = U64(b.Start) + b.Count;
    const U32 e = sum >= (U64(1) << 32) ? 0 : U32(sum);
    r.Count = a.Start < e ? e - a.Start : 0;
    r.Lines = a.Lines;
    r.TrimFrom(b.Lines.front().Addr);
    r.Lines.insert(r.Lines.end(), b.Lines.begin(), b.Lines.end());
    return r;
}

// Concat in place: b is taken by value so that its lines can be moved instead of copied.
void DISASM_LINE_BLOCK::Append(DISASM_LINE_BLOCK b)
{
    if (b.IsEmpty())
        return;
    if (IsEmpty()) {
        *this = std::move(b);
        return;
    }
    const U64 sum = U64(b.Start) + b.Count;
    const U32 e = sum >= (U64(1) << 32) ? 0 : U32(sum);
    Count = Start < e ? e - Start : 0;
    TrimFrom(b.Lines.front().Addr);
    Lines.insert(Lines.end(), std::make_move_iterator(b.Lines.begin()), std::make_move_iterator(b.Lines.end()));
}

void DISASM_LINE_BLOCK::Prepend(DISASM_LINE_BLOCK b)
{
    if (b.IsEmpty())
        return;
    if (IsEmpty()) {
        *this = std::move(b);
        return;
    }
    // The end comes from the old Start and Count, so it must be computed before both are
    // overwritten below.
    const U64 sum = U64(Start) + Count;
    const U32 e = sum >= (U64(1) << 32) ? 0 : U32(sum);
    // Here b is the earlier block, so its overlapping lines go and the existing ones stay.
    b.TrimFrom(Lines.front().Addr);
    Lines.insert(Lines.begin(), std::make_move_iterator(b.Lines.begin()), std::make_move_iterator(b.Lines.end()));
    Start = b.Start;
    Count = Start < e ? e - Start : 0;
}

void DISASM_BuildHeaderLines(U32 addr, const DISASM_HEADER_OPTS& opts, std::vector<DISASM_LINE>& out)
{
    if (opts.Labels)
        _AddLabels(addr, out);
    if (opts.Source)
        _AddSourceLines(addr, out);
}

// Expects ascending addresses: the first one outside start to end (exclusive) stops the loop, and
// at most DISASM_MAX_ADDRS are used.
DISASM_LINE_BLOCK DISASM_BuildLines(const U32* addrs, int count, U32 start, U32 end, const DISASM_HEADER_OPTS& opts)
{
    DISASM_LINE_BLOCK block;
    if (end <= start || !addrs)
        return block;
    const bool headers = opts.Labels || opts.Source;
    for (int i = 0; i < std::min(count, DISASM_MAX_ADDRS); ++i) {
        const U32 a = addrs[i];
        if (a < start || a >= end)
            break;
        // Headers go in before the instruction line, which makes that line the last one of its
        // address, as DISASM_GetRowOfAddr requires.
        if (headers)
            DISASM_BuildHeaderLines(a, opts, block.Lines);
        DISASM_LINE line;
        line.Text = _InstText();
        line.Foreground = GUI_GetTextColor(true).rgb();
        line.Addr = a;
        block.Lines.push_back(line);
    }
    if (block.Lines.empty())
        return block;
    block.Start = block.Lines.front().Addr;
    const U32 last = block.Lines.back().Addr;
    // The last item counts in full: addresses 0x100, 0x102 and 0x106 with a last length of 4 give
    // a Count of 0xA. The 64-bit sum keeps an item at the top of the address space from wrapping.
    const U64 stop = U64(last) + _ItemLength(last);
    block.Count = stop > block.Start ? U32(std::min<U64>(stop - block.Start, 0xFFFFFFFFu)) : 0;
    return block;
}

QString DISASM_GetSrcLineFallbackText(const QString& path, U32 line)
{
    if (path.isEmpty())
        return QString();
    return FileUtil::GetFileName(path) + QStringLiteral(" , ") + QStringLiteral("Line ") + QString::number(line);
}

int DISASM_GetRowOfAddr(const DISASM_LINE_BLOCK& block, U32 addr)
{
    // The last line of an address is its instruction line, whatever number of header lines precede it.
    const auto it = std::upper_bound(block.Lines.begin(), block.Lines.end(), addr,
                                     [](U32 a, const DISASM_LINE& l) { return a < l.Addr; });
    // For lines at 0x100, 0x100 and 0x104, a search for 0x100 stops at index 2 and gives row 1. An
    // address between two lines gives -1, not the nearest row.
    if (it == block.Lines.begin() || (it - 1)->Addr != addr)
        return -1;
    return int(it - block.Lines.begin()) - 1;
}

// With rows 3 to 5 at one address, row 3 and a walk of 8 give 5, while a walk of 1 ends before the
// address changes and gives 3.
int DISASM_GetLastRowOfAddr(const DISASM_LINE_BLOCK& block, int row, int walk)
{
    if (row < 0 || row >= block.Size())
        return row;
    // The end of the buffer ends the walk like another address; a walk cut by its bound gives the row itself.
    const U32 addr = block.Lines[size_t(row)].Addr;
    for (int i = row + 1; i <= row + walk; ++i)
        if (i >= block.Size() || block.Lines[size_t(i)].Addr != addr)
            return i - 1;
    return row;
}

// The mirror of DISASM_GetLastRowOfAddr: the top of the block ends the walk, and a walk that is
// too short returns the row unchanged.
int DISASM_GetFirstRowOfAddr(const DISASM_LINE_BLOCK& block, int row, int walk)
{
    if (row < 0 || row >= block.Size())
        return row;
    const U32 addr = block.Lines[size_t(row)].Addr;
    for (int i = row - 1; i >= row - walk; --i)
        if (i < 0 || block.Lines[size_t(i)].Addr != addr)
            return i + 1;
    return row;
}

// A header is followed by a line of the same address. The last row of a block has no successor and
// so never counts as one.
bool DISASM_IsHeaderRow(const DISASM_LINE_BLOCK& block, int row)
{
    return row >= 0 && row + 1 < block.Size() && block.Lines[size_t(row)].Addr == block.Lines[size_t(row + 1)].Addr;
}

QString DISASM_AlignComment(const QString& text)
{
    qsizetype p = text.indexOf(QStringLiteral("//"));
    if (p < 0)
        p = text.indexOf(QLatin1Char(';'));
    if (p < 0)
        return text;
    // Moves the comment to column 45: one found at 20 gets 25 blanks, one at 50 just a single
    // blank. A "//" is preferred to a ";" wherever both occur.
    return text.left(p) + QString(std::max<qsizetype>(1, 45 - p), QLatin1Char(' ')) + text.mid(p);
}

QString DISASM_GetInstEncodingText(U32 addr)
{
    char buffer[128] = {0};
    if (Core::GetInstBytesText(addr, buffer) < 0)
        return QString();
    buffer[127] = 0;
    QString text = QString::fromLatin1(buffer);
    // Eight characters are split into two groups of four by a punctuation space (U+2008); other
    // lengths stay unchanged.
    if (text.size() == 8)
        text.insert(4, QChar(0x2008));
    return text;
}

QString DISASM_GetToolTipWord(const QString& instText, int column, int operandColumn)
{
    // The column refers to the aligned text, so the same alignment must be applied before looking
    // up the word.
    const QString text = DISASM_AlignComment(instText);
    if (column < 0 || column >= text.size() || text[column].isSpace())
        return {};
    qsizetype comment = text.indexOf(QStringLiteral("//"));
    if (comment < 0)
        comment = text.indexOf(QLatin1Char(';'));
    // Left of the operands there is no word to explain, unless the column already lies in the
    // comment.
    if ((comment < 0 || column < comment) && column < operandColumn)
        return {};
    int start = 0, length = 0;
    TextUtil::GetWordBounds(text, column, &start, &length);
    return length > 0 ? text.mid(start, length) : QString();
}
