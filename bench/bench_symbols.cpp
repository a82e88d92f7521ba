// Opening the large program: ELF tables and the full debug-information load, then the close. The same
// file dumped by readelf (all of .debug_info) and read by gdb (full symbol tables) is timed beside it.
#include "bench.h"
#include "symbols/elf.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

int Quiet(const ELF_ERROR_INFO*) { return 0; }

double Seconds(const std::function<void()>& fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Best(int runs, const std::function<void()>& fn)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, Seconds(fn));
    return best;
}

} // namespace

int main()
{
    const std::string elf = std::string(TAVRIN_BINARY_DIR) + "/firmware/large.elf";
    ELF_OnError = Quiet;
    bool ok = true;
    double tables = Best(5, [&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), false);
        ok &= ctx != nullptr;
        ELF_Close(ctx);
    });
    int funcs = 0;
    // The first load also pays for fresh memory pages; later loads reuse the freed heap.
    double first = Seconds([&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        ok &= ctx != nullptr;
        ELF_Close(ctx);
    });
    double full = Best(3, [&] {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        ok &= ctx != nullptr;
        funcs = ELF_GetNumFuncs();
        ELF_Close(ctx);
    });
    if (!ok) {
        std::fprintf(stderr, "cannot open %s\n", elf.c_str());
        return 1;
    }
    bench::Report("symbols_open_elf_tables_large", tables * 1e3, "ms");
    bench::Report("symbols_open_debug_load_close_large_first", first * 1e3, "ms");
    bench::Report("symbols_open_debug_load_close_large", full * 1e3, "ms");
    bench::Report("symbols_large_functions", funcs, "count");

    // Type texts of every function, global variable and type: composed once, then read from the cache.
    int texts = 0;
    double composeCold = 0, composeCached = 0;
    {
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        auto all = [&] {
            texts = 0;
            for (Dwarf_Die (*list)(int) : {ELF_GetFuncDie, ELF_GetGlobalVarDie, ELF_GetTypeDie})
                for (int i = 0; Dwarf_Die die = list(i); ++i, ++texts)
                    ELF_GetDeclText(die);
        };
        composeCold = Seconds(all);
        composeCached = Seconds(all);
        ELF_Close(ctx);
    }
    bench::Report("symbols_type_texts_large_count", texts, "count");
    bench::Report("symbols_type_texts_large_compose", composeCold * 1e3, "ms");
    bench::Report("symbols_type_texts_large_cached", composeCached * 1e3, "ms");

    double readelf = Best(2, [&] {
        std::system(("arm-none-eabi-readelf --debug-dump=info " + elf + " > /dev/null 2>&1").c_str());
    });
    bench::Report("ref_readelf_debug_dump_info_large", readelf * 1e3, "ms");
    bench::Report("symbols_debug_load_vs_readelf", full / readelf, "ratio");
    double gdb = Best(2, [&] {
        std::system(("gdb-multiarch -batch -nx -readnow -ex 'info functions ^main$' " + elf + " > /dev/null 2>&1").c_str());
    });
    bench::Report("ref_gdb_readnow_large", gdb * 1e3, "ms");
    bench::Report("symbols_debug_load_vs_gdb", full / gdb, "ratio");
    return 0;
}
