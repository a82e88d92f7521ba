// Writes the sources of a large synthetic Cortex-M program for the symbol benchmarks:
// <files> modules, each with <functions> functions and <types> types, plus a common header and main.
// The output depends only on the arguments (fixed-seed generator), so every build reads the same program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One instance is threaded by reference through the generation of all modules, so the text of
// module m depends on each draw made before it. Adding, removing or reordering a single draw
// changes the rest of the output for the same seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // splitmix64: small, and identical on every platform (unlike std:: distributions).
    std::uint64_t next()
    {
        // The state advances by a fixed odd step modulo 2^64, and the lines below only scramble a
        // copy of it. Any seed works, 0 included.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Yields 0 to n - 1, so n must not be 0; callers guard against empty lists or rely on the
    // argument checks in the two mains. Calls such as 4 + below(13) shift the range, here to
    // 4..16.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    std::uint64_t state_;
};

// Formats one or two numbers; a format with a single conversion leaves b unused, which printf
// permits. The result is cut at 63 characters, so longer text must be streamed by the caller
// instead. The longest format here, the namespace block with an Entry prototype, takes 49
// characters with a three-digit module.
std::string Name(const char *format, unsigned a, unsigned b = 0)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Replaces an existing file and does not create directories. Binary mode keeps the line ends as
// plain \n on each platform, so the bytes are the same everywhere.
bool WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open or write leaves the stream in a failed state, and the flush brings out errors
    // still held back by buffering, so this one test covers all three.
    return static_cast<bool>(out.flush());
}

// The draws use the literal below(7), so a change in the number of entries must be matched there.
// The last name is not a standard type: kCommonHeader has to define it.
const char *const kScalarTypes[] = {"uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t",
                                    "large_status_t"};

enum class Kind { Struct, Enum, Union, Typedef };

// Types of one module: kinds cycle so every module holds all of them.
Kind KindOf(unsigned index)
{
    // Indexes 0 and 1 are both structs, so a struct exists before any other kind asks for one.
    // With 7 types the order is struct, struct, enum, union, typedef, struct, struct; all four
    // kinds appear from 5 types on.
    switch (index % 5) {
    case 0:
    case 1: return Kind::Struct;
    case 2: return Kind::Enum;
    case 3: return Kind::Union;
    default: return Kind::Typedef;
    }
}

// Returns the spelling used both to open a definition and to refer to the type later, keyword
// included: TypeRef(3, 7) gives "enum m003_state7", since 7 % 5 is 2. The module number keeps
// names distinct across units.
std::string TypeRef(unsigned module, unsigned index)
{
    switch (KindOf(index)) {
    case Kind::Struct: return Name("struct m%03u_rec%u", module, index);
    case Kind::Enum: return Name("enum m%03u_state%u", module, index);
    case Kind::Union: return Name("union m%03u_value%u", module, index);
    case Kind::Typedef: return Name("m%03u_alias%u_t", module, index);
    }
    // Reached by none of the four kinds; it gives the function a value on the path after the
    // switch.
    return {};
}

std::string FunctionName(unsigned module, unsigned index)
{
    return Name("m%03u_fn%03u", module, index);
}

// Holds the choice made for a function, so that its prototype and its later definition name the
// same parameter type.
struct FunctionShape {
    // This is the type index, not the position in the list of structs: the third struct of a
    // module has index 5.
    unsigned param_struct; // index of a struct type of the module passed by pointer
};

// Builds one C unit in the order C needs: types, globals, prototypes, bodies, entry. It needs at
// least one type, since type 0 supplies the struct for the parameters, and nonzero functions and
// modules, because of functions - 1 and the modulo.
std::string Module(unsigned module, unsigned functions, unsigned types, unsigned modules, Random &random)
{
    std::ostringstream out;
    out << "/* Generated module " << module << " of the synthetic benchmark program. */\n";
    out << "#include \"large_common.h\"\n\n";

    // Type indexes of the structs already closed. Later types draw from this list only, so
    // whatever they embed by value is a complete type at that point.
    std::vector<unsigned> structs;
    for (unsigned t = 0; t < types; ++t) {
        const std::string ref = TypeRef(module, t);
        switch (KindOf(t)) {
        case Kind::Struct: {
            out << ref << " {\n";
            const unsigned fields = 2 + random.below(6);
            for (unsigned f = 0; f < fields; ++f) {
                // Of ten outcomes, 0 to 5 give a scalar, 6 a text array, 7 a nested struct, 8 a
                // pointer and 9 a header. A 7 in the first struct has nothing to nest and falls
                // through to the header. The suffix f keeps field names unique whatever the kind.
                const unsigned pick = random.below(10);
                if (pick < 6) {
                    out << "    " << kScalarTypes[random.below(7)] << " field" << f << ";\n";
                } else if (pick == 6) {
                    out << "    char text" << f << "[" << (4 + random.below(13)) << "];\n";
                } else if (pick == 7 && !structs.empty()) {
                    out << "    " << TypeRef(module, structs[random.below(structs.size())]) << " nested" << f << ";\n";
                } else if (pick == 8) {
                    // A struct may point to itself while still incomplete, so this needs no
                    // earlier type.
                    out << "    " << ref << " *link" << f << ";\n";
                } else {
                    out << "    struct large_header header" << f << ";\n";
                }
            }
            out << "};\n\n";
            // Appended only after the closing brace; doing it earlier would let a struct contain
            // itself by value.
            structs.push_back(t);
            break;
        }
        case Kind::Enum: {
            out << ref << " {\n";
            const unsigned values = 2 + random.below(8);
            // The factor 3 with an offset of 0 to 2 gives rising values with gaps and no
            // duplicates: V0 lies in 0..2, V1 in 3..5, V2 in 6..8.
            for (unsigned v = 0; v < values; ++v)
                out << "    " << Name("M%03u_STATE%u", module, t) << "_V" << v << " = " << (v * 3 + random.below(3))
                    << ",\n";
            out << "};\n\n";
            break;
        }
        case Kind::Union: {
            out << ref << " {\n    uint32_t word;\n    uint16_t half[2];\n    uint8_t bytes[4];\n";
            // Only a pointer to the latest struct is added, so on a 32-bit target the union stays
            // four bytes whatever the struct's size.
            if (!structs.empty())
                out << "    " << TypeRef(module, structs.back()) << " *record;\n";
            out << "};\n\n";
            break;
        }
        case Kind::Typedef:
            // About half of the aliases name a struct and the rest are function pointer types. The
            // emptiness test comes first because below(0) would divide by zero.
            if (!structs.empty() && random.below(2) == 0)
                out << "typedef " << TypeRef(module, structs[random.below(structs.size())]) << " " << ref << ";\n\n";
            else
                out << "typedef int32_t (*" << ref << ")(int32_t value);\n\n";
            break;
        }
    }

    // One global of every type, so each one reaches the debug information.
    for (unsigned t = 0; t < types; ++t)
        out << TypeRef(module, t) << " " << Name("m%03u_global%u", module, t) << ";\n";
    // Static, so each module counts its own calls; the function bodies also mix the count into
    // their results.
    out << "static uint32_t " << Name("m%03u_calls", module) << ";\n\n";

    // Prototypes of this module's functions and of the functions it calls in the next module.
    std::vector<FunctionShape> shapes(functions);
    // All choices are made before any text is written, because the prototypes and the definitions
    // are produced by separate loops.
    for (unsigned f = 0; f < functions; ++f)
        shapes[f].param_struct = structs[random.below(structs.size())];
    for (unsigned f = 0; f < functions; ++f)
        out << "int32_t " << FunctionName(module, f) << "(int32_t value, " << TypeRef(module, shapes[f].param_struct)
            << " *record);\n";
    // The modules form a ring: with 3 of them the calls go 0 to 1, 1 to 2 and 2 to 0. A single
    // module is its own successor.
    const unsigned next_module = (module + 1) % modules;
    out << "int32_t " << Name("m%03u_entry", next_module) << "(int32_t value);\n\n";

    for (unsigned f = 0; f < functions; ++f) {
        const std::string record = TypeRef(module, shapes[f].param_struct);
        out << "int32_t " << FunctionName(module, f) << "(int32_t value, " << record << " *record)\n{\n";
        out << "    int32_t acc = value + " << random.below(100) << ";\n";
        out << "    uint32_t index;\n";
        // Drawn once and kept, since the declaration and the cast must name the same type.
        const char *scratch_type = kScalarTypes[random.below(7)];
        out << "    " << scratch_type << " scratch = (" << scratch_type << ")acc;\n";
        out << "    for (index = 0; index < " << (1 + random.below(4)) << "u; ++index) {\n";
        out << "        acc += (int32_t)(index * " << (1 + random.below(9)) << "u) ^ scratch;\n";
        out << "    }\n";
        // The generated callers all pass 0 for record, so this branch is there to be compiled
        // rather than entered by them.
        out << "    if (record != 0 && acc > " << random.below(50) << ") {\n";
        out << "        int32_t delta = acc - " << random.below(20) << ";\n";
        out << "        acc = delta ^ (int32_t)" << Name("m%03u_calls", module) << ";\n";
        out << "    }\n";
        const unsigned calls = random.below(3);
        // Callees have a lower index than the caller, so calls inside a module cannot form a
        // cycle, and function 0 calls nobody. The number of calls is drawn for function 0 too, but
        // no callee is.
        for (unsigned c = 0; c < calls && f > 0; ++c)
            out << "    acc += " << FunctionName(module, random.below(f)) << "(acc, 0);\n";
        // The last function is the only link to the next module. Since the entry calls this
        // function, a nonzero value travels from entry to last function to the next entry.
        if (f == functions - 1)
            out << "    acc += " << Name("m%03u_entry", next_module) << "(acc);\n";
        out << "    ++" << Name("m%03u_calls", module) << ";\n";
        out << "    return acc;\n}\n\n";
    }

    // The zero test is what lets the chain around the ring stop: an entry that receives 0 returns
    // without calling on.
    out << "int32_t " << Name("m%03u_entry", module) << "(int32_t value)\n{\n";
    out << "    if (value == 0)\n        return 0;\n";
    out << "    return " << FunctionName(module, functions - 1) << "(value - 1, 0);\n}\n";
    return out.str();
}

// The text must declare all that Module and the generated main refer to, including the scalar
// names and large_header. The raw string starts right after the parenthesis, so the file has no
// blank first line.
const char kCommonHeader[] = R"(/* Generated: types shared by every module of the synthetic benchmark program. */
#ifndef LARGE_COMMON_H
#define LARGE_COMMON_H

/* The compiler's own type macros: <stdint.h> would cost every one of the modules a chain of headers. */
typedef __INT8_TYPE__ int8_t;
typedef __UINT8_TYPE__ uint8_t;
typedef __INT16_TYPE__ int16_t;
typedef __UINT16_TYPE__ uint16_t;
typedef __INT32_TYPE__ int32_t;
typedef __UINT32_TYPE__ uint32_t;

typedef int32_t large_status_t;

struct large_header {
    uint32_t magic;
    uint16_t version;
    uint16_t flags;
};

enum large_level {
    LARGE_LEVEL_LOW,
    LARGE_LEVEL_MID,
    LARGE_LEVEL_HIGH,
};

extern volatile int32_t large_sink;

#endif
)";

// ---------------------------------------------------------------------------------------------
// The C++ program: namespaces, class hierarchies with virtual functions, class and function templates
// from a shared header instantiated in every module (so each unit repeats their debug information, as
// in real C++ programs), inline member functions, static members and objects with constructors.

const char kCppCommonHeader[] = R"(/* Generated: what every module of the synthetic C++ benchmark program shares. */
#ifndef LARGE_COMMON_HPP
#define LARGE_COMMON_HPP

#include <stdint.h>

namespace large {
namespace core {

enum class Level : uint8_t { Low, Mid, High };

struct Header {
    uint32_t magic;
    uint16_t version;
    uint16_t flags;
    bool Valid() const { return magic == 0x4C415247u && version != 0; }
};

inline int32_t Mix(int32_t a, int32_t b)
{
    return (a * 31) ^ (b + 7);
}

inline uint32_t Rotate(uint32_t v, unsigned n)
{
    return (v << (n & 31u)) | (v >> ((32u - n) & 31u));
}

template <typename T>
inline T Clamp(T v, T lo, T hi)
{
    return v < lo ? lo : hi < v ? hi : v;
}

template <typename T>
inline T MaxOf(T a, T b)
{
    return a < b ? b : a;
}

/* Fixed-capacity queue. */
template <typename T, unsigned N>
class RingBuffer {
public:
    bool Push(const T &value)
    {
        if (m_count == N)
            return false;
        m_items[(m_head + m_count) % N] = value;
        ++m_count;
        return true;
    }
    bool Pop(T &out)
    {
        if (m_count == 0)
            return false;
        out = m_items[m_head];
        m_head = (m_head + 1) % N;
        --m_count;
        return true;
    }
    unsigned Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    const T &At(unsigned i) const { return m_items[(m_head + i) % N]; }
    static constexpr unsigned Capacity() { return N; }

private:
    T m_items[N] = {};
    unsigned m_head = 0;
    unsigned m_count = 0;
};

/* A view of an array. */
template <typename T>
class Span {
public:
    Span(T *data, unsigned size) : m_data(data), m_size(size) {}
    unsigned Size() const { return m_size; }
    T &operator[](unsigned i) const { return m_data[i]; }
    T Sum() const
    {
        T total = T();
        for (unsigned i = 0; i < m_size; ++i)
            total += m_data[i];
        return total;
    }

private:
    T *m_data;
    unsigned m_size;
};

template <typename K, typename V>
struct Pair {
    K key;
    V value;
    bool operator<(const Pair &other) const { return key < other.key; }
};

/* Base of every module's shapes. */
class Shape {
public:
    explicit Shape(Level level) : m_level(level) { ++s_count; }
    virtual int32_t Area() const { return 0; }
    virtual int32_t Perimeter() const { return 0; }
    Level GetLevel() const { return m_level; }
    static uint32_t Count() { return s_count; }

protected:
    Level m_level;

private:
    static uint32_t s_count;
};

extern volatile int32_t g_sink;

} // namespace core
} // namespace large

#endif
)";

// As with the C list, the count is repeated in the draw, here below(6). These names come from
// <stdint.h>, which the C++ header includes.
const char *const kCppScalarTypes[] = {"uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t"};

// The C++ counterpart of Module: classes first, then a template, the module's objects, prototypes,
// bodies and Entry. Names need no module prefix because each unit has its own namespace. All three
// counts must be nonzero.
std::string CppModule(unsigned module, unsigned functions, unsigned classes, unsigned modules, Random &random)
{
    std::ostringstream out;
    out << "/* Generated module " << module << " of the synthetic C++ benchmark program. */\n";
    out << "#include \"large_common.hpp\"\n\n";
    out << "namespace large {\n";
    // The successor's Entry is declared before this module's namespace opens, so that it lands in
    // large::mNNN and not inside the current one. With one module the same namespace is simply
    // reopened.
    out << Name("namespace m%03u {\nint32_t Entry(int32_t value);\n}\n", (module + 1) % modules);
    out << Name("namespace m%03u {\n\n", module);

    // Records, states and shapes, one of each per class index.
    for (unsigned c = 0; c < classes; ++c) {
        // The id comes first and is present whatever the draws give, because Key below reads it.
        out << "struct Rec" << c << " {\n    uint32_t id;\n";
        const unsigned fields = 2 + random.below(5);
        for (unsigned f = 0; f < fields; ++f) {
            const unsigned pick = random.below(8);
            if (pick < 5)
                out << "    " << kCppScalarTypes[random.below(6)] << " field" << f << ";\n";
            else if (pick == 5)
                out << "    char text" << f << "[" << (4 + random.below(9)) << "];\n";
            else if (pick == 6 && c > 0)
                out << "    Rec" << random.below(c) << " nested" << f << ";\n";
            else
                out << "    core::Header header" << f << ";\n";
        }
        out << "    int32_t Key() const { return int32_t(id) + " << random.below(50) << "; }\n";
        out << "};\n\n";

        out << "enum class State" << c << " : uint8_t {";
        // At least two values are required: the shape class starts in S0 and Grow switches to S1.
        const unsigned values = 2 + random.below(5);
        for (unsigned v = 0; v < values; ++v)
            out << (v ? ", " : " ") << "S" << v;
        out << " };\n\n";

        out << "class Shape" << c << " : public core::Shape {\n";
        out << "public:\n";
        out << "    Shape" << c << "(int32_t width, int32_t height)\n";
        out << "        : core::Shape(core::Level::Mid), m_width(width), m_height(height) {}\n";
        // Declared here and defined outside the class. Under the usual Itanium-style C++ ABI this
        // makes it the key function, so the class's vtable is emitted in the unit that holds the
        // definition.
        out << "    int32_t Area() const override;\n";
        out << "    int32_t Perimeter() const override { return 2 * (m_width + m_height) + " << random.below(9)
            << "; }\n";
        out << "    int32_t Width() const { return m_width; }\n";
        out << "    void Grow(int32_t by) { m_width += by; m_height += by / 2; m_state = State" << c << "::S1; }\n";
        out << "    static int32_t s_made;\n\n";
        out << "private:\n";
        out << "    int32_t m_width;\n    int32_t m_height;\n";
        out << "    State" << c << " m_state = State" << c << "::S0;\n";
        out << "    Rec" << c << " m_rec = {};\n";
        out << "};\n\n";
        // A static data member needs this one definition outside the class; the class number
        // serves as its starting value.
        out << "int32_t Shape" << c << "::s_made = " << c << ";\n\n";
        out << "int32_t Shape" << c << "::Area() const\n{\n";
        // The upper bound lies in 1000..1999 and limits only the product. The record is
        // value-initialised and not changed afterwards, so Key adds just its drawn constant.
        out << "    return core::Clamp<int32_t>(m_width * m_height, 0, " << (1000 + random.below(1000))
            << ") + m_rec.Key();\n}\n\n";
    }

    // A module template, instantiated twice.
    out << "template <typename T>\nclass Accum {\npublic:\n";
    // The sum of two uint16_t values is computed as int, and the cast brings it back to T: 65000 +
    // 1000 gives 66000, stored as 464.
    out << "    void Add(T v) { m_total = T(m_total + v); ++m_adds; }\n";
    out << "    T Total() const { return m_total; }\n";
    out << "    unsigned Adds() const { return m_adds; }\n\n";
    out << "private:\n    T m_total = T();\n    unsigned m_adds = 0;\n};\n\n";

    // Objects with constructors, and module state.
    out << "namespace {\n";
    // The unnamed namespace gives each unit private objects. Ring capacities are 2 to 7, and each
    // shape's constructor runs at start-up, because the base constructor increments a shared
    // counter.
    for (unsigned c = 0; c < classes; ++c) {
        out << "core::RingBuffer<Rec" << c << ", " << (2 + random.below(6)) << "> s_ring" << c << ";\n";
        out << "Shape" << c << " s_shape" << c << "(" << (1 + random.below(20)) << ", " << (1 + random.below(20))
            << ");\n";
    }
    out << "Accum<int32_t> s_total;\nAccum<uint16_t> s_small;\n";
    // Between 4 and 11 elements; the size must not be 0, as one of the function bodies takes an
    // index modulo it.
    out << "int32_t s_values[" << (4 + random.below(8)) << "];\n";
    out << "uint32_t s_calls;\n";
    out << "} // namespace\n\n";
    for (unsigned c = 0; c < classes; ++c)
        out << "core::Shape *const g_shape" << c << " = &s_shape" << c << ";\n";
    out << "\n";

    // Prototypes, so that functions may call later ones too.
    std::vector<unsigned> recordOf(functions);
    for (unsigned f = 0; f < functions; ++f) {
        // The class chosen here fixes the parameter type and also which ring or shape the body
        // uses, so prototype, definition and body must all read this entry.
        recordOf[f] = random.below(classes);
        out << "int32_t " << Name("Fn%03u", f) << "(int32_t value, Rec" << recordOf[f] << " *rec);\n";
    }
    out << "int32_t Entry(int32_t value);\n\n";
    out << "\n";

    for (unsigned f = 0; f < functions; ++f) {
        const unsigned c = recordOf[f];
        out << "int32_t " << Name("Fn%03u", f) << "(int32_t value, Rec" << c << " *rec)\n{\n";
        out << "    int32_t acc = core::Mix(value, " << random.below(100) << ");\n";
        // Picks one of six bodies, each exercising a different part of the shared header. Some
        // cases make further draws, so the case chosen also shifts the random sequence for what
        // follows.
        switch (random.below(6)) {
        case 0:
            out << "    Rec" << c << " item = {};\n";
            // The ring is shared by the functions of this class. With capacity 2, the first two
            // calls push, the third finds it full and pops one, the fourth pushes again.
            out << "    if (!s_ring" << c << ".Push(item)) {\n";
            out << "        s_ring" << c << ".Pop(item);\n";
            out << "        acc += item.Key();\n    }\n";
            break;
        case 1:
            out << "    core::Span<int32_t> values(s_values, sizeof s_values / sizeof s_values[0]);\n";
            // The conversion to unsigned comes before the modulo, so a negative acc still gives a
            // valid index: -1 becomes 4294967295, and modulo 4 that is 3.
            out << "    values[" << "unsigned(acc) % values.Size()] = acc;\n";
            out << "    acc ^= values.Sum();\n";
            break;
        case 2:
            // The mask limits the growth to 0..3, so a call adds at most 3 to the width and 1 to
            // the height.
            out << "    s_shape" << c << ".Grow(acc & 3);\n";
            out << "    acc += s_shape" << c << ".Area() + s_shape" << c << ".Width();\n";
            break;
        case 3:
            // Pairs compare by key alone, so the result is a's value when acc is less than value,
            // and 3 otherwise, equality included.
            out << "    core::Pair<int32_t, uint16_t> a = {acc, " << random.below(500) << "}, b = {value, 3};\n";
            out << "    acc += (a < b) ? int32_t(a.value) : int32_t(b.value);\n";
            out << "    s_small.Add(uint16_t(acc));\n";
            break;
        case 4:
            out << "    for (unsigned i = 0; i < " << (1 + random.below(4)) << "u; ++i) {\n";
            out << "        uint32_t mixed = core::Rotate(uint32_t(acc), i + " << random.below(9) << "u);\n";
            // The low 16 bits are at most 65535 and not negative, so acc cannot fall and is at
            // least 0 after the first round.
            out << "        acc = core::MaxOf<int32_t>(acc, int32_t(mixed & 0xFFFFu));\n    }\n";
            break;
        default:
            // Goes through the base pointer so that Perimeter is a virtual call. All generated
            // shapes are built with Level::Mid, so the level adds 1.
            out << "    const core::Shape *shape = g_shape" << c << ";\n";
            out << "    acc += shape->Perimeter() + int32_t(shape->GetLevel());\n";
            break;
        }
        out << "    if (rec != nullptr && acc > " << random.below(50) << ") {\n";
        // The lower bound is -1 to -99 and the upper 1 to 99, so they cannot cross, which Clamp
        // relies on.
        out << "        int32_t delta = core::Clamp<int32_t>(acc - rec->Key(), -" << (1 + random.below(99)) << ", "
            << (1 + random.below(99)) << ");\n";
        out << "        acc = delta ^ int32_t(s_calls);\n    }\n";
        const unsigned calls = random.below(3);
        for (unsigned k = 0; k < calls && f > 0; ++k)
            out << "    acc += " << Name("Fn%03u", random.below(f)) << "(acc, nullptr);\n";
        if (f == functions - 1)
            out << "    acc += " << Name("m%03u::Entry(acc);\n", (module + 1) % modules);
        out << "    s_total.Add(acc);\n";
        out << "    ++s_calls;\n";
        out << "    return acc;\n}\n\n";
    }

    out << "int32_t Entry(int32_t value)\n{\n";
    // Unlike the C entry, zero returns the number of additions so far, which is 0 until a function
    // of this module has run.
    out << "    if (value == 0)\n        return int32_t(s_total.Adds());\n";
    out << "    return " << Name("Fn%03u", functions - 1) << "(value - 1, nullptr) + s_total.Total();\n}\n\n";
    out << Name("} // namespace m%03u\n", module) << "} // namespace large\n";
    return out.str();
}

// Writes the unit that ties the modules together. It must receive the same module count as
// CppModule, or the calls would not match the Entry functions defined.
std::string CppMain(unsigned modules)
{
    std::ostringstream out;
    out << "/* Generated: entry of the synthetic C++ benchmark program. */\n#include \"large_common.hpp\"\n\n";
    out << "namespace large {\n";
    for (unsigned m = 0; m < modules; ++m)
        out << Name("namespace m%03u {\nint32_t Entry(int32_t value);\n}\n", m);
    // The shared header only declares these two; defining them in this single unit satisfies the
    // linker without duplicates.
    out << "namespace core {\nuint32_t Shape::s_count;\nvolatile int32_t g_sink;\n} // namespace core\n";
    out << "} // namespace large\n\n";
    out << "int main()\n{\n";
    for (unsigned m = 0; m < modules; ++m)
        out << "    large::core::g_sink += large::" << Name("m%03u", m) << "::Entry(large::core::g_sink);\n";
    out << "    for (;;) {\n    }\n}\n\n";
    out << "/* Run-time support a freestanding C++ program needs for static objects. */\n";
    out << "void *__dso_handle = nullptr;\n";
    // Returns 0, which means success, without recording the destructor; main loops forever, so no
    // exit handling would follow.
    out << "extern \"C\" int __aeabi_atexit(void *, void (*)(void *), void *)\n{\n    return 0;\n}\n";
    return out.str();
}

} // namespace

// gen_large cpp <output-dir> <modules> <functions-per-module> <classes-per-module> <seed>
int MainCpp(int argc, char **argv)
{
    // The word cpp is still in argv, so the count is one higher than in the C form and each
    // argument sits one place later.
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s cpp <output-dir> <modules> <functions-per-module> <classes-per-module> <seed>\n",
                     argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    // Text without digits converts to 0, which the check below rejects for the three counts. A
    // seed without digits is accepted as 0.
    const unsigned modules = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const unsigned functions = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    const unsigned classes = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    Random random(std::strtoull(argv[6], nullptr, 10));
    // At most 1000 modules or functions means indexes up to 999, which keeps names at three
    // digits. The zero tests protect the modulo by modules, functions - 1 and the draw
    // below(classes).
    if (modules == 0 || modules > 1000 || functions == 0 || functions > 1000 || classes == 0) {
        std::fprintf(stderr, "gen_large: need 1..1000 modules, 1..1000 functions and a class per module\n");
        return 2;
    }
    bool ok = WriteFile(dir + "/large_common.hpp", kCppCommonHeader);
    // Modules must be generated in rising order, since they share the random sequence. The first
    // failed write ends the loop and, through ok, skips the main file.
    for (unsigned m = 0; m < modules && ok; ++m)
        ok = WriteFile(dir + Name("/mod%03u.cpp", m), CppModule(m, functions, classes, modules, random));
    ok = ok && WriteFile(dir + "/large_main.cpp", CppMain(modules));
    if (!ok) {
        std::fprintf(stderr, "gen_large: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    // A first argument of cpp is taken as the mode, so a C output directory of that name has to be
    // written as ./cpp.
    if (argc > 1 && std::string(argv[1]) == "cpp")
        return MainCpp(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <output-dir> <files> <functions-per-file> <types-per-file> <seed>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned files = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned functions = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const unsigned types = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    const std::uint64_t seed = std::strtoull(argv[5], nullptr, 10);
    // Two types are the minimum, and both are structs by KindOf, so Module can pick a parameter
    // type for its functions.
    if (files == 0 || files > 1000 || functions == 0 || types < 2) {
        std::fprintf(stderr, "gen_large: need 1..1000 files, at least one function and two types per file\n");
        return 2;
    }

    Random random(seed);
    bool ok = WriteFile(dir + "/large_common.h", kCommonHeader);
    for (unsigned m = 0; m < files && ok; ++m)
        ok = WriteFile(dir + Name("/mod%03u.c", m), Module(m, functions, types, files, random));

    std::ostringstream main_file;
    main_file << "/* Generated: entry of the synthetic benchmark program. */\n#include \"large_common.h\"\n\n";
    // Defines the sink that the header declares extern, and gives large_header and large_level a
    // use in this unit.
    main_file << "volatile int32_t large_sink;\nstruct large_header large_info = {0x4C415247u, 1, 0};\n";
    main_file << "enum large_level large_level_now = LARGE_LEVEL_MID;\n\n";
    for (unsigned m = 0; m < files; ++m)
        main_file << "int32_t " << Name("m%03u_entry", m) << "(int32_t value);\n";
    main_file << "\nint main(void)\n{\n";
    // As in the C++ program, the sink starts at 0 and an entry given 0 returns 0, so the chain
    // stays idle unless the sink is changed from elsewhere.
    for (unsigned m = 0; m < files; ++m)
        main_file << "    large_sink += " << Name("m%03u_entry", m) << "(large_sink);\n";
    main_file << "    for (;;) {\n    }\n}\n";
    // The text is built even after a failure, but the left operand keeps it from being written,
    // and the error below is reported once.
    ok = ok && WriteFile(dir + "/large_main.c", main_file.str());

    if (!ok) {
        std::fprintf(stderr, "gen_large: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
