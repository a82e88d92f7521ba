// Searching the sources at the sizes users reach: Find All over the large program's generated sources
// against grep -rn over the same files, and the quick find's keystroke latency over the large program's
// functions and over a 100,000-line document. Offscreen.
#include "bench.h"

#include "gui/source/findreplacedialog.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourcewindow.h"

#include "symbols/symmodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>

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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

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
    std::vector<double> ours, theirs;
    int matches = 0;
    for (int run = 0; run < 3; ++run) {
        dialog->SetFindText(QStringLiteral("return"));
        const auto t0 = Clock::now();
        dialog->FindAll();
        ours.push_back(Ms(t0));
        matches = CFindResultsWindow::Instance()->GetMatchCount();
        theirs.push_back(bench::RunProcess(grepArgs, bench::Limits{}).seconds * 1000.0);
    }
    bench::Report("find_all_files", double(files.size()), "files");
    bench::Report("find_all_matches", double(matches), "lines");
    bench::ReportSpread("find_all_ms", ours, "ms");
    bench::ReportSpread("grep_rn_ms", theirs, "ms");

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
