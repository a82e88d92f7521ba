// The load, save and fill memory dialog.
#include "gui/memory/memorydialog.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QStringList g_Groups = {QStringLiteral("AppData"), QStringLiteral("GenericMemoryDialog")};

// A field's hexadecimal value; 0 when it does not read.
U64 _ReadHex(const QString& text)
{
    bool ok = false;
    // Surrounding blanks are ignored and a 0x prefix is allowed. A value over 64 bits does not
    // read: "10000000000000000", which is 2^64, gives 0, just as an empty field does.
    const U64 v = text.trimmed().toULongLong(&ok, 16);
    return ok ? v : 0;
}

// Grouping is off because _ReadHex cannot read digit separators back and would take such a field
// for 0.
QString _Upper(U64 v) { return TextUtil::FormatHex(v, 0, false, false).toUpper(); }

// A file path, not a folder: both remembered paths are whole file names, whatever their setting
// keys say.
QString _DefaultPath() { return QDir::homePath() + QStringLiteral("/data.bin"); }

} // namespace

// Nothing here runs _UpdateControls. Title, labels and button states take the form of the mode
// when a setter or an edit runs it, so Mode has to be set before the Set calls; SetGenericValue
// reads it too. The final resize brings the height to the smallest the rows need.
CGenericMemoryDialog::CGenericMemoryDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    _SetupForm();
    setObjectName(QStringLiteral("GenericMemoryDialog"));
    _InitDialog();
    _ConnectSignals();
    _LoadSettings();
    resize(width(), minimumSizeHint().height());
}

// Runs after Cancel as well, but it is the OK handler that changes the paths, so a cancelled
// dialog writes back what it loaded.
CGenericMemoryDialog::~CGenericMemoryDialog() { _SaveSettings(); }

void CGenericMemoryDialog::_SetupForm()
{
    resize(394, 169);
    setWindowTitle(QStringLiteral("Load Memory Data"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/inbox-upload.png")));
    auto* layout = new QVBoxLayout(this);
    // Builds one row: label, vertical line, frameless edit box. The label and the edit box go back
    // through the pointer arguments, the frame as the result. Rows appear in the order of the
    // calls, since each call appends its frame to the layout.
    auto makeFrame = [this, layout](const char* name, const char* labelName, const QString& text, QLabel** label,
                                    const char* editName, QLineEdit** edit, bool minHeight) {
        auto* frame = new QFrame(this);
        frame->setObjectName(QLatin1String(name));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setAutoFillBackground(true);
        frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* h = new QHBoxLayout(frame);
        h->setSpacing(0);
        h->setContentsMargins(0, 0, 0, 0);
        *label = new QLabel(text, frame);
        (*label)->setObjectName(QLatin1String(labelName));
        (*label)->setIndent(4);
        (*label)->setToolTip(QStringLiteral("Start Address"));
        h->addWidget(*label);
        auto* line = new QFrame(frame);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Plain);
        h->addWidget(line);
        *edit = new QLineEdit(frame);
        (*edit)->setObjectName(QLatin1String(editName));
        (*edit)->setFrame(false);
        (*edit)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        (*edit)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (minHeight)
            (*edit)->setMinimumHeight(17);
        h->addWidget(*edit);
        layout->addWidget(frame);
        return frame;
    };
    frameGenericValue = makeFrame("frameGenericValue", "labelFile", QStringLiteral("File:  "), &labelFile,
                                  "editBoxGenVal", &editBoxGenVal, false);
    buttonSelectFile = new QToolButton(frameGenericValue);
    buttonSelectFile->setObjectName(QStringLiteral("buttonSelectFile"));
    buttonSelectFile->setText(QStringLiteral("..."));
    buttonSelectFile->setIcon(QIcon(QStringLiteral(":/Resources/Icons/folder-horizontal-open.png")));
    buttonSelectFile->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttonSelectFile->setFixedWidth(buttonSelectFile->sizeHint().width());
    frameGenericValue->layout()->addWidget(buttonSelectFile);
    frameAddress = makeFrame("frameAddress", "labelAddress", QStringLiteral("Address:  "), &labelAddress,
                             "editBoxAddress", &editBoxAddress, true);
    frameEndAddr = makeFrame("frameEndAddr", "labelEndAddr", QStringLiteral("End Address: "), &labelEndAddr,
                             "editBoxEndAddr", &editBoxEndAddr, true);
    frameSize =
        makeFrame("frameSize", "labelSize", QStringLiteral("Size:  "), &labelSize, "editBoxSize", &editBoxSize, true);
    layout->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
}

void CGenericMemoryDialog::_InitDialog()
{
    GUI_InitDialog(this);
    setModal(true);
    resize(55 * GUI_GetTextWidth(FONT_APP, QStringLiteral("0")), height());
    int widest = 0;
    // The four labels get the width of the widest text plus 10 pixels, so that the edit boxes
    // start at the same position.
    for (QLabel* l : {labelFile, labelAddress, labelEndAddr, labelSize})
        widest = qMax(widest, labelFile->fontMetrics().horizontalAdvance(l->text()));
    for (QLabel* l : {labelFile, labelAddress, labelEndAddr, labelSize})
        l->setMinimumWidth(widest + 10);
    int h = INT_MAX;
    for (QFrame* f : {frameGenericValue, frameAddress, frameEndAddr, frameSize})
        h = qMin(h, f->sizeHint().height());
    frameGenericValue->setFixedHeight(h + 1);
    for (QFrame* f : {frameAddress, frameEndAddr, frameSize})
        f->setFixedHeight(h);
    buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    editBoxGenVal->setFocus();
}

void CGenericMemoryDialog::_ConnectSignals()
{
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &CGenericMemoryDialog::OnButtonLoadSaveClicked);
    connect(buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &CGenericMemoryDialog::OnButtonCancelClicked);
    connect(buttonSelectFile, &QToolButton::clicked, this, &CGenericMemoryDialog::OnButtonSelectFileClicked);
    // textEdited fires for typing but not for setText. The address and size handlers write into
    // each other's fields with setText; with textChanged those writes would call the handlers in a
    // circle. For the same reason SetStartAddress and SetNumBytes call the handlers themselves.
    connect(editBoxGenVal, &QLineEdit::textEdited, this, &CGenericMemoryDialog::OnEditboxGenericValTextChanged);
    connect(editBoxAddress, &QLineEdit::textEdited, this, &CGenericMemoryDialog::OnEditboxStartAddrTextChanged);
    connect(editBoxEndAddr, &QLineEdit::textEdited, this, &CGenericMemoryDialog::OnEditboxEndAddrTextChanged);
    connect(editBoxSize, &QLineEdit::textEdited, this, &CGenericMemoryDialog::OnEditboxNumBytesTextChanged);
}

void CGenericMemoryDialog::_LoadSettings()
{
    m_SavePath = AppSettings::GetValue(g_Groups, QStringLiteral("DefaultDirSave"), _DefaultPath()).toString();
    m_LoadPath = AppSettings::GetValue(g_Groups, QStringLiteral("DefaultDirOpen"), _DefaultPath()).toString();
}

void CGenericMemoryDialog::_SaveSettings()
{
    AppSettings::SetValue(g_Groups, QStringLiteral("DefaultDirSave"), m_SavePath);
    AppSettings::SetValue(g_Groups, QStringLiteral("DefaultDirOpen"), m_LoadPath);
}

// ---------------------------------------------------------------- values

void CGenericMemoryDialog::SetGenericValue(const QString& value)
{
    // The member is set first because _UpdateControls, which SetNumBytes also runs, reads it to
    // judge the file and may copy it into the field.
    m_GenericValue = value;
    editBoxGenVal->setText(value);
    if (Mode == MEMORY_DIALOG_LOAD) {
        // When loading, the file gives the size; a missing file or a folder gives 0.
        const QFileInfo info(value);
        SetNumBytes(info.isFile() ? U64(info.size()) : 0);
    }
    _UpdateControls();
}

void CGenericMemoryDialog::SetStartAddress(U64 addr)
{
    editBoxAddress->setText(_Upper(addr));
    OnEditboxStartAddrTextChanged(editBoxAddress->text());
}

void CGenericMemoryDialog::SetNumBytes(U64 count)
{
    editBoxSize->setText(TextUtil::FormatHex(count, 0, false, false).toLower());
    OnEditboxNumBytesTextChanged(editBoxSize->text());
}

U64 CGenericMemoryDialog::GetStartAddress() const { return _ReadHex(editBoxAddress->text()); }

U64 CGenericMemoryDialog::GetNumBytes() const { return _ReadHex(editBoxSize->text()); }

// The end after the start and the size: inclusive, empty when there is none or it would not fit.
void CGenericMemoryDialog::_UpdateEnd()
{
    // The end is the last address in the range, so start 1000 and size 10 (both hex) give 1000 +
    // 10 - 1 = 100F. A size of 0 has no last address, hence the empty field.
    const U64 s = GetStartAddress();
    const U64 n = GetNumBytes();
    if (n != 0 && s < 0xFFFFFFFFFFFFFFFEull - n)
        editBoxEndAddr->setText(_Upper(s + n - 1));
    else
        editBoxEndAddr->clear();
}

void CGenericMemoryDialog::OnEditboxStartAddrTextChanged(const QString&)
{
    _UpdateEnd();
    _UpdateControls();
}

void CGenericMemoryDialog::OnEditboxNumBytesTextChanged(const QString&)
{
    // A size of 0, or one that does not read, shows the start itself as the end; _UpdateEnd would
    // empty the field instead.
    if (GetNumBytes() == 0)
        editBoxEndAddr->setText(_Upper(GetStartAddress()));
    else
        _UpdateEnd();
    _UpdateControls();
}

void CGenericMemoryDialog::OnEditboxEndAddrTextChanged(const QString&)
{
    // A typed end keeps the start and changes the size. Both ends count, hence the + 1: start 1000
    // and end 100F (hex) give F + 1 = 10. An end below the start empties the size, which then
    // reads as 0. An empty end counts as address 0.
    const U64 s = GetStartAddress();
    const U64 e = _ReadHex(editBoxEndAddr->text());
    if (e < s)
        editBoxSize->clear();
    else
        editBoxSize->setText(_Upper(e - s + 1));
    _UpdateControls();
}

void CGenericMemoryDialog::OnEditboxGenericValTextChanged(const QString& text)
{
    m_GenericValue = text;
    _UpdateControls();
}

void CGenericMemoryDialog::_UpdateControls()
{
    // Mode indexes the table below, so a value outside the range from load to fill must return
    // before it is used.
    if (Mode < MEMORY_DIALOG_LOAD || Mode > MEMORY_DIALOG_FILL)
        return;
    const QFileInfo info(m_GenericValue);
    const bool exists = info.exists() && info.isFile();
    const bool dataFile = FileUtil::IsProgramFile(m_GenericValue);
    const QString ext = FileUtil::GetExtension(m_GenericValue);
    // The rows must stand in the order of the mode values: load, save, fill. A new mode needs a
    // row here and a wider range check above.
    static const struct
    {
        const char* Title;
        const char* Ok;
        const char* Label;
        const char* Icon;
    } modes[] = {{"Load Memory Data", "Load", "File:", "drive-upload.png"},
                 {"Save Memory Data", "Save", "File:", "drive-download.png"},
                 {"Fill Memory", "Fill", "Fill Value:", "document--pencil.png"}};
    const auto& m = modes[Mode];
    setWindowTitle(QString::fromLatin1(m.Title));
    setWindowIcon(GUI_GetIcon(QString::fromLatin1(m.Icon)));
    buttonSelectFile->setVisible(Mode != MEMORY_DIALOG_FILL);
    QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok);
    ok->setText(QString::fromLatin1(m.Ok));
    labelFile->setText(QString::fromLatin1(m.Label));
    editBoxSize->setEnabled(Mode != MEMORY_DIALOG_LOAD);
    editBoxEndAddr->setEnabled(Mode != MEMORY_DIALOG_LOAD);
    // Loading needs an existing file that IsProgramFile accepts. Saving needs the extension "bin",
    // whether or not the file exists. Filling sets no condition on the value.
    if (Mode == MEMORY_DIALOG_LOAD)
        ok->setEnabled(exists && dataFile);
    else if (Mode == MEMORY_DIALOG_SAVE)
        ok->setEnabled(ext == QLatin1String("bin"));
    else
        ok->setEnabled(true);
    // While the user types in the field, its text is already in m_GenericValue; writing it back
    // would move the cursor to the end.
    if (!editBoxGenVal->hasFocus())
        editBoxGenVal->setText(m_GenericValue);
    editBoxGenVal->setToolTip(m_GenericValue);
}

// ---------------------------------------------------------------- buttons

void CGenericMemoryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    GUI_CenterOnParent(this);
}

void CGenericMemoryDialog::OnButtonLoadSaveClicked()
{
    // Each mode remembers its own path: saving when it is not empty, loading when it exists;
    // filling remembers none. The destructor writes both paths to the settings. No data is moved
    // here: the handler sets the result and closes the dialog.
    if (Mode == MEMORY_DIALOG_SAVE && !m_GenericValue.isEmpty())
        m_SavePath = m_GenericValue;
    else if (Mode == MEMORY_DIALOG_LOAD && QFileInfo::exists(m_GenericValue))
        m_LoadPath = m_GenericValue;
    SetResult(1);
    accept();
}

void CGenericMemoryDialog::OnButtonCancelClicked()
{
    SetResult(0);
    reject();
}

void CGenericMemoryDialog::OnButtonSelectFileClicked()
{
    if (Mode == MEMORY_DIALOG_LOAD) {
        const QString path = GUI_GetOpenFileName(this, GUI_GetMainWindow(), QStringLiteral("Load Memory Data from..."),
                                                 m_GenericValue, QStringLiteral("Binary File (*.bin)"));
        // With the focus back in the field, _UpdateControls leaves its text alone, so it is
        // SetGenericValue that writes the new path there.
        editBoxGenVal->setFocus();
        if (!path.isEmpty())
            SetGenericValue(path);
    } else if (Mode == MEMORY_DIALOG_SAVE) {
        QString path = GUI_GetSaveFileName(this, GUI_GetMainWindow(), QStringLiteral("Save Memory Data to..."),
                                           m_GenericValue, QStringLiteral("Binary File (*.bin)"));
        editBoxGenVal->setFocus();
        if (path.isEmpty())
            return;
        // When saving, OK is enabled for "bin" alone, so a name without a suffix gets it: "dump"
        // becomes "dump.bin". "dump.txt" stays as chosen, and OK is disabled for it.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".bin");
        SetGenericValue(path);
    }
}
