#pragma once
// Compiled code of the script engine: byte-coded instructions for a stack machine whose top value lives
// in an accumulator. An instruction is an opcode byte and zero, one or two 16-bit operands, high byte
// first. Atom and function operands index tables of the code block itself, so an operand always
// addresses what it names however many names the process has made.
#include "rtos/engine/esvalue.h"

#include <QByteArray>
#include <vector>

enum ES_OPCODES
{
    OP_NUM = 0,
    OP_NUM_0,
    OP_NUM_1,
    OP_NUM_2,
    OP_NUM_3,
    OP_NUM_4,
    OP_NUM_M1,
    OP_NULL,
    OP_TRUE,
    OP_FALSE,
    OP_UNDEFINED, // 10
    OP_THIS,
    OP_STR,
    OP_NEW,
    OP_NEWA,
    OP_DROP,
    OP_DUP,
    OP_VOID,
    OP_TYPEOF,
    OP_ENUM,
    OP_NEXT, // 20
    OP_CLOSURE,
    OP_MKARRAY,
    OP_NEWOBJ,
    OP_WITH,
    OP_ENDWITH,
    OP_INITF,
    OP_CALLW,
    OP_CALLF,
    OP_CALLG,
    OP_CALLA, // 30
    OP_CALLAM,
    OP_CALLL,
    OP_CALLLM,
    OP_CALLX,
    OP_GETW,
    OP_GETF,
    OP_GETG,
    OP_GETA,
    OP_GETL,
    OP_GETAM, // 40
    OP_GETLM,
    OP_GETX,
    OP_PUTW,
    OP_PUTF,
    OP_PUTG,
    OP_PUTA,
    OP_PUTL,
    OP_PUTAM,
    OP_PUTLM,
    OP_PUTX, // 50
    OP_ADD,
    OP_ADDX,
    OP_SUB,
    OP_SUBX,
    OP_MUL,
    OP_MULX,
    OP_DIV,
    OP_DIVX,
    OP_MOD,
    OP_MODX, // 60
    OP_BITAND,
    OP_BITANDX,
    OP_BITOR,
    OP_BITORX,
    OP_BITXOR,
    OP_BITXORX,
    OP_SHL,
    OP_SHLX,
    OP_SHR,
    OP_SHRX, // 70
    OP_USHR,
    OP_USHRX,
    OP_INC, // reserved, never emitted
    OP_INCG,
    OP_INCA,
    OP_INCL,
    OP_INCM,
    OP_INCLM,
    OP_DEC,  // reserved, never emitted
    OP_DECG, // 80
    OP_DECA,
    OP_DECL,
    OP_DECAM,
    OP_DECLM,
    OP_PREINCX,
    OP_POSTINCX,
    OP_PREDECX,
    OP_POSTDECX,
    OP_DELETEW,
    OP_DELETEX, // 90
    OP_LT,
    OP_LE,
    OP_EQ,
    OP_NE,
    OP_IDENTITY,
    OP_UNASSIGNED_96,
    OP_LOGNOT,
    OP_BITNOT,
    OP_POS,
    OP_NEG, // 100
    OP_LOGAND,
    OP_LOGOR,
    OP_J,
    OP_JT,
    OP_JF,
    OP_JT_DROP,
    OP_JLT,
    OP_RET,
    OP_RETU,
    // Exception handling, calls of computed functions, property increments and the arguments object.
    OP_TRY, // 110: target of the handler; the handler gets the thrown value pushed
    OP_ENDTRY,
    OP_THROW,
    OP_CALLV,    // count: call the stacked function value below the arguments, this = the global object
    OP_PREINCP,  // ++ on the property (key in the accumulator) of the stacked object, result the new number
    OP_POSTINCP, // result the old number
    OP_PREDECP,
    OP_POSTDECP,
    OP_ARGUMENTS, // push the arguments object of the running call
    OP_COUNT
};

// Limits of 16-bit operands: table indexes, and jump targets (code may be longer; no jump reaches past).
constexpr int ES_OPERAND_LIMIT = 65536;
constexpr int ES_CODE_LIMIT = 65535;

struct ESCode
{
    U8* bytes = nullptr;
    int length = 0;
    int capacity = 0;
    int* lines = nullptr;
    std::vector<double> constants;
    int paramCount = 0;
    int localCount = 0;
    bool needsArguments = false;
    bool needsActivation = false;
    std::vector<ESProperty> names;
    // Operand tables: atom operands index atoms, closure operands index functions.
    std::vector<ESAtom*> atoms;
    std::vector<ESCode*> functions; // one reference held on each
    int refCount = 1;

    ESCode() = default;
    ESCode(const ESCode&) = delete;
    ESCode& operator=(const ESCode&) = delete;
    ~ESCode();

    void Emit(int value, int line);
    // A new code block with copies of every field (reference count 1).
    ESCode* Clone() const;
    static void Ref(ESCode* code)
    {
        if (code)
            ++code->refCount;
    }
    static void Unref(ESCode* code);
    // Operand table index of an atom (added on first use); -1 past the operand limit.
    int AtomOperand(ESAtom* atom);
    int Operand(int offset) const { return (bytes[offset] << 8) | bytes[offset + 1]; }

    // Writes the listing of the instruction at offset to standard output; returns the next offset.
    static int ListInstruction(ESObject* global, const ESCode* code, int offset);
    // The same listing appended to out.
    static int FormatInstruction(ESObject* global, const ESCode* code, int offset, QByteArray& out);
    static int PrintAtomOperand(const ESCode* code, int offset, QByteArray& out);
    static int PrintGlobalOperand(ESObject* global, const ESCode* code, int offset, QByteArray& out);
    static int PrintNameOperand(const ESCode* code, int offset, bool local, QByteArray& out);
};

// Mnemonic of an opcode, null for numbers that are no instruction.
const char* ES_Mnemonic(int opcode);
// Number of 16-bit operands of an opcode (0 for numbers that are no instruction).
int ES_OperandCount(int opcode);
