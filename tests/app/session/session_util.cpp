/*
 * Drives the real main window through debug sessions on QEMU and collects what the application
 * reports. A recorder chains itself into the console output, while helpers write or copy a project
 * into the work directory, open it, start debugging, perform commands and wait until a halt has
 * been fully handled. Reference values come from outside the application: symbol addresses from
 * nm, memory and program counters from gdb on QEMU. A project has to be opened before debugging
 * starts, and the suites release their hooks before the main window's suite is torn down.
 */
#include "session_util.h"

#include "gdb_on_qemu.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/window.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "symbols/symmodel.h"

#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMutexLocker>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace sessiontest {

// Must be paired with Detach: a second Attach in a row would store the recorder as its own m_Next,
// and Post would forward to itself without end.
void CTextRecorder::Attach()
{
    m_Next = HOST_GetConsoleSink();
    HOST_SetConsoleSink(this);
}

// Restores the earlier sink only while this one is still installed, so a sink set later stays in
// place. The recorded texts remain readable.
void CTextRecorder::Detach()
{
    if (HOST_GetConsoleSink() == this)
        HOST_SetConsoleSink(m_Next);
}

void CTextRecorder::Post(const QString& text, const QColor& color, int kind)
{
    {
        QMutexLocker lock(&m_Mutex);
        m_Texts.append(text);
    }
    // Forwarded after the lock is released, so a slow sink does not block threads that record or
    // read texts.
    if (m_Next)
        m_Next->Post(text, color, kind);
}

void CTextRecorder::Print(const QString& text, const QColor& color, int kind)
{
    {
        QMutexLocker lock(&m_Mutex);
        m_Texts.append(text);
    }
    if (m_Next)
        m_Next->Print(text, color, kind);
}

// Status texts join the same list as console texts, which keeps their relative order, but are not
// forwarded.
void CTextRecorder::AddStatus(const QString& text)
{
    QMutexLocker lock(&m_Mutex);
    m_Texts.append(text);
}

QStringList CTextRecorder::Texts() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Texts;
}

void CTextRecorder::Clear()
{
    QMutexLocker lock(&m_Mutex);
    m_Texts.clear();
}

std::string MissingSessionTools()
{
    std::string missing;
    for (const char* tool : {"qemu-system-arm", "gdb-multiarch", "arm-none-eabi-nm"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

// Clicking the button runs the dialog's own handlers, so the result is what a user pressing it
// would get. A dialog without a default button is accepted.
int AnswerWithDefaultButton(QDialog* dialog)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isDefault()) {
            b->click();
            return dialog->result();
        }
    dialog->accept();
    return dialog->result();
}

// Matches prefixes in order, with other texts allowed between them; each text serves one
// expectation at most. With texts "a1", "b", "c" and expected "a", "c", "d", "a" takes "a1", "c"
// skips "b", and "d" runs off the end, so {"d"} is returned. Everything from the first miss on is
// returned, even entries that occur earlier in the texts.
QStringList MissingInOrder(const QStringList& texts, const QStringList& expected)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        while (at < texts.size() && !texts[at].startsWith(expected[i]))
            ++at;
        if (at == texts.size())
            return expected.mid(i);
        ++at;
    }
    return {};
}

unsigned NmAddress(const std::string& elf, const std::string& symbol)
{
    const std::string cmd = "arm-none-eabi-nm " + elf + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    unsigned addr = 0;
    while (p && fgets(line, sizeof line, p)) {
        char name[256] = {};
        char kind = 0;
        unsigned value = 0;
        // Undefined symbols have no address column, so they fail this scan and are skipped. Bit 0
        // marks Thumb code in a function symbol and is cleared: 0x1235 becomes 0x1234. The result
        // stays 0 when the symbol is not found.
        if (std::sscanf(line, "%x %c %255s", &value, &kind, name) == 3 && symbol == name)
            addr = value & ~1u;
    }
    if (p)
        pclose(p);
    return addr;
}

QByteArray GdbBytes(const std::string& elf, unsigned addr, unsigned count)
{
    const std::string commands = "x/" + std::to_string(count) + "xb " + std::to_string(addr) + "\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray bytes;
        for (const std::string& line : devtest::RunGdbOnQemu(elf, commands)) {
            const size_t colon = line.find(':');
            // Data lines look like "0x20000000 <name>: 0x01 0x02"; gdb's other output is skipped,
            // and only the part after the colon holds bytes.
            if (line.rfind("0x", 0) != 0 || colon == std::string::npos)
                continue;
            for (const QByteArray& token : QByteArray::fromStdString(line.substr(colon + 1)).simplified().split(' '))
                if (token.startsWith("0x"))
                    bytes.append(char(token.mid(2).toUInt(nullptr, 16)));
        }
        if (!bytes.isEmpty())
            return bytes;
    }
    return {};
}

// The hook keeps the pointer, so the list must outlive it; null means the titles are not recorded.
void AnswerDialogsWithDefaultButton(QStringList* titles)
{
    GUI_SetDialogHook([titles](QDialog* d) {
        if (titles)
            titles->append(d->windowTitle());
        return AnswerWithDefaultButton(d);
    });
}

// The given lines run before File.Open and must bring their own line ends; the functions follow
// after OnProjectLoad. Returns an empty path if the file cannot be opened for writing.
QString WriteBoardProject(const QString& name, const std::string& elf, const QString& lines, const QString& functions)
{
    const QString path = WorkDir().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                           "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                           "  Project.SetHostIF (\"USB\", \"\");\n"
                           "  Project.SetTargetIF (\"SWD\");\n"
                           "  Project.SetTIFSpeed (\"4 MHz\");\n"
                           "%1"
                           "  File.Open (\"%2\");\n"
                           "}\n%3")
                .arg(lines, QString::fromStdString(elf), functions)
                .toUtf8());
    return path;
}

QString ConsoleLine(const QString& line, int* id)
{
    bool ok = false;
    const ACTION_ROW row = ACTION_FindCommandForLine(line, &ok);
    EXPECT_TRUE(ok) << line.toStdString();
    // Cleared first, so that a result left by an earlier command cannot pass for this one's.
    ACTION_SetResult(int(row.Id), QString());
    ACTION_SetResultValue(int(row.Id), 0);
    ACTION_Trigger(int(row.Id));
    if (id)
        *id = int(row.Id);
    return ACTION_GetResult(int(row.Id));
}

bool StopAfter(const CStopCounter& stops, int id, const QString& arg)
{
    CDevice* device = CDevice::Instance();
    // Counted before the command is performed, so a halt that arrives during the call is not
    // missed.
    const int before = stops.Count;
    if (arg.isEmpty())
        ACTION_Perform(id);
    else
        ACTION_Perform(id, arg);
    return apptest::WaitFor(
        [&] {
            // A halt whose breakpoint condition is still being asked about is not over: a step now is refused.
            return stops.Count > before && device->IsHalted() && device->IsHaltReported() &&
                   !device->IsSrcStepInProgress() && !device->IsAwaitingBPCondition() && !device->IsStepBusy() &&
                   GetDeviceEventCount() == 0;
        },
        30000);
}

// Turns "values-dwarf5.elf" into "values_dwarf5"; a name without ".elf" is kept whole apart from
// its dashes.
std::string ProgramNamePart(const std::string& elf)
{
    std::string name = elf.substr(0, elf.find(".elf"));
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

QString DemoProject()
{
    // The copy is made once per process, and later calls return the same file with whatever tests
    // changed in it. An old copy is removed first because QFile::copy does not overwrite.
    static const QString path = [] {
        const QString copy = WorkDir().filePath(QStringLiteral("demo.vdebug"));
        QFile::remove(copy);
        QFile::copy(QStringLiteral(TAVRIN_DEMO_PROJECT), copy);
        return copy;
    }();
    return path;
}

void CSessionSuite::SetUpTestSuite()
{
    CMainWindowSuite::SetUpTestSuite();
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

void CSessionSuite::TearDownTestSuite()
{
    GUI_SetDialogHook(nullptr);
    CMainWindowSuite::TearDownTestSuite();
}

// The base suite goes first because the status hook needs its main window; the teardown runs in
// the reverse order.
void CStopsSessionSuite::SetUpTestSuite()
{
    CSessionSuite::SetUpTestSuite();
    Stops.RegisterDeviceListener();
    Main->StatusMessageHook = [](const QString& text) { Status.append(text); };
}

void CStopsSessionSuite::TearDownTestSuite()
{
    Main->StatusMessageHook = nullptr;
    Stops.UnregisterDeviceListener();
    CSessionSuite::TearDownTestSuite();
}

void CSessionSuite::StopSession()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return;
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStop")));
    EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
}

// The elf path must be spelled as the application reports it, since the names are compared as
// text. Waiting for the core plugin too keeps a test from going on with the program loaded but the
// core support not ready.
bool CSessionSuite::OpenProgram(const QString& project, const std::string& elf)
{
    Main->OpenProject(project);
    return apptest::WaitFor(
        [&elf] { return ELFAPI_GetProgramFileName() == QString::fromStdString(elf) && CORE_IsPluginInitialized(); },
        20000);
}

bool CSessionSuite::StartDebugging()
{
    CDevice* device = CDevice::Instance();
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
    // The reset reports a halt of its own before the run to the start symbol: the start ends at the halt there,
    // and its completion must have reached the windows before a test continues or counts halts.
    if (!apptest::WaitFor(
            [device] { return device->IsHalted() && device->IsHaltReported() && device->IsStartComplete(); }, 60000))
        return false;
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);
    apptest::Wait(600);
    return true;
}

// The assertions here leave only this function, so a caller has to check HasFatalFailure before
// going on.
void CSessionSuite::ShowAndStartTracing(CWindow* window)
{
    CDevice* device = CDevice::Instance();
    Main->resize(1600, 1000);
    if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
        dock->show();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000));
    ASSERT_TRUE(StartDebugging());
    ASSERT_TRUE(apptest::WaitFor([device] { return device->IsTraceStarted(); }, 10000)) << "trace not started";
}

void CSessionSuite::SaveScreenshot(QWidget* widget, const QString& name)
{
    apptest::Wait(300);
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    widget->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + name + QStringLiteral(".png"));
}

// Runs gdb to a breakpoint at pc, performs the command there and returns the program counter after
// it, or 0 when three attempts print none. The doubled percent sign leaves "%x" for gdb's own
// printf. The whole script has to fit the 256 bytes.
unsigned GdbPcAfter(const std::string& elf, unsigned pc, const char* command)
{
    char commands[256];
    std::snprintf(commands, sizeof commands, "break *0x%x\ncontinue\n%s\nprintf \"PC=%%x\\n\", $pc\n", pc, command);
    for (int attempt = 0; attempt < 3; ++attempt)
        for (const std::string& line : devtest::RunGdbOnQemu(elf, commands))
            if (line.rfind("PC=", 0) == 0)
                return unsigned(std::strtoul(line.c_str() + 3, nullptr, 16));
    return 0;
}

QAction* FileMenuEntry(QMainWindow* window, const char* name)
{
    // Menu titles may carry a mnemonic, as in "&File", so the ampersand is removed before
    // comparing. Entries inside submenus are not searched.
    for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text().remove('&') == QStringLiteral("File"))
            for (QAction* entry : a->menu()->actions())
                if (entry->objectName() == QLatin1String(name))
                    return entry;
    return nullptr;
}

bool DeviceHasBreakpoint(unsigned addr)
{
    for (const BP_INFO& bp : CDevice::Instance()->GetBPList())
        if (bp.InUse && bp.Addr == addr)
            return true;
    return false;
}

} // namespace sessiontest
