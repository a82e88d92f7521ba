#pragma once
// The base of the program's own dialogs: Escape closes a dialog with the result 2, which tells it apart
// from an accepted (1) or rejected (0) one; closing by the title bar leaves the result as it was.
#include <QDialog>
#include <QPoint>

class QDialogButtonBox;

class CDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // The own result when one is set, else QDialog::result().
    virtual int GetResult();
    // Centred on the active window (on the cursor without one), raised by the title bar's height, and moved
    // as far as needed to lie on the screen with its title bar.
    static QPoint GetCenteredPos(QWidget* dialog);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void SetResult(int result) { m_Result = result; }

private:
    int m_Result = -1;
};

// The first QDialogButtonBox among the object's descendants; null when none.
QDialogButtonBox* FindDialogButtonBox(QObject* object);
