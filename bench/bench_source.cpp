// The source editor at the sizes users reach: open a 100,000-line C file and page through it (each page a
// repaint), against QPlainTextEdit doing the same in the same run; and the latency of one keystroke in a
// 20,000-line file, plain and with the lines of the large program's code expanded into their instructions.
// Offscreen, Fusion, DejaVu Sans Mono, the preferences' defaults (line numbers, expansion boxes).
#include "bench.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "foundation/sysvars.h"
#include "gui/source/sourceeditor.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

QString MakeSource(int lines)
{
    QString text;
    text.reserve(lines * 40);
    for (int i = 0; i < lines; ++i)
        text += i % 10 == 0 ? QStringLiteral("/* block %1 */\n").arg(i)
                            : QStringLiteral("    total += table[%1] * 3; // step\n").arg(i % 97);
    return text;
}

// Opens the text and repaints every page from top to bottom: open time and time per page.
template <class Open, class Page>
void Measure(const char* name, QWidget* view, QScrollBar* bar, Open open, Page page)
{
    std::vector<double> opens, pages;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        open();
        view->grab();
        opens.push_back(Ms(t0));
        const int step = std::max(1, bar->pageStep());
        int count = 0;
        t0 = Clock::now();
        for (int v = 0; v <= bar->maximum() && count < 2000; v += step, ++count) {
            page(v);
            view->grab(); // paints the page now, offscreen or not
        }
        pages.push_back(Ms(t0) / std::max(1, count));
    }
    bench::ReportSpread(std::string(name) + "_open_100k", opens, "ms");
    bench::ReportSpread(std::string(name) + "_page", pages, "ms");
}

// Keystrokes at a text position, each with its edit, rows and repaint.
void Type(const char* name, CSourceEditor& editor, int row)
{
    editor.SetCursorTextPos(QPoint(4, row));
    editor.EnsureTextLineVisible(row, 10);
    std::vector<double> keys;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&editor, &e);
        editor.viewport()->grab();
        keys.push_back(Ms(t0));
    }
    bench::ReportSpread(name, keys, "ms");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    SysVars::ResetAll();
    const QString text = MakeSource(100000);
    const QFont mono(QStringLiteral("DejaVu Sans Mono"), 9);

    CSourceEditor editor;
    editor.resize(1000, 700);
    editor.SetEditorFont(mono);
    editor.show();
    Measure(
        "source_editor", editor.viewport(), editor.verticalScrollBar(),
        [&] { editor.SetDocument(1, QStringLiteral("/tmp/big.c"), text); },
        [&](int v) { editor.verticalScrollBar()->setValue(v); });

    QPlainTextEdit plain;
    plain.resize(1000, 700);
    plain.setFont(mono);
    plain.show();
    Measure(
        "qplaintextedit", plain.viewport(), plain.verticalScrollBar(), [&] { plain.setPlainText(text); },
        [&](int v) { plain.verticalScrollBar()->setValue(v); });

    // One keystroke in the middle of a 20,000-line file.
    editor.SetDocument(2, QStringLiteral("/tmp/mid.c"), MakeSource(20000));
    Type("source_editor_keystroke_20k", editor, 10000);

    // The same in a module of the large program filled up to 20,000 lines, its code lines expanded.
    DeviceCore_Install(nullptr);
    CORE_SetAskForPlugin(false);
    const QString src = QStringLiteral(TAVRIN_BINARY_DIR "/tests/firmware/large-src/mod000.c");
    QFile file(src);
    if (CORE_InitForCore(0x030000FF) < 0 || ELFAPI_Init(QStringLiteral(TAVRIN_BINARY_DIR "/firmware/large.elf")) != 0 ||
        ELFAPI_GetSrcFileIndex(src) < 0 || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the large program, its module or the core support plugin is missing\n");
        return 1;
    }
    Core::AnalyzeProgram();
    QString code = QString::fromUtf8(file.readAll());
    const int codeLines = int(code.count(QLatin1Char('\n')));
    code += MakeSource(20000 - codeLines);
    const U32 id = U32(ELFAPI_GetSrcFileIndex(src));
    editor.SetDocument(id, src, code);
    editor.ExpandAll();
    int line = codeLines / 2;
    while (line < codeLines && !editor.IsLineExpanded(id, line))
        ++line;
    bench::Report("source_editor_rows_expanded", editor.GetRowCount(), "rows");
    Type("source_editor_keystroke_20k_expanded", editor, editor.GetRowOfLine(line));
    return 0;
}
