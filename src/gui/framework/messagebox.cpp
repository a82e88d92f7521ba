/*
 * Builds the program's message boxes, shows them unless a stored suppression answers for the user,
 * and turns the clicked button into a result. The MSGBOX functions create a box, run Exec, read
 * the result or the clicked button and delete the box. Suppressions live in the settings under a
 * key made from the message text, with expiry and answer in two parallel groups. StoreExpiry
 * writes that pair, Exec reads it back and ResetDoNotShowAgain drops it. The text therefore has to
 * be set before anything touches the stored state.
 */
#include "gui/framework/messagebox.h"

#include "gui/framework/guihostif.h"
#include "gui/framework/heldinput.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"

#include "foundation/appsettings.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

QStringList _ExpiryGroups() { return {QStringLiteral("AppData"), QStringLiteral("MessageTimeouts")}; }

QStringList _AnswerGroups() { return {QStringLiteral("AppData"), QStringLiteral("MessageAnswers")}; }

// The two marker values are stored as they are, in the same field as real expiry times. They can't
// be mistaken for one: read as milliseconds since 1970, 4294967295 lies in February 1970.
bool _IsPermanent(U64 value)
{
    return value == CMessageBox::PERIOD_PERMANENT || value == CMessageBox::PERIOD_UNTIL_EXIT;
}

// The child keys are collected into a list first, so that removing entries doesn't disturb the
// enumeration.
void _RemoveGroup(const QStringList& groups)
{
    const QStringList children = AppSettings::GetChildKeys(groups);
    for (const QString& child : children)
        AppSettings::Remove(AppSettings::MakeKey(groups, child));
}

QFrame* _MakeLine(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// Builds the whole layout once; the setters afterwards only change, show or hide its widgets. The
// icon, the text and the first button set are defaults that MSGBOX_Create replaces.
CMessageBox::CMessageBox(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    SetResult(0);
    setObjectName(QStringLiteral("MessageBox"));
    setWindowTitle(QStringLiteral("Message"));
    resize(182, 126);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    QMargins margins = verticalLayout->contentsMargins();
    margins.setBottom(6);
    verticalLayout->setContentsMargins(margins);

    m_FrameMessage = new QFrame(this);
    m_FrameMessage->setObjectName(QStringLiteral("frameMessage"));
    m_FrameMessage->setFrameShape(QFrame::NoFrame);
    auto* horizontalLayout2 = new QHBoxLayout(m_FrameMessage);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(12);
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout2->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* frame2 = new QFrame(m_FrameMessage);
    frame2->setObjectName(QStringLiteral("frame_2"));
    auto* horizontalLayout4 = new QHBoxLayout(frame2);
    horizontalLayout4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout4->setSpacing(9);
    horizontalLayout4->setContentsMargins(0, 0, 0, 0);
    m_LabelIcon = new QLabel(frame2);
    m_LabelIcon->setObjectName(QStringLiteral("labelIcon"));
    m_LabelIcon->setPixmap(GUI_GetPixmap(QStringLiteral("broom.png"), true));
    horizontalLayout4->addWidget(m_LabelIcon);
    m_LabelMessage = new QLabel(QStringLiteral("Clear all Breakpoints?"), frame2);
    m_LabelMessage->setObjectName(QStringLiteral("labelMessage"));
    m_LabelMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout4->addWidget(m_LabelMessage);
    horizontalLayout2->addWidget(frame2);
    horizontalLayout2->addItem(new QSpacerItem(500, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(m_FrameMessage);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    auto* horizontalLayout = new QHBoxLayout(frame);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(frame);

    m_LineTop = _MakeLine(this, "lineTop");
    verticalLayout->addWidget(m_LineTop);

    m_FrameButtons = new QFrame(this);
    m_FrameButtons->setObjectName(QStringLiteral("frameButtons"));
    auto* gridLayout = new QGridLayout(m_FrameButtons);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setHorizontalSpacing(3);
    gridLayout->setVerticalSpacing(9);
    gridLayout->setContentsMargins(0, 3, 0, 3);
    m_ButtonBox = new QDialogButtonBox(m_FrameButtons);
    m_ButtonBox->setObjectName(QStringLiteral("buttonBox"));
    m_ButtonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ButtonBox->setCenterButtons(true);
    gridLayout->addWidget(m_ButtonBox, 1, 0);
    m_LineBottom = _MakeLine(m_FrameButtons, "lineBottom");
    gridLayout->addWidget(m_LineBottom, 2, 0);
    m_CheckBox = new QCheckBox(QStringLiteral("Do not show again"), m_FrameButtons);
    m_CheckBox->setObjectName(QStringLiteral("checkBoxDoNotShowAgain"));
    // Tab reaches the check box but a click doesn't focus it, so ticking it with the mouse leaves
    // the focus on the button that had it.
    m_CheckBox->setFocusPolicy(Qt::TabFocus);
    gridLayout->addWidget(m_CheckBox, 3, 0);
    verticalLayout->addWidget(m_FrameButtons);
    setTabOrder(m_ButtonBox, m_CheckBox);

    ACTION_LinkWidgetActions(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint);
    // Both setters work on the button box, the check box and the bottom line, so they can't run
    // before those widgets exist.
    SetButtons(QDialogButtonBox::Ok);
    SetDoNotShowAgainPeriod(0);
    resize(200, 0);
    // The clicked signal passes the button itself, which accepted and rejected don't;
    // OnButtonClicked needs it for the exact standard button and its role.
    connect(m_ButtonBox, &QDialogButtonBox::clicked, this, &CMessageBox::OnButtonClicked);
}

// Action texts are used as titles, so their mnemonic marks are removed: "&Clear" becomes "Clear"
// after three blanks.
void CMessageBox::SetTitle(const QString& title)
{
    setWindowTitle(QStringLiteral("   ") + QString(title).remove(QLatin1Char('&')).trimmed());
}

// A name that yields a null pixmap hides the icon label, so no gap is left before the text.
void CMessageBox::SetIcon(const QString& name)
{
    const QPixmap& pixmap = GUI_GetPixmap(name, true);
    m_LabelIcon->setPixmap(pixmap);
    m_LabelIcon->setVisible(!pixmap.isNull());
}

void CMessageBox::SetText(const QString& text, Qt::TextFormat format)
{
    // AutoText is decided here once and the label is then given a definite format, so it doesn't
    // guess again. A caller's PlainText stays plain even when the text contains tags.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    m_LabelMessage->setText(text);
    if (rich) {
        m_LabelMessage->setTextFormat(Qt::RichText);
        m_LabelMessage->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        m_LabelMessage->setOpenExternalLinks(true);
    } else {
        m_LabelMessage->setTextFormat(Qt::PlainText);
    }
}

// Setting the standard buttons makes new button objects, so widths, shortcuts, default and focus
// are applied again on each call. Changes a caller makes to a button have to come after it.
void CMessageBox::SetButtons(QDialogButtonBox::StandardButtons buttons)
{
    m_ButtonBox->setStandardButtons(buttons);
    const QList<QAbstractButton*> list = m_ButtonBox->buttons();
    // All buttons get the width of the widest one, and at least 25 pixels.
    int width = 25;
    for (QAbstractButton* button : list)
        width = qMax(width, button->sizeHint().width());
    for (QAbstractButton* button : list)
        button->setMinimumWidth(width);
    m_ButtonBox->setCenterButtons(list.size() < 3);
    if (QPushButton* yes = m_ButtonBox->button(QDialogButtonBox::Yes))
        yes->setShortcut(QKeySequence(Qt::Key_Y));
    if (QPushButton* no = m_ButtonBox->button(QDialogButtonBox::No))
        no->setShortcut(QKeySequence(Qt::Key_N));
    // Ok is preferred to Yes as the default. With neither, no button is default and the focus
    // stays where it was.
    QPushButton* byDefault = m_ButtonBox->button(QDialogButtonBox::Ok);
    if (!byDefault)
        byDefault = m_ButtonBox->button(QDialogButtonBox::Yes);
    for (QAbstractButton* button : list)
        if (auto* push = qobject_cast<QPushButton*>(button))
            push->setDefault(push == byDefault);
    if (byDefault)
        byDefault->setFocus();
}

// Zero means the message can't be suppressed from this box. The period is kept even when the
// preference hides the check box.
void CMessageBox::SetDoNotShowAgainPeriod(U32 hours)
{
    m_Period = hours;
    const bool visible = hours != 0 && SysVars::GetValueByIndex(PREF_DIALOG_SHOW_DNSA) != 0;
    m_CheckBox->setVisible(visible);
    m_LineBottom->setVisible(visible);
    if (hours == PERIOD_PERMANENT || hours == PERIOD_UNTIL_EXIT)
        m_CheckBox->setText(QStringLiteral("Do not show again"));
    else if (hours == 24)
        m_CheckBox->setText(QStringLiteral("Do not show again today"));
    else
        m_CheckBox->setText(QStringLiteral("Do not show again for %1 hours").arg(hours));
}

// Only the message text counts, not title, icon or buttons: boxes with the same text share one
// suppression, and a text with a file name in it has its own for each file.
QString CMessageBox::GetKey() const { return QString::number(TextUtil::HashText(m_LabelMessage->text())); }

U64 CMessageBox::GetStoredExpiry() const
{
    // Without an entry the expiry is 0, which lies in the past, so the message is shown.
    return AppSettings::GetValue(_ExpiryGroups(), GetKey(), QVariant(qulonglong(0))).toULongLong();
}

void CMessageBox::StoreExpiry(int answer)
{
    if (m_LabelMessage->text().isEmpty() || m_Period == 0)
        return;
    // The product is computed in 64 bits: 24 hours give 86400000 ms, but from 1194 hours on it
    // would no longer fit into 32 bits.
    const U64 value =
        _IsPermanent(m_Period) ? m_Period : U64(QDateTime::currentMSecsSinceEpoch()) + m_Period * Q_UINT64_C(3600000);
    AppSettings::SetValue(_ExpiryGroups(), GetKey(), QVariant(qulonglong(value)));
    AppSettings::SetValue(_AnswerGroups(), GetKey(), answer < 0 ? GetResult() : answer);
}

// A suppressed message answers what the user clicked when ticking the box. Suppressions stored without an
// answer (or with one that is neither 0 nor 1) keep their old meaning: permanent ones Yes, timed ones No.
int CMessageBox::Exec()
{
    // The store is consulted whatever period this box has, so a box with period 0 is also answered
    // by an earlier suppression.
    const U64 expiry = GetStoredExpiry();
    const bool permanent = _IsPermanent(expiry);
    if (permanent || U64(QDateTime::currentMSecsSinceEpoch()) < expiry) {
        bool ok = false;
        // A missing answer leaves ok false, which leads to the fallback by kind of expiry.
        int answer = AppSettings::GetValue(_AnswerGroups(), GetKey()).toInt(&ok);
        if (!ok || (answer != 0 && answer != 1))
            answer = permanent ? 1 : 0;
        SetResult(answer);
        // A suppressed box reports Yes or No even if it has only other buttons, such as a lone Ok.
        m_Clicked = answer == 1 ? QDialogButtonBox::Yes : QDialogButtonBox::No;
        return m_Clicked;
    }
    // A box closed without a button click leaves m_Clicked as it was, 0 in a new box.
    GUI_ExecDialog(this);
    return m_Clicked;
}

// Takes effect when exec reads it, so it has to be set before the box is run.
void CMessageBox::SetAnsweredByKeys(bool answeredByKeys) { m_AnsweredByKeys = answeredByKeys; }

// No key typed before the box came up answers it, whichever box it is.
int CMessageBox::exec() { return GUI_ExecHoldingInput(this, m_AnsweredByKeys); }

// The role decides the result, so Retry counts as accepted like Ok. Cancel gives 2, and so does
// RestoreDefaults, whose reset role falls under default.
void CMessageBox::OnButtonClicked(QAbstractButton* button)
{
    m_Clicked = m_ButtonBox->standardButton(button);
    switch (m_ButtonBox->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
    case QDialogButtonBox::YesRole:
    case QDialogButtonBox::ApplyRole: SetResult(1); break;
    case QDialogButtonBox::NoRole: SetResult(0); break;
    default: SetResult(2); break;
    }
    // Runs after SetResult because StoreExpiry saves the current result. A cancelled box stores
    // nothing even when ticked, which keeps stored answers to 0 and 1.
    if (GetResult() != 2 && m_CheckBox->isChecked())
        StoreExpiry();
    close();
}

// Drops every suppression, permanent and timed alike. An expiry left without its answer would
// still suppress its message, with the fallback answer.
void CMessageBox::ResetDoNotShowAgain()
{
    _RemoveGroup(_ExpiryGroups());
    _RemoveGroup(_AnswerGroups());
}

// The caller deletes the box; otherwise it lives as long as its parent. The cast turns the periods
// -1 and -2 into PERIOD_PERMANENT and PERIOD_UNTIL_EXIT.
CMessageBox* MSGBOX_Create(const QString& title, const QString& text, int period, const QString& icon,
                           QDialogButtonBox::StandardButtons buttons, Qt::TextFormat format)
{
    auto* box = new CMessageBox(GUI_GetMainWindow());
    box->SetTitle(title);
    box->SetText(text, format);
    box->SetIcon(icon);
    box->SetButtons(buttons);
    box->SetDoNotShowAgainPeriod(U32(period));
    return box;
}

int MSGBOX_Show(const QString& title, const QString& text, int period, const QString& icon,
                QDialogButtonBox::StandardButtons buttons, bool* suppressed, Qt::TextFormat format)
{
    CMessageBox* box = MSGBOX_Create(title, text, period, icon, buttons, format);
    if (!box)
        return 2;
    box->Exec();
    const int result = box->GetResult();
    // Read back after Exec, so it is also true when the user has ticked the box just now. A timed
    // suppression reports false.
    if (suppressed)
        *suppressed = _IsPermanent(box->GetStoredExpiry());
    delete box;
    return result;
}

// Offers suppression as a third button instead of the check box, hence period 0. It goes by the
// clicked button, since the result is 2 for both RestoreDefaults and Cancel.
int MSGBOX_AskWithDoNotShowAgain(const QString& title, const QString& text, const QString& icon,
                                 QDialogButtonBox::StandardButtons buttons, bool answeredByKeys)
{
    CMessageBox* box = MSGBOX_Create(title, text, 0, icon, buttons);
    if (!box)
        return 0;
    box->SetAnsweredByKeys(answeredByKeys);
    if (QPushButton* button = box->GetButtonBox()->button(QDialogButtonBox::RestoreDefaults))
        button->setText(QStringLiteral("    Yes and do not show again    "));
    box->GetButtonBox()->setCenterButtons(true);
    const int clicked = box->Exec();
    if (clicked == QDialogButtonBox::RestoreDefaults) {
        // The period has to be set first, as StoreExpiry does nothing while it is 0. The answer 1
        // is passed explicitly because the box's own result is 2 here.
        box->SetDoNotShowAgainPeriod(CMessageBox::PERIOD_UNTIL_EXIT);
        box->StoreExpiry(1);
    }
    delete box;
    if (clicked == QDialogButtonBox::Yes || clicked == QDialogButtonBox::RestoreDefaults)
        return 1;
    return clicked == QDialogButtonBox::No ? 0 : 2;
}

// Makes the question from the action's text: "Cle&ar All" with "Breakpoints" becomes "Clear all
// Breakpoints? ". The trailing blank is part of the text the suppression key is made from.
int MSGBOX_AskClear(const QString& actionText, const QString& postfix)
{
    QString text;
    if (postfix.isEmpty()) {
        text = actionText + QLatin1Char('?');
    } else {
        text = actionText + QLatin1Char(' ') + postfix;
        text.replace(QStringLiteral("All"), QStringLiteral("all"));
        text.remove(QLatin1Char('&'));
        text += QStringLiteral("? ");
    }
    // The period -2 is PERIOD_UNTIL_EXIT. As the postfix is part of the text, ticking the box for
    // one window doesn't silence the question of another.
    return MSGBOX_Show(actionText, text, -2, QStringLiteral("broom.png"), QDialogButtonBox::Yes | QDialogButtonBox::No);
}

int MSGBOX_AskClearActionWithPostfix(QAction* action, const QString& postfix)
{
    if (!action)
        return MSGBOX_AskClear(QStringLiteral("Clear"), QString());
    return MSGBOX_AskClear(action->text(), postfix);
}
