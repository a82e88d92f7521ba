/*
 * Lets the user pick and reset colours, with the colour tables as the only store of values. Each
 * list entry carries its colour id as user data, and the handlers start from that id. A pick or a
 * reset ends in SetColor, which writes the tables, refreshes the box from them and then performs
 * the edit command. SetColors has to run before the buttons have any effect.
 */
#include "gui/framework/colorbox.h"

#include "gui/framework/choosergroup.h"
#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"

#include "script/actionregistry.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMap>
#include <QToolButton>

namespace {
constexpr int ACTION_ID_EDIT_COLOR = 18;
} // namespace

CColorBox::CColorBox(QWidget* parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("ColorBox"));
    setWindowTitle(QStringLiteral("Color Box"));
    setTitle(QStringLiteral("Colors"));
    resize(391, 68);
    const GUI_CHOOSER_FORM form = GUI_BuildChooserForm(this, {"Color", "paint-tube-13.png", 16, "..."});
    frameOuter = form.FrameOuter;
    comboBoxColor = form.Combo;
    frameColorChooser = form.FrameChooser;
    editBoxColor = form.Edit;
    buttonSelectColor = form.ButtonSelect;
    buttonResetColor = form.ButtonReset;
    // These entries carry no id, so GetCurrentId returns -1 and the buttons do nothing until
    // SetColors replaces them.
    comboBoxColor->addItems({"Change Level 1", "Change Level 2", "Change Level 3", "PC Line Background"});
    frameColorChooser->setAutoFillBackground(true);
    editBoxColor->setAutoFillBackground(true);

    ACTION_LinkWidgetActions(this);
    GUI_FitChooserHeight(frameOuter, comboBoxColor);
    connect(buttonSelectColor, &QToolButton::clicked, this, &CColorBox::OnButtonSelectColorClicked);
    connect(buttonResetColor, &QToolButton::clicked, this, &CColorBox::OnButtonResetColorClicked);
    // Connected after the entries are added, so filling the list above does not run the slot.
    connect(comboBoxColor, &QComboBox::currentIndexChanged, this, &CColorBox::OnCurrentColorChanged);
}

void CColorBox::SetColors(const QList<int>& ids)
{
    // Clearing the list and adding the first entry both change the current index; unblocked, the
    // slot would run on a half-filled list. It is called once at the end instead.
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
    // The tables must change first, since the refresh below reads the swatch colour and the bold
    // state from them. The command then gets texts such as "COLOR_PC_ACTIVE" and "#77ff6d".
    GUI_SetColor(id, color, true);
    OnCurrentColorChanged();
    ACTION_Perform(ACTION_ID_EDIT_COLOR, QString::fromLatin1(GUI_GetColorRow(id).sName), color.name());
}

void CColorBox::OnCurrentColorChanged()
{
    const bool hasItems = comboBoxColor->count() > 0;
    comboBoxColor->setEnabled(hasItems);
    frameColorChooser->setEnabled(hasItems);
    // With no entries the swatch blends into the window; GetCurrentId then gives -1 and the
    // function stops below.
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
    // An id outside the table shows a black swatch and cannot be reset.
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
    // The box is the dialog's parent, so without this each click would leave one more dialog alive
    // until the box goes.
    delete dialog;
}

void CColorBox::OnButtonResetColorClicked()
{
    const int id = GetCurrentId();
    if (id == -1)
        return;
    // This writes only the tables. SetColor then brings the palette, the arrow pixmaps, the swatch
    // and the command in line with the default.
    GUI_ResetColor(id);
    SetColor(id, GUI_GetColor(id));
}
