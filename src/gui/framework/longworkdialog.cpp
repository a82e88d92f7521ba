#include "gui/framework/longworkdialog.h"

#include "foundation/longwork.h"

#include <QPointer>
#include <QProgressDialog>

namespace {

class CLongWorkDialogView : public ILongWorkView
{
public:
    QPointer<QWidget> Parent;

    void Show(const QString& text) override
    {
        delete m_Dialog;
        m_Dialog = new QProgressDialog(text, QStringLiteral("Cancel"), 0, 0, Parent);
        m_Dialog->setObjectName(QStringLiteral("LongWorkDialog"));
        m_Dialog->setWindowTitle(QStringLiteral("Please wait"));
        m_Dialog->setWindowModality(Qt::ApplicationModal);
        m_Dialog->setAutoReset(false);
        m_Dialog->setAutoClose(false);
        m_Dialog->setMinimumDuration(0);
        m_Dialog->show();
    }
    bool IsCancelled() override { return m_Dialog && m_Dialog->wasCanceled(); }
    void Hide() override
    {
        delete m_Dialog;
        m_Dialog = nullptr;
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
