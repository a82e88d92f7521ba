/*
 * Shows a modal list of warnings and turns the clicked button into the dialog's result. The
 * constructor lays out the widgets, empties the sample rows and labels the buttons; rows then come
 * from AddWarning, and Exec sets the title and text, centres the dialog and returns once it has
 * ended. Clicks in the button box arrive in one slot, which accepts, rejects or leaves the dialog
 * open. The widgets belong to the dialog through Qt's parent chain, so nothing here deletes them.
 */
#include "gui/dialogs/warningsdialog.h"

#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "script/actionregistry.h"
#include "script/project.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A flat raised frame with a vertical layout, as the form's two panes are.
QFrame* _Pane(QWidget* parent, const char* name, QVBoxLayout*& layout, const char* layoutName, int spacing,
              const QMargins& margins)
{
    // The layout goes back to the caller through the reference parameter. Constructing it with the
    // pane as parent already installs it there, so the caller just adds widgets.
    auto* pane = new QFrame(parent);
    pane->setObjectName(QLatin1String(name));
    pane->setFrameShape(QFrame::NoFrame);
    pane->setFrameShadow(QFrame::Raised);
    layout = new QVBoxLayout(pane);
    layout->setObjectName(QLatin1String(layoutName));
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return pane;
}

} // namespace

void Ui_WarningsDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("WarningsDialog"));
    dialog->resize(473, 212);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/document--exclamation.png")));
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    frame_2 = _Pane(dialog, "frame_2", verticalLayout_2, "verticalLayout_2", 9, QMargins(11, 10, 11, 11));
    labelAbove = new QLabel(frame_2);
    labelAbove->setObjectName(QStringLiteral("labelAbove"));
    labelAbove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_2->addWidget(labelAbove);
    listBox = new QListWidget(frame_2);
    listBox->setObjectName(QStringLiteral("listBox"));
    listBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    listBox->setFrameShape(QFrame::Box);
    listBox->setAutoScroll(false);
    listBox->setSpacing(1);
    const QIcon icon(QStringLiteral(":/Resources/Icons/exclamation-button.png"));
    // These two blank rows must exist before retranslateUi runs, because it writes straight to
    // items 0 and 1.
    new QListWidgetItem(icon, QString(), listBox);
    new QListWidgetItem(icon, QString(), listBox);
    verticalLayout_2->addWidget(listBox);
    gridLayout->addWidget(frame_2, 0, 0);

    line_2 = new QFrame(dialog);
    line_2->setObjectName(QStringLiteral("line_2"));
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(line_2, 1, 0);

    frame = _Pane(dialog, "frame", verticalLayout, "verticalLayout", 7, QMargins(10, 11, 11, 11));
    buttonBox = new QDialogButtonBox(frame);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Open | QDialogButtonBox::Retry | QDialogButtonBox::Ignore |
                                  QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addWidget(frame, 2, 0);

    retranslateUi(dialog);
}

// Valid only while the list still holds the two rows from setupUi: once the constructor has
// cleared the list, item(0) returns null.
void Ui_WarningsDialog::retranslateUi(QDialog* dialog)
{
    const char* context = "WarningsDialog";
    dialog->setWindowTitle(QCoreApplication::translate(context, "Project File Warnings"));
    labelAbove->setText(QCoreApplication::translate(context, "The Project File contains Errors:"));
    listBox->item(0)->setText(QCoreApplication::translate(context, "Warning 1"));
    listBox->item(1)->setText(QCoreApplication::translate(context, "Warning 2"));
}

CWarningsDialog::CWarningsDialog(QWidget* parent)
    : CDialog(parent)
{
    Ui.setupUi(this);
    ACTION_LinkWidgetActions(this);
    // Drops the two sample rows, so the first AddWarning call fills row 0.
    Ui.listBox->clear();
    // Replaces the whole flag set. With CustomizeWindowHint the title bar is limited to the listed
    // parts, and a close button is not among them.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint);
    setModal(true);
    SetupButtons();
    connect(Ui.buttonBox, &QDialogButtonBox::clicked, this, &CWarningsDialog::OnButtonClicked);
}

void CWarningsDialog::SetupButtons()
{
    if (QPushButton* open = Ui.buttonBox->button(QDialogButtonBox::Open))
        open->setText(tr("Edit"));
    // "&&" shows one ampersand; the blanks widen the button.
    if (QPushButton* retry = Ui.buttonBox->button(QDialogButtonBox::Retry))
        retry->setText(QStringLiteral("  ") + tr("Ignore && Do Not Show Again") + QStringLiteral("  "));
}

void CWarningsDialog::AddWarning(const QString& text)
{
    auto* item = new QListWidgetItem(GUI_GetIcon(QStringLiteral("exclamation-button.png")), text, Ui.listBox);
    // Enabled alone drops the default selectable flag: the rows are drawn normally, but a click
    // does not select them.
    item->setFlags(Qt::ItemIsEnabled);
}

int CWarningsDialog::Exec(const QString& title, const QString& text)
{
    // Lets a menu text serve as the title: "&Open Project..." becomes "Open Project".
    QString cleaned = title;
    cleaned.remove(QStringLiteral("..."));
    cleaned.remove(QLatin1Char('&'));
    Ui.labelAbove->setText(text);
    setWindowTitle(cleaned);
    // The button set from setupUi has no Ok, so the lookup returns null there and the focus is
    // left alone; it matters when the caller has switched the box to a set with Ok.
    if (QPushButton* ok = Ui.buttonBox->button(QDialogButtonBox::Ok))
        ok->setFocus();
    move(GetCenteredPos(this));
    GUI_ExecDialog(this);
    return GetResult();
}

void CWarningsDialog::OnButtonClicked(QAbstractButton* button)
{
    if (!button)
        return;
    // Decides by the standard button id, not by the label, so the relabelled Open and Retry still
    // match.
    switch (Ui.buttonBox->standardButton(button)) {
    case QDialogButtonBox::Cancel: reject(); break;
    case QDialogButtonBox::Retry:
        // Stores 0 for the preference before the dialog ends. Retry and Ignore both end in
        // accept(), so this stored value is what sets them apart.
        ACTION_EditPreference(PREF_SHOW_PROJECT_WARNINGS_DIALOG, 0, true, true);
        accept();
        break;
    case QDialogButtonBox::Ignore:
    case QDialogButtonBox::Ok: accept(); break;
    case QDialogButtonBox::Open:
        // A file the desktop cannot open leaves the dialog as it is; the user may still ignore or cancel.
        QDesktopServices::openUrl(QUrl::fromLocalFile(CProject::Instance()->GetFilePath()));
        break;
    default: break;
    }
}
