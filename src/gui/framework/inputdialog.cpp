/*
 * Builds one form that serves both as a text prompt and as a choice from a combo box. The
 * constructor makes all widgets once, and GetText or GetComboText shows the entry widget it needs,
 * hides the other, sizes and centres the dialog and runs it. The accept and reject slots store a
 * result of 1 or 0 and close the dialog; the two getters read that result after the run to decide
 * between the entered text and a null string. Title, label, value and help text have to be set
 * before the getter is called.
 */
#include "gui/framework/inputdialog.h"

#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/widgetutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QFrame* _MakeFrame(QWidget* parent, const char* name, QFrame::Shadow shadow)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::NoFrame);
    f->setFrameShadow(shadow);
    return f;
}

// Constructing the layout with its parent installs it as that widget's layout, so call this once
// per widget. A negative spacing leaves the style's own spacing in place.
template <class Layout>
Layout* _MakeLayout(QWidget* parent, const char* name, int spacing)
{
    auto* layout = new Layout(parent);
    layout->setObjectName(QLatin1String(name));
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

} // namespace

CInputDialog::CInputDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    setObjectName(QStringLiteral("InputDialog"));
    resize(267, 173);
    setModal(true);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Input"));
    auto* vboxLayout = _MakeLayout<QVBoxLayout>(this, "vboxLayout", 4);
    vboxLayout->setContentsMargins(0, 0, 0, 0);

    frameOuter = _MakeFrame(this, "frameOuter", QFrame::Raised);
    auto* outerLayout = _MakeLayout<QVBoxLayout>(frameOuter, "_2", 5);
    outerLayout->setContentsMargins(7, 7, 7, 7);
    groupBox = new QGroupBox(frameOuter);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* groupLayout = _MakeLayout<QVBoxLayout>(groupBox, "verticalLayout", 2);
    // Read before the margins are overwritten, because the top margin stays as the style set it.
    const QMargins defaults = groupLayout->contentsMargins();
    groupLayout->setContentsMargins(6, defaults.top(), 6, 9);

    frame = _MakeFrame(groupBox, "frame", QFrame::Raised);
    auto* entryLayout = _MakeLayout<QHBoxLayout>(frame, "horizontalLayout_2", 0);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    lineEdit = new QLineEdit(frame);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    entryLayout->addWidget(lineEdit);
    comboBox = new QComboBox(frame);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    comboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    entryLayout->addWidget(comboBox);
    groupLayout->addWidget(frame);

    frameHelp = new QFrame(groupBox);
    frameHelp->setObjectName(QStringLiteral("frameHelp"));
    auto* helpLayout = _MakeLayout<QVBoxLayout>(frameHelp, "verticalLayout_3", 0);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    frame_2 = _MakeFrame(frameHelp, "frame_2", QFrame::Plain);
    auto* helpInner = _MakeLayout<QHBoxLayout>(frame_2, "horizontalLayout_3", 0);
    helpInner->setContentsMargins(0, 0, 0, 0);
    editHelp = new QPlainTextEdit(frame_2);
    editHelp->setObjectName(QStringLiteral("editHelp"));
    editHelp->setMinimumSize(0, 20);
    editHelp->setFrameShape(QFrame::NoFrame);
    editHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editHelp->setTabStopDistance(2 * QFontMetrics(GUI_GetFont(FONT_APP)).horizontalAdvance(QLatin1Char('0')));
    // The help text gets the window's background colour, so it looks like a label rather than an
    // input field.
    QPalette helpPalette = editHelp->palette();
    helpPalette.setColor(QPalette::Base, helpPalette.color(QPalette::Window));
    editHelp->setPalette(helpPalette);
    helpInner->addWidget(editHelp);
    helpLayout->addWidget(frame_2);
    groupLayout->addWidget(frameHelp);
    checkBox = new QCheckBox(QStringLiteral("CheckBox"), groupBox);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    groupLayout->addWidget(checkBox);
    outerLayout->addWidget(groupBox);
    outerLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    vboxLayout->addWidget(frameOuter);

    frameButtons = _MakeFrame(this, "frameButtons", QFrame::Raised);
    auto* buttonLayout = _MakeLayout<QHBoxLayout>(frameButtons, "horizontalLayout", -1);
    const QMargins buttonDefaults = buttonLayout->contentsMargins();
    buttonLayout->setContentsMargins(buttonDefaults.left(), 0, buttonDefaults.right(), 9);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, frameButtons);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonLayout->addWidget(buttonBox);
    vboxLayout->addWidget(frameButtons);
    setTabOrder(lineEdit, comboBox);
    setTabOrder(comboBox, buttonBox);
    setTabOrder(buttonBox, editHelp);
    setTabOrder(editHelp, checkBox);

    // The form starts as a bare line edit. Hidden widgets take no room in the layout, so they are
    // hidden before the first sizing. Nothing in this class shows the check box again; a caller
    // does so through the public pointer.
    frameHelp->hide();
    editHelp->clear();
    GUI_InitDialog(this);
    comboBox->hide();
    checkBox->hide();
    lineEdit->show();
    ApplySizes();
    Place();

    // Qt calls slots in the order of their connection: OK is enabled first, then TextValueChanged
    // goes out. A receiver that disables OK for an unsuitable text therefore has the last word
    // until the next change.
    connect(lineEdit, &QLineEdit::textChanged, this, &CInputDialog::OnTextValueChanged);
    connect(lineEdit, &QLineEdit::textChanged, this, &CInputDialog::TextValueChanged);
    connect(lineEdit, &QLineEdit::returnPressed, this, &CInputDialog::OnAcceptButtonClicked);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CInputDialog::OnAcceptButtonClicked);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CInputDialog::OnRejectButtonClicked);
}

// Accepts a menu entry's text as it is: "&Find..." becomes "Find". Every ampersand goes, doubled
// ones included.
void CInputDialog::SetTitle(const QString& text)
{
    QString title = text;
    title.remove(QLatin1Char('&')).remove(QStringLiteral("..."));
    setWindowTitle(title);
}

void CInputDialog::SetLabel(const QString& label)
{
    groupBox->setTitle(label);
    groupBox->setVisible(!label.isEmpty());
}

void CInputDialog::SetValue(const QString& text) { lineEdit->setText(text); }

void CInputDialog::SetHelpText(const QString& text)
{
    editHelp->setPlainText(text);
    frameHelp->setVisible(!text.isEmpty());
}

// The help editor has no scroll bars, so the dialog is sized to show the text whole. Lines break
// only at the text's own newlines, as no wrap flag is passed. With bounds of 300 x 30 and a line
// height of 15 the hint is 355 x 165: 55 pixels for what lies beside the text, nine lines for what
// lies above and below it.
QSize CInputDialog::sizeHint() const
{
    const QString help = editHelp->toPlainText();
    if (help.isEmpty())
        return CDialog::sizeHint();
    const QRect bounds = QFontMetrics(editHelp->font()).boundingRect(QRect(0, 0, 1000, 1000), 0, help);
    return QSize(bounds.width() + 55, bounds.height() + 9 * GUI_GetFontLineHeight(FONT_APP));
}

void CInputDialog::ApplySizes()
{
    const int lineHeight = GUI_GetFontLineHeight(FONT_APP);
    lineEdit->setMinimumHeight(lineHeight + 8);
    comboBox->setMinimumHeight(lineHeight + 12);
    // All buttons get the width of the widest: hints of 60 and 75 make both 75.
    const QList<QAbstractButton*> buttons = buttonBox->buttons();
    int width = 0;
    for (QAbstractButton* button : buttons)
        width = qMax(width, button->sizeHint().width());
    for (QAbstractButton* button : buttons)
        button->setMinimumWidth(width);
    // Comes after the heights and button widths, which enter the layout's minimum, and before
    // resize, which cannot go below the minimum width: a hint of 267 under a minimum of 312 gives
    // 312.
    setMinimumWidth(qMax(layout()->minimumSize().width(), GetTitleWidth()));
    resize(sizeHint());
}

int CInputDialog::GetTitleWidth() const
{
    // A window manager cuts a title that does not fit its bar: the dialog is as wide as the title in a bold
    // title font, with room for the icon and three buttons of the bar's height.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int bar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // A title 200 pixels wide with a bar height of 24 needs 200 + 4 * 24 + 16 = 312. A bar
    // reported lower than 16 counts as 16.
    return QFontMetrics(font).horizontalAdvance(windowTitle()) + 4 * qMax(bar, 16) + 16;
}

// The centre depends on the dialog's size, so each caller runs ApplySizes first.
void CInputDialog::Place() { move(GetCenteredPos(this)); }

// Sizes and centres again, since title, help text or widgets may have changed since the last time,
// also when the dialog is shown without one of the getters.
void CInputDialog::showEvent(QShowEvent* event)
{
    ApplySizes();
    Place();
    CDialog::showEvent(event);
}

QString CInputDialog::GetText()
{
    // An earlier GetComboText may have left the combo box showing in place of the line edit.
    comboBox->hide();
    lineEdit->show();
    // A preset value is selected whole, so that typing replaces it.
    if (!lineEdit->text().isEmpty())
        lineEdit->selectAll();
    ApplySizes();
    Place();
    GUI_ExecDialog(this);
    if (GetResult() != 1)
        return QString();
    const QString text = lineEdit->text();
    // Null stands for a cancelled dialog, so an accepted null text is replaced.
    return text.isNull() ? QStringLiteral("") : text;
}

// The caller fills the combo box through the public pointer beforehand; no items are added here.
QString CInputDialog::GetComboText()
{
    comboBox->show();
    comboBox->setFocus();
    lineEdit->hide();
    ApplySizes();
    Place();
    GUI_ExecDialog(this);
    if (GetResult() != 1)
        return QString();
    const QString text = comboBox->currentText();
    return text.isNull() ? QStringLiteral("") : text;
}

// Any change enables OK, even one that empties the line; the text itself is not looked at. The
// button is looked up each time and may be absent if a caller changed the button box.
void CInputDialog::OnTextValueChanged(QString)
{
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(true);
}

void CInputDialog::OnAcceptButtonClicked()
{
    // Stored before closing, because the getter reads the result as soon as the dialog's run ends.
    SetResult(1);
    close();
}

void CInputDialog::OnRejectButtonClicked()
{
    SetResult(0);
    close();
}
