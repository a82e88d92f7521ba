/*
 * Lets the user edit one TargetInterface element of the probe settings: interface type, speed mode
 * and place in the scan chain. The constructor builds the widgets, fills the speed list and only
 * then connects the signals. A caller sets m_bConnected, loads the settings with SetSettingsText,
 * runs the dialog and takes GetSettingsText once m_Result is 1. UpdateControls is where all edits
 * meet: it locks two groups while connected and holds back OK for an unreadable IRPre. Changing
 * the position rewrites IRPre, so loading has to set these two in that order.
 */
#include "gui/dialogs/targetinterfacedialog.h"

#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/dialogs/probesettingstext.h"
#include "gui/framework/dialog.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The context string is part of the key under which Qt looks up a translation, so changing it
// would leave the texts untranslated.
QString _Tr(const char* text) { return QCoreApplication::translate("TargetInterfaceDialog", text); }

// Returns the frame and hands the radio button back through the reference. The frame's layout
// stays reachable through layout(), which lets setupUi append the speed list to the manual row.
QFrame* _RadioFrame(QWidget* parent, const char* name, QRadioButton*& radio, const char* radioName, const QString& text)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    radio = new QRadioButton(text, frame);
    radio->setObjectName(QString::fromLatin1(radioName));
    layout->addWidget(radio);
    return frame;
}

} // namespace

// Each control gets a parent below the dialog, which thereby owns it; the members are plain
// pointers into that tree. No slot of CTargetInterfaceDialog is connected yet, so the initial
// values set here start no handler.
void Ui_TargetInterfaceDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("TargetInterfaceDialog"));
    dialog->resize(497, 232);
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("plug-connect.png")));
    dialog->setWindowTitle(_Tr("Target Interface Settings"));
    gridLayout_4 = new QGridLayout(dialog);
    gridLayout_4->setHorizontalSpacing(10);
    gridLayout_4->setVerticalSpacing(4);
    gridLayout_4->setContentsMargins(9, 9, 9, 7);

    groupBoxTargetIF = new QGroupBox(_Tr("Target Interface"), dialog);
    groupBoxTargetIF->setObjectName(QStringLiteral("groupBoxTargetIF"));
    auto* tifLayout = new QVBoxLayout(groupBoxTargetIF);
    tifLayout->setSpacing(7);
    tifLayout->setContentsMargins(11, 11, 11, 10);
    comboBoxTargetIF = new QComboBox(groupBoxTargetIF);
    comboBoxTargetIF->setObjectName(QStringLiteral("comboBoxTargetIF"));
    // These texts are also lookup keys: SetSettingsText finds an entry by
    // ProbeSettingsText::TifName and GetTargetIF passes the text to ScriptConst::Find. They are
    // therefore not translated.
    comboBoxTargetIF->addItems({QStringLiteral("JTAG"), QStringLiteral("cJTAG"), QStringLiteral("SWD")});
    tifLayout->addWidget(comboBoxTargetIF);
    gridLayout_4->addWidget(groupBoxTargetIF, 0, 0);

    groupBoxSpeed = new QGroupBox(_Tr("Speed"), dialog);
    groupBoxSpeed->setObjectName(QStringLiteral("groupBoxSpeed"));
    auto* speedLayout = new QVBoxLayout(groupBoxSpeed);
    speedLayout->setSpacing(0);
    speedLayout->setContentsMargins(11, 5, 11, 6);
    frameSpeedAuto =
        _RadioFrame(groupBoxSpeed, "frameSpeedAuto", radioButtonSpeedAuto, "radioButtonSpeedAuto", _Tr("auto"));
    radioButtonSpeedAuto->setChecked(true);
    frameSpeedAdaptive = _RadioFrame(groupBoxSpeed, "frameSpeedAdaptive", radioButtonSpeedAdaptive,
                                     "radioButtonSpeedAdaptive", _Tr("adaptive"));
    frameSpeedManual =
        _RadioFrame(groupBoxSpeed, "frameSpeedManual", radioButtonSpeedManual, "radioButtonSpeedManual", QString());
    comboBoxSpeed = new QComboBox(frameSpeedManual);
    comboBoxSpeed->setObjectName(QStringLiteral("comboBoxSpeed"));
    frameSpeedManual->layout()->addWidget(comboBoxSpeed);
    speedLayout->addWidget(frameSpeedAuto);
    speedLayout->addWidget(frameSpeedAdaptive);
    speedLayout->addWidget(frameSpeedManual);
    speedLayout->addStretch(1);
    gridLayout_4->addWidget(groupBoxSpeed, 1, 0);

    groupBoxMultipleTargets = new QGroupBox(_Tr("Scan Chain with Multiple Devices"), dialog);
    groupBoxMultipleTargets->setObjectName(QStringLiteral("groupBoxMultipleTargets"));
    // Qt disables the children of a checkable group box while it is unchecked, so position and
    // IRPre can be edited only with the box ticked.
    groupBoxMultipleTargets->setCheckable(true);
    groupBoxMultipleTargets->setChecked(true);
    auto* chainLayout = new QVBoxLayout(groupBoxMultipleTargets);
    chainLayout->setSpacing(11);
    chainLayout->setContentsMargins(11, 11, 11, 10);
    framePosition = new QFrame(groupBoxMultipleTargets);
    framePosition->setObjectName(QStringLiteral("framePosition"));
    auto* positionGrid = new QGridLayout(framePosition);
    positionGrid->setHorizontalSpacing(7);
    positionGrid->setVerticalSpacing(10);
    labelDRPre = new QLabel(_Tr("Position:"), framePosition);
    labelDRPre->setObjectName(QStringLiteral("labelDRPre"));
    comboBoxDRPre = new QComboBox(framePosition);
    comboBoxDRPre->setObjectName(QStringLiteral("comboBoxDRPre"));
    // Offers positions 0 to 7. The entry text is the number itself, which the handlers and
    // GetSettingsText parse back.
    for (int i = 0; i < 8; ++i)
        comboBoxDRPre->addItem(QString::number(i));
    labelDescription1 = new QLabel(_Tr("0 is closest to TDO."), framePosition);
    labelDescription1->setObjectName(QStringLiteral("labelDescription1"));
    positionGrid->addWidget(labelDRPre, 0, 0);
    positionGrid->addWidget(comboBoxDRPre, 0, 1);
    positionGrid->addWidget(labelDescription1, 1, 1);
    line = new QFrame(groupBoxMultipleTargets);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frameIRPre = new QFrame(groupBoxMultipleTargets);
    frameIRPre->setObjectName(QStringLiteral("frameIRPre"));
    auto* irGrid = new QGridLayout(frameIRPre);
    irGrid->setSpacing(7);
    labelIRPre = new QLabel(_Tr("IRPre:"), frameIRPre);
    labelIRPre->setObjectName(QStringLiteral("labelIRPre"));
    // Matches the initial position 0, for which OnComboBoxDRPreItemChanged would propose 0 * 4 = 0
    // as well.
    lineEditIRPre = new QLineEdit(QStringLiteral("0"), frameIRPre);
    lineEditIRPre->setObjectName(QStringLiteral("lineEditIRPre"));
    labelDescription2 =
        new QLabel(_Tr("Sum of IRLens of devices closer to TDO. IRLen of ARM devices is 4."), frameIRPre);
    labelDescription2->setObjectName(QStringLiteral("labelDescription2"));
    labelDescription2->setWordWrap(true);
    irGrid->addWidget(labelIRPre, 0, 0);
    irGrid->addWidget(lineEditIRPre, 0, 1);
    irGrid->addWidget(labelDescription2, 1, 1);
    chainLayout->addWidget(framePosition);
    chainLayout->addWidget(line);
    chainLayout->addWidget(frameIRPre);
    // Spans both rows, so the scan chain group stands beside the interface and speed groups
    // together.
    gridLayout_4->addWidget(groupBoxMultipleTargets, 0, 1, 2, 1);

    gridLayout_4->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 2);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gridLayout_4->addWidget(buttonBox, 3, 0, 1, 2);
    // Connected before the handlers of ConnectSignals, and Qt calls slots in the order of
    // connection: accept() hides the dialog first, then OnAcceptButtonClicked sets m_Result. A
    // modal exec() returns only after both have run.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// The order matters: Init creates the widgets that ConnectSignals and UpdateControls use, and it
// fills the lists while no handler is listening yet.
CTargetInterfaceDialog::CTargetInterfaceDialog(QWidget* parent)
    : QDialog(parent)
{
    Init();
    ConnectSignals();
    UpdateControls();
}

// Nothing to free by hand: the controls and the button group are children of the dialog and go
// with it.
CTargetInterfaceDialog::~CTargetInterfaceDialog() = default;

void CTargetInterfaceDialog::Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    // Radio buttons exclude each other by themselves only among siblings. These three sit in
    // frames of their own, so without the group several could be checked at once.
    m_Group = new QButtonGroup(this);
    m_Group->addButton(Ui.radioButtonSpeedAuto);
    m_Group->addButton(Ui.radioButtonSpeedAdaptive);
    m_Group->addButton(Ui.radioButtonSpeedManual);
    // Both labels get the width of the wider text plus 10 pixels, so that the position list and
    // the IRPre field start at the same column although they lie in separate grids.
    const QFontMetrics metrics = Ui.labelDRPre->fontMetrics();
    const int labelWidth =
        qMax(metrics.horizontalAdvance(Ui.labelDRPre->text()), metrics.horizontalAdvance(Ui.labelIRPre->text())) + 10;
    Ui.labelDRPre->setFixedWidth(labelWidth);
    Ui.labelIRPre->setFixedWidth(labelWidth);
    // Only the height is needed here, so it does not matter that the list is still empty. The two
    // rows without a list are given a similar height, which keeps the radio buttons evenly spaced.
    Ui.comboBoxSpeed->adjustSize();
    const int h = Ui.comboBoxSpeed->height();
    Ui.frameSpeedAuto->setMinimumHeight(h + 2);
    Ui.frameSpeedAdaptive->setMinimumHeight(h + 2);
    Ui.frameSpeedManual->setMinimumHeight(h + 4);
    FillSpeedList();
}

// The radio buttons stand for the first two choices of the interface speed (auto and adaptive).
void CTargetInterfaceDialog::FillSpeedList()
{
    const QList<I64> values = SysVars::GetChoiceValues(SysVars::GetRow(VAR_TIF_SPEED));
    Ui.comboBoxSpeed->clear();
    // Starts behind the two choices the radio buttons cover: five choices give three entries,
    // those with index 2, 3 and 4. With two choices or fewer the list stays empty.
    for (int i = 2; i < values.size(); ++i)
        Ui.comboBoxSpeed->addItem(ProbeSettingsText::SpeedText(int(values[i])));
}

void CTargetInterfaceDialog::ConnectSignals()
{
    connect(Ui.comboBoxDRPre, &QComboBox::currentIndexChanged, this,
            &CTargetInterfaceDialog::OnComboBoxDRPreItemChanged);
    connect(Ui.lineEditIRPre, &QLineEdit::textChanged, this, &CTargetInterfaceDialog::OnTextBoxIRPreEdited);
    // The clicked signal comes from user action and not from setChecked, so loading settings does
    // not run this handler.
    for (QRadioButton* radio : {Ui.radioButtonSpeedAuto, Ui.radioButtonSpeedAdaptive, Ui.radioButtonSpeedManual})
        connect(radio, &QRadioButton::clicked, this, &CTargetInterfaceDialog::OnRadioButtonSpeedClicked);
    // The toggled signal also fires when SetSettingsText changes the box. Ticking it makes the
    // IRPre text count for the OK button again.
    connect(Ui.groupBoxMultipleTargets, &QGroupBox::toggled, this, &CTargetInterfaceDialog::UpdateControls);
    connect(Ui.buttonBox, &QDialogButtonBox::accepted, this, &CTargetInterfaceDialog::OnAcceptButtonClicked);
    connect(Ui.buttonBox, &QDialogButtonBox::rejected, this, &CTargetInterfaceDialog::OnRejectButtonClicked);
}

// Every device before the target is counted as an ARM device with an instruction register of 4 bits.
void CTargetInterfaceDialog::OnComboBoxDRPreItemChanged()
{
    // Position 3 proposes IRPre 12. Text the user typed before is overwritten, as the proposal
    // follows each change of position.
    const U32 position = Ui.comboBoxDRPre->currentText().toUInt(nullptr, 0);
    Ui.lineEditIRPre->setText(QString::number(position * 4));
    // Needed for the case that the text was the same already: setText then sends no textChanged,
    // and OnTextBoxIRPreEdited does not run.
    UpdateControls();
}

void CTargetInterfaceDialog::OnTextBoxIRPreEdited() { UpdateControls(); }
void CTargetInterfaceDialog::OnRadioButtonSpeedClicked() { UpdateControls(); }

void CTargetInterfaceDialog::OnAcceptButtonClicked()
{
    // Callers decide by m_Result whether to take the settings, so it has to be set on this path
    // and cleared on the reject path.
    m_Result = 1;
    close();
}

void CTargetInterfaceDialog::OnRejectButtonClicked()
{
    m_Result = 0;
    close();
}

// Derives the enabled states from the current controls and m_bConnected alone, so it may be called
// at any time and as often as wanted. Code that changes m_bConnected from outside has to call it,
// or SetSettingsText, for the lock to show.
void CTargetInterfaceDialog::UpdateControls()
{
    if (QDialogButtonBox* box = FindDialogButtonBox(this))
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
            bool valid = true;
            // Base 10 without a sign: "12" is accepted, while an empty text, "-1" and "0x8"
            // disable OK. With the group unticked the text is not looked at and OK stays enabled.
            if (Ui.groupBoxMultipleTargets->isChecked())
                Ui.lineEditIRPre->text().toUInt(&valid, 10);
            ok->setEnabled(valid);
        }
    Ui.groupBoxMultipleTargets->setEnabled(!m_bConnected);
    Ui.groupBoxTargetIF->setEnabled(!m_bConnected);
}

// Loads the controls from a settings text. Numbers missing from the TargetInterface element read
// as 0, and a value without a matching list entry falls back to an entry that exists, so a partial
// text still gives a usable dialog.
void CTargetInterfaceDialog::SetSettingsText(const QString& text)
{
    CXmlDocument doc;
    ProbeSettingsText::Parse(doc, text);
    const XML_NODE* tif = XmlUtil::FindElement(&doc, "TargetInterface", true);
    auto number = [tif](const char* name) { return ProbeSettingsText::GetNumber(tif, name, 0); };
    const int type = int(number("TargetIF"));
    const int speed = int(number("Speed"));
    // findText answers -1 for a type the list does not offer; qMax turns that into entry 0, JTAG.
    const int index = Ui.comboBoxTargetIF->findText(ProbeSettingsText::TifName(type), Qt::MatchExactly);
    Ui.comboBoxTargetIF->setCurrentIndex(qMax(index, 0));
    // The adaptive flag wins if both flags are set, the same precedence that
    // CVantleSettingsDialog::ParseSettings uses for the speed.
    if (number("UseAdaptive"))
        Ui.radioButtonSpeedAdaptive->setChecked(true);
    else if (number("UseMaxSpeed"))
        Ui.radioButtonSpeedAuto->setChecked(true);
    else
        Ui.radioButtonSpeedManual->setChecked(true);
    // The element holds kHz while SpeedText takes Hz: 4000 is looked up as the text for 4000000. A
    // speed that is not listed falls back to 1 MHz, and to the first entry if that is not listed
    // either.
    int speedIndex = Ui.comboBoxSpeed->findText(ProbeSettingsText::SpeedText(speed * 1000), Qt::MatchExactly);
    if (speedIndex < 0)
        speedIndex = Ui.comboBoxSpeed->findText(ProbeSettingsText::SpeedText(1000000), Qt::MatchExactly);
    Ui.comboBoxSpeed->setCurrentIndex(qMax(speedIndex, 0));
    Ui.groupBoxMultipleTargets->setChecked(number("MultipleTargets") != 0);
    // Positions above 7 have no entry and become 0. The IRPre set below still comes from the
    // element.
    const int position = Ui.comboBoxDRPre->findText(QString::number(U32(number("DRPre"))), Qt::MatchExactly);
    Ui.comboBoxDRPre->setCurrentIndex(qMax(position, 0));
    // After the position, whose change proposes an IRPre of its own.
    Ui.lineEditIRPre->setText(QString::number(U32(number("IRPre"))));
    UpdateControls();
}

// Translates the shown name into the value of the script constant of that name; 0 if there is no
// such constant.
int CTargetInterfaceDialog::GetTargetIF() const
{
    const SCRIPT_CONST* c = ScriptConst::Find(Ui.comboBoxTargetIF->currentText().toLatin1().constData());
    return c ? int(c->Value) : 0;
}

// Reads the speed list alone, whichever radio button is checked; the mode travels separately in
// the flags that GetSettingsText writes.
int CTargetInterfaceDialog::GetSpeed() const
{
    return ScriptConst::ParseSpeed(Ui.comboBoxSpeed->currentText().toLatin1().constData());
}

// Counterpart of SetSettingsText. The mode goes into UseAdaptive and UseMaxSpeed, while Speed
// keeps the list entry even under auto or adaptive, so the manual choice is not lost.
QString CTargetInterfaceDialog::GetSettingsText() const
{
    using ProbeSettingsText::Hex;
    const int hz = GetSpeed();
    QByteArray speed;
    if (hz == 0)
        speed = "Automatic";
    else if (hz == 0xFFFF)
        speed = "Adaptive";
    else if (hz < 0)
        speed = "0";
    else
        speed = QByteArray::number(hz / 1000);
    // Position and IRPre are written even when this is false. An IRPre text that cannot be parsed,
    // possible only with the group unticked, is written as 0.
    const bool multiple = Ui.groupBoxMultipleTargets->isChecked();
    return ProbeSettingsText::PrintElement("TargetInterface",
                                           {{"TargetIF", Hex(U32(GetTargetIF()))},
                                            {"DRPre", Hex(Ui.comboBoxDRPre->currentText().toUInt(nullptr, 10))},
                                            {"IRPre", Hex(Ui.lineEditIRPre->text().toUInt(nullptr, 10))},
                                            {"MultipleTargets", Hex(multiple ? 1 : 0)},
                                            {"Speed", speed},
                                            {"UseAdaptive", Hex(Ui.radioButtonSpeedAdaptive->isChecked() ? 1 : 0)},
                                            {"UseMaxSpeed", Hex(Ui.radioButtonSpeedAuto->isChecked() ? 1 : 0)}});
}

void CTargetInterfaceDialog::showEvent(QShowEvent* event)
{
    // The size has to be final before the centred position is computed. The move precedes the base
    // handler, which by itself places only dialogs that have not been moved yet.
    adjustSize();
    move(CDialog::GetCenteredPos(this));
    QDialog::showEvent(event);
}
