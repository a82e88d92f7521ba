// Symbol queries on the large generated program: the function at an address, the lines of an address and
// the symbols of a name, in microseconds per query. Each is measured on its first asking (which fills the
// per-address caches and builds the name index) and once cached. addr2line, which answers function and
// line of an address in one go, is the reference.
#include "bench.h"

#include "symbols/elf.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Quiet(const ELF_ERROR_INFO*) { return 0; }
void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(QuietQt); // the load's step messages
    ELF_OnError = Quiet;
    ELF_InstAlign = 2; // as the ARM core sets it: function symbols lose their Thumb bit

    const std::string elf = std::string(TAVRIN_BINARY_DIR) + "/firmware/large.elf";
    if (ELFAPI_Init(QString::fromStdString(elf)) != 0) {
        std::fprintf(stderr, "cannot load %s\n", elf.c_str());
        return 1;
    }

    // One address inside every function (a third into it, past the prologue), in a scattered order, and
    // the names of every function and global variable.
    std::vector<U32> addrs;
    QStringList names;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        if (r.NumBytes >= 2)
            addrs.push_back((r.Addr + r.NumBytes / 3) & ~1u);
        names << ELFAPI_GetSymName(f);
    }
    for (ELF_SYM_HANDLE g : ELFAPI_GetGlobalVars())
        names << ELFAPI_GetSymName(g);
    for (size_t i = 0; i + 1 < addrs.size(); ++i) // fixed shuffle
        std::swap(addrs[i], addrs[i + (i * 7919u) % (addrs.size() - i)]);
    if (addrs.empty() || names.isEmpty()) {
        std::fprintf(stderr, "no functions in %s\n", elf.c_str());
        return 1;
    }
    const double n = double(addrs.size());
    long found = 0;

    // Function at an address.
    double first = Seconds([&] {
        for (U32 a : addrs)
            found += ELFAPI_GetFuncByAddr(a, false) != 0;
    });
    double warm = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            found += ELFAPI_GetFuncByAddr(addrs[size_t(i) % addrs.size()], false) != 0;
    });
    bench::Report("symquery_func_at_addr_first_large", first / n * 1e6, "us");
    bench::Report("symquery_func_at_addr_large", warm * 1e6, "us");

    // Lines of an address.
    first = Seconds([&] {
        for (U32 a : addrs)
            found += ELFAPI_GetSrcLocsByAddr(a).size();
    });
    warm = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            found += ELFAPI_GetSrcLocsByAddr(addrs[size_t(i) % addrs.size()]).size();
    });
    bench::Report("symquery_lines_of_addr_first_large", first / n * 1e6, "us");
    bench::Report("symquery_lines_of_addr_large", warm * 1e6, "us");

    // Symbols by name: the first query builds the name index.
    const double index =
        Seconds([&] { found += ELFAPI_FindSymsByName(names.first(), true, false, false, true, true).size(); });
    warm = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            found += ELFAPI_FindSymsByName(names[i % names.size()], true, false, false, true, true).size();
    });
    bench::Report("symquery_syms_by_name_first_large", index * 1e3, "ms");
    bench::Report("symquery_syms_by_name_large", warm * 1e6, "us");

    // A symbol name as an address text (name look-up, address and size).
    warm = bench::TimePerIteration([&](long k) {
        for (long i = 0; i < k; ++i)
            found += ELFAPI_ParseAddress(names[i % names.size()]).NumBytes != 0;
    });
    bench::Report("symquery_parse_address_large", warm * 1e6, "us");

    // Reference: addr2line naming function and line of the same addresses in one process.
    QTemporaryFile list;
    if (list.open()) {
        for (U32 a : addrs)
            list.write(QByteArray::number(a, 16) + '\n');
        list.flush();
        const std::string cmd =
            "arm-none-eabi-addr2line -f -e " + elf + " < " + list.fileName().toStdString() + " > /dev/null";
        int rc = 0;
        const double ref = Seconds([&] { rc = std::system(cmd.c_str()); });
        if (rc == 0) {
            // Ours for the same answers, both caches filled.
            const double ours = bench::TimePerIteration([&](long k) {
                for (long i = 0; i < k; ++i) {
                    const U32 a = addrs[size_t(i) % addrs.size()];
                    found += ELFAPI_GetFuncByAddr(a, false) != 0;
                    found += ELFAPI_GetSrcLocsByAddr(a).size();
                }
            });
            bench::Report("symquery_addr2line_func_and_line_large", ref / n * 1e6, "us");
            bench::Report("symquery_func_and_lines_vs_addr2line_large", (ref / n) / ours, "x");
        }
    }
    bench::DoNotOptimize(found);
    ELFAPI_Deinit();
    return 0;
}
