#pragma once
// CFilterHeaderDialog: the modal "Set Filter" dialog of the filter bar. It edits one column's filter: a
// substring for a text column, or a minimum and a maximum for a number column (an empty field is an open
// bound). OK stays disabled while a range field does not read. GUI thread only.
#include "gui/framework/dialog.h"
#include "gui/framework/sortfilter.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

class CFilterHeaderDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CFilterHeaderDialog(QWidget* parent = nullptr);

    void SetFilter(const COLUMN_FILTER& filter);
    COLUMN_FILTER GetFilter() const;
    bool IsValid() const;

    QStackedWidget* stackedWidget;
    QWidget* pageMinMax;
    QWidget* pageFilterText;
    QLabel* labelMin;
    QLabel* labelMax;
    QLineEdit* lineEditMin;
    QLineEdit* lineEditMax;
    QLabel* labelFilterText;
    QLineEdit* lineEditFilterText;
    QDialogButtonBox* buttonBox;

public slots:
    void OnEditBoxTextChanged();
    void OnButtonOkClicked();
    void OnButtonCancelClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString BoundText(double value, bool isMin) const;
    bool ReadBound(const QString& text, bool isMin, double* value) const;

    COLUMN_FILTER m_Filter;
};
