#pragma once
// Values, interned names, objects and classes of the script engine that runs RTOS awareness scripts.
// A value is a small tagged record passed by copy; objects are pooled records owned by their context
// (escontext.h), which reclaims unreachable ones by mark and sweep; names are interned process-wide and
// compared by pointer.
#include "foundation/types.h"

#include <QString>
#include <vector>

class ESContext;
class ESClass;
struct ESObject;
struct ESAtom;
struct ESCode;

enum ES_TYPES
{
    ES_UNDEFINED = 0,
    ES_NULL = 1,
    ES_BOOLEAN = 2,
    ES_NUMBER = 3,
    ES_STRING = 4, // a text made at run time, owned by the context's string chain
    ES_OBJECT = 5,
    ES_ANY = 6, // only the hint "no preferred type" of the primitive conversion
    ES_ATOM = 7,
};

enum ES_PROPERTY_FLAGS
{
    ES_READONLY = 1,
    ES_DONTENUM = 2,
    ES_DONTDELETE = 4,
    ES_PARAMETER = 8, // declaration bit of the compiler's name lists
};

// The characters of appended texts. A text appended to moves its characters here, and each sum is a prefix
// of the buffer, so a sum whose left text is the longest one of its buffer appends to the buffer instead of
// copying it: a loop that appends to one text costs time in proportion to what it appends.
struct ESStringBuffer
{
    QString chars;
    ESContext* cx;      // whose heap count the characters are added to
    int users = 0;      // texts that read a prefix of chars; the last one frees the buffer
    U32 countedIn = 0;  // the collection that last counted the buffer's bytes
    U32 appendedIn = 0; // the collection period of the last append (a buffer appended to lately keeps its room)
    qsizetype Bytes() const;
};

// A run-time text: concatenations and the texts built-ins compute. Interning every such text would grow
// the process-wide atom table without bound; these cells are pooled by the context and reclaimed with
// the objects. A text holds its own characters until it is appended to; then it and its sums read
// prefixes of a shared buffer.
struct ESString
{
    struct Prefix
    {
        ESStringBuffer* buffer; // null in a free cell
        qsizetype length;       // the text is the first length characters of the buffer
    };
    union
    {
        QString own; // while not inBuffer
        Prefix prefix;
    };
    ESString* next = nullptr; // the context's chain of texts, or of free cells
    bool marked = false;
    bool inBuffer = true; // a free cell holds an empty prefix

    ESString()
        : prefix{nullptr, 0}
    {}
    ESString(const ESString&) = delete;
    ESString& operator=(const ESString&) = delete;
    ~ESString() {} // the context releases its cells (Release) before it frees their blocks

    qsizetype Length() const { return inBuffer ? prefix.length : own.size(); }
    bool IsLongest() const { return inBuffer && prefix.length == prefix.buffer->chars.size(); }
    // The text. A text shorter than its buffer first takes characters of its own, so that reading it again
    // costs no copy; the copy is added to the context's heap count (and may end the run at the bound).
    QString Text();
    // Bytes of the characters the text holds itself (0 for a prefix of a buffer).
    qsizetype OwnBytes() const;
    void SetOwn(const QString& text)
    {
        new (&own) QString(text);
        inBuffer = false;
    }
    void SetPrefix(ESStringBuffer* buffer, qsizetype length)
    {
        prefix = Prefix{buffer, length};
        inBuffer = true;
        ++buffer->users;
    }
    // The text takes the characters of its buffer when no other text reads them, else a copy of its
    // prefix; the buffer's spare room is given back. Returns the bytes the copy added.
    qsizetype TakeOwnCharacters();
    // Gives up the characters (the last user of a buffer frees it): the cell is free.
    void Release()
    {
        if (!inBuffer)
            own.~QString();
        else if (prefix.buffer && --prefix.buffer->users == 0)
            delete prefix.buffer;
        prefix = Prefix{nullptr, 0};
        inBuffer = true;
    }
};

struct ESValue
{
    I32 tag;
    union
    {
        double number; // ES_BOOLEAN (0 or 1) and ES_NUMBER
        ESObject* object;
        ESAtom* atom;
        ESString* string;
        U64 bits;
    } payload;

    static constexpr ESValue Undefined() { return ESValue{ES_UNDEFINED, {.bits = 0}}; }
    static constexpr ESValue Null() { return ESValue{ES_NULL, {.bits = 0}}; }
    static constexpr ESValue Boolean(bool b) { return ESValue{ES_BOOLEAN, {.number = b ? 1.0 : 0.0}}; }
    static constexpr ESValue Number(double d) { return ESValue{ES_NUMBER, {.number = d}}; }
    static constexpr ESValue Object(ESObject* o) { return ESValue{ES_OBJECT, {.object = o}}; }
    static constexpr ESValue Atom(ESAtom* a) { return ESValue{ES_ATOM, {.atom = a}}; }
    static constexpr ESValue String(ESString* s) { return ESValue{ES_STRING, {.string = s}}; }

    bool IsString() const { return tag == ES_STRING || tag == ES_ATOM; }
    bool IsObject() const { return tag == ES_OBJECT; }
    // Text of an ES_STRING or ES_ATOM value; only those tags are passed to it.
    QString ToQString() const;
    // Length in UTF-16 units of an ES_STRING or ES_ATOM value; only those tags are passed to it.
    qsizetype TextLength() const;
    // The object of an ES_OBJECT value, else null.
    ESObject* GetObject() const { return tag == ES_OBJECT ? payload.object : nullptr; }
};

// The process-wide undefined value.
extern const ESValue ES_UNDEFINED_VALUE;

// An interned text. Atoms live until the process ends and are shared by all contexts.
struct ESAtom
{
    I32 index;      // position in the process-wide atom vector
    QString name;   // the text
    I32 arrayIndex; // the integer when the text is a canonical array index (0 .. 2147483646), else -1

    static ESAtom* Intern(const QString& text);
    // The existing atom of a text, or null: reads of names nobody made need not intern them.
    static ESAtom* Find(const QString& text);
    // The atom of the decimal text of n: the start-up atoms for 0 to 99, else interned (and cached).
    static ESAtom* FromIndex(U32 n);
    // FromIndex without creating an atom; null when no atom has that text.
    static ESAtom* FindIndex(U32 n);
    static ESAtom* At(int index);
    static int Count();
    // Bytes the atoms hold: each its record, its table entries and its name.
    static qsizetype TableBytes();
    // Forgets the atoms made after the first count ones. Only for atoms nothing refers to any more: those
    // that contexts made, once every context is gone.
    static void TrimTo(int count);
};

// Property entries appended and atoms made in this process: growth that makes no objects and no texts,
// which the collector counts to know when to look at the heap.
extern U64 ES_GrowthCount;
// The bytes of that growth (property storage, atoms with their names): a context adds what came since its
// last collection to its heap count.
extern U64 ES_GrowthBytes;

// The atoms the engine names itself, interned when the first context is set up.
struct ESNamedAtoms
{
    ESAtom* length;
    ESAtom* prototype;
    ESAtom* null;
    ESAtom* trueAtom;
    ESAtom* falseAtom;
    ESAtom* eval;
    ESAtom* arguments;
    ESAtom* callee;
    ESAtom* constructor;
    ESAtom* index;
    ESAtom* message;
    ESAtom* name;
    ESAtom* fileName;
    ESAtom* lineNumber;
    ESAtom* sourceLine;
    ESAtom* valueOf;
    ESAtom* toString;
};
extern ESNamedAtoms ES_ATOMS;
void ES_InternNamedAtoms();

struct ESProperty
{
    ESAtom* name; // null marks a deleted (or unnamed) entry
    U32 flags;
    ESValue value;
};

struct ESFunction
{
    I32 paramCount;
    I32 localCount;
    ESCode* code; // null for natives and the function prototype; one reference held
    ESObject* scope;
};

class ESPropertyIndex;

struct ESObject
{
    ESObject* prototype;
    ESValue value;
    ESFunction* function;
    ESFunction* ownedFunction;
    ESClass* cls;
    std::vector<ESProperty> properties;
    I32 nativeId;
    ESObject* nextFree;
    ESObject* nextAllocated;
    // Hash of names to positions, made once the vector is long enough for a scan to cost.
    ESPropertyIndex* index;
    bool inUse;
    bool marked;

    // Position of the own entry named atom, or -1.
    int FindOwn(const ESAtom* atom) const;
    // Appends an entry (the name must not be present).
    void Append(ESAtom* atom, U32 flags, const ESValue& value);
    // Renames the entry at position i (used by the compiler's hidden names and deletes).
    void RenameEntry(int i, ESAtom* atom);

    static bool DeleteOwn(ESObject* object, ESAtom* atom);
    static bool DeleteIndex(ESObject* object, U32 n);
    static void PutIndex(ESContext* cx, ESObject* object, U32 n, const ESValue& value);
    // Frees what the object owns: function records with their code, property storage, the index.
    static void Release(ESObject* object);
    // Bytes the object holds beyond its pool record: property storage and the index.
    size_t OwnedBytes() const;
};

// Reads the own or inherited property named atom; undefined at the end of the chain.
void ES_LookupChain(ESObject* object, const ESAtom* atom, ESValue& out);
// True when the object or one of its prototypes has an entry named atom.
bool ES_ChainHas(ESObject* object, const ESAtom* atom);

// The behaviour of a kind of object, shared by all objects of the kind.
class ESClass
{
public:
    explicit ESClass(const char* className)
        : name(className)
    {}
    virtual ~ESClass();
    virtual void GetProperty(ESValue& out, ESContext* cx, ESObject* object, ESAtom* atom);
    virtual void PutProperty(ESContext* cx, ESObject* object, ESAtom* atom, const ESValue& value);
    virtual bool CanPut();
    virtual bool HasProperty();
    virtual bool DeleteProperty(ESContext* cx, ESObject* object, ESAtom* atom);
    virtual void GetDefaultValue(ESContext* cx, ESObject* object, int hint, ESValue& out);
    // A native leaves its result in argv[0].
    virtual void Call(ESContext* cx, ESObject* function, ESObject* thisObject, int argc, ESValue* argv);
    virtual ESObject* Construct(ESContext* cx, ESObject* function, int argc, ESValue* argv);
    virtual ESObject* Install(ESContext* cx);
    // Marks the objects the class instance itself refers to (the collector calls it for every class).
    virtual void Mark(ESContext* cx);

    const char* name;
};
