#include "gui/framework/colorbox.h"

#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"

#include "script/actionregistry.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMap>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int ACTION_ID_EDIT_COLOR = 18;
} // namespace

CColorBox::CColorBox(QWidget* parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("ColorBox"));
    setWindowTitle(QStringLiteral("Color Box"));
    setTitle(QStringLiteral("Colors"));
    setFlat(true);
    resize(391, 68);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    frameOuter = new QFrame(this);
    frameOuter->setObjectName(QStringLiteral("frameOuter"));
    frameOuter->setFrameShape(QFrame::NoFrame);
    auto* horizontalLayout = new QHBoxLayout(frameOuter);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    comboBoxColor = new QComboBox(frameOuter);
    comboBoxColor->setObjectName(QStringLiteral("comboBoxColor"));
    comboBoxColor->addItems({"Change Level 1", "Change Level 2", "Change Level 3", "PC Line Background"});
    horizontalLayout->addWidget(comboBoxColor);
    frameColorChooser = new QFrame(frameOuter);
    frameColorChooser->setObjectName(QStringLiteral("frameColorChooser"));
    frameColorChooser->setFrameShape(QFrame::StyledPanel);
    frameColorChooser->setFrameShadow(QFrame::Sunken);
    frameColorChooser->setLineWidth(1);
    frameColorChooser->setAutoFillBackground(true);
    auto* chooserLayout = new QHBoxLayout(frameColorChooser);
    chooserLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    chooserLayout->setSpacing(0);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    editBoxColor = new QLineEdit(frameColorChooser);
    editBoxColor->setObjectName(QStringLiteral("editBoxColor"));
    editBoxColor->setReadOnly(true);
    editBoxColor->setFrame(false);
    editBoxColor->setFocusPolicy(Qt::NoFocus);
    editBoxColor->setAutoFillBackground(true);
    chooserLayout->addWidget(editBoxColor);
    buttonSelectColor = new QToolButton(frameColorChooser);
    buttonSelectColor->setObjectName(QStringLiteral("buttonSelectColor"));
    buttonSelectColor->setText(QStringLiteral("..."));
    buttonSelectColor->setToolTip(QStringLiteral("Choose via Dialog"));
    buttonSelectColor->setIcon(GUI_GetIcon(QStringLiteral("paint-tube-13.png")));
    buttonSelectColor->setIconSize(QSize(16, 16));
    buttonSelectColor->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chooserLayout->addWidget(buttonSelectColor);
    buttonResetColor = new QToolButton(frameColorChooser);
    buttonResetColor->setObjectName(QStringLiteral("buttonResetColor"));
    buttonResetColor->setText(QStringLiteral("..."));
    buttonResetColor->setIcon(GUI_GetIcon(QStringLiteral("reset-11.png")));
    buttonResetColor->setIconSize(QSize(14, 14));
    chooserLayout->addWidget(buttonResetColor);
    horizontalLayout->addWidget(frameColorChooser);
    verticalLayout->addWidget(frameOuter);

    ACTION_LinkWidgetActions(this);
    frameOuter->setFixedHeight(qMax(GUI_GetFontLineHeight(FONT_APP) + 10, comboBoxColor->sizeHint().height() + 2));
    connect(buttonSelectColor, &QToolButton::clicked, this, &CColorBox::OnButtonSelectColorClicked);
    connect(buttonResetColor, &QToolButton::clicked, this, &CColorBox::OnButtonResetColorClicked);
    connect(comboBoxColor, &QComboBox::currentIndexChanged, this, &CColorBox::OnCurrentColorChanged);
}

void CColorBox::SetColors(const QList<int>& ids)
{
    const QSignalBlocker blocker(comboBoxColor);
    comboBoxColor->clear();
    QMap<QString, int> byLabel; // text order, case-sensitive; a repeated label keeps the later id
    for (int id : ids)
        byLabel.insert(QString::fromLatin1(GUI_GetColorRow(id).sLabel), id);
    for (auto it = byLabel.constBegin(); it != byLabel.constEnd(); ++it)
        comboBoxColor->addItem(it.key(), it.value());
    OnCurrentColorChanged();
}

int CColorBox::GetCurrentId() const
{
    if (comboBoxColor->currentIndex() < 0)
        return -1;
    bool ok = false;
    const int id = comboBoxColor->currentData(Qt::UserRole).toInt(&ok);
    return ok ? id : -1;
}

void CColorBox::SetColor(int id, const QColor& color)
{
    GUI_SetColor(id, color, true);
    OnCurrentColorChanged();
    ACTION_Perform(ACTION_ID_EDIT_COLOR, QString::fromLatin1(GUI_GetColorRow(id).sName), color.name());
}

void CColorBox::OnCurrentColorChanged()
{
    const bool hasItems = comboBoxColor->count() > 0;
    comboBoxColor->setEnabled(hasItems);
    frameColorChooser->setEnabled(hasItems);
    if (!hasItems)
        GUI_SetBackgroundRole(editBoxColor, QPalette::Window);
    for (int i = 0; i < comboBoxColor->count(); ++i) {
        QFont font = comboBoxColor->font();
        font.setBold(GUI_IsColorModified(comboBoxColor->itemData(i, Qt::UserRole).toInt()));
        comboBoxColor->setItemData(i, font, Qt::FontRole);
    }
    const int id = GetCurrentId();
    if (id == -1)
        return;
    const bool valid = id >= 0 && id < GUI_NUM_COLORS;
    buttonResetColor->setEnabled(valid && GUI_IsColorModified(id));
    comboBoxColor->setToolTip(QString::fromLatin1(GUI_GetColorRow(id).sDescription));
    GUI_SetBackgroundColor(editBoxColor, valid ? GUI_GetColor(id) : QColor(Qt::black));
}

void CColorBox::OnButtonSelectColorClicked()
{
    const int id = GetCurrentId();
    if (id == -1)
        return;
    auto* dialog = new QColorDialog(this);
    dialog->setCurrentColor(GUI_GetColor(id));
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("paint-can-medium.png")));
    if (GUI_ExecDialog(dialog) == QDialog::Accepted)
        SetColor(id, dialog->selectedColor());
    delete dialog;
}

void CColorBox::OnButtonResetColorClicked()
{
    const int id = GetCurrentId();
    if (id == -1)
        return;
    GUI_ResetColor(id);
    SetColor(id, GUI_GetColor(id));
}
