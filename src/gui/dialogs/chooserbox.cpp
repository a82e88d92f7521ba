/*
 * Builds the frame, line edit and button in one call and hands the two inner widgets back through
 * reference parameters, so that the caller can connect them; no signal is connected here.
 */
#include "gui/dialogs/chooserbox.h"

#include "gui/framework/icons.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

// The frame belongs to parent, and the edit and button belong to the frame, so they are deleted
// with it. Whatever edit and button pointed to before is overwritten.
QFrame* DIALOGS_MakeChooserBox(QWidget* parent, const char* frameName, QLineEdit*& edit, const char* editName,
                               QToolButton*& button, const char* buttonName)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
    auto* row = new QHBoxLayout(frame);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(frame);
    edit->setObjectName(QString::fromLatin1(editName));
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button = new QToolButton(frame);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setText(QStringLiteral("..."));
    // With the text-only style the button shows "..." and not the icon set on the next line.
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setIcon(GUI_GetIcon(QStringLiteral("pencil.png")));
    button->setToolTip(QCoreApplication::translate("ChooserBox", "Choose via Dialog"));
    row->addWidget(edit);
    row->addWidget(button);
    return frame;
}
