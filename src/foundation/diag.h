#pragma once
// The numbered message table: texts, severities and targets of the lower layers' reports.
#include "foundation/printf.h"
#include "foundation/types.h"

#define DIAG_NUM_MSGS 126

struct DIAG_MSG
{
    I32 Id;             // equal to the index in the table
    I32 Flags;          // MSG_FLAGS: severity (1 info, 2 warning, 4 error) and targets (8, 0x10, 0x20, 0x40)
    I32 Origin;         // 1000 program file layer, 2000 project, 3000 power sampling, 4000 windows, 5000 data files
    I32 Code;           // Origin + Id
    I32 NumArgs;        // count of '%' in Format
    char Text[256];     // composed text, itself a format
    const char* Format; // bare text, no final period
};

// The record that the ELF layer hands to its error callback (built on the reporter's stack).
struct ELF_ERROR_INFO
{
    I32 Code;  // 100..133 ELF layer, 1..34 DWARF library, 0 size notice
    I32 Flags; // MSG_FLAGS proposed by the layer
    I32 Line;  // DWARF library: reporting site
    I32 NumDetails;
    const char* Details[4];
    const char* Text;     // text of the layer's own codes
    const char* Function; // DWARF library: failing function
};

// The table; Code, NumArgs and Text are filled by DIAG_Init (and on first use).
extern DIAG_MSG DIAG_MsgTable[DIAG_NUM_MSGS];

int DIAG_Init();
// Composes the text of one record; 0, or -1 for an id out of range or a record with another Id.
int DIAG_ComposeText(int id);

// Composed text with arguments into buffer, which is returned; "" (buffer untouched) for an invalid id.
const char* DIAG_VGetText(int id, char* buffer, I32 size, PRINTF_ARGS args);
// The same followed by a blank, the hint to the user guide and a period.
const char* DIAG_VGetTextWithHint(int id, char* buffer, I32 size, PRINTF_ARGS args);
// Bare format with arguments (no prefix, code, period or capital).
const char* DIAG_VGetMessage(int id, char* buffer, I32 size, PRINTF_ARGS args);

template <class... A>
inline const char* DIAG_GetText(int id, char* buffer, I32 size, const A&... a)
{
    const PRINTF_ARG items[sizeof...(A) + 1] = {PRINTF_MakeArg(a)..., PRINTF_ARG{0, nullptr, 0}};
    return DIAG_VGetText(id, buffer, size, PRINTF_ARGS{items, static_cast<int>(sizeof...(A))});
}

template <class... A>
inline const char* DIAG_GetTextWithHint(int id, char* buffer, I32 size, const A&... a)
{
    const PRINTF_ARG items[sizeof...(A) + 1] = {PRINTF_MakeArg(a)..., PRINTF_ARG{0, nullptr, 0}};
    return DIAG_VGetTextWithHint(id, buffer, size, PRINTF_ARGS{items, static_cast<int>(sizeof...(A))});
}

template <class... A>
inline const char* DIAG_GetMessage(int id, char* buffer, I32 size, const A&... a)
{
    const PRINTF_ARG items[sizeof...(A) + 1] = {PRINTF_MakeArg(a)..., PRINTF_ARG{0, nullptr, 0}};
    return DIAG_VGetMessage(id, buffer, size, PRINTF_ARGS{items, static_cast<int>(sizeof...(A))});
}

// Turns an error record of the ELF layer into a message record (Text formatted with the record's detail
// texts, file paths cut to their file name, NumArgs 0); 0, or -1 when the record is missing or its code
// has no message. The formatted text is built in a buffer of the calling thread.
int DIAG_FromErrorRecord(const ELF_ERROR_INFO* record, DIAG_MSG* out);
