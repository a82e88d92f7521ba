// ARM core plugin: disassembly of the large generated programs (C at -O0, C at -O2, C++) as whole
// processes writing their text, against arm-none-eabi-objdump -d of the same file.
//
// Ours is this program started with "disasm <file>": it reads the ELF, loads the plugin by path like the
// debugger does, and writes every instruction of the executable sections as objdump does (a label per
// function, address, bytes and text per instruction, data regions of the mapping symbols as words) to
// its standard output. Both processes write into a pipe that the benchmark drains; their wall times are
// measured alike from outside. The runs are paired (the order alternates from round to round) and a
// ratio is objdump's time over ours in the same round (above 1: faster than objdump).
//
// Usage: tavrin_bench_coreplugin [--rounds N] [--programs a,b]
//        tavrin_bench_coreplugin disasm <file>
#include "bench.h"

#include "../tests/coreplugin/elf_image.h"
#include "core_plugin_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const cptest::ElfImage* g_image = nullptr;

int ReadMem(uint64_t addr, uint32_t size, void* out) { return g_image->Read(addr, size, out) ? 0 : -1; }
int Message(const char*, int) { return 0; }

const CORE_DEBUGGER_API kHost = {nullptr, nullptr, ReadMem, nullptr, nullptr, nullptr, nullptr, Message};

// Standard output through one large buffer, lines formatted by hand (printf's parsing of its format
// would cost as much as the decoding).
class Output
{
public:
    ~Output() { Flush(); }
    void Flush()
    {
        std::fwrite(m_buffer, 1, m_used, stdout);
        m_used = 0;
    }
    void Text(const char* text) { Text(text, std::strlen(text)); }
    void Text(const char* text, size_t length)
    {
        if (m_used + length > sizeof m_buffer)
            Flush();
        if (length > sizeof m_buffer) {
            std::fwrite(text, 1, length, stdout);
            return;
        }
        std::memcpy(m_buffer + m_used, text, length);
        m_used += length;
    }
    void Char(char c) { Text(&c, 1); }
    // Lower-case hexadecimal, at least `width` digits, padded with `pad` ("%8x" and "%08x").
    void Hex(uint32_t value, int width, char pad)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value);
        for (int i = n; i < width; ++i)
            Char(pad);
        while (n)
            Char(digits[--n]);
    }
    // One line of an item: "%8x:\t%s\t%s\n".
    void Item(uint32_t addr, const char* bytes, const char* text)
    {
        Hex(addr, 8, ' ');
        Text(":\t", 2);
        Text(bytes);
        Char('\t');
        Text(text);
        Char('\n');
    }

private:
    char m_buffer[1 << 20];
    size_t m_used = 0;
};

// The whole disassembly of one file to standard output.
int Disassemble(const std::string& elf)
{
    const std::string plugin = std::string(TAVRIN_BINARY_DIR) + "/bin/Plugins/Core/CorePluginARM.so";
    cptest::ElfImage image;
    std::string error;
    if (!image.Load(elf, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    g_image = &image;
    void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto getApi = reinterpret_cast<CORE_PLUGIN_GET_API_FUNC>(dlsym(lib, "CORE_PLUGIN_GetAPI"));
    auto setApi = reinterpret_cast<CORE_PLUGIN_SET_API_FUNC>(dlsym(lib, "CORE_PLUGIN_SetAPI"));
    CORE_PLUGIN_API api{};
    CORE_PLUGIN_INIT init{};
    init.CoreId = 0x030000FFu; // Cortex-M3, as the programs are built
    if (!getApi || !setApi || getApi(&api, sizeof api) != 0 || setApi(&kHost, sizeof kHost) != 0 ||
        api.pfInit(&init) != 0) {
        std::fprintf(stderr, "plugin not usable\n");
        return 1;
    }
    // Function labels by address (the first name of an address, as objdump shows one).
    std::map<uint32_t, const std::string*> labels;
    for (const cptest::ElfSymbol& s : image.Symbols())
        if (s.type == 2 && !s.name.empty())
            labels.emplace(s.value & ~1u, &s.name);

    static Output out;
    char bytes[64], text[160];
    for (const cptest::ElfSection& s : image.Sections()) {
        if (!(s.flags & 0x4) || s.size == 0)
            continue;
        out.Text("\nDisassembly of section ");
        out.Text(s.name.data(), s.name.size());
        out.Text(":\n");
        auto label = labels.lower_bound(s.addr);
        // The mapping-symbol region of the current address, looked up again when it is left.
        uint32_t start = 0, end = 0;
        bool data = false, mapped = false;
        for (uint32_t a = s.addr; a < s.addr + s.size;) {
            for (; label != labels.end() && label->first <= a; ++label) {
                if (label->first == a) {
                    out.Char('\n');
                    out.Hex(a, 8, '0');
                    out.Text(" <");
                    out.Text(label->second->data(), label->second->size());
                    out.Text(">:\n");
                }
            }
            if (!mapped || a < start || a >= end)
                mapped = image.MarkerRange(a, start, end, data);
            if (mapped && data) {
                const uint32_t size = end - a >= 4 ? 4 : end - a >= 2 ? 2 : 1;
                if (api.pfGetDataBytesText(a, size, bytes, sizeof bytes) < 0 ||
                    api.pfGetDataText(a, size, text, sizeof text) < 0)
                    std::snprintf(text, sizeof text, "?");
                out.Item(a, bytes, text);
                a += size;
                continue;
            }
            CORE_INST_INFO info{};
            if (api.pfAnalyzeInst(a, &info, 2) != 0 || info.Len <= 0 ||
                api.pfGetInstBytesText(a, uint32_t(info.Len), bytes, sizeof bytes) < 0 ||
                api.pfGetInstText(a, uint32_t(info.Len), text, sizeof text) < 0) {
                out.Hex(a, 8, ' ');
                out.Text(":\t?\n");
                a += 2;
                continue;
            }
            out.Item(a, bytes, text);
            a += uint32_t(info.Len);
        }
    }
    out.Flush();
    std::fflush(stdout);
    std::_Exit(0); // as objdump ends, without releasing what it built
}

// Instruction lines of objdump's output (address, tab, bytes, tab, text; not the words of data regions).
long ObjdumpInstructions(const std::string& text)
{
    long count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 1 && line[0] == ' ' && line.find(":\t") != std::string::npos &&
            line.find('\t', line.find(":\t") + 2) != std::string::npos && line.find("\t.word") == std::string::npos &&
            line.find("\t.short") == std::string::npos && line.find("\t.byte") == std::string::npos)
            ++count;
    return count;
}

// Instruction lines of ours: the same shape, data items written as DC8/DC16/DC32/DC64 (their text, not their
// bytes: a BGT's bytes start with DC as well).
long OurInstructions(const std::string& text)
{
    long count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(":\t");
        if (line.size() < 2 || line[0] != ' ' || colon == std::string::npos)
            continue;
        const size_t tab = line.find('\t', colon + 2);
        const bool data = tab != std::string::npos && line.compare(tab + 1, 2, "DC") == 0 && tab + 3 < line.size() &&
                          line[tab + 3] >= '0' && line[tab + 3] <= '9';
        if (!data)
            ++count;
    }
    return count;
}

void Compare(const std::string& label, const std::string& elf, int rounds)
{
    const std::vector<std::string> runs[2] = {
        {bench::SelfPath(), "disasm", elf},
        {"arm-none-eabi-objdump", "-d", elf},
    };
    std::vector<double> time[2], speed;
    long lines[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        bench::ProcessResult r[2];
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            r[which] = bench::RunProcess(runs[which], {}, round == 0);
        }
        if (!r[0].ok || !r[1].ok) {
            std::fprintf(stderr, "disassembly of %s: a process failed (ours %d, objdump %d)\n", elf.c_str(), r[0].ok,
                         r[1].ok);
            return;
        }
        if (round == 0) {
            lines[0] = OurInstructions(r[0].out);
            lines[1] = ObjdumpInstructions(r[1].out);
        }
        for (int k = 0; k < 2; ++k)
            time[k].push_back(r[k].seconds * 1e3);
        speed.push_back(r[1].seconds / r[0].seconds);
    }
    const std::string p = "coreplugin_disasm_" + label + "_";
    bench::Report((p + "instructions").c_str(), double(lines[0]), "count");
    bench::Report(("ref_objdump_" + label + "_instructions").c_str(), double(lines[1]), "count");
    bench::ReportSpread(p + "process_time", time[0], "ms");
    bench::ReportSpread("ref_objdump_" + label + "_process_time", time[1], "ms");
    bench::ReportSpread(p + "speed_vs_objdump", speed, "ratio");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "disasm")
        return Disassemble(argv[2]);
    int rounds = 5;
    std::vector<std::string> programs = {"large", "large-O2", "large-cpp"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--programs" && i + 1 < argc) {
            programs = bench::SplitList(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/firmware/";
    bool all = true;
    for (const std::string& p : programs) {
        if (!bench::FileExists(dir + p + ".elf")) {
            std::fprintf(stderr, "%s.elf missing: build the target tavrin_bench_programs (run_benchmarks does)\n",
                         p.c_str());
            all = false;
            continue;
        }
        Compare(p, dir + p + ".elf", rounds);
    }
    return all ? 0 : 1;
}
