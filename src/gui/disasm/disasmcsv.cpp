/*
 * Turns stretches of the loaded program into a CSV table with one row per decoded instruction or
 * data item. Export settings are first resolved to address ranges; a caller can have those ranges
 * analysed, and the writer then walks them address by address. Each row is staged in a string,
 * gathered in a block and written through a save file, so the target is replaced only once
 * everything is in. The helpers at the top split and quote the text of a row, and carry the marker
 * region over from row to row.
 */
#include "gui/disasm/disasmcsv.h"

#include "device/coremodule.h"
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/srcloc.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr U8 MARKER_KIND_DATA = 1;

QString _DiagText(int id, const char* arg = nullptr)
{
    char buffer[512];
    return QString::fromUtf8(arg ? DIAG_GetText(id, buffer, sizeof buffer, arg)
                                 : DIAG_GetText(id, buffer, sizeof buffer));
}

// Two spellings of "no range" are refused: an address of all ones, and address 0 with no bytes. A
// range at address 0 that has bytes is usable.
bool _IsUsable(const CAddrRange& r) { return r.Addr != 0xFFFFFFFFu && !(r.Addr == 0 && r.NumBytes == 0); }

constexpr qsizetype CSV_BLOCK = 1 << 20;

// The code/data marker region of the row: its kind and its label (Type) change only where a new region
// starts, so they are looked up once per region.
class CMarkerCache
{
public:
    // Must run for an address before IsData() and Label() are read for it.
    void Seek(U32 addr)
    {
        const I32 pos = Core::FindCodeMarker(addr);
        // The valid flag is needed because -1, the initial position, is also a possible result:
        // without it a first address outside any region would pass as already looked up and keep
        // an empty label.
        if (m_Valid && pos == m_Pos)
            return;
        m_Valid = true;
        m_Pos = pos;
        U8 kind = 0;
        m_Data =
            pos >= 0 && Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr) && kind == MARKER_KIND_DATA;
        m_Label = ELFAPI_GetCodeLabel(addr, false);
    }
    bool IsData() const { return m_Data; }
    const QString& Label() const { return m_Label; }

private:
    bool m_Valid = false;
    I32 m_Pos = -1;
    bool m_Data = false;
    QString m_Label;
};

// Latin-1, as QString::toLatin1 writes it, without the temporary.
void _AppendLatin1(std::string& out, QStringView text)
{
    // Grown once, then filled in place. Each UTF-16 unit gives exactly one byte, so a character
    // outside the BMP becomes two question marks.
    const size_t at = out.size();
    out.resize(at + size_t(text.size()));
    char* d = out.data() + at;
    for (QChar c : text)
        *d++ = c.unicode() < 0x100 ? char(c.unicode()) : '?';
}

// As "%*u" with the width, without the formatter: the columns of every row.
void _AppendDecimal(std::string& out, U32 v, int width)
{
    // Ten digits hold the largest U32, 4294967295. The digits are collected lowest first and
    // emitted in reverse: 42 with width 5 stores '2', '4', adds three spaces and ends as "   42".
    // The do loop makes 0 print as "0".
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < width; ++i)
        out += ' ';
    while (n)
        out += digits[--n];
}

// As "%08X".
void _AppendHex8(std::string& out, U32 v)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[8];
    // Filled from the last digit backwards, so leading zeros come by themselves: 0x1A3 gives
    // "000001A3". The array has no terminator, hence the explicit length in the append.
    for (int i = 7; i >= 0; --i, v >>= 4)
        text[i] = hex[v & 0xF];
    out.append(text, 8);
}

// Latin-1 characters that QChar::isSpace counts.
bool _IsSpace(char c)
{
    // Where char is signed, 0x85 and 0xA0 would be negative and never match without the cast.
    const unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xA0;
}

// Both views point into the text that was split, so they hold only until that buffer changes; the
// writer reuses it for the next row.
struct CSV_INST_TEXT
{
    QByteArrayView Opcode;   // the first word
    QByteArrayView Operands; // the rest, trimmed; empty without an opcode
};

// The Opcode and Operands columns of an instruction text: its first word up to a blank, and the rest.
CSV_INST_TEXT _SplitInstText(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && _IsSpace(text[i]))
        ++i;
    if (i >= n)
        return {};
    // For "  ADD  R0, R1 " i is 2 and the space is found at 5, giving "ADD"; b then moves on to 7
    // and t back to 13, giving "R0, R1". Without a space the whole rest is the opcode and the
    // operands are empty.
    qsizetype e = text.indexOf(' ', i + 1);
    if (e < 0)
        e = n;
    qsizetype b = e, t = n;
    while (b < t && _IsSpace(text[b]))
        ++b;
    while (t > b && _IsSpace(text[t - 1]))
        --t;
    return {text.sliced(i, e - i), text.sliced(b, t - b)};
}

// A field always quoted, with its ASCII characters only (a spreadsheet reads the file as Latin-1): an
// enclosing pair of quotes is dropped and inner quotes are doubled.
void _AppendQuotedAscii(std::string& out, QByteArrayView text)
{
    // Declared outside the branch because text may view into it until the end of the function. The
    // copy is made only when there is something to drop.
    std::string ascii;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x80)
                ascii += c;
        text = QByteArrayView(ascii.data(), qsizetype(ascii.size()));
    }
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.sliced(1, text.size() - 2);
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Mapping symbols mark where code and data begin (the Type column says which); they name nothing, and
// ELF tools never show them as labels.
bool _IsMarkerSym(ELF_SYM_HANDLE sym)
{
    const CORE_PLUGIN_API* api = Core::API();
    if (!sym || ELFAPI_GetSymTag(sym) != 0 || !api || !api->pfClassifyMarker)
        return false;
    // The temporary Latin-1 name lives until the end of the full expression, so the pointer is
    // valid during the call. A result of 0 means the name was recognised as a marker.
    CORE_MARKER_INFO info{};
    return api->pfClassifyMarker(ELFAPI_GetSymName(sym, 0).toLatin1().constData(), &info, nullptr, 0) == 0;
}

} // namespace

bool DISASM_CanWriteFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // An existing file is judged by its attributes alone, because opening it for writing as below
    // would empty it. Only a missing file is probed by creating it, and the probe is removed
    // again.
    const QFileInfo info(path);
    if (info.exists())
        return info.isFile() && info.isWritable();
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

CAddrRange DISASM_FindFunctionRange(const QString& name)
{
    // The first function among the matches wins, even if a later one has a better range.
    ELF_SYM_HANDLE func = 0;
    for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName(name, true, true, false, false, false))
        if (ELFAPI_IsFunc(h)) {
            func = h;
            break;
        }
    if (!func)
        return CAddrRange(0xFFFFFFFFu, 0);
    const CAddrRange r = ELFAPI_GetAddrRange(func);
    if (r.Addr != 0xFFFFFFFFu && !(r.Addr == 0 && r.NumBytes == 0))
        return r;
    // A function without a range of its own, such as one that was inlined everywhere, is
    // represented by its first inline expansion.
    const QList<ELF_SYM_HANDLE> expansions = ELFAPI_GetInlineExpansions(func);
    return expansions.isEmpty() ? CAddrRange(0xFFFFFFFFu, 0) : ELFAPI_GetAddrRange(expansions.first());
}

QList<CAddrRange> DISASM_GetExportRanges(const DISASM_EXPORT_SETTINGS& settings)
{
    QList<CAddrRange> ranges;
    switch (settings.Entity) {
    case DISASM_EXPORT_PROGRAM:
        // Ranges are taken over unchecked here; the writer skips the unusable ones.
        for (ELF_SYM_HANDLE h : ELFAPI_GetFuncs())
            ranges << ELFAPI_GetAddrRange(h);
        break;
    case DISASM_EXPORT_FUNCTION: {
        const CAddrRange r = DISASM_FindFunctionRange(settings.Function);
        if (r.Addr != 0xFFFFFFFFu && r.Addr != 0 && r.NumBytes != 0)
            ranges << r;
        else
            LOG_ErrorMsg(_DiagText(86) + QLatin1Char(' ') + settings.Function);
        break;
    }
    case DISASM_EXPORT_RANGE:
        // End is exclusive: 0x100 to 0x120 gives 0x20 bytes. The order check also keeps the
        // unsigned subtraction from wrapping.
        if (settings.Start != 0xFFFFFFFFu && settings.Start != 0 && settings.Start < settings.End)
            ranges << CAddrRange(settings.Start, settings.End - settings.Start);
        break;
    default: break;
    }
    return ranges;
}

void DISASM_AnalyzeExportRanges(const QList<CAddrRange>& ranges)
{
    std::vector<Disasm::RANGE_PAIR> pairs;
    // A range that reaches the top of the address space ends at 0x100000000, which would become 0
    // in 32 bits; it is clamped to 0xFFFFFFFF.
    for (const CAddrRange& r : ranges)
        pairs.push_back({r.Addr, U32(std::min<U64>(r.GetEnd(), 0xFFFFFFFFu))});
    if (!pairs.empty())
        Disasm::AnalyzeRanges(U32(pairs.size()), pairs.data());
}

QString DISASM_CsvField(const QString& text, bool always) { return TextUtil::CsvField(text, always); }

QString DISASM_ExportFailureText(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot export disassembly data: ") + path + QStringLiteral(": ") + reason;
}

QString DISASM_InvalidPathText(const QString& path)
{
    return _DiagText(85) + (path.isEmpty() ? QString() : QStringLiteral(" (") + path + QStringLiteral(")"));
}

bool DISASM_WriteCsvFile(const QString& path, const QList<CAddrRange>& ranges, const DISASM_PROGRESS_FUNC& progress,
                         QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (ranges.isEmpty())
        return false; // the range look-up has said why
    if (!DISASM_CanWriteFile(path))
        return fail(DISASM_InvalidPathText(path));
    // Written through in blocks: a whole program's table is hundreds of MiB. The save file keeps an earlier
    // file until the last block is in.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(DISASM_ExportFailureText(path, file.errorString()));
    // Progress is counted in bytes, not rows. The final figure can differ from the total: a last
    // item may reach past its range, and a range cut at the row limit falls short.
    U64 total = 0, done = 0;
    for (const CAddrRange& r : ranges)
        if (_IsUsable(r))
            total += r.NumBytes;
    QByteArray out;
    out.reserve(CSV_BLOCK + 4096);
    bool failed = false;
    QString reason;
    // Does nothing after a failed write, so the first reason is kept.
    auto flush = [&](bool always) {
        if (failed || (!always && out.size() < CSV_BLOCK))
            return;
        failed = !FileUtil::WriteAll(file, out, &reason);
        out.resize(0); // keeps the block's capacity
    };
    out += "Instruction,Address,Encoding,Length,Type,Opcode,Operands,Label,Source\r\n";
    // These carry over from row to row and across ranges: a label or source line is printed only
    // where it differs from the row before.
    ELF_SYM_HANDLE prevSym = 0;
    U32 prevFile = 0, prevLine = 0;
    CMarkerCache marker;
    QByteArray text;
    std::string row;
    for (qsizetype i = 0; i < ranges.size() && !failed; ++i) {
        const CAddrRange& r = ranges[i];
        if (!_IsUsable(r))
            continue;
        if (i > 0)
            out += "\r\n";
        const U64 end = r.GetEnd();
        // Held in 64 bits so that stepping past 0xFFFFFFFE gives 0x100000000 and ends the loop
        // instead of wrapping to 0.
        U64 a = r.Addr;
        // Rows are numbered from 1 in each range, so the row limit applies per range too.
        int n = 1;
        for (; a < end && n <= DISASM_CSV_ROW_LIMIT; ++n) {
            const U32 addr = U32(a);
            marker.Seek(addr);
            const U32 len = marker.IsData() ? Core::GetDataItemSize(addr) : (Core::GetInstLength(addr) & 0xFFu);
            char bytes[128] = {0};
            // Kept from the decoding that made the text; decoded again only when the text was not made.
            if (!Disasm::GetInstEncoding(addr, bytes) && Core::GetInstBytesText(addr, bytes) < 0)
                bytes[0] = 0;
            bytes[127] = 0;
            Disasm::GetInstTextLatin1(addr, text);
            const CSV_INST_TEXT parts = _SplitInstText(text);
            // The first row of a range asks for the function at its address, and falls back to the
            // plain symbol look-up that the other rows use.
            ELF_SYM_HANDLE sym = n == 1 ? ELFAPI_GetFuncByAddr(addr, true) : 0;
            if (!sym)
                sym = ELFAPI_GetElfSymByAddr(addr);
            // Cleared before the comparison, so a marker counts as no symbol. A row without a
            // symbol also resets prevSym, and the same symbol after it is printed again.
            if (_IsMarkerSym(sym))
                sym = 0;
            const bool newSym = sym != prevSym && sym;
            prevSym = sym;
            const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(addr);
            QString source;
            if (loc.FileIndex != prevFile || loc.Line != prevLine) {
                if (loc.IsValid()) {
                    // The document is opened on demand, before its line text is read.
                    if (!loc.GetDocument(false).IsOpen)
                        loc.GetDocument(true);
                    source = DISASM_CsvField(loc.GetLineText().trimmed(), true);
                }
                prevFile = loc.FileIndex;
                prevLine = loc.Line;
            }
            // Staged in a string of the row: single characters go into it without a call each.
            row.clear();
            // The order of the fields from here on must match the header line.
            _AppendDecimal(row, U32(n), 5);
            row += ',';
            _AppendHex8(row, addr);
            row += ',';
            row += bytes;
            row += ',';
            _AppendDecimal(row, len, 0);
            row += ',';
            _AppendLatin1(row, marker.Label());
            row += ',';
            row.append(parts.Opcode.data(), size_t(parts.Opcode.size()));
            row += ',';
            _AppendQuotedAscii(row, parts.Operands);
            row += ',';
            if (newSym)
                _AppendLatin1(row, DISASM_CsvField(ELFAPI_GetSymName(sym, 2), false));
            row += ',';
            _AppendLatin1(row, source);
            row += "\r\n";
            out.append(row.data(), qsizetype(row.size()));
            // A length of 0 still advances by 2, otherwise the loop would stay on the same
            // address; the Length column shows the 0.
            const U32 step = len ? len : 2;
            done += step;
            if (progress)
                progress(done, total);
            a += step;
            flush(false);
        }
        // Only the row limit can leave addresses over here, and a is then the first one not
        // written.
        if (a < end)
            LOG_WarnMsg("Disassembly export: range " + TextUtil::FormatHex(r.Addr, 8, true) + " to " +
                        TextUtil::FormatHex(end, 8, true) + " was cut after " + QString::number(DISASM_CSV_ROW_LIMIT) +
                        " rows at " + TextUtil::FormatHex(a, 8, true) + ".");
    }
    flush(true);
    // A cancelled save file cannot be committed, so a write failure leaves through the return
    // below with its reason, and an earlier file stays as it was.
    if (failed)
        file.cancelWriting();
    if (!FileUtil::CommitSaveFile(file, &reason))
        return fail(DISASM_ExportFailureText(path, reason));
    LOG_InfoMsg(_DiagText(103, QFileInfo(path).absoluteFilePath().toUtf8().constData()));
    return true;
}
