// The compiler proper: entry points, declaration and classification of names, and the code generator
// that turns syntax trees into instructions obeying the stack discipline of the virtual machine: an
// expression compiled for its value pushes exactly once, a statement leaves the stack as it found it.
#include "rtos/engine/escompiler.h"

#include "rtos/engine/esnatives.h"

#include <atomic>
#include <cmath>

namespace {

// Ends a list of unpatched jumps. It cannot be mistaken for a real link, because _CheckJumpOffset
// refuses offsets from 65535 up.
constexpr int NO_JUMP = 65535;
// Array literals longer than this push only their first elements and store the rest one by one, so that
// a long literal never fills the value stack.
constexpr int ARRAY_CHUNK = 256;

// Parts of a try statement that the code being generated is in; decides what a jump out must undo.
enum TryPhase
{
    // Only in TRY_BLOCK, and in CATCH_BLOCK when there is a finally, does the statement have an
    // active handler that a jump out must end.
    TRY_BLOCK = 0,
    CATCH_BLOCK = 1,
    FINALLY_NORMAL = 2,
    FINALLY_THROWN = 3, // the thrown value waits on the stack below
};

bool _IsLoop(int kind) { return kind == T_WHILE || kind == T_FOR || kind == N_FORIN || kind == T_DO; }
bool _IsTry(int kind) { return kind == N_TRYCATCH || kind == N_TRYFINALLY || kind == N_TRYCATCHFINALLY; }
bool _HasFinally(const ESNode* n) { return n->kind == N_TRYFINALLY || n->kind == N_TRYCATCHFINALLY; }

// Kinds not listed here are compiled by CompileStatement as expressions, so a new statement kind
// has to be added both here and to its switch.
bool _IsStatementKind(int kind)
{
    switch (kind) {
    case ';':
    case T_VAR:
    case T_IF:
    case T_WHILE:
    case T_FOR:
    case N_FORIN:
    case T_DO:
    case T_SWITCH:
    case T_WITH:
    case T_RETURN:
    case N_LABEL:
    case T_BREAK:
    case T_CONTINUE:
    case T_THROW:
    case N_TRYCATCH:
    case N_TRYFINALLY:
    case N_TRYCATCHFINALLY: return true;
    default: return false;
    }
}

// Returns -1 for a kind that is no plain binary operator, which CompileExpression reports as a
// syntax error. The operators '<', '>' and T_GE are missing because CompileExpression handles them
// before it asks.
int _BinaryOpcode(int kind)
{
    switch (kind) {
    case '%': return OP_MOD;
    case '&': return OP_BITAND;
    case '*': return OP_MUL;
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '/': return OP_DIV;
    case '^': return OP_BITXOR;
    case '|': return OP_BITOR;
    case T_EQ: return OP_EQ;
    case T_NE: return OP_NE;
    case T_LE: return OP_LE;
    case T_SHL: return OP_SHL;
    case T_SHR: return OP_SHR;
    case T_USHR: return OP_USHR;
    default: return -1;
    }
}

// Yields the plain opcode; for property targets CompileCompoundAssign adds 1 to reach the X form
// that stands right behind it in ES_OPCODES.
int _CompoundOpcode(int kind)
{
    switch (kind) {
    case T_ADDASSIGN: return OP_ADD;
    case T_SUBASSIGN: return OP_SUB;
    case T_MULASSIGN: return OP_MUL;
    case T_DIVASSIGN: return OP_DIV;
    case T_MODASSIGN: return OP_MOD;
    case T_ANDASSIGN: return OP_BITAND;
    case T_ORASSIGN: return OP_BITOR;
    case T_XORASSIGN: return OP_BITXOR;
    case T_SHLASSIGN: return OP_SHL;
    case T_SHRASSIGN: return OP_SHR;
    case T_USHRASSIGN: return OP_USHR;
    default: return -1;
    }
}

// Shared by the whole process, so that names made by different compilers differ; being atomic, it
// keeps them different when compilers run in parallel.
std::atomic<int> g_UniqueCounter{0};

} // namespace

ESCompiler::~ESCompiler()
{
    for (ESCode* c : m_Codes)
        ESCode::Unref(c);
}

// Gives CG0, CG1 and so on. Used for hidden loop variables and to rename a name that a later
// declaration hides.
ESAtom* ESCompiler::UniqueName() { return ESAtom::Intern(QStringLiteral("CG%1").arg(g_UniqueCounter++)); }

// ---- entry points ---------------------------------------------------------------------------------

ESCode* ESCompiler::CompileProgram()
{
    currentFunction = nullptr;
    code = _NewCode();
    ESCode* top = code;
    // The whole text is parsed before any code is generated. Parsing fills pendingFunctions, and
    // their bodies are compiled ahead of the top-level code.
    ESNode* program = ParseStatementList(T_EOF);
    if (PeekToken() != T_EOF)
        Expect(T_EOF);
    _CompilePending();
    // _CompilePending leaves code and currentFunction on the last inner function, so both must be
    // set back before top-level code is emitted.
    currentFunction = nullptr;
    code = top;
    pass = 1;
    // Every statement but the last without value; the last (also inside a trailing block) with value.
    ESNode* seq = program;
    // Finds the statement whose value becomes the result of the program. For "a = 1; { b = 2; b +
    // 3 }" the trailing block is opened, b = 2 is compiled without value and b + 3 with it, so the
    // program yields 5. An empty program has a null last statement, for which CompileStatement
    // pushes undefined.
    for (;;) {
        CompileStatement(seq->child[0], false);
        ESNode* stmts = seq->child[1];
        const size_t n = stmts->list.size();
        for (size_t i = 0; i + 1 < n; ++i)
            CompileStatement(stmts->list[i], false);
        ESNode* last = n ? stmts->list[n - 1] : nullptr;
        if (last && last->kind == ';' && last->child[1]) {
            seq = last; // a trailing block: its own declarations and statements
            continue;
        }
        CompileStatement(last, true);
        break;
    }
    _Emit(OP_RET, 0);
    pass = 2;
    pendingFunctions.clear();
    // This reference belongs to the caller, apart from those the destructor gives back for
    // m_Codes.
    ESCode::Ref(top);
    return top;
}

void ESCompiler::_CompilePending()
{
    // pendingFunctions lists inner functions before the functions that contain them
    for (size_t i = 0; i < pendingFunctions.size(); ++i) {
        // Inner before outer matters: Resolve marks the outer functions as needing an activation
        // while it compiles an inner one, so the flag is already set when their own bodies are
        // generated.
        ESNode* fn = pendingFunctions[i];
        currentFunction = fn;
        code = fn->code;
        _CompileBody(fn->child[0]);
    }
    pendingFunctions.clear();
}

// Generates the body once and, if an activation or the arguments object turned out to be needed, a
// second time from the start. The need may show up only midway, when instructions with the plain
// argument and local opcodes have already been emitted; the second run picks the right forms
// throughout.
void ESCompiler::_CompileBody(ESNode* body)
{
    withDepth = 0;
    pass = 1;
    CompileStatement(body, false);
    _Emit(OP_RETU, 0);
    pass = 2;
    if (code->needsActivation || code->needsArguments) {
        // Links left from the first run would be offsets into code that is thrown away on the next
        // line. Only the length is reset: names, constants and atoms stay and are used again.
        ResetJumpLists(body);
        code->length = 0;
        if (code->needsArguments) {
            // Stores the arguments object in the local that Resolve declared in the first run,
            // before any statement of the body can read it.
            _Emit(OP_ARGUMENTS, 0);
            ESNode id;
            id.kind = T_IDENT;
            id.atom = ES_ATOMS.arguments;
            CompileStore(&id, 0);
        }
        CompileStatement(body, false);
        _Emit(OP_RETU, 0);
    }
}

ESObject* ESCompiler::CompileFunction(const QString& paramText, const QString& bodyText)
{
    ESCode* kept = code;
    const QString keptSource = context->sourceText;
    // Puts the source text back on every way out, also when an exception leaves the function.
    struct Restore
    {
        ESContext* cx;
        QString text;
        ~Restore() { cx->sourceText = text; }
    } restore{context, keptSource};
    ESCode* fcode = _NewCode();
    ESNode* fn = _Leaf(T_FUNCTION);
    fn->code = fcode;
    fn->line = 0;
    currentFunction = fn;
    code = fcode;
    SetSource(paramText);
    context->sourceText = paramText;
    _ParseParameters(T_EOF);
    Expect(T_EOF);
    SetSource(bodyText);
    context->sourceText = bodyText;
    functionDepth = 1;
    ESNode* body = ParseStatementList(T_EOF);
    functionDepth = 0;
    Expect(T_EOF);
    fn->child[0] = body;
    _CompilePending();
    // The nested functions compiled just before have replaced both members, so they are set again
    // for the outer body.
    currentFunction = fn;
    code = fcode;
    _CompileBody(body);

    ESObject* f = context->NewObject(context->functionPrototype, context->functionClass);
    // The function record keeps a pointer to the code, so it gets a reference of its own and does
    // not depend on the compiler's.
    ESCode::Ref(fcode);
    auto* record = new ESFunction{fcode->paramCount, fcode->localCount, fcode, context->scope};
    f->function = record;
    f->ownedFunction = record;
    f->value = ESValue::Atom(ESAtom::Intern(QStringLiteral("anonymous")));
    f->cls->PutProperty(context, f, ES_ATOMS.length, ESValue::Number(fcode->paramCount));
    // Links both ways, as scripts expect of a function: f.prototype.constructor is f again.
    ESObject* proto = context->ObjectFromValue(0, nullptr);
    proto->cls->PutProperty(context, proto, ES_ATOMS.constructor, ESValue::Object(f));
    f->cls->PutProperty(context, f, ES_ATOMS.prototype, ESValue::Object(proto));
    code = kept;
    currentFunction = nullptr;
    return f;
}

// ---- names ----------------------------------------------------------------------------------------

void ESCompiler::Declare(ESAtom* atom, int flags, bool hideEarlier)
{
    if (!currentFunction) {
        // Top-level names are global slots; the program's own name list is never read.
        ESObject* g = context->globalObject;
        // An existing global keeps its value and flags; only a new name gets a slot, holding
        // undefined.
        if (g->FindOwn(atom) < 0)
            g->Append(atom, U32(flags), ES_UNDEFINED_VALUE);
        return;
    } else {
        int& count = (flags & ES_PARAMETER) ? code->paramCount : code->localCount;
        if (count >= ES_OPERAND_LIMIT - 1)
            SyntaxError(QStringLiteral("too many variables in one function (limit 65535)"));
        ++count;
    }
    for (ESProperty& p : code->names) {
        if (p.name == atom) {
            if (!hideEarlier)
                return;
            // The hidden entry is renamed, not removed, because slot numbers are positions in this
            // list: erasing it would shift the entries behind it. For parameters (a, a), the first
            // slot becomes a name like CG5 and lookups of a find the second.
            p.name = UniqueName();
        }
    }
    code->names.push_back(ESProperty{atom, U32(flags), ES_UNDEFINED_VALUE});
}

// Decides how a name is reached and sets index for the classes that have a slot; for NAME_BY_NAME
// index is left alone. It also has lasting effects: it may declare arguments, set needsActivation,
// or add a global slot, so calling it is not a mere query.
ESCompiler::NameClass ESCompiler::Resolve(ESAtom* atom, int& index)
{
    auto markActivation = [this]() {
        // Marks the current function and all functions around it, not just the one that declares
        // the name.
        for (ESNode* f = currentFunction; f; f = f->outerFunction)
            f->code->needsActivation = true;
    };
    // Only the first run does this. In the second the name is already declared and is found like
    // any other local.
    if (pass == 1 && currentFunction && atom == ES_ATOMS.arguments) {
        markActivation();
        code->needsArguments = true; // the body starts by building the arguments object
        // The local is recognised by its exact flags, so a parameter or variable called arguments
        // with other flags does not count and is hidden by the new entry.
        bool declared = false;
        for (const ESProperty& p : code->names)
            declared |= p.name == atom && p.flags == ES_DONTENUM;
        if (!declared)
            Declare(atom, ES_DONTENUM, true);
    }
    // Inside a with statement any name may turn out to be a property of the with object, which is
    // known only at run time, so no slot can be chosen here.
    if (withDepth != 0) {
        if (currentFunction)
            markActivation();
        return NAME_BY_NAME;
    }
    if (currentFunction) {
        for (size_t i = 0; i < code->names.size(); ++i) {
            const ESProperty& p = code->names[i];
            if (p.name == atom) {
                if (p.flags & ES_PARAMETER) {
                    index = int(i);
                    return NAME_ARG;
                }
                // Locals are numbered from 0 behind the parameters: with 2 parameters, entry 3 of
                // the list is local 1.
                index = int(i) - code->paramCount;
                return NAME_LOCAL;
            }
        }
        // A variable of an enclosing function has no slot in this one, so it is looked up by name
        // at run time.
        for (ESNode* f = currentFunction->outerFunction; f; f = f->outerFunction) {
            for (const ESProperty& p : f->code->names) {
                if (p.name == atom) {
                    markActivation();
                    return NAME_BY_NAME;
                }
            }
        }
    }
    ESObject* g = context->globalObject;
    int slot = g->FindOwn(atom);
    if (slot < 0) {
        // An unknown name gets its global slot now, holding undefined, so that code can address it
        // by number even if the script assigns it later. With 10 globals present it becomes slot
        // 10.
        g->Append(atom, 0, ES_UNDEFINED_VALUE);
        slot = int(g->properties.size()) - 1;
    }
    if (slot >= ES_OPERAND_LIMIT)
        return NAME_BY_NAME; // beyond what a slot operand addresses: the name still finds it
    index = slot;
    return NAME_GLOBAL;
}

// ---- emission -------------------------------------------------------------------------------------

int ESCompiler::_Here() { return code->length; }

void ESCompiler::_Emit(int op, int at) { code->Emit(op, at); }

// Jump targets and the links of patch lists are 16-bit offsets: code may grow beyond them, jumps may not.
void ESCompiler::_CheckJumpOffset(int offset)
{
    if (offset >= ES_CODE_LIMIT)
        SyntaxError(QStringLiteral("jump beyond the 65535-byte limit of a code block"));
}

void ESCompiler::EmitOp16(int op, int operand, int at)
{
    // These are the jumps emitted with a target that is already known. Forward jumps go through
    // EmitJump instead, and for other opcodes an operand of 65535 is a valid index.
    if (op == OP_J || op == OP_JT || op == OP_JLT || op == OP_NEXT) {
        line = at;
        _CheckJumpOffset(operand); // a backward jump
    }
    _Emit(op, at);
    _Emit(operand >> 8, at);
    _Emit(operand & 0xFF, at);
}

void ESCompiler::EmitOp16x2(int op, int a, int b, int at)
{
    _Emit(op, at);
    _Emit(a >> 8, at);
    _Emit(a & 0xFF, at);
    _Emit(b >> 8, at);
    _Emit(b & 0xFF, at);
}

// Emits a jump whose target is not known yet. Until it is patched, its operand holds the previous
// head of the list, and the returned operand position becomes the new head, so the list needs no
// storage outside the code. Two breaks with operands at 11 and 20 give 20 -> 11 -> NO_JUMP.
int ESCompiler::EmitJump(int op, int head, int at)
{
    _Emit(op, at);
    const int position = code->length;
    line = at;
    _CheckJumpOffset(position);
    _Emit(head >> 8, at);
    _Emit(head & 0xFF, at);
    return position;
}

// Writes target into the operands of the whole list, starting at its newest jump. A list may be
// patched only once: afterwards its operands are targets and no longer links, so callers must drop
// the head.
void ESCompiler::PatchJumps(int head, int target)
{
    // With an empty list the target is not checked, so code without jumps to this place may grow
    // past the limit.
    if (head != NO_JUMP)
        _CheckJumpOffset(target);
    while (head != NO_JUMP) {
        if (head >= ES_OPERAND_LIMIT)
            ESContext::Fatal(QStringLiteral("compiler error: ") + QStringLiteral("patch constant too large"));
        // The link must be read before the next two lines overwrite it with the target.
        const int next = code->Operand(head);
        code->bytes[head] = U8(target >> 8);
        code->bytes[head + 1] = U8(target & 0xFF);
        head = next;
    }
}

void ESCompiler::_EmitAtomOp(int op, ESAtom* atom, int at)
{
    const int index = code->AtomOperand(atom);
    if (index < 0) {
        line = at;
        SyntaxError(QStringLiteral("too many names in one function (limit 65536)"));
    }
    EmitOp16(op, index, at);
}

void ESCompiler::_EmitAtomCall(int op, ESAtom* atom, int count, int at)
{
    const int index = code->AtomOperand(atom);
    if (index < 0) {
        line = at;
        SyntaxError(QStringLiteral("too many names in one function (limit 65536)"));
    }
    EmitOp16x2(op, index, count, at);
}

// Clears the lists of the whole subtree so that the body can be generated again.
void ESCompiler::ResetJumpLists(ESNode* node)
{
    if (!node)
        return;
    node->breakList = NO_JUMP;
    node->continueList = NO_JUMP;
    if (node->kind == T_FUNCTION)
        return; // a nested body is compiled on its own
    for (ESNode* c : node->child)
        ResetJumpLists(c);
    for (ESNode* c : node->list)
        ResetJumpLists(c);
}

// Lets CompileExpression skip an expression whose value is not wanted: "a + 1;" emits nothing,
// while "a + f();" is compiled in full and its result dropped. A node counts as free of effects if
// its kind is not listed here and the same holds for its children.
bool ESCompiler::IsSideEffectFree(ESNode* node)
{
    if (!node)
        return true;
    switch (node->kind) {
    case '=':
    case T_ANDASSIGN:
    case T_ORASSIGN:
    case T_XORASSIGN:
    case T_SHLASSIGN:
    case T_SHRASSIGN:
    case T_USHRASSIGN:
    case T_ADDASSIGN:
    case T_SUBASSIGN:
    case T_MULASSIGN:
    case T_DIVASSIGN:
    case T_MODASSIGN:
    case T_INC:
    case T_DEC:
    case N_POSTINC:
    case N_POSTDEC:
    case T_DELETE:
    case N_CALL: return false;
    case T_FUNCTION: return true; // its body is not evaluated here
    default: break;
    }
    for (ESNode* c : node->child)
        if (!IsSideEffectFree(c))
            return false;
    for (ESNode* c : node->list)
        if (!IsSideEffectFree(c))
            return false;
    return true;
}

// ---- expressions ----------------------------------------------------------------------------------

void ESCompiler::CompileExpression(ESNode* node, bool wantValue)
{
    // A missing expression, such as an empty part of a for loop, counts as undefined if a value is
    // wanted and emits nothing otherwise.
    if (!node) {
        if (wantValue)
            _Emit(OP_UNDEFINED, 0);
        return;
    }
    if (!wantValue && IsSideEffectFree(node))
        return;
    const int at = node->line;
    bool drop = !wantValue; // forms that leave a value behind drop it when none is wanted
    switch (node->kind) {
    case T_NUMBER: {
        const double v = node->owner->constants[size_t(node->constIndex)];
        // The sign test keeps negative zero away from NUM_0; it equals 0 in the comparison but
        // must stay distinct, so it is loaded from the constant table.
        if (v == 0 && !std::signbit(v))
            _Emit(OP_NUM_0, at);
        else if (v == 1)
            _Emit(OP_NUM_1, at);
        else if (v == 2)
            _Emit(OP_NUM_2, at);
        else if (v == 3)
            _Emit(OP_NUM_3, at);
        else if (v == 4)
            _Emit(OP_NUM_4, at);
        else if (v == -1)
            _Emit(OP_NUM_M1, at);
        else
            EmitOp16(OP_NUM, int(node->constIndex), at);
        break;
    }
    case T_STRING: _EmitAtomOp(OP_STR, node->atom, at); break;
    case T_THIS: _Emit(OP_THIS, at); break;
    case T_TRUE: _Emit(OP_TRUE, at); break;
    case T_FALSE: _Emit(OP_FALSE, at); break;
    case T_NULL: _Emit(OP_NULL, at); break;
    case N_ELIDED: _Emit(OP_UNDEFINED, at); break;
    case T_IDENT: CompileLoad(node, true); break;
    case '<': CompileBinary(node->child[0], node->child[1], OP_LT, wantValue, at); return;
    // There are no opcodes for greater-than, so the operands change places: a > b is emitted as b
    // < a, and a >= b below as b <= a.
    case '>': CompileBinary(node->child[1], node->child[0], OP_LT, wantValue, at); return;
    case T_GE: CompileBinary(node->child[1], node->child[0], OP_LE, wantValue, at); return;
    case T_ANDAND:
    case T_OROR: {
        CompileExpression(node->child[0], true);
        // The right side is meant to replace the left value, not to join it: both the jump and the
        // fall-through meet behind it with exactly one value, which is dropped below if unwanted.
        const int j = EmitJump(node->kind == T_ANDAND ? OP_LOGAND : OP_LOGOR, NO_JUMP, at);
        CompileExpression(node->child[1], true);
        PatchJumps(j, _Here());
        break;
    }
    case ',':
        CompileExpression(node->child[0], false);
        CompileExpression(node->child[1], wantValue);
        return;
    case '?': {
        CompileExpression(node->child[0], true);
        const int jf = EmitJump(OP_JF, NO_JUMP, at);
        // Both branches get the same wantValue, so the stack has the same height where they meet
        // again.
        CompileExpression(node->child[1], wantValue);
        const int j = EmitJump(OP_J, NO_JUMP, at);
        PatchJumps(jf, _Here());
        CompileExpression(node->child[2], wantValue);
        PatchJumps(j, _Here());
        return;
    }
    case '!':
        // Without a wanted value the negation itself is left out; the operand still runs for its
        // effects.
        if (!wantValue) {
            CompileExpression(node->child[0], true);
            _Emit(OP_DROP, at);
            return;
        }
        CompileUnary(node->child[0], OP_LOGNOT, true, at);
        return;
    case '~':
        if (!wantValue) {
            CompileExpression(node->child[0], true);
            _Emit(OP_DROP, at);
            return;
        }
        CompileUnary(node->child[0], OP_BITNOT, true, at);
        return;
    case N_NEG: CompileUnary(node->child[0], OP_NEG, wantValue, at); return;
    case N_POS: CompileUnary(node->child[0], OP_POS, wantValue, at); return;
    case T_TYPEOF: CompileUnary(node->child[0], OP_TYPEOF, wantValue, at); return;
    case T_VOID:
        // An operand without effects is not evaluated at all. Otherwise its value is computed and
        // OP_VOID turns it into undefined, so one value remains either way.
        if (IsSideEffectFree(node->child[0])) {
            if (wantValue)
                _Emit(OP_UNDEFINED, at);
            return;
        }
        CompileExpression(node->child[0], wantValue);
        if (wantValue)
            _Emit(OP_VOID, at);
        return;
    case '.':
        CompileExpression(node->child[0], true);
        _EmitAtomOp(OP_GETF, node->child[1]->atom, at);
        break;
    case '[':
        CompileExpression(node->child[0], true);
        CompileExpression(node->child[1], true);
        _Emit(OP_GETX, at);
        break;
    case '=':
        CompileExpression(node->child[1], true);
        // The store uses up one value, so a second copy is made first when the assignment is
        // itself an operand, as in a = b = 1.
        if (wantValue)
            _Emit(OP_DUP, at);
        CompileStore(node->child[0], at);
        return;
    case T_ANDASSIGN:
    case T_ORASSIGN:
    case T_XORASSIGN:
    case T_SHLASSIGN:
    case T_SHRASSIGN:
    case T_USHRASSIGN:
    case T_ADDASSIGN:
    case T_SUBASSIGN:
    case T_MULASSIGN:
    case T_DIVASSIGN:
    case T_MODASSIGN: CompileCompoundAssign(node, wantValue); return;
    case T_INC:
    case T_DEC:
    case N_POSTINC:
    case N_POSTDEC: CompileIncDec(node, wantValue); return;
    case T_DELETE: CompileDelete(node, wantValue); return;
    case N_CALL: _CompileCall(node, wantValue); return;
    case T_NEW: _CompileNew(node, wantValue); return;
    case N_ARRAYINIT: CompileArrayElements(node); break;
    case N_OBJECTINIT: CompileObjectProps(node); break;
    case T_FUNCTION: EmitOp16(OP_CLOSURE, node->funcIndex, at); break;
    default: {
        const int op = _BinaryOpcode(node->kind);
        if (op < 0) {
            line = at;
            SyntaxError(QStringLiteral("unexpected ") + TokenName(node->kind));
        }
        CompileBinary(node->child[0], node->child[1], op, wantValue, at);
        return;
    }
    }
    // Only cases that end with break arrive here; those that return have already dealt with
    // wantValue.
    if (drop)
        _Emit(OP_DROP, at);
}

void ESCompiler::CompileBinary(ESNode* left, ESNode* right, int op, bool wantValue, int at)
{
    CompileExpression(left, true);
    CompileExpression(right, true);
    _Emit(op, at);
    if (!wantValue)
        _Emit(OP_DROP, at);
}

void ESCompiler::CompileUnary(ESNode* operand, int op, bool wantValue, int at)
{
    CompileExpression(operand, true);
    _Emit(op, at);
    if (!wantValue)
        _Emit(OP_DROP, at);
}

// Pushes the value of a variable with the opcode that fits where Resolve found it.
void ESCompiler::CompileLoad(ESNode* id, bool wantValue)
{
    int index = 0;
    const int at = id->line;
    // Read before Resolve, which may set the flag, so this instruction can still get the plain
    // form in a first run. _CompileBody then generates the body again with the flag set from the
    // start.
    const bool m = code->needsActivation;
    switch (Resolve(id->atom, index)) {
    case NAME_GLOBAL: EmitOp16(OP_GETG, index, at); break;
    case NAME_ARG: EmitOp16(m ? OP_GETAM : OP_GETA, index, at); break;
    case NAME_LOCAL: EmitOp16(m ? OP_GETLM : OP_GETL, index, at); break;
    case NAME_BY_NAME: _EmitAtomOp(OP_GETW, id->atom, at); break;
    }
    if (!wantValue)
        _Emit(OP_DROP, at);
}

// Stores the value on top of the stack and removes it. For a property the object, and for brackets
// also the key, are pushed above that value before the store instruction.
void ESCompiler::CompileStore(ESNode* target, int at)
{
    if (target->kind == T_IDENT) {
        int index = 0;
        const bool m = code->needsActivation;
        switch (Resolve(target->atom, index)) {
        case NAME_GLOBAL: EmitOp16(OP_PUTG, index, at); break;
        case NAME_ARG: EmitOp16(m ? OP_PUTAM : OP_PUTA, index, at); break;
        case NAME_LOCAL: EmitOp16(m ? OP_PUTLM : OP_PUTL, index, at); break;
        case NAME_BY_NAME: _EmitAtomOp(OP_PUTW, target->atom, at); break;
        }
    } else if (target->kind == '.') {
        CompileExpression(target->child[0], true);
        _EmitAtomOp(OP_PUTF, target->child[1]->atom, at);
    } else if (target->kind == '[') {
        CompileExpression(target->child[0], true);
        CompileExpression(target->child[1], true);
        _Emit(OP_PUTX, at);
    } else {
        line = at;
        SyntaxError(QStringLiteral("not lsh?"));
    }
}

void ESCompiler::CompileCompoundAssign(ESNode* node, bool wantValue)
{
    const int op = _CompoundOpcode(node->kind);
    const int at = node->line;
    ESNode* target = node->child[0];
    if (target->kind == T_IDENT) {
        // For a local x, x += 2 becomes GETL x, NUM_2, ADD, PUTL x, with a DUP before the store if
        // the result is wanted.
        CompileLoad(target, true);
        CompileExpression(node->child[1], true);
        _Emit(op, at);
        if (wantValue)
            _Emit(OP_DUP, at);
        CompileStore(target, at);
        return;
    }
    if (target->kind == '.') {
        // Property targets go on the stack as right-hand value, object, key. The object and key
        // expressions are thus compiled once, though the property is both read and written.
        CompileExpression(node->child[1], true);
        CompileExpression(target->child[0], true);
        _EmitAtomOp(OP_STR, target->child[1]->atom, at);
    } else if (target->kind == '[') {
        CompileExpression(node->child[1], true);
        CompileExpression(target->child[0], true);
        CompileExpression(target->child[1], true);
    } else {
        line = at;
        SyntaxError(QStringLiteral("not lsh?"));
    }
    // Relies on ES_OPCODES placing each X form directly behind its plain form, as OP_ADD and
    // OP_ADDX. It leaves the new value on the stack.
    _Emit(op + 1, at);
    if (!wantValue)
        _Emit(OP_DROP, at);
}

void ESCompiler::CompileIncDec(ESNode* node, bool wantValue)
{
    const bool increment = node->kind == T_INC || node->kind == N_POSTINC;
    const bool prefix = node->kind == T_INC || node->kind == T_DEC;
    const int at = node->line;
    ESNode* target = node->child[0];
    if (target->kind == T_IDENT) {
        int index = 0;
        const bool m = code->needsActivation;
        const NameClass nc = Resolve(target->atom, index);
        // Without a slot the name goes on the stack as a string, and the X opcode for the prefix
        // or postfix form leaves the matching value.
        if (nc == NAME_BY_NAME) {
            _EmitAtomOp(OP_STR, target->atom, at);
            _Emit(prefix ? (increment ? OP_PREINCX : OP_PREDECX) : (increment ? OP_POSTINCX : OP_POSTDECX), at);
            if (!wantValue)
                _Emit(OP_DROP, at);
            return;
        }
        int op;
        if (nc == NAME_GLOBAL)
            op = increment ? OP_INCG : OP_DECG;
        else if (nc == NAME_ARG)
            op = increment ? (m ? OP_INCM : OP_INCA) : (m ? OP_DECAM : OP_DECA);
        else
            op = increment ? (m ? OP_INCLM : OP_INCL) : (m ? OP_DECLM : OP_DECL);
        // The slot opcodes change the variable in place and push nothing, so the value is loaded
        // separately: before the change for x++, after it for ++x. With x = 5 the first yields 5,
        // the second 6.
        if (!prefix && wantValue)
            CompileLoad(target, true);
        EmitOp16(op, index, at);
        if (prefix && wantValue)
            CompileLoad(target, true);
        return;
    }
    if (target->kind == '.') {
        CompileExpression(target->child[0], true);
        _EmitAtomOp(OP_STR, target->child[1]->atom, at);
    } else if (target->kind == '[') {
        CompileExpression(target->child[0], true);
        CompileExpression(target->child[1], true);
    } else {
        line = at;
        SyntaxError(QStringLiteral("not lsh?"));
    }
    _Emit(prefix ? (increment ? OP_PREINCP : OP_PREDECP) : (increment ? OP_POSTINCP : OP_POSTDECP), at);
    if (!wantValue)
        _Emit(OP_DROP, at);
}

void ESCompiler::CompileDelete(ESNode* node, bool wantValue)
{
    const int at = node->line;
    ESNode* target = node->child[0];
    if (target->kind == T_IDENT) {
        int index = 0;
        // Variables with a slot cannot be deleted, so the answer is the constant false and no
        // delete is emitted.
        if (Resolve(target->atom, index) != NAME_BY_NAME) {
            if (wantValue)
                _Emit(OP_FALSE, at);
            return;
        }
        _EmitAtomOp(OP_DELETEW, target->atom, at);
    } else if (target->kind == '.') {
        CompileExpression(target->child[0], true);
        _EmitAtomOp(OP_STR, target->child[1]->atom, at);
        _Emit(OP_DELETEX, at);
    } else if (target->kind == '[') {
        CompileExpression(target->child[0], true);
        CompileExpression(target->child[1], true);
        _Emit(OP_DELETEX, at);
    } else {
        line = at;
        SyntaxError(QStringLiteral("not lsh?"));
    }
    if (!wantValue)
        _Emit(OP_DROP, at);
}

// Arguments are pushed from left to right, then what identifies the function: a.f(1, 2) gives 1,
// 2, a, CALLF f #2. The call replaces all of this with a single result.
void ESCompiler::_CompileCall(ESNode* node, bool wantValue)
{
    const int at = node->line;
    ESNode* callee = node->child[0];
    const int count = int(node->list.size());
    // A callee that is neither a name nor a property, such as the result of another call, has to
    // be evaluated into a value first.
    const bool computed = callee->kind != '.' && callee->kind != '[' && callee->kind != T_IDENT;
    if (computed)
        CompileExpression(callee, true); // below the arguments; CALLV takes it from there
    for (ESNode* a : node->list)
        CompileExpression(a, true);
    if (computed) {
        EmitOp16(OP_CALLV, count, at);
    } else if (callee->kind == '.') {
        CompileExpression(callee->child[0], true);
        _EmitAtomCall(OP_CALLF, callee->child[1]->atom, count, at);
    } else if (callee->kind == '[') {
        CompileExpression(callee->child[0], true);
        CompileExpression(callee->child[1], true);
        EmitOp16(OP_CALLX, count, at);
    } else {
        int index = 0;
        const bool m = code->needsActivation;
        switch (Resolve(callee->atom, index)) {
        case NAME_GLOBAL: EmitOp16x2(OP_CALLG, index, count, at); break;
        case NAME_ARG: EmitOp16x2(m ? OP_CALLAM : OP_CALLA, index, count, at); break;
        case NAME_LOCAL: EmitOp16x2(m ? OP_CALLLM : OP_CALLL, index, count, at); break;
        case NAME_BY_NAME: _EmitAtomCall(OP_CALLW, callee->atom, count, at); break;
        }
    }
    if (!wantValue)
        _Emit(OP_DROP, at);
}

void ESCompiler::_CompileNew(ESNode* node, bool wantValue)
{
    const int at = node->line;
    ESNode* operand = node->child[0];
    // With an argument list the operand was parsed as a call, which is taken apart here so that it
    // is not executed as one. new X(1, 2) pushes 1, 2, X and ends with NEWA #2.
    if (operand && operand->kind == N_CALL) {
        for (ESNode* a : operand->list)
            CompileExpression(a, true);
        CompileExpression(operand->child[0], true);
        EmitOp16(OP_NEWA, int(operand->list.size()), at);
    } else {
        CompileExpression(operand, true);
        _Emit(OP_NEW, at);
    }
    if (!wantValue)
        _Emit(OP_DROP, at);
}

void ESCompiler::CompileArrayElements(ESNode* node)
{
    const int at = node->line;
    const int count = int(node->list.size());
    const int pushed = std::min(count, ARRAY_CHUNK);
    for (int i = 0; i < pushed; ++i)
        CompileExpression(node->list[size_t(i)], true);
    EmitOp16(OP_MKARRAY, pushed, at);
    // The array made so far stays on the stack while INITF stores one element at a time. A literal
    // of 300 elements pushes 256 at once and then stores indexes 256 to 299, needing a single
    // extra entry for each.
    for (int i = pushed; i < count; ++i) {
        CompileExpression(node->list[size_t(i)], true);
        _EmitAtomOp(OP_INITF, ESAtom::FromIndex(U32(i)), at);
    }
}

void ESCompiler::CompileObjectProps(ESNode* node)
{
    const int at = node->line;
    _Emit(OP_NEWOBJ, at);
    for (ESNode* p : node->list) {
        // INITF takes the value and leaves the object on the stack, ready for the next property
        // and finally as the result.
        CompileExpression(p->child[1], true);
        _EmitAtomOp(OP_INITF, p->atom, p->line);
    }
}

// ---- statements -----------------------------------------------------------------------------------

void ESCompiler::CompileStatement(ESNode* node, bool wantValue)
{
    if (!node) {
        if (wantValue)
            _Emit(OP_UNDEFINED, 0);
        return;
    }
    const int at = node->line;
    // An expression statement is the one kind that can deliver a value of its own; the others
    // below push undefined when one is wanted.
    if (!_IsStatementKind(node->kind)) {
        statementStack.push_back(node);
        CompileExpression(node, wantValue);
        PatchJumps(node->breakList, _Here());
        node->breakList = NO_JUMP;
        statementStack.pop_back();
        return;
    }
    statementStack.push_back(node);
    switch (node->kind) {
    case ';':
        for (ESNode* c : node->child)
            if (c)
                CompileStatement(c, false);
        for (ESNode* s : node->list)
            CompileStatement(s, false);
        break;
    case T_VAR:
        // Only items with an initialiser emit code, since a bare name has no effect and
        // CompileExpression skips it.
        for (ESNode* item : node->list)
            CompileExpression(item, false);
        break;
    case T_IF: {
        CompileExpression(node->child[0], true);
        const int jf = EmitJump(OP_JF, NO_JUMP, at);
        CompileStatement(node->child[1], false);
        if (node->child[2]) {
            const int j = EmitJump(OP_J, NO_JUMP, at);
            PatchJumps(jf, _Here());
            CompileStatement(node->child[2], false);
            PatchJumps(j, _Here());
        } else {
            PatchJumps(jf, _Here());
        }
        break;
    }
    case T_WHILE: {
        const int top = _Here();
        CompileExpression(node->child[0], true);
        // The exit of the loop joins the list of its breaks, so both are patched together at the
        // end of CompileStatement.
        node->breakList = EmitJump(OP_JF, node->breakList, at);
        CompileStatement(node->child[1], false);
        EmitOp16(OP_J, top, at);
        PatchJumps(node->continueList, top);
        break;
    }
    case T_FOR: _CompileLoop(node); break;
    case T_DO: {
        const int top = _Here();
        CompileStatement(node->child[0], false);
        // A continue must still run the condition, so its target is here and not the top of the
        // loop.
        const int cont = _Here();
        CompileExpression(node->child[1], true);
        EmitOp16(OP_JT, top, at);
        PatchJumps(node->continueList, cont);
        break;
    }
    case N_FORIN: _CompileForIn(node); break;
    case T_SWITCH:
        CompileExpression(node->child[0], true);
        CompileCaseTests(node);
        CompileCaseBodies(node);
        break;
    case T_WITH:
        CompileExpression(node->child[0], true);
        // Raised only after the object expression is compiled, because the object is not yet in
        // effect while it is being evaluated.
        ++withDepth;
        _Emit(OP_WITH, at);
        CompileStatement(node->child[1], false);
        _Emit(OP_ENDWITH, at);
        --withDepth;
        break;
    case T_RETURN:
        if (node->child[0]) {
            CompileExpression(node->child[0], true);
            // The return value is computed before the finally blocks run and waits on the stack
            // below whatever they push.
            _CompileUnwindTo(at);
            _Emit(OP_RET, at);
        } else {
            _CompileUnwindTo(at);
            _Emit(OP_RETU, at);
        }
        break;
    case N_LABEL: CompileStatement(node->child[0], false); break;
    case T_BREAK:
    case T_CONTINUE: {
        const bool isContinue = node->kind == T_CONTINUE;
        ESNode* target = nullptr;
        if (!node->atom) {
            // Searches from the innermost statement outwards. A switch is a target for break only,
            // so a continue inside it goes on to the loop around it.
            for (size_t i = statementStack.size(); i-- > 0;) {
                ESNode* s = statementStack[i];
                if (_IsLoop(s->kind) || (!isContinue && s->kind == T_SWITCH)) {
                    target = s;
                    break;
                }
            }
            if (!target) {
                if (isContinue)
                    break; // a continue outside loops does nothing
                line = at;
                SyntaxError(QStringLiteral("'break' not in a 'for' or 'while' loop"));
            }
        } else {
            bool between = false;
            // Starts below the top entry, which is the break or continue statement itself.
            for (size_t i = statementStack.size() - 1; i-- > 0;) {
                ESNode* s = statementStack[i];
                if (s->kind == N_LABEL && s->atom == node->atom) {
                    if (isContinue) {
                        line = at;
                        SyntaxError(between ? QStringLiteral("labeled 'continue' doesn't mark a loop")
                                            : QStringLiteral("can't find label ") + node->atom->name);
                    }
                    target = s->child[0];
                    // Skips over stacked labels to the statement they mark, since its break list
                    // is patched where that statement ends.
                    while (target && target->kind == N_LABEL)
                        target = target->child[0];
                    break;
                }
                if (s->kind != N_LABEL)
                    between = true;
            }
            if (!target) {
                line = at;
                SyntaxError(QStringLiteral("can't find label ") + node->atom->name);
            }
        }
        _CompileJumpOut(node, target, isContinue);
        break;
    }
    case T_THROW:
        CompileExpression(node->child[0], true);
        _Emit(OP_THROW, at);
        break;
    case N_TRYCATCH:
    case N_TRYFINALLY:
    case N_TRYCATCHFINALLY: _CompileTry(node); break;
    default: break;
    }
    // Breaks land here, behind the statement, whatever its kind. The lists are cleared because a
    // finally block is generated several times from the same tree, and an old head would lead into
    // operands that are already patched.
    PatchJumps(node->breakList, _Here());
    node->breakList = NO_JUMP;
    node->continueList = NO_JUMP;
    if (wantValue)
        _Emit(OP_UNDEFINED, at);
    statementStack.pop_back();
}

// Puts the test at the bottom: initialiser, jump to the test, body, step, test with a jump back to
// the body. A round thus executes one jump only, and a continue lands on the step.
void ESCompiler::_CompileLoop(ESNode* node)
{
    const int at = node->line;
    ESNode* init = node->child[0];
    if (init && init->kind == T_VAR)
        CompileStatement(init, false);
    else
        CompileExpression(init, false);
    const int toTest = EmitJump(OP_J, NO_JUMP, at);
    const int bodyStart = _Here();
    CompileStatement(node->child[3], false);
    const int cont = _Here();
    CompileExpression(node->child[2], false);
    PatchJumps(toTest, _Here());
    ESNode* cond = node->child[1];
    if (!cond) {
        EmitOp16(OP_J, bodyStart, at);
    } else if (cond->kind == '<') {
        // A less-than condition is fused with its jump into JLT, which saves a separate LT and JT
        // in each round.
        CompileExpression(cond->child[0], true);
        CompileExpression(cond->child[1], true);
        EmitOp16(OP_JLT, bodyStart, cond->line);
    } else {
        CompileExpression(cond, true);
        EmitOp16(OP_JT, bodyStart, at);
    }
    PatchJumps(node->continueList, cont);
}

void ESCompiler::_CompileForIn(ESNode* node)
{
    const int at = node->line;
    ESNode* target = node->child[0];
    if (target->kind == T_VAR) {
        ESNode* item = target->list.front();
        if (item->kind == '=') {
            CompileExpression(item, false); // the initialiser runs once before the loop
            item = item->child[0];
        }
        target = item;
    }
    // Holds the enumeration between rounds. It is a declared variable and not a stack entry, so
    // the stack is level during the body and a break or return has nothing extra to remove. The
    // unique name keeps nested loops apart.
    ESNode hidden;
    hidden.kind = T_IDENT;
    hidden.line = at;
    hidden.atom = UniqueName();
    Declare(hidden.atom, ES_DONTENUM | ES_DONTDELETE, false);
    CompileExpression(node->child[1], true);
    _Emit(OP_ENUM, at);
    CompileStore(&hidden, at);
    const int toTest = EmitJump(OP_J, NO_JUMP, at);
    const int bodyStart = _Here();
    // NEXT jumps here with the next key on the stack, and the store takes it off again.
    CompileStore(target, at);
    CompileStatement(node->child[3], false);
    const int test = _Here();
    PatchJumps(toTest, test);
    CompileLoad(&hidden, true);
    // When the enumeration is finished, NEXT falls through and leaves nothing behind. A continue
    // goes to the load above it, so the hidden variable is fetched again.
    EmitOp16(OP_NEXT, bodyStart, at);
    PatchJumps(node->continueList, test);
}

// Emits all comparisons first, with the switch value waiting on the stack. The continueList of a
// clause, which is no loop, serves as the list of jumps to its body.
void ESCompiler::CompileCaseTests(ESNode* node)
{
    const int at = node->line;
    for (ESNode* clause : node->list) {
        if (clause->kind != T_CASE)
            continue;
        // The comparison uses up a copy, so the original remains for the next clause.
        _Emit(OP_DUP, clause->line);
        CompileExpression(clause->child[1], true);
        _Emit(OP_IDENTITY, clause->line);
        // On a match the jump must also remove the switch value, as the bodies are entered without
        // it.
        clause->continueList = EmitJump(OP_JT_DROP, clause->continueList, clause->line);
    }
    // No clause matched: the switch value is removed here instead, and control goes to the default
    // clause or, without one, behind the switch.
    _Emit(OP_DROP, at);
    if (ESNode* def = node->child[1])
        def->continueList = EmitJump(OP_J, def->continueList, at);
    else
        node->breakList = EmitJump(OP_J, node->breakList, at);
}

// Bodies follow each other in source order with no jump between them, which gives fall-through;
// the default clause keeps its written place. Clauses are not put on the statement stack, so a
// break inside finds the switch.
void ESCompiler::CompileCaseBodies(ESNode* node)
{
    for (ESNode* clause : node->list) {
        PatchJumps(clause->continueList, _Here());
        clause->continueList = NO_JUMP;
        CompileStatement(clause->child[2], false);
    }
}

// A jump out of statements to a loop's continuation or past a statement's end; removes with objects and
// active try handlers it leaves and runs the finally blocks it passes.
void ESCompiler::_CompileJumpOut(ESNode* node, ESNode* target, bool isContinue)
{
    const int at = node->line;
    size_t targetIndex = statementStack.size();
    for (size_t i = statementStack.size(); i-- > 0;)
        if (statementStack[i] == target) {
            targetIndex = i;
            break;
        }
    // A break leaves the target itself too (a labelled with or try); a continue stays inside its loop.
    _LeaveStatements(isContinue ? targetIndex + 1 : targetIndex, true, at);
    if (isContinue)
        target->continueList = EmitJump(OP_J, target->continueList, at);
    else
        target->breakList = EmitJump(OP_J, target->breakList, at);
}

// Before a return: ends the try handlers of this function and runs the finally blocks being left. The
// call's end drops with objects and stack entries anyway; only what lies inside a finally's try counts.
void ESCompiler::_CompileUnwindTo(int at)
{
    // Looks for the outermost try statement whose finally must still run and leaves everything
    // down to it. One already in its finally phase is passed over, so a return there does not run
    // the block again.
    for (size_t i = 0; i < statementStack.size(); ++i) {
        ESNode* s = statementStack[i];
        if (_IsTry(s->kind) && _HasFinally(s) && (s->tryPhase == TRY_BLOCK || s->tryPhase == CATCH_BLOCK)) {
            // The thrown value is not dropped here, because the return value may lie above it and
            // would be removed in its place.
            _LeaveStatements(i, false, at);
            return;
        }
    }
}

// Undoes, innermost first, what the statements above position stopAt of the statement stack hold while
// code leaves them: their with objects, their active try handlers, the thrown value a finally block keeps
// on the stack (when dropThrown), and runs the finally blocks on the way.
void ESCompiler::_LeaveStatements(size_t stopAt, bool dropThrown, int at)
{
    for (size_t i = statementStack.size(); i-- > stopAt;) {
        ESNode* s = statementStack[i];
        if (s->kind == T_WITH) {
            _Emit(OP_ENDWITH, at);
        } else if (_IsTry(s->kind)) {
            if (s->tryPhase == FINALLY_THROWN) {
                if (dropThrown)
                    _Emit(OP_DROP, at);
            } else if (s->tryPhase == TRY_BLOCK || (s->tryPhase == CATCH_BLOCK && _HasFinally(s))) {
                // The handler must end before the finally block runs; otherwise an exception
                // inside that block would come back to the same statement.
                _Emit(OP_ENDTRY, at);
                if (_HasFinally(s)) {
                    // The finally block runs where the try statement stands: its enclosing statements and
                    // with depth, not those of the jump.
                    std::vector<ESNode*> inner(statementStack.begin() + long(i) + 1, statementStack.end());
                    // Statements inside the try are taken off for a while, so a break in the
                    // finally block cannot pick one of them as its target. They are put back
                    // afterwards, because the code behind the jump is still inside them.
                    statementStack.resize(i + 1);
                    const int keptWith = withDepth;
                    const int keptPhase = s->tryPhase;
                    // Recounted from the statements that remain: a with opened inside the try has
                    // been ended by now and must not turn names in the finally block into lookups
                    // by name.
                    withDepth = 0;
                    for (ESNode* e : statementStack)
                        withDepth += e->kind == T_WITH;
                    // Keeps a return or break inside the finally block from ending this handler
                    // twice and from expanding the same block without end.
                    s->tryPhase = FINALLY_NORMAL;
                    CompileStatement(s->child[2], false);
                    s->tryPhase = keptPhase;
                    withDepth = keptWith;
                    statementStack.insert(statementStack.end(), inner.begin(), inner.end());
                }
            }
        }
    }
}

// The layout is try block, catch block, then two copies of the finally block: one for normal
// completion and one that throws again. Since each copy is generated in full, a finally inside a
// finally is emitted four times. Jumps out of the statement add further copies through
// _LeaveStatements.
void ESCompiler::_CompileTry(ESNode* node)
{
    const int at = node->line;
    ESNode* block = node->child[0];
    ESNode* handler = node->child[1];
    ESNode* finalizer = node->child[2];
    ESNode* variable = node->child[3];
    node->tryPhase = TRY_BLOCK;
    int finallyHandler = NO_JUMP;
    if (handler) {
        const int catchHandler = EmitJump(OP_TRY, NO_JUMP, at);
        CompileStatement(block, false);
        _Emit(OP_ENDTRY, at);
        // Normal completion passes over the catch code and meets it again at the finally block, or
        // at the end if there is none.
        const int skip = EmitJump(OP_J, NO_JUMP, at);
        PatchJumps(catchHandler, _Here());
        CompileStore(variable, at); // the handler pushed the thrown value
        node->tryPhase = CATCH_BLOCK;
        // The first handler is used up once the catch block runs, so a second one is set to bring
        // exceptions from the catch block to the finally code.
        if (finalizer)
            finallyHandler = EmitJump(OP_TRY, NO_JUMP, at);
        CompileStatement(handler, false);
        if (finalizer)
            _Emit(OP_ENDTRY, at);
        PatchJumps(skip, _Here());
    } else {
        finallyHandler = EmitJump(OP_TRY, NO_JUMP, at);
        CompileStatement(block, false);
        _Emit(OP_ENDTRY, at);
    }
    if (finalizer) {
        node->tryPhase = FINALLY_NORMAL;
        CompileStatement(finalizer, false);
        const int skip = EmitJump(OP_J, NO_JUMP, at);
        PatchJumps(finallyHandler, _Here());
        // In this copy the thrown value lies on the stack under the block, so a break out of it
        // must drop that value.
        node->tryPhase = FINALLY_THROWN;
        CompileStatement(finalizer, false);
        _Emit(OP_THROW, at); // the thrown value is back in the accumulator
        PatchJumps(skip, _Here());
    }
    node->tryPhase = TRY_BLOCK;
}
