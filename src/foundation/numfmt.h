#pragma once
// Numbers as the debugger shows and reads them: upper-case hexadecimal with optional 16-bit blocks,
// decimal thousands groups, binary, units stepping by 1000 (scale, time, frequency, byte size), durations,
// raw values of C base types, and the parsing of what users type back (block separators, "b'" prefix,
// C integer suffixes, decimal comma, unit suffixes).
#include "foundation/types.h"

#include <QByteArray>
#include <QChar>
#include <QDate>
#include <QString>

// Base type ids of raw values. The numbers are those that Qt 4 gave its meta-types; they are stored in
// projects and passed between layers, so they are our own and never asked of QMetaType.
enum BASE_TYPE_ID
{
    MT_VOID = 0,
    MT_BOOL = 1,
    MT_INT = 2,
    MT_UINT = 3,
    MT_LONGLONG = 4,
    MT_ULONGLONG = 5,
    MT_DOUBLE = 6,
    MT_STRING = 10,
    MT_KIND_16 = 16, // pointer-like symbol kind, shown as "void*"
    MT_KIND_23 = 23, // 8-byte symbol kind without a C name
    MT_VOIDSTAR = 128,
    MT_LONG = 129,
    MT_SHORT = 130,
    MT_CHAR = 131,
    MT_ULONG = 132,
    MT_USHORT = 133,
    MT_UCHAR = 134,
    MT_FLOAT = 135,
};

// How a value is shown.
enum DISPLAY_FORMATS
{
    DISPLAY_FORMAT_DEFAULT = 0,
    DISPLAY_FORMAT_BINARY = 2,
    DISPLAY_FORMAT_CHAR = 8,
    DISPLAY_FORMAT_DEC = 10,
    DISPLAY_FORMAT_HEX = 16,
};

// Kinds of the unit table.
enum UNIT_KIND
{
    UNIT_KIND_SCALE = 1, // k, M, G, T, P
    UNIT_KIND_TIME = 2,  // ns based
    UNIT_KIND_FREQ = 3,  // Hz based
    UNIT_KIND_SIZE = 4,  // byte based
};

namespace TextUtil {

// Block separator characters (QChar(0) = none). All start as U+2008; the main window sets them when
// the separator preferences change. Readable from any thread.
QChar BlockSeparatorOfChoice(int choice); // 0 none, 1 U+2008, 2 blank, 3 comma, 4 colon, else U+2008
void SetHexBlockSeparator(QChar c);
void SetDecBlockSeparator(QChar c);
void SetBinBlockSeparator(QChar c);
QChar GetHexBlockSeparator();
QChar GetDecBlockSeparator();
QChar GetBinBlockSeparator();
// Hexadecimal grouping is on while the hexadecimal separator preference is not "None".
bool IsHexGroupingOn();

// Hexadecimal and binary
QString FormatHex(U64 value, int digits = 0, bool prefix = false, bool group = false);
QString FormatHexText(U64 value, int digits, bool prefix, bool group);
// 8-bit text in a buffer of the calling thread, valid until that thread's next call.
const char* FormatHexC(U64 value, int digits = 0, bool prefix = false);
QString FormatMaskedHex(U64 value, U64 nibbleMask, bool prefix, bool group);
QString FormatHexBytes(const QByteArray& bytes);
QString FormatAddrRange(U64 start, U64 end);
QString FormatBinary(U64 value, int digits, bool prefix, int groupLength);
QString FormatBitRange(int offset, int width);

// Decimal (separator QChar(0) = the decimal block separator)
QString FormatInt(I32 value, bool group = false, QChar sep = QChar(0));
QString FormatUInt(U32 value, bool group = false, QChar sep = QChar(0));
QString FormatI64(I64 value, bool group = false, QChar sep = QChar(0));
QString FormatU64(U64 value, bool group = false, QChar sep = QChar(0));
QString ApplyGroupSeparator(const QString& text, bool group, QChar sep);
QString FormatDouble(double value, QChar sep = QChar(0));
QString FormatDoubleFull(double value);
QString FormatPercent(float value, int decimals);

// Units, times and dates
QString GetUnitSuffix(U64 factor, int unitKind);
QString FormatWithUnit(I64 value, int precision, bool isSigned, bool blank, int unitKind);
QString FormatFrequency(I64 hz);
QString FormatTime(I64 ns, int precision);
QString FormatTimeSpan(U64 value, bool unit, bool nanoseconds, bool separator);
QString FormatDuration(U64 us);
QString FormatSubSecond(int value, bool pad, bool trim);
QString FormatDateShort(const QDate& date);

// Raw values of base types (bytes little-endian)
QString FormatValue(const void* data, int typeId, int format, int digits, bool prefix, bool group);
QString FormatChar(U8 c);
void AddToRawValue(QByteArray& raw, I64 addend, int size);
bool SwapBytes(int size, void* out, const void* in);
int GetMetaTypeSize(int typeId);
const char* GetMetaTypeCName(int typeId);

// Scales
int GetDecimalExponent(U64 value);
U64 Pow10(int exponent);
double GetNiceStep(double x, bool roundUp, int* mantissa);

// Parsing. Every function fails on an empty text (false, 0 or an empty array).
void NormalizeNumberText(QString& text, int unitKind, bool decimalComma);
U64 GetUnitFactor(const QString& text, int unitKind);
void RemoveUnitSuffix(QString& text, int unitKind);
void RemoveIntSuffix(QString& text);
// base 16, or anything else for C rules (0x hexadecimal, leading 0 octal).
I64 ParseInt(const QString& text, int base = 0, bool* ok = nullptr);
double ParseDouble(const QString& text, int unitKind, bool* ok = nullptr);
I64 ParseTime(const QString& text, bool* ok = nullptr);
I64 ParseFrequency(const QString& text, bool* ok = nullptr);
bool ParseBool(const QString& text, bool* ok = nullptr);
QByteArray ParseValue(const QString& text, int typeId, int base);
// "start,size" (size with C rules) or "start-end" (hexadecimal); start always hexadecimal.
bool ParseAddrRange(const QString& text, U64* start, U64* end);
bool IsFloatNumber(const QString& text);
bool IsUnsignedNumber(const QString& text);
bool IsNumber(const QString& text, bool normalize);
int GetNumberBase(const QString& text);

} // namespace TextUtil
