/*
 * Runs scripts and manages the heap they use. Evaluate saves the registers, has _EvaluateProgram
 * compile and execute the text, and turns exceptions into a completion; CallFunction and Construct
 * reach script functions through _CallWithArguments and Invoke. These methods share the value
 * stack, the accumulator in result and the scope chain, and guard objects put them back when an
 * exception passes. CollectGarbage marks from those registers, the stack and the saved frames,
 * then sweeps objects and strings. It cannot see C++ variables, so native code holding values
 * there needs ESNoCollect. Initialize must run before the first Evaluate.
 */
#include "rtos/engine/escontext.h"

#include "rtos/engine/escode.h"
#include "rtos/engine/escompiler.h"
#include "rtos/engine/esnatives.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Objects are allocated this many at a time. A block is kept until the context is destroyed; freed
// objects go back to the free list inside it.
constexpr int POOL_BLOCK = 64;
// Floors for the amounts of allocation after which a collection is due. CollectGarbage raises the
// bounds to the amount that survived, so a large heap is not scanned again after a few
// allocations.
constexpr int COLLECT_MIN_OBJECTS = 20000;
constexpr qsizetype COLLECT_MIN_BYTES = 16 * 1024 * 1024;
constexpr U64 COLLECT_MIN_GROWTH = 1u << 18;

int g_LiveContexts = 0;

constexpr int STRING_BLOCK = 256;
// Characters up to which a text is short: copied at a collection rather than left with room to append to.
constexpr qsizetype SHORT_TEXT = 64;
// Host functions get arrays as int vectors; a length beyond this is refused rather than allocated.
constexpr U32 MAX_INT_ARRAY = 1u << 24;

} // namespace

// Blocks collection while native code holds values in its own variables.
struct ESNoCollect
{
    explicit ESNoCollect(ESContext& c)
        : cx(c)
    {
        // A count rather than a flag, so guards can nest: collection becomes possible again when
        // the outermost one ends.
        ++cx.m_NoCollect;
    }
    ~ESNoCollect() { --cx.m_NoCollect; }
    ESContext& cx;
};

// Saves the registers an evaluation changes and puts them back on every way out.
struct ESRegisterSave
{
    explicit ESRegisterSave(ESContext& c)
        : cx(c)
        , result(c.result)
        , stackTop(c.stackTop)
        , scope(c.scope)
        , thisObject(c.thisObject)
        , args(c.args)
        , argCount(c.argCount)
        , callee(c.m_Callee)
        , fileName(c.fileName)
        , sourceText(c.sourceText)
        , currentLine(c.currentLine)
        , frames(c.m_Frames.size())
        , handlers(c.m_Handlers.size())
        , wrapperDepth(c.m_WrapperDepth)
        , callDepth(c.m_CallDepth)
        , noCollect(c.m_NoCollect)
    {}
    ~ESRegisterSave() { Restore(); }
    // Runs twice after a fatal error: once by hand, so that the error object is built on the old
    // registers, and again from the destructor, which undoes what building it changed.
    void Restore()
    {
        cx.result = result;
        cx.stackTop = stackTop;
        cx.scope = scope;
        cx.thisObject = thisObject;
        cx.args = args;
        cx.argCount = argCount;
        cx.m_Callee = callee;
        cx.fileName = fileName;
        cx.sourceText = sourceText;
        cx.currentLine = currentLine;
        // Frames and handlers above these sizes belong to the evaluation being left; the entries
        // below are its callers' and must still be there.
        cx.m_Frames.resize(frames);
        cx.m_Handlers.resize(handlers);
        cx.m_WrapperDepth = wrapperDepth;
        cx.m_CallDepth = callDepth;
        cx.m_NoCollect = noCollect;
    }
    ESContext& cx;
    ESValue result;
    I32 stackTop;
    ESObject* scope;
    ESObject* thisObject;
    ESValue* args;
    I32 argCount;
    ESObject* callee;
    QString fileName;
    QString sourceText;
    U32 currentLine;
    size_t frames;
    size_t handlers;
    int wrapperDepth;
    int callDepth;
    int noCollect;
};

// One nesting level of Invoke: counts the depth and removes the frame's stack entries on every way out.
struct ESCallGuard
{
    ESCallGuard(ESContext& c, int base)
        : cx(c)
        , frameBase(base)
    {
        // Thrown before the count goes up: the destructor does not run when the constructor
        // throws, so the depth stays balanced.
        if (cx.m_CallDepth >= ES_MAX_CALL_DEPTH)
            ESContext::Fatal(QStringLiteral("virtual machine stack too small"));
        ++cx.m_CallDepth;
    }
    ~ESCallGuard()
    {
        --cx.m_CallDepth;
        // Arguments, padding and script locals lie from frameBase upwards, so this one assignment
        // drops them together. The accumulator is not on that part of the stack and keeps the
        // call's result.
        cx.stackTop = frameBase;
    }
    ESContext& cx;
    int frameBase;
};

ESContext::ESContext()
{
    for (ESValue& v : stack)
        v = ES_UNDEFINED_VALUE;
    result = ES_UNDEFINED_VALUE;
    scratch = ES_UNDEFINED_VALUE;
    m_CollectObjects = COLLECT_MIN_OBJECTS;
    m_CollectBytes = _MinCollectBytes();
    m_FarPastBound = m_HeapLimit + _MinCollectBytes();
    m_CollectGrowth = _MinCollectGrowth();
    m_GrowthAtCollect = ES_GrowthCount;
    m_GrowthBytesAtCollect = ES_GrowthBytes;
    // The atom table is not this context's own, so its size is noted and CollectGarbage charges
    // just the growth since then. Initialize notes it again once the built-in names are in.
    m_AtomBase = ESAtom::Count();
    m_AtomBytesBase = ESAtom::TableBytes();
    ++g_LiveContexts;
}

int ESContext::LiveContextCount() { return g_LiveContexts; }

// Classes go first, so releasing an object must not reach through its cls. Objects and strings are
// released before the blocks that contain them are deleted.
ESContext::~ESContext()
{
    delete objectClass;
    delete booleanClass;
    delete arrayClass;
    delete globalClass;
    delete errorClass;
    delete rangeErrorClass;
    delete referenceErrorClass;
    delete syntaxErrorClass;
    delete typeErrorClass;
    delete evalErrorClass;
    delete numberClass;
    delete mathClass;
    delete stringClass;
    delete functionClass;
    delete dateClass;
    delete activationClass;
    for (ESObject* block : m_Blocks) {
        for (int i = 0; i < POOL_BLOCK; ++i)
            if (block[i].inUse)
                ESObject::Release(&block[i]);
        delete[] block;
    }
    // The loop reads next after Release, which therefore has to leave that link alone.
    for (ESString* s = m_Strings; s; s = s->next)
        s->Release();
    for (ESString* block : m_StringBlocks)
        delete[] block;
    --g_LiveContexts;
}

bool ESContext::KeepRunning() { return true; }

// A type separate from ESException, so that nested evaluations pass it on and the outermost
// Evaluate alone turns it into a completion.
void ESContext::Fatal(const QString& message) { throw ESFatalError{message}; }

// Fills in the given context, or one made with new when cx is null, which then belongs to the
// caller. The order matters: atoms, then classes, then prototypes that point to those classes,
// then the Setup calls that fill them.
ESContext* ESContext::Initialize(ESContext* cx)
{
    if (!cx) {
        cx = new ESContext;
        // Its answer is always yes: asking once per run is enough.
        cx->m_CheckInterval = ~0u;
    }
    ES_InternNamedAtoms();
    cx->objectClass = new ESNativeObject;
    cx->booleanClass = new ESNativeBoolean;
    cx->arrayClass = new ESNativeArray;
    cx->globalClass = new ESNativeGlobal;
    cx->errorClass = new ESNativeError;
    cx->rangeErrorClass = new ESNativeRangeError;
    cx->referenceErrorClass = new ESNativeReferenceError;
    cx->syntaxErrorClass = new ESNativeSyntaxError;
    cx->typeErrorClass = new ESNativeTypeError;
    cx->evalErrorClass = new ESNativeEvalError;
    cx->numberClass = new ESNativeNumber;
    cx->mathClass = new ESNativeMath;
    cx->stringClass = new ESNativeString;
    cx->functionClass = new ESNativeFunction;
    cx->dateClass = new ESNativeDate;
    cx->activationClass = new ESActivation;
    cx->stackTop = 0;
    cx->scope = nullptr;
    cx->args = nullptr;
    cx->argCount = 0;

    // Keeps collection off until the function returns, while built-ins are still being linked
    // together.
    ESNoCollect nc(*cx);
    // Made without a prototype because objectPrototype does not exist yet; the link is added after
    // the prototypes are made.
    cx->globalObject = cx->NewObject(nullptr, cx->globalClass);
    cx->globalObject->value = ESValue::Atom(ESAtom::Intern(QStringLiteral("[object global]")));
    cx->thisObject = cx->globalObject;
    cx->objectPrototype = cx->NewObject(nullptr, cx->objectClass);
    cx->functionPrototype = cx->NewObject(cx->objectPrototype, cx->functionClass);
    cx->arrayPrototype = cx->NewObject(cx->objectPrototype, cx->arrayClass);
    cx->stringPrototype = cx->NewObject(cx->objectPrototype, cx->stringClass);
    cx->numberPrototype = cx->NewObject(cx->objectPrototype, cx->numberClass);
    cx->booleanPrototype = cx->NewObject(cx->objectPrototype, cx->booleanClass);
    cx->datePrototype = cx->NewObject(cx->objectPrototype, cx->dateClass);
    cx->globalObject->prototype = cx->objectPrototype;

    ESNativeObject::Setup(cx->objectClass, cx);
    ESNativeBoolean::Setup(cx->booleanClass, cx);
    ESNativeArray::Setup(cx->arrayClass, cx);
    ESNativeGlobal::Setup(cx->globalClass, cx);
    ESNativeError::Setup(cx->errorClass, cx);
    ESNativeRangeError::Setup(cx->rangeErrorClass, cx);
    ESNativeReferenceError::Setup(cx->referenceErrorClass, cx);
    ESNativeSyntaxError::Setup(cx->syntaxErrorClass, cx);
    ESNativeTypeError::Setup(cx->typeErrorClass, cx);
    ESNativeEvalError::Setup(cx->evalErrorClass, cx);
    ESNativeNumber::Setup(cx->numberClass, cx);
    ESNativeMath::Setup(cx->mathClass, cx);
    ESNativeString::Setup(cx->stringClass, cx);
    ESNativeFunction::Setup(cx->functionClass, cx);
    ESNativeDate::Setup(cx->dateClass, cx);

    ESObject* fp = cx->functionPrototype;
    // A function record without code makes the function prototype callable: Invoke finds neither a
    // native id nor code and yields undefined.
    fp->function = new ESFunction{0, 0, nullptr, cx->scope};
    fp->value = ESValue::Atom(ESAtom::Intern(QStringLiteral("Function.prototype")));
    fp->cls->PutProperty(cx, fp, ES_ATOMS.length, ESValue::Number(0));
    // Taken after the built-ins are installed, so their names are not charged to the script's
    // heap.
    cx->m_AtomBase = ESAtom::Count();
    cx->m_AtomBytesBase = ESAtom::TableBytes();
    return cx;
}

// ---- evaluation and calls -------------------------------------------------------------------------

ESValue ESContext::_EvaluateProgram(const QString& file, const QString& text)
{
    // These registers are overwritten without being saved here; the ESRegisterSave in Evaluate
    // puts the caller's values back.
    fileName = file;
    sourceText = text;
    currentLine = 0;
    // The text runs as a program of its own, also when eval runs it from inside a function.
    scope = nullptr;
    thisObject = globalObject;
    ESCode* code;
    {
        ESCompiler compiler(this);
        compiler.SetSource(text);
        code = compiler.CompileProgram();
    }
    // Drops this run's reference to the code on every way out, also when Execute throws.
    struct CodeRef
    {
        ESCode* code;
        ~CodeRef() { ESCode::Unref(code); }
    } ref{code};
    Execute(code);
    return result;
}

ESCompletion ESContext::Evaluate(const QString& file, const QString& text)
{
    // Text evaluated from a script or a native function is not outermost, because a call depth or
    // a collection block is then in force. Only an outermost run may collect up front and swallow
    // a stop or a fatal error.
    const bool outermost = m_EvalDepth == 0 && m_CallDepth == 0 && m_NoCollect == 0;
    if (outermost) {
        m_HeapLimitExceeded = false;
        _MaybeCollect();
        m_UntilCheck = 1; // a run starts with the question
    }
    // Declared before depth, so it is destroyed after it: m_EndLine is read while currentLine
    // still belongs to the run.
    ESRegisterSave save(*this);
    ++m_EvalDepth;
    // Before the registers are restored: the line the run reached, for the host's reports.
    struct Depth
    {
        ESContext& cx;
        bool ended = false;
        void End()
        {
            if (!ended)
                cx.m_EndLine = cx.currentLine;
            ended = true;
        }
        ~Depth()
        {
            End();
            --cx.m_EvalDepth;
        }
    } depth{*this};
    ESCompletion c;
    try {
        c.value = _EvaluateProgram(file, text);
    } catch (ESException& e) {
        // Script exceptions end here at every nesting level, unlike the two cases below, which
        // have to unwind the whole run.
        c.type = ES_COMPLETION_THROW;
        c.value = e.value;
    } catch (ESStop&) {
        if (!outermost)
            throw;
        c.stopped = true;
    } catch (ESFatalError& f) {
        if (!outermost)
            throw;
        // Records the line before Restore overwrites currentLine; the ended flag then keeps the
        // destructor from replacing it with the restored one.
        depth.End();
        save.Restore();
        // If there is no error constructor, or it yields no object, the completion carries the
        // plain message string instead.
        ESValue message = NewString(f.message);
        ESObject* error = errorClass && errorClass->errorConstructor
                              ? errorClass->Construct(this, errorClass->errorConstructor, 1, &message)
                              : nullptr;
        c.type = ES_COMPLETION_THROW;
        c.fatal = true;
        c.value = error ? ESValue::Object(error) : message;
        if (error && !file.isEmpty())
            error->cls->PutProperty(this, error, ES_ATOMS.fileName, NewString(file));
    }
    return c;
}

// The host's entry for calls. Collection stays off for the whole call, nested scripts included,
// since fn, argv and out may be held in native variables alone.
void ESContext::CallFunction(ESObject* fn, ESObject* thisObj, int count, const ESValue* argv, ESValue& out)
{
    ESNoCollect nc(*this);
    _CallWithArguments(fn, thisObj, count, argv, out);
}

// Saves the accumulator, pushes the arguments, invokes, and puts the accumulator back on every way out.
void ESContext::_CallWithArguments(ESObject* fn, ESObject* thisObj, int count, const ESValue* argv, ESValue& out)
{
    // One slot more than the arguments is needed, for the saved accumulator.
    if (stackSize - stackTop < count + 1)
        Fatal(QStringLiteral("virtual machine stack too small"));
    const int base = stackTop;
    // On the stack the old accumulator stays visible to the collector during the call. With
    // stackTop 10 and two arguments it goes to slot 10 and the arguments to 11 and 12; Invoke
    // leaves stackTop at 11, and Pop then reads slot 10 and sets stackTop back to 10.
    stack[stackTop++] = result;
    struct Pop
    {
        ESContext& cx;
        int base;
        ~Pop()
        {
            cx.result = cx.stack[base];
            cx.stackTop = base;
        }
    } pop{*this, base};
    for (int i = 0; i < count; ++i)
        stack[stackTop++] = argv[i];
    Invoke(fn, thisObj, count);
    out = result;
}

// Expects the arguments as the top count entries of the stack and leaves the outcome in result,
// with those entries removed. Missing arguments are filled with undefined, so the callee can rely
// on at least paramCount of them; surplus ones are kept.
void ESContext::Invoke(ESObject* fn, ESObject* thisObj, int count)
{
    if (stackTop > stackSize)
        Fatal(QStringLiteral("virtual machine stack too small"));
    ESFunction* f = fn->function;
    if (!f)
        ThrowTypeError(QStringLiteral("can only call function objects"));
    // The number before padding is remembered for script code. With three parameters and one
    // argument, passed stays 1 while count becomes 3.
    const int passed = count;
    while (count < f->paramCount) {
        _RawPush(ES_UNDEFINED_VALUE);
        ++count;
    }
    // Padding raises stackTop and count alike, so this is still the slot of the first argument.
    const int frameBase = stackTop - count;
    ESCallGuard guard(*this, frameBase);
    if (fn->nativeId >= 0) {
        // A native function returns its value through argv[0]. Without arguments that slot lies
        // just above the used stack, so there must be room for it and it must not hold a leftover
        // value.
        if (stackTop >= stackSize)
            Fatal(QStringLiteral("virtual machine stack too small"));
        ESValue* argv = &stack[frameBase];
        if (count == 0)
            argv[0] = ES_UNDEFINED_VALUE;
        // Natives keep values in C++ variables, so nothing is collected while one runs. Script
        // functions take the other branch and may be interrupted by a collection.
        ESNoCollect nc(*this);
        fn->cls->Call(this, fn, thisObj, count, argv);
        result = argv[0];
    } else if (f->code) {
        _InvokeScript(fn, thisObj, count, passed, frameBase);
    } else {
        result = ES_UNDEFINED_VALUE; // the function prototype has no body
    }
}

// Sets up the registers for a script body and runs it. Parameters and locals live either in an
// activation object, when the code asks for one, or directly on the stack.
void ESContext::_InvokeScript(ESObject* fn, ESObject* thisObj, int count, int passed, int frameBase)
{
    ESFunction* f = fn->function;
    ESCode* code = f->code;
    // The caller's registers go into m_Frames, not into a C++ variable, because CollectGarbage
    // marks the frames and so keeps the caller's scope, this object and callee alive.
    m_Frames.push_back(Frame{scope, thisObject, args, argCount, m_Callee, m_PassedCount});
    struct Restore
    {
        ESContext& cx;
        ~Restore()
        {
            const Frame& fr = cx.m_Frames.back();
            cx.scope = fr.scope;
            cx.thisObject = fr.thisObject;
            cx.args = fr.args;
            cx.argCount = fr.argCount;
            cx.m_Callee = fr.callee;
            cx.m_PassedCount = fr.passedCount;
            cx.m_Frames.pop_back();
        }
    } restore{*this};
    // Set after the frame is pushed, otherwise the caller's own values would be lost.
    argCount = count;
    args = &stack[frameBase];
    scope = f->scope;
    m_Callee = fn;
    m_PassedCount = passed;
    const int P = code->paramCount;
    const int L = code->localCount;
    if (code->needsActivation) {
        ESObject* act = NewObject(nullptr, activationClass);
        // The activation gets one entry per argument, then one per local, so positions follow from
        // count. With two parameters, three arguments and one local, entries 0 to 2 are arguments
        // and the local is entry 3, though its name is names[2].
        act->properties.reserve(size_t(count + L));
        for (int i = 0; i < count; ++i) {
            if (i < P && size_t(i) < code->names.size()) {
                const ESProperty& n = code->names[size_t(i)];
                act->Append(n.name, n.flags, args[i]);
            } else {
                // A surplus argument has no parameter name; it still takes an entry so that the
                // locals after it keep their positions.
                act->properties.push_back(ESProperty{nullptr, ES_DONTENUM, args[i]});
            }
        }
        for (int j = 0; j < L; ++j) {
            const size_t at = size_t(P + j);
            const ESProperty* n = at < code->names.size() ? &code->names[at] : nullptr;
            // A local named like an earlier entry gets a nameless entry: lookup by name goes on
            // finding the first one, and the positions of later locals do not shift.
            if (n && n->name && act->FindOwn(n->name) < 0)
                act->Append(n->name, n->flags, ES_UNDEFINED_VALUE);
            else
                act->properties.push_back(ESProperty{nullptr, ES_DONTENUM, ES_UNDEFINED_VALUE});
        }
        // A scope link is an object without a class: value holds the activation and prototype the
        // next outer link. LookupName, AssignName and DeleteName walk this chain.
        ESObject* link = NewObject(scope, nullptr);
        link->value = ESValue::Object(act);
        scope = link;
    } else {
        if (stackSize - stackTop < L)
            Fatal(QStringLiteral("virtual machine stack too small"));
        // Locals follow the arguments, starting at frameBase + count; the slots may hold old
        // values and are cleared first. ESCallGuard removes them after the body.
        for (int j = 0; j < L; ++j)
            stack[stackTop++] = ES_UNDEFINED_VALUE;
    }
    thisObject = thisObj;
    Execute(code);
}

// Creates an object with fn as its constructor. A native builds the object itself; for a script
// function an empty one is made here and passed as this.
ESObject* ESContext::Construct(ESObject* fn, int count, ESValue* argv)
{
    ESObject* made = nullptr;
    if (fn->nativeId >= 0) {
        if (m_CallDepth >= ES_MAX_CALL_DEPTH)
            Fatal(QStringLiteral("virtual machine stack too small"));
        // Native construction does not go through Invoke, so its nesting is counted here against
        // the same limit. The script branch is counted by ESCallGuard.
        ++m_CallDepth;
        struct Depth
        {
            int& d;
            ~Depth() { --d; }
        } depth{m_CallDepth};
        ESNoCollect nc(*this);
        made = fn->cls->Construct(this, fn, count, argv);
    } else {
        ESValue protoValue;
        fn->cls->GetProperty(protoValue, this, fn, ES_ATOMS.prototype);
        // A prototype property that holds no object falls back to objectPrototype.
        ESObject* proto = protoValue.GetObject() ? protoValue.GetObject() : objectPrototype;
        ESObject* o = NewObject(proto, objectClass);
        // As CallFunction, but the body may collect: the new object is its this object and so reachable.
        ESValue r;
        _CallWithArguments(fn, o, count, argv, r);
        // An object returned by the body replaces the new one; any other return value is ignored.
        made = r.GetObject() ? r.GetObject() : o;
    }
    if (!made)
        ThrowPlainError(ToString(fn->value) + QStringLiteral(" failed to generate an object"));
    return made;
}

// ---- errors ---------------------------------------------------------------------------------------

void ESContext::ThrowError(ESObject* constructor, const QString& message)
{
    // Builds the error, adds file and line details where known and throws; it does not return.
    // Without a constructor the message string itself is thrown.
    ESValue msg = NewString(message);
    if (!constructor)
        throw ESException{msg};
    ESObject* error = Construct(constructor, 1, &msg);
    if (!fileName.isEmpty())
        error->cls->PutProperty(this, error, ES_ATOMS.fileName, NewString(fileName));
    if (currentLine != 0) {
        // Line currentLine of the source (counted from 1, split at line feeds, empty lines kept).
        qsizetype start = 0;
        U32 line = 1;
        while (line < currentLine && start >= 0) {
            // For "a\nb\nc" and currentLine 3, start moves from 0 to 2 to 4, the start of "c". If
            // the text has fewer lines, start becomes -1 and no line details are added.
            const qsizetype nl = sourceText.indexOf(u'\n', start);
            start = nl < 0 ? -1 : nl + 1;
            ++line;
        }
        if (start >= 0) {
            const qsizetype end = sourceText.indexOf(u'\n', start);
            error->cls->PutProperty(this, error, ES_ATOMS.lineNumber, ESValue::Number(currentLine));
            error->cls->PutProperty(this, error, ES_ATOMS.sourceLine,
                                    NewString(sourceText.mid(start, end < 0 ? -1 : end - start)));
        }
    }
    throw ESException{ESValue::Object(error)};
}

void ESContext::ThrowTypeError(const QString& message)
{
    ThrowError(typeErrorClass ? typeErrorClass->errorConstructor : nullptr, message);
}
void ESContext::ThrowRangeError(const QString& message)
{
    ThrowError(rangeErrorClass ? rangeErrorClass->errorConstructor : nullptr, message);
}
void ESContext::ThrowSyntaxError(const QString& message)
{
    ThrowError(syntaxErrorClass ? syntaxErrorClass->errorConstructor : nullptr, message);
}
void ESContext::ThrowPlainError(const QString& message)
{
    ThrowError(errorClass ? errorClass->errorConstructor : nullptr, message);
}

// ---- names ----------------------------------------------------------------------------------------

ESObject* ESContext::LookupName(ESAtom* atom, ESValue& out)
{
    // Searches from the innermost scope outwards. A program starts with an empty chain, so a name
    // found on no link is read from the global object, which is then also the object returned.
    for (ESObject* link = scope; link; link = link->prototype) {
        ESObject* so = link->value.payload.object;
        if (ES_ChainHas(so, atom)) {
            so->cls->GetProperty(out, this, so, atom);
            return so;
        }
    }
    globalObject->cls->GetProperty(out, this, globalObject, atom);
    return globalObject;
}

// Writes to the innermost scope that has the name, inherited properties included. A name found
// nowhere is put on the global object.
void ESContext::AssignName(ESAtom* atom, const ESValue& v)
{
    for (ESObject* link = scope; link; link = link->prototype) {
        ESObject* so = link->value.payload.object;
        if (ES_ChainHas(so, atom)) {
            so->cls->PutProperty(this, so, atom, v);
            return;
        }
    }
    globalObject->cls->PutProperty(this, globalObject, atom, v);
}

// Looks at own properties only, so nothing is deleted from a scope object's prototype, and stops
// at the first scope that has the name. The global object is not tried; a name on no link gives
// false.
bool ESContext::DeleteName(ESAtom* atom)
{
    for (ESObject* link = scope; link; link = link->prototype) {
        ESObject* so = link->value.payload.object;
        if (so->FindOwn(atom) >= 0)
            return ESObject::DeleteOwn(so, atom);
    }
    return false;
}

// ---- objects --------------------------------------------------------------------------------------

void ESContext::RefillObjects()
{
    // The whole block is counted at once, as its memory is taken now, whether or not its objects
    // are used soon.
    m_BytesSinceCollect += POOL_BLOCK * qsizetype(sizeof(ESObject));
    auto* block = new ESObject[POOL_BLOCK];
    m_Blocks.push_back(block);
    for (int i = 0; i < POOL_BLOCK; ++i) {
        ESObject* o = &block[i];
        o->prototype = nullptr;
        o->value = ES_UNDEFINED_VALUE;
        o->function = nullptr;
        o->ownedFunction = nullptr;
        o->cls = nullptr;
        o->nativeId = -1;
        o->index = nullptr;
        o->inUse = false;
        o->marked = false;
        o->nextFree = freeList;
        freeList = o;
        // This second list runs through the pool's objects in use or not, while nextFree links
        // just the free ones.
        o->nextAllocated = allocated;
        allocated = o;
    }
    m_PoolSize += POOL_BLOCK;
}

// Takes the head of the free list, so most calls allocate no memory. The check on the heap's size
// is made only when a new block was needed, and the block is already on the free list if that
// check throws.
ESObject* ESContext::AllocObject()
{
    if (!freeList) {
        RefillObjects();
        _CheckFarPastBound();
    }
    ESObject* o = freeList;
    freeList = o->nextFree;
    o->nextFree = nullptr;
    o->inUse = true;
    ++m_LiveObjects;
    ++m_AllocatedSinceCollect;
    return o;
}

// Sets just these two fields; value, nativeId and the rest must already have their initial state,
// which RefillObjects gives a new object and the sweep restores to a used one.
ESObject* ESContext::NewObject(ESObject* prototype, ESClass* cls)
{
    ESObject* o = AllocObject();
    o->prototype = prototype;
    o->cls = cls;
    return o;
}

ESObject* ESContext::NewValueObject(ESObject* prototype, ESClass* cls, const ESValue& v)
{
    ESObject* o = NewObject(prototype, cls);
    o->value = v;
    return o;
}

ESObject* ESContext::NewArray(int count, const ESValue* values)
{
    ESObject* a = NewObject(arrayPrototype, arrayClass);
    // Room for the elements and for length, which is the first property stored.
    a->properties.reserve(size_t(count) + 1);
    arrayClass->PutProperty(this, a, ES_ATOMS.length, ESValue::Number(count));
    for (int i = 0; i < count; ++i)
        ESObject::PutIndex(this, a, U32(i), values[i]);
    return a;
}

ESValue ESContext::NewByteArray(const U8* bytes, int count)
{
    std::vector<ESValue> values(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = ESValue::Number(bytes[i]);
    return ESValue::Object(NewArray(count > 0 ? count : 0, values.data()));
}

// Returns an array made with new[] that the caller must delete[], or null with count 0 for an
// empty array. Throws for anything that is not an array.
int* ESContext::ArrayToInts(const ESValue& v, int& count)
{
    count = 0;
    ESObject* a = v.GetObject();
    if (!a || a->cls != static_cast<ESClass*>(arrayClass))
        ThrowPlainError(QStringLiteral("array argument expected"));
    ESValue lengthValue;
    a->cls->GetProperty(lengthValue, this, a, ES_ATOMS.length);
    const U32 n = ToUint32(lengthValue);
    if (n == 0)
        return nullptr;
    // Checked before allocating, since a script can set any length: one of -1 arrives here as
    // 4294967295. The bound also lets n fit into an int below.
    if (n > MAX_INT_ARRAY)
        ThrowRangeError(QStringLiteral("array too long"));
    int* out = new int[n];
    for (U32 i = 0; i < n; ++i) {
        ESValue e;
        ESNativeArray::GetElement(this, a, i, e);
        out[i] = ToInt32(e);
    }
    count = int(n);
    return out;
}

// Wraps a primitive in an object of its class and returns an object unchanged. No argument,
// undefined and null give a new empty object; first is not read when count is below 1.
ESObject* ESContext::ObjectFromValue(int count, const ESValue* first)
{
    if (count < 1 || first->tag == ES_UNDEFINED || first->tag == ES_NULL)
        return NewObject(objectPrototype, objectClass);
    switch (first->tag) {
    case ES_BOOLEAN: return NewValueObject(booleanPrototype, booleanClass, *first);
    case ES_NUMBER: return NewValueObject(numberPrototype, numberClass, *first);
    case ES_STRING:
    case ES_ATOM: return NewValueObject(stringPrototype, stringClass, *first);
    default: return first->payload.object;
    }
}

ESObject* ESContext::DefineNative(ESObject* target, const ESNativeDescriptor& d, ESObject* prototype, ESClass* cls)
{
    ESObject* fn = NewObject(prototype, cls);
    // Code stays null, as Invoke goes by nativeId, which has to be 0 or more for that. paramCount
    // still matters: Invoke pads the arguments up to it.
    fn->function = new ESFunction{d.paramCount, 0, nullptr, nullptr};
    // This text also names the function in Construct's message when no object comes back.
    fn->value = ESValue::Atom(d.text);
    fn->nativeId = d.methodId;
    // Stored directly: a class such as String answers "length" itself for its wrapper objects.
    fn->Append(ES_ATOMS.length, 0, ESValue::Number(d.paramCount));
    target->cls->PutProperty(this, target, d.name, ESValue::Object(fn));
    if (d.help)
        fn->cls->PutProperty(this, fn, ESAtom::Intern(QStringLiteral("help")),
                             ESValue::Atom(ESAtom::Intern(QString::fromLatin1(d.help))));
    return fn;
}

ESObject* ESContext::InstallObject(const QString& name)
{
    ESObject* o = NewObject(objectPrototype, objectClass);
    globalObject->cls->PutProperty(this, globalObject, ESAtom::Intern(name), ESValue::Object(o));
    return o;
}

// Hands out a string cell, adding a block when none is free. The cell is put on m_Strings, the
// list that the sweep and the destructor walk, and the caller must give it its text.
ESString* ESContext::_TakeCell()
{
    if (!m_FreeStrings) {
        auto* block = new ESString[STRING_BLOCK];
        m_StringBlocks.push_back(block);
        for (int i = 0; i < STRING_BLOCK; ++i) {
            block[i].next = m_FreeStrings;
            m_FreeStrings = &block[i];
        }
    }
    ESString* s = m_FreeStrings;
    m_FreeStrings = s->next;
    s->next = m_Strings;
    m_Strings = s;
    ++m_LiveStrings;
    // Cells count like objects: one-character appends make many while adding few bytes.
    ++m_AllocatedSinceCollect;
    return s;
}

ESValue ESContext::NewString(const QString& text)
{
    ESString* s = _TakeCell();
    s->SetOwn(text);
    // Counted with its room, which a first append may use; a collection gives the room of the texts that
    // stay back.
    _TextGrew(qsizetype(sizeof(ESString)) + s->OwnBytes());
    return ESValue::String(s);
}

ESValue ESContext::_NewPrefix(ESStringBuffer* buffer, qsizetype length, qsizetype bytes)
{
    ESString* s = _TakeCell();
    s->SetPrefix(buffer, length);
    _TextGrew(qsizetype(sizeof(ESString)) + bytes);
    return ESValue::String(s);
}

ESValue ESContext::_AppendText(ESString* left, const QString& right)
{
    // Joins two texts without copying the left one where possible. Sums share a growing buffer,
    // and a text in it is just a length: "ab" + "c" leaves "abc" in the buffer, with left reading
    // 2 characters and the sum 3.
    const qsizetype length = left->Length() + right.size();
    ES_CheckTextLength(this, length);
    if (!left->inBuffer) {
        // Appended to for the first time: its characters become a buffer that it and its sums read.
        auto* b = new ESStringBuffer{left->own, this};
        // The buffer already has the characters, so left gives up its own before it turns into a
        // prefix of the buffer.
        left->Release();
        left->SetPrefix(b, b->chars.size());
        _TextGrew(qsizetype(sizeof(ESStringBuffer)));
    }
    ESStringBuffer* b = left->prefix.buffer;
    // Appending "d" to "ab" while "abc" is still in use would overwrite the "c", so that sum is
    // copied. If left is the buffer's sole user, the characters after it can be cut off instead.
    if (!left->IsLongest() && b->users > 1) {
        // Another text goes on after left in its buffer: the sum gets characters of its own.
        QString chars;
        chars.reserve(length);
        chars.append(QStringView(b->chars).first(left->prefix.length)).append(right);
        return NewString(chars);
    }
    const qsizetype before = b->Bytes();
    b->chars.truncate(left->prefix.length); // characters after it belonged to texts that are gone
    // Room grows by doubling (up to the longest text allowed), so appends cost amortised linear time; a
    // buffer shared with a QString outside is copied here once.
    if (length > b->chars.capacity() || !b->chars.isDetached())
        b->chars.reserve(std::min(std::max(length, 2 * b->chars.size()), ES_MAX_TEXT));
    b->chars.append(right);
    // Tells the next collections that the buffer is still growing, so they leave it its room.
    b->appendedIn = m_Collections;
    // Charges the sum with the buffer's growth only; the characters of left were counted before.
    return _NewPrefix(b, length, std::max<qsizetype>(0, b->Bytes() - before));
}

void ESContext::_OutOfMemory()
{
    // Lets the host tell this fatal error from others; the flag stays set until the next outermost
    // Evaluate.
    m_HeapLimitExceeded = true;
    Fatal(QStringLiteral("out of memory: the script's heap exceeds its limit of %1 MiB")
              .arg(m_HeapLimit / (1024 * 1024)));
}

// ---- collection -----------------------------------------------------------------------------------

void ESContext::_MarkValue(const ESValue& v, std::vector<ESObject*>& work)
{
    // A string refers to nothing else, so its flag is enough and it needs no place on the work
    // list. Atoms have a table of their own and are not swept here.
    if (v.tag == ES_OBJECT)
        _MarkObject(v.payload.object, work);
    else if (v.tag == ES_STRING)
        v.payload.string->marked = true;
}

void ESContext::_MarkObject(ESObject* o, std::vector<ESObject*>& work)
{
    // Marking when the object is queued, not when it is processed, queues it once at most, so
    // cycles end. The explicit list also keeps long chains from using up the native stack.
    if (o && !o->marked) {
        o->marked = true;
        work.push_back(o);
    }
}

// Marks what the roots reach, sweeps objects, then strings, then measures what is left and sets
// the bounds for the next collection. Callers must have checked m_NoCollect; an object known only
// to a C++ variable is freed.
void ESContext::CollectGarbage()
{
    // A member, so that its capacity is kept from one collection to the next.
    std::vector<ESObject*>& work = m_MarkStack;
    work.clear();
    for (ESObject* o : {globalObject, objectPrototype, functionPrototype, stringPrototype, numberPrototype,
                        booleanPrototype, arrayPrototype, datePrototype, thisObject, scope, m_Callee})
        _MarkObject(o, work);
    _MarkValue(result, work);
    _MarkValue(scratch, work);
    // Slots from stackTop upwards hold leftovers of finished calls and must not keep anything
    // alive.
    for (int i = 0; i < stackTop; ++i)
        _MarkValue(stack[i], work);
    // The args saved in a frame need no marking, as they point into the stack handled above.
    for (const Frame& f : m_Frames) {
        _MarkObject(f.scope, work);
        _MarkObject(f.thisObject, work);
        _MarkObject(f.callee, work);
    }
    for (const Handler& h : m_Handlers)
        _MarkObject(h.scope, work);
    for (ESObject* w : m_Wrappers)
        _MarkObject(w, work);
    ESClass* classes[] = {objectClass,    booleanClass,    arrayClass,          globalClass,
                          errorClass,     rangeErrorClass, referenceErrorClass, syntaxErrorClass,
                          typeErrorClass, evalErrorClass,  numberClass,         mathClass,
                          stringClass,    functionClass,   dateClass,           activationClass};
    for (ESClass* c : classes)
        if (c)
            c->Mark(this);
    size_t liveEntries = 0;
    qsizetype ownedBytes = 0;
    while (!work.empty()) {
        ESObject* o = work.back();
        work.pop_back();
        liveEntries += o->properties.size();
        ownedBytes += qsizetype(o->OwnedBytes());
        _MarkObject(o->prototype, work);
        _MarkValue(o->value, work);
        if (o->function)
            _MarkObject(o->function->scope, work);
        if (o->ownedFunction)
            _MarkObject(o->ownedFunction->scope, work);
        for (const ESProperty& p : o->properties)
            _MarkValue(p.value, work);
    }
    for (ESObject* block : m_Blocks) {
        for (int i = 0; i < POOL_BLOCK; ++i) {
            ESObject* o = &block[i];
            if (o->marked) {
                o->marked = false;
            } else if (o->inUse) {
                // Release gives up what the object owns; the fields after it go back to their
                // initial state because NewObject does not set them.
                ESObject::Release(o);
                o->prototype = nullptr;
                o->value = ES_UNDEFINED_VALUE;
                o->cls = nullptr;
                o->nativeId = -1;
                o->inUse = false;
                o->nextFree = freeList;
                freeList = o;
                --m_LiveObjects;
            }
        }
    }
    ++m_Collections;
    ESString** link = &m_Strings;
    // Here link points at the pointer that leads to s, so removing the first cell needs no special
    // case. After a removal it stays put, since it already leads to the next cell.
    while (ESString* s = *link) {
        if (s->marked) {
            link = &s->next;
        } else {
            *link = s->next;
            s->Release();
            s->next = m_FreeStrings;
            m_FreeStrings = s;
            --m_LiveStrings;
        }
    }
    // Counted once the dead are gone, so that a buffer's users are known.
    m_StringBytes = 0;
    for (ESString* s = m_Strings; s; s = s->next) {
        s->marked = false;
        m_StringBytes += qsizetype(sizeof(ESString));
        if (s->inBuffer) {
            ESStringBuffer* b = s->prefix.buffer;
            // A text left alone in its buffer takes the characters without the buffer and its room once
            // nobody appended to it for a whole period, a short one at once: a text appended to across a
            // collection is copied again only when that costs little.
            const bool appendedLately = b->appendedIn + 1 >= m_Collections;
            if (b->users > 1 || (appendedLately && b->chars.capacity() > SHORT_TEXT)) {
                // Several texts may share the buffer; noting the collection's number counts its
                // bytes once.
                if (b->countedIn != m_Collections) {
                    b->countedIn = m_Collections;
                    m_StringBytes += b->Bytes();
                }
                continue;
            }
            s->TakeOwnCharacters();
        } else if (s->own.capacity() > s->own.size() && s->own.isDetached()) {
            s->own.squeeze(); // a text that lives on keeps no room to append to
        }
        m_StringBytes += s->OwnBytes();
    }
    m_AllocatedSinceCollect = 0;
    m_StringBytesSinceCollect = 0;
    m_BytesSinceCollect = 0;
    // With 50000 survivors the bound is 50000 further allocations, with 3000 it is the floor of
    // 20000, so the cost of marking stays in proportion to the allocation between collections.
    m_CollectObjects = std::max(COLLECT_MIN_OBJECTS, m_LiveObjects + m_LiveStrings);
    m_CollectBytes = std::max(_MinCollectBytes(), m_StringBytes);
    m_GrowthAtCollect = ES_GrowthCount;
    m_GrowthBytesAtCollect = ES_GrowthBytes;
    m_CollectGrowth = std::max<U64>(_MinCollectGrowth(), liveEntries);
    const qsizetype atoms = std::max<qsizetype>(ESAtom::TableBytes() - m_AtomBytesBase, 0);
    // Free objects count too, because their blocks are not given back. This total is computed here
    // alone and is as old as the last collection.
    m_HeapBytes = qsizetype(m_PoolSize) * qsizetype(sizeof(ESObject)) + ownedBytes + m_StringBytes + atoms;
}

void ESContext::_MaybeCollect()
{
    if (m_NoCollect == 0 && _CollectDue())
        CollectGarbage();
}

// Zero or less means no limit. Otherwise the far bound lies one minimum collection amount above
// it: for 32 MiB that is 32 + 8, so 40 MiB.
void ESContext::SetHeapLimit(qsizetype bytes)
{
    m_HeapLimit = bytes;
    m_FarPastBound = bytes > 0 ? bytes + _MinCollectBytes() : std::numeric_limits<qsizetype>::max();
    // Bounds are only lowered here, so that a smaller limit takes effect at once; a larger one
    // shows in them after the next collection.
    m_CollectBytes = std::min(m_CollectBytes, std::max(_MinCollectBytes(), m_StringBytes));
    m_CollectGrowth = std::min(m_CollectGrowth, _MinCollectGrowth());
}

// Growth is mostly property entries and names, a hundred bytes or so each.
U64 ESContext::_MinCollectGrowth() const
{
    // Limits under 32 MiB lower the floor: 8 MiB / 128 gives 65536 instead of 262144.
    return m_HeapLimit > 0 ? std::min<U64>(COLLECT_MIN_GROWTH, U64(m_HeapLimit) / 128) : COLLECT_MIN_GROWTH;
}

qsizetype ESContext::_MinCollectBytes() const
{
    // A quarter of the limit, so that small heaps are collected several times before they are
    // full; from 64 MiB on the fixed 16 MiB applies.
    return m_HeapLimit > 0 ? std::min(COLLECT_MIN_BYTES, m_HeapLimit / 4) : COLLECT_MIN_BYTES;
}

void ESContext::_CollectAndCheckHeap()
{
    // While collection is blocked the limit is not tested either, because m_HeapBytes would be out
    // of date and could include garbage.
    if (m_NoCollect != 0)
        return;
    CollectGarbage();
    if (m_HeapLimit > 0 && m_HeapBytes > m_HeapLimit)
        _OutOfMemory();
}
