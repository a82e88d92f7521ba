#pragma once
// The text rules of the code profile filters: which display names a filter text selects, and the address a
// text names. The rule lists and exclusion sets live in the code profile model. GUI thread only.
#include "foundation/types.h"

#include <QString>

// No address: the rule is matched by name everywhere.
constexpr U64 CP_FILTER_NO_ADDR = 0xFFFFFFFFFFFFFFFFull;

// "*" everything; "*x*" names containing x; "*x" names ending in x; "x*" names starting with x; otherwise
// the same 32-bit hexadecimal value (optional "0x") or the same text. Case-sensitive.
bool CPFilter_MatchText(const QString& name, const QString& text);
// A whole 32-bit hexadecimal number with an optional "0x" prefix.
bool CPFilter_ParseHex32(const QString& text, U32* value);
// The address a filter text names: a 64-bit hexadecimal number, else the first code address of the source
// location or symbol it names; CP_FILTER_NO_ADDR when none.
U64 CPFilter_ResolveAddr(const QString& text);
