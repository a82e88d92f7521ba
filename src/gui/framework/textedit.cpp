/*
 * Swallows Ctrl+wheel before QTextEdit can zoom, and gives the disabled state the normal base
 * colour.
 */
#include "gui/framework/textedit.h"

#include "gui/framework/input.h"

#include <QWheelEvent>

CTextEdit::CTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
    QPalette p = palette();
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Normal, QPalette::Base));
    setPalette(p);
}

void CTextEdit::wheelEvent(QWheelEvent* event)
{
    CInput::Instance();
    if (event->modifiers() & Qt::ControlModifier) {
        // Accepting stops Qt from offering the event to the parent widget.
        event->accept();
        return;
    }
    QTextEdit::wheelEvent(event);
}
