// Arbitrary bytes as a source document: decoding must round-trip, and the editor must build its rows and
// highlight spans and paint without crashing or hanging.
#include "gui/source/sourceeditor.h"
#include "gui/source/srcdocument.h"

#include <QApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Decodes the input, demands that encoding gives back the same bytes, then edits, undoes and
// paints it in an offscreen editor. The application and the editor are built once and shared by
// all inputs, so each run closes its document at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_source_document";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    static CSourceEditor* editor = [] {
        auto* e = new CSourceEditor();
        e->resize(320, 160);
        return e;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const SRC_TEXT text = SRCDOC_Decode(bytes);
    if (SRCDOC_Encode(text.Text, text.EolFormat, text.Encoding, text.LineEnds) != bytes) {
        std::fprintf(stderr, "round trip changed the bytes %s\n", bytes.toHex().constData());
        abort();
    }
    // The size picks the file name and cursor: 14 bytes give "f.s" and the point (0, 1), 15 bytes
    // "f.c" and (1, 2).
    editor->SetDocument(1, size % 2 ? QStringLiteral("f.c") : QStringLiteral("f.s"), text.Text);
    editor->SetCursorTextPos(QPoint(int(size % 7), int(size % 13)));
    editor->InsertText(QStringLiteral("x\n"));
    editor->Undo();
    editor->grab();
    editor->CloseDocument(1);
    return 0;
}
