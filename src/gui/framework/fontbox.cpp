/*
 * Builds the chooser form and keeps its list, text field and reset button in step with the global
 * font table. The ids travel as the combo items' user data, so the button handlers work from the
 * selected id and not from a row number. Both buttons end in SetFont, which changes the table
 * first, refreshes the widgets through OnCurrentFontChanged and then performs the command with the
 * font's text.
 */
#include "gui/framework/fontbox.h"

#include "gui/framework/choosergroup.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/palette.h"

#include "script/actionregistry.h"

#include <QComboBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QToolButton>

namespace {

constexpr int ACTION_ID_EDIT_FONT = 19;

// A font counts as modified only if it resolves differently from the default; ids out of range
// never do.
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
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Font Box"));
    setTitle(QStringLiteral("Fonts"));
    const GUI_CHOOSER_FORM form = GUI_BuildChooserForm(this, {"Font", "pencil.png", 0, "Reset"});
    frameOuter = form.FrameOuter;
    comboBoxFont = form.Combo;
    frameFontChooser = form.FrameChooser;
    editBoxFont = form.Edit;
    buttonSelectFont = form.ButtonSelect;
    buttonResetFont = form.ButtonReset;

    ACTION_LinkWidgetActions(this);
    GUI_SetBackgroundRole(editBoxFont, QPalette::Window);
    connect(buttonSelectFont, &QToolButton::clicked, this, &CFontBox::OnButtonSelectFontClicked);
    connect(buttonResetFont, &QToolButton::clicked, this, &CFontBox::OnButtonResetFontClicked);
    connect(comboBoxFont, &QComboBox::currentIndexChanged, this, &CFontBox::OnCurrentFontChanged);
}

void CFontBox::SetFontIds(const QList<int>& ids)
{
    {
        // Filling the list would emit currentIndexChanged while it is half built; the call after
        // the block does one refresh, also for an empty list.
        const QSignalBlocker blocker(comboBoxFont);
        comboBoxFont->clear();
        for (int id : ids)
            comboBoxFont->addItem(QLatin1Char(' ') + QString::fromLatin1(GUI_GetFontRow(id).sLabel), id);
    }
    GUI_FitChooserHeight(frameOuter, comboBoxFont);
    OnCurrentFontChanged();
}

int CFontBox::GetCurrentFontId() const
{
    // An empty list yields an invalid variant that converts to 0, which is FONT_APP; ok tells the
    // two apart.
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
    // The text is read back from the table, so it names the resolved font; "Family,  10pt,  Bold"
    // is passed as "Family, 10pt, Bold" in quotes.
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
    // The whole list is redone, since changing one font can move the defaults of others. Weight 80
    // maps to the nearest step, 81 (ExtraBold), and 50 to Normal.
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
