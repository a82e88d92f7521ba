#include "gui/framework/fontbox.h"

#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"

#include "script/actionregistry.h"

#include <QComboBox>
#include <QFontDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int ACTION_ID_EDIT_FONT = 19;

bool _IsModified(int id)
{
    return id >= 0 && id < GUI_NUM_FONTS && GUI_FontsDiffer(GUI_GetFont(id), GUI_GetDefaultFont(id));
}

} // namespace

CFontBox::CFontBox(QWidget* parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("FontBox"));
    resize(496, 68);
    setFlat(true);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Font Box"));
    setTitle(QStringLiteral("Fonts"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    frameOuter = new QFrame(this);
    frameOuter->setObjectName(QStringLiteral("frameOuter"));
    frameOuter->setFrameShape(QFrame::NoFrame);
    frameOuter->setFrameShadow(QFrame::Raised);
    auto* horizontalLayout = new QHBoxLayout(frameOuter);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    comboBoxFont = new QComboBox(frameOuter);
    comboBoxFont->setObjectName(QStringLiteral("comboBoxFont"));
    horizontalLayout->addWidget(comboBoxFont);
    frameFontChooser = new QFrame(frameOuter);
    frameFontChooser->setObjectName(QStringLiteral("frameFontChooser"));
    frameFontChooser->setFrameShape(QFrame::StyledPanel);
    frameFontChooser->setFrameShadow(QFrame::Sunken);
    frameFontChooser->setLineWidth(1);
    auto* chooserLayout = new QHBoxLayout(frameFontChooser);
    chooserLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    chooserLayout->setSpacing(0);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    editBoxFont = new QLineEdit(frameFontChooser);
    editBoxFont->setObjectName(QStringLiteral("editBoxFont"));
    editBoxFont->setFocusPolicy(Qt::NoFocus);
    editBoxFont->setFrame(false);
    editBoxFont->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    editBoxFont->setReadOnly(true);
    chooserLayout->addWidget(editBoxFont);
    buttonSelectFont = new QToolButton(frameFontChooser);
    buttonSelectFont->setObjectName(QStringLiteral("buttonSelectFont"));
    buttonSelectFont->setText(QStringLiteral("..."));
    buttonSelectFont->setIcon(GUI_GetIcon(QStringLiteral("pencil.png")));
    buttonSelectFont->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttonSelectFont->setToolTip(QStringLiteral("Choose via Dialog"));
    chooserLayout->addWidget(buttonSelectFont);
    buttonResetFont = new QToolButton(frameFontChooser);
    buttonResetFont->setObjectName(QStringLiteral("buttonResetFont"));
    buttonResetFont->setText(QStringLiteral("Reset"));
    buttonResetFont->setIcon(GUI_GetIcon(QStringLiteral("reset-11.png")));
    buttonResetFont->setIconSize(QSize(14, 14));
    chooserLayout->addWidget(buttonResetFont);
    horizontalLayout->addWidget(frameFontChooser);
    verticalLayout->addWidget(frameOuter);

    ACTION_LinkWidgetActions(this);
    GUI_SetBackgroundRole(editBoxFont, QPalette::Window);
    connect(buttonSelectFont, &QToolButton::clicked, this, &CFontBox::OnButtonSelectFontClicked);
    connect(buttonResetFont, &QToolButton::clicked, this, &CFontBox::OnButtonResetFontClicked);
    connect(comboBoxFont, &QComboBox::currentIndexChanged, this, &CFontBox::OnCurrentFontChanged);
}

void CFontBox::SetFontIds(const QList<int>& ids)
{
    {
        const QSignalBlocker blocker(comboBoxFont);
        comboBoxFont->clear();
        for (int id : ids)
            comboBoxFont->addItem(QLatin1Char(' ') + QString::fromLatin1(GUI_GetFontRow(id).sLabel), id);
    }
    frameOuter->setFixedHeight(qMax(GUI_GetFontLineHeight(FONT_APP) + 10, comboBoxFont->sizeHint().height() + 2));
    OnCurrentFontChanged();
}

int CFontBox::GetCurrentFontId() const
{
    bool ok = false;
    const int id = comboBoxFont->currentData(Qt::UserRole).toInt(&ok);
    return ok ? id : -1;
}

void CFontBox::SetFont(int id, const QFont& font)
{
    if (id < 0 || id >= GUI_NUM_FONTS)
        return;
    GUI_SetFont(id, font, true);
    OnCurrentFontChanged();
    ACTION_Perform(ACTION_ID_EDIT_FONT, QString::fromLatin1(GUI_GetFontRow(id).sName),
                   QLatin1Char('"') + GUI_FontToText(id).simplified() + QLatin1Char('"'));
}

void CFontBox::OnButtonSelectFontClicked()
{
    const int id = GetCurrentFontId();
    if (id == -1)
        return;
    auto* dialog = new QFontDialog(GUI_GetFont(id), this);
    dialog->resize(dialog->width(), dialog->height() * 3 / 2);
    if (GUI_ExecDialog(dialog) == QDialog::Accepted)
        SetFont(id, dialog->selectedFont());
    delete dialog;
}

void CFontBox::OnButtonResetFontClicked()
{
    const int id = GetCurrentFontId();
    if (id < 0)
        return;
    GUI_ResetFont(id);
    SetFont(id, GUI_GetFont(id));
}

void CFontBox::OnCurrentFontChanged()
{
    const bool hasItems = comboBoxFont->count() > 0;
    comboBoxFont->setEnabled(hasItems);
    frameFontChooser->setEnabled(hasItems);
    for (int i = 0; i < comboBoxFont->count(); ++i) {
        QFont font = comboBoxFont->font();
        font.setWeight(GUI_WeightToQt(_IsModified(comboBoxFont->itemData(i, Qt::UserRole).toInt()) ? 80 : 50));
        comboBoxFont->setItemData(i, font, Qt::FontRole);
    }
    const int id = GetCurrentFontId();
    if (id == -1)
        return;
    editBoxFont->setText(QLatin1Char(' ') + GUI_FontToText(id));
    buttonResetFont->setEnabled(_IsModified(id));
    comboBoxFont->setToolTip(QString::fromLatin1(GUI_GetFontRow(id).sDescription));
}
