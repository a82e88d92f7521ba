// ARM core plugin: disassembly throughput over the large generated program, with objdump -d of the same
// file as the reference. The plugin is loaded by path like the debugger loads it; its host reads the ELF.
#include "bench.h"

#include "../tests/coreplugin/elf_image.h"
#include "core_plugin_api.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const cptest::ElfImage* g_image = nullptr;

int ReadMem(uint64_t addr, uint32_t size, void* out) { return g_image->Read(addr, size, out) ? 0 : -1; }
int Message(const char*, int) { return 0; }

const CORE_DEBUGGER_API kHost = {nullptr, nullptr, ReadMem, nullptr, nullptr, nullptr, nullptr, Message};

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    const std::string bin = TAVRIN_BINARY_DIR;
    const std::string plugin = bin + "/bin/Plugins/Core/CorePluginARM.so";
    const std::string elf = bin + "/firmware/large.elf";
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
    init.CoreId = 0x030000FFu; // Cortex-M3, as the program is built
    if (!getApi || !setApi || getApi(&api, sizeof api) != 0 || setApi(&kHost, sizeof kHost) != 0 ||
        api.pfInit(&init) != 0) {
        std::fprintf(stderr, "plugin not usable\n");
        return 1;
    }

    // Every instruction of the executable sections, data regions of the mapping symbols stepped over.
    auto t0 = std::chrono::steady_clock::now();
    long count = 0;
    size_t chars = 0;
    char text[128];
    for (const cptest::ElfSection& s : image.Sections()) {
        if (!(s.flags & 0x4) || s.size == 0)
            continue;
        for (uint32_t a = s.addr; a < s.addr + s.size;) {
            if (image.IsData(a)) {
                a += 2;
                continue;
            }
            CORE_INST_INFO info{};
            if (api.pfAnalyzeInst(a, &info, 2) != 0 || info.Len <= 0) {
                a += 2;
                continue;
            }
            int n = api.pfGetInstText(a, static_cast<uint32_t>(info.Len), text, sizeof text);
            if (n > 0)
                chars += static_cast<size_t>(n);
            ++count;
            a += static_cast<uint32_t>(info.Len);
        }
    }
    double ours = Seconds(t0);
    bench::DoNotOptimize(chars);
    bench::Report("coreplugin.disasm.instructions", static_cast<double>(count), "instructions");
    bench::Report("coreplugin.disasm.throughput", static_cast<double>(count) / ours, "instructions/s");

    // objdump -d of the same file, its instruction lines counted.
    t0 = std::chrono::steady_clock::now();
    long refCount = 0;
    {
        std::string cmd = "arm-none-eabi-objdump -d '" + elf + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        char line[512];
        while (p && fgets(line, sizeof line, p.get()))
            if (line[0] == ' ' && std::strchr(line, ':') && std::strchr(line, '\t') && !std::strstr(line, "\t.word"))
                ++refCount;
    }
    double ref = Seconds(t0);
    if (refCount > 0) {
        bench::Report("coreplugin.objdump.throughput", static_cast<double>(refCount) / ref, "instructions/s");
        bench::Report("coreplugin.disasm.vs_objdump",
                      (static_cast<double>(count) / ours) / (static_cast<double>(refCount) / ref), "ratio");
    }
    dlclose(lib);
    return 0;
}
