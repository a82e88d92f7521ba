/*
 * Implements the storage beneath script values: texts that own their characters or read a prefix
 * of a shared buffer, the process-wide atom table, and the property lists of objects. A name
 * becomes an atom once, after which property lookups compare pointers, by a scan in small objects
 * and through a hash index in larger ones. Reads follow the prototype chain, while writes touch
 * just the object itself. The vector of properties is the master copy and the index holds
 * positions into it, so the vector has to be changed first and entries must not move. Appended
 * properties and new atoms also raise two process-wide growth counters.
 */
#include "rtos/engine/esvalue.h"

#include "rtos/engine/escode.h"
#include "rtos/engine/escontext.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <memory>

// Initialized at compile time, so constructors of other static objects can read it whatever their
// order.
constinit const ESValue ES_UNDEFINED_VALUE = ESValue::Undefined();
ESNamedAtoms ES_ATOMS;
U64 ES_GrowthCount = 0;
U64 ES_GrowthBytes = 0;

QString ESValue::ToQString() const
{
    if (tag == ES_ATOM)
        return payload.atom->name;
    // Although this method is const, Text may give the cell characters of its own and report the
    // growth to the context. TextLength avoids that, so prefer it when only the length is needed.
    if (tag == ES_STRING)
        return payload.string->Text();
    return QString();
}

qsizetype ESValue::TextLength() const
{
    if (tag == ES_ATOM)
        return payload.atom->name.size();
    if (tag == ES_STRING)
        return payload.string->Length();
    return 0;
}

namespace {

// Characters counted by their room: a literal's are static (capacity 0) and counted by their size.
qsizetype _CharBytes(const QString& s) { return std::max(s.size(), s.capacity()) * qsizetype(sizeof(QChar)); }

} // namespace

qsizetype ESStringBuffer::Bytes() const { return qsizetype(sizeof(ESStringBuffer)) + _CharBytes(chars); }

// A prefix reports 0 because its characters belong to the buffer, which several texts may share;
// counting them here would count them once per text.
qsizetype ESString::OwnBytes() const { return inBuffer ? 0 : _CharBytes(own); }

// Needs a text that reads a buffer. With "abcdef" in the buffer and a prefix of 3, a sole user
// moves the characters out, cuts them to "abc" and returns 0; if other texts read the buffer,
// "abc" is copied and its bytes are returned.
qsizetype ESString::TakeOwnCharacters()
{
    ESStringBuffer* b = prefix.buffer;
    QString chars;
    qsizetype added = 0;
    if (b->users == 1) {
        chars = std::move(b->chars);
        chars.truncate(prefix.length); // characters after it belonged to texts that are gone
    } else {
        chars = b->chars.left(prefix.length);
        added = _CharBytes(chars);
    }
    if (chars.capacity() > chars.size())
        chars.squeeze();
    // The order matters: own and prefix share one union, so SetOwn would overwrite the buffer
    // pointer that Release needs. The characters are already in a local and survive the buffer's
    // deletion.
    Release();
    SetOwn(chars);
    return added;
}

QString ESString::Text()
{
    if (!inBuffer)
        return own;
    if (IsLongest())
        return prefix.buffer->chars;
    // Fetched first, since taking the characters gives up the buffer and may free it.
    ESContext* cx = prefix.buffer->cx;
    const qsizetype added = TakeOwnCharacters();
    const QString text = own;
    cx->_TextGrew(added);
    return text;
}

namespace {

// Index atoms beyond 99 are cached up to this number so that element access does not format and hash a
// decimal text each time; larger indexes are interned by text.
constexpr U32 INDEX_CACHE_LIMIT = 1u << 18;
// What an atom costs beyond its name's characters: the record, the table's entries, the name's header.
constexpr qsizetype ATOM_BYTES = 96;

qsizetype _AtomBytes(const ESAtom* a) { return ATOM_BYTES + a->name.size() * qsizetype(sizeof(QChar)); }

// Atoms stand in the vector in the order they were made, each at its own index, which lets TrimTo
// remove the newest from the back.
struct AtomTable
{
    QHash<QString, ESAtom*> map;
    std::vector<ESAtom*> atoms;
    std::vector<ESAtom*> indexAtoms; // [n] = atom of n, or null while not made
    qsizetype bytes = 0;             // of all atoms

    AtomTable()
    {
        indexAtoms.resize(100);
        for (U32 i = 0; i < 100; ++i)
            indexAtoms[i] = Make(QString::number(i));
    }
    ~AtomTable()
    {
        indexAtoms.clear();
        for (ESAtom* a : atoms)
            delete a;
        atoms.clear();
        map.clear();
    }
    // The caller must have found no atom for the text: a second one would break the comparison of
    // names by pointer.
    ESAtom* Make(const QString& text)
    {
        ++ES_GrowthCount;
        QString name = text;
        // A run-time text's buffer keeps room to append to; the atom lives to the end of the process and
        // should neither keep that room nor share the buffer (the next append would copy it).
        if (name.capacity() > name.size())
            name.squeeze();
        auto* a = new ESAtom{I32(atoms.size()), name, _ArrayIndexOf(name)};
        atoms.push_back(a);
        map.insert(a->name, a);
        bytes += _AtomBytes(a);
        ES_GrowthBytes += U64(_AtomBytes(a));
        return a;
    }
    // The integer a text names when it is the canonical decimal form of 0 .. 2147483646, else -1.
    static I32 _ArrayIndexOf(const QString& text)
    {
        const qsizetype n = text.size();
        // At most 10 digits are let through, so the sum below cannot overflow 64 bits. "0" gives
        // 0, while "07" and "2147483647" give -1.
        if (n == 0 || n > 10)
            return -1;
        if (text[0] == u'0' && n > 1)
            return -1;
        U64 v = 0;
        for (QChar c : text) {
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + U64(c.unicode() - u'0');
        }
        return v <= 2147483646u ? I32(v) : -1;
    }
};

AtomTable& _Table()
{
    static AtomTable table;
    return table;
}

// Open hash of atom pointers to entry positions; deleted names leave tombstones.
constexpr int INDEX_THRESHOLD = 8;
// No atom can have this address because of its alignment. It is only compared, never dereferenced.
ESAtom* const TOMBSTONE = reinterpret_cast<ESAtom*>(uintptr_t(1));

} // namespace

// Linear probing over a power-of-two number of slots, so that m_Mask can replace a division. The
// index keeps no reference to the property vector; callers pass it in whenever a rebuild may be
// needed.
class ESPropertyIndex
{
public:
    explicit ESPropertyIndex(const std::vector<ESProperty>& props) { Rebuild(props, 64); }
    size_t Bytes() const { return sizeof(*this) + m_Slots.capacity() * sizeof(Slot); }
    int Find(const ESAtom* atom) const
    {
        size_t i = _Hash(atom) & m_Mask;
        // Ends because Insert keeps at least half of the slots empty. Tombstones are not null, so
        // the probe steps over them.
        for (;;) {
            const Slot& s = m_Slots[i];
            if (s.atom == atom)
                return s.position;
            if (!s.atom)
                return -1;
            i = (i + 1) & m_Mask;
        }
    }
    void Insert(const std::vector<ESProperty>& props, ESAtom* atom, int position)
    {
        // With 64 slots the 33rd use triggers the rebuild, as 66 exceeds 64. The entry must
        // already stand in props under its name, or the rebuild would miss it.
        if ((m_Used + 1) * 2 > m_Slots.size()) {
            Rebuild(props, m_Slots.size() * 2);
            return; // the rebuild took the new entry from the vector
        }
        _Put(atom, position);
    }
    void Remove(const ESAtom* atom)
    {
        size_t i = _Hash(atom) & m_Mask;
        for (;;) {
            Slot& s = m_Slots[i];
            if (s.atom == atom) {
                // Clearing the slot to null instead would cut the probe path to names that were
                // placed behind it.
                s.atom = TOMBSTONE;
                return;
            }
            if (!s.atom)
                return;
            i = (i + 1) & m_Mask;
        }
    }

private:
    struct Slot
    {
        ESAtom* atom;
        int position;
    };
    static size_t _Hash(const ESAtom* atom) { return size_t((uintptr_t(atom) >> 4) * 0x9E3779B97F4A7C15ull >> 20); }
    void _Put(ESAtom* atom, int position)
    {
        size_t i = _Hash(atom) & m_Mask;
        while (m_Slots[i].atom && m_Slots[i].atom != TOMBSTONE)
            i = (i + 1) & m_Mask;
        m_Slots[i] = Slot{atom, position};
        ++m_Used;
    }
    void Rebuild(const std::vector<ESProperty>& props, size_t minSize)
    {
        // Doubling keeps the size a power of two: 100 entries need 202 slots, so 64 grows to 256.
        // Tombstones vanish here, since only named entries are put back.
        size_t size = minSize;
        while (size < props.size() * 2 + 2)
            size *= 2;
        m_Slots.assign(size, Slot{nullptr, -1});
        m_Mask = size - 1;
        m_Used = 0;
        for (size_t p = 0; p < props.size(); ++p)
            if (props[p].name)
                _Put(props[p].name, int(p));
    }
    std::vector<Slot> m_Slots;
    size_t m_Mask = 0;
    size_t m_Used = 0; // slots holding a name or a tombstone
};

ESAtom* ESAtom::Intern(const QString& text)
{
    AtomTable& t = _Table();
    auto it = t.map.constFind(text);
    if (it != t.map.constEnd())
        return *it;
    return t.Make(text);
}

ESAtom* ESAtom::Find(const QString& text)
{
    AtomTable& t = _Table();
    auto it = t.map.constFind(text);
    return it != t.map.constEnd() ? *it : nullptr;
}

// The atom of the decimal text of n from the cache, else by text (made when create is set); cached.
static ESAtom* _IndexAtom(U32 n, bool create)
{
    AtomTable& t = _Table();
    // An empty cache slot does not prove that the atom is missing: Intern may have made it from
    // text without filling the cache, hence the lookup below.
    if (n < t.indexAtoms.size() && t.indexAtoms[n])
        return t.indexAtoms[n];
    const QString text = QString::number(n);
    ESAtom* a = create ? ESAtom::Intern(text) : ESAtom::Find(text);
    // A failed find is not cached. For n = 150 and a cache of 100 the new size is max(151, 200) =
    // 200.
    if (a && n < INDEX_CACHE_LIMIT) {
        if (n >= t.indexAtoms.size())
            t.indexAtoms.resize(std::min<size_t>(INDEX_CACHE_LIMIT, std::max<size_t>(n + 1, t.indexAtoms.size() * 2)));
        t.indexAtoms[n] = a;
    }
    return a;
}

ESAtom* ESAtom::FromIndex(U32 n) { return _IndexAtom(n, true); }

ESAtom* ESAtom::FindIndex(U32 n) { return _IndexAtom(n, false); }

ESAtom* ESAtom::At(int index)
{
    AtomTable& t = _Table();
    return index >= 0 && size_t(index) < t.atoms.size() ? t.atoms[size_t(index)] : nullptr;
}

int ESAtom::Count() { return int(_Table().atoms.size()); }

qsizetype ESAtom::TableBytes() { return _Table().bytes; }

void ESAtom::TrimTo(int count)
{
    AtomTable& t = _Table();
    // The start-up atoms of the small indexes stay whatever the count.
    count = std::max(count, 100);
    if (count >= int(t.atoms.size()))
        return;
    while (int(t.atoms.size()) > count) {
        ESAtom* a = t.atoms.back();
        t.atoms.pop_back();
        // The map and the cache must drop the atom before it is deleted, or later lookups would
        // return a dangling pointer.
        t.map.remove(a->name);
        t.bytes -= _AtomBytes(a);
        if (a->arrayIndex >= 0 && size_t(a->arrayIndex) < t.indexAtoms.size() &&
            t.indexAtoms[size_t(a->arrayIndex)] == a)
            t.indexAtoms[size_t(a->arrayIndex)] = nullptr;
        delete a;
    }
    size_t cached = t.indexAtoms.size();
    while (cached > 100 && !t.indexAtoms[cached - 1])
        --cached;
    t.indexAtoms.resize(cached);
    t.indexAtoms.shrink_to_fit();
    t.atoms.shrink_to_fit();
    t.map.squeeze();
}

void ES_InternNamedAtoms()
{
    ES_ATOMS.length = ESAtom::Intern(QStringLiteral("length"));
    ES_ATOMS.prototype = ESAtom::Intern(QStringLiteral("prototype"));
    ES_ATOMS.null = ESAtom::Intern(QStringLiteral("null"));
    ES_ATOMS.trueAtom = ESAtom::Intern(QStringLiteral("true"));
    ES_ATOMS.falseAtom = ESAtom::Intern(QStringLiteral("false"));
    ES_ATOMS.eval = ESAtom::Intern(QStringLiteral("eval"));
    ES_ATOMS.arguments = ESAtom::Intern(QStringLiteral("arguments"));
    ES_ATOMS.callee = ESAtom::Intern(QStringLiteral("callee"));
    ES_ATOMS.constructor = ESAtom::Intern(QStringLiteral("constructor"));
    ES_ATOMS.index = ESAtom::Intern(QStringLiteral("index"));
    ES_ATOMS.message = ESAtom::Intern(QStringLiteral("message"));
    ES_ATOMS.name = ESAtom::Intern(QStringLiteral("name"));
    ES_ATOMS.fileName = ESAtom::Intern(QStringLiteral("fileName"));
    ES_ATOMS.lineNumber = ESAtom::Intern(QStringLiteral("lineNumber"));
    ES_ATOMS.sourceLine = ESAtom::Intern(QStringLiteral("sourceLine"));
    ES_ATOMS.valueOf = ESAtom::Intern(QStringLiteral("valueOf"));
    ES_ATOMS.toString = ESAtom::Intern(QStringLiteral("toString"));
}

int ESObject::FindOwn(const ESAtom* atom) const
{
    if (index)
        return index->Find(atom);
    const ESProperty* p = properties.data();
    const int n = int(properties.size());
    for (int i = 0; i < n; ++i)
        if (p[i].name == atom)
            return i;
    return -1;
}

void ESObject::Append(ESAtom* atom, U32 flags, const ESValue& v)
{
    // The growth counts only new capacity, so an append into spare room adds no bytes. The ninth
    // entry creates the index, whose constructor reads the vector and thus includes the new entry.
    ++ES_GrowthCount;
    const size_t room = properties.capacity();
    properties.push_back(ESProperty{atom, flags, v});
    ES_GrowthBytes += U64(properties.capacity() - room) * sizeof(ESProperty);
    if (index)
        index->Insert(properties, atom, int(properties.size()) - 1);
    else if (properties.size() > size_t(INDEX_THRESHOLD))
        index = new ESPropertyIndex(properties);
}

void ESObject::RenameEntry(int i, ESAtom* atom)
{
    ESProperty& p = properties[size_t(i)];
    // The old name leaves the index while the entry still holds it; the new one is stored before
    // Insert, which may rebuild from the vector.
    if (index && p.name)
        index->Remove(p.name);
    p.name = atom;
    if (index && atom)
        index->Insert(properties, atom, i);
}

bool ESObject::DeleteOwn(ESObject* object, ESAtom* atom)
{
    const int i = object->FindOwn(atom);
    if (i < 0)
        return true;
    ESProperty& p = object->properties[size_t(i)];
    if (p.flags & ES_DONTDELETE)
        return false;
    // The entry is emptied, not erased, because the index holds positions and erasing would shift
    // those behind it. A name that was absent counts as deleted; only ES_DONTDELETE gives false.
    object->RenameEntry(i, nullptr);
    p.flags = 0;
    p.value = ES_UNDEFINED_VALUE;
    return true;
}

bool ESObject::DeleteIndex(ESObject* object, U32 n)
{
    ESAtom* a = ESAtom::FindIndex(n);
    // Without an atom for the number no object can have such a property, so nothing is interned
    // just to delete it.
    return a ? DeleteOwn(object, a) : true;
}

void ESObject::PutIndex(ESContext* cx, ESObject* object, U32 n, const ESValue& v)
{
    object->cls->PutProperty(cx, object, ESAtom::FromIndex(n), v);
}

size_t ESObject::OwnedBytes() const
{
    return properties.capacity() * sizeof(ESProperty) + (index ? index->Bytes() : 0);
}

void ESObject::Release(ESObject* object)
{
    // Both pointers may name the same record; the comparison keeps it from being freed twice.
    if (object->ownedFunction && object->ownedFunction != object->function) {
        ESCode::Unref(object->ownedFunction->code);
        delete object->ownedFunction;
    }
    if (object->function) {
        ESCode::Unref(object->function->code);
        delete object->function;
    }
    object->function = nullptr;
    object->ownedFunction = nullptr;
    // Swapping with an empty vector frees the storage, which clear would keep.
    std::vector<ESProperty>().swap(object->properties);
    delete object->index;
    object->index = nullptr;
}

void ES_LookupChain(ESObject* object, const ESAtom* atom, ESValue& out)
{
    // The nearest entry wins, even one that holds undefined. The chain must have no cycle, or the
    // search for an absent name would not end.
    for (ESObject* o = object; o; o = o->prototype) {
        const int i = o->FindOwn(atom);
        if (i >= 0) {
            out = o->properties[size_t(i)].value;
            return;
        }
    }
    out = ES_UNDEFINED_VALUE;
}

bool ES_ChainHas(ESObject* object, const ESAtom* atom)
{
    for (ESObject* o = object; o; o = o->prototype)
        if (o->FindOwn(atom) >= 0)
            return true;
    return false;
}

ESClass::~ESClass() = default;

void ESClass::GetProperty(ESValue& out, ESContext*, ESObject* object, ESAtom* atom)
{
    ES_LookupChain(object, atom, out);
}

void ESClass::PutProperty(ESContext*, ESObject* object, ESAtom* atom, const ESValue& v)
{
    // Only own entries are looked at: an inherited name gets a new own entry that hides it, with
    // no flags set. A write to a read-only entry is dropped silently.
    const int i = object->FindOwn(atom);
    if (i >= 0) {
        ESProperty& p = object->properties[size_t(i)];
        if (!(p.flags & ES_READONLY))
            p.value = v;
        return;
    }
    object->Append(atom, 0, v);
}

bool ESClass::CanPut() { return false; }
bool ESClass::HasProperty() { return false; }
bool ESClass::DeleteProperty(ESContext*, ESObject*, ESAtom*) { return false; }
void ESClass::GetDefaultValue(ESContext*, ESObject*, int, ESValue& out) { out = ES_UNDEFINED_VALUE; }
void ESClass::Call(ESContext*, ESObject*, ESObject*, int, ESValue* argv) { argv[0] = ES_UNDEFINED_VALUE; }
ESObject* ESClass::Construct(ESContext*, ESObject*, int, ESValue*) { return nullptr; }
ESObject* ESClass::Install(ESContext* cx) { return cx->InstallObject(name); }
void ESClass::Mark(ESContext*) {}
