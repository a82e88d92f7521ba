/*
 * Builds a small dialog for one column filter, with a number range page and a text page in a
 * stacked widget, and converts between the filter record and the text of the fields. SetFilter()
 * stores the record, picks the page from IsRange and fills the fields; after that the current page
 * index decides what IsValid() and GetFilter() read. BoundText() and ReadBound() choose the number
 * notation from the stored record, so SetFilter() has to come before the dialog is shown, and
 * GetFilter() after OK. A change in a range field runs IsValid() again to switch the OK button.
 */
#include "gui/framework/filterdialog.h"

#include "gui/framework/widgetutil.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cfloat>

namespace {

// The nearest double to this literal is 2^63, one above the largest signed 64-bit integer.
// BoundText() shows a minimum at or below its negative, or a maximum at or above it, as an empty
// field.
constexpr double OPEN_BOUND = 9.223372036854776e18;

} // namespace

CFilterHeaderDialog::CFilterHeaderDialog(QWidget* parent)
    : CDialog(parent)
{
    setObjectName(QStringLiteral("FilterHeaderDialog"));
    resize(197, 102);
    setWindowTitle(QStringLiteral("Set Filter"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    QMargins margins = grid->contentsMargins();
    margins.setBottom(6);
    grid->setContentsMargins(margins);

    stackedWidget = new QStackedWidget(this);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // Created without a parent: addWidget() hands the page to the stacked widget, which then owns
    // it. The order of the two addWidget() calls gives this page index 0 and the text page index
    // 1, the numbers tested in the rest of the class.
    pageMinMax = new QWidget();
    pageMinMax->setObjectName(QStringLiteral("pageMinMax"));
    auto* minMaxLayout = new QVBoxLayout(pageMinMax);
    minMaxLayout->setObjectName(QStringLiteral("verticalLayout"));
    minMaxLayout->setSpacing(0);
    minMaxLayout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(pageMinMax);
    frame->setObjectName(QStringLiteral("frame"));
    auto* frameGrid = new QGridLayout(frame);
    frameGrid->setObjectName(QStringLiteral("gridLayout"));
    frameGrid->setContentsMargins(0, 0, 0, 0);
    frameGrid->setHorizontalSpacing(9);
    labelMin = new QLabel(QStringLiteral("Min:"), frame);
    labelMin->setObjectName(QStringLiteral("labelMin"));
    labelMax = new QLabel(QStringLiteral("Max:"), frame);
    labelMax->setObjectName(QStringLiteral("labelMax"));
    lineEditMin = new QLineEdit(frame);
    lineEditMin->setObjectName(QStringLiteral("lineEditMin"));
    lineEditMax = new QLineEdit(frame);
    lineEditMax->setObjectName(QStringLiteral("lineEditMax"));
    frameGrid->addWidget(labelMin, 0, 0);
    frameGrid->addWidget(labelMax, 0, 1);
    frameGrid->addWidget(lineEditMin, 1, 0);
    frameGrid->addWidget(lineEditMax, 1, 1);
    minMaxLayout->addWidget(frame);
    stackedWidget->addWidget(pageMinMax);

    pageFilterText = new QWidget();
    pageFilterText->setObjectName(QStringLiteral("pageFilterText"));
    auto* textLayout = new QVBoxLayout(pageFilterText);
    textLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    textLayout->setContentsMargins(0, 0, 0, 0);
    labelFilterText = new QLabel(QStringLiteral("Filter substring (case-insensitive):"), pageFilterText);
    labelFilterText->setObjectName(QStringLiteral("labelFilterText"));
    lineEditFilterText = new QLineEdit(pageFilterText);
    lineEditFilterText->setObjectName(QStringLiteral("lineEditFilterText"));
    textLayout->addWidget(labelFilterText);
    textLayout->addWidget(lineEditFilterText);
    stackedWidget->addWidget(pageFilterText);
    stackedWidget->setCurrentIndex(0);

    grid->addWidget(stackedWidget, 0, 0);
    grid->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);
    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("frameDialogButtons"));
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, buttons);
    box->setObjectName(QStringLiteral("buttonBox"));
    box->setCenterButtons(true);
    buttonsLayout->addWidget(box);
    grid->addWidget(buttons, 3, 0);

    GUI_InitDialog(this);
    // The slot reads buttonBox, which is assigned just below, so no range field may change its
    // text in between.
    connect(lineEditMin, &QLineEdit::textChanged, this, &CFilterHeaderDialog::OnEditBoxTextChanged);
    connect(lineEditMax, &QLineEdit::textChanged, this, &CFilterHeaderDialog::OnEditBoxTextChanged);
    buttonBox = FindDialogButtonBox(this);
    if (buttonBox) {
        connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
                &CFilterHeaderDialog::OnButtonOkClicked);
        connect(buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
                &CFilterHeaderDialog::OnButtonCancelClicked);
    }
}

QString CFilterHeaderDialog::BoundText(double value, bool isMin) const
{
    // The comparisons are negated so that a NaN also counts as open. ReadBound() stores -DBL_MAX
    // for an empty minimum, which fails value > -OPEN_BOUND and so comes back as an empty field.
    if (!m_Filter.Active || (isMin && !(value > -OPEN_BOUND)) || (!isMin && !(value < OPEN_BOUND)))
        return QString();
    if (m_Filter.ColumnFlags & 0x40)
        return QString::number(value, 'g', 6);
    // A negative value goes through the signed type first, since converting a negative double
    // straight to an unsigned integer is undefined. 255 reads "ff".
    if (m_Filter.Radix == 16)
        return QString::number(value < 0 ? U64(I64(value)) : U64(value), 16);
    return QString::number(I64(value));
}

bool CFilterHeaderDialog::ReadBound(const QString& text, bool isMin, double* value) const
{
    if (text.isEmpty()) {
        *value = isMin ? -DBL_MAX : DBL_MAX;
        return true;
    }
    bool ok = false;
    // Same choice of notation as in BoundText(). In a radix 16 column "10" reads as 16; in the
    // last case base 0 follows the C prefixes, so "0x10" gives 16, "010" gives 8 and "10" gives
    // 10. Text that is not wholly a number, such as "12x", sets ok to false.
    if (m_Filter.ColumnFlags & 0x40)
        *value = text.toDouble(&ok);
    else if (m_Filter.Radix == 16)
        *value = double(text.toULongLong(&ok, 16));
    else
        *value = double(text.toLongLong(&ok, 0));
    return ok;
}

void CFilterHeaderDialog::SetFilter(const COLUMN_FILTER& filter)
{
    // Stored first, because BoundText() reads Active, ColumnFlags and Radix from m_Filter.
    m_Filter = filter;
    if (filter.IsRange != 1) {
        lineEditFilterText->setText(filter.Text);
        stackedWidget->setCurrentIndex(1);
    } else {
        lineEditMin->setText(BoundText(filter.Min, true));
        lineEditMax->setText(BoundText(filter.Max, false));
        stackedWidget->setCurrentIndex(0);
    }
    // The setText() calls above emit textChanged only when the text differs, and do so before the
    // page is switched, so OK is judged once more with the final page and both fields in place.
    OnEditBoxTextChanged();
}

bool CFilterHeaderDialog::IsValid() const
{
    // The text page accepts any input, even none.
    if (stackedWidget->currentIndex() != 0)
        return true;
    double value = 0;
    return ReadBound(lineEditMin->text(), true, &value) && ReadBound(lineEditMax->text(), false, &value);
}

COLUMN_FILTER CFilterHeaderDialog::GetFilter() const
{
    COLUMN_FILTER result;
    result.IsRange = m_Filter.IsRange;
    result.Radix = m_Filter.Radix;
    result.ColumnFlags = m_Filter.ColumnFlags;
    if (stackedWidget->currentIndex() != 0) {
        result.Text = lineEditFilterText->text();
        result.Active = true;
        return result;
    }
    const QString minText = lineEditMin->text();
    const QString maxText = lineEditMax->text();
    // The return values are not looked at: OK is disabled while a field does not parse, so
    // accepted input converts. Empty fields give -DBL_MAX and DBL_MAX.
    ReadBound(minText, true, &result.Min);
    ReadBound(maxText, false, &result.Max);
    // Two open bounds restrict nothing, so the record goes back without a text and without Active
    // being set here.
    if (minText.isEmpty() && maxText.isEmpty())
        return result;
    result.Active = true;
    // With the fields "5" and "10" the text is "5-10"; with the first one empty it is "<=10", with
    // the second one empty ">=5".
    if (minText.isEmpty())
        result.Text = QStringLiteral("<=") + maxText;
    else if (maxText.isEmpty())
        result.Text = QStringLiteral(">=") + minText;
    else
        result.Text = minText + QLatin1Char('-') + maxText;
    return result;
}

void CFilterHeaderDialog::OnEditBoxTextChanged()
{
    if (buttonBox)
        if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
            ok->setEnabled(IsValid());
}

void CFilterHeaderDialog::OnButtonOkClicked() { accept(); }

void CFilterHeaderDialog::OnButtonCancelClicked() { reject(); }

void CFilterHeaderDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // The size is settled first, because the position computed next is meant to centre the dialog.
    resize(minimumSizeHint());
    move(GetCenteredPos(this));
    OnEditBoxTextChanged();
    // SetFilter() has chosen the page by now. Its first field gets the focus with the old text
    // selected, so the first key typed replaces it.
    QLineEdit* edit = stackedWidget->currentIndex() == 1 ? lineEditFilterText : lineEditMin;
    edit->setFocus();
    edit->selectAll();
}
