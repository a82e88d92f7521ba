#pragma once
// The disassembly's CSV export: the address ranges of an export entity and the table of one row per
// instruction or data item (number, address, encoding, length, type, opcode, operands, label, source).
// No widgets: the dialog and the command handler call it. GUI thread (the symbol model and core caches).
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QList>
#include <QString>

#include <functional>

enum DISASM_EXPORT_ENTITY
{
    DISASM_EXPORT_PROGRAM = 0,
    DISASM_EXPORT_FUNCTION = 1,
    DISASM_EXPORT_RANGE = 2,
};

struct DISASM_EXPORT_SETTINGS
{
    int Entity = DISASM_EXPORT_PROGRAM;
    QString Path;
    QString Function;
    U32 Start = 0;
    U32 End = 0;
};

// Rows per range at most; a longer range is cut with a warning.
constexpr int DISASM_CSV_ROW_LIMIT = 30000;

// The ranges of the entity; a function without a range is logged as an error and gives none.
QList<CAddrRange> DISASM_GetExportRanges(const DISASM_EXPORT_SETTINGS& settings);
// The range of a function by name; an inline-only function gives its first expansion.
CAddrRange DISASM_FindFunctionRange(const QString& name);
// Decodes every instruction of the ranges into the instruction text cache.
void DISASM_AnalyzeExportRanges(const QList<CAddrRange>& ranges);
// A CSV field: quoted (inner quotes doubled) when always is set or it holds a comma, a quote or a line break.
QString DISASM_CsvField(const QString& text, bool always);
// Whether the file can be written without touching an existing one (a new one is created and removed).
bool DISASM_CanWriteFile(const QString& path);
// Writes the table of the ranges to the file; progress (bytes done, total) is called between rows. False
// when the file cannot be written, with the text for the user in *error (the caller reports it, after the
// echo of its command); an existing file is replaced only when the whole table was written.
typedef std::function<void(U64 done, U64 total)> DISASM_PROGRESS_FUNC;
bool DISASM_WriteCsvFile(const QString& path, const QList<CAddrRange>& ranges,
                         const DISASM_PROGRESS_FUNC& progress = DISASM_PROGRESS_FUNC(), QString* error = nullptr);
// The text of an export that failed for the system's reason (a full disk): the file and the reason.
QString DISASM_ExportFailureText(const QString& path, const QString& reason);
// The text of an export to a path that cannot be written at all.
QString DISASM_InvalidPathText(const QString& path);
