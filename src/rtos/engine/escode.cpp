/*
 * Stores the byte code of one program or function and turns it back into readable text. Code is
 * written through Emit, one byte at a time with a source line beside it, while AtomOperand hands
 * out the table indexes that instructions carry. For reading, FormatInstruction looks the opcode
 * byte up in OPS, whose operand kind decides how the following bytes are decoded and which Print
 * helper names them. The helpers return the offset behind what they consumed, so a listing walks
 * the code by feeding the result back in.
 */
#include "rtos/engine/escode.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Tells how the bytes behind an opcode are read: which table a 16-bit operand indexes, or that it
// is a plain count or a code offset. K_ATOM_COUNT to K_LOCAL_COUNT stand for two operands, first
// the name, then a count.
enum OperandKind
{
    K_NONE,
    K_CONST,
    K_ATOM,
    K_GLOBAL,
    K_ARG,
    K_LOCAL,
    K_COUNT,
    K_TARGET,
    K_ATOM_COUNT,
    K_GLOBAL_COUNT,
    K_ARG_COUNT,
    K_LOCAL_COUNT,
    K_INVALID,
};

struct OpInfo
{
    const char* mnemonic;
    OperandKind kind;
};

// Indexed by opcode, so the rows must keep the order of ES_OPCODES; a row added in one place only
// would shift the names and operand sizes of those behind it. The null row keeps the place of
// OP_UNASSIGNED_96.
const OpInfo OPS[OP_COUNT] = {
    {"NUM", K_CONST},         {"NUM_0", K_NONE},
    {"NUM_1", K_NONE},        {"NUM_2", K_NONE},
    {"NUM_3", K_NONE},        {"NUM_4", K_NONE},
    {"NUM_M1", K_NONE},       {"NULL", K_NONE},
    {"TRUE", K_NONE},         {"FALSE", K_NONE},
    {"UNDEFINED", K_NONE},    {"THIS", K_NONE},
    {"STR", K_ATOM},          {"NEW", K_NONE},
    {"NEWA", K_COUNT},        {"DROP", K_NONE},
    {"DUP", K_NONE},          {"VOID", K_NONE},
    {"TYPEOF", K_NONE},       {"ENUM", K_NONE},
    {"NEXT", K_TARGET},       {"CLOSURE", K_COUNT},
    {"MKARRAY", K_COUNT},     {"NEWOBJ", K_NONE},
    {"WITH", K_NONE},         {"ENDWITH", K_NONE},
    {"INITF", K_ATOM},        {"CALLW", K_ATOM_COUNT},
    {"CALLF", K_ATOM_COUNT},  {"CALLG", K_GLOBAL_COUNT},
    {"CALLA", K_ARG_COUNT},   {"CALLAM", K_ARG_COUNT},
    {"CALLL", K_LOCAL_COUNT}, {"CALLLM", K_LOCAL_COUNT},
    {"CALLX", K_COUNT},       {"GETW", K_ATOM},
    {"GETF", K_ATOM},         {"GETG", K_GLOBAL},
    {"GETA", K_ARG},          {"GETL", K_LOCAL},
    {"GETAM", K_ARG},         {"GETLM", K_LOCAL},
    {"GETX", K_NONE},         {"PUTW", K_ATOM},
    {"PUTF", K_ATOM},         {"PUTG", K_GLOBAL},
    {"PUTA", K_ARG},          {"PUTL", K_LOCAL},
    {"PUTAM", K_ARG},         {"PUTLM", K_LOCAL},
    {"PUTX", K_NONE},         {"ADD", K_NONE},
    {"ADDX", K_NONE},         {"SUB", K_NONE},
    {"SUBX", K_NONE},         {"MUL", K_NONE},
    {"MULX", K_NONE},         {"DIV", K_NONE},
    {"DIVX", K_NONE},         {"MOD", K_NONE},
    {"MODX", K_NONE},         {"BITAND", K_NONE},
    {"BITANDX", K_NONE},      {"BITOR", K_NONE},
    {"BITORX", K_NONE},       {"BITXOR", K_NONE},
    {"BITXORX", K_NONE},      {"SHL", K_NONE},
    {"SHLX", K_NONE},         {"SHR", K_NONE},
    {"SHRX", K_NONE},         {"USHR", K_NONE},
    {"USHRX", K_NONE},        {"INC", K_NONE},
    {"INCG", K_GLOBAL},       {"INCA", K_ARG},
    {"INCL", K_LOCAL},        {"INCM", K_ARG},
    {"INCLM", K_LOCAL},       {"DEC", K_NONE},
    {"DECG", K_GLOBAL},       {"DECA", K_ARG},
    {"DECL", K_LOCAL},        {"DECAM", K_ARG},
    {"DECLM", K_LOCAL},       {"PREINCX", K_NONE},
    {"POSTINCX", K_NONE},     {"PREDECX", K_NONE},
    {"POSTDECX", K_NONE},     {"DELETEW", K_ATOM},
    {"DELETEX", K_NONE},      {"LT", K_NONE},
    {"LE", K_NONE},           {"EQ", K_NONE},
    {"NE", K_NONE},           {"IDENTITY", K_NONE},
    {nullptr, K_INVALID},     {"LOGNOT", K_NONE},
    {"BITNOT", K_NONE},       {"POS", K_NONE},
    {"NEG", K_NONE},          {"LOGAND", K_TARGET},
    {"LOGOR", K_TARGET},      {"J", K_TARGET},
    {"JT", K_TARGET},         {"JF", K_TARGET},
    {"JT_DROP", K_TARGET},    {"JLT", K_TARGET},
    {"RET", K_NONE},          {"RETU", K_NONE},
    {"TRY", K_TARGET},        {"ENDTRY", K_NONE},
    {"THROW", K_NONE},        {"CALLV", K_COUNT},
    {"PREINCP", K_NONE},      {"POSTINCP", K_NONE},
    {"PREDECP", K_NONE},      {"POSTDECP", K_NONE},
    {"ARGUMENTS", K_NONE},
};

// An instruction takes 1 + 2 * n bytes for the n returned here: ADD takes 1, GETF 3 and CALLF 5.
int _Operands(OperandKind k)
{
    switch (k) {
    case K_NONE:
    case K_INVALID: return 0;
    case K_ATOM_COUNT:
    case K_GLOBAL_COUNT:
    case K_ARG_COUNT:
    case K_LOCAL_COUNT: return 2;
    default: return 1;
    }
}

void _Append(QByteArray& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void _Append(QByteArray& out, const char* fmt, ...)
{
    // Longer text is cut to 511 characters by vsnprintf, which still terminates it.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out.append(buf);
}

} // namespace

const char* ES_Mnemonic(int opcode) { return opcode >= 0 && opcode < OP_COUNT ? OPS[opcode].mnemonic : nullptr; }

int ES_OperandCount(int opcode) { return opcode >= 0 && opcode < OP_COUNT ? _Operands(OPS[opcode].kind) : 0; }

ESCode::~ESCode()
{
    std::free(bytes);
    std::free(lines);
    // Gives back the reference held on each inner function. One that a clone also lists survives,
    // since Clone took references of its own.
    for (ESCode* f : functions)
        Unref(f);
}

void ESCode::Unref(ESCode* code)
{
    if (code && --code->refCount == 0)
        delete code;
}

// Appends one byte and records its source line at the same index, so a line can be found from any
// byte offset, operands included. Only the low 8 bits of value are kept; 16-bit operands must be
// split by the caller.
void ESCode::Emit(int value, int line)
{
    if (length >= capacity) {
        // One capacity serves both arrays, so they have to grow together: 200 entries first, then
        // 400, 800 and so on. On the first call realloc gets null and acts as malloc.
        const int grown = capacity ? capacity * 2 : 200;
        bytes = static_cast<U8*>(std::realloc(bytes, size_t(grown)));
        lines = static_cast<int*>(std::realloc(lines, size_t(grown) * sizeof(int)));
        if (!bytes || !lines)
            std::abort(); // the allocator reports its own failure; nothing sensible is left to run
        capacity = grown;
    }
    bytes[length] = U8(value);
    lines[length] = line;
    ++length;
}

ESCode* ESCode::Clone() const
{
    auto* c = new ESCode;
    if (length > 0) {
        // Sized by capacity, not length, because Emit on the clone trusts the copied capacity
        // before it writes.
        c->bytes = static_cast<U8*>(std::malloc(size_t(capacity)));
        c->lines = static_cast<int*>(std::malloc(size_t(capacity) * sizeof(int)));
        if (!c->bytes || !c->lines)
            std::abort();
        std::memcpy(c->bytes, bytes, size_t(length));
        std::memcpy(c->lines, lines, size_t(length) * sizeof(int));
        c->capacity = capacity;
        c->length = length;
    }
    c->constants = constants;
    c->paramCount = paramCount;
    c->localCount = localCount;
    c->needsArguments = needsArguments;
    c->needsActivation = needsActivation;
    c->names = names;
    c->atoms = atoms;
    c->functions = functions;
    // Inner functions are shared rather than cloned, so the copied pointers need references to
    // match the Unref in the destructor.
    for (ESCode* f : c->functions)
        Ref(f);
    return c;
}

// Compares pointers, not text. Entries are never moved or removed here, because emitted
// instructions already hold their indexes; the last index handed out is 65535.
int ESCode::AtomOperand(ESAtom* atom)
{
    for (size_t i = 0; i < atoms.size(); ++i)
        if (atoms[i] == atom)
            return int(i);
    if (atoms.size() >= size_t(ES_OPERAND_LIMIT))
        return -1;
    atoms.push_back(atom);
    return int(atoms.size()) - 1;
}

int ESCode::PrintAtomOperand(const ESCode* code, int offset, QByteArray& out)
{
    const int n = code->Operand(offset);
    const ESAtom* a = size_t(n) < code->atoms.size() ? code->atoms[size_t(n)] : nullptr;
    out.append(a ? a->name.toLatin1() : QByteArray("(null)"));
    return offset + 2;
}

int ESCode::PrintGlobalOperand(ESObject* global, const ESCode* code, int offset, QByteArray& out)
{
    const int n = code->Operand(offset);
    const ESAtom* a = global && size_t(n) < global->properties.size() ? global->properties[size_t(n)].name : nullptr;
    _Append(out, "%s [idx=%d]", a ? a->name.toLatin1().constData() : "(null)", n);
    return offset + 2;
}

int ESCode::PrintNameOperand(const ESCode* code, int offset, bool local, QByteArray& out)
{
    // The names table lists parameters first and locals after them: with 2 parameters, local 1 is
    // entry 3.
    const int n = code->Operand(offset) + (local ? code->paramCount : 0);
    const ESAtom* a = size_t(n) < code->names.size() ? code->names[size_t(n)].name : nullptr;
    out.append(a ? a->name.toLatin1() : QByteArray("(null)"));
    return offset + 2;
}

int ESCode::FormatInstruction(ESObject* global, const ESCode* code, int offset, QByteArray& out)
{
    _Append(out, "%04x:  ", offset);
    const int op = code->bytes[offset];
    // An unknown byte prints its offset alone and counts as one byte long, so a listing can carry
    // on behind it.
    if (op >= OP_COUNT || OPS[op].kind == K_INVALID)
        return offset + 1;
    const OpInfo& info = OPS[op];
    int at = offset + 1;
    out.append(info.mnemonic);
    if (info.kind == K_NONE)
        return at;
    out.append('\t');
    switch (info.kind) {
    case K_CONST: {
        const int n = code->Operand(at);
        _Append(out, "%g", size_t(n) < code->constants.size() ? code->constants[size_t(n)] : 0.0);
        return at + 2;
    }
    case K_ATOM: return PrintAtomOperand(code, at, out);
    case K_GLOBAL: return PrintGlobalOperand(global, code, at, out);
    case K_ARG: return PrintNameOperand(code, at, false, out);
    case K_LOCAL: return PrintNameOperand(code, at, true, out);
    case K_COUNT: _Append(out, "#%d", code->Operand(at)); return at + 2;
    // Printed in the same hexadecimal form as the offset at the start of a listing line, so a jump
    // can be matched with its target.
    case K_TARGET: _Append(out, "%04x", code->Operand(at)); return at + 2;
    case K_ATOM_COUNT: at = PrintAtomOperand(code, at, out); break;
    case K_GLOBAL_COUNT: at = PrintGlobalOperand(global, code, at, out); break;
    case K_ARG_COUNT: at = PrintNameOperand(code, at, false, out); break;
    case K_LOCAL_COUNT: at = PrintNameOperand(code, at, true, out); break;
    default: return at;
    }
    // Reached only by the kinds with two operands; at already stands behind the first one.
    _Append(out, ", #%d", code->Operand(at));
    return at + 2;
}

int ESCode::ListInstruction(ESObject* global, const ESCode* code, int offset)
{
    QByteArray text;
    const int next = FormatInstruction(global, code, offset, text);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return next;
}
