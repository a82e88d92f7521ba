/*
 * Asks for a row limit and an output file for an instruction trace export; the getters hand both
 * to the caller. Each time the dialog is shown it proposes a default path and starts a timer that
 * keeps checking the path, so OK is enabled only while the file exists or can be created. The
 * directory of an accepted path is stored in the settings and proposed by the next dialog.
 */
#include "gui/trace/instrtraceexportdialog.h"

#include "gui/trace/itrace.h"
#include "gui/trace/itraceexport.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/timer.h"
#include "gui/framework/widgetutil.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Reading and storing the directory both use this group path, so they have to share it.
const QStringList& _Groups()
{
    static const QStringList groups = {QStringLiteral("AppData"), QStringLiteral("InstTraceExportDialog")};
    return groups;
}

} // namespace

CInstTraceExportDialog::CInstTraceExportDialog(QWidget* parent)
    : CDialog(parent)
{
    setObjectName(QStringLiteral("InstTraceExportDialog"));
    setWindowTitle(QStringLiteral("Export Instruction Trace Data"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("drive-download.png")));
    resize(328, 198);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 10);
    auto* countBox = new QGroupBox(QStringLiteral("Maximum Instruction Count"), this);
    countBox->setObjectName(QStringLiteral("groupBoxInstCnt"));
    auto* countLayout = new QVBoxLayout(countBox);
    countLayout->setSpacing(3);
    m_RowCount = new QLineEdit(QStringLiteral("1.2M"), countBox);
    m_RowCount->setObjectName(QStringLiteral("editBoxInstCnt"));
    countLayout->addWidget(m_RowCount);
    auto* hint = new QLabel(QStringLiteral("    e.g:   4M,     2.2G,..."), countBox);
    hint->setObjectName(QStringLiteral("labelInstCnt"));
    countLayout->addWidget(hint);
    layout->addWidget(countBox);
    auto* fileBox = new QGroupBox(QStringLiteral("Output File"), this);
    fileBox->setObjectName(QStringLiteral("groupBox"));
    auto* fileLayout = new QVBoxLayout(fileBox);
    // Only the top margin is changed; the other three keep the values that the layout already has.
    fileLayout->setContentsMargins(fileLayout->contentsMargins().left(), 10, fileLayout->contentsMargins().right(),
                                   fileLayout->contentsMargins().bottom());
    auto* frame = new QFrame(fileBox);
    frame->setObjectName(QStringLiteral("frameFile"));
    frame->setAutoFillBackground(true);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_File = new QLineEdit(frame);
    m_File->setObjectName(QStringLiteral("editBoxFile"));
    // The surrounding QFrame draws the border, so the edit box and the button look like one field.
    m_File->setFrame(false);
    m_File->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    frameLayout->addWidget(m_File);
    auto* select = new QToolButton(frame);
    select->setObjectName(QStringLiteral("buttonSelectFile"));
    select->setText(QStringLiteral("..."));
    select->setIcon(GUI_GetIcon(QStringLiteral("folder-horizontal-open.png")));
    frameLayout->addWidget(select);
    fileLayout->addWidget(frame);
    layout->addWidget(fileBox);
    layout->addSpacerItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_Buttons);
    connect(m_Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    GUI_InitDialog(this);
    m_ValidateTimer = new CTimer(this);
    // Single shot, restarted by its own slot: the next check begins 100 ms after the last one
    // finished, so slow file checks cannot pile up.
    m_ValidateTimer->setSingleShot(true);
    m_ValidateTimer->setInterval(100);
    connect(m_ValidateTimer, &QTimer::timeout, this, &CInstTraceExportDialog::OnValidateTimerTimeout);
    connect(select, &QToolButton::clicked, this, &CInstTraceExportDialog::OnButtonSelectFileClicked);
    // Has to be read before GetDefaultFilePath, which builds on it.
    m_DefaultDirectory = AppSettings::GetValue(_Groups(), QStringLiteral("DefaultDirectory")).toString();
    m_File->setText(GetDefaultFilePath());
    Validate();
}

CInstTraceExportDialog::~CInstTraceExportDialog()
{
    // A cancelled dialog leaves the stored directory alone. The edit box can still be read here,
    // because Qt deletes child widgets only after this body.
    if (result() == QDialog::Accepted)
        AppSettings::SetValue(_Groups(), QStringLiteral("DefaultDirectory"), FileUtil::GetDirectory(GetFilePath()));
}

void CInstTraceExportDialog::SetRowCountText(const QString& text) { m_RowCount->setText(text); }

// Parses the text anew on each call; Validate does not look at the count, so OK says nothing about
// it.
U64 CInstTraceExportDialog::GetMaxRowCount() const
{
    return ITRACE_ParseRowCount(m_RowCount->text(), ITRACE_GetMaxItems());
}

QString CInstTraceExportDialog::GetFilePath() const { return m_File->text(); }

// Checks at once instead of waiting for the timer. showEvent writes the default path again, so a
// path set here lasts only if the dialog is already shown.
void CInstTraceExportDialog::SetFilePath(const QString& path)
{
    m_File->setText(path);
    Validate();
}

// Uses the remembered directory, or the home directory if there is none. If the file neither
// exists nor can be created there, the bare name is returned, which is relative to the current
// directory.
QString CInstTraceExportDialog::GetDefaultFilePath() const
{
    const QString name = ITRACE_GetDefaultExportFileName(QDate::currentDate());
    const QString dir = m_DefaultDirectory.isEmpty() ? QDir::homePath() : m_DefaultDirectory;
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path) || FileUtil::CanCreateFile(path))
        return path;
    return name;
}

bool CInstTraceExportDialog::IsOkEnabled() const { return m_Buttons->button(QDialogButtonBox::Ok)->isEnabled(); }

// The state outside the dialog can change without any edit, for instance when a directory is
// removed, which is why the timer calls this repeatedly.
void CInstTraceExportDialog::Validate()
{
    const QString path = GetFilePath();
    const bool ok = !path.isEmpty() && (QFileInfo::exists(path) || FileUtil::CanCreateFile(path));
    m_Buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void CInstTraceExportDialog::OnValidateTimerTimeout()
{
    Validate();
    m_ValidateTimer->start();
}

void CInstTraceExportDialog::OnButtonSelectFileClicked()
{
    const QString path =
        GUI_GetSaveFileName(GUI_GetMainWindow(), GUI_GetMainWindow(), QStringLiteral("Export Instruction Trace Data"),
                            GetFilePath(), QStringLiteral("*.csv"));
    // An empty result means that no file was chosen, and the previous path stays.
    if (!path.isEmpty())
        m_File->setText(path);
    Validate();
}

void CInstTraceExportDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    m_File->setText(GetDefaultFilePath());
    Validate();
    // The width of 55 digits follows the application font. Resizing comes before centring, which
    // depends on the final size.
    resize(55 * GUI_GetTextWidth(FONT_APP, QStringLiteral("0")), minimumSizeHint().height());
    GUI_CenterOnParent(this);
    m_ValidateTimer->start();
}

void CInstTraceExportDialog::hideEvent(QHideEvent* event)
{
    // Balances the start in showEvent, so a hidden dialog does not keep querying the file system.
    m_ValidateTimer->stop();
    CDialog::hideEvent(event);
}
