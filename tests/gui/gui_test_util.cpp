/*
 * Lets tests drive Qt widgets with neither a display nor a user. StartApplication comes first, as
 * the other helpers need a running application; a main window then records the actions triggered
 * on it, and a hook answers dialogs in place of a person. Constructors set the action links and
 * the dialog hook and destructors undo them, so those objects must live as long as the test relies
 * on them.
 */
#include "gui_test_util.h"

#include "script/actionregistry.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFont>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace guitest {

CTestMainWindow::CTestMainWindow(std::initializer_list<int> ids)
{
    setObjectName(QStringLiteral("MainWindow"));
    for (int id : ids) {
        auto* action = new QAction(this);
        action->setObjectName(ACTION_FindRow(id)->sObjectName);
        QObject::connect(action, &QAction::triggered, this, [this, id] {
            const QStringList args = ACTION_GetArgs(id);
            // Recorded before the handler runs, so a handler already finds its own call in Calls.
            Calls[id].push_back(args);
            if (OnTrigger[id])
                OnTrigger[id](args);
        });
    }
    ACTION_LinkWidgetActions(this);
}

CTestMainWindow::~CTestMainWindow() { ACTION_UnlinkWidgetActions(this); }

CDialogAnswer::CDialogAnswer(std::function<int(QDialog*)> answer)
    : m_Answer(std::move(answer))
{
    GUI_SetDialogHook([this](QDialog* dialog) {
        ++Count;
        return m_Answer(dialog);
    });
}

// Leaves no hook at all rather than an earlier one, so keep one answer alive at a time.
CDialogAnswer::~CDialogAnswer() { GUI_SetDialogHook(nullptr); }

int ClickButton(QDialog* dialog, int standardButton)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    EXPECT_NE(box, nullptr);
    // EXPECT_NE does not stop the function, so this return keeps the null box from being used.
    if (!box)
        return 0;
    QPushButton* button = box->button(QDialogButtonBox::StandardButton(standardButton));
    EXPECT_NE(button, nullptr) << "no button " << standardButton;
    if (button)
        button->click();
    return dialog->result();
}

QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

bool ColumnHasInk(const QImage& image, int x, QRgb background)
{
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != background)
            return true;
    return false;
}

void Wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Once more after the time: a timer due by now fires even when the process was stalled meanwhile.
    QApplication::processEvents(QEventLoop::AllEvents);
}

void DeliverPostedEvents()
{
    // A round delivers what was posted before it; each posts the next level's events at most, and widget
    // trees here are not deeper than this.
    for (int round = 0; round < 16; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QApplication* StartApplication(const char* name, const QString& settingsDir)
{
    // QApplication keeps referring to argc and argv, so both are static and name must outlive the
    // application too.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    // Must be set before the constructor below, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    auto* app = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    // setPath affects only QSettings objects created afterwards, so this runs before a test can
    // make one.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, settingsDir);
    return app;
}

} // namespace guitest
