// A user file of any content: the reader takes its lines, a window and a tool bar take their state from
// it, and the writer's lines come out sorted by key; nothing crashes or hangs.
#include "app/mainwindow.h"
#include "foundation/userfile.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/toolbar.h"
#include "gui/framework/window.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Holds the application, one window, one tool bar and the path of the user file, built once and
// shared by all inputs. Each run rewrites the file, reads it through CUserFile, applies its lines
// to the widgets, and checks the order of the lines built for writing. The application has to
// exist before the first widget, which sets the order in the constructor.
struct FIXTURE
{
    FIXTURE()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_userfile";
        static char* argv[] = {name, nullptr};
        App = new QApplication(argc, argv);
        Dock = new CDockWindow();
        Window = new CWindow(Dock, QStringLiteral("Memory 2"));
        Bar = new CToolBar();
        Bar->setWindowTitle(QStringLiteral("Debug"));
        Path = Dir.filePath(QStringLiteral("fuzz.vdebug.user"));
    }
    QApplication* App;
    CDockWindow* Dock;
    CWindow* Window;
    CToolBar* Bar;
    QTemporaryDir Dir;
    QString Path;
};

FIXTURE& _Fixture()
{
    // Built on the first call, not during static initialisation.
    static FIXTURE f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FIXTURE& f = _Fixture();
    {
        // The block closes the file, which flushes its buffer, before CUserFile reads the path.
        QFile file(f.Path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CUserFile user(f.Path);
    const QStringList lines = user.GetLines(QString());
    for (int i = 0; i < lines.size(); ++i) {
        user.GetValue(i, QStringLiteral("OpenWindow"));
        f.Bar->ApplyStateText(lines[i]);
    }
    // The window is shared, so state taken from the previous input is dropped first.
    f.Window->ClearStoredState();
    f.Window->RestoreWindowState(&user);
    for (int key : {STATE_KEY_DOCK_AREA, STATE_KEY_X, STATE_KEY_Y, STATE_KEY_W, STATE_KEY_H})
        f.Window->GetStateValue(key, true);
    const QStringList written = MAINWIN_BuildUserFileLines(lines, lines, {}, {});
    // Sorting a copy must change nothing; a difference means the lines came out unsorted.
    QStringList sorted = written;
    SortLinesByKey(sorted);
    if (sorted != written)
        std::abort();
    return 0;
}
