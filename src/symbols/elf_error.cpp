// ELF layer errors: the numbered error texts, the one client callback and the DWARF library's error hook.
#include "symbols/elf_internal.h"

#include <cstdio>
#include <cstring>

// Turns failures of the ELF layer and of libdwarf into one ELF_ERROR_INFO record and hands it to
// the client callback; while no callback is set, nothing is delivered. Codes from 100 up take
// their text from the table here, whereas libdwarf errors are first mapped to small codes by the
// name of the error. A failed libdwarf call goes through _DwFail, which notes the function name,
// runs the hook and then releases the error object. Detail strings wait in the shared
// ELF_ERR_DETAILS until a report picks them up and clears them.
ELF_ERROR_CALLBACK ELF_OnError = nullptr;
ELF_ERR_DETAILS_REC ELF_ERR_DETAILS = {};

namespace {

// Name of the libdwarf function whose failure is being reported (set around the hook call).
const char* s_dwFunction = nullptr;
// Static, so the pointer given to the callback stays valid after the report; the next sanity
// report overwrites the text.
char s_sanityText[128];

constexpr int kMsgError = 0x44;    // error, all targets
constexpr int kMsgErrorLog = 0x1C; // error, standard output and log file
constexpr int kMsgInfoStdout = 9;  // info, standard output
constexpr int kMsgWarning = 0x42;  // warning, all targets

// The position in the table is the code minus 100, so entry 18 is code 118. Inserting or removing
// a line shifts the text of every later code; new texts belong at the end.
const char* const kTexts[] = {
    "Invalid ELF file handle",                                                      // 100
    "Recursion limit exceeded in ELF parser",                                       // 101
    "Symbol constant value data exceeds allocation size limit",                     // 102
    "DW_OP_implicit_value with data size greater than 8 bytes is not supported",    // 103
    "DW_OP_entry_value opcode encountered that does not specify an entry location", // 104
    "symbol location description contains more parts than can be stored",           // 105
    "byte-unaligned symbol data pieces not yet supported",                          // 106
    "failed to parse location description element",                                 // 107
    "could not parse debug info for type unit",                                     // 108
    "could not parse debug info for compilation unit",                              // 109
    "could not parse source file info for compilation unit",                        // 110
    "could not parse source line info for compilation unit",                        // 111
    "could not parse macro information",                                            // 112
    "could not parse call frame info for compilation unit",                         // 113
    "could not initialize symbol name index",                                       // 114
    "evaluation of opcode 'DW_EXPR_EXPRESSION' not yet implemented",                // 115
    "evaluation of opcode 'DW_EXPR_VAL_EXPRESSION' not yet implemented",            // 116
    "unknown cfi register table value type",                                        // 117
    "file not tagged with ELF magic number",                                        // 118
    "not an executable ELF file",                                                   // 119
    "file class is ELF_CLASS_NONE",                                                 // 120
    "data encoding is ELF_DATA_NONE",                                               // 121
    "header version number is not EV_CURRENT",                                      // 122
    "unsupported file version number",                                              // 123
    "a maximum number of ELF files are already open",                               // 124
    "file could not be opened for reading",                                         // 125
    "unexpected file size",                                                         // 126
    "parser is out of memory",                                                      // 127
    "error reading file data",                                                      // 128
    "",                                                                             // 129
    "",                                                                             // 130
    "",                                                                             // 131
    "",                                                                             // 132
    "not all DWARF debug symbols were successfully parsed",                         // 133
    "file is too short for an ELF header",                                          // 134
    "program header table lies outside the file",                                   // 135
    "section header table lies outside the file",                                   // 136
    "symbol table lies outside the file",                                           // 137
    "unsupported ELF table entry size",                                             // 138
    "only 32-bit ELF files are supported",                                          // 139
    "file is too large",                                                            // 140
    "not a regular file (a folder, FIFO or device)",                                // 141
    "a damaged debug section was left out",                                         // 142
};

void _Report(int code, int flags)
{
    if (!ELF_OnError)
        return;
    ELF_ERROR_INFO info{};
    info.Code = code;
    info.Flags = flags;
    info.Text = ELF_GetErrorText(code);
    ELF_OnError(&info);
}

// libdwarf numbers its errors in the hundreds; the message table knows the library's errors as 1-34.
int _MapDwarfCode(Dwarf_Unsigned dle)
{
    // The mapping goes by the symbolic name at the start of libdwarf's message, not by the number.
    // A number without a message, like a name that no test below recognises, ends as the general
    // code 24.
    const char* m = dwarf_errmsg_by_number(dle);
    if (!m)
        return 24;
    char name[96];
    size_t n = 0;
    // Copies the name up to the first blank or parenthesis, so words in the description cannot
    // trigger a match. Longer names are cut at 95 characters to leave room for the terminator.
    while (m[n] && m[n] != ' ' && m[n] != '(' && n + 1 < sizeof name) {
        name[n] = m[n];
        ++n;
    }
    name[n] = 0;
    auto has = [&](const char* s) { return std::strstr(name, s) != nullptr; };
    // The order of the tests matters because names overlap and the first hit wins. Short names
    // such as DW_DLE_MAF are compared whole, since as a substring they would also catch longer
    // names that begin the same way.
    if (has("ALLOC") || has("MALLOC") || has("OUT_OF_MEM") || !std::strcmp(name, "DW_DLE_MAF"))
        return 1;
    if (has("NO_CU_CONTEXT"))
        return 33;
    if (has("DEBUG_INFO_NULL") || !std::strcmp(name, "DW_DLE_NDS"))
        return 7;
    if (has("CU_LENGTH"))
        return 8;
    if (has("MACRO") || has("MACINFO"))
        return 23;
    if (has("RANGES") || has("RNGLIST"))
        return 22;
    // Must stand before the general FRAME test: DW_DLE_FRAME_VERSION_BAD gives 21 here and would
    // otherwise become 18. The augmentation test precedes it for the same reason.
    if (has("FRAME_VERSION"))
        return 21;
    if (has("AUGMENTATION"))
        return 19;
    if (has("FRAME") || has("CIE") || has("FDE") || has("DW_DLE_DF_"))
        return 18;
    // Narrower than the LINE test below: DW_DLE_LINE_FILE_NUM_BAD becomes 13, not 12.
    if (has("LINE_FILE_NUM") || has("FILE_INDEX"))
        return 13;
    if (has("INCL_DIR") || has("DIR_INDEX"))
        return 14;
    if (has("LINE"))
        return 12;
    if (has("LOCLIST") || has("LOC_EXPR") || has("DEBUG_LOC"))
        return 5;
    if (has("ABBREV"))
        return 28;
    if (has("OFFSET_BAD") || has("DIE_BAD") || has("_REF"))
        return 4;
    if (has("ELF") || has("RELOC") || has("SECT") || !std::strcmp(name, "DW_DLE_MAP") ||
        !std::strcmp(name, "DW_DLE_LEE"))
        return 2;
    return 24;
}

// Copies the waiting detail pointers and counts them up to the first null, ignoring the stored
// Count. It does not clear the shared record; the callers do so once the callback has returned.
void _TakeDetails(ELF_ERROR_INFO& info)
{
    for (int i = 0; i < 4; ++i)
        info.Details[i] = ELF_ERR_DETAILS.Details[i];
    int n = 0;
    while (n < 4 && info.Details[n])
        ++n;
    info.NumDetails = n;
}

} // namespace

// Gives an empty text, not null, for a code outside the table, which covers 100 to 142. The mapped
// libdwarf codes lie below that range and so have no text here.
const char* ELF_GetErrorText(int code)
{
    if (code < 100 || code >= 100 + int(sizeof kTexts / sizeof kTexts[0]))
        return "";
    return kTexts[code - 100];
}

void _ReportError(int code) { _Report(code, kMsgError); }

void _LogError(int code) { _Report(code, kMsgErrorLog); }

// Sets the caller's size to 0, which is how the symbol size passes discard an implausible value.
// The text is formatted before the callback test because its length is the result when no callback
// is set; otherwise the callback's own result is returned.
int _ReportSizeSanity(U32* pSize, U32 address)
{
    int len = std::snprintf(s_sanityText, sizeof s_sanityText,
                            "Symbol at %X: did not pass allocation size sanity check", address);
    if (pSize)
        *pSize = 0;
    if (!ELF_OnError)
        return len;
    ELF_ERROR_INFO info{};
    info.Flags = kMsgInfoStdout;
    info.Text = s_sanityText;
    return ELF_OnError(&info);
}

void _ReportDamagedSection(const char* name, U64 offset, const char* why)
{
    if (!ELF_OnError)
        return;
    // Lives on the stack, so the callback must copy the text if it wants to keep it. A long
    // section name is cut by snprintf and cannot overrun the buffer.
    char text[200];
    std::snprintf(text, sizeof text, "damaged section %s left out (unit at offset 0x%llX: %s)", name,
                  static_cast<unsigned long long>(offset), why);
    ELF_ERROR_INFO info{};
    info.Code = ELF_ERR_DAMAGED_SECTION;
    info.Flags = kMsgWarning;
    info.Text = text;
    ELF_OnError(&info);
}

void _ReportInfo(const char* text)
{
    if (!ELF_OnError)
        return;
    ELF_ERROR_INFO info{};
    info.Flags = kMsgInfoStdout;
    info.Text = text;
    ELF_OnError(&info);
}

// Reached in two ways: from libdwarf itself, as the handler registered by _dwarf_elf_init, and
// from _DwFail. Only the second sets s_dwFunction, so a direct call from libdwarf reports no
// function name.
void _DwarfErrorHook(Dwarf_Error error, Dwarf_Ptr arg)
{
    if (!ELF_OnError)
        return;
    ELF_ERROR_INFO info{};
    Dwarf_Unsigned dle = error ? dwarf_errno(error) : 0;
    info.Code = _MapDwarfCode(dle);
    info.Line = I32(dle);
    info.Function = s_dwFunction;
    // The library's own description helps with a malformed file; the message table gives the text shown.
    info.Text = error ? dwarf_errmsg(error) : nullptr;
    // The address serves as a mark: the waiting details are attached only for callers that
    // registered or passed ELF_ERR_DETAILS.
    if (arg == &ELF_ERR_DETAILS)
        _TakeDetails(info);
    ELF_OnError(&info);
    ELF_ERR_DETAILS = {};
}

// Reports an error that the layer found itself, in the small libdwarf numbering and without a
// Dwarf_Error object. A call without details still sends and clears the ones already waiting.
void _RaiseDwarfError(int code, const char* function, const char* detail0, const char* detail1)
{
    if (detail0 || detail1) {
        // A site with details must not overwrite details that are still waiting for their report.
        if (ELF_ERR_DETAILS.Count > 0)
            return;
        ELF_ERR_DETAILS.Details[0] = detail0;
        ELF_ERR_DETAILS.Details[1] = detail1;
        ELF_ERR_DETAILS.Count = (detail0 ? 1 : 0) + (detail1 ? 1 : 0);
    }
    if (!ELF_OnError)
        return;
    ELF_ERROR_INFO info{};
    info.Code = code;
    info.Function = function;
    _TakeDetails(info);
    ELF_OnError(&info);
    ELF_ERR_DETAILS = {};
}

// Takes over the error object: it is reported and then released, so the caller must not use it
// again. The result is always DW_DLV_ERROR, which lets a caller return it directly.
int _DwFail(const char* function, Dwarf_Error error)
{
    s_dwFunction = function;
    _DwarfErrorHook(error, &ELF_ERR_DETAILS);
    s_dwFunction = nullptr;
    ELF_CTX* ctx = _DwarfCtx();
    // Comes after the hook, because the reported text was obtained from this error object and has
    // to last through the callback.
    dwarf_dealloc_error(ctx ? ctx->Dwarf : nullptr, error);
    return DW_DLV_ERROR;
}
