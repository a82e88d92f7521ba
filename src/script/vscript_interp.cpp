/*
 * Runs a small C-like language straight from its text: a statement is read again each time it is
 * performed, and no intermediate form is built. SCR_Create places the context in the caller's
 * arena, the host then registers constants and API prototypes, SCR_ParseProgram notes where
 * function bodies start, and SCR_CallByName or SCR_CallWithArgs run one. The reading routines
 * share the position in the context and take an exec flag; with false they move over the text
 * without effects. The arena's low end holds what lasts, its high end the locals of running calls.
 * A failure sets ErrorFlag, after which _Skip refuses and the readers unwind.
 */
#include "script/vscript_interp.h"

#include "script/vscript_lexer.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using ScrLex::Cursor;

// Both bucket counts set the size of pointer tables that SCR_Create takes from the arena: with
// 8-byte pointers 512 + 256 entries cost 6144 bytes.
constexpr int GLOBAL_BUCKETS = 512;
constexpr int LITERAL_BUCKETS = 256;
// Has to be a power of two, because the rounding below works with a bit mask.
constexpr size_t ALIGNMENT = 8;

// Results of reading a statement.
enum
{
    // The statement was read to its end, performed or not, and the position is behind it.
    STMT_OK,
    // Reading ended early. This comes with ErrorFlag set, or without it when the stop flag ended
    // the reading; _RunBody tells the two apart.
    STMT_FAIL,
    // A return was performed. The position stays in the middle of the body, which does no harm
    // since CallState puts the caller's position back.
    STMT_RETURN
};

// An expression value; pStr is set for a string literal (its bytes, NUL-terminated in the arena when
// the literal was read executing).
struct VALUE
{
    I64 v = 0;
    const char* pStr = nullptr;
};

// ---------------------------------------------------------------- errors

void _Report(SCR_CONTEXT* c, const char* text)
{
    // The text is kept by pointer, so it must be a literal or the context's own buffer. The
    // callback runs before anything unwinds, so c->Line is still the line of the fault and not
    // that of a caller.
    c->ErrorFlag = 1;
    c->sError = text;
    if (c->pfnError)
        c->pfnError(c);
}

// Errors of resources and limits: they end the running call wherever they happen.
void _ReportFatal(SCR_CONTEXT* c, const char* text)
{
    // Set before the report so that _ReadCall, which forgives a failed argument of a call
    // statement, does not clear this error and carry on.
    c->FatalError = 1;
    _Report(c, text);
}

// Formats into a buffer of the context because sError still points at the text after this function
// has returned.
void _ReportInt(SCR_CONTEXT* c, const char* format, int value)
{
    std::snprintf(c->acErrorText, sizeof(c->acErrorText), format, value);
    _Report(c, c->acErrorText);
}

void _ReportExpected(SCR_CONTEXT* c, char ch) { _ReportInt(c, "Expected a '%c'", ch); }

// ---------------------------------------------------------------- arena

U8* _AlignUp(U8* p)
{
    // Adding 7 and clearing the low three bits rounds up: 0x1003 becomes 0x1008, and 0x1008 stays
    // as it is.
    return reinterpret_cast<U8*>((reinterpret_cast<uintptr_t>(p) + (ALIGNMENT - 1)) & ~uintptr_t(ALIGNMENT - 1));
}

U8* _AlignDown(U8* p) { return reinterpret_cast<U8*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(ALIGNMENT - 1)); }

// Space that the high end gave back may hold old bytes, so both ends hand out cleared memory.
void* _AllocLow(SCR_CONTEXT* c, size_t size)
{
    // Rounding up can carry p past pHigh. That is tested before the subtraction, whose negative
    // result would turn into a huge size_t and pass the size test.
    U8* p = _AlignUp(c->pLow);
    if (p > c->pHigh || size_t(c->pHigh - p) < size)
        return nullptr;
    c->pLow = p + size;
    std::memset(p, 0, size);
    return p;
}

// Takes space from the top downwards. Single blocks are not given back; CallState resets pHigh
// when a call ends and so frees all of them at once.
void* _AllocHigh(SCR_CONTEXT* c, size_t size)
{
    if (size_t(c->pHigh - c->pLow) < size)
        return nullptr;
    // Rounding down may cross pLow although the size test passed: with pLow 0x1004, pHigh 0x1010
    // and size 12 the start 0x1004 is rounded to 0x1000, hence the second test.
    U8* p = _AlignDown(c->pHigh - size);
    if (p < c->pLow)
        return nullptr;
    c->pHigh = p;
    std::memset(p, 0, size);
    return p;
}

// The choice of the end is a choice of lifetime: low lasts as long as the arena, high until the
// running script call ends.
void* _Alloc(SCR_CONTEXT* c, size_t size, bool high) { return high ? _AllocHigh(c, size) : _AllocLow(c, size); }

// Copies bytes that lie in the script text without a terminator and adds one. Length 0 is allowed
// and gives an empty string for nameless type objects.
const char* _CopyName(SCR_CONTEXT* c, const char* name, int length, bool high)
{
    char* p = static_cast<char*>(_Alloc(c, size_t(length) + 1, high));
    if (!p)
        return nullptr;
    std::memcpy(p, name, size_t(length));
    p[length] = 0;
    return p;
}

// A new object with a copy of its name; null when there is no room.
SCR_OBJECT* _NewObject(SCR_CONTEXT* c, int kind, const char* name, int length, bool high)
{
    const char* copy = _CopyName(c, name, length, high);
    if (!copy)
        return nullptr;
    auto* o = static_cast<SCR_OBJECT*>(_Alloc(c, sizeof(SCR_OBJECT), high));
    if (!o)
        return nullptr;
    // The allocators return cleared memory, so the fields not set here (links, type, storage,
    // flags, body) are null or 0, and callers rely on that.
    o->sName = copy;
    o->NameLength = length;
    o->Kind = kind;
    return o;
}

// ---------------------------------------------------------------- names

U32 _HashName(const char* p, int length)
{
    // This is the 32-bit FNV-1a hash. The cast to U8 keeps bytes above 127 from being
    // sign-extended, so the result does not depend on the signedness of char.
    U32 h = 2166136261u;
    for (int i = 0; i < length; ++i)
        h = (h ^ U8(p[i])) * 16777619u;
    return h;
}

bool _NameIs(const SCR_OBJECT* o, const char* name, int length)
{
    // The lengths are compared first, so "int" does not match a longer name that starts with it
    // and memcmp stays within both names.
    return o->NameLength == length && std::memcmp(o->sName, name, size_t(length)) == 0;
}

// Registration order decides between equal names, so a name joins the end of its chain.
void _AppendGlobal(SCR_CONTEXT* c, SCR_OBJECT* o)
{
    o->pNext = nullptr;
    if (c->pLastGlobal)
        c->pLastGlobal->pNext = o;
    else
        c->pFirstGlobal = o;
    c->pLastGlobal = o;
    // A nameless object is kept on the list but not indexed, as SCR_Lookup refuses length 0.
    if (o->NameLength == 0)
        return;
    // Walking a pointer to the link, not to the object, lets an empty bucket and the end of a
    // chain be handled by the same assignment.
    SCR_OBJECT** link = &c->apGlobalIndex[_HashName(o->sName, o->NameLength) % GLOBAL_BUCKETS];
    while (*link)
        link = &(*link)->pHashNext;
    *link = o;
}

// Locals have no hash index; SCR_Lookup walks this list from the front. Of two locals with the
// same name in one call the one declared first is therefore found.
void _AppendLocal(SCR_CONTEXT* c, SCR_OBJECT* o)
{
    o->pNext = nullptr;
    if (c->pLastLocal)
        c->pLastLocal->pNext = o;
    else
        c->pFirstLocal = o;
    c->pLastLocal = o;
}

SCR_OBJECT* _FindGlobal(SCR_CONTEXT* c, const char* name, int length)
{
    // Different names can share a bucket, so the name itself decides. The walk starts at the
    // oldest entry, and the first registration of a name wins.
    for (SCR_OBJECT* o = c->apGlobalIndex[_HashName(name, length) % GLOBAL_BUCKETS]; o; o = o->pHashNext)
        if (_NameIs(o, name, length))
            return o;
    return nullptr;
}

bool _IsTypeName(const SCR_OBJECT* o)
{
    // Accepts null, so the result of a failed lookup can be passed in directly.
    return o && (o->Kind == SCR_KIND_BASE_TYPE || o->Kind == SCR_KIND_QUALIFIER || o->Kind == SCR_KIND_ATTRIBUTE);
}

// Keywords are not objects in the name tables, so a lookup cannot reveal them. Declarations ask
// here to keep a variable, parameter or function from being called "while".
bool _IsKeywordAt(const char* p)
{
    static const char* const keywords[] = {"return", "if", "else", "while", "do", "for"};
    for (const char* k : keywords)
        if (ScrLex::IsKeyword(p, k))
            return true;
    return false;
}

// Value depends on the kind: the size in bytes for a base type, the SCR_ code for a qualifier or
// attribute.
SCR_OBJECT* _AddPredefined(SCR_CONTEXT* c, int kind, const char* name, I64 value)
{
    SCR_OBJECT* o = _NewObject(c, kind, name, int(std::strlen(name)), false);
    if (o) {
        o->Value = value;
        _AppendGlobal(c, o);
    }
    return o;
}

bool _AddListEntry(SCR_CONTEXT* c, SCR_OBJECT* owner, SCR_OBJECT* item)
{
    auto* e = static_cast<SCR_LIST_ENTRY*>(_AllocLow(c, sizeof(SCR_LIST_ENTRY)));
    if (!e) {
        _ReportFatal(c, "Out of memory.");
        return false;
    }
    e->pItem = item;
    // New entries go to the front, so the list runs from the last one added to the first.
    e->pNext = owner->pQualifiers;
    owner->pQualifiers = e;
    return true;
}

// ---------------------------------------------------------------- reading position

Cursor _GetCursor(const SCR_CONTEXT* c) { return Cursor{c->pPos, c->pLineStart, c->Line}; }

// The three fields belong together. Putting back pPos alone would leave errors reported with the
// line of another place.
void _SetCursor(SCR_CONTEXT* c, const Cursor& cur)
{
    c->pPos = cur.pPos;
    c->pLineStart = cur.pLineStart;
    c->Line = cur.Line;
}

// Every reading routine starts here: it refuses once an error or the stop flag is set, then skips
// blanks and comments.
bool _Skip(SCR_CONTEXT* c)
{
    // This test is what ends a run: once a flag is set the readers get false here and return
    // through all levels without another report.
    if (c->ErrorFlag || c->StopFlag)
        return false;
    Cursor cur = _GetCursor(c);
    const ScrLex::SKIP_RESULT r = ScrLex::SkipBlanks(cur);
    // Written back before the error is reported, so that the callback sees the line the scan had
    // reached.
    _SetCursor(c, cur);
    if (r != ScrLex::SKIP_OK) {
        _Report(c, "C-comment has not been closed properly");
        return false;
    }
    return true;
}

bool _Expect(SCR_CONTEXT* c, char ch)
{
    // A false from here can mean an earlier error or a stop, so nothing new is reported. On a
    // wrong character the position stays on it.
    if (!_Skip(c))
        return false;
    if (*c->pPos != ch) {
        _ReportExpected(c, ch);
        return false;
    }
    ++c->pPos;
    return true;
}

// Counts nested statements, expressions and calls; beyond the bound the reading fails, so the native
// stack stays small whatever the text.
class NestingGuard
{
public:
    explicit NestingGuard(SCR_CONTEXT* c)
        : m_c(c)
    {
        // The count goes up even when the limit is passed, because the destructor takes it down in
        // either case.
        m_ok = ++c->Nesting <= SCR_MAX_NESTING;
        // An error already recorded is kept; a second report would replace its message.
        if (!m_ok && !c->ErrorFlag)
            _ReportFatal(c, "statements or expressions nested too deeply.");
    }
    ~NestingGuard() { --m_c->Nesting; }
    bool Ok() const { return m_ok; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    SCR_CONTEXT* m_c;
    bool m_ok;
};

// The caller's reading state, restored when a call ends, also when an exception passes through.
class CallState
{
public:
    // Has to be constructed before the callee's locals are set up, since it captures the caller's
    // lists and high mark as they are at that moment.
    explicit CallState(SCR_CONTEXT* c)
        : m_c(c)
        , m_cursor(_GetCursor(c))
        , m_pHigh(c->pHigh)
        , m_pFirstLocal(c->pFirstLocal)
        , m_pLastLocal(c->pLastLocal)
        , m_returned(c->Returned)
        , m_returnValue(c->ReturnValue)
    {
        ++c->CallDepth;
    }
    // Resetting pHigh frees the callee's variables in one step, so nothing allocated there may be
    // kept beyond the call. The low end is left alone, which keeps cached string literals.
    // ErrorFlag and StopFlag are left too, and so reach the caller.
    ~CallState()
    {
        _SetCursor(m_c, m_cursor);
        m_c->pHigh = m_pHigh;
        m_c->pFirstLocal = m_pFirstLocal;
        m_c->pLastLocal = m_pLastLocal;
        m_c->Returned = m_returned;
        m_c->ReturnValue = m_returnValue;
        --m_c->CallDepth;
    }
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

private:
    SCR_CONTEXT* m_c;
    Cursor m_cursor;
    U8* m_pHigh;
    SCR_OBJECT* m_pFirstLocal;
    SCR_OBJECT* m_pLastLocal;
    int m_returned;
    I64 m_returnValue;
};

// ---------------------------------------------------------------- headers

// Reads "[qualifier]* base-type" and returns the base type with the signedness flags the
// qualifiers leave; nullptr once an error is reported. Parameter lists see only the globals,
// declarations in a body the locals as well.
SCR_OBJECT* _ReadBaseType(SCR_CONTEXT* c, bool withLocals, int* pFlags)
{
    *pFlags = 0;
    for (;;) {
        if (!_Skip(c))
            return nullptr;
        const int n = ScrLex::NameLength(c->pPos);
        SCR_OBJECT* o = nullptr;
        // Where no name starts, o stays null and the test below reports the syntax error.
        if (n)
            o = withLocals ? SCR_Lookup(c, c->pPos, n) : _FindGlobal(c, c->pPos, n);
        if (!o || (o->Kind != SCR_KIND_QUALIFIER && o->Kind != SCR_KIND_BASE_TYPE)) {
            _Report(c, "syntax error.");
            return nullptr;
        }
        c->pPos += n;
        if (o->Kind == SCR_KIND_BASE_TYPE)
            return o;
        // Of the qualifiers only signedness has an effect, and the last one counts: "const
        // unsigned char" sets the flag, "unsigned signed int" clears it again. const and volatile
        // are read over.
        if (o->Value == SCR_UNSIGNED)
            *pFlags |= SCR_FLAG_UNSIGNED;
        else if (o->Value == SCR_SIGNED)
            *pFlags &= ~SCR_FLAG_UNSIGNED;
    }
}

// Reads one parameter declaration (qualifiers, base type, optional "*", name) and appends it.
bool _ReadParameter(SCR_CONTEXT* c, SCR_OBJECT* fn, SCR_OBJECT** ppLast)
{
    // Parameter objects are part of the function and live in the low end. They act as patterns:
    // _CallScript copies them for each call and gives the copies their storage.
    int flags = 0;
    SCR_OBJECT* base = _ReadBaseType(c, false, &flags);
    if (!base || !_Skip(c))
        return false;
    const bool pointer = *c->pPos == '*';
    if (pointer) {
        if (base->Value == 0) { // void* is no parameter type
            _Report(c, "syntax error.");
            return false;
        }
        ++c->pPos;
        if (!_Skip(c))
            return false;
    }
    const int n = ScrLex::NameLength(c->pPos);
    if (n == 0 || _IsKeywordAt(c->pPos)) {
        _Report(c, "expected an identifier.");
        return false;
    }
    // _ReadCall fills one argument slot per parameter, so NumParams must not pass the number of
    // slots.
    if (fn->NumParams >= SCR_MAX_ARGS) {
        _Report(c, "too many parameters.");
        return false;
    }
    SCR_OBJECT* p = _NewObject(c, SCR_KIND_VARIABLE, c->pPos, n, false);
    SCR_OBJECT* type = base;
    if (p && pointer) {
        type = _NewObject(c, SCR_KIND_POINTER_TYPE, "", 0, false);
        if (type)
            type->pType = base;
    }
    if (!p || !type) {
        _ReportFatal(c, "out of memory.");
        return false;
    }
    // The position moves only now because the name was copied from it above.
    c->pPos += n;
    p->pType = type;
    p->Flags = flags;
    // Parameters are chained in the order written; _CallScript pairs them with the slots in that
    // order.
    if (*ppLast)
        (*ppLast)->pNext = p;
    else
        fn->pFirstParam = p;
    *ppLast = p;
    ++fn->NumParams;
    return true;
}

// Reads "[__api__]* [qualifier]* base-type name ( parameters )" at the current position.
SCR_OBJECT* _ReadHeader(SCR_CONTEXT* c, bool* pIsApi)
{
    *pIsApi = false;
    SCR_OBJECT* attribute = nullptr;
    SCR_OBJECT* base = nullptr;
    // Attributes and qualifiers may come in any order before the base type. The qualifiers of a
    // return type are accepted but not recorded.
    while (!base) {
        if (!_Skip(c))
            return nullptr;
        const int n = ScrLex::NameLength(c->pPos);
        SCR_OBJECT* o = n ? _FindGlobal(c, c->pPos, n) : nullptr;
        if (!_IsTypeName(o)) {
            _Report(c, "syntax error.");
            return nullptr;
        }
        c->pPos += n;
        if (o->Kind == SCR_KIND_BASE_TYPE)
            base = o;
        else if (o->Kind == SCR_KIND_ATTRIBUTE)
            attribute = o;
    }
    if (!_Skip(c))
        return nullptr;
    const int n = ScrLex::NameLength(c->pPos);
    if (n == 0 || _IsKeywordAt(c->pPos)) {
        _Report(c, "expected an identifier.");
        return nullptr;
    }
    // The function is not in the global list yet. The callers append it once the rest has been
    // read, so a half-read header cannot be found by name.
    SCR_OBJECT* fn = _NewObject(c, SCR_KIND_FUNCTION, c->pPos, n, false);
    SCR_OBJECT* ret = fn ? _NewObject(c, SCR_KIND_RETURN_TYPE, "", 0, false) : nullptr;
    if (!fn || !ret) {
        _ReportFatal(c, "out of memory.");
        return nullptr;
    }
    c->pPos += n;
    ret->pType = base;
    fn->pType = ret;
    if (attribute) {
        *pIsApi = true;
        if (!_AddListEntry(c, fn, attribute))
            return nullptr;
    }
    if (!_Expect(c, '('))
        return nullptr;
    // "(void)" declares no parameters, as does "()".
    if (!_Skip(c))
        return nullptr;
    // "void" is ambiguous here: it can stand for an empty list or begin a parameter. It is read
    // ahead, and unless ")" follows the cursor goes back and the word is read again as a type.
    if (ScrLex::IsKeyword(c->pPos, "void")) {
        const Cursor before = _GetCursor(c);
        c->pPos += 4;
        if (!_Skip(c))
            return nullptr;
        if (*c->pPos == ')') {
            ++c->pPos;
            return fn;
        }
        _SetCursor(c, before);
    }
    SCR_OBJECT* last = nullptr;
    for (;;) {
        if (!_Skip(c))
            return nullptr;
        if (*c->pPos == ')') {
            ++c->pPos;
            return fn;
        }
        // Tested here so that a text ending within the list is reported as a missing ")" and not
        // as a general syntax error.
        if (*c->pPos == 0) {
            _ReportExpected(c, ')');
            return nullptr;
        }
        if (!_ReadParameter(c, fn, &last))
            return nullptr;
        if (!_Skip(c))
            return nullptr;
        if (*c->pPos == ',')
            ++c->pPos;
    }
}

// ---------------------------------------------------------------- values

I64 _Extend(U64 raw, int size, bool isUnsigned)
{
    // Size 8 needs no extension, and the mask below would shift by 64, which C++ leaves undefined.
    if (size >= 8)
        return I64(raw);
    const U64 mask = (U64(1) << (size * 8)) - 1;
    raw &= mask;
    // The top bit of the value decides: the byte 0xFF gives -1 when signed and 255 when unsigned.
    if (!isUnsigned && (raw >> (size * 8 - 1)) & 1)
        raw |= ~mask;
    return I64(raw);
}

// The base type of a variable or of its elements; null for a pointer variable.
const SCR_OBJECT* _BaseOf(const SCR_OBJECT* var)
{
    // For "char a[10]" this is char, for "int n" it is int. Readers and assignments take the null
    // of a pointer variable as a reason to report an error.
    const SCR_OBJECT* t = var->pType;
    if (t->Kind == SCR_KIND_POINTER_TYPE)
        return nullptr;
    return t->Kind == SCR_KIND_ARRAY_TYPE ? t->pType : t;
}

bool _ReadVariable(SCR_CONTEXT* c, const SCR_OBJECT* var, I64 index, I64* pValue)
{
    const SCR_OBJECT* base = _BaseOf(var);
    if (!base) {
        _Report(c, "expected a base type.");
        return false;
    }
    const int size = int(base->Value);
    // Also refuses void, whose size is 0.
    if (size < 1 || size > 8) {
        _Report(c, "unsupported base type size.");
        return false;
    }
    // The index is not checked here. Callers have to test it with _IndexInRange for arrays and
    // pass 0 for plain variables.
    const U8* p = var->pStorage + index * size;
    U64 raw = 0;
    // Storage holds the low byte first, so the bytes are gathered from the last to the first:
    // 0x34, 0x12 gives 0x12, then 0x1234.
    for (int i = size - 1; i >= 0; --i)
        raw = (raw << 8) | p[i];
    *pValue = _Extend(raw, size, var->Flags & SCR_FLAG_UNSIGNED);
    return true;
}

// Valid for array variables, whose type object holds the element count in Value: with 4 elements
// the indices 0 to 3 pass.
bool _IndexInRange(const SCR_OBJECT* var, I64 index) { return index >= 0 && index < var->pType->Value; }

// String literals are kept once per position in the text: the bytes never change, and a literal
// evaluated at every halt would otherwise use up the arena.
bool _ReadString(SCR_CONTEXT* c, bool exec, VALUE* out)
{
    Cursor cur = _GetCursor(c);
    const char* start = nullptr;
    int length = 0;
    const ScrLex::STRING_RESULT r = ScrLex::ScanString(cur, &start, &length);
    _SetCursor(c, cur);
    if (r != ScrLex::STRING_OK) {
        _Report(c, "illegal character in string");
        return false;
    }
    out->v = 0;
    // When only reading, the pointer into the text merely marks the value as a string. It has no
    // terminator behind it and must not be used as one.
    if (!exec) {
        out->pStr = start;
        return true;
    }
    // The key is the literal's address in the text, so two equal literals at different places get
    // a copy each.
    SCR_OBJECT** bucket = &c->apLiteralCache[(reinterpret_cast<uintptr_t>(start) >> 2) % LITERAL_BUCKETS];
    for (SCR_OBJECT* o = *bucket; o; o = o->pHashNext) {
        // For a literal, pBody holds its position in the text instead of a function body.
        if (o->pBody == start) {
            out->pStr = reinterpret_cast<const char*>(o->pStorage);
            return true;
        }
    }
    // Taken from the low end so that the cached copy outlives the call. The bytes are copied as
    // they stand in the text; no escape sequence is translated here.
    const char* bytes = _CopyName(c, start, length, false);
    SCR_OBJECT* var = bytes ? _NewObject(c, SCR_KIND_VARIABLE, "", 0, false) : nullptr;
    SCR_OBJECT* type = var ? _NewObject(c, SCR_KIND_ARRAY_TYPE, "", 0, false) : nullptr;
    if (!type) {
        _ReportFatal(c, "out of memory.");
        return false;
    }
    type->pType = c->pConstChar;
    // One more than the length, for the terminating NUL.
    type->Value = I64(length) + 1;
    var->pType = type;
    var->pStorage = reinterpret_cast<U8*>(const_cast<char*>(bytes));
    var->pBody = start;
    var->pHashNext = *bucket;
    *bucket = var;
    out->pStr = bytes;
    return true;
}

// ---------------------------------------------------------------- operators

enum BINARY_OP
{
    OP_MUL,
    OP_DIV,
    OP_ADD,
    OP_SUB,
    OP_SHL,
    OP_SHR,
    OP_LT,
    OP_LE,
    OP_GT,
    OP_GE,
    OP_EQ,
    OP_NE,
    OP_AND,
    OP_XOR,
    OP_OR,
    OP_LAND,
    OP_LOR
};

// One row of the operator table: the spelling, its length, its precedence group and the operation
// for _Apply.
struct BINARY_DESC
{
    const char* sText;
    int Length;
    int Level; // C precedence group; higher binds tighter
    BINARY_OP Op;
};

// Two-character operators come first so that they win over their one-character prefixes.
const BINARY_DESC _aBinary[] = {
    {">=", 2, 7, OP_GE}, {"<=", 2, 7, OP_LE},  {"&&", 2, 2, OP_LAND}, {"||", 2, 1, OP_LOR}, {"==", 2, 6, OP_EQ},
    {"!=", 2, 6, OP_NE}, {"<<", 2, 8, OP_SHL}, {">>", 2, 8, OP_SHR},  {"*", 1, 10, OP_MUL}, {"/", 1, 10, OP_DIV},
    {"+", 1, 9, OP_ADD}, {"-", 1, 9, OP_SUB},  {">", 1, 7, OP_GT},    {"<", 1, 7, OP_LT},   {"&", 1, 5, OP_AND},
    {"|", 1, 3, OP_OR},  {"^", 1, 4, OP_XOR},
};

// The first matching row wins. Null means that no operator follows, which ends the expression and
// leaves the character to the caller. Looking at p[1] stays within the text, since p[0] has just
// matched a character other than NUL.
const BINARY_DESC* _MatchBinary(const char* p)
{
    for (const BINARY_DESC& d : _aBinary)
        if (p[0] == d.sText[0] && (d.Length == 1 || p[1] == d.sText[1]))
            return &d;
    return nullptr;
}

// Applies a binary operator. Division faults are errors only when executing; a branch that is
// only read computes nothing that matters.
bool _Apply(SCR_CONTEXT* c, BINARY_OP op, I64 a, I64 b, bool exec, I64* pResult)
{
    // Adding, subtracting, multiplying and shifting left are done unsigned, because signed
    // overflow is undefined. Results wrap at 64 bits.
    const U64 ua = U64(a);
    const U64 ub = U64(b);
    switch (op) {
    case OP_MUL: *pResult = I64(ua * ub); return true;
    case OP_DIV:
        // INT64_MIN / -1 has no 64-bit result and can trap like a division by zero, so both are
        // caught before dividing.
        if (b == 0 || (a == INT64_MIN && b == -1)) {
            if (exec) {
                _Report(c, b == 0 ? "division by zero." : "integer overflow in division.");
                return false;
            }
            *pResult = 0;
            return true;
        }
        *pResult = a / b;
        return true;
    case OP_ADD: *pResult = I64(ua + ub); return true;
    case OP_SUB: *pResult = I64(ua - ub); return true;
    // The count is taken modulo 64, since larger shifts are undefined: a shift by 65 moves by 1.
    case OP_SHL: *pResult = I64(ua << (ub & 63)); return true;
    // Shifts the signed value, so the sign is kept: -8 >> 1 gives -4.
    case OP_SHR: *pResult = a >> (ub & 63); return true;
    case OP_LT: *pResult = a < b; return true;
    case OP_LE: *pResult = a <= b; return true;
    case OP_GT: *pResult = a > b; return true;
    case OP_GE: *pResult = a >= b; return true;
    case OP_EQ: *pResult = a == b; return true;
    case OP_NE: *pResult = a != b; return true;
    case OP_AND: *pResult = a & b; return true;
    case OP_XOR: *pResult = a ^ b; return true;
    case OP_OR: *pResult = a | b; return true;
    // By now both sides have been read. If the left side is 0 the right one was not executed and
    // its value means nothing, but the result is 0 regardless; "||" works alike with a nonzero
    // left side.
    case OP_LAND: *pResult = a != 0 && b != 0; return true;
    case OP_LOR: *pResult = a != 0 || b != 0; return true;
    }
    return false;
}

// ---------------------------------------------------------------- expressions

bool _ReadExpr(SCR_CONTEXT* c, int minLevel, bool exec, VALUE* out);
bool _CallScript(SCR_CONTEXT* c, SCR_OBJECT* fn, SCR_ARGS& args, I64* pResult);

// Host entries are stored under one pointer type and called with their real signature; the cast
// passes through void (*)(), the type that converts to any function pointer type.
template <class F>
F _As(SCR_HOST_FN f)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

// Arguments are passed as I64 whatever the prototype says, and the result is taken as int. A
// registered function must therefore have exactly NumParams I64 parameters and return int; nothing
// here can verify it.
I64 _CallHost(const SCR_OBJECT* fn, const SCR_ARGS& a)
{
    const I64* s = a.aSlot;
    const SCR_HOST_FN f = fn->pfnHost;
    // A prototype registered without an entry can be called and yields 0.
    if (!f)
        return 0;
    int r = 0;
    switch (fn->NumParams) {
    case 0: r = _As<int (*)()>(f)(); break;
    case 1: r = _As<int (*)(I64)>(f)(s[0]); break;
    case 2: r = _As<int (*)(I64, I64)>(f)(s[0], s[1]); break;
    case 3: r = _As<int (*)(I64, I64, I64)>(f)(s[0], s[1], s[2]); break;
    case 4: r = _As<int (*)(I64, I64, I64, I64)>(f)(s[0], s[1], s[2], s[3]); break;
    case 5: r = _As<int (*)(I64, I64, I64, I64, I64)>(f)(s[0], s[1], s[2], s[3], s[4]); break;
    case 6: r = _As<int (*)(I64, I64, I64, I64, I64, I64)>(f)(s[0], s[1], s[2], s[3], s[4], s[5]); break;
    case 7: r = _As<int (*)(I64, I64, I64, I64, I64, I64, I64)>(f)(s[0], s[1], s[2], s[3], s[4], s[5], s[6]); break;
    case 8:
        r = _As<int (*)(I64, I64, I64, I64, I64, I64, I64, I64)>(f)(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
        break;
    default: return 0; // more than a host function takes: not called
    }
    return I64(r);
}

// Reads "(" arguments ")" after a function's name and makes the call when executing. As a
// statement, an argument that fails is reported and the call skipped, and the function goes on.
bool _ReadCall(SCR_CONTEXT* c, SCR_OBJECT* fn, bool exec, bool statement, VALUE* out)
{
    if (!_Expect(c, '('))
        return false;
    SCR_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.Count = fn->NumParams;
    bool skipCall = false;
    // The parameter count of the function, not the text, determines how many arguments are read; a
    // surplus one makes the check for ")" fail.
    for (int i = 0; i < fn->NumParams; ++i) {
        VALUE a;
        if (!_ReadExpr(c, 0, exec, &a)) {
            // Only an ordinary error in a call statement is forgiven. Inside an expression the
            // value is needed, and a stop or a fatal error has to end the run.
            if (!statement || c->StopFlag || !c->ErrorFlag || c->FatalError)
                return false;
            // The error callback has already been told. In "f(1 / 0, 2);" the first argument fails
            // behind the 0, the flag is cleared, the loop goes on at the comma and reads 2, and f
            // is not called.
            c->ErrorFlag = 0;
            skipCall = true;
        } else {
            // A string travels as the address of its copy in the arena, in the same slot that
            // would hold a number.
            args.aSlot[i] = a.pStr ? I64(reinterpret_cast<intptr_t>(a.pStr)) : a.v;
        }
        if (!_Skip(c))
            return false;
        if (*c->pPos == ',')
            ++c->pPos;
    }
    if (!_Expect(c, ')'))
        return false;
    out->v = 0;
    out->pStr = nullptr;
    if (!exec || skipCall)
        return true;
    if (fn->Flags & SCR_FLAG_HOST) {
        out->v = _CallHost(fn, args);
        // Makes the next performed statement ask the step handler even if steps are left, since a
        // host function may have taken long.
        if (c->pfnSteps)
            c->AskSteps = 1;
        return true;
    }
    return _CallScript(c, fn, args, &out->v);
}

// "[" index "]" of an array variable.
bool _ReadIndex(SCR_CONTEXT* c, bool exec, I64* pIndex)
{
    // Reads the index without testing its range, because callers treat an index out of range
    // differently when they are only reading.
    if (!_Expect(c, '['))
        return false;
    VALUE idx;
    if (!_ReadExpr(c, 0, exec, &idx))
        return false;
    if (idx.pStr) {
        _Report(c, "expected a value.");
        return false;
    }
    if (!_Expect(c, ']'))
        return false;
    *pIndex = idx.v;
    return true;
}

bool _ReadPrimary(SCR_CONTEXT* c, bool exec, VALUE* out)
{
    if (!_Skip(c))
        return false;
    // Starts an operand: a parenthesised expression, a string, a number or a name. A name is
    // resolved at each evaluation, locals before globals.
    const char* p = c->pPos;
    if (*p == '(') {
        ++c->pPos;
        return _ReadExpr(c, 0, exec, out) && _Expect(c, ')');
    }
    if (*p == '"')
        return _ReadString(c, exec, out);
    if (ScrLex::IsDigit(*p)) {
        const char* q = p;
        if (ScrLex::ReadInteger(q, &out->v, false)) {
            c->pPos = q;
            return true;
        }
        _Report(c, "expected a value or an identifier.");
        return false;
    }
    const int n = ScrLex::NameLength(p);
    if (n == 0) {
        _Report(c, "expected a value or an identifier.");
        return false;
    }
    SCR_OBJECT* o = SCR_Lookup(c, p, n);
    c->pPos += n;
    if (!o) {
        _Report(c, "unknown identifier.");
        return false;
    }
    switch (o->Kind) {
    // Constants are 32 bits wide and signed: one given as 4294967295 reads as -1.
    case SCR_KIND_CONSTANT: out->v = I64(I32(o->Value)); return true;
    case SCR_KIND_VARIABLE: {
        I64 index = 0;
        if (o->pType->Kind == SCR_KIND_ARRAY_TYPE) {
            if (!_ReadIndex(c, exec, &index))
                return false;
            if (!_IndexInRange(o, index)) {
                // An operand that is only read may be protected by the very condition that skipped
                // it. In "i < 4 && a[i]" with i = 4 and four elements, a[4] yields 0 without an
                // error.
                if (exec) {
                    _Report(c, "array index out of range.");
                    return false;
                }
                out->v = 0;
                return true;
            }
        }
        return _ReadVariable(c, o, index, &out->v);
    }
    case SCR_KIND_FUNCTION: return _ReadCall(c, o, exec, false, out);
    case SCR_KIND_BASE_TYPE:
    case SCR_KIND_QUALIFIER:
    case SCR_KIND_ATTRIBUTE: _Report(c, "syntax error. Unexpected type"); return false;
    default: _Report(c, "unknown identifier."); return false;
    }
}

// At most one prefix operator, applied to the primary alone.
bool _ReadUnary(SCR_CONTEXT* c, bool exec, VALUE* out)
{
    if (!_Skip(c))
        return false;
    // The two-character prefixes stand first, as "-" would otherwise match the start of "--".
    // Their indices 0 and 1 also tell below how far to move.
    static const char* const prefixes[] = {"++", "--", "!", "~", "-", "+"};
    const char* p = c->pPos;
    int prefix = -1;
    for (int i = 0; i < 6 && prefix < 0; ++i) {
        const char* t = prefixes[i];
        if (p[0] == t[0] && (t[1] == 0 || p[1] == t[1]))
            prefix = i;
    }
    if (prefix >= 0)
        c->pPos += prefix < 2 ? 2 : 1;
    if (!_ReadPrimary(c, exec, out))
        return false;
    if (prefix < 0)
        return true;
    if (out->pStr) {
        _Report(c, "expected a base type.");
        return false;
    }
    const U64 v = U64(out->v);
    switch (prefix) {
    case 0: out->v = I64(v + 1); break;
    case 1: out->v = I64(v - 1); break;
    case 2: out->v = v == 0; break;
    case 3: out->v = I64(~v); break;
    // Subtracting from an unsigned 0 avoids the overflow of negating INT64_MIN, which comes out
    // unchanged.
    case 4: out->v = I64(U64(0) - v); break;
    default: break;
    }
    return true;
}

// Precedence climbing: operators of one group associate to the left, as in C. "&&" and "||" read
// their right operand without executing it when the left operand decides the result.
bool _ReadExpr(SCR_CONTEXT* c, int minLevel, bool exec, VALUE* out)
{
    // Each parenthesis, argument, index and right operand comes through here again, so this one
    // guard bounds the depth of all of them.
    NestingGuard guard(c);
    if (!guard.Ok())
        return false;
    *out = VALUE();
    if (!_ReadUnary(c, exec, out))
        return false;
    if (out->pStr)
        return true; // a string literal ends the expression
    for (;;) {
        if (!_Skip(c))
            return false;
        const BINARY_DESC* d = _MatchBinary(c->pPos);
        // An operator of a weaker group belongs to a caller further up; the position stays on it.
        if (!d || d->Level < minLevel)
            return true;
        c->pPos += d->Length;
        // With n = 0, "n != 0 && 10 / n" reads the division with execRight false, so _Apply yields
        // 0 for it and reports nothing.
        bool execRight = exec;
        if (d->Op == OP_LAND)
            execRight = exec && out->v != 0;
        else if (d->Op == OP_LOR)
            execRight = exec && out->v == 0;
        VALUE r;
        // Asking for one level more on the right makes equal operators group to the left: in 10 -
        // 4 - 3 the right operand stops at the second minus, giving 6 and then 3. In 2 + 3 * 4 it
        // takes the product, giving 14.
        if (!_ReadExpr(c, d->Level + 1, execRight, &r))
            return false;
        if (r.pStr) {
            _Report(c, "expected a base type.");
            return false;
        }
        if (!_Apply(c, d->Op, out->v, r.v, exec, &out->v))
            return false;
    }
}

// A condition: "(" expression ")".
bool _ReadCondition(SCR_CONTEXT* c, bool exec, I64* pValue)
{
    // When only reading, the value returned has no meaning, so callers combine it with exec before
    // acting on it.
    if (!_Expect(c, '('))
        return false;
    VALUE v;
    if (!_ReadExpr(c, 0, exec, &v))
        return false;
    if (v.pStr) {
        _Report(c, "expected a base type.");
        return false;
    }
    *pValue = v.v;
    return _Expect(c, ')');
}

// ---------------------------------------------------------------- statements

int _ReadStatement(SCR_CONTEXT* c, bool exec);

int _ReadBlock(SCR_CONTEXT* c, bool exec)
{
    // A block opens no scope of its own: variables declared in it stay known until the function
    // call ends.
    ++c->pPos; // "{"
    for (;;) {
        if (!_Skip(c))
            return STMT_FAIL;
        if (*c->pPos == '}') {
            ++c->pPos;
            return STMT_OK;
        }
        if (*c->pPos == 0) {
            _Report(c, "unexpected end of file looking for '}'");
            return STMT_FAIL;
        }
        const int r = _ReadStatement(c, exec);
        // A return or a failure leaves the block at once, without moving to its "}".
        if (r != STMT_OK)
            return r;
    }
}

int _ReadReturn(SCR_CONTEXT* c, bool exec)
{
    // Steps over the six letters of "return". The expression is required: "return;" fails with an
    // error.
    c->pPos += 6;
    VALUE v;
    if (!_ReadExpr(c, 0, exec, &v))
        return STMT_FAIL;
    if (v.pStr) {
        _Report(c, "expected a base type.");
        return STMT_FAIL;
    }
    if (!_Expect(c, ';'))
        return STMT_FAIL;
    if (!exec)
        return STMT_OK;
    // Tells _CallScript that there is a value; without it the call yields -1.
    c->Returned = 1;
    c->ReturnValue = v.v;
    return STMT_RETURN;
}

int _ReadIf(SCR_CONTEXT* c, bool exec)
{
    c->pPos += 2;
    I64 cond = 0;
    if (!_ReadCondition(c, exec, &cond))
        return STMT_FAIL;
    // Both branches are read in any case, as that is the only way to get past them; the flag lets
    // at most one take effect.
    int r = _ReadStatement(c, exec && cond != 0);
    if (r != STMT_OK)
        return r;
    if (!_Skip(c))
        return STMT_FAIL;
    // An inner "if" is read first and takes the "else" that follows it, so "else" belongs to the
    // nearest "if" as in C.
    if (ScrLex::IsKeyword(c->pPos, "else")) {
        c->pPos += 4;
        r = _ReadStatement(c, exec && cond == 0);
    }
    return r;
}

// Each pass reads the condition and the body again; the pass whose condition is 0 reads the body
// without performing it, which moves the position past the loop.
int _ReadWhile(SCR_CONTEXT* c, bool exec)
{
    c->pPos += 5;
    // Kept with its line number, so that errors in later passes name the right line.
    const Cursor condition = _GetCursor(c);
    for (;;) {
        _SetCursor(c, condition);
        I64 cond = 0;
        if (!_ReadCondition(c, exec, &cond))
            return STMT_FAIL;
        // With i = 0, "while (i < 2) i += 1;" reads condition and body three times: two passes
        // perform the body, the third reads over it and ends the loop.
        const bool run = exec && cond != 0;
        const int r = _ReadStatement(c, run);
        if (r != STMT_OK)
            return r;
        if (!run)
            return STMT_OK;
        // STMT_FAIL without an error is how a stop travels up to _RunBody.
        if (c->StopFlag)
            return STMT_FAIL;
    }
}

int _ReadDo(SCR_CONTEXT* c, bool exec)
{
    c->pPos += 2;
    // The body starts right behind "do"; each pass goes back to this point.
    const Cursor body = _GetCursor(c);
    for (;;) {
        _SetCursor(c, body);
        const int r = _ReadStatement(c, exec);
        if (r != STMT_OK)
            return r;
        if (!_Skip(c))
            return STMT_FAIL;
        if (!ScrLex::IsKeyword(c->pPos, "while")) {
            _ReportInt(c, "syntax error. Missing \"while\" at line %d", c->Line);
            return STMT_FAIL;
        }
        c->pPos += 5;
        I64 cond = 0;
        if (!_ReadCondition(c, exec, &cond) || !_Expect(c, ';'))
            return STMT_FAIL;
        // Unlike _ReadWhile this needs no extra pass, since the position is already behind the
        // closing ";".
        if (!(exec && cond != 0))
            return STMT_OK;
        if (c->StopFlag)
            return STMT_FAIL;
    }
}

// qualifiers, base type, optional "*", name, optional "[" size "]", ";". Locals start at 0. Reading
// the same declaration again in the same call (a loop) reuses its variable instead of taking new
// space at every pass.
int _ReadDeclaration(SCR_CONTEXT* c, bool exec)
{
    // The address of the first word identifies the declaration, so the same place read again in a
    // loop is recognised below.
    const char* declaration = c->pPos;
    int flags = 0;
    SCR_OBJECT* base = _ReadBaseType(c, true, &flags);
    if (!base || !_Skip(c))
        return STMT_FAIL;
    const bool pointer = *c->pPos == '*';
    if (pointer) {
        ++c->pPos;
        if (!_Skip(c))
            return STMT_FAIL;
    }
    const char* name = c->pPos;
    const int n = ScrLex::NameLength(name);
    // The name of a type is refused, but that of a constant or function is not; the local then
    // hides it, as SCR_Lookup searches locals first.
    if (n == 0 || _IsKeywordAt(name) || _IsTypeName(SCR_Lookup(c, name, n))) {
        _Report(c, "expected an identifier.");
        return STMT_FAIL;
    }
    c->pPos += n;
    if (!_Skip(c))
        return STMT_FAIL;
    I64 count = 0; // 0: no array
    if (*c->pPos == '[') {
        ++c->pPos;
        if (!_Skip(c))
            return STMT_FAIL;
        const char* q = c->pPos;
        if (!ScrLex::ReadInteger(q, &count, true)) {
            _Report(c, "expected an integer value");
            return STMT_FAIL;
        }
        c->pPos = q;
        if (count < 1) {
            _Report(c, "array size must be at least 1.");
            return STMT_FAIL;
        }
        if (!_Expect(c, ']'))
            return STMT_FAIL;
    }
    if (!_Expect(c, ';'))
        return STMT_FAIL;

    const U64 elementSize = U64(base->Value);
    const U64 elements = count ? U64(count) : 1;
    // The list holds the locals of the running call alone, so a recursive call finds nothing here
    // and gets variables of its own.
    for (SCR_OBJECT* o = c->pFirstLocal; o; o = o->pNext) {
        if (o->pBody == declaration) {
            // Each performed pass starts the variable at 0 again; a pass that only reads must not
            // touch its value.
            if (exec)
                std::memset(o->pStorage, 0, size_t(elementSize * elements));
            return STMT_OK;
        }
    }
    // Dividing avoids an overflow of the product: 2305843009213693952 elements of 8 bytes would
    // wrap to a size of 0. The first test keeps void, with size 0, from being a divisor.
    if (elementSize && elements > SCR_GetFreeBytes(c) / elementSize) {
        _ReportFatal(c, "out of memory.");
        return STMT_FAIL;
    }
    // Done even when exec is false, because later statements of a skipped branch look the name up
    // and would otherwise fail as unknown.
    SCR_OBJECT* var = _NewObject(c, SCR_KIND_VARIABLE, name, n, true);
    SCR_OBJECT* type = base;
    if (var && (pointer || count)) {
        type = _NewObject(c, pointer ? SCR_KIND_POINTER_TYPE : SCR_KIND_ARRAY_TYPE, "", 0, true);
        if (type) {
            type->pType = base;
            // This is the bound that _IndexInRange tests against.
            type->Value = count;
        }
    }
    U8* storage = type ? static_cast<U8*>(_AllocHigh(c, size_t(elementSize * elements))) : nullptr;
    if (!var || !type || !storage) {
        _ReportFatal(c, "out of memory.");
        return STMT_FAIL;
    }
    var->pType = type;
    var->pStorage = storage;
    var->Flags = flags;
    var->pBody = declaration;
    // Linked last, so a declaration that ran out of memory leaves no incomplete variable behind.
    _AppendLocal(c, var);
    return STMT_OK;
}

// Entered with the position behind the variable's name. The index is evaluated first, then the
// right side, and for a compound operator the old value is read last.
int _ReadAssignment(SCR_CONTEXT* c, SCR_OBJECT* var, bool exec)
{
    I64 index = 0;
    if (var->pType->Kind == SCR_KIND_ARRAY_TYPE) {
        if (!_ReadIndex(c, exec, &index))
            return STMT_FAIL;
        if (exec && !_IndexInRange(var, index)) {
            _Report(c, "array index out of range.");
            return STMT_FAIL;
        }
    }
    if (!_Skip(c))
        return STMT_FAIL;
    struct ASSIGN_OP
    {
        const char* sText;
        int Length;
        int Op; // a BINARY_OP, or -1 for "="
    };
    // No entry is the beginning of another one, so the order of the rows does not matter.
    static const ASSIGN_OP ops[] = {
        {"+=", 2, OP_ADD}, {"-=", 2, OP_SUB}, {"*=", 2, OP_MUL},  {"/=", 2, OP_DIV},  {"&=", 2, OP_AND},
        {"|=", 2, OP_OR},  {"^=", 2, OP_XOR}, {"<<=", 3, OP_SHL}, {">>=", 3, OP_SHR}, {"=", 1, -1},
    };
    const ASSIGN_OP* op = nullptr;
    for (const ASSIGN_OP& a : ops) {
        if (std::strncmp(c->pPos, a.sText, size_t(a.Length)) == 0) {
            op = &a;
            break;
        }
    }
    if (!op) {
        _Report(c, "syntax error.");
        return STMT_FAIL;
    }
    c->pPos += op->Length;
    VALUE rhs;
    if (!_ReadExpr(c, 0, exec, &rhs) || !_Expect(c, ';'))
        return STMT_FAIL;
    if (!exec)
        return STMT_OK;
    if (rhs.pStr) {
        _Report(c, "expected a base type.");
        return STMT_FAIL;
    }
    const SCR_OBJECT* base = _BaseOf(var);
    if (!base) {
        _Report(c, "assignments are allowed for base types only");
        return STMT_FAIL;
    }
    const int size = int(base->Value);
    if (size < 1) {
        _Report(c, "base type size must be at least 1 byte");
        return STMT_FAIL;
    }
    I64 value = rhs.v;
    // A compound operator works on 64-bit values; the result is cut to the variable's size only
    // when it is stored.
    if (op->Op >= 0) {
        I64 current = 0;
        if (!_ReadVariable(c, var, index, &current) || !_Apply(c, BINARY_OP(op->Op), current, rhs.v, true, &value))
            return STMT_FAIL;
    }
    U8* p = var->pStorage + index * size;
    // Stores the low bytes first, as _ReadVariable expects, and drops the rest: 300 assigned to a
    // char stores 0x2C, which is 44. The bound of 8 keeps the shift below 64.
    for (int i = 0; i < size && i < 8; ++i)
        p[i] = U8(U64(value) >> (8 * i));
    return STMT_OK;
}

int _ReadStatement(SCR_CONTEXT* c, bool exec)
{
    NestingGuard guard(c);
    if (!guard.Ok() || !_Skip(c))
        return STMT_FAIL;
    // Counts performed statements only; a negative StepsLeft means no limit. Compound statements
    // count as well, so "{ x = 1; }" takes two steps.
    if (exec && c->StepsLeft >= 0) {
        if (c->StepsLeft == 0 || c->AskSteps) {
            c->AskSteps = 0;
            // The handler can still see in StepsLeft how much of the last slice is unused. Without
            // a handler the limit is final.
            const I64 more = c->pfnSteps ? c->pfnSteps(c) : 0;
            // The handler may have let the host replace the script meanwhile: unwind quietly.
            if (c->StopFlag)
                return STMT_FAIL;
            if (more <= 0) {
                // Reported as fatal, since otherwise a call statement could forgive it in an
                // argument and the script would run on.
                _ReportFatal(c, more < 0 ? "stopped by the user." : "statement limit reached (endless loop?).");
                return STMT_FAIL;
            }
            // Replaces what was left instead of adding to it: a handler returning 1000 leaves 999
            // after this statement.
            c->StepsLeft = more;
        }
        --c->StepsLeft;
    }
    const char* p = c->pPos;
    if (*p == '{')
        return _ReadBlock(c, exec);
    const int n = ScrLex::NameLength(p);
    if (n == 0) {
        _Report(c, "syntax error.");
        return STMT_FAIL;
    }
    // Keywords are tested before the lookup, as they have no object and would end as a syntax
    // error.
    if (ScrLex::IsKeyword(p, "return"))
        return _ReadReturn(c, exec);
    if (ScrLex::IsKeyword(p, "if"))
        return _ReadIf(c, exec);
    if (ScrLex::IsKeyword(p, "while"))
        return _ReadWhile(c, exec);
    if (ScrLex::IsKeyword(p, "do"))
        return _ReadDo(c, exec);
    if (ScrLex::IsKeyword(p, "else")) {
        _Report(c, "keyword \"else\" is not allowed without \"if\"");
        return STMT_FAIL;
    }
    if (ScrLex::IsKeyword(p, "for")) {
        _Report(c, "keyword \"for\" is not yet supported");
        return STMT_FAIL;
    }
    SCR_OBJECT* o = SCR_Lookup(c, p, n);
    if (o && (o->Kind == SCR_KIND_QUALIFIER || o->Kind == SCR_KIND_BASE_TYPE))
        return _ReadDeclaration(c, exec);
    if (o && o->Kind == SCR_KIND_VARIABLE) {
        c->pPos += n;
        return _ReadAssignment(c, o, exec);
    }
    if (o && o->Kind == SCR_KIND_FUNCTION) {
        c->pPos += n;
        VALUE v;
        // The call's result is dropped. Passing true for statement lets the function go on after a
        // failed argument.
        if (!_ReadCall(c, o, exec, true, &v) || !_Expect(c, ';'))
            return STMT_FAIL;
        return STMT_OK;
    }
    _Report(c, "syntax error.");
    return STMT_FAIL;
}

// Runs the body of a script function: "{", statements, "}". The stop flag ends it as if completed.
bool _RunBody(SCR_CONTEXT* c, const SCR_OBJECT* fn)
{
    // All three fields are set from the recorded header, so that errors in the body carry line
    // numbers of the script and not of the caller's place.
    c->pPos = fn->pBody;
    c->pLineStart = fn->pBodyLineStart;
    c->Line = fn->BodyLine;
    if (!_Expect(c, '{'))
        return !c->ErrorFlag;
    for (;;) {
        if (!_Skip(c))
            return !c->ErrorFlag;
        if (*c->pPos == '}') {
            ++c->pPos;
            return true;
        }
        if (*c->pPos == 0) {
            _Report(c, "unexpected end of file looking for '}'");
            return false;
        }
        const int r = _ReadStatement(c, true);
        if (r == STMT_RETURN)
            return true;
        // A failure without an error can only be taken for a stop, and a stopped function counts
        // as completed; its result stays -1 if no return was performed.
        if (r == STMT_FAIL)
            return !c->ErrorFlag && c->StopFlag;
    }
}

// Binds the parameters to the argument slots as new locals and runs the body. The result of a
// function that executes no return is -1.
bool _CallScript(SCR_CONTEXT* c, SCR_OBJECT* fn, SCR_ARGS& args, I64* pResult)
{
    *pResult = -1;
    // Tested before CallState exists, so the depth has not been raised yet and needs no undoing.
    if (c->CallDepth >= SCR_MAX_CALL_DEPTH) {
        _ReportFatal(c, "function calls nested too deeply.");
        return false;
    }
    CallState state(c);
    // The callee must not see the caller's variables. The arguments were evaluated before this
    // point, while those were still in reach.
    c->pFirstLocal = nullptr;
    c->pLastLocal = nullptr;
    c->Returned = 0;
    int i = 0;
    // Each call gets its own copies of the parameter objects; with shared ones a recursive call
    // would redirect the storage of the call that is waiting.
    for (SCR_OBJECT* p = fn->pFirstParam; p && i < SCR_MAX_ARGS; p = p->pNext, ++i) {
        auto* v = static_cast<SCR_OBJECT*>(_AllocHigh(c, sizeof(SCR_OBJECT)));
        if (!v) {
            _ReportFatal(c, "out of memory.");
            return false;
        }
        *v = *p;
        // The slot itself is the parameter's storage and belongs to the function that called this
        // one, so it outlives the body. Assigning to a parameter changes the slot only, not the
        // variable that was passed.
        v->pStorage = reinterpret_cast<U8*>(&args.aSlot[i]);
        // Null matches no declaration position, so _ReadDeclaration does not take a parameter for
        // one of its own variables.
        v->pBody = nullptr;
        _AppendLocal(c, v);
    }
    const bool ok = _RunBody(c, fn);
    // Has to be read before this function ends, when CallState puts back the caller's Returned and
    // ReturnValue.
    if (c->Returned)
        *pResult = c->ReturnValue;
    return ok;
}

} // namespace

// ---------------------------------------------------------------- interface

SCR_CONTEXT* SCR_Create(void* pArena, size_t arenaSize, const char* pText, SCR_ERROR_FN pfnError)
{
    // Room for the context and both tables plus 4096 bytes, so the two table allocations below
    // cannot fail.
    const size_t minimum = sizeof(SCR_CONTEXT) + (GLOBAL_BUCKETS + LITERAL_BUCKETS) * sizeof(void*) + 4096;
    if (!pText || !pArena || arenaSize < minimum)
        return nullptr;
    // Clearing gives all context fields, flags and table entries their start value. The arena must
    // be aligned for SCR_CONTEXT, which lies at its start.
    std::memset(pArena, 0, arenaSize);
    auto* c = static_cast<SCR_CONTEXT*>(pArena);
    c->pArenaStart = static_cast<U8*>(pArena);
    c->pArenaEnd = c->pArenaStart + arenaSize;
    c->pLow = c->pArenaStart + sizeof(SCR_CONTEXT);
    c->pHigh = _AlignDown(c->pArenaEnd);
    // The text is not copied. It has to end with NUL and stay unchanged at its address as long as
    // the context is used, because function bodies and cached literals are known by their position
    // in it.
    c->pText = pText;
    c->pPos = pText;
    c->pLineStart = pText;
    c->Line = 1;
    c->pfnError = pfnError;
    c->sError = "";
    // No step limit until SCR_SetStepLimit sets one.
    c->StepsLeft = -1;
    // Must exist before the first name is added, since _AppendGlobal writes into it.
    c->apGlobalIndex = static_cast<SCR_OBJECT**>(_AllocLow(c, GLOBAL_BUCKETS * sizeof(SCR_OBJECT*)));
    c->apLiteralCache = static_cast<SCR_OBJECT**>(_AllocLow(c, LITERAL_BUCKETS * sizeof(SCR_OBJECT*)));
    // The language's own names are entered first; as the first registration wins, no constant or
    // function added later can replace them.
    _AddPredefined(c, SCR_KIND_QUALIFIER, "volatile", SCR_VOLATILE);
    c->pConstQualifier = _AddPredefined(c, SCR_KIND_QUALIFIER, "const", SCR_CONST);
    _AddPredefined(c, SCR_KIND_QUALIFIER, "signed", SCR_SIGNED);
    _AddPredefined(c, SCR_KIND_QUALIFIER, "unsigned", SCR_UNSIGNED);
    _AddPredefined(c, SCR_KIND_ATTRIBUTE, "__api__", SCR_API);
    _AddPredefined(c, SCR_KIND_BASE_TYPE, "char", 1);
    _AddPredefined(c, SCR_KIND_BASE_TYPE, "int", 4);
    _AddPredefined(c, SCR_KIND_BASE_TYPE, "__int64", 8);
    _AddPredefined(c, SCR_KIND_BASE_TYPE, "void", 0);
    // The element type of the arrays that _ReadString makes for string literals.
    c->pConstChar = _AddPredefined(c, SCR_KIND_BASE_TYPE, "__const_char", 1);
    _AddListEntry(c, c->pConstChar, c->pConstQualifier);
    return c;
}

void SCR_AddConstant(SCR_CONTEXT* pContext, const char* sName, I64 value)
{
    if (!pContext || !sName)
        return;
    SCR_OBJECT* o = _NewObject(pContext, SCR_KIND_CONSTANT, sName, int(std::strlen(sName)), false);
    // Running out of room is not reported. A caller that needs to know can look the name up
    // afterwards, as DefineConstant does.
    if (!o)
        return;
    o->Value = I32(value);
    _AppendGlobal(pContext, o);
}

int SCR_RegisterApi(SCR_CONTEXT* pContext, const char* sPrototype, SCR_HOST_FN pfnEntry)
{
    SCR_CONTEXT* c = pContext;
    // An error left by a failed registration makes the following ones fail too, and
    // SCR_ParseProgram as well.
    if (!c || !sPrototype || c->ErrorFlag || c->StopFlag)
        return -1;
    const Cursor saved = _GetCursor(c);
    // _ReadHeader reads at the context's position, so that is pointed at the prototype for the
    // moment and put back before either exit. Names are copied, so the prototype may be released
    // afterwards.
    _SetCursor(c, Cursor{sPrototype, sPrototype, 1});
    bool api = false;
    SCR_OBJECT* fn = _ReadHeader(c, &api);
    const bool ok = fn && _Expect(c, ';');
    _SetCursor(c, saved);
    if (!ok)
        return -1;
    // This flag sends _ReadCall to the host entry and hides the function from
    // SCR_FindScriptFunction.
    fn->Flags |= SCR_FLAG_HOST;
    fn->pfnHost = pfnEntry;
    _AppendGlobal(c, fn);
    return 0;
}

// Accepts a sequence of function definitions and nothing else: a variable outside a function fails
// in _ReadHeader for want of "(". An empty program is valid.
int SCR_ParseProgram(SCR_CONTEXT* pContext)
{
    SCR_CONTEXT* c = pContext;
    if (!c)
        return -1;
    for (;;) {
        if (!_Skip(c))
            return -1;
        if (*c->pPos == 0)
            return 0;
        bool api = false;
        SCR_OBJECT* fn = _ReadHeader(c, &api);
        if (!fn)
            return -1;
        if (api) {
            _Report(c, "__api__ is reserved for host functions.");
            return -1;
        }
        // Position, line start and line are taken at the same point, before blanks are skipped;
        // _RunBody skips them again.
        fn->pBody = c->pPos;
        fn->pBodyLineStart = c->pLineStart;
        fn->BodyLine = c->Line;
        if (!_Skip(c))
            return -1;
        if (*c->pPos != '{') {
            _Report(c, "expected '{'");
            return -1;
        }
        Cursor cur = _GetCursor(c);
        // Only finds the end of the body. Its statements are first examined when they run, so an
        // unknown name or a wrong statement does not show up here.
        const ScrLex::BODY_RESULT r = ScrLex::SkipBody(cur);
        _SetCursor(c, cur);
        switch (r) {
        case ScrLex::BODY_OK: break;
        case ScrLex::BODY_EOF: _Report(c, "unexpected end of file looking for '}'"); return -1;
        case ScrLex::BODY_OPEN_COMMENT: _Report(c, "C-comment has not been closed properly"); return -1;
        case ScrLex::BODY_BAD_STRING: _Report(c, "illegal character in string"); return -1;
        }
        // Names in a body are looked up when it runs, so a function may call one that is defined
        // further down.
        _AppendGlobal(c, fn);
    }
}

SCR_OBJECT* SCR_Lookup(SCR_CONTEXT* pContext, const char* name, int length)
{
    if (!pContext || !name || length <= 0)
        return nullptr;
    // Outside a call this list is empty and the search goes straight to the globals.
    for (SCR_OBJECT* o = pContext->pFirstLocal; o; o = o->pNext)
        if (_NameIs(o, name, length))
            return o;
    return _FindGlobal(pContext, name, length);
}

SCR_OBJECT* SCR_FindScriptFunction(SCR_CONTEXT* pContext, const char* name)
{
    if (!pContext || !name)
        return nullptr;
    const size_t length = std::strlen(name);
    if (length == 0 || length > size_t(INT_MAX))
        return nullptr;
    // Only the oldest object of the name is considered: when a host function or constant already
    // has it, a script function of the same name is not found.
    SCR_OBJECT* o = _FindGlobal(pContext, name, int(length));
    if (!o || o->Kind != SCR_KIND_FUNCTION || (o->Flags & SCR_FLAG_HOST))
        return nullptr;
    return o;
}

int SCR_CallByName(SCR_CONTEXT* pContext, const char* name)
{
    SCR_CONTEXT* c = pContext;
    // An error left by an earlier call blocks this one; unlike SCR_CallWithArgs, this function
    // does not clear it.
    if (!c || c->ErrorFlag || c->StopFlag)
        return -1;
    c->sError = "";
    SCR_OBJECT* fn = SCR_FindScriptFunction(c, name);
    if (!fn)
        return -2;
    SCR_ARGS args;
    // Parameters of the called function read as 0.
    std::memset(&args, 0, sizeof(args));
    I64 result = 0;
    return _CallScript(c, fn, args, &result) ? 0 : -1;
}

int SCR_CallWithArgs(SCR_CONTEXT* pContext, const char* name, int count, const I64* pValues, I64* pOut)
{
    SCR_CONTEXT* c = pContext;
    if (!c || count < 0 || count > SCR_MAX_ARGS || (count > 0 && !pValues))
        return -1;
    // Clears an old error but still refuses this call; the next one gets through.
    if (c->ErrorFlag) {
        c->ErrorFlag = 0;
        c->FatalError = 0;
        return -1;
    }
    if (c->StopFlag)
        return -1;
    c->sError = "";
    SCR_OBJECT* fn = SCR_FindScriptFunction(c, name);
    if (!fn)
        return -2;
    SCR_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.Count = count;
    // The count need not match the function's parameters: missing ones read as 0, surplus ones are
    // not used.
    for (int i = 0; i < count; ++i)
        args.aSlot[i] = pValues[i];
    I64 result = 0;
    if (!_CallScript(c, fn, args, &result)) {
        // The failure is told by the result and the callback, and the flags are cleared so that
        // later calls work. If a host function made this call, the script that called it can go on
        // too.
        c->ErrorFlag = 0;
        c->FatalError = 0;
        return -1;
    }
    if (pOut)
        *pOut = result;
    return 0;
}

// Works like a request: the running readers notice it at their next _Skip. Nothing here clears the
// flag, so a stopped context accepts no further calls.
void SCR_SetStop(SCR_CONTEXT* pContext)
{
    if (pContext)
        pContext->StopFlag = 1;
}

void SCR_SetStepLimit(SCR_CONTEXT* pContext, I64 steps)
{
    // 0 is not the same as no limit: it makes the first performed statement ask the handler.
    if (pContext)
        pContext->StepsLeft = steps < 0 ? -1 : steps;
}

// The handler returns how many more statements may run, 0 when the limit is reached, or a negative
// number when the user stopped the script.
void SCR_SetStepHandler(SCR_CONTEXT* pContext, SCR_STEP_FN pfnSteps)
{
    if (pContext)
        pContext->pfnSteps = pfnSteps;
}

size_t SCR_GetFreeBytes(const SCR_CONTEXT* pContext)
{
    if (!pContext || pContext->pHigh < pContext->pLow)
        return 0;
    // This is the gap between both ends. Alignment and object headers take their share, so a
    // request of exactly this size can still fail.
    return size_t(pContext->pHigh - pContext->pLow);
}
