#pragma once
// Symbol locations and address queries: the location description of a variable (in the selected call frame
// when it lives in one), symbol addresses, call frame register rules and their texts, the main function,
// the program's code span and bytes, and the address a user's text stands for. Every query holds
// SymModelLock and answers its neutral value while no file is completely loaded.
#include "symbols/symstate.h"

#include <QString>

// Result codes of ELFAPI_ParseAddress.
enum
{
    ELFAPI_ADDR_NONE = -1,     // not resolved
    ELFAPI_ADDR_HEX = 0,       // hexadecimal number
    ELFAPI_ADDR_SRCLOC = 1,    // source location text
    ELFAPI_ADDR_SYMBOL = 2,    // address of a symbol of that name
    ELFAPI_ADDR_DECL_LINE = 3, // code of the declaration line of a symbol of that name
};

// Location of a data symbol or function at pc; pc -1: the PC of the selected call frame. The empty location
// (all words zero) for other handles.
ELF_SYM_LOC ELFAPI_GetSymLoc(ELF_SYM_HANDLE handle, I64 pc);
// The operations of a data symbol's location expression at pc (pc -1: the PC of the selected call frame), for
// the values a location computes (arithmetic of registers, entry values); empty when it has none there.
std::vector<ELF_LOC_OP> ELFAPI_GetSymLocOps(ELF_SYM_HANDLE handle, I64 pc);
// The operations of an expression block (an entry value's expression); empty when it cannot be read.
std::vector<ELF_LOC_OP> ELFAPI_ReadLocOps(const std::vector<U8>& block);
// The symbol of the debug-information entry at an offset of its section (what an implicit pointer of a
// location expression refers to); 0 when there is none.
ELF_SYM_HANDLE ELFAPI_GetSymAtDieOffset(U64 offset);
// The parameters of the call site in the function that holds pc whose return address lies in [low, high]
// (the values a callee's parameters had at its entry); empty when there is none.
std::vector<ELF_CALL_SITE_PARAM> ELFAPI_GetCallSiteParams(U32 pc, U32 low, U32 high);
// Start address of a symbol: its address range, else its memory location (without frame: at PC 0; with a
// frame, frame-based symbols are evaluated in the selected call frame). -1 for none.
I64 ELFAPI_GetSymAddr(ELF_SYM_HANDLE handle, int noFrame);
// One call frame rule per register for the frame at pc; the number written. 0 without a usable file.
int ELFAPI_GetCFIRegRules(U32 pc, int count, ELF_SYM_LOC* rules);
// Display text of the location's first piece; "N/A" for kinds that have none.
QString ELFAPI_FormatRegRule(const ELF_SYM_LOC& loc);
// The program's main function as recorded when the file was opened; 0 for none.
ELF_SYM_HANDLE ELFAPI_GetMainFunc();
// Its start address; -1 without main function.
I64 ELFAPI_GetMainFuncAddr();
// From the lowest function symbol start to the highest function symbol end.
CAddrRange ELFAPI_GetCodeRange();
// Smallest load address of the program data; -1 without data.
I64 ELFAPI_GetLowestProgramAddr();
// The program's own bytes of the range when one block holds all of them; null otherwise. Valid until the
// program file is closed.
const U8* ELFAPI_GetProgramData(const CAddrRange& range);
// The address a text stands for: a hexadecimal number, a symbol name, a symbol's declaration line or a
// source location (result codes above, written to *resultCode when given). {0, 0} and -1 when unresolved.
CAddrRange ELFAPI_ParseAddress(const QString& text, int* resultCode = nullptr);
// The address of ELFAPI_ParseAddress, -1 when unresolved.
I64 ELFAPI_GetAddrOfText(const QString& text);
