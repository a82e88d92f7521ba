#include "gui_test_util.h"

#include "script/actionregistry.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFont>
#include <QPushButton>

#include <gtest/gtest.h>

namespace guitest {

CTestMainWindow::CTestMainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    for (int id : {ID_EDIT_COLOR, ID_EDIT_FONT, ID_TOOLBAR_CLOSE}) {
        auto* action = new QAction(this);
        action->setObjectName(ACTION_FindRow(id)->sObjectName);
        QObject::connect(action, &QAction::triggered, this, [this, id] {
            const QStringList args = ACTION_GetArgs(id);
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

CDialogAnswer::~CDialogAnswer() { GUI_SetDialogHook(nullptr); }

int ClickButton(QDialog* dialog, int standardButton)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    EXPECT_NE(box, nullptr);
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

} // namespace guitest
