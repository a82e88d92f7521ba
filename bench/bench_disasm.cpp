// The disassembly over large.elf against arm-none-eabi-objdump -d of the same file, each as a whole process
// (load the program, decode all of its code, write the text): the decoding alone (Disasm::AnalyzeRange over
// every executable section), the CSV export of the whole program and the assembler source export, beside
// the loading they share. Usage: tavrin_bench_disasm [runs]; the child modes --load, --analyze, --csv and
// --asm <elf> <out> run one of them.
#include "bench.h"

#include "device/coremodule.h"
#include "device/disasm.h"
#include "device/symmodel_core.h"
#include "foundation/diag.h"
#include "foundation/hostif.h"
#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include <QApplication>

#include <cstring>

namespace {

const char* const kLarge = TAVRIN_BINARY_DIR "/firmware/large.elf";
const char* const kPlugin = TAVRIN_BINARY_DIR "/bin/Plugins/Core/CorePluginARM.so";

// One export in this process: 0 when it was written.
int RunChild(const char* mode, const char* elf, const char* out, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HOST_SetGuiThread();
    DIAG_Init();
    SymModelCore_Install();
    CORE_PLUGIN_INIT init;
    memset(&init, 0, sizeof init);
    init.CoreId = 0x0E0000FF;
    strncpy(init.sPluginPath, kPlugin, sizeof init.sPluginPath - 1);
    if (Core::Init(&init) != 0 || ELFAPI_Init(QString::fromLocal8Bit(elf)) != 0)
        return 2;
    Core::AnalyzeProgram();
    if (!strcmp(mode, "--load"))
        return 0;
    if (!strcmp(mode, "--analyze")) {
        ELF_CTX* ctx = ELF_GetLoadedContext();
        // A chunk of 64 KiB holds at most 32768 instructions of 2 bytes.
        std::vector<U32> addrs(0x8000);
        U64 total = 0;
        for (int i = 1; ctx && i < ELF_GetNumSections(ctx); ++i) {
            const ELF32_SHDR& sh = ctx->Sections[i];
            if (!(sh.sh_flags & 0x4) || sh.sh_type != 1)
                continue;
            for (U32 a = sh.sh_addr; a < sh.sh_addr + sh.sh_size; a += 0x10000) {
                std::fill(addrs.begin(), addrs.end(), 0xFFFFFFFFu);
                if (Disasm::AnalyzeRange(a, std::min(a + 0x10000, sh.sh_addr + sh.sh_size), U32(addrs.size()),
                                         addrs.data()) == 0)
                    total += U64(std::count_if(addrs.begin(), addrs.end(), [](U32 x) { return x != 0xFFFFFFFFu; }));
            }
        }
        std::printf("%llu\n", static_cast<unsigned long long>(total));
        return total ? 0 : 3;
    }
    if (!strcmp(mode, "--csv")) {
        DISASM_EXPORT_SETTINGS whole;
        const QList<CAddrRange> ranges = DISASM_GetExportRanges(whole);
        DISASM_AnalyzeExportRanges(ranges);
        return DISASM_WriteCsvFile(QString::fromLocal8Bit(out), ranges) ? 0 : 3;
    }
    CDisassemblyExportDialog dialog;
    return dialog.ExportAsmFile(QString::fromLocal8Bit(out)) ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && argv[1][0] == '-' && argv[1][1] == '-')
        return RunChild(argv[1], argv[2], argc >= 4 ? argv[3] : "/dev/null", argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bench::Limits limits;
    const std::string self = bench::SelfPath();
    const std::string out = "/tmp/tavrin_bench_disasm_" + std::to_string(::getpid());
    std::vector<double> objdump;
    for (int i = 0; i < runs; ++i) {
        const bench::ProcessResult r = bench::RunProcess({"arm-none-eabi-objdump", "-d", kLarge}, limits);
        if (!r.ok) {
            std::fprintf(stderr, "arm-none-eabi-objdump -d %s failed\n", kLarge);
            return 1;
        }
        objdump.push_back(r.seconds * 1000);
    }
    bench::ReportSpread("objdump_d_large_ms", objdump, "ms");
    // Loading the program and its instruction cache alone: the part that every mode shares.
    for (const char* mode : {"--load", "--analyze", "--csv", "--asm"}) {
        std::vector<double> ours;
        for (int i = 0; i < runs; ++i) {
            const bench::ProcessResult r = bench::RunProcess({self, mode, kLarge, out + (mode + 1)}, limits);
            if (!r.ok) {
                std::fprintf(stderr, "%s %s failed\n", self.c_str(), mode);
                break;
            }
            ours.push_back(r.seconds * 1000);
        }
        std::remove((out + (mode + 1)).c_str());
        bench::ReportSpread(std::string("tavrin_") + (mode + 2) + "_large_ms", ours, "ms");
    }
    return 0;
}
