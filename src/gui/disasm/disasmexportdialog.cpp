/*
 * Builds the export dialog, keeps its inputs consistent and writes the chosen export once it is
 * accepted. GetExportSettings gathers the widgets into one struct, which both Validate and accept
 * read. accept then takes one of two paths: a table goes through the range, decode and write
 * functions of disasmcsv.h, assembler source through ExportAsmFile. The latter installs callbacks
 * that report into file-level variables; these, like the test date and version, are shared by all
 * instances, so assembler exports must not overlap. The destructor stores directory and format for
 * the next use, but only after an accept.
 */
#include "gui/disasm/disasmexportdialog.h"

#include "device/coremodule.h"
#include "foundation/diag.h"
#include "foundation/log.h"
#include "gui/disasm/asmexport.h"
#include "gui/framework/statusbar.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/widgetutil.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Invalid until a test sets it, and GetDefaultFileName then takes the current date.
QDate g_TestDate;
// Emptied when an assembler export starts and filled by _OnExportMessage; the last entry may
// become the failure text.
QStringList g_ExportMessages;
U32 g_TestVersion = 0;

// The constructor reads and the destructor writes under this path, so a change here makes earlier
// stored values unreachable.
QStringList _Groups() { return {QStringLiteral("AppData"), QStringLiteral("DisassemblyExportDialog")}; }

// Parses an unsigned hexadecimal text with an optional "0x"; false when it is none.
bool _ParseHex(const QString& text, U32* value)
{
    QString t = text.trimmed();
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    // Parsed in 64 bits so that a too large value is refused instead of cut: "FFFFFFFF" passes,
    // "100000000" parses but fails the limit. Empty text leaves ok false, and *value is then
    // untouched.
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, 16);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *value = U32(v);
    return true;
}

// Starts at -1, which no reported percentage equals, so the first report of an export always
// reaches the status bar.
int g_LastPercent = -1;

// Repeated reports of the same percentage return early, which spares the status bar and the event
// loop when the module reports often.
void _OnExportProgress(U32 percent, float)
{
    if (int(percent) == g_LastPercent)
        return;
    g_LastPercent = int(percent);
    CStatusBar::ProgressStep(int(percent));
    // Lets the window repaint during the long export, while clicks and keys wait until later, so
    // the user cannot start another command in the middle of it. Timers still fire here, so code
    // on a timer can run during an export.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Copies the text into the log and the list, so nothing here depends on the module's buffer after
// the call.
void _OnExportMessage(const char* text, int)
{
    LOG_InfoMsg(QStringLiteral("Disassembly export: ") + QString::fromUtf8(text));
    g_ExportMessages << QString::fromUtf8(text);
}

} // namespace

U32 CDisassemblyExportDialog::GetVersionNumber() { return g_TestVersion ? g_TestVersion : TAVRIN_VERSION_NUMBER; }

void CDisassemblyExportDialog::SetVersionForTests(U32 version) { g_TestVersion = version; }

// The text with each line end as CR LF, converted block by block (a whole program's source is large).
static bool _WriteCrLf(QIODevice& file, const char* text, QString* error)
{
    QByteArray block;
    block.reserve(1 << 20);
    // Each pass takes one line: "a\nb" is written as "a\r\nb", and a last line without a line end
    // gets none. An empty text writes nothing and counts as success.
    for (const char* p = text; *p;) {
        const char* nl = std::strchr(p, '\n');
        const char* e = nl ? nl : p + std::strlen(p);
        block.append(p, e - p);
        if (nl)
            block.append("\r\n", 2);
        p = nl ? nl + 1 : e;
        // p already points past the line, so !*p flushes the remainder at the end of the text. A
        // block can exceed 1 MiB by the length of its last line.
        if (block.size() >= (1 << 20) || !*p) {
            if (!FileUtil::WriteAll(file, block, error))
                return false;
            // Keeps the reserved capacity, so that the next block is filled without allocating
            // again.
            block.resize(0);
        }
    }
    return true;
}

// Runs in a fixed order: resolve the path, install the callbacks, create the context, print the
// source into memory, write it, free the context and remove the callbacks. Only the check at the
// top returns early; every later failure falls through to the common cleanup, which ends the
// progress display.
bool CDisassemblyExportDialog::ExportAsmFile(QString path, QString* error)
{
    if (path.isEmpty())
        path = GetOutputFilePath();
    // Serves both DIAG_GetText calls; each result is copied into a QString before the buffer is
    // used again.
    char buffer[512];
    ELF_CTX* elf = ELF_GetLoadedContext();
    // When both the path and the program are missing, the message names the missing program.
    if (path.isEmpty() || !elf) {
        if (error)
            *error = !elf ? QStringLiteral("cannot export disassembly data: no program file open")
                          : DISASM_InvalidPathText(path);
        return false;
    }
    ASMEXP_OPTIONS options;
    options.Flags = 1;
    options.MaxFuncAlign = 4;
    options.Version = GetVersionNumber();
    // Set before ASMEXP_Create, so that messages from building the context are captured as well as
    // those from printing.
    ASMEXP_LogCallback = _OnExportMessage;
    ASMEXP_ProgressCallback = _OnExportProgress;
    g_LastPercent = -1;
    g_ExportMessages.clear();
    CStatusBar::ProgressStart(0, 100, QString::fromUtf8(DIAG_GetText(108, buffer, sizeof buffer)));
    ASMEXP_CONTEXT* context = nullptr;
    bool ok = false;
    QString reason;
    const QByteArray program = FileUtil::GetFileName(ELFAPI_GetProgramFileName()).toUtf8();
    // Both module calls report success as 0. If either one fails, no file has been opened yet, and
    // reason stays empty so that the module's last message is used below.
    if (ASMEXP_Create(elf, program.constData(), options, &context) == 0) {
        const char* text = nullptr;
        const QByteArray target = path.toUtf8();
        // The text comes from the context, so it is written completely before ASMEXP_Free.
        if (ASMEXP_Print(context, target.constData(), &text) == 0 && text) {
            // A failed write leaves any earlier file as it was.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                reason = file.errorString();
            else if (!_WriteCrLf(file, text, &reason))
                file.cancelWriting();
            // A failed open skips the commit and keeps its own reason. After cancelWriting,
            // QSaveFile refuses to commit and drops its temporary file, so a partial text never
            // replaces the target.
            ok = file.isOpen() && FileUtil::CommitSaveFile(file, &reason);
        }
        ASMEXP_Free(context);
    }
    ASMEXP_LogCallback = nullptr;
    ASMEXP_ProgressCallback = nullptr;
    CStatusBar::ProgressEnd();
    // The failure text is taken from the file error first, then from the module's last message,
    // then from a fixed sentence. With no messages the index is -1, for which value() returns that
    // fixed sentence.
    if (ok) {
        LOG_InfoMsg(QString::fromUtf8(
            DIAG_GetText(103, buffer, sizeof buffer, QFileInfo(path).absoluteFilePath().toUtf8().constData())));
        m_DefaultDir = FileUtil::GetDirectory(path);
    } else if (error) {
        // The module says what it could not build in its own messages.
        *error = DISASM_ExportFailureText(
            path, !reason.isEmpty() ? reason
                                    : g_ExportMessages.value(g_ExportMessages.size() - 1,
                                                             QStringLiteral("the assembler source could not be made")));
    }
    return ok;
}

QStringList CDisassemblyExportDialog::GetLastExportMessages() { return g_ExportMessages; }

void CDisassemblyExportDialog::SetDateForTests(const QDate& date) { g_TestDate = date; }

// Creates the widgets first, then fills the function list, connects the signals and last applies
// the stored settings, so the handlers find every widget in place.
CDisassemblyExportDialog::CDisassemblyExportDialog(QWidget* parent)
    : CDialog(parent)
{
    setObjectName(QStringLiteral("DisassemblyExportDialog"));
    setWindowTitle(QStringLiteral("Export Disassembly Data"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 10);

    // Format and entity buttons have different group boxes as parents. Qt makes radio buttons
    // exclusive per parent, so the two choices stay independent.
    auto* format = new QGroupBox(QStringLiteral("Format"), this);
    auto* formatRow = new QHBoxLayout(format);
    m_Csv = new QRadioButton(QStringLiteral("CSV"), format);
    m_Csv->setObjectName(QStringLiteral("radioButtonCSV"));
    m_Asm = new QRadioButton(QStringLiteral("Assembly Code"), format);
    m_Asm->setObjectName(QStringLiteral("radioButtonText"));
    formatRow->addWidget(m_Csv);
    formatRow->addWidget(m_Asm);
    layout->addWidget(format);

    m_EntityBox = new QGroupBox(QStringLiteral("Entity"), this);
    m_EntityBox->setObjectName(QStringLiteral("groupBoxEntity"));
    auto* entities = new QVBoxLayout(m_EntityBox);
    m_Program = new QRadioButton(QStringLiteral("Whole Program"), m_EntityBox);
    m_Function = new QRadioButton(QStringLiteral("Particular Function"), m_EntityBox);
    m_Range = new QRadioButton(QStringLiteral("Address Range"), m_EntityBox);
    m_Program->setObjectName(QStringLiteral("radioButtonAllFunctions"));
    m_Function->setObjectName(QStringLiteral("radioButtonFunction"));
    m_Range->setObjectName(QStringLiteral("radioButtonAddrRange"));
    for (QRadioButton* b : {m_Program, m_Function, m_Range})
        entities->addWidget(b);
    // Set before the signals are connected, so no handler runs yet on a half-built dialog.
    m_Function->setChecked(true);
    layout->addWidget(m_EntityBox);

    m_SettingBox = new QGroupBox(QStringLiteral("Function"), this);
    m_SettingBox->setObjectName(QStringLiteral("groupBoxSetting"));
    auto* setting = new QVBoxLayout(m_SettingBox);
    // The function row and the range row share one group box; OnExportEntityChanged shows one of
    // them and retitles the box.
    m_FunctionRow = new QWidget(m_SettingBox);
    auto* fnRow = new QHBoxLayout(m_FunctionRow);
    fnRow->setContentsMargins(0, 0, 0, 0);
    m_Functions = new QComboBox(m_FunctionRow);
    m_Functions->setObjectName(QStringLiteral("comboBoxFunction"));
    m_Functions->setEditable(true);
    m_Functions->setMinimumWidth(30);
    fnRow->addWidget(m_Functions);
    m_RangeRow = new QWidget(m_SettingBox);
    auto* rangeRow = new QHBoxLayout(m_RangeRow);
    rangeRow->setContentsMargins(0, 0, 0, 0);
    rangeRow->setSpacing(8);
    m_Start = new QLineEdit(m_RangeRow);
    m_Start->setObjectName(QStringLiteral("editBoxStartAddr"));
    m_End = new QLineEdit(m_RangeRow);
    m_End->setObjectName(QStringLiteral("editBoxEndAddr"));
    rangeRow->addWidget(m_Start);
    rangeRow->addWidget(new QLabel(QStringLiteral("to"), m_RangeRow));
    rangeRow->addWidget(m_End);
    setting->addWidget(m_FunctionRow);
    setting->addWidget(m_RangeRow);
    layout->addWidget(m_SettingBox);

    auto* output = new QGroupBox(QStringLiteral("Output File"), this);
    auto* fileRow = new QHBoxLayout(output);
    m_File = new QLineEdit(output);
    m_File->setObjectName(QStringLiteral("editBoxFile"));
    auto* select = new QToolButton(output);
    select->setObjectName(QStringLiteral("buttonSelectFile"));
    select->setText(QStringLiteral("..."));
    fileRow->addWidget(m_File);
    fileRow->addWidget(select);
    layout->addWidget(output);
    layout->addSpacing(6);
    m_Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_Buttons);
    GUI_InitDialog(this);

    QStringList names;
    // Functions that share a name appear once, because the export receives only the name and could
    // not tell the entries apart.
    QSet<QString> seen;
    for (ELF_SYM_HANDLE h : ELFAPI_GetFuncs()) {
        const QString name = ELFAPI_GetSymName(h, 2);
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    }
    // Sorted before use, since the combo box and its completer both take their order from this
    // list.
    TextUtil::SortCaseInsensitive(names);
    m_Functions->addItems(names);
    m_Functions->setCompleter(new QCompleter(names, m_Functions));

    // Single shot, and started again only after Validate returns: the 100 ms count from the end of
    // a check, so slow file checks cannot pile up.
    m_ValidateTimer = new QTimer(this);
    m_ValidateTimer->setSingleShot(true);
    m_ValidateTimer->setInterval(100);
    connect(m_ValidateTimer, &QTimer::timeout, this, [this] {
        Validate();
        m_ValidateTimer->start();
    });
    // A change of entity toggles two buttons, one off and one on; reacting only to the one
    // switched on handles the change once.
    for (QRadioButton* b : {m_Program, m_Function, m_Range})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                OnExportEntityChanged();
        });
    connect(select, &QToolButton::clicked, this, &CDisassemblyExportDialog::OnButtonSelectFileClicked);
    connect(m_Csv, &QRadioButton::clicked, this, &CDisassemblyExportDialog::OnRadioButtonFormatChanged);
    connect(m_Buttons, &QDialogButtonBox::accepted, this, &CDisassemblyExportDialog::accept);
    connect(m_Buttons, &QDialogButtonBox::rejected, this, &CDisassemblyExportDialog::reject);

    m_DefaultDir = AppSettings::GetValue(_Groups(), QStringLiteral("DefaultDirectory"), QString()).toString();
    // First use opens on the assembler source; only a stored "CSV" selects the table.
    const QString stored = AppSettings::GetValue(_Groups(), QStringLiteral("OutputFormat"), QString()).toString();
    (stored == m_Csv->text() ? m_Csv : m_Asm)->setChecked(true);
    // Both handlers are called directly, as the function button was checked before the connections
    // existed and setChecked does not emit clicked. For assembler source the second call also
    // moves the entity to the whole program.
    OnExportEntityChanged();
    OnRadioButtonFormatChanged();
}

// A cancelled dialog leaves the stored settings alone. An accepted one stores them even when its
// export failed.
CDisassemblyExportDialog::~CDisassemblyExportDialog()
{
    if (m_Accepted) {
        AppSettings::SetValue(_Groups(), QStringLiteral("DefaultDirectory"), m_DefaultDir);
        AppSettings::SetValue(_Groups(), QStringLiteral("OutputFormat"), IsCsv() ? m_Csv->text() : m_Asm->text());
    }
}

void CDisassemblyExportDialog::SetAddrRange(U32 start, U32 end)
{
    // Upper-casing raises the prefix along with the digits, so it is put back: "0x1a0" becomes
    // "0X1A0" and then "0x1A0". X is no hexadecimal digit, so only the prefix can match.
    m_Start->setText(TextUtil::FormatHex(start, 0, true).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x")));
    m_End->setText(TextUtil::FormatHex(end, 0, true).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x")));
}

// The end is exclusive: 0x100 to 0x180 gives 0x80 bytes. An unreadable field gives the range (0,
// 0), and an end at or below the start gives length 0.
CAddrRange CDisassemblyExportDialog::GetAddrRange() const
{
    U32 start = 0, end = 0;
    if (!_ParseHex(m_Start->text(), &start) || !_ParseHex(m_End->text(), &end))
        return CAddrRange(0, 0);
    return CAddrRange(start, end > start ? end - start : 0);
}

int CDisassemblyExportDialog::GetEntity() const
{
    return m_Range->isChecked() ? DISASM_EXPORT_RANGE : m_Function->isChecked() ? DISASM_EXPORT_FUNCTION : 0;
}

void CDisassemblyExportDialog::SetEntity(int entity)
{
    (entity == DISASM_EXPORT_RANGE      ? m_Range
     : entity == DISASM_EXPORT_FUNCTION ? m_Function
                                        : m_Program)
        ->setChecked(true);
}

QString CDisassemblyExportDialog::GetOutputFilePath() const { return CFileFinder::ExpandPath(m_File->text()); }

void CDisassemblyExportDialog::SetOutputFilePath(const QString& path) { m_File->setText(path); }

QString CDisassemblyExportDialog::GetFunctionName() const { return m_Functions->currentText(); }

void CDisassemblyExportDialog::SelectFunction(const QString& name)
{
    const int index = m_Functions->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_Functions->setCurrentIndex(index);
}

// A snapshot of the widgets at the time of the call. The end is rebuilt from start and length, so
// reversed input such as 0x200 to 0x100 comes back as 0x200 to 0x200, which Validate rejects as
// empty.
DISASM_EXPORT_SETTINGS CDisassemblyExportDialog::GetExportSettings() const
{
    DISASM_EXPORT_SETTINGS s;
    s.Entity = GetEntity();
    s.Path = GetOutputFilePath();
    s.Function = GetFunctionName();
    const CAddrRange r = GetAddrRange();
    s.Start = r.Addr;
    // Added in 64 bits so that the sum cannot wrap; an end of exactly 2^32 would be passed on as
    // 0.
    const U64 end = U64(r.Addr) + r.NumBytes;
    s.End = end >= (U64(1) << 32) ? 0 : U32(end);
    return s;
}

QString CDisassemblyExportDialog::GetDefaultFileName() const
{
    const QDate date = g_TestDate.isValid() ? g_TestDate : QDate::currentDate();
    return QStringLiteral("Tavrin_Disassembly_") + TextUtil::FormatDateShort(date) +
           (IsCsv() ? QStringLiteral(".csv") : QStringLiteral(".asm"));
}

// Starts from the home directory when no directory is stored. If the full path cannot be written,
// the bare file name is returned and the user picks the folder.
QString CDisassemblyExportDialog::GetDefaultOutputPath() const
{
    const QString dir = m_DefaultDir.isEmpty() ? QDir::homePath() : m_DefaultDir;
    const QString path = dir + QLatin1Char('/') + GetDefaultFileName();
    return DISASM_CanWriteFile(path) ? path : GetDefaultFileName();
}

bool CDisassemblyExportDialog::IsCsv() const { return m_Csv->isChecked(); }

void CDisassemblyExportDialog::SetCsv(bool csv)
{
    (csv ? m_Csv : m_Asm)->setChecked(true);
    // setChecked does not emit clicked, so the extension and the entity box are updated by this
    // direct call.
    OnRadioButtonFormatChanged();
}

// Runs from the timer as well as from the handlers, and reaches the disk each time through
// DISASM_CanWriteFile. A function name is not checked here: OK stays enabled, and
// DISASM_GetExportRanges deals with a name that has no range.
bool CDisassemblyExportDialog::Validate()
{
    const DISASM_EXPORT_SETTINGS s = GetExportSettings();
    const bool file = DISASM_CanWriteFile(s.Path);
    bool ok = false;
    if (s.Entity == DISASM_EXPORT_PROGRAM || s.Entity == DISASM_EXPORT_FUNCTION)
        ok = file;
    else if (s.Entity == DISASM_EXPORT_RANGE)
        ok = file && s.Start < s.End;
    m_Buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
    return ok;
}

// Hides the row that does not apply before adjustSize, so that the dialog shrinks to what is
// visible.
void CDisassemblyExportDialog::OnExportEntityChanged()
{
    const int entity = GetEntity();
    m_FunctionRow->setVisible(entity != DISASM_EXPORT_RANGE);
    m_RangeRow->setVisible(entity == DISASM_EXPORT_RANGE);
    m_SettingBox->setVisible(entity != DISASM_EXPORT_PROGRAM);
    m_SettingBox->setTitle(entity == DISASM_EXPORT_RANGE ? QStringLiteral("Address Range")
                                                         : QStringLiteral("Function"));
    adjustSize();
    Validate();
}

void CDisassemblyExportDialog::OnRadioButtonFormatChanged()
{
    // Only the file's extension follows the format: a folder named like one keeps its name.
    const QString path = m_File->text();
    const QString from = IsCsv() ? QStringLiteral(".asm") : QStringLiteral(".csv");
    // Switching to CSV turns "x.asm" into "x.csv". The comparison is case-sensitive, and any other
    // ending, such as ".s", stays as typed.
    if (path.endsWith(from))
        m_File->setText(path.left(path.size() - from.size()) +
                        (IsCsv() ? QStringLiteral(".csv") : QStringLiteral(".asm")));
    // Assembler source covers the whole program only. If another entity was checked, this triggers
    // OnExportEntityChanged, which also validates.
    if (!IsCsv())
        m_Program->setChecked(true);
    m_EntityBox->setEnabled(IsCsv());
    m_SettingBox->setVisible(IsCsv() && GetEntity() != DISASM_EXPORT_PROGRAM);
    adjustSize();
}

void CDisassemblyExportDialog::OnButtonSelectFileClicked()
{
    const QString chosen =
        GUI_GetSaveFileName(GUI_GetMainWindow(), this, QStringLiteral("Export Disassembly Data"), GetOutputFilePath(),
                            IsCsv() ? QStringLiteral("*.csv") : QStringLiteral("*.s *.asm"));
    // A null string means that no file was chosen and keeps the current path.
    if (!chosen.isNull())
        m_File->setText(chosen);
    Validate();
}

void CDisassemblyExportDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // A path set before the dialog is shown is kept; the default is computed only now, when the
    // format is known.
    if (m_File->text().isEmpty())
        m_File->setText(GetDefaultOutputPath());
    Validate();
    // The first start of the repeating check; from here its timeout handler restarts it.
    m_ValidateTimer->start();
}

// Closes the dialog whether or not the export succeeds; the caller learns the outcome from
// GetExportError. The settings are read once at the start, so both paths work on the same values
// even if a widget changes later.
void CDisassemblyExportDialog::accept()
{
    const DISASM_EXPORT_SETTINGS s = GetExportSettings();
    m_DefaultDir = FileUtil::GetDirectory(s.Path);
    m_Accepted = true;
    hide();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool written = false;
    m_ExportError.clear();
    if (IsCsv()) {
        const QList<CAddrRange> ranges = DISASM_GetExportRanges(s);
        // Decodes all ranges into the text cache before the first row is written.
        DISASM_AnalyzeExportRanges(ranges);
        written = DISASM_WriteCsvFile(s.Path, ranges, DISASM_PROGRESS_FUNC(), &m_ExportError);
    } else {
        written = ExportAsmFile(s.Path, &m_ExportError);
    }
    // Guarantees an empty error after success, whatever the writer left in the string.
    if (written)
        m_ExportError.clear();
    QApplication::restoreOverrideCursor();
    // Comes last, so that code reacting to the acceptance finds the file written and the error
    // text final.
    CDialog::accept();
}
