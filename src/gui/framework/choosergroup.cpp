/*
 * Builds the widgets of a chooser for boxes that differ only in names, texts and icons, and sets
 * the height of its row. The group box holds an outer frame, which puts the list beside a panel
 * with the value field and two buttons. No signal is connected and no entry added here: the caller
 * does both through the returned pointers.
 */
#include "gui/framework/choosergroup.h"

#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

GUI_CHOOSER_FORM GUI_BuildChooserForm(QGroupBox* box, const GUI_CHOOSER_SPEC& spec)
{
    // Becomes part of the object names, by which Qt's findChild and style sheets select widgets,
    // so changing a kind renames them.
    const QString kind = QLatin1String(spec.sKind);
    GUI_CHOOSER_FORM form;
    box->setFlat(true);
    auto* verticalLayout = new QVBoxLayout(box);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    form.FrameOuter = new QFrame(box);
    form.FrameOuter->setObjectName(QStringLiteral("frameOuter"));
    form.FrameOuter->setFrameShape(QFrame::NoFrame);
    form.FrameOuter->setFrameShadow(QFrame::Raised);
    auto* horizontalLayout = new QHBoxLayout(form.FrameOuter);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    form.Combo = new QComboBox(form.FrameOuter);
    form.Combo->setObjectName(QStringLiteral("comboBox") + kind);
    horizontalLayout->addWidget(form.Combo);
    form.FrameChooser = new QFrame(form.FrameOuter);
    form.FrameChooser->setObjectName(QStringLiteral("frame") + kind + QStringLiteral("Chooser"));
    form.FrameChooser->setFrameShape(QFrame::StyledPanel);
    form.FrameChooser->setFrameShadow(QFrame::Sunken);
    form.FrameChooser->setLineWidth(1);
    auto* chooserLayout = new QHBoxLayout(form.FrameChooser);
    chooserLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    chooserLayout->setSpacing(0);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    form.Edit = new QLineEdit(form.FrameChooser);
    form.Edit->setObjectName(QStringLiteral("editBox") + kind);
    // With no focus and read-only, the field is a pure display: Tab skips it and typing cannot
    // alter the value.
    form.Edit->setFocusPolicy(Qt::NoFocus);
    // The panel around it already draws a sunken border, which also encloses the buttons.
    form.Edit->setFrame(false);
    form.Edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form.Edit->setReadOnly(true);
    chooserLayout->addWidget(form.Edit);
    form.ButtonSelect = new QToolButton(form.FrameChooser);
    form.ButtonSelect->setObjectName(QStringLiteral("buttonSelect") + kind);
    form.ButtonSelect->setText(QStringLiteral("..."));
    form.ButtonSelect->setToolTip(QStringLiteral("Choose via Dialog"));
    form.ButtonSelect->setIcon(GUI_GetIcon(QLatin1String(spec.sSelectIcon)));
    if (spec.SelectIconSize > 0)
        form.ButtonSelect->setIconSize(QSize(spec.SelectIconSize, spec.SelectIconSize));
    form.ButtonSelect->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chooserLayout->addWidget(form.ButtonSelect);
    form.ButtonReset = new QToolButton(form.FrameChooser);
    form.ButtonReset->setObjectName(QStringLiteral("buttonReset") + kind);
    form.ButtonReset->setText(QLatin1String(spec.sResetText));
    form.ButtonReset->setIcon(GUI_GetIcon(QStringLiteral("reset-11.png")));
    form.ButtonReset->setIconSize(QSize(14, 14));
    chooserLayout->addWidget(form.ButtonReset);
    horizontalLayout->addWidget(form.FrameChooser);
    verticalLayout->addWidget(form.FrameOuter);
    // Qt's parent chain below box owns the widgets; the pointers are valid while box lives, and
    // the caller need not delete them.
    return form;
}

void GUI_FitChooserHeight(QFrame* frameOuter, QComboBox* combo)
{
    // With a font line of 16 and a list hint of 22 pixels this is max(26, 24) = 26.
    frameOuter->setFixedHeight(qMax(GUI_GetFontLineHeight(FONT_APP) + 10, combo->sizeHint().height() + 2));
}
