// The input row of the console and the terminal.
#include "gui/console/inputline.h"

#include "gui/framework/icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

QFrame* CONSOLE_CreateInputRow(QWidget* parent, const char* labelName, QLabel** label, QLineEdit** edit)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("frameLineEdit"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    auto* box = new QHBoxLayout(frame);
    box->setContentsMargins(3, 0, 0, 0);
    *label = new QLabel(frame);
    (*label)->setObjectName(QString::fromLatin1(labelName));
    (*label)->setPixmap(GUI_GetIcon(QStringLiteral("control-000-small.png")).pixmap(16, 16));
    *edit = new QLineEdit(frame);
    (*edit)->setObjectName(QStringLiteral("lineEdit"));
    (*edit)->setFrame(false);
    box->addWidget(*label);
    box->addWidget(*edit);
    return frame;
}
