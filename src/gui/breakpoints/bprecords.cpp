// Text forms and condition tests of the breakpoint records.
#include "gui/breakpoints/bprecords.h"

#include "expr/expression.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "symbols/symloc.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QColor>

namespace {

// Index order is the contract here: _BPValueText switches on the same numbers, and
// BPREC_GetPropertyText picks keys by them. The reader, BPREC_SetPropertyValue, compares against
// literals of its own, so a renamed key has to change in both places or saved lines no longer
// load.
const char* const g_BPKeys[] = {"Breakpoint",      "Permitted Impl.", "Actual Impl.", "State",      "Condition",
                                "TriggerOnChange", "TaskName",        "SkipCount",    "ReloadSkip", "ConsoleMsg",
                                "PopupMsg",        "ScriptCallback",  "Source"};
// Paired by index with the cases of _WPValueText. The writer loops over a fixed count of 7, so a
// new key needs a case there, a larger bound in the loop and a branch in BPREC_ParseWatchpoint.
const char* const g_WPKeys[] = {"DataBreakpoint", "AddrMask",  "AccessType", "AccessSize",
                                "MatchValue",     "ValueMask", "State"};
const QString g_SyntaxError = QStringLiteral("Syntax error in user preference file (.vdebug.user): ");

// A plain 32-bit hexadecimal number ("0x" optional, at most 8 digits).
bool _ReadHex32(const QString& text, U32* value)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    // Eight digits are the most a U32 holds. On this exit, as on a failed conversion, *value is
    // untouched, so a caller that reads straight into a record field keeps the default there.
    if (t.isEmpty() || t.size() > 8)
        return false;
    bool ok = false;
    const U32 v = t.toUInt(&ok, 16);
    if (ok)
        *value = v;
    return ok;
}

bool _ReadHex64(const QString& text, U64* value)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    // Empty text and more than 16 digits skip the conversion, which leaves ok false: the 0 chosen
    // here is then not stored and *value stays as it was.
    const U64 v = t.isEmpty() || t.size() > 16 ? 0 : t.toULongLong(&ok, 16);
    if (ok)
        *value = v;
    return ok;
}

// The address of a text that names a data symbol; a plain hexadecimal word like "face" names one only
// when the program has such a symbol.
bool _ResolveSymbol(const QString& text, U32* addr, U32* size = nullptr)
{
    if (!TextUtil::IsSymbolExpression(text))
        return false;
    bool valid = false;
    const CSymbol symbol = EvaluateExpression(text, EVAL_SCOPE());
    const I64 a = symbol.GetAddr(&valid);
    // Both tests are needed, since the address is signed and a negative one would turn into a high
    // 32-bit address in the cast. On failure addr and size are untouched, so a caller's size of 0
    // goes on meaning "no symbol".
    if (!valid || a < 0)
        return false;
    *addr = U32(a);
    if (size)
        *size = symbol.GetSize();
    return true;
}

// A coded value that must be one of the listed constants: the whole value counts, not its low byte.
int _ReadCode(const QString& value, I64 bound, int fallback, const char* what, bool* ok)
{
    // The bound is exclusive. Callers pass the last accepted code plus one (BP_TYPE_MIXED + 1) or
    // the first refused one (BP_STATE_MIXED for tracepoints). A refused value is logged and the
    // fallback returned, which callers store, so a bad code replaces what the field held before.
    const I64 v = ScriptConst::GetValue(value);
    *ok = v >= 0 && v < bound;
    if (*ok)
        return int(v);
    LOG_WarnMsg(QStringLiteral("configuration error. not a valid %1 %2").arg(QLatin1String(what), value));
    return fallback;
}

// Values the reader would change are quoted: those with separators, quotes or backslashes, and those with
// white space of any kind, which the reader trims around a value. Inside the quotes quotes and backslashes are
// escaped, and line breaks too, so that the value stays on its line of the user file.
QString _QuoteValue(const QString& text)
{
    // The comma separates items and "=" separates key from value; the quote and the backslash
    // belong to the quoting itself.
    static const QString special = QStringLiteral(",=\"\\");
    bool needed = false;
    for (QChar c : text)
        needed = needed || c.isSpace() || special.contains(c);
    // Empty text leaves here without quotes, which lets _AppendItem drop the item.
    if (!needed)
        return text;
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        // The backslash is escaped along with the quote so that a typed backslash followed by n is
        // not read back as a line break: it is written as two backslashes and n, and _UnquoteValue
        // restores the two characters.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// A condition is always written in quotes.
QString _QuoteAlways(const QString& text)
{
    const QString q = _QuoteValue(text);
    // When _QuoteValue has quoted the text already, its result is taken and not wrapped twice, as
    // for x == 1 with its blanks. When it changed nothing, as for x>0, the text holds nothing to
    // escape and plain quotes are enough.
    return q.startsWith(QLatin1Char('"')) && q != text ? q : QLatin1Char('"') + text + QLatin1Char('"');
}

// The value of an item: a quoted value loses its quotes and escapes; an unbalanced quote at either end
// is dropped as before. A backslash before any other character stays, as lines written by hand have it.
QString _UnquoteValue(const QString& raw)
{
    const QString t = raw.trimmed();
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one; it goes to TextUtil::Unquote instead.
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) {
        QString out;
        const QString inner = t.mid(1, t.size() - 2);
        for (int i = 0; i < inner.size(); ++i) {
            const QChar c = inner.at(i);
            const QChar next = i + 1 < inner.size() ? inner.at(i + 1) : QChar();
            // Four characters count after a backslash: quote, backslash, n and r. In "C:\temp" the
            // backslash stays because t is not one of them. At the last character next is null, so
            // a trailing backslash stays too.
            if (c != QLatin1Char('\\') || next.isNull() || !QStringLiteral("\"\\nr").contains(next)) {
                out += c;
                continue;
            }
            // Steps over the escaped character so that it is not examined again. For two
            // backslashes and n, the pair gives one backslash and the n is then copied as a plain
            // letter.
            ++i;
            out += next == QLatin1Char('n') ? QChar(u'\n') : next == QLatin1Char('r') ? QChar(u'\r') : next;
        }
        return out;
    }
    return TextUtil::Unquote(t);
}

// A value equal to the default is left out, and the reader gets it back from a freshly made
// record. Changing a default therefore changes what existing lines mean. The value is appended as
// it is, so it must already be quoted where it needs to be.
void _AppendItem(QString& out, const QString& key, const QString& value, const QString& defaultValue)
{
    if (value.isEmpty() || value == defaultValue)
        return;
    if (!out.isEmpty())
        out += QLatin1String(", ");
    out += key + QLatin1Char('=') + value;
}

// key and value of an item; false without "=".
bool _SplitItem(const QString& item, QString* key, QString* value)
{
    // The first "=" splits the item and later ones belong to the value: Condition="a==1" gives the
    // key Condition and the value "a==1" with its quotes.
    const int eq = item.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = item.left(eq).trimmed();
    *value = item.mid(eq + 1).trimmed();
    return true;
}

QString _BPValueText(const CBreakpoint& bp, int key)
{
    switch (key) {
    case 0: return BPREC_GetLocationText(bp);
    case 1: return QString::fromLatin1(ScriptConst::GetBPTypeName(bp.PermittedType));
    case 2: return QString::fromLatin1(ScriptConst::GetBPTypeName(bp.ImplType));
    case 3: return QString::fromLatin1(ScriptConst::GetBPStateName(bp.State));
    // An empty condition gives a pair of quotes for the record and for the default alike, so the
    // two compare equal and the item is dropped.
    case 4: return bp.Condition.Expr.isEmpty() ? QStringLiteral("\"\"") : _QuoteAlways(bp.Condition.Expr);
    case 5: return bp.Condition.TriggerOnChange ? QStringLiteral("1") : QStringLiteral("0");
    case 6: return _QuoteValue(bp.Condition.Task);
    case 7: return QString::number(bp.Condition.SkipCount);
    case 8: return bp.Condition.Reload ? QStringLiteral("1") : QStringLiteral("0");
    case 9: return _QuoteValue(bp.Actions.ConsoleMsg);
    case 10: return _QuoteValue(bp.Actions.PopupMsg);
    case 11: return _QuoteValue(bp.Actions.ScriptFunc);
    case 12: return _QuoteValue(bp.SourceText.simplified());
    }
    return QString();
}

QString _WPValueText(const CWatchpoint& wp, int key)
{
    switch (key) {
    // The name is preferred to the address so that the line follows the symbol when the program
    // changes: BPREC_ParseWatchpoint looks its address up again.
    case 0: return wp.Symbol.isEmpty() ? TextUtil::FormatHex(wp.Addr, 8) : _QuoteValue(wp.Symbol);
    case 1: return TextUtil::FormatHex(wp.AddrMask, 8);
    case 2: return QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessTypeName(wp.AccessType)));
    case 3: {
        // Automatic stays Automatic: the width was the object's size, which the next program may change.
        const int width = (wp.Flags & WP_FLAG_WHOLE_OBJECT) ? int(AW_ANY) : wp.AccessWidth;
        // A width without a name (3) is written as its number, which reads back.
        const QString text = QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessWidthName(width)));
        return text.isEmpty() ? QString::number(width) : text;
    }
    case 4: return QStringLiteral("0x") + TextUtil::FormatHex(wp.Value);
    case 5: return TextUtil::FormatHex(wp.ValueMask);
    case 6: return QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetBPStateName(wp.State)));
    }
    return QString();
}

QString _TPLocationText(const TP& tp)
{
    if (tp.Flags & TP_FLAG_FROM_SRCLOC) {
        // Held to the end of the block, so it covers both the lookup and the conversion of the
        // location to text.
        CSymQueryLock lock;
        const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(U32(tp.Addr));
        if (loc.IsValid())
            return loc.ToString();
    }
    // Also reached when the address no longer has a source line. The all-ones address of
    // BPREC_DefaultTracepoint is cut to 32 bits here, for the record and the default alike, so a
    // tracepoint without an address writes no location.
    return QStringLiteral("0x") + TextUtil::FormatHex(tp.Addr & 0xFFFFFFFFu, 8);
}

QString _TPValueText(const TP& tp, int key)
{
    switch (key) {
    case 0: return _QuoteValue(_TPLocationText(tp));
    case 1: return tp.Op == TP_OP_STOP_TRACE ? QStringLiteral("Stop") : QStringLiteral("Start");
    case 2: return QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetBPStateName(tp.State)));
    }
    return QString();
}

} // namespace

// ---------------------------------------------------------------- items

QStringList BPREC_SplitItems(const QString& text) { return TextUtil::SplitOutsideQuotes(text, u',', true); }

QString BPREC_UserFileLine(const QString& line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char('"')) ? TextUtil::Unquote(t).trimmed() : t;
}

// ---------------------------------------------------------------- code breakpoints

QString BPREC_GetLocationText(const CBreakpoint& bp)
{
    // The user file has always held "file:line:column" without blanks; Parse reads both forms.
    if (bp.SrcLoc.IsValid())
        return bp.SrcLoc.GetDescriptor().remove(QLatin1Char(' '));
    // The address is signed and can be -1. Widening that sets all 64 bits, and the mask brings the
    // text back to eight digits.
    return TextUtil::FormatHex(U64(bp.Addr) & 0xFFFFFFFFu, 8);
}

QString BPREC_GetPropertyText(const CBreakpoint& bp)
{
    static const CBreakpoint none;
    QString out;
    // Indexes 2 and 12 are left out on purpose of the format: the reader stores both "Impl." keys
    // in PermittedType, with the later item winning, so a written "Actual Impl." would replace the
    // permitted type; "Source" has no branch in the reader at all.
    for (int key : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        _AppendItem(out, QString::fromLatin1(g_BPKeys[key]), _BPValueText(bp, key), _BPValueText(none, key));
    return out;
}

// Applies one item to the record. False comes from an unknown key, which changes nothing, or from
// a code _ReadCode refuses, in which case the fallback has been stored. Other keys return true
// whatever their text.
bool BPREC_SetPropertyValue(CBreakpoint& bp, const QString& key, const QString& value)
{
    const QString v = _UnquoteValue(value);
    bool ok = true;
    if (key == QLatin1String("Breakpoint")) {
        U32 addr = 0;
        // "0x" always means an address; a bare word is a symbol when the program has one of that name.
        const bool prefixed = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        // A word such as "face" could be a symbol or a hexadecimal number, so the symbol is tried
        // first. If it resolves but gives no valid location, control goes on to the number.
        if (!prefixed && _ResolveSymbol(v, &addr)) {
            CSrcLoc loc = CSrcLoc::Parse(v, true);
            if (loc.IsValid()) {
                bp.SrcLoc = loc;
                bp.Addr = -1;
                return true;
            }
        }
        // Address and source location exclude each other, so each branch resets the other one.
        // BPREC_GetLocationText prefers a valid SrcLoc, and one left over from before would hide
        // the new address.
        if (_ReadHex32(v, &addr)) {
            bp.Addr = addr;
            bp.SrcLoc = CSrcLoc();
        } else {
            bp.SrcLoc = CSrcLoc::Parse(v, true);
            bp.Addr = -1;
        }
    } else if (key == QLatin1String("Permitted Impl.") || key == QLatin1String("Actual Impl.")) {
        bp.PermittedType = _ReadCode(value, BP_TYPE_MIXED + 1, BP_TYPE_ANY, "breakpoint type", &ok);
    } else if (key == QLatin1String("State")) {
        bp.State = _ReadCode(value, BP_STATE_UNKNOWN + 1, BP_STATE_OFF, "breakpoint state", &ok);
    } else if (key == QLatin1String("Condition")) {
        bp.Condition.Expr = v;
    } else if (key == QLatin1String("TriggerOnChange")) {
        // The conversion is decimal and gives 0 for text that is not a number: "1" sets the flag,
        // while "0" and "true" clear it.
        bp.Condition.TriggerOnChange = v.toULongLong() != 0;
    } else if (key == QLatin1String("TaskName")) {
        bp.Condition.Task = v;
    } else if (key == QLatin1String("SkipCount")) {
        // Text that is not a number, or is too large for it, gives 0, which means no skipping.
        bp.Condition.SkipCount = v.toUInt();
    } else if (key == QLatin1String("ReloadSkip")) {
        bp.Condition.Reload = v.toULongLong() != 0;
    } else if (key == QLatin1String("ConsoleMsg")) {
        bp.Actions.ConsoleMsg = v;
    } else if (key == QLatin1String("PopupMsg")) {
        bp.Actions.PopupMsg = v;
    } else if (key == QLatin1String("ScriptCallback")) {
        bp.Actions.ScriptFunc = v;
    } else {
        return false;
    }
    return ok;
}

// Items are applied in order to a default record, so a repeated key takes its last value.
CBreakpoint BPREC_ParseBreakpoint(const QString& text)
{
    CBreakpoint bp;
    for (const QString& item : BPREC_SplitItems(text)) {
        QString key, value;
        if (!_SplitItem(item, &key, &value)) {
            LOG_InfoMsg(g_SyntaxError + item);
            continue;
        }
        // The result is ignored: one bad item does not discard the breakpoint, and the remaining
        // items still apply.
        BPREC_SetPropertyValue(bp, key, value);
    }
    return bp;
}

void BPREC_TakeDefaultsFrom(CBreakpoint& bp, const CBreakpoint& other)
{
    // A field counts as unset when it equals this default, so a value deliberately set to the
    // default is replaced as well: SkipCount 0 against 5 becomes 5. SrcLoc, ImplType and
    // SourceText are not taken over.
    const CBreakpoint none;
    if (bp.Addr == none.Addr)
        bp.Addr = other.Addr;
    if (bp.State == none.State)
        bp.State = other.State;
    if (bp.PermittedType == none.PermittedType)
        bp.PermittedType = other.PermittedType;
    BP_CONDITION& c = bp.Condition;
    if (c.Expr.isEmpty())
        c.Expr = other.Condition.Expr;
    if (!c.TriggerOnChange)
        c.TriggerOnChange = other.Condition.TriggerOnChange;
    if (!c.Reload)
        c.Reload = other.Condition.Reload;
    if (c.SkipCount == 0)
        c.SkipCount = other.Condition.SkipCount;
    if (c.Task.isEmpty())
        c.Task = other.Condition.Task;
    BP_EXTRA_ACTIONS& a = bp.Actions;
    if (a.ConsoleMsg.isEmpty())
        a.ConsoleMsg = other.Actions.ConsoleMsg;
    if (a.PopupMsg.isEmpty())
        a.PopupMsg = other.Actions.PopupMsg;
    if (a.ScriptFunc.isEmpty())
        a.ScriptFunc = other.Actions.ScriptFunc;
}

QString BPREC_GetDescription(const CBreakpoint& bp, bool connected, QList<COLOR_RANGE>* ranges)
{
    static const QColor plain = GUI_GetTextColor(true);
    const QColor label = GUI_ShiftColor(plain, 110);
    const QColor value = GUI_GetColor(COLOR_SYNTAX_KEYWORD).darker(115);
    QString text;
    auto add = [&](const QString& piece, const QColor& color) {
        // The range starts at the length of the text so far, so it must be recorded before the
        // piece is appended. "When" gives start 0, length 4, and " x>0" after it start 4, length
        // 4. Pieces in the plain colour get no range.
        if (ranges && color != plain && !piece.isEmpty())
            ranges->append({I32(text.size()), I32(piece.size()), U32(color.rgb() & 0xFFFFFF)});
        text += piece;
    };
    auto sep = [&]() {
        // The test keeps the description from starting with a comma when the first part present is
        // one of the later ones.
        if (!text.isEmpty())
            add(QStringLiteral(", "), plain);
    };
    const BP_CONDITION& c = bp.Condition;
    if (!c.Expr.isEmpty()) {
        add(QStringLiteral("When"), label);
        add(QLatin1Char(' ') + c.Expr, value);
        if (c.TriggerOnChange)
            add(QStringLiteral(" changes"), value);
    }
    if (!c.Task.isEmpty()) {
        // The wording depends on what came before: a task alone reads "Task Main", after a
        // condition "When x>0 in task Main". The skip count works likewise, with "Skip 3" alone
        // and " and 3 skipped" after other text.
        add(text.isEmpty() ? QStringLiteral("Task ") : QStringLiteral(" in task "), label);
        add(c.Task, value);
    }
    if (c.SkipCount > 0) {
        if (!text.isEmpty()) {
            add(QStringLiteral(" and "), label);
            add(QString::number(c.SkipCount) + QStringLiteral(" skipped"), value);
        } else {
            add(QStringLiteral("Skip ") + QString::number(c.SkipCount), value);
        }
        if (c.Reload)
            add(QStringLiteral(" (reload)"), value);
    }
    if (!bp.Actions.ScriptFunc.isEmpty()) {
        sep();
        add(QStringLiteral("call "), label);
        add(bp.Actions.ScriptFunc, value);
    }
    if (!bp.Actions.ConsoleMsg.isEmpty() || !bp.Actions.PopupMsg.isEmpty()) {
        sep();
        add(QStringLiteral("show "), label);
        add(QStringLiteral("message"), value);
    }
    // With a connection the actual type counts and is mentioned unless it is hard; without one the
    // permitted type counts and is mentioned unless it is any.
    const int type = connected ? bp.ImplType : bp.PermittedType;
    if (connected ? type != BP_TYPE_HARD : type != BP_TYPE_ANY) {
        sep();
        add(QStringLiteral("Type="), label);
        add(QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetBPTypeName(type))), value);
    }
    if (!bp.SourceText.isEmpty()) {
        sep();
        add(bp.SourceText, label);
    }
    return text;
}

// ---------------------------------------------------------------- data breakpoints

QString BPREC_GetPropertyText(const CWatchpoint& wp)
{
    static const CWatchpoint none;
    QString out;
    for (int key = 0; key < 7; ++key)
        _AppendItem(out, QString::fromLatin1(g_WPKeys[key]), _WPValueText(wp, key), _WPValueText(none, key));
    return out;
}

CWatchpoint BPREC_ParseWatchpoint(const QString& text)
{
    CWatchpoint wp;
    // Filled by the DataBreakpoint item but used after the loop, because AccessSize comes later in
    // a written line and decides whether the symbol's size matters at all. It stays 0 for a plain
    // address, and BPREC_WatchWholeSymbol then changes nothing.
    U32 symbolBytes = 0;
    for (const QString& item : BPREC_SplitItems(text)) {
        QString key, value;
        if (!_SplitItem(item, &key, &value))
            continue;
        const QString v = _UnquoteValue(value);
        bool ok = true;
        if (key == QLatin1String("DataBreakpoint")) {
            U32 addr = 0;
            const bool prefixed = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
            // Tried in turn: a symbol, a hexadecimal number, a source location. The symbol text is
            // kept only in the first case; the other two keep just the address.
            if (!prefixed && _ResolveSymbol(v, &addr, &symbolBytes)) {
                wp.Addr = addr;
                wp.Symbol = v.left(255);
            } else if (_ReadHex32(v, &addr)) {
                wp.Addr = addr;
            } else {
                CSymQueryLock lock;
                const CSrcLoc loc = CSrcLoc::Parse(v, true);
                const I64 a = loc.IsValid() ? ELFAPI_GetAddrBySrcLoc(loc) : -1;
                // A location without a usable address leaves Addr at its default, while the other
                // items of the line still apply.
                if (a > 0)
                    wp.Addr = U32(a);
            }
        } else if (key == QLatin1String("AddrMask")) {
            _ReadHex32(v, &wp.AddrMask);
        } else if (key == QLatin1String("AccessType")) {
            wp.AccessType = _ReadCode(value, AT_NO_ACCESS + 1, AT_READ_WRITE, "access type", &ok);
        } else if (key == QLatin1String("AccessSize")) {
            const I64 w = ScriptConst::GetValue(value);
            // The bare 3 is accepted because _WPValueText writes that width as a number. Any other
            // unlisted value becomes Automatic and is logged.
            ok = w == AW_ANY || w == AW_BYTE || w == AW_HALF_WORD || w == 3 || w == AW_WORD;
            wp.AccessWidth = ok ? int(w) : AW_ANY;
            if (!ok)
                LOG_WarnMsg(QStringLiteral("configuration error. not a valid access size ") + value);
        } else if (key == QLatin1String("MatchValue")) {
            _ReadHex32(v, &wp.Value);
        } else if (key == QLatin1String("ValueMask")) {
            _ReadHex64(v, &wp.ValueMask);
        } else if (key == QLatin1String("State")) {
            wp.State = _ReadCode(value, BP_STATE_UNKNOWN + 1, BP_STATE_OFF, "breakpoint state", &ok);
        }
    }
    // The line keeps the symbol, not its size: the whole of it is watched as when it was set.
    if (!wp.Symbol.isEmpty())
        BPREC_WatchWholeSymbol(wp, symbolBytes);
    return wp;
}

QString BPREC_GetDescription(const CWatchpoint& wp)
{
    QString text = QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessTypeName(wp.AccessType))) +
                   QLatin1String(", ") +
                   QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessWidthName(wp.AccessWidth)));
    // Set bits of the mask are the ignored ones, so the text shows its complement. Addr 0x20000010
    // with mask 0xF reads "Addr & 0xFFFFFFF0 = 0x20000010".
    if (wp.AddrMask != 0) {
        const U32 c = ~wp.AddrMask;
        text += QStringLiteral(", Addr & 0x%1 = 0x%2").arg(TextUtil::FormatHex(c), TextUtil::FormatHex(wp.Addr & c));
    }
    // An all-ones mask ignores every bit, so there is no value comparison to describe. With
    // 0xFFFFFFFFFFFFFF00 the low byte counts, and a value of 0x12 reads "Value & 0xFF = 0x12".
    if (wp.ValueMask != ~U64(0)) {
        const U64 c = ~wp.ValueMask;
        text += QStringLiteral(", Value & 0x%1 = 0x%2").arg(TextUtil::FormatHex(c), TextUtil::FormatHex(wp.Value & c));
    }
    // A probe out of comparators: the list says which bytes it watches.
    const QString partly = BPREC_PartlyWatchedText(wp.NumBytes, wp.WatchedBytes);
    if (!partly.isEmpty() && wp.State == BP_STATE_ON)
        text += QStringLiteral(", ") + partly;
    return text;
}

WP BPREC_ToDevice(const CWatchpoint& wp)
{
    // Zeroed first, so that the fields not assigned below, Result and WatchedBytes among them, go
    // out as 0. BPREC_FromDevice reads both of them back.
    WP w = {};
    w.Addr = wp.Addr;
    w.AddrMask = wp.AddrMask;
    w.Value = wp.Value;
    w.ValueMask = U32(wp.ValueMask);
    w.State = U32(wp.State);
    w.AccessType = U32(wp.AccessType);
    w.AccessWidth = U32(wp.AccessWidth);
    w.NumBytes = wp.NumBytes;
    w.Flags = wp.Flags;
    w.InList = 1;
    TextUtil::CopyCString(w.Expr, sizeof w.Expr, TextUtil::ToAscii(wp.Symbol));
    return w;
}

// Undoes the narrowing of BPREC_ToDevice. A device mask of 0xFFFFFF00 becomes 0xFFFFFFFFFFFFFF00:
// the added high half is all ones, so those bits stay ignored, as the descriptions expect.
CWatchpoint BPREC_FromDevice(const WP& w)
{
    CWatchpoint wp;
    wp.Addr = w.Addr;
    wp.AddrMask = w.AddrMask;
    wp.Value = w.Value;
    // The device compares 32 bits: an all-ones low half means no comparison at all.
    wp.ValueMask = w.ValueMask == 0xFFFFFFFFu ? ~U64(0) : (U64(0xFFFFFFFFu) << 32) | w.ValueMask;
    wp.State = int(w.State);
    wp.AccessType = int(w.AccessType);
    wp.AccessWidth = int(w.AccessWidth);
    wp.Symbol = QString::fromLatin1(w.Expr);
    wp.Result = w.Result;
    wp.NumBytes = w.NumBytes;
    wp.WatchedBytes = w.WatchedBytes;
    wp.Flags = w.Flags;
    return wp;
}

int BPREC_AccessWidthOfSize(U32 bytes)
{
    switch (bytes) {
    case 1: return AW_BYTE;
    case 2: return AW_HALF_WORD;
    case 3:
    case 4: return AW_WORD;
    default: return AW_ANY;
    }
}

void BPREC_WatchWholeSymbol(CWatchpoint& wp, U32 bytes)
{
    // One byte of the address alone would miss a write to the object's other bytes.
    if (wp.AccessWidth != AW_ANY || bytes == 0)
        return;
    // Set in both outcomes below. By this flag _WPValueText knows to write Automatic in place of a
    // width derived from the object's size.
    wp.Flags |= WP_FLAG_WHOLE_OBJECT;
    const int width = BPREC_AccessWidthOfSize(bytes);
    // The width code serves as the divisor, so it must equal its number of bytes. Two bytes at
    // 0x20000002 get the half-word width; four bytes there leave remainder 2 and set NumBytes to
    // 4, with the width still Automatic.
    if (width != AW_ANY && wp.Addr % U32(width) == 0)
        wp.AccessWidth = width;
    else
        wp.NumBytes = bytes;
}

QString BPREC_PartlyWatchedText(U32 numBytes, U32 watchedBytes)
{
    // No text for 0 watched bytes, nor when all are covered: 12 of 28 is reported, 28 of 28 is
    // not. A record with NumBytes 0 falls under the second test.
    if (watchedBytes == 0 || watchedBytes >= numBytes)
        return QString();
    return QStringLiteral("first %1 of %2 bytes watched").arg(watchedBytes).arg(numBytes);
}

CWatchpoint BPREC_WatchpointOnExpr(const QString& expr, int state, int accessType, int accessWidth, U32 value,
                                   U64 valueMask)
{
    if (expr.trimmed().isEmpty())
        return CWatchpoint();
    const CSymbol sym = EvaluateExpression(expr, EVAL_SCOPE());
    bool valid = false;
    const I64 addr = sym.GetAddr(&valid);
    if (!valid || addr < 0 || sym.GetKind() == SYM_KIND_FUNCTION || !ELF_IsMemLoc(sym.GetLoc()))
        return CWatchpoint();
    CWatchpoint wp;
    wp.Addr = U32(addr);
    wp.AccessType = accessType;
    wp.AccessWidth = accessWidth;
    // Must follow the address and the width: it tests the width for Automatic and the address for
    // alignment.
    BPREC_WatchWholeSymbol(wp, sym.GetSize());
    wp.Value = value;
    wp.ValueMask = valueMask;
    wp.State = state;
    wp.Symbol = QString::fromLatin1(TextUtil::ToAscii(expr)).left(255);
    return wp;
}

// ---------------------------------------------------------------- tracepoints

QString BPREC_GetLocationText(const TP& tp) { return _TPLocationText(tp); }

bool BPREC_ResolveTracepointLocation(const QString& text, U64* addr, bool* symbolic)
{
    // The number itself is not used; the conversion just tells whether the text has the form of
    // one. *symbolic is therefore set even when the location resolves to nothing.
    U32 number = 0;
    *symbolic = !_ReadHex32(text, &number);
    bool valid = false;
    const I64 a = text.trimmed().isEmpty() ? -1 : EvaluateExpression(text, EVAL_SCOPE()).GetAddr(&valid);
    if (valid && a >= 0) {
        *addr = U64(a);
        return true;
    }
    // Second attempt, for texts that are not expressions with an address. If it fails as well,
    // *addr is left untouched.
    const I64 b = text.trimmed().isEmpty() ? -1 : ELFAPI_GetAddrOfText(text);
    if (b < 0)
        return false;
    *addr = U64(b);
    return true;
}

TP BPREC_DefaultTracepoint()
{
    TP tp = {};
    // All ones stands for "no address", because 0 is an address a tracepoint can have.
    tp.Addr = ~U64(0);
    return tp;
}

QString BPREC_GetPropertyText(const TP& tp)
{
    static const TP none = BPREC_DefaultTracepoint();
    static const char* const keys[] = {"Tracepoint", "Type", "State"};
    QString out;
    // The three keys above pair by index with the cases of _TPValueText.
    for (int key = 0; key < 3; ++key)
        _AppendItem(out, QString::fromLatin1(keys[key]), _TPValueText(tp, key), _TPValueText(none, key));
    return out;
}

TP BPREC_ParseTracepoint(const QString& text)
{
    TP tp = BPREC_DefaultTracepoint();
    for (const QString& item : BPREC_SplitItems(text)) {
        QString key, value;
        if (!_SplitItem(item, &key, &value))
            continue;
        const QString v = _UnquoteValue(value);
        bool ok = true;
        if (key == QLatin1String("Tracepoint")) {
            U32 addr = 0;
            const bool prefixed = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
            // A "0x" prefix skips the symbol lookup. "0x8000" sets the address and clears the
            // flag; a name that resolves goes to the other branch, even if it could be read as
            // hexadecimal, and is marked as set from a source line.
            if ((prefixed || !_ResolveSymbol(v, &addr)) && _ReadHex32(v, &addr)) {
                tp.Addr = addr;
                tp.Flags &= ~U32(TP_FLAG_FROM_SRCLOC);
            } else {
                CSymQueryLock lock;
                const CSrcLoc loc = CSrcLoc::Parse(v, true);
                const I64 a = loc.IsValid() ? ELFAPI_GetAddrBySrcLoc(loc) : -1;
                // An unresolved location becomes the "no address" value, yet the flag below is
                // still set.
                tp.Addr = a < 0 ? ~U64(0) : U64(a);
                tp.Flags |= TP_FLAG_FROM_SRCLOC;
            }
        } else if (key == QLatin1String("Type")) {
            I64 op = ScriptConst::GetValue(value);
            // The words the writer uses are matched here in any case and override the constant
            // lookup, which serves other spellings of the type.
            if (v.compare(QLatin1String("Start"), Qt::CaseInsensitive) == 0)
                op = TP_OP_START_TRACE;
            else if (v.compare(QLatin1String("Stop"), Qt::CaseInsensitive) == 0)
                op = TP_OP_STOP_TRACE;
            ok = op == TP_OP_START_TRACE || op == TP_OP_STOP_TRACE;
            tp.Op = ok ? U8(op) : U8(TP_OP_START_TRACE);
            if (!ok)
                LOG_WarnMsg(QStringLiteral("configuration error. not a valid tracepoint operation ") + value);
        } else if (key == QLatin1String("State")) {
            tp.State = U8(_ReadCode(value, BP_STATE_MIXED, BP_STATE_OFF, "breakpoint state", &ok));
        }
    }
    return tp;
}

// ---------------------------------------------------------------- condition

bool BPREC_PassesSkip(I64 skipCount, bool reload, U64 hits)
{
    if (skipCount <= 0)
        return true;
    // hits includes the current one. With a skip count of 3, hits 1 to 3 are passed over and the
    // fourth and all later ones are tested.
    if (!reload)
        return hits > U64(skipCount);
    // With reload the count starts over after each tested hit: a skip count of 3 tests hits 4, 8,
    // 12 and so on.
    return hits % U64(skipCount + 1) == 0;
}

bool BPREC_ValueStops(U64 value, bool triggerOnChange, U64* last)
{
    if (!triggerOnChange) {
        *last = value;
        return value != 0;
    }
    // The first value is recorded without a stop, since there is nothing to compare it with. The
    // values 5, 5, 7 give false, false, true. *last is updated on each call, so a change is
    // measured against the previous hit.
    const bool first = *last == ~U64(0);
    const bool changed = *last != value;
    *last = value;
    return !first && changed;
}

// ---------------------------------------------------------------- keys

U64 BPREC_SourceKey(const CSrcLoc& loc)
{
    return (U64(BP_ROW_SOURCE) << 60) | (U64(loc.FileIndex & 0x0FFFFFFFu) << 32) | loc.Line;
}

U64 BPREC_AddrKey(U32 addr) { return (U64(BP_ROW_ADDR) << 60) | addr; }

// The cast to U32 keeps a negative index from being sign-extended over the kind bits.
U64 BPREC_IndexKey(int kind, int index) { return (U64(kind) << 60) | U32(index); }

// Relies on the kind being in the top 4 bits of each key built above, so a kind must stay below
// 16.
int BPREC_KeyKind(U64 key) { return int(key >> 60); }
