/*
 * Builds a dialog that picks how the probe is reached, turns that choice into settings text and
 * reads it back from such text. The constructor creates the widgets, connects their signals and
 * then calls UpdateControls for the first state; the order matters because the Ui pointers are
 * null until setupUi has run. Edits and mode clicks end in UpdateControls, which shows the fields
 * of the chosen mode and lets IsInputValid decide whether OK is enabled. The widgets themselves
 * hold the settings between SetSettingsText and GetSettingsText, and m_Result tells OK from
 * Cancel.
 */
#include "gui/dialogs/hostinterfacedialog.h"

#include "gui/dialogs/probesettingstext.h"
#include "gui/framework/dialog.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Texts are looked up under the fixed context HostInterfaceDialog, not the class name, so
// translations must be filed there. Without a match the source text itself comes back.
QString _Tr(const char* text) { return QCoreApplication::translate("HostInterfaceDialog", text); }

QFrame* _PlainFrame(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

} // namespace

// The widgets belong to the dialog's object tree and die with it; the fields are only pointers to
// them.
void Ui_HostInterfaceDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("HostInterfaceDialog"));
    dialog->resize(329, 144);
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("plug-connect.png")));
    dialog->setWindowTitle(_Tr("Host Interface Settings"));
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setSpacing(7);
    verticalLayout_2->setContentsMargins(8, 9, 8, 8);
    groupBoxHostInterface = new QGroupBox(_Tr("Host Interface"), dialog);
    groupBoxHostInterface->setObjectName(QStringLiteral("groupBoxHostInterface"));
    verticalLayout_3 = new QVBoxLayout(groupBoxHostInterface);
    verticalLayout_3->setSpacing(7);
    verticalLayout_3->setContentsMargins(11, 7, 11, 11);

    frameUSB = _PlainFrame(groupBoxHostInterface, "frameUSB");
    horizontalLayout = new QHBoxLayout(frameUSB);
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    radioButtonUSB = new QRadioButton(_Tr("USB  "), frameUSB);
    radioButtonUSB->setObjectName(QStringLiteral("radioButtonUSB"));
    radioButtonUSB->setChecked(true);
    checkBoxUseSerialNo = new QCheckBox(_Tr("Serial No."), frameUSB);
    checkBoxUseSerialNo->setObjectName(QStringLiteral("checkBoxUseSerialNo"));
    lineEditSerialNo = new QLineEdit(frameUSB);
    lineEditSerialNo->setObjectName(QStringLiteral("lineEditSerialNo"));
    lineEditSerialNo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout->addWidget(radioButtonUSB);
    horizontalLayout->addWidget(checkBoxUseSerialNo);
    horizontalLayout->addStretch(1);
    horizontalLayout->addWidget(lineEditSerialNo);
    verticalLayout_3->addWidget(frameUSB);

    frame = _PlainFrame(groupBoxHostInterface, "frame");
    verticalLayout = new QVBoxLayout(frame);
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(0, 1, 0, 0);
    frameIP = _PlainFrame(frame, "frameIP");
    horizontalLayout_2 = new QHBoxLayout(frameIP);
    horizontalLayout_2->setSpacing(7);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    radioButtonIP = new QRadioButton(_Tr("TCP/IP  "), frameIP);
    radioButtonIP->setObjectName(QStringLiteral("radioButtonIP"));
    labelHostName = new QLabel(_Tr("IP Address: "), frameIP);
    labelHostName->setObjectName(QStringLiteral("labelHostName"));
    lineEditHostName = new QLineEdit(frameIP);
    lineEditHostName->setObjectName(QStringLiteral("lineEditHostName"));
    lineEditHostName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout_2->addWidget(radioButtonIP);
    horizontalLayout_2->addStretch(1);
    horizontalLayout_2->addWidget(labelHostName);
    horizontalLayout_2->addWidget(lineEditHostName);
    verticalLayout->addWidget(frameIP);
    verticalLayout_3->addWidget(frame);
    verticalLayout_2->addWidget(groupBoxHostInterface);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_2->addWidget(buttonBox);
    // These connections come before those of ConnectSignals on the same signals. Qt runs slots in
    // connection order, so the dialog is already hidden, with its result set, when
    // OnAcceptButtonClicked or OnRejectButtonClicked calls close().
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

CHostInterfaceDialog::CHostInterfaceDialog(QWidget* parent)
    : QDialog(parent)
{
    Init();
    ConnectSignals();
    UpdateControls();
}

CHostInterfaceDialog::~CHostInterfaceDialog() = default;

void CHostInterfaceDialog::Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    // Room for the longest dotted IPv4 address, measured in the field's own font.
    const int w = Ui.lineEditHostName->fontMetrics().horizontalAdvance(QStringLiteral("999.999.999.999"));
    Ui.lineEditHostName->setMinimumWidth(w + 20);
    Ui.lineEditSerialNo->setMinimumWidth(w);
    // Comes after the minimum widths, so that they count in the size, and before the width of
    // frameIP is read.
    adjustSize();
    // The two rows line up.
    Ui.frameUSB->setMinimumWidth(Ui.frameIP->width() + 20);
    // Radio buttons exclude each other by themselves only under the same parent. These two sit in
    // different frames, so without the group both could be checked at once.
    m_Group = new QButtonGroup(this);
    m_Group->addButton(Ui.radioButtonUSB);
    m_Group->addButton(Ui.radioButtonIP);
}

void CHostInterfaceDialog::ConnectSignals()
{
    connect(Ui.lineEditSerialNo, &QLineEdit::textChanged, this, &CHostInterfaceDialog::OnTextBoxSerialNoEdited);
    connect(Ui.lineEditHostName, &QLineEdit::textChanged, this, &CHostInterfaceDialog::OnTextBoxHostNameEdited);
    // clicked reports user clicks but not setChecked(), so code that switches the mode must call
    // UpdateControls itself.
    connect(Ui.radioButtonUSB, &QRadioButton::clicked, this, &CHostInterfaceDialog::OnRadioButtonHostIFClicked);
    connect(Ui.radioButtonIP, &QRadioButton::clicked, this, &CHostInterfaceDialog::OnRadioButtonHostIFClicked);
    connect(Ui.checkBoxUseSerialNo, &QCheckBox::stateChanged, this,
            &CHostInterfaceDialog::OnCheckboxUseSerialNoClicked);
    connect(Ui.buttonBox, &QDialogButtonBox::accepted, this, &CHostInterfaceDialog::OnAcceptButtonClicked);
    connect(Ui.buttonBox, &QDialogButtonBox::rejected, this, &CHostInterfaceDialog::OnRejectButtonClicked);
}

void CHostInterfaceDialog::OnTextBoxSerialNoEdited() { UpdateControls(); }
void CHostInterfaceDialog::OnTextBoxHostNameEdited() { UpdateControls(); }
void CHostInterfaceDialog::OnCheckboxUseSerialNoClicked() { UpdateControls(); }
void CHostInterfaceDialog::OnRadioButtonHostIFClicked() { UpdateControls(); }

void CHostInterfaceDialog::OnAcceptButtonClicked()
{
    m_Result = 1;
    close();
}

void CHostInterfaceDialog::OnRejectButtonClicked()
{
    m_Result = 0;
    close();
}

void CHostInterfaceDialog::UpdateControls()
{
    const bool ip = Ui.radioButtonIP->isChecked();
    // The serial number field needs both USB mode and a ticked box; USB with the box clear shows
    // neither text field.
    Ui.lineEditSerialNo->setVisible(!ip && Ui.checkBoxUseSerialNo->isChecked());
    Ui.checkBoxUseSerialNo->setVisible(!ip);
    Ui.lineEditHostName->setVisible(ip);
    Ui.labelHostName->setVisible(ip);
    if (QDialogButtonBox* box = FindDialogButtonBox(this))
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
            ok->setEnabled(IsInputValid());
}

// Checks only what the chosen mode uses: a host name must not be empty, and a serial number counts
// only while its box is ticked.
bool CHostInterfaceDialog::IsInputValid() const
{
    if (Ui.radioButtonIP->isChecked())
        return !Ui.lineEditHostName->text().isEmpty();
    if (!Ui.checkBoxUseSerialNo->isChecked())
        return true;
    bool ok = false;
    // The text must be a decimal number that fits 32 bits: 4294967295 passes, while 4294967296, -1
    // and an empty field fail.
    Ui.lineEditSerialNo->text().toUInt(&ok, 10);
    return ok;
}

QString CHostInterfaceDialog::GetHostName() const { return Ui.lineEditHostName->text(); }

void CHostInterfaceDialog::SetSettingsText(const QString& text)
{
    CXmlDocument doc;
    ProbeSettingsText::Parse(doc, text);
    const XML_NODE* host = XmlUtil::FindElement(&doc, "HostInterface", true);
    const U64 mode = ProbeSettingsText::GetNumber(host, "ConnectMode", 1);
    // The numbers match those GetSettingsText writes, 2 for TCP/IP and 1 for USB. Other values
    // select USB but leave the box and the serial number as they were.
    if (mode == 2) {
        Ui.radioButtonIP->setChecked(true);
        Ui.lineEditHostName->setText(ProbeSettingsText::GetText(host, "HostName"));
    } else {
        Ui.radioButtonUSB->setChecked(true);
        if (mode == 1) {
            Ui.checkBoxUseSerialNo->setChecked(ProbeSettingsText::GetNumber(host, "UseSerialNo", 0) != 0);
            // The cast keeps the low 32 bits, so the field gets a number IsInputValid accepts;
            // 0x1E240 appears as 123456.
            Ui.lineEditSerialNo->setText(QString::number(U32(ProbeSettingsText::GetNumber(host, "USBSerialNo", 0))));
        }
    }
    // Needed because setChecked() on the radio buttons emits no clicked signal.
    UpdateControls();
}

// Writes the values of both modes whichever is selected, so the fields of the hidden mode are kept
// too.
QString CHostInterfaceDialog::GetSettingsText() const
{
    using ProbeSettingsText::Hex;
    // Text that is no valid number gives 0 here; the missing ok pointer means the failure is not
    // reported.
    const U32 serial = Ui.lineEditSerialNo->text().toUInt(nullptr, 10);
    return ProbeSettingsText::PrintElement("HostInterface",
                                           {{"ConnectMode", Hex(Ui.radioButtonIP->isChecked() ? 2 : 1)},
                                            {"USBSerialNo", Hex(serial)},
                                            {"HostName", Ui.lineEditHostName->text().toLatin1()},
                                            {"UseSerialNo", Hex(Ui.checkBoxUseSerialNo->isChecked() ? 1 : 0)}});
}

void CHostInterfaceDialog::showEvent(QShowEvent* event)
{
    if (QWidget* parent = parentWidget()) {
        // Height 0 is raised to the dialog's minimum height; the next call reads that height back
        // and adds 2 pixels.
        resize(parent->width(), 0);
        resize(width(), height() + 2);
    } else {
        resize(0, 0);
    }
    // The position is computed last, when the size is settled, and before the base class handles
    // the event.
    move(GetCenteredPos());
    QDialog::showEvent(event);
}

QPoint CHostInterfaceDialog::GetCenteredPos() const
{
    const QPoint pos = CDialog::GetCenteredPos(const_cast<CHostInterfaceDialog*>(this));
    return QPoint(pos.x() - 3, pos.y());
}
