#include "gui/framework/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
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
    QWidget* active = QApplication::activeWindow();
    if (active) {
        const QRect r = active->rect();
        centre = active->mapToGlobal(QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2));
    }
    const int titleBar = dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QPoint pos(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2 - titleBar);
    // Kept on the screen, title bar included: without a window manager nothing moves a dialog back that was
    // placed partly off it (a pointer in a corner, a window reaching past the edge).
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = active ? active->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        pos.setX(qMax(area.left(), qMin(pos.x(), area.right() + 1 - dialog->width())));
        pos.setY(qMax(area.top(), qMin(pos.y(), area.bottom() + 1 - dialog->height() - titleBar)));
    }
    return pos;
}

QDialogButtonBox* FindDialogButtonBox(QObject* object)
{
    return object ? object->findChild<QDialogButtonBox*>() : nullptr;
}
