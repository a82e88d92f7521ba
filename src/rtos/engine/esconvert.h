#pragma once
// Number and text conversions shared by the context's conversions and the built-ins.
#include "foundation/types.h"

#include <QString>

// Digits of a 64-bit integer in a radix (2 to 36) in a static buffer that the next call overwrites.
const char* ESFormatInt(I64 value, int radix);
const char* ESFormatUInt(U64 value, int radix);
// A text read as a number: trimmed, empty is NaN, "0x" with at most 32 bits, otherwise decimal.
double ES_TextToNumber(const QString& text);
// A number's text in a radix (2 to 36): six significant digits for fractions, integral numbers exactly.
QString ES_NumberToText(double x, int radix);
