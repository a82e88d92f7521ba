// The program entry end to end: tavrin starts offscreen, shows its main window, leaves a screenshot of it,
// and File.Exit ends the event loop with exit code 0.
#include "app/appmain.h"
#include "app/mainwindow.h"
#include "script/actionregistry.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int ID_FILE_EXIT = 14;

TEST(Program, ShowsTheMainWindowAndFileExitEndsWithZero)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
    const QString shots = QStringLiteral(TAVRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    const QString shot = shots + QStringLiteral("/main-window.png");
    QFile::remove(shot);

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    bool shown = false;
    QString title;
    const int code = APP_Run(1, argv, [&](CMainWindow* main) {
        shown = main->isVisible();
        title = main->windowTitle();
        main->resize(1600, 1000);
        // Let the layout settle and the opening step run before the picture is taken.
        QTimer::singleShot(300, main, [main, shot] {
            main->grab().save(shot);
            ACTION_Trigger(ID_FILE_EXIT);
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(title.startsWith(QStringLiteral("Tavrin - The Vantle Debugger V")));
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1600, 1000));
}

} // namespace
