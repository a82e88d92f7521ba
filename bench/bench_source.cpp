// The source editor at the sizes users reach: open a 100,000-line C file and page through it (each page a
// repaint), against QPlainTextEdit doing the same in the same run; and the latency of one keystroke in a
// 20,000-line file. Offscreen, Fusion, DejaVu Sans Mono.
#include "bench.h"

#include "gui/source/sourceeditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>

#include <chrono>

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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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

    // One keystroke in the middle of a 20,000-line file: edit, rows and repaint.
    editor.SetDocument(2, QStringLiteral("/tmp/mid.c"), MakeSource(20000));
    editor.SetCursorTextPos(QPoint(4, 10000));
    editor.EnsureTextLineVisible(10000, 10);
    std::vector<double> keys;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&editor, &e);
        editor.viewport()->grab();
        keys.push_back(Ms(t0));
    }
    bench::ReportSpread("source_editor_keystroke_20k", keys, "ms");
    return 0;
}
