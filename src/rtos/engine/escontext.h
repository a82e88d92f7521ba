#pragma once
// One script world: the global object, the built-ins, the object pool, the value stack and registers of
// the virtual machine, and the current scope chain. A context compiles and runs texts (Evaluate), calls
// and constructs function objects, resolves names and raises script errors with their source position.
//
// Evaluate is the host's entry: whatever happens inside (a thrown value, an internal failure, a stop by
// KeepRunning) comes back as a completion, and the registers are as they were before. Objects and texts
// that nothing reaches any more are reclaimed; a completion's value stays valid until the next
// evaluation or call on the context.
#include "rtos/engine/esvalue.h"

#include <QString>
#include <vector>

struct ESCode;
class ESNativeGlobal;
class ESNativeArray;
class ESNativeFunction;
class ESNativeError;
class ESNativeEvalError;
class ESNativeNumber;
class ESNativeString;
class ESNativeBoolean;
class ESNativeReferenceError;
class ESNativeRangeError;
class ESNativeSyntaxError;
class ESNativeTypeError;
class ESNativeDate;
class ESNativeObject;
class ESNativeMath;
class ESActivation;

// A script-level exception: the thrown value.
struct ESException
{
    ESValue value;
};

// An internal failure of the engine (a stack that is too small, a value of an impossible kind). No
// script catches it; Evaluate turns it into a thrown completion that carries the text.
struct ESFatalError
{
    QString message;
};

// Unwinds a run that KeepRunning stopped up to the evaluation entry; no script sees it.
struct ESStop
{};

enum ES_COMPLETION_TYPES
{
    ES_COMPLETION_NORMAL = 0,
    ES_COMPLETION_THROW = 4,
};

struct ESCompletion
{
    I32 type = ES_COMPLETION_NORMAL;
    ESValue value = ESValue::Undefined();
    QString target;
    bool stopped = false; // KeepRunning ended the run (type is normal, value undefined)
    bool fatal = false;   // an internal failure: value is an Error whose message is its text
};

// Describes one native function for DefineNative.
struct ESNativeDescriptor
{
    ESAtom* name;
    ESAtom* text;
    I32 paramCount;
    I32 methodId;
    U8 flag;
    const char* help;
};

constexpr int ES_STACK_SIZE = 1024;
// The live heap a context may hold (objects with their properties, texts, and the atoms made since it was
// set up): a script that allocates without end stops at this bound instead of taking all memory.
constexpr qsizetype ES_DEFAULT_HEAP_LIMIT = qsizetype(64) * 1024 * 1024;
// Nested calls (script or native) beyond this end the run like an exhausted value stack: each level also
// costs native stack.
constexpr int ES_MAX_CALL_DEPTH = 400;

class ESContext
{
public:
    ESContext();
    ESContext(const ESContext&) = delete;
    ESContext& operator=(const ESContext&) = delete;
    virtual ~ESContext();

    // Sets up cx (a new context when null) with its global object and built-ins.
    static ESContext* Initialize(ESContext* cx);
    // Asked when a run starts and then after every n-th instruction, n being the check interval (1 unless
    // a derived context sets more; a plain context, never stopped, is asked once per run); false stops
    // the run.
    virtual bool KeepRunning();
    // KeepRunning is asked after the current instruction, whatever the count: for native calls that can
    // take long (target reads), so that a time limit does not wait for the count.
    void AskKeepRunningNext() { m_UntilCheck = 1; }
    // The script line the last evaluation had reached when it ended (0 before any).
    U32 EndLine() const { return m_EndLine; }

    ESCompletion Evaluate(const QString& fileName, const QString& text);
    // Calls fn with this and count arguments from argv; the result goes to out.
    void CallFunction(ESObject* fn, ESObject* thisObj, int count, const ESValue* argv, ESValue& out);
    // Calls fn with the top count stack entries as arguments; the result is left in result.
    void Invoke(ESObject* fn, ESObject* thisObj, int count);
    ESObject* Construct(ESObject* fn, int count, ESValue* argv);
    [[noreturn]] void ThrowError(ESObject* constructor, const QString& message);
    [[noreturn]] void ThrowTypeError(const QString& message);
    [[noreturn]] void ThrowRangeError(const QString& message);
    [[noreturn]] void ThrowSyntaxError(const QString& message);
    [[noreturn]] void ThrowPlainError(const QString& message);
    [[noreturn]] static void Fatal(const QString& message);

    ESObject* LookupName(ESAtom* atom, ESValue& out);
    void AssignName(ESAtom* atom, const ESValue& value);
    bool DeleteName(ESAtom* atom);

    ESObject* AllocObject();
    void RefillObjects();
    ESObject* NewObject(ESObject* prototype, ESClass* cls);
    ESObject* NewValueObject(ESObject* prototype, ESClass* cls, const ESValue& value);
    ESObject* NewArray(int count, const ESValue* values);
    ESValue NewByteArray(const U8* bytes, int count);
    // Element i of an array as 32-bit integers; the caller frees the result with delete[].
    int* ArrayToInts(const ESValue& value, int& count);
    ESObject* ObjectFromValue(int count, const ESValue* first);
    ESObject* DefineNative(ESObject* target, const ESNativeDescriptor& d, ESObject* prototype, ESClass* cls);
    ESObject* InstallObject(const QString& name);
    // A run-time text value (reclaimed with the objects).
    ESValue NewString(const QString& text);

    // Runs code on the registers of this context (escontext_vm.cpp).
    void Execute(ESCode* code);

    // Conversions (esconvert.cpp).
    bool ToBoolean(const ESValue& v);
    void ToNumber(ESValue& v);
    double ToNumberValue(const ESValue& v);
    double ToInteger(const ESValue& v);
    I32 ToInt32(const ESValue& v);
    U32 ToUint32(const ESValue& v);
    QString ToString(const ESValue& v, int radix = 10);
    ESAtom* ToAtom(const ESValue& v);
    void ToObject(ESValue& v);
    void ToPrimitive(ESValue& v, int hint);
    void DefaultValue(ESObject* object, int hint, ESValue& out);
    bool StrictEquals(const ESValue& a, const ESValue& b);

    // Reclaims every object and text that nothing reaches.
    void CollectGarbage();
    // During a collection: keeps an object or value (and what it reaches) alive. Classes that hold
    // objects themselves call these from ESClass::Mark.
    void MarkObject(ESObject* object) { _MarkObject(object, m_MarkStack); }
    void MarkValue(const ESValue& value) { _MarkValue(value, m_MarkStack); }
    int LiveObjectCount() const { return m_LiveObjects; }
    int LiveStringCount() const { return m_LiveStrings; }
    // The bound of the live heap. The heap is counted as it grows (objects, texts, property storage, atoms
    // with their names); once the count passes the bound a collection is due where the run can make one,
    // and when it finds more the run ends with an internal failure ("out of memory: ..."). Growth inside a
    // native call or an instruction, where nothing can be collected, ends the run once the count passes the
    // bound by a quarter (16 MiB at most). 0: no bound.
    void SetHeapLimit(qsizetype bytes);
    qsizetype HeapLimit() const { return m_HeapLimit; }
    // The live heap as the last collection found it.
    qsizetype HeapBytes() const { return m_HeapBytes; }
    // The last outermost evaluation ended because the heap limit was exceeded.
    bool HeapLimitExceeded() const { return m_HeapLimitExceeded; }
    // The number of atoms when the context was set up: those made later are the contexts'.
    int AtomBase() const { return m_AtomBase; }
    // Contexts that exist in this process.
    static int LiveContextCount();
    // Records ever allocated by the pool (live and free).
    int PoolSize() const { return m_PoolSize; }

    // Registers of the virtual machine.
    ESValue result;
    ESValue scratch;
    ESValue stack[ES_STACK_SIZE];
    I32 stackSize = ES_STACK_SIZE;
    I32 stackTop = 0;
    ESObject* scope = nullptr;
    ESObject* objectPrototype = nullptr;
    ESObject* functionPrototype = nullptr;
    ESObject* stringPrototype = nullptr;
    ESObject* numberPrototype = nullptr;
    ESObject* booleanPrototype = nullptr;
    ESObject* arrayPrototype = nullptr;
    ESObject* datePrototype = nullptr;
    ESObject* globalObject = nullptr;
    ESObject* thisObject = nullptr;
    ESValue* args = nullptr;
    I32 argCount = 0;
    ESNativeGlobal* globalClass = nullptr;
    ESNativeArray* arrayClass = nullptr;
    ESNativeFunction* functionClass = nullptr;
    ESNativeError* errorClass = nullptr;
    ESNativeEvalError* evalErrorClass = nullptr;
    ESNativeNumber* numberClass = nullptr;
    ESNativeString* stringClass = nullptr;
    ESNativeBoolean* booleanClass = nullptr;
    ESNativeReferenceError* referenceErrorClass = nullptr;
    ESNativeRangeError* rangeErrorClass = nullptr;
    ESNativeSyntaxError* syntaxErrorClass = nullptr;
    ESNativeTypeError* typeErrorClass = nullptr;
    ESNativeDate* dateClass = nullptr;
    ESNativeObject* objectClass = nullptr;
    ESNativeMath* mathClass = nullptr;
    ESActivation* activationClass = nullptr;
    ESObject* allocated = nullptr;
    ESObject* freeList = nullptr;
    U32 currentLine = 0;
    QString sourceText;
    QString fileName;

protected:
    // A context whose answer costs more than an instruction asks less often: the machine counts the
    // instructions down inline and makes the virtual call only when the count runs out.
    void SetCheckInterval(U32 instructions) { m_CheckInterval = instructions ? instructions : 1; }

private:
    friend class ESCompiler;
    friend struct ESString;
    friend struct ESCallGuard;
    friend struct ESNoCollect;
    friend struct ESRegisterSave;

    // Registers of an active script call, saved while it runs and read by the collector.
    struct Frame
    {
        ESObject* scope;
        ESObject* thisObject;
        ESValue* args;
        I32 argCount;
        ESObject* callee;
        int passedCount;
    };
    // An active try statement of some Execute activation.
    struct Handler
    {
        int target;
        int stackTop;
        ESObject* scope;
    };

    void _Push(const ESValue& v)
    {
        if (stackTop >= stackSize)
            Fatal(QStringLiteral("virtual machine stack too small"));
        stack[stackTop++] = result;
        result = v;
    }
    void _RawPush(const ESValue& v)
    {
        if (stackTop >= stackSize)
            Fatal(QStringLiteral("virtual machine stack too small"));
        stack[stackTop++] = v;
    }
    // The machine's question at the start of a run and after an instruction.
    bool _KeepRunningCounted() { return --m_UntilCheck != 0 || _AskKeepRunning(); }
    bool _AskKeepRunning()
    {
        m_UntilCheck = m_CheckInterval;
        return KeepRunning();
    }
    ESValue _EvaluateProgram(const QString& file, const QString& text);
    void _CallWithArguments(ESObject* fn, ESObject* thisObj, int count, const ESValue* argv, ESValue& out);
    void _InvokeScript(ESObject* fn, ESObject* thisObj, int count, int passed, int frameBase);
    ESObject* _MakeArguments();
    void _MaybeCollect();
    // A cell from the pool, linked into the chain of texts (free, to be set by the caller).
    ESString* _TakeCell();
    // A new text over the first length characters of buffer; bytes is what the text adds to the heap.
    ESValue _NewPrefix(ESStringBuffer* buffer, qsizetype length, qsizetype bytes);
    // Texts took bytes: counted towards the next collection and the heap bound.
    void _TextGrew(qsizetype bytes)
    {
        m_StringBytesSinceCollect += bytes;
        m_BytesSinceCollect += bytes;
        _CheckFarPastBound();
    }
    // The heap count grew: ends the run when it is so far past the bound that waiting for a collection would
    // let a single native call or instruction take without limit.
    void _CheckFarPastBound()
    {
        if (m_ExecDepth > 0 && m_HeapBytes + _BytesSinceCollect() > m_FarPastBound)
            _OutOfMemory();
    }
    [[noreturn]] void _OutOfMemory();
    // Bytes counted since the last collection, this context's and the process's growth.
    qsizetype _BytesSinceCollect() const
    {
        return m_BytesSinceCollect + qsizetype(ES_GrowthBytes - m_GrowthBytesAtCollect);
    }
    // New bytes took the heap count past the bound.
    bool _PastBound() const
    {
        const qsizetype since = _BytesSinceCollect();
        return m_HeapLimit > 0 && since > 0 && m_HeapBytes + since > m_HeapLimit;
    }
    // left's text followed by right: appended to left's buffer when no other text goes on after left there.
    ESValue _AppendText(ESString* left, const QString& right);
    // A collection when growth asks for one; then the heap limit: raises the failure when it is exceeded.
    // Only where the run's failures are caught (the machine), not at the entry of an evaluation.
    void _CollectAndCheckHeap();
    // New text bytes that start a collection at the least: a quarter of the bound keeps it in view.
    qsizetype _MinCollectBytes() const;
    U64 _MinCollectGrowth() const;
    bool _CollectDue() const
    {
        return m_AllocatedSinceCollect >= m_CollectObjects || m_StringBytesSinceCollect >= m_CollectBytes ||
               ES_GrowthCount - m_GrowthAtCollect >= m_CollectGrowth || _PastBound();
    }
    void _MarkValue(const ESValue& v, std::vector<ESObject*>& work);
    void _MarkObject(ESObject* o, std::vector<ESObject*>& work);
    ESObject* _PrimitiveThis(const ESValue& v, ESObject* fn, bool& wrapped);
    // Virtual machine helpers (escontext_vm.cpp).
    void _Add(ESValue& left, ESValue& right, ESValue& out);
    void _Arith(int op, ESValue left, ESValue right, ESValue& out);
    bool _Less(ESValue left, ESValue right, bool orEqual);
    bool _LooseEquals(ESValue left, ESValue right);
    void _CallValue(const ESValue& fn, ESObject* thisObj, int count);
    ESObject* _KeyedObject(ESAtom*& key);
    ESObject* _Enumerate(ESObject* o);

    std::vector<Frame> m_Frames;
    std::vector<Handler> m_Handlers;
    std::vector<ESObject*> m_Wrappers; // reusable this objects of primitive method calls
    int m_WrapperDepth = 0;
    ESObject* m_Callee = nullptr; // function object of the running script call
    int m_PassedCount = 0;        // arguments the running script call was given, before padding
    ESString* m_Strings = nullptr;
    ESString* m_FreeStrings = nullptr;
    std::vector<ESString*> m_StringBlocks; // the text cells' blocks: an append makes a cell, so they are pooled
    U32 m_CheckInterval = 1;
    U32 m_UntilCheck = 1; // instructions until the next KeepRunning
    U32 m_EndLine = 0;
    int m_EvalDepth = 0;   // nested Evaluate calls
    int m_ExecDepth = 0;   // nested Execute calls: > 0 while a failure ends the run
    int m_CallDepth = 0;   // nested Invoke and Construct calls
    int m_NoCollect = 0;   // > 0 while native code holds values the collector cannot see
    int m_LiveObjects = 0; // objects in use
    int m_LiveStrings = 0;
    int m_PoolSize = 0;
    qsizetype m_StringBytes = 0;
    int m_AllocatedSinceCollect = 0;
    qsizetype m_StringBytesSinceCollect = 0;
    qsizetype m_BytesSinceCollect = 0; // texts and pool blocks (the process's growth is ES_GrowthBytes)
    U64 m_GrowthBytesAtCollect = 0;    // ES_GrowthBytes at the last collection
    int m_CollectObjects = 0;          // thresholds of the next collection
    qsizetype m_CollectBytes = 0;
    U64 m_GrowthAtCollect = 0; // ES_GrowthCount at the last collection
    U64 m_CollectGrowth = 0;
    qsizetype m_HeapLimit = ES_DEFAULT_HEAP_LIMIT;
    qsizetype m_FarPastBound = 0; // the count at which growth where nothing can be collected ends the run
    qsizetype m_HeapBytes = 0;
    bool m_HeapLimitExceeded = false;
    int m_AtomBase = 0;
    qsizetype m_AtomBytesBase = 0;   // the atom table's bytes when the context was set up
    U32 m_Collections = 0;           // collections so far: a shared buffer's bytes are counted once in each
    std::vector<ESObject*> m_Blocks; // the pool's record blocks
    std::vector<ESObject*> m_MarkStack;
};
