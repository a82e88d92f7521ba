// The disassembly over large.elf against arm-none-eabi-objdump -d of the same file, each as a whole process
// (load the program, decode all of its code, write the text): the decoding alone (Disasm::AnalyzeRange over
// every executable section), the CSV export of the whole program and the assembler source export, beside
// the loading they share; then the window paging through the code, per screen (arrange and paint), against
// the 60 Hz frame and objdump over the same range. Usage: tavrin_bench_disasm [runs]; the child modes
// --load, --analyze, --csv and --asm <elf> <out> and --screens <elf> run one of them.
#include "bench.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/disasm.h"
#include "device/symmodel_core.h"
#include "foundation/diag.h"
#include "foundation/hostif.h"
#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"
#include "gui/disasm/disassemblywindow.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStyleFactory>

#include <chrono>

#include <cstring>

namespace {

const char* const kLarge = TAVRIN_BINARY_DIR "/firmware/large.elf";
const char* const kPlugin = TAVRIN_BINARY_DIR "/bin/Plugins/Core/CorePluginARM.so";

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The pages the screen figures turn, from the start of the code: about 100 KiB of it.
constexpr int kPages = 1500;

// The disassembly window as a user pages through the program: each PageDown arranges the rows that come
// into view (decoding them the first time) and paints the screen. Prints the time per screen over the
// first pass (nothing decoded yet) and over a second pass over the same code, and the range covered.
int RunScreens(const char* elf)
{
    ELF_CTX* ctx = ELF_GetLoadedContext();
    U32 start = 0;
    for (int i = 1; ctx && i < ELF_GetNumSections(ctx); ++i)
        if (ctx->Sections[i].sh_flags & 0x4) {
            start = ctx->Sections[i].sh_addr;
            break;
        }
    CDisassemblyWindow window;
    window.resize(1000, 760);
    window.show();
    QApplication::processEvents();
    QPlainTextEdit* editor = window.GetTextArea();
    // One image painted again and again, as a window's backing store is: a new one per screen would
    // measure the kernel handing out fresh pages.
    QImage screen(editor->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    U32 end = 0;
    for (const char* pass : {"first", "again"}) {
        window.GoToAddress(start);
        window.CompletePendingWork();
        editor->viewport()->render(&screen);
        std::vector<double> screens;
        for (int i = 0; i < kPages; ++i) {
            const auto t0 = Clock::now();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(editor, &key);
            window.CompletePendingWork();
            editor->viewport()->render(&screen); // paints now, offscreen or not
            screens.push_back(Ms(t0));
        }
        end = U32(window.GetLastAddr());
        bench::ReportSpread(std::string("tavrin_screen_") + pass + "_ms", screens, "ms");
    }
    std::printf("range 0x%X 0x%X rows %d\n", start, end, window.GetVisibleRowCount());
    (void)elf;
    return end > start ? 0 : 3;
}

// One export in this process: 0 when it was written.
int RunChild(const char* mode, const char* elf, const char* out, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    HOST_SetGuiThread();
    DIAG_Init();
    SymModelCore_Install();
    if (!strcmp(mode, "--screens")) {
        // As the application loads it, so that the window sees an initialised plugin.
        if (CORE_InitForCore(0x0E0000FF) < 0 || ELFAPI_Init(QString::fromLocal8Bit(elf)) != 0)
            return 2;
        Core::AnalyzeProgram();
        return RunScreens(elf);
    }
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
    // Runs alternate between objdump and each of ours, so that a change in the machine's load reaches all.
    // Loading the program and its instruction cache alone (--load) is the part that every mode shares.
    const char* const modes[] = {"--load", "--analyze", "--csv", "--asm"};
    std::vector<double> objdump, ours[4];
    for (int i = 0; i < runs; ++i) {
        const bench::ProcessResult r = bench::RunProcess({"arm-none-eabi-objdump", "-d", kLarge}, limits);
        if (!r.ok) {
            std::fprintf(stderr, "arm-none-eabi-objdump -d %s failed\n", kLarge);
            return 1;
        }
        objdump.push_back(r.seconds * 1000);
        for (int m = 0; m < 4; ++m) {
            const bench::ProcessResult o = bench::RunProcess({self, modes[m], kLarge, out + (modes[m] + 1)}, limits);
            std::remove((out + (modes[m] + 1)).c_str());
            if (!o.ok) {
                std::fprintf(stderr, "%s %s failed\n", self.c_str(), modes[m]);
                return 1;
            }
            ours[m].push_back(o.seconds * 1000);
        }
    }
    bench::ReportSpread("objdump_d_large_ms", objdump, "ms");
    for (int m = 0; m < 4; ++m)
        bench::ReportSpread(std::string("tavrin_") + (modes[m] + 2) + "_large_ms", ours[m], "ms");

    // Paging the window through the start of the code, per screen, against a frame at 60 Hz (16.7 ms) and
    // against objdump decoding and printing the same range: its whole process less the same process over
    // one instruction, divided by the screens.
    const bench::ProcessResult screens = bench::RunProcess({self, "--screens", kLarge}, limits, true);
    unsigned start = 0, end = 0;
    int rows = 0;
    for (size_t p = 0; p < screens.out.size();) {
        const size_t e = std::min(screens.out.find('\n', p), screens.out.size());
        const std::string line = screens.out.substr(p, e - p);
        if (line.rfind("tavrin_screen_", 0) == 0)
            std::printf("%s\n", line.c_str());
        std::sscanf(line.c_str(), "range 0x%X 0x%X rows %d", &start, &end, &rows);
        p = e + 1;
    }
    if (!screens.ok || end <= start) {
        std::fprintf(stderr, "%s --screens failed\n", self.c_str());
        return 1;
    }
    std::printf("screens %d of %d rows over 0x%X to 0x%X\n", kPages, rows, start, end);
    auto hex = [](unsigned v) {
        char b[32];
        std::snprintf(b, sizeof b, "0x%X", v);
        return std::string(b);
    };
    // objdump's processes are short: more runs, so that its start-up noise averages out.
    std::vector<double> perScreen, ranges, singles;
    for (int i = 0; i < std::max(runs, 15); ++i) {
        const bench::ProcessResult range = bench::RunProcess(
            {"arm-none-eabi-objdump", "-d", "--start-address=" + hex(start), "--stop-address=" + hex(end), kLarge},
            limits);
        const bench::ProcessResult empty =
            bench::RunProcess({"arm-none-eabi-objdump", "-d", "--start-address=" + hex(start),
                               "--stop-address=" + hex(start + 2), kLarge},
                              limits);
        if (range.ok && empty.ok) {
            ranges.push_back(range.seconds * 1000);
            singles.push_back(empty.seconds * 1000);
        }
    }
    bench::ReportSpread("objdump_d_same_range_ms", ranges, "ms");
    bench::ReportSpread("objdump_d_one_instruction_ms", singles, "ms");
    const bench::Spread r = bench::SpreadOf(ranges), o = bench::SpreadOf(singles);
    bench::Report("objdump_d_same_range_per_screen_ms", std::max(0.0, r.median - o.median) / kPages, "ms");
    return 0;
}
