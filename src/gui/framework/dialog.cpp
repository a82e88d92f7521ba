#include "gui/framework/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QStyle>

CDialog::CDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{}

int CDialog::GetResult() { return m_Result != -1 ? m_Result : result(); }

void CDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        m_Result = 2;
        return;
    }
    // Every key event reaches a widget accepted: the standard handling (Return and Enter press the default
    // button) takes each key but Escape, also one that a child such as a line edit passed on.
    QDialog::keyPressEvent(event);
}

// Hidden without reject(): a close keeps the result the dialog had.
void CDialog::closeEvent(QCloseEvent*) {}

QPoint CDialog::GetCenteredPos(QWidget* dialog)
{
    QPoint centre = QCursor::pos();
    if (QWidget* active = QApplication::activeWindow()) {
        const QRect r = active->rect();
        centre = active->mapToGlobal(QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2));
    }
    const int titleBar = dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QPoint(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2 - titleBar);
}

QDialogButtonBox* FindDialogButtonBox(QObject* object)
{
    return object ? object->findChild<QDialogButtonBox*>() : nullptr;
}
