/*
 * Turns message ids into finished diagnostic texts, from one table of printf templates. The first
 * lookup composes prefix, severity and number into the Text of the rows, once per process; the
 * conversions stay in it, so Text is itself a format. The DIAG_V functions expand Text, or the
 * bare Format, with the caller's arguments into the caller's buffer. ELF error records take
 * another path: their code is mapped to an id and their details are filled in as strings, into a
 * copy of the row. An id without a row gives an empty string or -1.
 */
#include "foundation/diag.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

// A row's position must equal its Id, the first value: lookups index the table by id and reject a
// row whose Id differs, so inserting a row in the middle means renumbering those after it and
// adapting MessageOfErrorCode. The second value holds the flags that choose the wording, the third
// the origin that is added to the Id to give the printed number. Code, NumArgs and Text start out
// as zero and are filled by ComposeAll. Changing the conversions of a Format changes what callers
// must pass.
DIAG_MSG DIAG_MsgTable[DIAG_NUM_MSGS] = {
    {0, 0x42, 1000, 0, 0, {0}, "insufficient memory"},
    {1,
     0x42,
     1000,
     0,
     0,
     {0},
     "the external ELF (data section) parser that feeds to libdwarf encountered an internal error"},
    {2, 0x42, 1000, 0, 0, {0}, "ELF data section %s is empty"},
    {3, 0x42, 1000, 0, 0, {0}, "the ELF parser encountered an invalid debug information entry reference"},
    {4, 0x42, 1000, 0, 0, {0}, "the ELF parser encountered an invalid location list reference"},
    {5, 0x42, 1000, 0, 0, {0}, "attribute %s of symbol %s has unsupported format %s"},
    {6, 0x42, 1000, 0, 0, {0}, "the program file does not contain DWARF debug information"},
    {7,
     0x42,
     1000,
     0,
     0,
     {0},
     "the byte size of a compilation unit is less than expected from the unit's header information"},
    {8, 0x42, 1000, 0, 0, {0}, "the debug information for symbol %s is encoded in an unsupported version"},
    {9, 0x42, 1000, 0, 0, {0}, "the symbol location decoder encountered an unsupported operand: %s"},
    {10, 0x42, 1000, 0, 0, {0}, "ELF data section '.debug_loc' has an unexpected byte size"},
    {11, 0x42, 1000, 0, 0, {0}, "ELF data section '.debug_line' has an unexpected byte size"},
    {12, 0x42, 1000, 0, 0, {0}, "the address mapping table decoder encountered an invalid file index"},
    {13, 0x42, 1000, 0, 0, {0}, "the address mapping table decoder encountered an invalid directory index"},
    {14, 0x42, 1000, 0, 0, {0}, "ELF data section 'debug.frame' has an unexpected byte size"},
    {15, 0x42, 1000, 0, 0, {0}, "ELF data section 'debug.frame' contains an unsupported address size field"},
    {16, 0x42, 1000, 0, 0, {0}, "ELF data section 'debug.frame' contains an unsupported segment size field"},
    {17,
     0x42,
     1000,
     0,
     0,
     {0},
     "the call frame decoder encountered an inconsistency within data section '.debug_frame'"},
    {18, 0x42, 1000, 0, 0, {0}, "ELF data section 'debug.frame' contains an unsupported data augmentation"},
    {19, 0x42, 1000, 0, 0, {0}, "the call frame decoder encountered an internal error state"},
    {20, 0x42, 1000, 0, 0, {0}, "ELF data section 'debug.frame' is encoded in an unsupported version"},
    {21,
     0x42,
     1000,
     0,
     0,
     {0},
     "the address range decoder encountered an address range with an invalid debug section offset"},
    {22, 0x42, 1000, 0, 0, {0}, "the program macro information decoder encountered an internal error state"},
    {23, 0x44, 1000, 0, 0, {0}, "file not tagged with ELF magic number"},
    {24, 0x44, 1000, 0, 0, {0}, "not an executable ELF file"},
    {25, 0x44, 1000, 0, 0, {0}, "file class is ELF_CLASS_NONE"},
    {26, 0x44, 1000, 0, 0, {0}, "data encoding is ELF_DATA_NONE"},
    {27, 0x44, 1000, 0, 0, {0}, "header version number is not EV_CURRENT"},
    {28, 0x44, 1000, 0, 0, {0}, "unsupported file version number"},
    {29, 0x44, 1000, 0, 0, {0}, "a maximum number of ELF files are already open"},
    {30, 0x44, 1000, 0, 0, {0}, "file could not be opened for reading"},
    {31, 0x44, 1000, 0, 0, {0}, "unexpected file size"},
    {32, 0x44, 1000, 0, 0, {0}, "parser is out of memory"},
    {33, 0x44, 1000, 0, 0, {0}, "error reading file data"},
    {34, 0x44, 1000, 0, 0, {0}, "not all DWARF debug symbols were successfully parsed"},
    {35, 0x44, 1000, 0, 0, {0}, "this ELF file cannot be executed on the selected target"},
    {36, 0x44, 1000, 0, 0, {0}, "the ELF file's data endianess does not match the target configuration"},
    {37, 0x44, 1000, 0, 0, {0}, "the ELF file's instruction endianess does not match the target configuration"},
    {38, 0x1A, 1000, 0, 0, {0}, "generic DWARF library error"},
    {39, 0x1A, 1000, 0, 0, {0}, "invalid argument to libdwarf function"},
    {40, 0x1A, 1000, 0, 0, {0}, "the data section %s was not found"},
    {41, 0x1A, 1000, 0, 0, {0}, "the program file does not contain macro information"},
    {42, 0x1A, 1000, 0, 0, {0}, "a requested abbreviation entry was not found"},
    {43, 0x1A, 1000, 0, 0, {0}, "attribute %s for symbol %s was not found"},
    {44, 0x1A, 1000, 0, 0, {0}, "a debug information entry at debug section offset %s was not found"},
    {45, 0x1A, 1000, 0, 0, {0}, "no call frame information for PC 0x%X"},
    {46, 0x1A, 1000, 0, 0, {0}, "a requested debug information is not available"},
    {47, 0x1A, 1000, 0, 0, {0}, "the compilation unit was not made current for the input DIE"},
    {48, 0x1A, 1000, 0, 0, {0}, "error only applicable for DWARF producers"},
    {49, 0x1A, 1000, 0, 0, {0}, "invalid ELF file handle"},
    {50, 0x1A, 1000, 0, 0, {0}, "recursion limit exceeded in ELF parser"},
    {51, 0x1A, 1000, 0, 0, {0}, "symbol constant value data exceeds allocation size limit"},
    {52, 0x1A, 1000, 0, 0, {0}, "DW_OP_implicit_value with data size greater than 8 bytes is not supported"},
    {53, 0x1A, 1000, 0, 0, {0}, "DW_OP_entry_value opcode encountered that does not specify an entry location"},
    {54, 0x1A, 1000, 0, 0, {0}, "symbol location description contains more parts than can be stored"},
    {55, 0x1A, 1000, 0, 0, {0}, "byte-unaligned symbol data pieces not yet supported"},
    {56, 0x1A, 1000, 0, 0, {0}, "failed to parse location description element"},
    {57, 0x1A, 1000, 0, 0, {0}, "could not parse debug info for type unit"},
    {58, 0x1A, 1000, 0, 0, {0}, "could not parse debug info for compilation unit"},
    {59, 0x1A, 1000, 0, 0, {0}, "could not parse source file info for compilation unit"},
    {60, 0x1A, 1000, 0, 0, {0}, "could not parse source line info for compilation unit"},
    {61, 0x1A, 1000, 0, 0, {0}, "could not parse macro information"},
    {62, 0x1A, 1000, 0, 0, {0}, "could not parse call frame info for compilation unit"},
    {63, 0x1A, 1000, 0, 0, {0}, "could not initialize symbol name index"},
    {64, 0x1A, 1000, 0, 0, {0}, "evaluation of opcode 'DW_EXPR_EXPRESSION' not yet implemented"},
    {65, 0x1A, 1000, 0, 0, {0}, "evaluation of opcode 'DW_EXPR_VAL_EXPRESSION' not yet implemented"},
    {66, 0x1A, 1000, 0, 0, {0}, "unknown cfi register table value type"},
    {67, 0x42, 2000, 0, 0, {0}, "the target has no memory zone named \"%s\""},
    {68, 0x42, 2000, 0, 0, {0}, "the target device has not been specified"},
    {69, 0x42, 2000, 0, 0, {0}, "target device %s is unknown"},
    {70,
     0x42,
     2000,
     0,
     0,
     {0},
     "CPU register set description file not found (specify with 'Project.AddSvdFile') - debugging w/o core registers"},
    {71, 0x42, 2000, 0, 0, {0}, "file not found: %s"},
    {72, 0x42, 2000, 0, 0, {0}, "no CPU register set description file specified, loading default: %s"},
    {73,
     0x42,
     2000,
     0,
     0,
     {0},
     "the core support plugin for the selected target could not be loaded. In order to specify the plugin's file "
     "location manually, add command 'Project.SetCorePlugin(filepath)' to the project file. Debug controls are "
     "disabled"},
    {74,
     0x42,
     2000,
     0,
     0,
     {0},
     "the target application seems to be using Nimbra, but Nimbra-awareness is not enabled. To enable Nimbra-awareness "
     "in Tavrin, add command 'Project.SetOSPlugin(\"NimbraPlugin\")' to the project file"},
    {75,
     0x42,
     2000,
     0,
     0,
     {0},
     "the target application seems to be using FreeRTOS, but FreeRTOS-awareness is not enabled. To enable "
     "FreeRTOS-awareness in Tavrin, add command 'Project.SetOSPlugin(\"FreeRTOSPlugin_<port>\") to the project file"},
    {76, 0x42, 2000, 0, 0, {0}, "script interpretation failure: %s"},
    {77,
     0x41,
     2000,
     0,
     0,
     {0},
     "timestamp format \"%s\" is not supported in combination with trace source %s. The timestamp format was changed "
     "to compatible format \"Instruction Count\""},
    {78,
     0x42,
     2000,
     0,
     0,
     {0},
     "timestamp format \"%s\" is not supported when trace timestamps are disabled. Selecting format %s"},
    {79,
     0x41,
     2000,
     0,
     0,
     {0},
     "timestamp format \"%s\" is not supported when trace timestamps are disabled. Selecting format %s"},
    {80, 0x02, 2000, 0, 0, {0}, "project command specified twice: %s"},
    {81, 0x42, 3000, 0, 0, {0}, "the requested power sampling frequency (%s) is not supported. Selecting %s"},
    {82, 0x42, 3000, 0, 0, {0}, "power sampling could not be started. Vantle error code: %d"},
    {83, 0x44, 4000, 0, 0, {0}, "cannot export code profile data: no data available"},
    {84, 0x44, 4000, 0, 0, {0}, "cannot export code profile data: invalid file path"},
    {85, 0x44, 4000, 0, 0, {0}, "cannot export disassembly data: invalid file path"},
    {86, 0x44, 4000, 0, 0, {0}, "cannot export disassembly data: address range could not be determined for symbol"},
    {87, 0x44, 4000, 0, 0, {0}, "cannot export instruction trace data: invalid file path"},
    {88, 0x42, 4000, 0, 0, {0}, "terminal output dropped: data limit reached"},
    {89,
     0x42,
     4000,
     0,
     0,
     {0},
     "expression \"%s\" cannot be graphed: the expression does not evaluate to a base type of size <= 8 bytes"},
    {90, 0x42, 4000, 0, 0, {0}, "expression \"%s\" cannot be graphed: the expression contains register variables"},
    {91,
     0x42,
     4000,
     0,
     0,
     {0},
     "expression \"%s\" cannot be graphed: the expression contains at least one operand with an unknown data location"},
    {92, 0x42, 4000, 0, 0, {0}, "cannot set source breakpoint: too many derived breakpoints"},
    {93, 0x42, 4000, 0, 0, {0}, "cannot edit breakpoint: breakpoint is not set"},
    {94, 0x42, 4000, 0, 0, {0}, "cannot edit data breakpoint: breakpoint is not set"},
    {95, 0x42, 4000, 0, 0, {0}, "cannot break at symbol \"%s\": symbol address could not be determined"},
    {96, 0x42, 4000, 0, 0, {0}, "unsupported root node tag in SVD file %s"},
    {97,
     0x42,
     4000,
     0,
     0,
     {0},
     "the register window's CPU group contains more registers than expected for the selected core"},
    {98, 0x42, 4000, 0, 0, {0}, "invalid trace timestamp detected at cycle %llu, buffer index %u"},
    {99, 0x09, 4000, 0, 0, {0}, "logging terminal content to %s"},
    {100, 0x41, 4000, 0, 0, {0}, "auto-configuring the hardware for the byte order of the program file"},
    {101, 0x41, 4000, 0, 0, {0}, "set Offset and press Enter. Press ESC to cancel"},
    {102, 0x41, 4000, 0, 0, {0}, "code profile data exported to: %s"},
    {103, 0x41, 4000, 0, 0, {0}, "disassembly data exported to: %s"},
    {104, 0x41, 4000, 0, 0, {0}, "data graph data exported to: %s"},
    {105, 0x41, 4000, 0, 0, {0}, "power graph data exported to: %s"},
    {106, 0x41, 4000, 0, 0, {0}, "instruction trace data exported to: %s"},
    {107, 0x41, 4000, 0, 0, {0}, "exporting code profile data..."},
    {108, 0x41, 4000, 0, 0, {0}, "exporting disassembly data..."},
    {109, 0x41, 4000, 0, 0, {0}, "exporting data graph data..."},
    {110, 0x41, 4000, 0, 0, {0}, "exporting power graph data..."},
    {111, 0x41, 4000, 0, 0, {0}, "exporting instruction trace data..."},
    {112, 0x41, 4000, 0, 0, {0}, "not an executable source line and a best fit location could not be found"},
    {113, 0x41, 4000, 0, 0, {0}, "breakpoint already set"},
    {114, 0x41, 4000, 0, 0, {0}, "breakpoint not set"},
    {115, 0x41, 4000, 0, 0, {0}, "breakpoint not enabled"},
    {116, 0x41, 4000, 0, 0, {0}, "breakpoint not disabled"},
    {117, 0x41, 4000, 0, 0, {0}, "tracepoint already set"},
    {118, 0x41, 4000, 0, 0, {0}, "tracepoint not set"},
    {119, 0x41, 4000, 0, 0, {0}, "not a valid source location descriptor"},
    {120, 0x41, 4000, 0, 0, {0}, "invalid file number or not an ELF source file path"},
    {121, 0x41, 4000, 0, 0, {0}, "invlaid line number"},
    {122, 0x41, 4000, 0, 0, {0}, "address without source line information"},
    {123, 0x41, 4000, 0, 0, {0}, "symbol without source line information"},
    {124, 0x44, 5000, 0, 0, {0}, "could not open file %s: file contains corrupt data record at line %d"},
    {125, 0x42, 5000, 0, 0, {0}, "file not found: %s"},
};

namespace {

// Has no closing period, because the format that appends it adds one.
const char kHint[] = "Refer to the user guide and application logfile for further information";

// Guards the one composition of the table, whichever thread asks for a message first.
std::once_flag g_composed;

// Runs inside the call_once of DIAG_Init, so nothing called from here may use DIAG_Init or Lookup:
// entering the same once_flag again would deadlock.
void ComposeAll()
{
    for (int id = 0; id < DIAG_NUM_MSGS; ++id) {
        DIAG_MSG& m = DIAG_MsgTable[id];
        // Row 67 of origin 2000 gets code 2067.
        m.Code = m.Origin + m.Id;
        int n = 0;
        // Counts percent signs, not parsed conversions: "%llu ... %u" in row 98 gives 2. A doubled
        // percent sign would add two, but no row has one. A null Format counts as 0.
        for (const char* p = m.Format; p && *p; ++p)
            n += *p == '%';
        m.NumArgs = n;
    }
    // Composition takes the number from Origin and Id and does not read Code or NumArgs, so it
    // does not depend on the loop above.
    for (int id = 0; id < DIAG_NUM_MSGS; ++id)
        DIAG_ComposeText(id);
}

// Gives the composed row of an id, or null. Composes the table first if that has not happened yet,
// so callers need not call DIAG_Init themselves.
const DIAG_MSG* Lookup(int id)
{
    DIAG_Init();
    // The cast turns a negative id into a huge number, so one comparison rejects both ends; the -1
    // of MessageOfErrorCode is caught here. The Id check must come second, since it reads the
    // table.
    if (static_cast<unsigned>(id) >= DIAG_NUM_MSGS || DIAG_MsgTable[id].Id != id)
        return nullptr;
    return &DIAG_MsgTable[id];
}

// Maps the code of an error record to a message id, or to -1. The codes come in blocks, each of
// which runs parallel to a block of table rows and differs from it by a fixed offset, so
// reordering rows 0 to 34 or 38 to 66 breaks the mapping. Rows 35 to 37 are not reached from here.
int MessageOfErrorCode(int code)
{
    if (code == 1)
        return 0;
    // Codes 2 to 23 give rows 1 to 22, the ELF and DWARF parser messages.
    if (code >= 2 && code <= 23)
        return code - 1;
    // Codes 24 to 34 give rows 38 to 48; 24 is the generic DWARF library error.
    if (code >= 24 && code <= 34)
        return code + 14;
    // Codes 100 to 117 give rows 49 to 66; 100 is the invalid ELF file handle.
    if (code >= 100 && code <= 117)
        return code - 51;
    // Codes 118 to 128 give rows 23 to 33, the errors about the file itself; this block lies lower
    // in the table than the two before it.
    if (code >= 118 && code <= 128)
        return code - 95;
    if (code == 133)
        return 34;
    // Covers 0, negative codes and the gaps, such as 35 to 99 and 129 to 132.
    return -1;
}

} // namespace

// May be called repeatedly and from several threads: later calls return at once, and a call made
// during the composition waits until it is complete. The result is 0 in every case.
int DIAG_Init()
{
    std::call_once(g_composed, ComposeAll);
    return 0;
}

// Builds Text from Flags, Origin, Id and Format, and can be called again after one of these has
// changed; Code and NumArgs are not refreshed. It writes to the shared table without a lock, so a
// repeated call must not overlap with a thread that reads the row. Returns -1 for an id without a
// row.
int DIAG_ComposeText(int id)
{
    // Repeats the test of Lookup instead of calling it, because ComposeAll gets here while the
    // call_once is still running.
    if (static_cast<unsigned>(id) >= DIAG_NUM_MSGS || DIAG_MsgTable[id].Id != id)
        return -1;
    DIAG_MSG& m = DIAG_MsgTable[id];
    const char* format = m.Format ? m.Format : "";
    // This bit is tested first and selects a plain sentence without severity or number. Rows 78
    // and 79 share one Format and differ just in this: 78 (0x42) becomes a numbered warning, 79
    // (0x41) a sentence starting with "Timestamp format".
    if (m.Flags & 1) {
        // Format is passed as an argument, not as the format, so its own conversions are copied
        // unexpanded and remain for the later call that has the values.
        PRINTF_SNPrintf(m.Text, sizeof m.Text, "%s.", format);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF. With an empty Format the first character is the period, which stays as
        // it is.
        m.Text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m.Text[0])));
    } else {
        // The space belongs to the prefix, so origins without one start directly with the
        // severity. Row 71 becomes "Project warning (2071): file not found: %s." and row 83 "error
        // (4083): cannot export code profile data: no data available."
        const char* prefix = m.Origin == 1000 ? "ELF " : m.Origin == 2000 ? "Project " : "";
        const char* severity = (m.Flags & 2) ? "warning" : (m.Flags & 4) ? "error" : "";
        PRINTF_SNPrintf(m.Text, sizeof m.Text, "%s%s (%u): %s.", prefix, severity, m.Origin + m.Id, format);
    }
    return 0;
}

// Expands the composed Text, with prefix, number and period. The arguments must match the
// conversions of the row's Format in number, order and type. For an unknown id the buffer is left
// untouched and the result is a literal empty string, so callers should use the returned pointer
// rather than the buffer.
const char* DIAG_VGetText(int id, char* buffer, I32 size, PRINTF_ARGS args)
{
    const DIAG_MSG* m = Lookup(id);
    if (m == nullptr)
        return "";
    PRINTF_VSNPrintf(buffer, size, m->Text, args);
    return buffer ? buffer : "";
}

const char* DIAG_VGetTextWithHint(int id, char* buffer, I32 size, PRINTF_ARGS args)
{
    const DIAG_MSG* m = Lookup(id);
    // The buffer is read back as a string below, so unlike in DIAG_VGetText it must exist and have
    // room for at least the terminator.
    if (m == nullptr || buffer == nullptr || size < 1)
        return "";
    PRINTF_VSNPrintf(buffer, size, m->Text, args);
    // The copy is needed because the next call writes to the same buffer that holds its input.
    const std::string text(buffer);
    // Text already ends with a period, so the hint follows as a second sentence. The expanded
    // message goes in as an argument; percent signs that came from the caller's values are
    // therefore not read as conversions.
    PRINTF_SNPrintf(buffer, size, "%s %s.", text.c_str(), kHint);
    return buffer;
}

// Expands the bare Format, for callers that supply their own framing: row 71 gives "file not
// found: x" where DIAG_VGetText gives "Project warning (2071): file not found: x."
const char* DIAG_VGetMessage(int id, char* buffer, I32 size, PRINTF_ARGS args)
{
    const DIAG_MSG* m = Lookup(id);
    if (m == nullptr)
        return "";
    PRINTF_VSNPrintf(buffer, size, m->Format, args);
    return buffer ? buffer : "";
}

// Fills out with a copy of the matching row whose Text is the finished message. Returns -1, with
// out unchanged, when a pointer is null, the code has no message or the message needs more than
// the four details handled here.
int DIAG_FromErrorRecord(const ELF_ERROR_INFO* record, DIAG_MSG* out)
{
    if (record == nullptr || out == nullptr)
        return -1;
    const DIAG_MSG* m = Lookup(MessageOfErrorCode(record->Code));
    if (m == nullptr || m->NumArgs > 4)
        return -1;
    // The details are texts: every conversion of the message takes one as text (a numeric conversion
    // would print the text's address).
    char format[sizeof m->Text];
    // Works on a copy, since the conversions are rewritten in place and the table row is shared by
    // all callers. Row 45, reached by code 31, goes from "PC 0x%X" to "PC 0x%s", and the detail
    // "8000" then gives "PC 0x8000".
    std::memcpy(format, m->Text, sizeof format);
    for (char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        char* q = p + 1;
        // Moves to the second sign of a doubled percent, so that it is not taken for the start of
        // a conversion.
        if (*q == '%') {
            p = q;
            continue;
        }
        if (*q == '.')
            ++q;
        while (*q >= '0' && *q <= '9')
            ++q;
        while (*q == 'l')
            ++q;
        // Must come before strchr, which also finds the terminator of its list: a zero here would
        // count as a match and be overwritten with 's', leaving format without an end.
        if (*q == '\0')
            break;
        if (std::strchr("diuxXcp", *q))
            *q = 's';
        // Resumes behind the conversion character; the loop's own increment steps over it.
        p = q;
    }
    // Entries from NumArgs on stay null. They are still passed to the formatter below, but no
    // conversion consumes them.
    const char* details[4] = {};
    for (int i = 0; i < m->NumArgs; ++i) {
        const char* d = record->Details[i];
        // A missing detail must not reach a %s as a null pointer.
        if (d == nullptr)
            d = "?";
        else if (std::strpbrk(d, "/\\"))
            d = UTIL_GetFileName(d);
        details[i] = d;
    }
    // Each thread has its own buffer, so records can be converted on several threads at once. The
    // message is complete before out is written, so details may even point into out.
    thread_local char text[256];
    PRINTF_SNPrintf(text, sizeof text, format, details[0], details[1], details[2], details[3]);
    *out = *m;
    // Replaces the template that the row copy brought along.
    UTIL_CopyString(out->Text, text, sizeof out->Text);
    // The values are already in Text, so the copy asks for no further arguments, although its
    // Format still shows the conversions.
    out->NumArgs = 0;
    return 0;
}
