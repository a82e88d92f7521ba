/*
 * Builds a modal dialog by hand in which the user picks a library file, and keeps the accepted
 * path in the settings for the next time. The constructor loads the saved path into m_Path and
 * into the read-only edit box; the picker button then changes the box alone. OK copies the box to
 * m_Path and to the settings, while Cancel leaves both as they were. GetFilePath() reads the box,
 * so after Cancel it can still return a picked but unaccepted path: callers have to check the
 * dialog result first.
 */
#include "gui/framework/fileselectiondialog.h"

#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "script/actionregistry.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const char* const LAST_PATH_KEY = "LastInputFilePath";
} // namespace

CFileSelectionDialog::CFileSelectionDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // SettingsGroups() uses the object name as a settings group, so it has to be set before the
    // saved path is read below, and a new name would lose sight of the path saved so far.
    setObjectName(QStringLiteral("FileSelectionDialog"));
    resize(329, 104);
    setModal(true);
    setWindowIcon(GUI_GetIcon(QStringLiteral("magnifier-medium-left.png")));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setContentsMargins(9, 9, 6, 7);

    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    frameLayout->setSpacing(9);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    frameLayout->addWidget(label);
    frameFileOuter = new QFrame(frame);
    frameFileOuter->setObjectName(QStringLiteral("frameFileOuter"));
    auto* gridLayout = new QGridLayout(frameFileOuter);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(7);
    gridLayout->setVerticalSpacing(6);
    frameFile = new QFrame(frameFileOuter);
    frameFile->setObjectName(QStringLiteral("frameFile"));
    frameFile->setFrameShape(QFrame::StyledPanel);
    frameFile->setFrameShadow(QFrame::Sunken);
    frameFile->setLineWidth(1);
    auto* fileLayout = new QHBoxLayout(frameFile);
    fileLayout->setObjectName(QStringLiteral("horizontalLayout_5"));
    fileLayout->setSpacing(0);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    editBoxFile = new QLineEdit(frameFile);
    editBoxFile->setObjectName(QStringLiteral("editBoxFile"));
    editBoxFile->setFrame(false);
    editBoxFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No typing: the text comes from the settings or the picker through setText(), which still
    // works on a read-only field.
    editBoxFile->setReadOnly(true);
    fileLayout->addWidget(editBoxFile);
    buttonSelectFile = new QToolButton(frameFile);
    buttonSelectFile->setObjectName(QStringLiteral("buttonSelectFile"));
    buttonSelectFile->setText(QStringLiteral("..."));
    buttonSelectFile->setIcon(GUI_GetIcon(QStringLiteral("pencil.png")));
    // Text only, so the button shows "..." and the icon set above stays out of sight.
    buttonSelectFile->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttonSelectFile->setToolTip(QStringLiteral("Choose via Dialog"));
    fileLayout->addWidget(buttonSelectFile);
    gridLayout->addWidget(frameFile, 1, 0, 1, 2);
    frameLayout->addWidget(frameFileOuter);
    verticalLayout->addWidget(frame);
    verticalLayout->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);

    ACTION_LinkWidgetActions(this);
    GUI_InitDialog(this);
    connect(buttonSelectFile, &QToolButton::clicked, this, &CFileSelectionDialog::OnButtonSelectFileClicked);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CFileSelectionDialog::OnAcceptButtonClicked);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CFileSelectionDialog::OnRejectButtonClicked);
    // Without a saved path the default is an empty string, and the box starts empty.
    m_Path = AppSettings::GetValue(SettingsGroups(), QLatin1String(LAST_PATH_KEY), QString()).toString();
    editBoxFile->setText(m_Path);
}

QStringList CFileSelectionDialog::SettingsGroups() const { return {QStringLiteral("AppData"), objectName()}; }

QString CFileSelectionDialog::GetFilePath() const { return editBoxFile->text(); }

void CFileSelectionDialog::OnButtonSelectFileClicked()
{
    QWidget* parent = parentWidget();
    // The start folder comes from m_Path, the loaded or last accepted path, not from the box, so a
    // second pick before OK starts in the same folder as the first. With a library suffix of "so"
    // the filter reads "*.so".
    editBoxFile->setText(GUI_GetOpenFileName(parent, parent, QStringLiteral("Open File"),
                                             FileUtil::GetDirectory(m_Path),
                                             QStringLiteral("*.") + FileUtil::GetLibrarySuffix()));
}

void CFileSelectionDialog::OnAcceptButtonClicked()
{
    m_Path = editBoxFile->text();
    // Written before accept(), so the setting is up to date when the accepted and finished signals
    // go out. The text is stored as it is, an empty one too.
    AppSettings::SetValue(SettingsGroups(), QLatin1String(LAST_PATH_KEY), m_Path);
    accept();
}

void CFileSelectionDialog::OnRejectButtonClicked() { reject(); }
