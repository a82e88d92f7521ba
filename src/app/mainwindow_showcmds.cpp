// Show commands and the location resolver: from a name, an address or a source location to the window that
// shows it. Windows of the libraries above the main window are reached through their registered services.
#include "app/cmdargs.h"
#include "app/mainwindow.h"

#include "device/device.h"
#include "expr/callframe.h"
#include "expr/expression.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

namespace {

// Carries out commands that take a text such as a name, an address or a source line and bring the
// matching window to it. A handler reads its arguments from the action registry under its own ID,
// resolves the text to an address, symbol handle or source location, and passes that to a window
// service. Commands also chain through the registry: Show.Data stores arguments under the memory
// command's ID and then calls that handler. ResolveSymLoc is the shared resolver for data, memory
// map and disassembly. A service may be absent, so its pointer is tested before use.
enum
{
    ID_SHOW_DATA = 139,
    ID_SHOW_MEMORY_MAP = 140,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_DEFINITION = 142,
    ID_SHOW_DECLARATION = 143,
    ID_SHOW_DISASSEMBLY = 144,
    ID_SHOW_CALL_GRAPH = 145,
    ID_SHOW_INST_TRACE = 146,
    ID_SHOW_MEMORY = 147,
    ID_SHOW_LINE = 148,
    ID_SHOW_PC = 149,
    // Region type that selects among all region types of the memory map.
    MEMMAP_ALL_REGION_TYPES = 4,
};

const char* const NO_MEMORY_LOCATION = "could not resolve the memory location of this symbol";

// Builds a location of one memory piece, so that a typed address takes the same path as a symbol's
// location.
ELF_SYM_LOC _StaticLoc(U32 addr)
{
    ELF_SYM_LOC loc = {};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = ELF_LOC_MEM;
    loc.Pieces[0].Addr = addr;
    return loc;
}

// The memory address of a location in target memory.
U64 _MemAddr(const ELF_SYM_LOC& loc)
{
    // Only the first piece counts, so callers test ELF_IsMemLoc first. The offset is added in 32
    // bits and wraps: address 0x20000010 with offset -16 gives 0x20000000, not a value above 4 GB.
    const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
    return p.Kind == ELF_LOC_MEM_OFFSET ? U64(U32(p.Addr + U32(p.Offset))) : U64(p.Addr);
}

// Mixed locations are refused because the callers use the value of piece 0 alone, which would be
// just a part of such a symbol.
bool _IsConst(const ELF_SYM_LOC& loc)
{
    return loc.NumPieces > 0 && loc.Pieces[0].Kind == ELF_LOC_CONST && !ELF_IsMixedLoc(loc);
}

// An address text (hexadecimal with or without "0x"); an empty text reads as 0 when allowEmpty.
bool _ReadAddrText(const QString& text, U64* value, bool allowEmpty = false)
{
    // The value is set to 0 in either case; allowEmpty only decides whether a missing text counts
    // as read.
    if (text.isEmpty()) {
        *value = 0;
        return allowEmpty;
    }
    // The base is 16 even without a prefix, so "100" reads as 256.
    bool ok = false;
    *value = U64(TextUtil::ParseInt(text, 16, &ok));
    return ok;
}

// The name of the symbol that a text evaluates to, and its handle.
ELF_SYM_HANDLE _SymbolOf(const QString& text, QString* name = nullptr)
{
    // A text that yields no symbol gives a null handle and an empty name, which callers take as
    // "nothing to highlight".
    const ELF_SYM_HANDLE handle = EvaluateExpression(text, EVAL_SCOPE()).GetHandle();
    if (name)
        *name = handle ? ELFAPI_GetSymName(handle) : QString();
    return handle;
}

// The place after the scopes ("A::B::") that begin at from in text; from when none does.
qsizetype _AfterScopes(const QString& text, qsizetype from)
{
    // Moves past one identifier and its "::" per pass. For "Motor::step()" from 0, the first pass
    // stops at 5, sees "::" and sets the place to 7; the second stops at the parenthesis and
    // returns 7. A start beyond the end of the text comes back unchanged.
    qsizetype at = from;
    for (;;) {
        qsizetype i = at;
        while (i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('_')))
            ++i;
        // An empty identifier ends the search as well, so each further pass moves forward by at
        // least three characters and the loop ends.
        if (i == at || !QStringView(text).mid(i).startsWith(QLatin1String("::")))
            return at;
        at = i + 2;
    }
}

// Shows a source location in the source window with the name highlighted where it stands on the line.
void _SelectSrcLocWithName(const CSrcLoc& loc, const QString& name)
{
    // The column of a location counts from 1, with 0 meaning that none is known, while the source
    // window is given one that counts from 0. Work on a copy, since the caller's location is
    // constant.
    CSrcLoc shown = loc;
    int length = 0;
    loc.GetDocument(true);
    const QString text = loc.GetLineText();
    const int found = name.isEmpty() ? -1 : text.indexOf(name, 0, Qt::CaseSensitive);
    // A known column takes precedence over the text search. For "void Motor::step()" with column 6
    // and the name "step", the column becomes 5, the scopes end at 12, the name stands there, and
    // 12 is shown with length 4. If the name is nowhere on the line, the length stays 0 and only
    // the position is shown.
    if (loc.Column > 0) {
        shown.Column = loc.Column - 1;
        length = found >= 0 ? int(name.size()) : 0;
        // A member defined outside its class: the column is that of its qualified name ("Motor::step"), the
        // name stands after the scopes.
        const qsizetype own = _AfterScopes(text, qsizetype(shown.Column));
        if (!name.isEmpty() && text.mid(own).startsWith(name))
            shown.Column = U32(own);
    } else if (found >= 0) {
        // Without a column, the first occurrence of the name on the line has to do.
        shown.Column = U32(found);
        length = int(name.size());
    }
    if (ISourceService* source = WINSVC_GetSource())
        source->SelectSrcLoc(shown, length, false, true);
}

} // namespace

// Tries the readings in a fixed order: hexadecimal address, address range, expression, register
// name. The order matters for ambiguous texts: one that reads as a hexadecimal number is never
// looked up as a symbol or register. On failure the location is empty and the size 0, which
// callers rely on when they ignore the result.
bool CMainWindow::ResolveSymLoc(const QString& text, ELF_SYM_LOC& loc, U32& size)
{
    loc = ELF_SYM_LOC();
    size = 0;
    bool found = false;
    U64 addr = 0;
    if (_ReadAddrText(text, &addr)) {
        loc = _StaticLoc(U32(addr));
        found = true;
    }
    U64 start = 0, end = 0;
    // The end is not counted: 0x100 to 0x180 gives size 0x80. A range whose end lies before its
    // start is ignored and the text goes on to the expression.
    if (TextUtil::ParseAddrRange(text, &start, &end) && end >= start) {
        loc = _StaticLoc(U32(start));
        size = U32(end - start);
        found = true;
    }
    if (!found) {
        CExpression expr(text);
        expr.Evaluate(EVAL_SCOPE());
        const CSymbol& sym = expr.GetResult();
        const ELF_SYM_LOC symLoc = sym.Exists() ? sym.GetLoc() : ELF_SYM_LOC();
        // A symbol without a usable location does not count as found, which leaves the text its
        // chance as a register name.
        if (symLoc.NumPieces > 0 && symLoc.Pieces[0].Kind != ELF_LOC_NONE) {
            loc = symLoc;
            size = sym.GetSize();
            found = true;
        }
    }
    if (!found)
        if (IRegisterService* regs = WINSVC_GetRegisters()) {
            const int index = regs->GetRegIndex(text);
            if (index >= 0) {
                // A register gets a one-piece location with the index as its number, and a fixed
                // size of 4 bytes.
                loc = ELF_SYM_LOC();
                loc.NumPieces = 1;
                loc.Pieces[0].Kind = ELF_LOC_REG;
                loc.Pieces[0].Reg = index;
                size = 4;
                found = true;
            }
        }
    if (!found)
        return false;
    // Whatever was found is evaluated against the call frame, so the kind of location a caller
    // sees is the one after this step. Without a valid frame the location stays as it was found.
    const CCallFrame frame = EXPR_GetCallStack()->GetFrame(0, 2);
    if (frame.IsValid())
        loc = frame.EvalSymLoc(loc);
    return true;
}

// The location of a Show command's first argument and the size it covers: the symbol's own size, else the
// second argument. False when no location is given.
static bool _ResolveLocAndSize(CMainWindow& main, const QStringList& args, ELF_SYM_LOC& loc, U32& size)
{
    const QString text = args.value(0);
    if (text.isEmpty())
        return false;
    // The result is ignored on purpose of the flow below: an unresolved text leaves an empty
    // location, and the caller reports it when no kind matches.
    main.ResolveSymLoc(text, loc, size);
    // The second argument serves only when the first brought no size. It is hexadecimal too, so
    // "20" means 32 bytes; a missing or unreadable one leaves 0.
    if (size == 0) {
        U64 s = 0;
        size = _ReadAddrText(args.value(1), &s) ? U32(s) : 0;
    }
    return true;
}

// Sends the symbol to the window that fits its location: memory goes to the memory window, a
// register to the register window, and a constant is itself taken as the address to show.
void CMainWindow::OnActionShowDataTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_SHOW_DATA);
    const QString text = args.value(0);
    ELF_SYM_LOC loc;
    U32 size = 0;
    if (!_ResolveLocAndSize(*this, args, loc, size))
        return;
    U64 addr = 0;
    if (ELF_IsMemLoc(loc)) {
        addr = _MemAddr(loc);
    } else if (ELF_IsRegLoc(loc)) {
        // The register path ends here, because there is no address to hand to the memory command.
        OnActionShowRegisterTriggered(loc.Pieces[0].Reg);
        ACTION_SetArgsFromVariants(ID_SHOW_DATA, text);
        return;
    } else if (_IsConst(loc)) {
        addr = loc.Pieces[0].Value;
    } else {
        ACTION_SetResult(ID_SHOW_DATA, QString::fromLatin1(NO_MEMORY_LOCATION), TextUtil::Quote(text));
        return;
    }
    // The memory handler takes its input from the registry, so its arguments must be stored before
    // the call. With size 0 the second argument is an empty text, which makes that handler clear
    // the selection.
    ACTION_SetArgsFromVariants(ID_SHOW_MEMORY, TextUtil::FormatHex(addr, 0, true),
                               size ? TextUtil::FormatHex(size, 0, true) : QString());
    OnActionShowMemoryTriggered();
    ACTION_SetArgsFromVariants(ID_SHOW_DATA, text);
}

// Scales the memory map around the address and selects the region there. A register or unresolved
// location is refused before the window is brought up.
void CMainWindow::OnActionShowMemoryMapTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_SHOW_MEMORY_MAP);
    const QString text = args.value(0);
    ELF_SYM_LOC loc;
    U32 size = 0;
    if (!_ResolveLocAndSize(*this, args, loc, size))
        return;
    U64 addr = 0;
    if (_IsConst(loc))
        addr = loc.Pieces[0].Value;
    else if (ELF_IsMemLoc(loc))
        addr = _MemAddr(loc);
    else {
        ACTION_SetResult(ID_SHOW_MEMORY_MAP, QString::fromLatin1(NO_MEMORY_LOCATION), text);
        return;
    }
    if (m_Fixed[WIN_MEMORY_USAGE])
        ShowWindow(m_Fixed[WIN_MEMORY_USAGE], false);
    if (IMemoryMapService* map = WINSVC_GetMemoryMap()) {
        U64 low = 0, high = 0;
        // Both bounds belong to the map, so an address equal to low or high is accepted.
        if (!map->GetBounds(&low, &high) || addr < low || addr > high) {
            ACTION_SetResult(ID_SHOW_MEMORY_MAP, QStringLiteral("not contained in memory map"));
        } else {
            // Leaves four sizes of room before the address: for 0x20001000 and size 0x100 the view
            // starts at 0x20000C00 and is 0x800 long. Close to zero the subtraction would wrap, so
            // the start is held at 0 and the address is added to the length: address 0x80 with the
            // same size gives start 0 and length 0x880.
            const U64 margin = 4 * U64(size);
            const bool held = addr < margin;
            const U64 start = held ? 0 : addr - margin;
            map->ScaleToFit(start, 8 * U64(size) + (held ? addr : 0));
            map->SelectRegion(addr, MEMMAP_ALL_REGION_TYPES);
        }
    }
    ACTION_SetArgsFromVariants(ID_SHOW_MEMORY_MAP, text);
}

void CMainWindow::OnActionShowSourceTriggered()
{
    const QString text = ACTION_GetArg(ID_SHOW_SOURCE);
    const CSrcLoc loc = CSrcLoc::Parse(text, true);
    QString name;
    // The symbol is needed only for its name, to highlight it; the location comes from the parser,
    // so a text that is no symbol can still be shown.
    _SymbolOf(text, &name);
    if (!loc.IsValid()) {
        ACTION_SetResult(ID_SHOW_SOURCE, QStringLiteral("no source info"), TextUtil::Quote(text));
        return;
    }
    // A location can be valid while its file was not found, so this case has its own message with
    // the path.
    if (!ELFAPI_IsSrcFileFound(loc.FileIndex)) {
        ACTION_SetResult(ID_SHOW_SOURCE, QStringLiteral("file not found: ") + loc.GetFilePath());
        return;
    }
    _SelectSrcLocWithName(loc, name);
    ACTION_SetArgsFromVariants(ID_SHOW_SOURCE, text);
}

namespace {

// Show.Definition and Show.Declaration: the symbol's location of that kind in the source window.
void _ShowSymbolLocation(int id, bool definition)
{
    const QString text = ACTION_GetArg(id);
    QString name;
    const ELF_SYM_HANDLE handle = _SymbolOf(text, &name);
    // A null handle becomes a default location, which fails the validity test below and so shares
    // its message with a symbol that has no such information.
    const CSrcLoc loc = !handle ? CSrcLoc() : definition ? ELFAPI_GetFuncSrcLoc(handle) : ELFAPI_GetDeclSrcLoc(handle);
    if (!loc.IsValid()) {
        ACTION_SetResult(id,
                         definition ? QStringLiteral("no source code definition information")
                                    : QStringLiteral("no source code declaration information"),
                         TextUtil::Quote(text));
        return;
    }
    _SelectSrcLocWithName(loc, name);
    ACTION_SetArgsFromVariants(id, text);
}

} // namespace

void CMainWindow::OnActionShowDefinitionTriggered() { _ShowSymbolLocation(ID_SHOW_DEFINITION, true); }

void CMainWindow::OnActionShowDeclarationTriggered() { _ShowSymbolLocation(ID_SHOW_DECLARATION, false); }

// Looks for a code address in this order: constant, memory location, register contents, source
// line. A register name thus leads to the address the register holds.
void CMainWindow::OnActionShowDisassemblyTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_DISASSEMBLY, -1))
        return;
    const QString text = ACTION_GetArg(ID_SHOW_DISASSEMBLY);
    ELF_SYM_LOC loc;
    U32 size = 0;
    ResolveSymLoc(text, loc, size);
    // Marks that no address was found. The type is signed and 64 bits wide, so no 32-bit address
    // can equal it.
    I64 addr = -1;
    U64 value = 0;
    if (_IsConst(loc))
        addr = I64(loc.Pieces[0].Value);
    else if (ELF_IsMemLoc(loc) && U32(_MemAddr(loc)) != 0xFFFFFFFFu)
        addr = I64(_MemAddr(loc));
    else if (WINSVC_GetRegisters() && WINSVC_GetRegisters()->GetRegValue(text, &value))
        addr = I64(value);
    else {
        const CSrcLoc src = CSrcLoc::Parse(text, false);
        // Held over both symbol queries, until the end of this block. A line without code is
        // refused rather than shown at some address.
        CSymQueryLock lock;
        if (src.IsValid() && ELFAPI_HasSrcLocCode(src))
            addr = ELFAPI_GetAddrBySrcLoc(src);
    }
    if (addr == -1) {
        ACTION_SetResult(ID_SHOW_DISASSEMBLY, QStringLiteral("invalid parameter"), TextUtil::Quote(text));
        return;
    }
    if (m_Fixed[WIN_DISASSEMBLY])
        ShowWindow(m_Fixed[WIN_DISASSEMBLY], false);
    if (IDisassemblyService* disasm = WINSVC_GetDisassembly())
        disasm->ShowAddress(U64(addr));
    ACTION_SetArgsFromVariants(ID_SHOW_DISASSEMBLY, text);
}

// Finds a function by symbol, then by source location, then by address; a later way is tried only
// while there is no handle.
void CMainWindow::OnActionShowCallGraphTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_CALL_GRAPH, -1))
        return;
    const QString text = ACTION_GetArg(ID_SHOW_CALL_GRAPH);
    ELF_SYM_HANDLE handle = _SymbolOf(text);
    if (!handle) {
        const CSrcLoc loc = CSrcLoc::Parse(text, false);
        if (loc.IsValid()) {
            static const int tags[] = {0x2E, 0x1D};
            // Of the symbols at that location, the first one with either tag is taken.
            const QList<ELF_SYM_HANDLE> funcs = ELFAPI_FilterSymsByTag(ELFAPI_GetSymsBySrcLoc(loc), 2, tags);
            if (!funcs.isEmpty())
                handle = funcs.first();
        }
    }
    if (!handle) {
        CSymQueryLock lock;
        int code = ELFAPI_ADDR_NONE;
        const CAddrRange range = ELFAPI_ParseAddress(text, &code);
        // Address 0 is treated as no address, even if the text was parsed without error.
        if (code >= 0 && range.Addr != 0)
            handle = ELFAPI_GetFuncByAddr(range.Addr, false);
    }
    if (!handle) {
        ACTION_SetResult(ID_SHOW_CALL_GRAPH, QStringLiteral("invalid parameter"));
        return;
    }
    const QString name = ELFAPI_GetSymName(handle, 2);
    if (m_Fixed[WIN_CALL_GRAPH])
        ShowWindow(m_Fixed[WIN_CALL_GRAPH], false);
    // The graph's own service is preferred; the general window actions stand in when it is not
    // registered.
    if (ICallGraphService* graph = WINSVC_GetCallGraph())
        graph->SelectFunction(name);
    else if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->SelectCallGraphFunction(name);
    ACTION_SetArgsFromVariants(ID_SHOW_CALL_GRAPH, text);
}

void CMainWindow::OnActionShowInstTraceTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_INST_TRACE, -1))
        return;
    const QString text = ACTION_GetArg(ID_SHOW_INST_TRACE);
    bool ok = false;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8.
    const I64 index = text.toLongLong(&ok, 0);
    if (!ok) {
        ACTION_SetResult(ID_SHOW_INST_TRACE, QStringLiteral("not a number"), TextUtil::Quote(text));
        return;
    }
    if (m_Fixed[WIN_INSTR_TRACE])
        ShowWindow(m_Fixed[WIN_INSTR_TRACE], false);
    emit BacktraceSelected(index);
}

void CMainWindow::OnActionShowMemoryTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_SHOW_MEMORY);
    U64 addr = 0;
    if (!_ReadAddrText(args.value(0), &addr)) {
        ACTION_SetResult(ID_SHOW_MEMORY, QStringLiteral("invalid parameter"), TextUtil::Quote(args.value(0)));
        return;
    }
    U64 size = 0;
    // A missing size reads as 0 and clears the selection, a size above 0 replaces it, and an
    // unreadable one leaves it alone while the window still moves to the address.
    const bool sizeRead = _ReadAddrText(args.value(1), &size, true);
    const int index = m_ConsoleMemoryWindowIndex;
    // An index that names no existing memory window ends the command without a message.
    if (index < 0 || index >= m_MemoryWindows.size())
        return;
    ShowWindow(m_MemoryWindows[index], false);
    if (IMemoryService* memory = WINSVC_GetMemory()) {
        memory->GotoAddress(index, U32(addr));
        if (sizeRead) {
            memory->ClearSelection(index);
            if (size)
                memory->SetSelection(index, U32(addr), U32(size));
        }
    }
    ACTION_SetArgsFromVariants(ID_SHOW_MEMORY, args.value(0));
}

void CMainWindow::OnActionShowLineTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_LINE, -1))
        return;
    const QString text = ACTION_GetArg(ID_SHOW_LINE);
    bool ok = false;
    I64 line = text.toLongLong(&ok, 0);
    if (!ok) {
        ACTION_SetResult(ID_SHOW_LINE, QStringLiteral("not a number"), TextUtil::Quote(text));
        return;
    }
    ISourceService* source = WINSVC_GetSource();
    if (!source)
        return;
    const int count = source->GetActiveLineCount();
    if (line < 1)
        line = 1;
    if (line > count)
        line = count;
    const int file = ELFAPI_GetSrcFileIndex(source->GetActiveFile());
    source->SelectSrcLoc(CSrcLoc(U32(file), U32(line), 0), 0, false, true);
}

void CMainWindow::OnActionShowPCTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_PC, -1))
        return;
    if (m_Fixed[WIN_DISASSEMBLY])
        ShowWindow(m_Fixed[WIN_DISASSEMBLY], false);
    IDisassemblyService* disasm = WINSVC_GetDisassembly();
    // With an empty disassembly the window is still brought up, but the PC is not read from the
    // device.
    if (disasm && !disasm->IsEmpty())
        disasm->ShowAddress(CDevice::Instance()->GetPC());
}

void CMainWindow::OnActionShowRegisterTriggered(int number)
{
    if (IRegisterService* regs = WINSVC_GetRegisters())
        regs->ShowRegister(number);
}
