/*
 * Turns a copy of the trace blocks into a CSV file, one row per address with time, disassembly,
 * label and source. ITRACE_WriteCsv gathers text in memory, passes it to a QSaveFile between
 * blocks once it has grown large, and replaces the target at the final commit. Row times come from
 * the live trace store through a running row number, not from the blocks, so the blocks must start
 * at row 0 and match the store's present content. The header and the row fields must keep the same
 * nine columns.
 */
#include "gui/trace/itraceexport.h"

#include "gui/trace/itrace.h"

#include "device/coremodule.h"
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/srcloc.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace {

constexpr U8 MARKER_KIND_DATA = 1;

QString _DiagText(int id)
{
    char buffer[256];
    return QString::fromUtf8(DIAG_GetText(id, buffer, sizeof buffer));
}

bool _IsDataAddr(U32 addr)
{
    const I32 pos = Core::FindCodeMarker(addr);
    U8 kind = 0;
    return pos >= 0 && Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr) && kind == MARKER_KIND_DATA;
}

// The display time of an index relative to its own nearest reference.
double _RelTime(I64 index, int format, U32* flags)
{
    double v = 0;
    // The return code can be ignored: outside the items the value is set to 0.
    ITRACE_GetDisplayTime(double(index), format, 1, &v, flags);
    return v;
}

// The instruction columns of one address: Encoding, Length, Type, Opcode, Operands.
QString _InstFields(U32 addr)
{
    // Five fields as for an instruction, so the label and source stay in their columns.
    if (addr >= ITRACE_FIRST_MARKER)
        return QStringLiteral(",,,,\"\"");
    char bytes[128] = {0};
    if (Core::GetInstBytesText(addr, bytes) < 0)
        bytes[0] = 0;
    bytes[127] = 0;
    const QString encoding = QString::fromLatin1(bytes).remove(QLatin1Char(' '));
    const U32 length = _IsDataAddr(addr) ? Core::GetDataItemSize(addr) : (Core::GetInstLength(addr) & 0xFFu);
    const QString text = Disasm::EnsureInstText(addr);
    const QString opcode = TextUtil::GetFirstWord(text);
    // The opcode is searched for rather than taken to start at 0; what follows it is the operand
    // text, and an empty opcode gives empty operands.
    const qsizetype start = opcode.isEmpty() ? -1 : text.indexOf(opcode);
    const QString operands = start < 0 ? QString() : TextUtil::ToPlainAscii(text.mid(start + opcode.size()).trimmed());
    return encoding + QLatin1Char(',') + QString::number(length) + QLatin1Char(',') +
           TextUtil::CsvField(ELFAPI_GetCodeLabel(addr, false), false) + QLatin1Char(',') +
           TextUtil::CsvField(opcode, false) + QLatin1Char(',') + TextUtil::CsvField(operands, true);
}

} // namespace

QString ITRACE_GetTimeStampText(I64 storeIndex, int format, bool grouped, U32* flags)
{
    if (storeIndex < 0)
        return QStringLiteral("PC");
    // Tested before the format, so references stay visible with the time format off.
    if (ITRACE_IsTimeRef(storeIndex))
        return QStringLiteral("** REF **");
    if (format == TIMESTAMP_FORMAT_OFF)
        return QString();
    const I64 pos = ITRACE_FindTimeRef(storeIndex);
    // Without a reference the newest item serves as one.
    const I64 ref = pos >= 0 ? I64(ITRACE_GetTimeRef(U64(pos))) : 0;
    // An older row has the smaller value, hence fabs. In the instruction format a reference at 20
    // gives 0 and row 30 gives -10, so 10 is shown; the flags describe the row, not the reference.
    const double v = std::trunc(std::fabs(_RelTime(ref, format, nullptr) - _RelTime(storeIndex, format, flags)));
    switch (format) {
    case TIMESTAMP_FORMAT_INST_CNT:
    case TIMESTAMP_FORMAT_CYCLES: return TextUtil::FormatI64(I64(v), grouped);
    case TIMESTAMP_FORMAT_TIME: return TextUtil::FormatTimeSpan(U64(v), false, true, grouped);
    default: return QString();
    }
}

QString ITRACE_GetCsvHeader(int format)
{
    const char* unit = format == TIMESTAMP_FORMAT_INST_CNT ? "#Insts"
                       : format == TIMESTAMP_FORMAT_CYCLES ? "Cycles"
                       : format == TIMESTAMP_FORMAT_TIME   ? "ns"
                                                           : "";
    return QStringLiteral("Timestamp[") + QLatin1String(unit) +
           QStringLiteral("],Address,Encoding,Length,Type,Opcode,Operands,Label,Source");
}

QString ITRACE_GetDefaultExportFileName(const QDate& date)
{
    return QStringLiteral("Tavrin_Instruction_Trace_") + TextUtil::FormatDateShort(date) + QStringLiteral(".csv");
}

U64 ITRACE_ParseRowCount(const QString& text, U64 limit)
{
    bool ok = false;
    const double v = TextUtil::ParseDouble(text, UNIT_KIND_SCALE, &ok);
    if (!ok || !(v > 0))
        return 0;
    // 1.8e19 lies just below 2^64 and keeps the conversion defined; fractions are cut, so 0.5
    // gives 0 rows.
    const U64 n = v >= 1.8e19 ? ~U64(0) : U64(v);
    return std::min(n, limit);
}

bool ITRACE_WriteCsv(const QString& path, const std::vector<ITRACE_EXPORT_BLOCK>& blocks, U64 maxRows, int format,
                     const ITRACE_EXPORT_PROGRESS& progress)
{
    if (!FileUtil::CanCreateFile(path)) {
        LOG_ErrorMsg(_DiagText(87) + QStringLiteral(": ") + path);
        return false;
    }
    // Writes go to a temporary file, so an existing export is left as it was when writing fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LOG_ErrorMsg(QStringLiteral("cannot export instruction trace data: cannot open ") + path +
                     QStringLiteral(": ") + file.errorString());
        return false;
    }
    QString out = ITRACE_GetCsvHeader(format) + QLatin1Char('\n');
    QString reason;
    bool failed = false;
    // Counts rows across blocks; row 0 is the PC, hence the store index k - 1 below.
    U64 k = 0;
    bool done = false;
    bool firstBlock = true;
    ELF_SYM_HANDLE prevSym = 0;
    U32 prevFile = 0, prevLine = 0;
    const int numBlocks = int(blocks.size());
    for (int b = 0; b < numBlocks && !done && !failed; ++b) {
        const ITRACE_EXPORT_BLOCK& block = blocks[size_t(b)];
        if (block.Addrs.empty())
            continue;
        if (!firstBlock)
            out += QLatin1Char('\n');
        firstBlock = false;
        for (size_t i = 0; i < block.Addrs.size(); ++i) {
            const U32 a = block.Addrs[i];
            const bool inst = a < ITRACE_FIRST_MARKER;
            ELF_SYM_HANDLE sym = 0;
            // Only a block's first row asks for the function; later rows, and a first row without
            // one, look up the ELF symbol.
            if (inst)
                sym = i == 0 ? ELFAPI_GetFuncByAddr(a, true) : 0;
            if (inst && !sym)
                sym = ELFAPI_GetElfSymByAddr(a);
            QString label;
            // Named when the symbol changes. A marker row sets prevSym to 0, so the next symbol is
            // named again.
            if (sym != prevSym && sym)
                label = TextUtil::CsvField(ELFAPI_GetSymName(sym, 2), false);
            prevSym = sym;
            QString source;
            const CSrcLoc loc = inst ? ELFAPI_GetFirstSrcLocByAddr(a) : CSrcLoc();
            // Consecutive rows from the same source line show its text once, on the first of them.
            if (loc.FileIndex != prevFile || loc.Line != prevLine) {
                if (loc.IsValid()) {
                    if (!loc.GetDocument(false).IsOpen)
                        loc.GetDocument(true);
                    source = TextUtil::CsvField(loc.GetLineText().trimmed(), true);
                }
                prevFile = loc.FileIndex;
                prevLine = loc.Line;
            }
            out += ITRACE_GetTimeStampText(I64(k) - 1, format, false) + QLatin1Char(',') +
                   TextUtil::FormatHex(a, 8, false, false) + QLatin1Char(',') + _InstFields(a) + QLatin1Char(',') +
                   label + QLatin1Char(',') + source + QLatin1Char('\n');
            // With maxRows 3, rows 0 to 2 are written and k + 1 = 3 ends both loops.
            if (k + 1 >= maxRows) {
                done = true;
                break;
            }
            ++k;
        }
        // Limits memory on long exports; checked once per block, so one long block can still go
        // beyond it.
        if (out.size() > (1 << 20)) {
            failed = !FileUtil::WriteAll(file, out.toUtf8(), &reason);
            out.clear();
        }
        if (progress)
            progress(b + 1, numBlocks);
    }
    // After cancelWriting a QSaveFile commit discards the temporary file and fails, which leads a
    // write failure into the error path below.
    if (failed || !FileUtil::WriteAll(file, out.toUtf8(), &reason))
        file.cancelWriting();
    if (!FileUtil::CommitSaveFile(file, &reason)) {
        LOG_ErrorMsg(QStringLiteral("cannot export instruction trace data: cannot write ") + path +
                     QStringLiteral(": ") + reason);
        return false;
    }
    char buffer[512];
    LOG_InfoMsg(QString::fromUtf8(
        DIAG_GetText(106, buffer, sizeof buffer, QFileInfo(path).absoluteFilePath().toUtf8().constData())));
    return true;
}
