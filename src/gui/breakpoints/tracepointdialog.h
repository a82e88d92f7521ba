#pragma once
// "Set Tracepoint": whether the tracepoint starts or stops the instruction trace, and where.
#include "device/devicetypes.h"

#include <QDialog>

class QAbstractButton;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;

class CTracepointDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CTracepointDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // The record of the inputs, state off. A location that resolves to nothing gives no address (all ones),
    // never address 0.
    TP GetData() const;

    QRadioButton* radioButtonStart;
    QRadioButton* radioButtonStop;
    QLineEdit* lineEditLocation;
    QDialogButtonBox* buttonBox;

public slots:
    void OnButtonClicked(QAbstractButton* button);
};
