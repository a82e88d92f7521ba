#pragma once
// The texts of instruction trace rows shared by the trace window and its CSV export: the time-stamp column,
// the default export file, the row-count field and the CSV writer itself. No widgets; GUI thread only (the
// symbol model and the disassembly caches).
#include "foundation/types.h"
#include "symbols/elf.h"

#include <QDate>
#include <QString>

#include <functional>
#include <vector>

// One function block of the trace window as the export reads it.
struct ITRACE_EXPORT_BLOCK
{
    ELF_SYM_HANDLE hFunc = 0;
    std::vector<U32> Addrs; // newest first
};

// The time-stamp text of a store index: "PC" for a negative index (the PC row), "** REF **" for a time
// reference, else its distance before the nearest reference at or newer than it (the newest instruction
// without one) in the format's unit; empty for format Off. Bit 0 of *flags is set for an exact stamp.
QString ITRACE_GetTimeStampText(I64 storeIndex, int format, bool grouped, U32* flags = nullptr);
// "Timestamp[ns],Address,..." for the format.
QString ITRACE_GetCsvHeader(int format);
// "Tavrin_Instruction_Trace_yymmdd.csv".
QString ITRACE_GetDefaultExportFileName(const QDate& date);
// The maximum row count of the export dialog's field ("1.2M", "4M", ...): 0 when it does not parse, at most
// the limit.
U64 ITRACE_ParseRowCount(const QString& text, U64 limit);
// Writes the blocks' rows, newest block first, at most maxRows rows (at least one). The progress function
// gets the blocks done after each block. False, with an error naming the file, when it cannot be written.
typedef std::function<void(int blocksDone, int numBlocks)> ITRACE_EXPORT_PROGRESS;
bool ITRACE_WriteCsv(const QString& path, const std::vector<ITRACE_EXPORT_BLOCK>& blocks, U64 maxRows, int format,
                     const ITRACE_EXPORT_PROGRESS& progress = ITRACE_EXPORT_PROGRESS());
