// Argument readers of the command handlers.
#include "app/cmdargs.h"

#include "app/appenv.h"

#include "expr/expression.h"
#include "foundation/diag.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "gui/breakpoints/bprecords.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool CMDARG_ResolveAddress(const QString& text, U32* addr)
{
    if (text.trimmed().isEmpty())
        return false;
    bool valid = false;
    // The expression evaluator goes first; -1 counts as no address even when the result is flagged
    // valid. Whatever it cannot place goes to ELFAPI_ParseAddress, which reports failure through a
    // negative code, and then the start of the found range is taken.
    const I64 a = EvaluateExpression(text, EVAL_SCOPE()).GetAddr(&valid);
    if (valid && a != -1) {
        *addr = U32(a);
        return true;
    }
    CSymQueryLock lock;
    int code = ELFAPI_ADDR_NONE;
    const CAddrRange range = ELFAPI_ParseAddress(text, &code);
    if (code < 0)
        return false;
    *addr = range.Addr;
    return true;
}

I64 CMDARG_FuncBodyAddr(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return -1;
    CSymQueryLock lock;
    // A name can match several symbols: those that are not functions or have no body address are
    // passed over, and the first function left answers.
    for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName(name, true, false, false, true, true)) {
        if (!ELFAPI_IsFunc(h))
            continue;
        const I64 body = ELFAPI_GetFuncBodyAddr(h);
        if (body >= 0)
            return body;
    }
    return -1;
}

CSrcLoc CMDARG_ResolveSrcLoc(const QString& text, QString* error)
{
    error->clear();
    // A function stops where its arguments are in place, not on its declaration or opening brace.
    if (const I64 body = CMDARG_FuncBodyAddr(text); body >= 0) {
        CSymQueryLock lock;
        // Only a body address that maps to a valid source line answers here; otherwise the text is
        // parsed as a location below.
        const CSrcLoc at = ELFAPI_GetBaseSrcLocByAddr(U32(body));
        if (at.IsValid())
            return at;
    }
    CSrcLoc loc = CSrcLoc::Parse(text, true);
    if (loc.Error != 0 || !loc.IsValid()) {
        *error = loc.Error != 0 ? loc.GetErrorText() : CSrcLoc(0, 0, 0, 1).GetErrorText();
        return CSrcLoc();
    }
    CSymQueryLock lock;
    if (ELFAPI_HasSrcLocCode(loc))
        return loc;
    // The nearest line with code; the later one wins a tie, as a breakpoint there is reached first.
    const CSrcLoc next = ELFAPI_GetNextCodeSrcLoc(loc);
    const CSrcLoc prev = ELFAPI_GetPrevCodeSrcLoc(loc);
    const bool hasNext = next.IsValid(), hasPrev = prev.IsValid();
    if (!hasNext && !hasPrev) {
        char buffer[256];
        *error = QString::fromLatin1(DIAG_GetMessage(112, buffer, sizeof buffer));
        return CSrcLoc();
    }
    if (!hasPrev || (hasNext && next.Line - loc.Line <= loc.Line - prev.Line))
        return next;
    return prev;
}

bool CMDARG_ReadHex32(const QString& text, U32* value)
{
    bool ok = false;
    const U64 v = TextUtil::ParseInt(text, 16, &ok);
    // Read in 64 bits so that a longer number is refused rather than cut: FFFFFFFF passes,
    // 100000000 does not.
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *value = U32(v);
    return true;
}

namespace {
// A value mask has 64 bits.
bool _ReadHex64(const QString& text, U64* value)
{
    bool ok = false;
    const U64 v = U64(TextUtil::ParseInt(text, 16, &ok));
    if (ok)
        *value = v;
    return ok;
}
} // namespace

int CMDARG_ParseWatchpointArgs(CWatchpoint& wp, const QStringList& args)
{
    // Starts from a fresh record, so arguments that are left out keep its defaults. On a negative
    // result wp may be partly filled.
    wp = CWatchpoint();
    if (args.isEmpty())
        return -1;
    int form = 0;
    int next = 1;
    U32 symbolBytes = 0;
    // Hexadecimal is tried before symbols, so a name made up of hex digits, such as face, is read
    // as the address 0xFACE.
    if (CMDARG_ReadHex32(args[0], &wp.Addr)) {
        if (args.size() > 1 && !CMDARG_ReadHex32(args[1], &wp.AddrMask))
            return -2;
        // Index 1 belongs to the address mask in this form, whether given or not; the other two
        // forms go on at index 1.
        next = 2;
    } else {
        bool valid = false;
        const CSymbol symbol = EvaluateExpression(args[0], EVAL_SCOPE());
        const I64 a = symbol.GetAddr(&valid);
        if (valid && a != -1) {
            form = 1;
            wp.Addr = U32(a);
            wp.Symbol = args[0].left(255);
            symbolBytes = symbol.GetSize();
        } else {
            QString error;
            const CSrcLoc loc = CMDARG_ResolveSrcLoc(args[0], &error);
            CSymQueryLock lock;
            const I64 addr = loc.IsValid() ? ELFAPI_GetAddrBySrcLoc(loc) : -1;
            if (addr == -1)
                return -1;
            form = 2;
            wp.Addr = U32(addr);
        }
    }
    // The remaining arguments in their order: access type, access width, match value, value mask.
    for (int i = next; i < args.size() && i < next + 4; ++i) {
        // The same field has a different index in each form: the access type is args[2] behind an
        // address and mask but args[1] behind a symbol. A bad access width in the address form,
        // args[3], returns -4.
        const int field = i - next;
        if (field < 2) {
            const I64 v = ScriptConst::GetValue(args[i]);
            const bool ok = field == 0 ? (v >= AT_READ_ONLY && v <= AT_NO_ACCESS)
                                       : (v == AW_ANY || v == AW_BYTE || v == AW_HALF_WORD || v == AW_WORD);
            if (!ok)
                return -(i + 1);
            (field == 0 ? wp.AccessType : wp.AccessWidth) = int(v);
        } else if (field == 2 ? !CMDARG_ReadHex32(args[i], &wp.Value) : !_ReadHex64(args[i], &wp.ValueMask)) {
            return -(i + 1);
        }
    }
    // A symbol is watched whole: an Automatic width would watch the byte at its address alone.
    if (form == 1)
        BPREC_WatchWholeSymbol(wp, symbolBytes);
    wp.State = BP_STATE_UNKNOWN;
    return form;
}

int CMDARG_ReadBPType(const QString& text)
{
    const I64 type = ScriptConst::GetValue(text);
    return type >= BP_TYPE_ANY && type <= BP_TYPE_MIXED ? int(type) : -1;
}

bool CMDARG_IsWritablePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isFile())
        return true;
    // Reached only when no regular file has this name, so the write-only open, which truncates,
    // and the removal cannot hit an existing one.
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

QString CMDARG_ExpandPath(const QString& path)
{
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        return finder->ExpandPath(path);
    QString out;
    int pos = 0, last = 0;
    for (;;) {
        const int before = pos;
        const QString macro = APP_FindNextMacro(path, pos);
        if (macro.isEmpty())
            break;
        // APP_FindNextMacro returns the text and moves pos to its end, so the start is searched
        // again from the old position. In a/%X%/b, start is 2 and pos 5: a/ and the value are
        // added, and /b follows after the loop.
        const int start = int(path.indexOf(macro, before));
        const QString value = APP_GetEnvVar(macro);
        out += path.mid(last, start - last) + (value.isNull() ? macro : value);
        last = pos;
    }
    return out + path.mid(last);
}

QString CMDARG_ResolveFilePath(const QString& path)
{
    if (IFileFinderService* finder = WINSVC_GetFileFinder())
        return finder->ResolveFilePath(path);
    const QString expanded = CMDARG_ExpandPath(path);
    if (expanded.isEmpty())
        return QString();
    QFileInfo info(expanded);
    if (info.isRelative())
        info = QFileInfo(QDir(APP_GetProjectDir()), expanded);
    return info.isFile() ? info.absoluteFilePath() : QString();
}
