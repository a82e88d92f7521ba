#pragma once
// Conversions between the value of a system variable row and its text: selections from a list of
// choices, signed and unsigned 32-bit numbers checked against the row's limits, and strings of at most
// 99 characters. 0 on success, else a negative code; no messages.
#include "foundation/types.h"

struct SYSVAR_DESC;

enum
{
    VALTYPE_OK = 0,
    VALTYPE_ERR_NO_MATCH = -1,     // no match, missing parts
    VALTYPE_ERR_NOT_LISTED = -2,   // value not among the choices; minus sign for an unsigned row
    VALTYPE_ERR_OUT_OF_RANGE = -3, // value outside the limits
    VALTYPE_ERR_UNREADABLE = -4,   // text or limits text not readable
};

// Labels are significant to this many characters.
enum
{
    VALTYPE_MAX_LABEL_LEN = 63
};

// Selections: "label=value,..." in the row's choices text.
int VALTYPE_SelectionFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int VALTYPE_SelectionToText(const SYSVAR_DESC* row, int unused, char* buffer, int size);
const char* VALTYPE_GetSelectionTypeName();

// Limits texts "SysVarMin=<value>,SysVarMax=<value>".
int VALTYPE_ParseLimitsU32(const char* limits, U32* min, U32* max);
int VALTYPE_ParseLimitsI32(const char* limits, I32* min, I32* max);

int VALTYPE_UnsignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int VALTYPE_UnsignedToText(const SYSVAR_DESC* row, int unused, char* buffer, int size);
const char* VALTYPE_GetUnsignedTypeName();

int VALTYPE_SignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int VALTYPE_SignedToText(const SYSVAR_DESC* row, int unused, char* buffer, int size);
const char* VALTYPE_GetSignedTypeName();

int VALTYPE_StringFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int VALTYPE_StringToText(const SYSVAR_DESC* row, int unused, char* buffer, int size);
const char* VALTYPE_GetStringTypeName();

const char* VALTYPE_GetU64TypeName();
