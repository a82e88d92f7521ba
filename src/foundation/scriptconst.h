#pragma once
// Named constants of the project script language (RM_RESET_HALT, FREQ_4_MHZ, yes/no words ...), each
// with a value and a display text, plus the names of enumeration values and interface speed texts.
// Scripts, console commands, system variables and settings dialogs turn names and texts into values here.
#include "foundation/types.h"

#include <QString>

struct SCRIPT_CONST
{
    I64 Value;         // only the low 32 bits count, read as a signed integer
    const char* sName; // the constant's name
    const char* sText; // its display text
};

namespace ScriptConst {

// Number of built-in constants.
enum
{
    NUM_BUILTIN = 118
};

// The list of row pointers, built-in rows first in table order. Built on first use; BuildList may be
// called again at any time and then does nothing.
void BuildList();
int GetCount();                       // rows in the list (0 before BuildList)
const SCRIPT_CONST* GetAt(int index); // null outside the list
// Appends a row that the caller keeps alive for the rest of the process (the main window adds its
// own named constants). A null row or a row without name is ignored.
void Append(const SCRIPT_CONST* row);

// Look-up by name or display text, without regard to case, enclosing double quotes removed; old names
// of the alias table lead to their current name. -1 / null when nothing matches.
int FindIndex(const QString& name);
const SCRIPT_CONST* Find(const char* name);
// The value of the constant (low 32 bits, signed), else the text as a 32-bit signed integer with
// automatic base (0x hexadecimal, leading 0 octal); -1 when neither works.
I64 GetValue(const QString& text);
// The constant's display text, or "".
const char* GetText(const char* name);
// The other member of an alias pair (exact comparison), or null.
const char* GetAlias(const char* name);
// "Auto", the old spelling of "Automatic".
const char* GetAutoAlias();

// Names of enumeration values ("" for a value that is not listed).
const char* GetAccessTypeName(int value);
const char* GetAccessWidthName(int value);
const char* GetBPStateName(int value);
const char* GetBPTypeName(int value);
const char* GetTifName(int value);
const char* GetHostIfName(int value);
const char* GetDisplayFormatName(int value);

// Text of an error code of a data breakpoint request; "" when the code is none.
const char* GetDataEventErrorText(int code);

// Interface or sampling speed as text: "Automatic" (0), "Adaptive" (0xFFFF), "0" for a negative value,
// else the number, with unit "Hz", "kHz" or "MHz" when asked. The text lives in a buffer of the calling
// thread that its next call overwrites.
const char* GetSpeedText(int hz, bool withUnit);
// The inverse: speed in Hz; 0 for "Automatic"/"Auto", 65535 for "Adaptive"; -1 when the text is no
// speed. A speed of 2^31 Hz or more does not fit and gives a negative value.
int ParseSpeed(const char* text);

} // namespace ScriptConst
