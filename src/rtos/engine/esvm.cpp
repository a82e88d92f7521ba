// The virtual machine: runs one compiled code block on the registers of its context until the code
// returns. The top of the value stack lives in the accumulator (result). KeepRunning is asked when the
// machine starts and after instructions (every instruction unless the context counts them down to its
// check interval); a stop unwinds the whole run to the evaluation entry.
// Thrown values go to the innermost active try handler of this activation, or further out.
#include "rtos/engine/escode.h"
#include "rtos/engine/escontext.h"
#include "rtos/engine/esnatives.h"

#include <QSet>
#include <cmath>
#include <cstdio>

namespace {

// Text comes under two tags, an owned string or an interned atom, so a test for text has to accept
// both; checking ES_STRING alone would send atoms down the numeric paths.
inline bool _IsStringTag(int tag) { return tag == ES_STRING || tag == ES_ATOM; }

} // namespace

// Works on the operands in place: objects are overwritten with their primitives, which is why
// OP_ADD passes copies and not the accumulator that also serves as out. Two numbers return at
// once. Otherwise text on either side means joining, and anything else is added as numbers, so
// true + null gives 1 + 0 = 1.
void ESContext::_Add(ESValue& left, ESValue& right, ESValue& out)
{
    if (left.tag == ES_NUMBER && right.tag == ES_NUMBER) {
        out = ESValue::Number(left.payload.number + right.payload.number);
        return;
    }
    // Both objects must be primitives before the text test, because an object may turn into text
    // and so change addition into joining. The left one goes first, as the conversion can run
    // script with visible effects.
    if (left.tag == ES_OBJECT)
        ToPrimitive(left, ES_ANY);
    if (right.tag == ES_OBJECT)
        ToPrimitive(right, ES_ANY);
    if (_IsStringTag(left.tag) || _IsStringTag(right.tag)) {
        const QString r = ToString(right);
        // An owned string on the left is handed to _AppendText with the right text; an atom takes
        // the plain join below.
        if (left.tag == ES_STRING) {
            out = _AppendText(left.payload.string, r);
            return;
        }
        const QString l = ToString(left);
        // The sum is taken in 64 bits so two long texts cannot overflow an int, and the check
        // comes before the joined text is allocated.
        ES_CheckTextLength(this, qint64(l.size()) + r.size());
        out = NewString(l + r);
        return;
    }
    out = ESValue::Number(ToNumberValue(left) + ToNumberValue(right));
}

// Serves both the plain operators and the compound assignments. The operands come in by value, so
// out may be the same accumulator that supplied the right one.
void ESContext::_Arith(int op, ESValue left, ESValue right, ESValue& out)
{
    switch (op) {
    case OP_ADD: _Add(left, right, out); return;
    case OP_SUB: out = ESValue::Number(ToNumberValue(left) - ToNumberValue(right)); return;
    case OP_MUL: out = ESValue::Number(ToNumberValue(left) * ToNumberValue(right)); return;
    case OP_DIV: out = ESValue::Number(ToNumberValue(left) / ToNumberValue(right)); return;
    case OP_MOD: {
        // The separate statement fixes the order, left conversion before right; as two arguments
        // of one call the order would be up to the compiler. std::fmod gives the remainder the
        // sign of the left operand, so -5 % 3 is -2, as the script operator requires.
        const double l = ToNumberValue(left);
        out = ESValue::Number(std::fmod(l, ToNumberValue(right)));
        return;
    }
    case OP_BITAND: {
        const I32 l = ToInt32(left);
        out = ESValue::Number(l & ToInt32(right));
        return;
    }
    case OP_BITOR: {
        const I32 l = ToInt32(left);
        out = ESValue::Number(l | ToInt32(right));
        return;
    }
    case OP_BITXOR: {
        const I32 l = ToInt32(left);
        out = ESValue::Number(l ^ ToInt32(right));
        return;
    }
    case OP_SHL: {
        const I32 l = ToInt32(left);
        // The shift is done unsigned because shifting a negative or overflowing signed value left
        // is not portable in C++; the cast back restores the sign. The mask keeps the count within
        // 0 to 31, so 1 << 33 shifts by 1 and gives 2.
        out = ESValue::Number(I32(U32(l) << (ToInt32(right) & 31)));
        return;
    }
    case OP_SHR: {
        const I32 l = ToInt32(left);
        // Shifting the signed value keeps its sign: -8 >> 1 gives -4.
        out = ESValue::Number(l >> (ToInt32(right) & 31));
        return;
    }
    case OP_USHR: {
        const U32 l = ToUint32(left);
        // Here the left operand is unsigned, so zeros come in from the top: -1 >>> 28 gives 15,
        // and -1 >>> 0 gives 4294967295, which the number's double holds exactly.
        out = ESValue::Number(l >> (ToInt32(right) & 31));
        return;
    }
    default: Fatal(QStringLiteral("bad arithmetic instruction"));
    }
}

// Covers < and <= for OP_LT, OP_LE and OP_JLT. Objects are first reduced to primitives with a
// preference for numbers; two texts are then compared as text, and any other pair as numbers. The
// parameters are copies, so the caller's accumulator is not changed by the conversions.
bool ESContext::_Less(ESValue left, ESValue right, bool orEqual)
{
    if (left.tag == ES_NUMBER && right.tag == ES_NUMBER)
        return orEqual ? left.payload.number <= right.payload.number : left.payload.number < right.payload.number;
    if (left.tag == ES_OBJECT)
        ToPrimitive(left, ES_NUMBER);
    if (right.tag == ES_OBJECT)
        ToPrimitive(right, ES_NUMBER);
    if (_IsStringTag(left.tag) && _IsStringTag(right.tag)) {
        const QString l = left.ToQString();
        const QString r = right.ToQString();
        // The <= on text is derived from < with the sides swapped, which holds because texts are
        // totally ordered. The comparison goes by characters, so "10" < "9" is true. The numeric
        // path below cannot use this trick, since with NaN the negation would come out true.
        return orEqual ? !(r < l) : l < r;
    }
    const double l = ToNumberValue(left);
    const double r = ToNumberValue(right);
    // A NaN on either side makes both < and <= false, so a loop condition on such a value ends the
    // loop.
    if (std::isnan(l) || std::isnan(r))
        return false;
    return orEqual ? l <= r : l < r;
}

// Converts one operand per pass and looks again until both are of the same kind or no rule
// applies. For true == "1", the first pass turns true into 1, the second turns "1" into 1, and the
// third compares the numbers and returns true. For null == 0 no conversion applies and the final
// return gives false.
bool ESContext::_LooseEquals(ESValue l, ESValue r)
{
    // Atoms count as strings here; otherwise an atom and an owned string with the same text would
    // have different kinds and match no conversion rule.
    auto kind = [](const ESValue& v) { return v.tag == ES_ATOM ? int(ES_STRING) : v.tag; };
    for (;;) {
        const int lk = kind(l);
        const int rk = kind(r);
        if (lk == rk) {
            switch (lk) {
            case ES_UNDEFINED:
            case ES_NULL: return true;
            case ES_BOOLEAN:
            // Booleans keep their value in the number payload too, so one comparison serves both.
            // NaN is not equal to itself, which the double comparison already gives.
            case ES_NUMBER: return l.payload.number == r.payload.number;
            case ES_STRING:
                // Two atoms can be compared by address because interning gives equal texts the
                // same atom. As soon as one side is an owned string, the characters have to be
                // compared.
                if (l.tag == ES_ATOM && r.tag == ES_ATOM)
                    return l.payload.atom == r.payload.atom;
                return l.ToQString() == r.ToQString();
            case ES_OBJECT: return l.payload.object == r.payload.object;
            default: return false;
            }
        }
        if (rk == ES_NUMBER && lk == ES_STRING)
            ToNumber(l);
        else if ((rk == ES_STRING && lk == ES_NUMBER) || rk == ES_BOOLEAN)
            ToNumber(r);
        else if (lk == ES_BOOLEAN)
            ToNumber(l);
        else if (lk == ES_OBJECT && (rk == ES_NUMBER || rk == ES_STRING))
            ToPrimitive(l, ES_ANY);
        else if (rk == ES_OBJECT && (lk == ES_NUMBER || lk == ES_STRING))
            ToPrimitive(r, ES_ANY);
        else
            return (lk == ES_NULL && rk == ES_UNDEFINED) || (lk == ES_UNDEFINED && rk == ES_NULL);
    }
}

// The this object of a method call on a primitive: a native of the primitive's own class (String
// methods on a text, for example) gets a reused wrapper, since none of them keeps its this object;
// anything else gets a new wrapper as ToObject makes it.
ESObject* ESContext::_PrimitiveThis(const ESValue& v, ESObject* fn, bool& wrapped)
{
    ESClass* own = nullptr;
    ESObject* proto = nullptr;
    if (v.IsString()) {
        own = stringClass;
        proto = stringPrototype;
    } else if (v.tag == ES_NUMBER) {
        own = numberClass;
        proto = numberPrototype;
    } else if (v.tag == ES_BOOLEAN) {
        own = booleanClass;
        proto = booleanPrototype;
    }
    // The flag also tells the caller that a wrapper level was taken and has to be given back after
    // the call. A value of some other kind leaves own null and so takes the ToObject path.
    wrapped = own && fn && fn->nativeId >= 0 && fn->cls == own;
    if (!wrapped) {
        ESValue o = v;
        ToObject(o);
        return o.payload.object;
    }
    // m_Wrappers is used as a stack indexed by m_WrapperDepth, so a native that leads to another
    // such call while it runs gets a different wrapper. The depth rises by one per use and cannot
    // pass the size, so adding one wrapper is enough here.
    if (size_t(m_WrapperDepth) >= m_Wrappers.size())
        m_Wrappers.push_back(NewObject(proto, own));
    ESObject* w = m_Wrappers[size_t(m_WrapperDepth++)];
    // Class, prototype and value are all set again, because the wrapper at this depth may have
    // last stood for a primitive of another class.
    w->cls = own;
    w->prototype = proto;
    w->value = v.tag == ES_BOOLEAN ? ESValue::Boolean(v.payload.number != 0) : v;
    return w;
}

// The property-and-value forms: the key from the accumulator, then the object taken off the stack.
ESObject* ESContext::_KeyedObject(ESAtom*& key)
{
    // The key is converted before the object is popped and converted. On return the accumulator
    // has been used up and the stack top is whatever lay below the object: for a compound
    // assignment, that is its right operand.
    key = ToAtom(result);
    ESValue objectValue = stack[--stackTop];
    ToObject(objectValue);
    return objectValue.payload.object;
}

// Expects the arguments as the top count values of the stack, which is why callers whose last
// argument is still in the accumulator spill it first. The call leaves its result in the
// accumulator. An object without a function record is refused just like a non-object.
void ESContext::_CallValue(const ESValue& fnValue, ESObject* thisObj, int count)
{
    ESObject* fn = fnValue.GetObject();
    if (!fn || !fn->function)
        ThrowTypeError(QStringLiteral("not a function object"));
    Invoke(fn, thisObj, count);
}

// Takes a snapshot of the enumerable names along the prototype chain for OP_NEXT to step through.
// The result is an object with the names under 0, 1, 2 and so on, plus a cursor in index and the
// count in length. Properties added to the object during the loop are therefore not visited.
ESObject* ESContext::_Enumerate(ESObject* object)
{
    std::vector<ESAtom*> names;
    QSet<ESAtom*> seen;
    for (ESObject* o = object; o; o = o->prototype) {
        for (const ESProperty& p : o->properties) {
            // Skips unnamed slots, hidden properties, and names already collected nearer the start
            // of the chain, so a property that shadows an inherited one is listed once.
            if (!p.name || (p.flags & ES_DONTENUM) || seen.contains(p.name))
                continue;
            seen.insert(p.name);
            names.push_back(p.name);
        }
    }
    ESObject* e = NewObject(objectPrototype, objectClass);
    e->properties.reserve(names.size() + 2);
    for (size_t i = 0; i < names.size(); ++i)
        e->Append(ESAtom::FromIndex(U32(i)), 0, ESValue::Atom(names[i]));
    e->Append(ES_ATOMS.index, 0, ESValue::Number(0));
    e->Append(ES_ATOMS.length, 0, ESValue::Number(double(names.size())));
    return e;
}

ESObject* ESContext::_MakeArguments()
{
    ESObject* a = NewObject(objectPrototype, objectClass);
    // In args the locals begin at position argCount, so the count must not go past it. It must not
    // exceed the number of values passed either: with argCount 3 and one value passed, length is
    // 1.
    const int passed = std::min(argCount, m_PassedCount);
    a->properties.reserve(size_t(passed) + 2);
    for (int i = 0; i < passed; ++i)
        a->Append(ESAtom::FromIndex(U32(i)), 0, args[i]);
    a->Append(ES_ATOMS.length, ES_DONTENUM, ESValue::Number(passed));
    // The callee is left out when there is no function object to name.
    if (m_Callee)
        a->Append(ES_ATOMS.callee, ES_DONTENUM, ESValue::Object(m_Callee));
    return a;
}

// Keeps its position in pc and its working values in result, stack and scope. The outer loop
// exists to enter the try block again after a caught exception, so the inner loop can run many
// instructions without setting up a try for each.
void ESContext::Execute(ESCode* code)
{
    if (!_KeepRunningCounted())
        throw ESStop();
    // Collecting on entry covers script that allocates through repeated or nested calls and never
    // jumps backwards, where the checks at jumps would not come into play.
    if (_CollectDue())
        _CollectAndCheckHeap();
    // Handlers from this index up belong to this activation; those below belong to activations
    // further out and must not be taken here.
    const size_t handlerBase = m_Handlers.size();
    // Puts the handler list and depth back however Execute is left: by return, by an exception
    // passed outwards or by a stop. The depth is raised in the initializer, after the checks above
    // that can throw, so raising and lowering stay paired.
    struct Handlers
    {
        std::vector<Handler>& list;
        size_t base;
        int& depth;
        ~Handlers()
        {
            list.resize(base);
            --depth;
        }
    } handlers{m_Handlers, handlerBase, ++m_ExecDepth};

    const U8* const bytes = code->bytes;
    const int* const lines = code->lines;
    const double* const constants = code->constants.data();
    // Operands are 16 bits, high byte first: the bytes 1 and 44 give 1 * 256 + 44 = 300. Jump
    // targets, slots and counts therefore end at 65535. An instruction takes one byte plus two for
    // each operand, which is where the pc steps of 1, 3 and 5 come from.
    auto operand = [bytes](int at) { return (int(bytes[at]) << 8) | bytes[at + 1]; };
    // Takes the object of the innermost scope link. The instructions that use it need that link to
    // be the activation's own; inside an OP_WITH link it would give the with object, and the slots
    // would point into the wrong property list.
    auto activation = [this]() { return scope->value.payload.object; };
    // Used at backward jumps and loop steps, so a loop that allocates without calling script still
    // gets its garbage collected.
    auto checkCollect = [this]() {
        if (_CollectDue())
            _CollectAndCheckHeap();
    };
    int pc = 0;

    for (;;) {
        try {
            for (;;) {
                const int op = bytes[pc];
                // The line table is indexed by byte offset, like the code itself, and is read
                // before the instruction runs so that an error raised inside it finds the right
                // line.
                currentLine = U32(lines[pc]);
                switch (op) {
                case OP_NUM:
                    _Push(ESValue::Number(constants[operand(pc + 1)]));
                    pc += 3;
                    break;
                case OP_NUM_0:
                case OP_NUM_1:
                case OP_NUM_2:
                case OP_NUM_3:
                case OP_NUM_4:
                    // The value is the distance from OP_NUM_0, so these five opcodes must stay
                    // consecutive and in this order.
                    _Push(ESValue::Number(op - OP_NUM_0));
                    ++pc;
                    break;
                case OP_NUM_M1:
                    _Push(ESValue::Number(-1));
                    ++pc;
                    break;
                case OP_NULL:
                    _Push(ESValue::Null());
                    ++pc;
                    break;
                case OP_TRUE:
                    _Push(ESValue::Boolean(true));
                    ++pc;
                    break;
                case OP_FALSE:
                    _Push(ESValue::Boolean(false));
                    ++pc;
                    break;
                case OP_UNDEFINED:
                    _Push(ES_UNDEFINED_VALUE);
                    ++pc;
                    break;
                case OP_THIS:
                    _Push(ESValue::Object(thisObject));
                    ++pc;
                    break;
                case OP_STR:
                    _Push(ESValue::Atom(code->atoms[size_t(operand(pc + 1))]));
                    pc += 3;
                    break;
                case OP_NEW:
                case OP_NEWA: {
                    const int n = op == OP_NEWA ? operand(pc + 1) : 0;
                    ESObject* ctor = result.GetObject();
                    // Being callable is not enough here: ownedFunction must be set, as OP_CLOSURE
                    // does for script functions.
                    if (!ctor || !ctor->ownedFunction)
                        ThrowTypeError(QStringLiteral("new must be given a constructor object"));
                    // The constructor is in the accumulator and its arguments lie in order on the
                    // stack. They are popped after Construct returns, so they stay in place while
                    // it runs.
                    ESObject* made = Construct(ctor, n, &stack[stackTop - n]);
                    stackTop -= n;
                    result = ESValue::Object(made);
                    pc += op == OP_NEWA ? 3 : 1;
                    break;
                }
                case OP_DROP:
                    // The top value is in the accumulator, so dropping it means loading the next
                    // one from memory.
                    result = stack[--stackTop];
                    ++pc;
                    break;
                case OP_DUP:
                    _RawPush(result);
                    ++pc;
                    break;
                case OP_VOID:
                    result = ES_UNDEFINED_VALUE;
                    ++pc;
                    break;
                case OP_TYPEOF: {
                    const char* name;
                    switch (result.tag) {
                    case ES_UNDEFINED: name = "undefined"; break;
                    case ES_BOOLEAN: name = "boolean"; break;
                    case ES_NUMBER: name = "number"; break;
                    case ES_STRING:
                    case ES_ATOM: name = "string"; break;
                    case ES_OBJECT: name = result.payload.object->function ? "function" : "object"; break;
                    // Null ends up here and reports "object", as the language defines it.
                    default: name = "object"; break;
                    }
                    result = ESValue::Atom(ESAtom::Intern(QLatin1String(name)));
                    ++pc;
                    break;
                }
                case OP_ENUM: {
                    ToObject(result);
                    result = ESValue::Object(_Enumerate(result.payload.object));
                    ++pc;
                    break;
                }
                case OP_NEXT: {
                    ESObject* e = result.GetObject();
                    if (!e)
                        Fatal(QStringLiteral("tos isn't a property object"));
                    ESValue iv, nv;
                    e->cls->GetProperty(iv, this, e, ES_ATOMS.index);
                    e->cls->GetProperty(nv, this, e, ES_ATOMS.length);
                    const double i = ToNumberValue(iv);
                    // With two names, the cursor goes 0, 1, 2 and the third visit ends the loop.
                    // The cursor is advanced before the name is fetched. The name replaces the
                    // enumerator in the accumulator, so code that goes on looping must have kept a
                    // copy on the stack; at the end the enumerator is dropped instead.
                    if (ToNumberValue(nv) > i) {
                        e->cls->PutProperty(this, e, ES_ATOMS.index, ESValue::Number(i + 1));
                        ESNativeArray::GetElement(this, e, U32(i), result);
                        pc = operand(pc + 1);
                        checkCollect();
                    } else {
                        result = stack[--stackTop];
                        pc += 3;
                    }
                    break;
                }
                case OP_CLOSURE: {
                    ESCode* fc = code->functions[size_t(operand(pc + 1))];
                    ESObject* fo = NewObject(functionPrototype, functionClass);
                    // The function record holds its own reference to the code, so the function can
                    // outlive the block that created it. The record also keeps the current scope,
                    // which is how the function later sees the variables around it.
                    ESCode::Ref(fc);
                    auto* record = new ESFunction{fc->paramCount, fc->localCount, fc, scope};
                    fo->function = record;
                    fo->ownedFunction = record;
                    fo->Append(ES_ATOMS.length, 0, ESValue::Number(fc->paramCount));
                    ESObject* proto = ObjectFromValue(0, nullptr);
                    // The new function and its prototype object point at each other through
                    // constructor and prototype, so objects made with new can find their
                    // constructor.
                    proto->Append(ES_ATOMS.constructor, 0, ESValue::Object(fo));
                    fo->Append(ES_ATOMS.prototype, 0, ESValue::Object(proto));
                    _Push(ESValue::Object(fo));
                    pc += 3;
                    break;
                }
                case OP_MKARRAY: {
                    const int n = operand(pc + 1);
                    ESObject* a = NewArray(0, nullptr);
                    a->properties.reserve(size_t(n) + 1);
                    // Pushing the array moves the last element from the accumulator to the stack,
                    // so the n elements are together there. They are popped from the end, for n =
                    // 3 into indices 2, 1 and 0. With n = 0 the push just saves the previous top
                    // and the loop does nothing.
                    _Push(ESValue::Object(a));
                    for (int i = n - 1; i >= 0; --i)
                        ESObject::PutIndex(this, a, U32(i), stack[--stackTop]);
                    pc += 3;
                    break;
                }
                case OP_NEWOBJ:
                    _Push(ESValue::Object(NewObject(objectPrototype, objectClass)));
                    ++pc;
                    break;
                case OP_WITH: {
                    ToObject(result);
                    // A scope link uses its prototype pointer for the enclosing scope and its
                    // value for the object to search. OP_ENDWITH undoes it by stepping to the
                    // prototype; when an exception skips OP_ENDWITH, the scope saved in the
                    // handler does the job.
                    ESObject* link = NewObject(scope, nullptr);
                    link->value = result;
                    scope = link;
                    result = stack[--stackTop];
                    ++pc;
                    break;
                }
                case OP_ENDWITH:
                    scope = scope->prototype;
                    ++pc;
                    break;
                case OP_INITF: {
                    // The value is in the accumulator with the object below it. The object returns
                    // to the accumulator, so initializers can follow one another. Its tag is not
                    // checked, so the instruction relies on the compiler having placed an object
                    // there.
                    ESObject* o = stack[--stackTop].payload.object;
                    o->cls->PutProperty(this, o, code->atoms[size_t(operand(pc + 1))], result);
                    result = ESValue::Object(o);
                    pc += 3;
                    break;
                }
                case OP_CALLW: {
                    const int n = operand(pc + 3);
                    // Moves the last argument from the accumulator to the stack, where the call
                    // expects it. With no arguments it saves the value that was on top, since the
                    // call's result will overwrite the accumulator.
                    _RawPush(result);
                    ESValue fn;
                    ESObject* base = LookupName(code->atoms[size_t(operand(pc + 1))], fn);
                    // An activation object must not become visible to script as this, so a
                    // function found among local variables runs with the global object. One found
                    // in a with object keeps that object as its this.
                    if (base->cls == static_cast<ESClass*>(activationClass))
                        base = globalObject;
                    _CallValue(fn, base, n);
                    pc += 5;
                    break;
                }
                case OP_CALLG:
                case OP_CALLA:
                case OP_CALLL:
                case OP_CALLAM:
                case OP_CALLLM: {
                    // The function is in a slot; the this object is the global object.
                    const int n = operand(pc + 3);
                    const int slot = operand(pc + 1);
                    _RawPush(result);
                    ESValue fn;
                    // Parameters and locals share one numbering base: locals come after the
                    // argCount parameters, both in args and in the activation's properties. The
                    // two M forms read from the activation object, the other local forms from
                    // args.
                    switch (op) {
                    case OP_CALLG: fn = globalObject->properties[size_t(slot)].value; break;
                    case OP_CALLA: fn = args[slot]; break;
                    case OP_CALLL: fn = args[argCount + slot]; break;
                    case OP_CALLAM: fn = activation()->properties[size_t(slot)].value; break;
                    default: fn = activation()->properties[size_t(argCount + slot)].value; break;
                    }
                    _CallValue(fn, globalObject, n);
                    pc += 5;
                    break;
                }
                case OP_CALLF: {
                    const int n = operand(pc + 3);
                    ESAtom* name = code->atoms[size_t(operand(pc + 1))];
                    ESValue fn;
                    ESObject* self;
                    bool wrapped = false;
                    // The receiver is in the accumulator and the arguments are already below it on
                    // the stack, so nothing needs spilling.
                    if (result.tag == ES_OBJECT) {
                        self = result.payload.object;
                        self->cls->GetProperty(fn, this, self, name);
                    } else {
                        if (result.tag == ES_UNDEFINED || result.tag == ES_NULL)
                            ToObject(result); // raises the conversion error
                        // The method is looked up on the prototype before any wrapper exists,
                        // because the choice between a reused and a new wrapper depends on the
                        // function found.
                        ES_LookupChain(result.IsString()         ? stringPrototype
                                       : result.tag == ES_NUMBER ? numberPrototype
                                                                 : booleanPrototype,
                                       name, fn);
                        self = _PrimitiveThis(result, fn.GetObject(), wrapped);
                    }
                    // Gives the wrapper level back even when the call throws; otherwise later
                    // calls would work at a depth that no longer matches the nesting.
                    struct Unwrap
                    {
                        int& depth;
                        bool active;
                        ~Unwrap()
                        {
                            if (active)
                                --depth;
                        }
                    } unwrap{m_WrapperDepth, wrapped};
                    _CallValue(fn, self, n);
                    pc += 5;
                    break;
                }
                case OP_CALLX: {
                    const int n = operand(pc + 1);
                    // The layout is arguments, then object, then key in the accumulator. Once key
                    // and object are taken off, the arguments are on top of the stack as the call
                    // needs.
                    ESAtom* key = ESAtom::Intern(ToString(result));
                    result = stack[--stackTop];
                    ToObject(result);
                    ESObject* self = result.payload.object;
                    ESValue fn;
                    self->cls->GetProperty(fn, this, self, key);
                    _CallValue(fn, self, n);
                    pc += 3;
                    break;
                }
                case OP_CALLV: {
                    const int n = operand(pc + 1);
                    _RawPush(result);
                    // With two arguments the stack ends in function, first, second, so the
                    // function is at stackTop - 3. It is read after the spill, since the offset
                    // counts the last argument as already on the stack.
                    const ESValue fn = stack[stackTop - n - 1];
                    _CallValue(fn, globalObject, n);
                    --stackTop; // the function value below the arguments; the result stays
                    pc += 3;
                    break;
                }
                case OP_GETW: {
                    ESValue v;
                    LookupName(code->atoms[size_t(operand(pc + 1))], v);
                    _Push(v);
                    pc += 3;
                    break;
                }
                case OP_GETF: {
                    ESAtom* name = code->atoms[size_t(operand(pc + 1))];
                    // The length of a text is answered directly, which saves making a String
                    // object for a common read.
                    if (result.IsString() && name == ES_ATOMS.length) {
                        result = ESValue::Number(double(result.TextLength()));
                    } else {
                        ToObject(result);
                        ESObject* o = result.payload.object;
                        o->cls->GetProperty(result, this, o, name);
                    }
                    pc += 3;
                    break;
                }
                case OP_GETG:
                    // The operand is a position in the global object's property list, not a name.
                    // Compiled code therefore depends on existing globals keeping their positions;
                    // moving one would make it read another variable.
                    _Push(globalObject->properties[size_t(operand(pc + 1))].value);
                    pc += 3;
                    break;
                case OP_GETA:
                    _Push(args[operand(pc + 1)]);
                    pc += 3;
                    break;
                case OP_GETL:
                    _Push(args[argCount + operand(pc + 1)]);
                    pc += 3;
                    break;
                case OP_GETAM:
                    _Push(activation()->properties[size_t(operand(pc + 1))].value);
                    pc += 3;
                    break;
                case OP_GETLM:
                    _Push(activation()->properties[size_t(argCount + operand(pc + 1))].value);
                    pc += 3;
                    break;
                case OP_GETX: {
                    scratch = stack[--stackTop];
                    ESAtom* key = ToAtom(result);
                    if (scratch.IsString() && key == ES_ATOMS.length) {
                        result = ESValue::Number(double(scratch.TextLength()));
                    } else {
                        ToObject(scratch);
                        ESObject* o = scratch.payload.object;
                        o->cls->GetProperty(result, this, o, key);
                    }
                    ++pc;
                    break;
                }
                case OP_PUTW:
                    AssignName(code->atoms[size_t(operand(pc + 1))], result);
                    // The assignment consumes its value, so code that also needs it as the result
                    // of the expression has to duplicate it first.
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTF: {
                    // The object is in the accumulator and the value to store lies below it; both
                    // are gone afterwards.
                    const ESValue v = stack[--stackTop];
                    ToObject(result);
                    ESObject* o = result.payload.object;
                    o->cls->PutProperty(this, o, code->atoms[size_t(operand(pc + 1))], v);
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                }
                case OP_PUTG:
                    globalObject->properties[size_t(operand(pc + 1))].value = result;
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTA:
                    args[operand(pc + 1)] = result;
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTL:
                    args[argCount + operand(pc + 1)] = result;
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTAM:
                    activation()->properties[size_t(operand(pc + 1))].value = result;
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTLM:
                    activation()->properties[size_t(argCount + operand(pc + 1))].value = result;
                    result = stack[--stackTop];
                    pc += 3;
                    break;
                case OP_PUTX: {
                    // The key is in the accumulator, the object below it and the value below that.
                    // Both stack entries are taken before the conversions, and the final pop
                    // brings up the value that was there before the three.
                    ESValue objectValue = stack[stackTop - 1];
                    const ESValue v = stack[stackTop - 2];
                    stackTop -= 2;
                    ToObject(objectValue);
                    ESAtom* key = ToAtom(result);
                    ESObject* o = objectValue.payload.object;
                    o->cls->PutProperty(this, o, key, v);
                    result = stack[--stackTop];
                    ++pc;
                    break;
                }
                case OP_ADD: {
                    // Adding two numbers is handled here without a call. Otherwise both operands
                    // are copied out first, because _Add converts them in place and writes to the
                    // accumulator, which held the right one.
                    if (result.tag == ES_NUMBER && stack[stackTop - 1].tag == ES_NUMBER) {
                        result.payload.number = stack[--stackTop].payload.number + result.payload.number;
                    } else {
                        ESValue left = stack[--stackTop];
                        ESValue right = result;
                        _Add(left, right, result);
                    }
                    ++pc;
                    break;
                }
                case OP_SUB:
                case OP_MUL:
                case OP_DIV:
                case OP_MOD:
                case OP_BITAND:
                case OP_BITOR:
                case OP_BITXOR:
                case OP_SHL:
                case OP_SHR:
                case OP_USHR: {
                    const ESValue left = stack[--stackTop];
                    const ESValue right = result;
                    _Arith(op, left, right, result);
                    ++pc;
                    break;
                }
                case OP_ADDX:
                case OP_SUBX:
                case OP_MULX:
                case OP_DIVX:
                case OP_MODX:
                case OP_BITANDX:
                case OP_BITORX:
                case OP_BITXORX:
                case OP_SHLX:
                case OP_SHRX:
                case OP_USHRX: {
                    ESAtom* key;
                    ESObject* o = _KeyedObject(key);
                    ESValue old;
                    o->cls->GetProperty(old, this, o, key);
                    const ESValue right = stack[--stackTop];
                    // Taking 1 from the opcode gives the plain operator, so the X forms must
                    // directly follow their plain forms in the opcode list. For o[k] -= 3 with 10
                    // stored, OP_SUBX becomes OP_SUB, and 7 is both stored and left in the
                    // accumulator as the value of the expression.
                    _Arith(op - 1, old, right, result);
                    o->cls->PutProperty(this, o, key, result);
                    ++pc;
                    break;
                }
                case OP_INCG:
                case OP_DECG: {
                    const size_t slot = size_t(operand(pc + 1));
                    // Works on a copy and indexes the slot again for the write, since ToNumber on
                    // an object can run script that adds globals and moves the property storage. A
                    // reference held across it could dangle. The accumulator is left alone, so
                    // this form yields no value.
                    ESValue v = globalObject->properties[slot].value;
                    ToNumber(v);
                    v.payload.number += op == OP_INCG ? 1 : -1;
                    globalObject->properties[slot].value = v;
                    pc += 3;
                    break;
                }
                case OP_INCA:
                case OP_DECA:
                case OP_INCL:
                case OP_DECL: {
                    // One case serves parameters and locals, the latter offset by argCount. As
                    // with globals, no value is left behind.
                    const int slot = operand(pc + 1) + ((op == OP_INCL || op == OP_DECL) ? argCount : 0);
                    ESValue v = args[slot];
                    ToNumber(v);
                    v.payload.number += (op == OP_INCA || op == OP_INCL) ? 1 : -1;
                    args[slot] = v;
                    pc += 3;
                    break;
                }
                case OP_INCM:
                case OP_DECAM:
                case OP_INCLM:
                case OP_DECLM: {
                    const size_t slot = size_t(operand(pc + 1) + ((op == OP_INCLM || op == OP_DECLM) ? argCount : 0));
                    // The same steps for variables kept in the activation object; it is fetched
                    // again for the write instead of being held across the conversion.
                    ESValue v = activation()->properties[slot].value;
                    ToNumber(v);
                    v.payload.number += (op == OP_INCM || op == OP_INCLM) ? 1 : -1;
                    activation()->properties[slot].value = v;
                    pc += 3;
                    break;
                }
                case OP_PREINCX:
                case OP_POSTINCX:
                case OP_PREDECX:
                case OP_POSTDECX: {
                    // The accumulator holds the variable's name, found at run time through the
                    // scope chain. An atom is used as it is; anything else is converted to one.
                    ESAtom* name = result.tag == ES_ATOM ? result.payload.atom : ToAtom(result);
                    ESValue v;
                    LookupName(name, v);
                    ToNumber(v);
                    const double delta = (op == OP_PREINCX || op == OP_POSTINCX) ? 1 : -1;
                    v.payload.number += delta;
                    AssignName(name, v);
                    // The postfix forms yield the number from before the change: with 5 stored,
                    // x++ assigns 6 and then takes the 1 off again, leaving 5 in the accumulator.
                    if (op == OP_POSTINCX || op == OP_POSTDECX)
                        v.payload.number -= delta;
                    result = v;
                    ++pc;
                    break;
                }
                case OP_PREINCP:
                case OP_POSTINCP:
                case OP_PREDECP:
                case OP_POSTDECP: {
                    ESAtom* key;
                    ESObject* o = _KeyedObject(key);
                    ESValue v;
                    o->cls->GetProperty(v, this, o, key);
                    ToNumber(v);
                    const double old = v.payload.number;
                    const double now = old + ((op == OP_PREINCP || op == OP_POSTINCP) ? 1 : -1);
                    o->cls->PutProperty(this, o, key, ESValue::Number(now));
                    // Postfix yields the old value as a number, even if the property held text:
                    // "5" becomes 6 in the object and 5 in the accumulator.
                    result = ESValue::Number((op == OP_PREINCP || op == OP_PREDECP) ? now : old);
                    ++pc;
                    break;
                }
                case OP_DELETEW:
                    _Push(ESValue::Boolean(DeleteName(code->atoms[size_t(operand(pc + 1))])));
                    pc += 3;
                    break;
                case OP_DELETEX: {
                    ESValue objectValue = stack[--stackTop];
                    ToObject(objectValue);
                    ESAtom* key = ToAtom(result);
                    result = ESValue::Boolean(ESObject::DeleteOwn(objectValue.payload.object, key));
                    ++pc;
                    break;
                }
                case OP_LT:
                case OP_LE: {
                    const ESValue left = stack[--stackTop];
                    result = ESValue::Boolean(_Less(left, result, op == OP_LE));
                    ++pc;
                    break;
                }
                case OP_EQ:
                case OP_NE: {
                    // The left operand was pushed first, so it lies on the stack and the right one
                    // is in the accumulator.
                    const ESValue left = stack[--stackTop];
                    const bool eq = _LooseEquals(left, result);
                    result = ESValue::Boolean(op == OP_EQ ? eq : !eq);
                    ++pc;
                    break;
                }
                case OP_IDENTITY: {
                    scratch = stack[--stackTop];
                    result = ESValue::Boolean(StrictEquals(result, scratch));
                    ++pc;
                    break;
                }
                case OP_LOGNOT:
                    result = ESValue::Boolean(!ToBoolean(result));
                    ++pc;
                    break;
                case OP_BITNOT:
                    result = ESValue::Number(~ToInt32(result));
                    ++pc;
                    break;
                case OP_POS:
                    ToNumber(result);
                    ++pc;
                    break;
                case OP_NEG:
                    ToNumber(result);
                    // Flipping the sign keeps negative zero, which subtracting from 0 would lose.
                    result.payload.number = -result.payload.number;
                    ++pc;
                    break;
                case OP_LOGAND:
                case OP_LOGOR: {
                    const bool b = ToBoolean(result);
                    // Jumps when the left operand settles the answer, leaving that operand itself
                    // as the result: 0 && x keeps 0, and 5 || x keeps 5. Otherwise it is dropped
                    // and the right operand is evaluated in its place.
                    if (b == (op == OP_LOGOR)) {
                        pc = operand(pc + 1);
                    } else {
                        result = stack[--stackTop];
                        pc += 3;
                    }
                    break;
                }
                case OP_J: {
                    const int target = operand(pc + 1);
                    // A target at or before this instruction means a loop, and so a chance to
                    // collect.
                    if (target <= pc)
                        checkCollect();
                    pc = target;
                    break;
                }
                case OP_JT:
                case OP_JF: {
                    const bool b = ToBoolean(result);
                    result = stack[--stackTop];
                    // One test serves both opcodes: OP_JT jumps on true, OP_JF on false. The
                    // condition is popped whichever way it goes.
                    if (b == (op == OP_JT)) {
                        const int target = operand(pc + 1);
                        if (target <= pc)
                            checkCollect();
                        pc = target;
                    } else {
                        pc += 3;
                    }
                    break;
                }
                case OP_JT_DROP:
                    // A true condition takes the value below it off as well; a false one keeps
                    // that value. With a and v on the stack, the accumulator becomes a after the
                    // jump and v when falling through.
                    if (ToBoolean(result)) {
                        stackTop -= 1;
                        result = stack[--stackTop];
                        pc = operand(pc + 1);
                    } else {
                        result = stack[--stackTop];
                        pc += 3;
                    }
                    break;
                // Compares and branches in one instruction without putting a boolean on the stack.
                // Both operands are popped either way, and a NaN operand falls through.
                case OP_JLT: {
                    const ESValue left = stack[--stackTop];
                    const bool less = _Less(left, result, false);
                    result = stack[--stackTop];
                    if (less) {
                        const int target = operand(pc + 1);
                        if (target <= pc)
                            checkCollect();
                        pc = target;
                    } else {
                        pc += 3;
                    }
                    break;
                }
                // The return value stays in the accumulator. Open try handlers need no OP_ENDTRY
                // before a return, since the guard at the top removes them.
                case OP_RET: return;
                case OP_RETU: _Push(ES_UNDEFINED_VALUE); return;
                case OP_TRY:
                    // Records where to continue and the stack height and scope to go back to, so a
                    // throw from deep inside an expression or a with block leaves nothing behind.
                    m_Handlers.push_back(Handler{operand(pc + 1), stackTop, scope});
                    pc += 3;
                    break;
                case OP_ENDTRY:
                    // The bound keeps this instruction from removing a handler that belongs to an
                    // outer activation.
                    if (m_Handlers.size() > handlerBase)
                        m_Handlers.pop_back();
                    ++pc;
                    break;
                // Script throws use the same C++ exception as errors raised by the machine's
                // helpers, so the catch below treats them alike.
                case OP_THROW: throw ESException{result};
                case OP_ARGUMENTS:
                    _Push(ESValue::Object(_MakeArguments()));
                    ++pc;
                    break;
                default:
                    // An unknown opcode is listed first, and the output flushed, so the listing is
                    // out before the error is raised.
                    ESCode::ListInstruction(globalObject, code, pc);
                    std::fflush(stdout);
                    ThrowTypeError(QStringLiteral("??"));
                }
                // The stop is a type of its own that the catch below does not take, so a script's
                // try block cannot hold it up.
                if (!_KeepRunningCounted())
                    throw ESStop();
            }
        } catch (ESException& e) {
            // Without a handler of its own, this activation passes the exception on, to be caught
            // by an Execute further out or by the evaluation entry.
            if (m_Handlers.size() <= handlerBase)
                throw;
            const Handler h = m_Handlers.back();
            // The handler is removed before its code runs, so an exception thrown there goes to
            // the next handler out instead of looping back to the same one.
            m_Handlers.pop_back();
            stackTop = h.stackTop;
            scope = h.scope;
            // Restoring height and scope comes first, so that the thrown value lands at the level
            // where the try began and becomes the accumulator for the code at the target.
            _Push(e.value);
            pc = h.target;
            // A throwing instruction skips the check at the end of the inner loop, so it is made
            // here before the handler's code starts.
            if (!_KeepRunningCounted())
                throw ESStop();
        }
    }
}
