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

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // splitmix64: small, and identical on every platform (unlike std:: distributions).
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    std::uint64_t state_;
};

std::string Name(const char *format, unsigned a, unsigned b = 0)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

bool WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

const char *const kScalarTypes[] = {"uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t",
                                    "large_status_t"};

enum class Kind { Struct, Enum, Union, Typedef };

// Types of one module: kinds cycle so every module holds all of them.
Kind KindOf(unsigned index)
{
    switch (index % 5) {
    case 0:
    case 1: return Kind::Struct;
    case 2: return Kind::Enum;
    case 3: return Kind::Union;
    default: return Kind::Typedef;
    }
}

std::string TypeRef(unsigned module, unsigned index)
{
    switch (KindOf(index)) {
    case Kind::Struct: return Name("struct m%03u_rec%u", module, index);
    case Kind::Enum: return Name("enum m%03u_state%u", module, index);
    case Kind::Union: return Name("union m%03u_value%u", module, index);
    case Kind::Typedef: return Name("m%03u_alias%u_t", module, index);
    }
    return {};
}

std::string FunctionName(unsigned module, unsigned index)
{
    return Name("m%03u_fn%03u", module, index);
}

struct FunctionShape {
    unsigned param_struct; // index of a struct type of the module passed by pointer
};

std::string Module(unsigned module, unsigned functions, unsigned types, unsigned modules, Random &random)
{
    std::ostringstream out;
    out << "/* Generated module " << module << " of the synthetic benchmark program. */\n";
    out << "#include \"large_common.h\"\n\n";

    std::vector<unsigned> structs;
    for (unsigned t = 0; t < types; ++t) {
        const std::string ref = TypeRef(module, t);
        switch (KindOf(t)) {
        case Kind::Struct: {
            out << ref << " {\n";
            const unsigned fields = 2 + random.below(6);
            for (unsigned f = 0; f < fields; ++f) {
                const unsigned pick = random.below(10);
                if (pick < 6) {
                    out << "    " << kScalarTypes[random.below(7)] << " field" << f << ";\n";
                } else if (pick == 6) {
                    out << "    char text" << f << "[" << (4 + random.below(13)) << "];\n";
                } else if (pick == 7 && !structs.empty()) {
                    out << "    " << TypeRef(module, structs[random.below(structs.size())]) << " nested" << f << ";\n";
                } else if (pick == 8) {
                    out << "    " << ref << " *link" << f << ";\n";
                } else {
                    out << "    struct large_header header" << f << ";\n";
                }
            }
            out << "};\n\n";
            structs.push_back(t);
            break;
        }
        case Kind::Enum: {
            out << ref << " {\n";
            const unsigned values = 2 + random.below(8);
            for (unsigned v = 0; v < values; ++v)
                out << "    " << Name("M%03u_STATE%u", module, t) << "_V" << v << " = " << (v * 3 + random.below(3))
                    << ",\n";
            out << "};\n\n";
            break;
        }
        case Kind::Union: {
            out << ref << " {\n    uint32_t word;\n    uint16_t half[2];\n    uint8_t bytes[4];\n";
            if (!structs.empty())
                out << "    " << TypeRef(module, structs.back()) << " *record;\n";
            out << "};\n\n";
            break;
        }
        case Kind::Typedef:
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
    out << "static uint32_t " << Name("m%03u_calls", module) << ";\n\n";

    // Prototypes of this module's functions and of the functions it calls in the next module.
    std::vector<FunctionShape> shapes(functions);
    for (unsigned f = 0; f < functions; ++f)
        shapes[f].param_struct = structs[random.below(structs.size())];
    for (unsigned f = 0; f < functions; ++f)
        out << "int32_t " << FunctionName(module, f) << "(int32_t value, " << TypeRef(module, shapes[f].param_struct)
            << " *record);\n";
    const unsigned next_module = (module + 1) % modules;
    out << "int32_t " << Name("m%03u_entry", next_module) << "(int32_t value);\n\n";

    for (unsigned f = 0; f < functions; ++f) {
        const std::string record = TypeRef(module, shapes[f].param_struct);
        out << "int32_t " << FunctionName(module, f) << "(int32_t value, " << record << " *record)\n{\n";
        out << "    int32_t acc = value + " << random.below(100) << ";\n";
        out << "    uint32_t index;\n";
        const char *scratch_type = kScalarTypes[random.below(7)];
        out << "    " << scratch_type << " scratch = (" << scratch_type << ")acc;\n";
        out << "    for (index = 0; index < " << (1 + random.below(4)) << "u; ++index) {\n";
        out << "        acc += (int32_t)(index * " << (1 + random.below(9)) << "u) ^ scratch;\n";
        out << "    }\n";
        out << "    if (record != 0 && acc > " << random.below(50) << ") {\n";
        out << "        int32_t delta = acc - " << random.below(20) << ";\n";
        out << "        acc = delta ^ (int32_t)" << Name("m%03u_calls", module) << ";\n";
        out << "    }\n";
        const unsigned calls = random.below(3);
        for (unsigned c = 0; c < calls && f > 0; ++c)
            out << "    acc += " << FunctionName(module, random.below(f)) << "(acc, 0);\n";
        if (f == functions - 1)
            out << "    acc += " << Name("m%03u_entry", next_module) << "(acc);\n";
        out << "    ++" << Name("m%03u_calls", module) << ";\n";
        out << "    return acc;\n}\n\n";
    }

    out << "int32_t " << Name("m%03u_entry", module) << "(int32_t value)\n{\n";
    out << "    if (value == 0)\n        return 0;\n";
    out << "    return " << FunctionName(module, functions - 1) << "(value - 1, 0);\n}\n";
    return out.str();
}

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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <output-dir> <files> <functions-per-file> <types-per-file> <seed>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned files = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned functions = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const unsigned types = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    const std::uint64_t seed = std::strtoull(argv[5], nullptr, 10);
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
    main_file << "volatile int32_t large_sink;\nstruct large_header large_info = {0x4C415247u, 1, 0};\n";
    main_file << "enum large_level large_level_now = LARGE_LEVEL_MID;\n\n";
    for (unsigned m = 0; m < files; ++m)
        main_file << "int32_t " << Name("m%03u_entry", m) << "(int32_t value);\n";
    main_file << "\nint main(void)\n{\n";
    for (unsigned m = 0; m < files; ++m)
        main_file << "    large_sink += " << Name("m%03u_entry", m) << "(large_sink);\n";
    main_file << "    for (;;) {\n    }\n}\n";
    ok = ok && WriteFile(dir + "/large_main.c", main_file.str());

    if (!ok) {
        std::fprintf(stderr, "gen_large: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
