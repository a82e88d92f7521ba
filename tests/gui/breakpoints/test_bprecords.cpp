// The records' text forms and the condition decision.
#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/breakpointwindow.h"

#include <gtest/gtest.h>

namespace {

// Builds a record located by address alone. Everything but Addr and State keeps its default, so
// the texts expected below hold only those two plus what a test sets itself.
CBreakpoint _Addr(U32 addr, int state)
{
    CBreakpoint bp;
    bp.Addr = addr;
    bp.State = state;
    return bp;
}

} // namespace

TEST(BPRecords, PropertyTextWritesOnlyWhatDiffersFromDefault)
{
    EXPECT_EQ(BPREC_GetPropertyText(CBreakpoint()), QString());
    // The address is written as eight hex digits without a prefix: 0x1F00 becomes 00001F00.
    EXPECT_EQ(BPREC_GetPropertyText(_Addr(0x1F00, BP_STATE_ON)),
              QStringLiteral("Breakpoint=00001F00, State=BP_STATE_ON"));
    CBreakpoint src;
    src.SrcLoc = CSrcLoc(2, 41);
    src.PermittedType = BP_TYPE_SOFT;
    src.State = BP_STATE_ON;
    src.Condition.Expr = QStringLiteral("n > 3");
    src.Condition.SkipCount = 2;
    src.ImplType = BP_TYPE_SOFT; // never written
    EXPECT_EQ(BPREC_GetPropertyText(src), QStringLiteral("Breakpoint=2:41:0, Permitted Impl.=BP_TYPE_SOFT, "
                                                         "State=BP_STATE_ON, Condition=\"n > 3\", SkipCount=2"));
}

TEST(BPRecords, PropertyTextReadsBack)
{
    struct CASE
    {
        const char* Text;
        // Signed and wider than 32 bits because -1 is the record's "no address" value, which then
        // can't collide with a real 32-bit address such as 0xFFFFFFFF.
        I64 Addr;
        int Type;
        int State;
        const char* Cond;
        const char* Console;
    };
    // Addresses are hex with or without 0x, and types are taken by name, by enumerator in either
    // case, or by number. "Actual Impl." also lands in PermittedType. 258 is 0x102 and 261 is
    // 0x105: narrowed to a byte before the range check they would pass as 2 and 5, so the full
    // number has to be checked. A missing State reads as BP_STATE_OFF.
    const CASE cases[] = {
        {"Breakpoint=00001F00, State=BP_STATE_ON", 0x1F00, BP_TYPE_ANY, BP_STATE_ON, "", ""},
        {"Breakpoint=0x1F00", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF, "", ""},
        {"Breakpoint=1F00, Permitted Impl.=Hardware", 0x1F00, BP_TYPE_HARD, BP_STATE_OFF, "", ""},
        {"Breakpoint=1F00, Permitted Impl.=bp_type_hard", 0x1F00, BP_TYPE_HARD, BP_STATE_OFF, "", ""},
        {"Breakpoint=1F00, Actual Impl.=1", 0x1F00, BP_TYPE_HARD, BP_STATE_OFF, "", ""},
        // Bad codes fall back with a warning; 258 is not Software.
        {"Breakpoint=1F00, Permitted Impl.=7", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF, "", ""},
        {"Breakpoint=1F00, Permitted Impl.=258", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF, "", ""},
        {"Breakpoint=1F00, State=BP_STATE_DISABLED", 0x1F00, BP_TYPE_ANY, BP_STATE_DISABLED, "", ""},
        {"Breakpoint=1F00, State=261", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF, "", ""},
        // A comma inside quotes stays in its value; a part without "=" is skipped.
        {"Breakpoint=1F00, Condition=\"a(1, 2) == 3\", ConsoleMsg=\"x, y\"", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF,
         "a(1, 2) == 3", "x, y"},
        {"Breakpoint=1F00, junk, Source=abc, Unknown=1", 0x1F00, BP_TYPE_ANY, BP_STATE_OFF, "", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Text);
        const CBreakpoint bp = BPREC_ParseBreakpoint(QString::fromLatin1(c.Text));
        EXPECT_EQ(bp.Addr, c.Addr);
        // Holds for each row, including the one with "Source=abc": an unusable source part must
        // not leave a half-filled location beside the address.
        EXPECT_FALSE(bp.SrcLoc.IsValid());
        EXPECT_EQ(bp.PermittedType, c.Type);
        EXPECT_EQ(bp.State, c.State);
        EXPECT_EQ(bp.Condition.Expr, QString::fromLatin1(c.Cond));
        EXPECT_EQ(bp.Actions.ConsoleMsg, QString::fromLatin1(c.Console));
    }
    // Without a program "2:41:0" is no address (the colons) and names no known file.
    EXPECT_EQ(BPREC_ParseBreakpoint(QStringLiteral("Breakpoint=2:41:0")).Addr, -1);
}

TEST(BPRecords, EveryFieldSurvivesWriteAndRead)
{
    CBreakpoint bp = _Addr(0x08000120, BP_STATE_DISABLED);
    bp.PermittedType = BP_TYPE_HARD;
    // Values equal to a default are left out of the text and would come back right even if the
    // reader ignored their key, so the values here are chosen away from the defaults. The comma in
    // the expression must not end the value.
    bp.Condition = {QStringLiteral("f(a, b) == 1"), QStringLiteral("idle task"), true, true, 5};
    // "popup=1" holds an equals sign, so a part has to be split at its first "=", not at a later
    // one.
    bp.Actions = {QStringLiteral("hit, again"), QStringLiteral("popup=1"), QStringLiteral("OnHit")};
    const CBreakpoint back = BPREC_ParseBreakpoint(BPREC_GetPropertyText(bp));
    EXPECT_EQ(back.Addr, bp.Addr);
    EXPECT_EQ(back.State, bp.State);
    EXPECT_EQ(back.PermittedType, bp.PermittedType);
    EXPECT_EQ(back.Condition.Expr, bp.Condition.Expr);
    EXPECT_EQ(back.Condition.Task, bp.Condition.Task);
    EXPECT_EQ(back.Condition.TriggerOnChange, bp.Condition.TriggerOnChange);
    EXPECT_EQ(back.Condition.Reload, bp.Condition.Reload);
    EXPECT_EQ(back.Condition.SkipCount, bp.Condition.SkipCount);
    EXPECT_EQ(back.Actions.ConsoleMsg, bp.Actions.ConsoleMsg);
    EXPECT_EQ(back.Actions.PopupMsg, bp.Actions.PopupMsg);
    EXPECT_EQ(back.Actions.ScriptFunc, bp.Actions.ScriptFunc);
}

// Every text a breakpoint carries reads back as written from its line of the user file, whatever white space,
// quotes, backslashes and line breaks it holds; the line stays one line.
TEST(BPRecords, TextsReadBackFromTheirLineAsWritten)
{
    // UTF-16 literals carry U+00A0 and U+2028 without depending on the source file's encoding.
    // "\\n literal" is a backslash followed by the letter n. Unless the writer escapes the
    // backslash, the reader would turn the pair into a line break.
    const char16_t* const texts[] = {
        u"s\v", // a fuzz finding: written bare, the vertical tab was trimmed away
        u"page\f",      u"\fpage",      u"nbsp\u00A0", u"\u00A0lead",  u"  two leading", u"trailing  ",
        u"tab\tinside", u"line\nbreak", u"cr\rhere",   u"\u2028sep",   u"say \"hi\"",    u"\"quoted\"",
        u"\"",          u"back\\slash", u"ends in \\", u"\\n literal", u"a, b = c",      u"x",
    };
    for (const char16_t* t : texts) {
        const QString text = QString::fromUtf16(t);
        SCOPED_TRACE(text.toStdString());
        CBreakpoint bp = _Addr(0x1F00, BP_STATE_ON);
        // The same text goes into all five text fields, so a key that skips the quoting or
        // escaping fails on its own.
        bp.Condition = {text, text, false, false, 0};
        bp.Actions = {text, text, text};
        const QString line = BPREC_GetPropertyText(bp);
        // The user file holds one record per line, so a raw break inside a value would cut the
        // record in two.
        EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) << line.toStdString();
        // The line is read once bare and once inside an outer pair of quotes. BPREC_UserFileLine
        // has to take off that outer pair without touching the quotes and escapes of the values
        // within.
        for (const QString& read : {line, QLatin1Char('"') + line + QLatin1Char('"')}) {
            const CBreakpoint back = BPREC_ParseBreakpoint(BPREC_UserFileLine(read));
            EXPECT_EQ(back.Addr, bp.Addr);
            EXPECT_EQ(back.Condition.Expr, text);
            EXPECT_EQ(back.Condition.Task, text);
            EXPECT_EQ(back.Actions.ConsoleMsg, text);
            EXPECT_EQ(back.Actions.PopupMsg, text);
            EXPECT_EQ(back.Actions.ScriptFunc, text);
        }
    }
    // A backslash before any other character stays, as lines written by hand have it.
    EXPECT_EQ(BPREC_ParseBreakpoint(QStringLiteral("Breakpoint=1F00, Condition=\"c == '\\t'\"")).Condition.Expr,
              QStringLiteral("c == '\\t'"));
}

TEST(BPRecords, TakeDefaultsKeepsPresentSettings)
{
    // The second argument only fills gaps in the first. State and Expr are already set in "have"
    // and win over the restored ones, while SkipCount is still at its default and becomes 4.
    CBreakpoint have = _Addr(0x100, BP_STATE_ON);
    have.Condition.Expr = QStringLiteral("x == 1");
    CBreakpoint restored = _Addr(0x100, BP_STATE_DISABLED);
    restored.Condition.Expr = QStringLiteral("x == 2");
    restored.Condition.SkipCount = 4;
    BPREC_TakeDefaultsFrom(have, restored);
    EXPECT_EQ(have.State, BP_STATE_ON);
    EXPECT_EQ(have.Condition.Expr, QStringLiteral("x == 1"));
    EXPECT_EQ(have.Condition.SkipCount, 4u);
}

TEST(BPRecords, DescriptionPiecesAndRanges)
{
    CBreakpoint bp;
    // An implementation type alone adds nothing to the description: the type is named only once
    // PermittedType has been narrowed, as in "typed" further down.
    bp.ImplType = BP_TYPE_HARD;
    QList<COLOR_RANGE> ranges;
    EXPECT_EQ(BPREC_GetDescription(bp, true, &ranges), QString());
    EXPECT_TRUE(ranges.isEmpty());
    bp.Condition.Expr = QStringLiteral("count == 10");
    bp.Condition.SkipCount = 2;
    bp.Condition.Reload = true;
    bp.Actions.ConsoleMsg = QStringLiteral("m");
    bp.SourceText = QStringLiteral("i++;");
    // The skip count joins the condition with "and", while later pieces are set off by commas. The
    // console message shows up as "show message", not by its own text "m".
    EXPECT_EQ(BPREC_GetDescription(bp, true, &ranges),
              QStringLiteral("When count == 10 and 2 skipped (reload), show message, i++;"));
    // "When" is a label: the first range starts at 0 with its length.
    ASSERT_FALSE(ranges.isEmpty());
    // The ASSERT above leaves the test when the list is empty, since indexing an empty QList is
    // not allowed.
    EXPECT_EQ(ranges[0].Start, 0);
    EXPECT_EQ(ranges[0].Length, 4);
    CBreakpoint typed;
    typed.ImplType = BP_TYPE_SOFT;
    typed.PermittedType = BP_TYPE_HARD;
    typed.Condition.Task = QStringLiteral("main");
    // The flag picks which type is named: true gives ImplType (Software), false gives
    // PermittedType (Hardware). The ranges pointer may be null when the caller needs only the
    // text.
    EXPECT_EQ(BPREC_GetDescription(typed, true, nullptr), QStringLiteral("Task main, Type=Software"));
    EXPECT_EQ(BPREC_GetDescription(typed, false, nullptr), QStringLiteral("Task main, Type=Hardware"));
}

TEST(BPRecords, DataBreakpointText)
{
    EXPECT_EQ(BPREC_GetPropertyText(CWatchpoint()), QString());
    CWatchpoint wp;
    wp.Addr = 0x2000;
    wp.AccessType = AT_READ_WRITE;
    wp.State = BP_STATE_ON;
    // State is written here as "On", whereas a code breakpoint writes BP_STATE_ON. Width and mask
    // are at their defaults and stay out.
    EXPECT_EQ(BPREC_GetPropertyText(wp), QStringLiteral("DataBreakpoint=00002000, AccessType=Read/Write, State=On"));
    struct CASE
    {
        const char* Text;
        int Type;
        int Width;
        int State;
        // A set bit means that bit of the value is ignored, so all ones, the default, compares
        // nothing.
        U64 Mask;
    };
    // A missing AccessType and a bad one differ: without the key the type is write-only, but codes
    // 9 and 258 give read/write. A size of 9 falls back to AW_ANY, while 3 is kept although it has
    // no name. A missing State reads as BP_STATE_UNKNOWN.
    const CASE cases[] = {
        {"DataBreakpoint=00002000, AccessType=Read/Write, State=On", AT_READ_WRITE, AW_ANY, BP_STATE_ON, ~U64(0)},
        {"DataBreakpoint=2000, State=BP_STATE_ON", AT_WRITE_ONLY, AW_ANY, BP_STATE_ON, ~U64(0)},
        {"DataBreakpoint=2000, State=1, AccessSize=3", AT_WRITE_ONLY, 3, BP_STATE_ON, ~U64(0)},
        {"DataBreakpoint=2000, AccessType=9, AccessSize=9", AT_READ_WRITE, AW_ANY, BP_STATE_UNKNOWN, ~U64(0)},
        {"DataBreakpoint=2000, AccessType=258", AT_READ_WRITE, AW_ANY, BP_STATE_UNKNOWN, ~U64(0)},
        {"DataBreakpoint=2000, ValueMask=FFFFFFFF0000FFFF", AT_WRITE_ONLY, AW_ANY, BP_STATE_UNKNOWN,
         0xFFFFFFFF0000FFFFull},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Text);
        const CWatchpoint r = BPREC_ParseWatchpoint(QString::fromLatin1(c.Text));
        EXPECT_EQ(r.Addr, 0x2000u);
        EXPECT_EQ(r.AccessType, c.Type);
        EXPECT_EQ(r.AccessWidth, c.Width);
        EXPECT_EQ(r.State, c.State);
        EXPECT_EQ(r.ValueMask, c.Mask);
    }
    // The width without a name is written as its number, so that it reads back.
    EXPECT_EQ(BPREC_GetPropertyText(BPREC_ParseWatchpoint(QStringLiteral("DataBreakpoint=2000, AccessSize=3"))),
              QStringLiteral("DataBreakpoint=00002000, AccessSize=3"));
    // Unlike a code breakpoint, a default data breakpoint still has a description, since access
    // type and width are named even at their defaults.
    EXPECT_EQ(BPREC_GetDescription(CWatchpoint()), QStringLiteral("Write, Automatic"));
    // The device compares 32 bits: the high half of the mask does not travel, and comes back as ignored.
    CWatchpoint masked = wp;
    // Only bits 4 to 7 are clear, so only they are compared. The low half travels as 0xFFFFFF0F,
    // and filling the high half with ones on the way back restores the same 64-bit mask.
    masked.ValueMask = 0xFFFFFFFFFFFFFF0Full;
    const WP dev = BPREC_ToDevice(masked);
    EXPECT_EQ(dev.ValueMask, 0xFFFFFF0Fu);
    EXPECT_EQ(BPREC_FromDevice(dev).ValueMask, masked.ValueMask);
    // The default mask must come back as 64 ones, not 32. Otherwise it would no longer equal the
    // default and would be written into the text.
    EXPECT_EQ(BPREC_FromDevice(BPREC_ToDevice(wp)).ValueMask, ~U64(0));
    // The bytes of an object no width covers travel to the device; the list says how many a probe watches when
    // it watches only some.
    CWatchpoint whole = wp;
    whole.NumBytes = 28;
    WP listed = BPREC_ToDevice(whole);
    EXPECT_EQ(listed.NumBytes, 28u);
    // With 12 of 28 bytes watched the description adds a note. Once WatchedBytes equals NumBytes,
    // as below, the note goes away.
    listed.WatchedBytes = 12;
    EXPECT_EQ(BPREC_GetDescription(BPREC_FromDevice(listed)),
              QStringLiteral("Read/Write, Automatic, first 12 of 28 bytes watched"));
    listed.WatchedBytes = 28;
    EXPECT_EQ(BPREC_GetDescription(BPREC_FromDevice(listed)), QStringLiteral("Read/Write, Automatic"));
}

TEST(BPRecords, TracepointText)
{
    EXPECT_EQ(BPREC_GetPropertyText(BPREC_DefaultTracepoint()), QString());
    TP tp = BPREC_DefaultTracepoint();
    tp.Addr = 0x1F00;
    tp.State = BP_STATE_ON;
    // A tracepoint address carries the 0x prefix, unlike the other two kinds of record.
    EXPECT_EQ(BPREC_GetPropertyText(tp), QStringLiteral("Tracepoint=0x00001F00, State=On"));
    // The short name, the enumerator name and the number all have to read as the same operation.
    for (const char* type : {"Stop", "TP_OP_STOP_TRACE", "1"}) {
        const TP r = BPREC_ParseTracepoint(QStringLiteral("Tracepoint=0x1F00, Type=") + QLatin1String(type));
        EXPECT_EQ(r.Op, TP_OP_STOP_TRACE) << type;
        EXPECT_EQ(r.Addr, 0x1F00u);
    }
    EXPECT_EQ(BPREC_ParseTracepoint(QStringLiteral("Tracepoint=0x1F00, Type=2")).Op, TP_OP_START_TRACE);
    // Without a Tracepoint key the address stays at 64 ones, which no 32-bit address can equal, so
    // address 0 remains usable.
    EXPECT_EQ(BPREC_ParseTracepoint(QStringLiteral("Type=Stop")).Addr, ~U64(0));
}

TEST(BPRecords, SkipCountDecidesWhichHitsAreTested)
{
    // Entry h - 1 belongs to hit h, as hits count from 1. With a skip of 3, hits 1 to 3 are passed
    // over and hit 4 is tested. Without reload each later hit is tested too; with reload the count
    // starts again, so the next one is hit 8, a period of skip + 1.
    const bool plain[] = {false, false, false, true, true, true, true, true};
    const bool reload[] = {false, false, false, true, false, false, false, true};
    for (U64 h = 1; h <= 8; ++h) {
        EXPECT_EQ(BPREC_PassesSkip(3, false, h), plain[h - 1]) << h;
        EXPECT_EQ(BPREC_PassesSkip(3, true, h), reload[h - 1]) << h;
        EXPECT_TRUE(BPREC_PassesSkip(0, false, h));
    }
}

TEST(BPRecords, ConditionValueCountsAllBits)
{
    // All ones stands for "no value seen yet". The calls share this variable, so their order
    // matters.
    U64 last = ~U64(0);
    EXPECT_TRUE(BPREC_ValueStops(U64(1) << 32, false, &last)); // not the low 32 bits alone
    EXPECT_FALSE(BPREC_ValueStops(0, false, &last));
    last = ~U64(0);
    EXPECT_FALSE(BPREC_ValueStops(5, true, &last)); // the first value never stops
    EXPECT_FALSE(BPREC_ValueStops(5, true, &last));
    // The previous call left 5 in last. The new value has the same low 32 bits and differs only in
    // bit 40, so a 32-bit comparison would miss the change.
    EXPECT_TRUE(BPREC_ValueStops(U64(5) | (U64(1) << 40), true, &last));
}

namespace {
// Stands in for the expression evaluator with a preset answer. A result of 1 means the value
// counts, 0 that the expression did not parse, and a negative one that evaluation failed.
class CFakeEval : public IBPConditionEvaluator
{
public:
    int Result = 1;
    U64 Value = 0;
    int Calls = 0;
    int Evaluate(const QString&, U64* value, QString* error) override
    {
        ++Calls;
        *value = Value;
        // Only a failed evaluation sets the error text. A result of 0 leaves it empty, which the
        // error check in HaltDecision relies on.
        if (Result < 0)
            *error = QStringLiteral("no such symbol");
        return Result;
    }
};
} // namespace

TEST(BPRecords, HaltDecision)
{
    struct CASE
    {
        const char* Name;
        int State;
        U32 Skip;
        const char* Expr;
        int EvalResult;
        U64 Value;
        U64 Hits;
        // The expected return of BPWIN_DecideHalt: true when the halt is kept.
        bool Stands;
    };
    // A halt is dropped only for a skipped hit or a condition that evaluates to zero; both
    // failures keep it. With a skip of 2, hit 2 is dropped and hit 3 stands. The rows without an
    // expression carry Value 0 yet stand, so the evaluator's answer must not count there.
    const CASE cases[] = {
        {"unknown record", BP_STATE_OFF, 0, "", 1, 0, 1, true},
        {"no condition", BP_STATE_ON, 0, "", 1, 0, 1, true},
        {"skipped hit", BP_STATE_ON, 2, "", 1, 0, 2, false},
        {"hit after skip", BP_STATE_ON, 2, "", 1, 0, 3, true},
        {"condition true", BP_STATE_ON, 0, "n == 3", 1, 1, 1, true},
        {"condition false", BP_STATE_ON, 0, "n == 3", 1, 0, 1, false},
        {"parse error", BP_STATE_ON, 0, "n ==", 0, 0, 1, true},
        {"evaluation error stops", BP_STATE_ON, 0, "nosuch", -1, 0, 1, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        CBreakpoint bp;
        // BP_STATE_OFF marks the row without a known record: bp then stays default-built, with no
        // address.
        if (c.State != BP_STATE_OFF)
            bp = _Addr(0x100, c.State);
        bp.Condition.SkipCount = c.Skip;
        bp.Condition.Expr = QString::fromLatin1(c.Expr);
        CFakeEval eval;
        eval.Result = c.EvalResult;
        eval.Value = c.Value;
        QString error;
        EXPECT_EQ(BPWIN_DecideHalt(bp, c.Hits, &eval, &error), c.Stands);
        // A parse error (result 0) keeps the halt without a message; only the negative result has
        // to hand its text on to the caller.
        EXPECT_EQ(error.isEmpty(), c.EvalResult >= 0);
    }
}

TEST(BPRecords, KeysNameKindAndLocation)
{
    // (1, 100) and (2, 69) met under file * 31 + line; addresses met source keys.
    EXPECT_NE(BPREC_SourceKey(CSrcLoc(1, 100)), BPREC_SourceKey(CSrcLoc(2, 69)));
    // Uses the low 32 bits of a source key as an address. The keys must still differ, so the kind
    // has to be told apart outside those bits.
    EXPECT_NE(BPREC_SourceKey(CSrcLoc(1, 100)), BPREC_AddrKey(U32(BPREC_SourceKey(CSrcLoc(1, 100)))));
    EXPECT_EQ(BPREC_KeyKind(BPREC_SourceKey(CSrcLoc(7, 1))), BP_ROW_SOURCE);
    // The highest 32-bit address must not spill into the part of the key that holds the kind.
    EXPECT_EQ(BPREC_KeyKind(BPREC_AddrKey(0xFFFFFFFF)), BP_ROW_ADDR);
}
