// Searching the sources at the sizes users reach: Find All over the large program's generated sources
// against grep -rn over the same files, and the quick find's keystroke latency over the large program's
// functions and over a 100,000-line document; the functions and source files windows' load of the large
// program, whole process against gdb-multiarch -batch listing "info functions" / "info sources". Offscreen.
#include "bench.h"

#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/functionswindow.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"

#include "symbols/symmodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Each prefix of the text typed into the popup, one keystroke at a time: time per keystroke.
void Type(const char* name, CQuickFindWidget* popup, const QString& text)
{
    std::vector<double> keys;
    for (int run = 0; run < 3; ++run) {
        popup->GetLineEdit()->clear();
        for (int n = 1; n <= text.size(); ++n) {
            const auto t0 = Clock::now();
            popup->GetLineEdit()->setText(text.left(n));
            keys.push_back(Ms(t0));
        }
    }
    bench::ReportSpread(name, keys, "ms");
}

// A whole process of ours: with the core support plugin loaded as the application has it, opens the
// program and fills one window's list, shown with its first page laid out; prints the number of rows and
// the milliseconds from the program's open to the filled list.
int LoadWindow(const char* kind, const char* elf)
{
    DeviceCore_Install(nullptr);
    CORE_SetAskForPlugin(false);
    if (CORE_InitForCore(0x030000FF) < 0 || ELFAPI_Init(QString::fromLocal8Bit(elf)) != 0)
        return 1;
    const auto t0 = Clock::now();
    const bool functions = std::strcmp(kind, "functions") == 0;
    std::unique_ptr<CModelViewWindow> window;
    if (functions)
        window = std::make_unique<CFunctionsWindow>();
    else
        window = std::make_unique<CSourceFilesWindow>();
    window->resize(400, 600);
    window->show();
    window->Reload();
    QApplication::processEvents();
    const int rows = functions ? static_cast<CFunctionsWindow*>(window.get())->GetFuncModel()->NumItems()
                               : static_cast<CSourceFilesWindow*>(window.get())->GetFilesModel()->NumFiles();
    std::printf("%d %.3f\n", rows, Ms(t0));
    return rows > 0 ? 0 : 1;
}

// The entries gdb's listing names: "info functions" gives a function per line ("309:\tint main(void);", or an
// address for one without debugging information), "info sources" the files of a program on one line, separated by
// commas.
long GdbListed(const char* kind, const std::string& out)
{
    const bool sources = std::strcmp(kind, "sources") == 0;
    long n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (sources) {
            if (line.empty() || line.back() == ':' || line[0] == '(')
                continue;
            n += 1 + long(std::count(line.begin(), line.end(), ','));
        } else {
            const size_t colon = line.find(':');
            n += line.rfind("0x", 0) == 0 ||
                 (colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon);
        }
    }
    return n;
}

// Ours and gdb-multiarch alternately, as whole processes over the same program: both list the same entries (ours
// as rows, gdb as it prints them), which the figures show side by side.
void CompareLoad(const char* kind, const char* gdbCommand, const std::string& elf, int rounds)
{
    const std::vector<std::string> runs[2] = {
        {bench::SelfPath(), kind, elf},
        {"gdb-multiarch", "-batch", "-nx", "-ex", gdbCommand, elf},
    };
    std::vector<double> time[2], ratio, fill;
    long gdbListed = 0;
    int rows = 0;
    for (int round = 0; round < rounds; ++round) {
        bench::ProcessResult r[2];
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            r[which] = bench::RunProcess(runs[which], bench::Limits{}, true);
        }
        if (!r[0].ok || !r[1].ok) {
            std::fprintf(stderr, "%s load: a process failed (ours %d, gdb %d)\n", kind, r[0].ok, r[1].ok);
            return;
        }
        for (int k = 0; k < 2; ++k)
            time[k].push_back(r[k].seconds * 1e3);
        double ms = 0;
        if (std::sscanf(r[0].out.c_str(), "%d %lf", &rows, &ms) == 2)
            fill.push_back(ms);
        gdbListed = GdbListed(kind, r[1].out);
        ratio.push_back(r[0].seconds / r[1].seconds);
    }
    bench::Report((std::string(kind) + "_window_rows").c_str(), double(rows), "rows");
    bench::ReportSpread(std::string(kind) + "_window_load_whole_ms", time[0], "ms");
    bench::ReportSpread(std::string("gdb_info_") + kind + "_whole_ms", time[1], "ms");
    bench::Report((std::string("gdb_info_") + kind + "_entries").c_str(), double(gdbListed), "entries");
    bench::ReportRatios(std::string(kind) + "_window_load_ratio_to_gdb", ratio);
    bench::ReportSpread(std::string(kind) + "_window_fill_in_process_ms", fill, "ms");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && (std::strcmp(argv[1], "functions") == 0 || std::strcmp(argv[1], "sources") == 0))
        return LoadWindow(argv[1], argv[2]);

    // "findall": Find All alone (for a profiler).
    const bool findAllOnly = argc == 2 && std::strcmp(argv[1], "findall") == 0;

    // The windows' load of the large program against gdb's listing of the same.
    const std::string large = TAVRIN_BINARY_DIR "/firmware/large.elf";
    if (!findAllOnly) {
        CompareLoad("functions", "info functions", large, 7);
        CompareLoad("sources", "info sources", large, 7);
    }

    // Find All against grep over the same files.
    QStringList files;
    std::vector<std::string> grepArgs{"grep", "-n", "-F", "-e", "return"};
    const QDir dir(QStringLiteral(TAVRIN_BINARY_DIR "/tests/firmware/large-src"));
    for (const QString& name : dir.entryList({QStringLiteral("*.c"), QStringLiteral("*.h")}, QDir::Files)) {
        files << dir.filePath(name);
        grepArgs.push_back(files.last().toStdString());
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no generated sources in %s\n", qPrintable(dir.path()));
        return 1;
    }
    CSourceWindow window;
    CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
    dialog->SetProjectFiles(files);
    dialog->SetLookIn(2);
    dialog->SetOptions(true, false, false, false);
    // The whole Find All: the search, the results written and the results window painted, as the user
    // sees it; grep as a process writing its lines. Strictly in turns: a side run twice in a row finds its
    // memory and caches as it left them (ours then took a quarter of the time on a loaded machine), which a
    // user's search, seconds after the last, does not.
    CFindResultsWindow* results = CFindResultsWindow::Instance();
    results->resize(600, 400);
    results->show();
    std::vector<double> ours, theirs;
    int matches = 0;
    // Round 0 is not counted: it brings the files into the page cache and both sides' code into memory.
    const int rounds = 11;
    for (int run = 0; run <= rounds; ++run) {
        for (int k = 0; k < 2; ++k) {
            if (k == 0) {
                dialog->SetFindText(QStringLiteral("return"));
                const auto t0 = Clock::now();
                dialog->FindAll();
                results->repaint();
                QApplication::processEvents();
                if (run > 0)
                    ours.push_back(Ms(t0));
                matches = results->GetMatchCount();
            } else {
                const double ms = bench::RunProcess(grepArgs, bench::Limits{}).seconds * 1000.0;
                if (run > 0)
                    theirs.push_back(ms);
            }
        }
    }
    bench::Report("find_all_files", double(files.size()), "files");
    bench::Report("find_all_matches", double(matches), "lines");
    bench::ReportSpread("find_all_ms", ours, "ms");
    bench::ReportSpread("grep_rn_ms", theirs, "ms");
    bench::ReportRatios("find_all_ratio_to_grep", bench::Ratios(ours, theirs));
    bench::Report("find_load_average", bench::LoadAverage(), "");

    if (findAllOnly)
        return 0;

    // Quick find over the large program's functions.
    if (ELFAPI_Init(QStringLiteral(TAVRIN_BINARY_DIR "/firmware/large.elf")) == 0) {
        const auto t0 = Clock::now();
        auto* popup = new CQuickFindWidget(QF_FUNCTION);
        popup->show();
        bench::Report("quick_find_open_functions", Ms(t0), "ms");
        bench::Report("quick_find_functions", double(popup->GetMatchTexts().size()), "rows");
        Type("quick_find_function_key", popup, QStringLiteral("m012_fn05"));
        delete popup;
        ELFAPI_Deinit();
    }

    // Quick find in Text mode over a 100,000-line document.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("big.c"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < 100000; ++i)
            f.write(i % 10 == 0 ? QByteArray("/* block */\n")
                                : QByteArray("    total += table[") + QByteArray::number(i % 97) + "] * 3;\n");
    }
    window.Open(path);
    auto* text = new CQuickFindWidget(QF_TEXT);
    text->show();
    Type("quick_find_text_key_100k", text, QStringLiteral("table[42]"));
    delete text;
    return 0;
}
