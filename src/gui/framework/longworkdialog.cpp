#include "gui/framework/longworkdialog.h"

#include "foundation/longwork.h"
#include "gui/framework/heldinput.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QWindow>

namespace {

class CLongWorkDialogView : public ILongWorkView
{
public:
    QPointer<QWidget> Parent;
    CHeldInput Input;

    void Show(const QString& text) override
    {
        delete m_Dialog;
        // Over a modal dialog that is open (the work runs under it) it stays reachable.
        QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : Parent.data();
        m_Dialog = new QProgressDialog(text, QStringLiteral("Cancel"), 0, 0, over);
        m_Dialog->setObjectName(QStringLiteral("LongWorkDialog"));
        m_Dialog->setWindowTitle(QStringLiteral("Please wait"));
        m_Dialog->setWindowModality(Qt::NonModal);
        m_Dialog->setAutoReset(false);
        m_Dialog->setAutoClose(false);
        m_Dialog->setMinimumDuration(0);
        Input.Dialog = m_Dialog.data();
        Input.Main = Parent;
        Input.Under = over ? over->window()->windowHandle() : nullptr;
        Input.Start();
        m_Dialog->show();
    }
    bool IsCancelled() override { return m_Dialog && m_Dialog->wasCanceled(); }
    void Hide() override
    {
        // The window it was shown over gets the keyboard back, for the input that waited (the window system
        // need not give it back, nor to that window).
        const bool wasActive = m_Dialog && m_Dialog->isActiveWindow();
        QWidget* under = m_Dialog && m_Dialog->parentWidget() ? m_Dialog->parentWidget()->window() : nullptr;
        delete m_Dialog;
        m_Dialog = nullptr;
        if (!wasActive)
            under = nullptr;
        if (under)
            under->activateWindow();
        Input.Stop(under);
    }

private:
    QPointer<QProgressDialog> m_Dialog;
};

} // namespace

void GUI_InstallLongWorkView(QWidget* parent)
{
    static CLongWorkDialogView view;
    view.Parent = parent;
    CLongWork::SetView(&view);
}
