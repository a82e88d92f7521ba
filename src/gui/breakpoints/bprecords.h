#pragma once
// Text forms of the three breakpoint records (user-file lines, descriptions) and the tests that decide
// whether a halt at a conditional breakpoint stands. Plain functions on plain records; GUI thread only.
#include "device/devicetypes.h"
#include "gui/framework/windowservices.h"

#include <QList>
#include <QString>
#include <QStringList>

// One coloured run of a description.
struct COLOR_RANGE
{
    I32 Start;
    I32 Length;
    U32 Color; // RGB
};

// The items of a property line, split at commas outside double quotes.
QStringList BPREC_SplitItems(const QString& text);
// A line of the user file as the record readers take it: trimmed, and without the quotes of a line quoted as
// a whole (a record line of ours may end with the closing quote of its last value, which stays).
QString BPREC_UserFileLine(const QString& line);

// Code breakpoints: "Breakpoint=..., State=..." lines.
QString BPREC_GetLocationText(const CBreakpoint& bp);
QString BPREC_GetPropertyText(const CBreakpoint& bp);
bool BPREC_SetPropertyValue(CBreakpoint& bp, const QString& key, const QString& value);
CBreakpoint BPREC_ParseBreakpoint(const QString& text);
// Fields still at their defaults take the other record's values (settings already present win).
void BPREC_TakeDefaultsFrom(CBreakpoint& bp, const CBreakpoint& other);
// The "Extras" text; coloured pieces append ranges when ranges is not null.
QString BPREC_GetDescription(const CBreakpoint& bp, bool connected, QList<COLOR_RANGE>* ranges);

// Data breakpoints: "DataBreakpoint=..." lines. A location that names a symbol keeps it.
QString BPREC_GetPropertyText(const CWatchpoint& wp);
CWatchpoint BPREC_ParseWatchpoint(const QString& text);
QString BPREC_GetDescription(const CWatchpoint& wp);
// The record for the device: the target compares 32 bits of value, so the mask's high half is dropped.
WP BPREC_ToDevice(const CWatchpoint& wp);
CWatchpoint BPREC_FromDevice(const WP& wp);
// The access width that watches the whole of an object of that many bytes: 1, 2 or 4 bytes (3 as 4);
// Automatic for any other size.
int BPREC_AccessWidthOfSize(U32 bytes);
// An Automatic width on a symbol of that many bytes at the record's address watches all of them: the width of
// the size where one access of it covers the symbol (1, 2 or 4 bytes at an address of that alignment, 3 as 4),
// else the symbol's bytes (NumBytes), which the device watches with as many aligned ranges as they take; the
// record is marked WP_FLAG_WHOLE_OBJECT. A record with a width of its own keeps it.
void BPREC_WatchWholeSymbol(CWatchpoint& wp, U32 bytes);
// "first 12 of 28 bytes watched" for a data breakpoint whose bytes the probe watches only in part, else empty.
QString BPREC_PartlyWatchedText(U32 numBytes, U32 watchedBytes);
// A data breakpoint on an expression: the record carries its address when the expression denotes target
// memory (not a function, not a register or constant); otherwise the default record (state unknown). An
// Automatic width watches the whole object (BPREC_WatchWholeSymbol).
CWatchpoint BPREC_WatchpointOnExpr(const QString& expr, int state, int accessType, int accessWidth, U32 value,
                                   U64 valueMask);

// Tracepoints: "Tracepoint=..., Type=..., State=..." lines (TP_FLAG_FROM_SRCLOC marks one set on a source line).
QString BPREC_GetPropertyText(const TP& tp);
TP BPREC_ParseTracepoint(const QString& text);
TP BPREC_DefaultTracepoint();
// The source line when the tracepoint was set from one and its address still has one, else "0x" and 8 digits.
QString BPREC_GetLocationText(const TP& tp);
// The address a typed tracepoint location stands for (an expression with an address, a number, a symbol or
// a source line with code); false when it resolves to nothing. *symbolic: the text is not a plain
// hexadecimal number, so the location is later shown as a source line.
bool BPREC_ResolveTracepointLocation(const QString& text, U64* addr, bool* symbolic);

// Whether the hit of this number is tested at all under the skip count.
bool BPREC_PassesSkip(I64 skipCount, bool reload, U64 hits);
// The condition's verdict on a value: last holds the previous value (all ones: none yet).
bool BPREC_ValueStops(U64 value, bool triggerOnChange, U64* last);

// Row keys name the kind as well as the location, so that no two records share one.
enum BP_ROW_KINDS
{
    BP_ROW_SOURCE = 1,
    BP_ROW_ADDR = 2,
    BP_ROW_DATA = 3,
    BP_ROW_TRACE_START = 4,
    BP_ROW_TRACE_STOP = 5,
};
U64 BPREC_SourceKey(const CSrcLoc& loc);
U64 BPREC_AddrKey(U32 addr);
U64 BPREC_IndexKey(int kind, int index);
int BPREC_KeyKind(U64 key);
