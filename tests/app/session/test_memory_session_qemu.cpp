// The memory window of the real main window on the demo program in QEMU, reached through the real probe
// library by IP: after the program ran and halted, the window's bytes over the demo's message (RAM) and over
// main (flash) equal what gdb-multiarch's x/Nxb shows of the same QEMU once the window disconnected, and a
// byte typed into the window is the byte gdb reads there; fills, loads of objcopy images and a save agree with
// gdb's view and its dump. A memory map imported, edited and saved into a project comes back when the project
// is opened again. Screenshots go to build/screenshots/.
#include "app_test_util.h"
#include "device_test_util.h"
#include "qemu_by_ip.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "free_port.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/textedit.h"
#include "gui/memory/memmap.h"
#include "gui/memory/memmapdialog.h"
#include "gui/memory/memorywindow.h"
#include "gui/memory/memusagewindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symmodel.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QWindow>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace sessiontest;

namespace {

enum
{
    ID_SHOW_DATA = 139,
    ID_SHOW_MEMORY_MAP = 140,
    ID_SHOW_MEMORY = 147,
    ID_FILL_MEMORY = 194,
    ID_SAVE_MEMORY = 195,
    ID_LOAD_MEMORY = 196,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// gdb-multiarch's x/Nxb of a running QEMU's gdb port.
QByteArray GdbBytesAt(int port, unsigned addr, unsigned count)
{
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "timeout 60 gdb-multiarch -batch -nx -ex 'set pagination off' -ex 'target remote 127.0.0.1:%d' "
                  "-ex 'x/%uxb 0x%x' %s 2>/dev/null",
                  port, count, addr, g_DemoElf.c_str());
    QByteArray bytes;
    FILE* p = popen(cmd, "r");
    char line[1024];
    while (p && fgets(line, sizeof line, p)) {
        const QByteArray l(line);
        const qsizetype colon = l.indexOf(':');
        if (!l.startsWith("0x") || colon < 0)
            continue;
        for (const QByteArray& token : l.mid(colon + 1).simplified().split(' '))
            if (token.startsWith("0x"))
                bytes.append(char(token.mid(2).toUInt(nullptr, 16)));
    }
    if (p)
        pclose(p);
    return bytes;
}

// Runs a shell command; its exit status.
int RunShell(const QString& cmd) { return std::system(cmd.toLocal8Bit().constData()); }

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The segments of the memory map as name@start+size texts.
QStringList Segments()
{
    QStringList list;
    for (U32 i = 0; i < MEMMAP_GetRegionCount(REGION_SEGMENT); ++i) {
        MEMMAP_REGION* r = nullptr;
        const char* name = nullptr;
        if (MEMMAP_GetRegion(REGION_SEGMENT, i, &r) == 0 && MEMMAP_GetRegionName(r, &name) == 0)
            list << QStringLiteral("%1@%2+%3").arg(QLatin1String(name)).arg(r->Start, 0, 16).arg(r->Size, 0, 16);
    }
    return list;
}

class MemorySession : public apptest::CMainWindowSuite
{
protected:
    static void TearDownTestSuite()
    {
        EndQemu();
        CMainWindowSuite::TearDownTestSuite();
    }
    // The device leaves QEMU before QEMU goes: a device still connected to a killed QEMU counts as connected,
    // and the next connect would keep that dead link.
    static void EndQemu()
    {
        CDevice* dev = CDevice::Instance();
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            devtest::WaitFor([dev] { return !dev->IsConnected(); }, 30000);
        }
        if (s_Qemu > 0) {
            ::kill(s_Qemu, SIGKILL);
            ::waitpid(s_Qemu, nullptr, 0);
            s_Qemu = -1;
        }
    }
    // QEMU with the demo, stopped at its reset, the device connected to its gdb port, halted.
    void Connect()
    {
        EndQemu();
        CDevice* dev = CDevice::Instance();
        ASSERT_TRUE(apptest::ConnectToNewQemuByIp(g_DemoElf, &s_Qemu, &s_Port)) << "cannot reach QEMU by IP";
        devtest::Drain();
        if (!Core::API()) {
            ASSERT_GE(Main->InitCorePlugin(dev->GetCoreId(), false), 0);
        }
    }
    // The demo open as the program, in a new QEMU connected and halted.
    void ConnectToDemo()
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
        const QString elf = QString::fromStdString(g_DemoElf);
        if (ELFAPI_GetProgramFileName() != elf) {
            Main->OpenDataFile(elf);
            ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));
        }
        Connect();
        ASSERT_TRUE(CDevice::Instance()->IsHalted());
    }
    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                          QStringLiteral(".png"));
    }
    // The window's bytes of [addr, addr + count) once every one of them has been read.
    static QByteArray WindowBytes(CMemoryWindow* w, U32 addr, U32 count)
    {
        QByteArray bytes;
        apptest::WaitFor(
            [&] {
                const CMemBuffer& b = w->GetViewBuffer();
                if (!b.pData || addr < b.Addr || U64(addr) + count > U64(b.Addr) + b.NumBytes)
                    return false;
                for (U32 i = 0; i < count; ++i)
                    if (b.pStatus[addr - b.Addr + i] != 0)
                        return false;
                bytes = QByteArray(reinterpret_cast<const char*>(b.pData + (addr - b.Addr)), int(count));
                return true;
            },
            10000);
        return bytes;
    }

    // Show.Memory at the address, and the window's dock widened as a user drags the separator at its right:
    // once the target halted, the call stack and locals beside it widen to their columns and can leave it a
    // few bytes a line. The press on the separator makes the sizes the user's, so nothing widens them again;
    // the offscreen platform leaves the separator where it was, so the width the drag asks for is set as the
    // layout sets it.
    static void ShowMemory(CMemoryWindow* window, U32 addr)
    {
        ACTION_Perform(ID_SHOW_MEMORY, QStringLiteral("0x%1").arg(addr, 8, 16, QLatin1Char('0')));
        CDockWindow* dock = window->GetDock();
        if (!dock || dock->isFloating() || !dock->isVisible())
            return;
        const int extent = Main->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, Main);
        const QPoint from(dock->geometry().right() + 1 + extent / 2, dock->geometry().center().y());
        QTest::mousePress(Main, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(Main, QPoint(dock->geometry().left() + Main->width() / 2, from.y()));
        QTest::mouseRelease(Main, Qt::LeftButton, Qt::NoModifier,
                            QPoint(dock->geometry().left() + Main->width() / 2, from.y()));
        Main->resizeDocks({dock}, {Main->width() / 2}, Qt::Horizontal);
        apptest::WaitFor([dock] { return dock->width() >= Main->width() / 3; }, 5000);
    }

    static pid_t s_Qemu;
    static int s_Port;
};

pid_t MemorySession::s_Qemu = -1;
int MemorySession::s_Port = 0;

} // namespace

TEST_F(MemorySession, WindowBytesAndAnEditMatchGdbOnTheSameQemu)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    const U32 message = NmAddress(g_DemoElf, "g_message");
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(message, 0u);
    ASSERT_NE(mainAddr, 0u);

    Main->OpenDataFile(QString::fromStdString(g_DemoElf));
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    // Symbols first: opened while connected the program would be downloaded.
    Connect();
    // The start-up code copies the initialised data to RAM.
    CDevice* dev = CDevice::Instance();
    // The device's own jobs: the debug commands would download the program first.
    ASSERT_EQ(dev->ContinueAsync(RESUME_MODES(0)), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsHalted(); }, 20000));
    apptest::Wait(500);
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return dev->IsHalted(); }, 20000));
    apptest::Wait(300);

    ASSERT_FALSE(Main->GetMemoryWindows().isEmpty());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().first());
    ASSERT_NE(window, nullptr) << "the numbered memory window is the real one";
    Main->resize(1200, 800);

    // Flash: Show.Memory at main.
    ShowMemory(window, mainAddr);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->IsVisible() && window->GetVisibleByteCount() >= 64; }, 30000));
    apptest::Wait(200);
    window->_GoToAddress(mainAddr, true, true);
    const QByteArray flash = WindowBytes(window, mainAddr, 48);
    ASSERT_EQ(flash.size(), 48);

    // RAM: the demo's message by its name in the address box.
    window->GetAddrBox()->lineEdit()->setText(QStringLiteral("g_message"));
    window->OnAddrBoxEditingFinished();
    EXPECT_EQ(window->GetViewStart(), message);
    EXPECT_EQ(window->GetSelectionLength(), 32u) << "the symbol's size is selected";
    const QByteArray ram = WindowBytes(window, message, 32);
    ASSERT_EQ(ram.size(), 32);
    EXPECT_TRUE(ram.startsWith("Tavrin demo"));

    // Type 5A over the byte after the text's terminator.
    const U32 edited = message + 20;
    window->textEditor->viewport()->setFocus();
    window->ClearSelection();
    window->_SetCursor(edited, 0);
    for (const char* c : {"5", "A"}) {
        QKeyEvent press(QEvent::KeyPress, c[0], Qt::NoModifier, QString::fromLatin1(c));
        if (window->GetEditOverlay()->isVisible())
            QTest::keyClick(window->GetEditOverlay(), c[0]);
        else
            window->OnEditorKeyPressed(&press);
    }
    QTest::keyClick(window->GetEditOverlay(), Qt::Key_Return);
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            U8 b = 0;
            return CDeviceDataManager::Instance()->ReadTargetMem(edited, 1, &b) == 0 && b == 0x5A;
        },
        30000))
        << "the typed byte reached the target";
    window->Repaint();
    apptest::Wait(200);
    EXPECT_EQ(WindowBytes(window, edited, 1), QByteArray(1, char(0x5A)));
    Screenshot("memory_window_session");

    // gdb on the same QEMU once the window's connection ended.
    dev->DisconnectAsync();
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsConnected(); }, 30000));
    QByteArray gdbRam, gdbFlash;
    for (int attempt = 0; attempt < 3 && gdbRam.isEmpty(); ++attempt)
        gdbRam = GdbBytesAt(s_Port, message, 32);
    for (int attempt = 0; attempt < 3 && gdbFlash.isEmpty(); ++attempt)
        gdbFlash = GdbBytesAt(s_Port, mainAddr, 48);
    ASSERT_EQ(gdbRam.size(), 32) << "gdb-multiarch gave no memory";
    ASSERT_EQ(gdbFlash.size(), 48);
    EXPECT_EQ(flash.toHex().toStdString(), gdbFlash.toHex().toStdString());
    QByteArray expected = ram;
    expected[20] = char(0x5A);
    EXPECT_EQ(gdbRam.toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(MemorySession, FillLoadAndSaveAgreeWithGdb)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    ASSERT_TRUE(HaveTool("arm-none-eabi-objcopy"));
    QTemporaryDir work;
    const QString elf = QString::fromStdString(g_DemoElf);
    const QString bin = work.filePath(QStringLiteral("demo.bin"));
    const QString hex = work.filePath(QStringLiteral("demo.hex"));
    const QString srec = work.filePath(QStringLiteral("demo.srec"));
    for (const auto& [format, path] : {std::pair{"binary", bin}, {"ihex", hex}, {"srec", srec}})
        ASSERT_EQ(RunShell(QStringLiteral("arm-none-eabi-objcopy -O %1 %2 %3").arg(QLatin1String(format), elf, path)),
                  0);
    const QByteArray image = ReadFile(bin);
    ASSERT_GT(image.size(), 0);

    if (ELFAPI_GetProgramFileName() != elf) {
        Main->OpenDataFile(elf);
        ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));
    }
    Connect();
    CDevice* dev = CDevice::Instance();
    ASSERT_TRUE(dev->IsHalted());

    // Scratch RAM above the demo's data and below its stack: a fill, then the three images one after another.
    const U32 size = U32(image.size());
    const U32 fillAt = 0x20004000;
    const U32 fillSize = 0x100;
    const U32 step = (size + 0xFF) & ~0xFFu;
    const U32 loads[3] = {fillAt + fillSize, fillAt + fillSize + step, fillAt + fillSize + 2 * step};
    ASSERT_LT(loads[2] + step, 0x2000F000u) << "the demo's image no longer fits the scratch RAM";
    auto targetBytes = [](U32 addr, U32 count) {
        QByteArray b(int(count), 0);
        return CDeviceDataManager::Instance()->ReadTargetMem(addr, count, reinterpret_cast<U8*>(b.data())) == 0
                   ? b
                   : QByteArray();
    };
    auto hexArg = [](U32 v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')); };

    EXPECT_EQ(ACTION_Perform(ID_FILL_MEMORY, hexArg(fillAt), QStringLiteral("0x100"), QStringLiteral("0xA5")), 0);
    EXPECT_TRUE(apptest::WaitFor([&] { return targetBytes(fillAt, fillSize) == QByteArray(int(fillSize), char(0xA5)); },
                                 10000));
    const QString files[3] = {bin, hex, srec};
    for (int i = 0; i < 3; ++i) {
        ACTION_Perform(ID_LOAD_MEMORY, files[i], hexArg(loads[i]));
        // The hex and S-record images leave out what the binary fills between sections.
        EXPECT_TRUE(apptest::WaitFor(
            [&] {
                const QByteArray got = targetBytes(loads[i], size);
                return got.size() == image.size() && got.left(256) == image.left(256) &&
                       got.right(64) == image.right(64);
            },
            20000))
            << files[i].toStdString();
    }

    // Save the binary's copy through the memory window.
    const QString saved = work.filePath(QStringLiteral("saved.bin"));
    ACTION_Perform(ID_SAVE_MEMORY, saved, hexArg(loads[0]), QStringLiteral("0x%1").arg(size, 0, 16));
    ASSERT_TRUE(apptest::WaitFor([&] { return QFileInfo(saved).size() == qint64(size); }, 20000));
    Screenshot("memory_window_fill_load");

    dev->DisconnectAsync();
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsConnected(); }, 30000));
    const QString dumped = work.filePath(QStringLiteral("gdb.bin"));
    const QString gdb = QStringLiteral("timeout 60 gdb-multiarch -batch -nx -ex 'target remote 127.0.0.1:%1' "
                                       "-ex 'dump binary memory %2 0x%3 0x%4' >/dev/null 2>&1")
                            .arg(s_Port)
                            .arg(dumped)
                            .arg(loads[0], 0, 16)
                            .arg(loads[0] + size, 0, 16);
    for (int attempt = 0; attempt < 3 && ReadFile(dumped).isEmpty(); ++attempt)
        RunShell(gdb);
    const QByteArray reference = ReadFile(dumped);
    ASSERT_EQ(reference.size(), image.size()) << "gdb-multiarch dumped nothing";
    EXPECT_EQ(ReadFile(saved), reference) << "the saved range differs from gdb's dump";
    EXPECT_EQ(reference, image);
    const QByteArray gdbFill = GdbBytesAt(s_Port, fillAt, fillSize);
    EXPECT_EQ(gdbFill, QByteArray(int(fillSize), char(0xA5)));
    for (int i = 1; i < 3; ++i) {
        const QByteArray head = GdbBytesAt(s_Port, loads[i], 64);
        EXPECT_EQ(head.toHex().toStdString(), image.left(64).toHex().toStdString()) << files[i].toStdString();
        const QByteArray tail = GdbBytesAt(s_Port, loads[i] + size - 64, 64);
        EXPECT_EQ(tail.toHex().toStdString(), image.right(64).toHex().toStdString()) << files[i].toStdString();
    }
}

TEST_F(MemorySession, ImportedEditedAndSavedMapComesBackWithTheProject)
{
    QTemporaryDir work;
    const QString project = work.filePath(QStringLiteral("map.vdebug"));
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                               "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                               "  File.Open (\"%1\");\n"
                               "}\n")
                    .arg(QString::fromStdString(g_DemoElf))
                    .toUtf8());
    }
    const QString xml = work.filePath(QStringLiteral("map.xml"));
    {
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<MemoryMap>\n"
                "  <MemorySegment name=\"FLASH\" start=\"0x00000000\" size=\"0x40000\" access=\"ReadOnly\"/>\n"
                "  <MemorySegment name=\"RAM\" start=\"0x20000000\" size=\"0x10000\" access=\"Read/Write\"/>\n"
                // A line break in a name would put a command of its own into the project.
                "  <MemorySegment name=\"X);\nFile.Exit (1\" start=\"0x30000000\" size=\"0x10\" "
                "access=\"ReadOnly\"/>\n"
                "</MemoryMap>\n");
    }
    AnswerDialogsWithDefaultButton();
    // The open itself is awaited: the program may be the demo already, from an earlier test.
    bool loaded = false;
    const QMetaObject::Connection load =
        QObject::connect(CProject::Instance(), &CProject::Opened, [&](const QString&) { loaded = true; });
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return loaded && ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    QObject::disconnect(load);
    auto* usage = qobject_cast<CMemoryUsageWindow*>(Main->GetFixedWindow(CMainWindow::WIN_MEMORY_USAGE));
    ASSERT_NE(usage, nullptr) << "the memory usage window is the real one";
    Main->resize(1200, 800);
    Main->ShowWindow(usage, true);
    ASSERT_TRUE(
        apptest::WaitFor([&] { return usage->IsVisible() && MEMMAP_GetRegionCount(REGION_SYMBOL) > 0; }, 30000));
    EXPECT_GT(MEMMAP_GetRegionCount(REGION_SECTION), 0u);

    // The dialog as the user drives it: import, make RAM smaller, save.
    const GUI_FILE_DIALOG_HOOK previousFileDialogs = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString&, const QString&, const QString&) { return xml; });
    QStringList tableNames;
    bool saveOffWithBadRow = false;
    GUI_SetDialogHook([&](QDialog* d) {
        auto* dlg = qobject_cast<CMemMapConfigDialog*>(d);
        if (!dlg)
            return AnswerWithDefaultButton(d);
        dlg->actionImport->trigger();
        dlg->tableWidget->sortItems(1);
        for (int r = 0; r < dlg->tableWidget->rowCount(); ++r)
            tableNames << dlg->tableWidget->item(r, 0)->text();
        for (int r = 0; r < dlg->tableWidget->rowCount(); ++r)
            if (dlg->tableWidget->item(r, 0)->text() == QLatin1String("RAM"))
                dlg->tableWidget->item(r, 2)->setText(QStringLiteral("0x8000"));
        // The imported name is refused: Save is off. Pressed all the same, the row stays out of the file.
        saveOffWithBadRow = !dlg->buttonBox->button(QDialogButtonBox::Save)->isEnabled();
        dlg->buttonBox->button(QDialogButtonBox::Save)->setEnabled(true);
        dlg->buttonBox->button(QDialogButtonBox::Save)->click();
        return dlg->result();
    });
    usage->OnActionEditSegmentsTriggered();
    AnswerDialogsWithDefaultButton();
    GUI_SetFileDialogHook(previousFileDialogs);
    ASSERT_EQ(tableNames.size(), 3) << tableNames.join(',').toStdString();
    EXPECT_TRUE(saveOffWithBadRow);

    const QStringList expected = {QStringLiteral("FLASH@0+40000"), QStringLiteral("RAM@20000000+8000")};
    EXPECT_EQ(Segments(), expected);
    const QString text = QString::fromUtf8(ReadFile(project));
    EXPECT_TRUE(text.contains(QStringLiteral("Target.AddMemorySegment (\"FLASH\", 0x0, 0x40000);")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Target.AddMemorySegment (\"RAM\", 0x20000000, 0x8000);")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("File.Exit"))) << "a name that breaks the line is never written";
    EXPECT_EQ(usage->GetColumnCount(), 3);
    usage->ScaleToFitAllRegions();

    // Opened again, the project's lines rebuild the same segments (closing it took the old ones).
    bool opened = false;
    const QMetaObject::Connection c =
        QObject::connect(CProject::Instance(), &CProject::Opened, [&](const QString&) { opened = true; });
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor([&] { return opened; }, 20000));
    QObject::disconnect(c);
    apptest::Wait(300);
    EXPECT_EQ(Segments(), expected);

    // On the live target: Show.MemoryMap finds main in the map and selects its symbol; the selection hands
    // main's start and size to Show.Data, which brings the memory window there with the target's bytes.
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    Connect();
    if (CDockWindow* dock = usage->GetDock()) {
        dock->setFloating(true);
        dock->resize(720, 460);
    }
    Main->ShowWindow(usage, true);
    apptest::Wait(300);
    ACTION_Perform(ID_SHOW_MEMORY_MAP, QStringLiteral("main"));
    int type = -1;
    U32 first = 0, last = 0;
    ASSERT_TRUE(usage->GetSelection(&type, &first, &last));
    MEMMAP_REGION* sym = nullptr;
    ASSERT_EQ(MEMMAP_GetRegion(type, first, &sym), 0);
    EXPECT_EQ(type, REGION_SYMBOL);
    EXPECT_EQ(sym->Start & ~1ull, mainAddr & ~1u);
    const QStringList data = ACTION_GetArgs(ID_SHOW_DATA);
    ASSERT_EQ(data.size(), 2) << data.join(',').toStdString();
    EXPECT_EQ(data[0].toULongLong(nullptr, 16), sym->Start);
    EXPECT_EQ(data[1].toULongLong(nullptr, 16), sym->Size);
    apptest::Wait(300);
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    usage->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/memory_usage_session.png"));

    ACTION_Trigger(ID_SHOW_DATA); // as its menu entry does, with the arguments the selection left
    ASSERT_FALSE(Main->GetMemoryWindows().isEmpty());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().first());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->IsVisible() && window->GetVisibleByteCount() >= 16; }, 30000));
    EXPECT_EQ(window->GetViewStart() & ~15u, U32(sym->Start) & ~15u);
    const QByteArray shown = WindowBytes(window, U32(sym->Start), 16);
    ASSERT_EQ(shown.size(), 16) << "the memory window read main's bytes from the target";
    QByteArray target(16, 0);
    ASSERT_EQ(CDeviceDataManager::Instance()->ReadTargetMem(U32(sym->Start), 16, reinterpret_cast<U8*>(target.data())),
              0);
    EXPECT_EQ(shown.toHex().toStdString(), target.toHex().toStdString());
    if (CDockWindow* dock = usage->GetDock())
        dock->setFloating(false);
    Screenshot("memory_usage_session_main");
}

// Two hex digits typed over a byte, as a user types them (the first key in the editor, the next ones in the
// item editor it opens, Return at the end): the byte holds what was typed, read back from the target. A
// selected byte is overwritten from its first digit wherever the cursor ended in it; a cursor on the second
// digit writes the first typed digit there and runs on into the next byte.
TEST_F(MemorySession, TwoTypedDigitsWriteTheByteOnTheTarget)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToDemo());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().value(0));
    ASSERT_NE(window, nullptr);
    Main->resize(1200, 800);
    ShowMemory(window, 0x20004000);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->IsVisible() && window->GetVisibleByteCount() >= 64; }, 30000));

    struct CASE
    {
        const char* Name;
        U32 Offset;
        int Nibble;    // where the cursor stands in the byte
        bool Selected; // the byte is selected (the cursor at the selection's end)
        U8 Expected[2];
    } const cases[] = {
        {"cursor on the first digit", 0x00, 0, false, {0xC8, 0x64}},
        {"byte selected, cursor on its second digit", 0x10, 1, true, {0xC8, 0x64}},
        {"cursor on the second digit", 0x20, 1, false, {0x6C, 0x84}},
    };
    const U32 base = 0x20004000;
    QByteArray seed(0x40, char(0x64));
    ASSERT_EQ(CDeviceDataManager::Instance()->WriteMemAsync(
                  base, U32(seed.size()), reinterpret_cast<const U8*>(seed.constData()), 0, 0, 0, nullptr),
              0);
    ASSERT_TRUE(
        apptest::WaitFor([&] { return WindowBytes(window, base + 0x3F, 1) == QByteArray(1, char(0x64)); }, 30000));
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        const U32 addr = base + c.Offset;
        window->textEditor->viewport()->setFocus();
        window->ClearSelection();
        if (c.Selected)
            window->SetSelection(addr, 1);
        window->_SetCursor(addr, c.Nibble);
        // Keys typed while the view's read (after the last case's write) is pending are ignored.
        ASSERT_TRUE(apptest::WaitFor([&] { return !window->IsReadPending(); }, 30000));
        for (const char* key : {"c", "8"}) {
            QWidget* target =
                window->GetEditOverlay()->isVisible() ? window->GetEditOverlay() : window->textEditor->viewport();
            QTest::keyClick(target, key[0]);
        }
        ASSERT_TRUE(window->GetEditOverlay()->isVisible());
        QTest::keyClick(window->GetEditOverlay(), Qt::Key_Return);
        U8 bytes[2] = {};
        EXPECT_TRUE(apptest::WaitFor(
            [&] {
                return CDeviceDataManager::Instance()->ReadTargetMem(addr, 2, bytes) == 0 &&
                       bytes[0] == c.Expected[0] && bytes[1] == c.Expected[1];
            },
            30000))
            << std::hex << int(bytes[0]) << " " << int(bytes[1]);
    }
}

// The memory window's tool bar docked at its least width, between that and the width it asks for, and wider: the Go
// To field stays whole, after its label and wide enough for an address, while the buttons that do not fit go into
// the tool bar's menu. At the least width, with the memory cells focused, a click on the label takes the typed
// keys into the field: the window goes to the typed address and no byte of the target changes.
TEST_F(MemorySession, GoToFieldStaysAtEveryDockWidthAndTakesTheTypedKeys)
{
    ASSERT_NO_FATAL_FAILURE(ConnectToDemo());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().value(0));
    ASSERT_NE(window, nullptr);
    Main->resize(1200, 800);
    const U32 base = 0x20004000;
    ShowMemory(window, base);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->IsVisible() && window->GetVisibleByteCount() >= 16; }, 30000));
    if (!window->actionMemoryShowToolbar->isChecked())
        window->actionMemoryShowToolbar->trigger();
    QToolBar* bar = window->toolBar;
    ASSERT_TRUE(apptest::WaitFor([&] { return bar->isVisible(); }, 5000));
    CDockWindow* dock = window->GetDock();
    ASSERT_TRUE(dock && !dock->isFloating());
    QComboBox* box = window->GetAddrBox();
    QLabel* label = nullptr;
    for (QLabel* l : bar->findChildren<QLabel*>())
        if (l->text().trimmed() == QLatin1String("Go To:"))
            label = l;
    ASSERT_TRUE(label);
    // The dock at its least width (narrower lines lower the cells' least width: asked again until it holds): what
    // the memory cells need, the tool bar asks for no more.
    // The docks beside it give up part of what is asked each time.
    auto DockWidth = [&](int asked) {
        return apptest::WaitFor(
            [&] {
                Main->resizeDocks({dock}, {asked}, Qt::Horizontal);
                return qAbs(dock->width() - asked) <= 2;
            },
            5000);
    };
    int least = 0;
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            Main->resizeDocks({dock}, {1}, Qt::Horizontal);
            const int width = dock->width();
            const bool held = width == least && width == window->minimumSizeHint().width();
            least = width;
            return held;
        },
        10000))
        << least << " " << window->minimumSizeHint().width();
    EXPECT_LE(bar->minimumSizeHint().width(), window->centralWidget()->minimumSizeHint().width());
    const int full = least - bar->width() + bar->sizeHint().width();
    const int address = box->fontMetrics().horizontalAdvance(QStringLiteral("0x20004000"));
    for (const int asked : {least, (least + full) / 2, full + 40}) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(DockWidth(asked)) << dock->width();
        ASSERT_TRUE(apptest::WaitFor([&] { return box->isVisible() && label->isVisible(); }, 5000));
        const QRect field(box->mapTo(bar, QPoint(0, 0)), box->size());
        EXPECT_TRUE(bar->rect().contains(field)) << field.x() << "+" << field.width() << " in " << bar->width();
        EXPECT_GE(field.width(), address);
        EXPECT_LE(label->mapTo(bar, QPoint(label->width(), 0)).x(), field.x());
        const QWidget* ext = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
        if (ext && ext->isVisible()) {
            EXPECT_FALSE(ext->geometry().intersects(field));
        }
    }

    // The least width again, the bytes known, the cells focused by a click.
    ASSERT_TRUE(DockWidth(least)) << dock->width();
    ASSERT_TRUE(apptest::WaitFor([&] { return box->isVisible(); }, 5000));
    const QByteArray seed(0x20, char(0x5A));
    ASSERT_EQ(CDeviceDataManager::Instance()->WriteMemAsync(
                  base, U32(seed.size()), reinterpret_cast<const U8*>(seed.constData()), 0, 0, 0, nullptr),
              0);
    ASSERT_TRUE(apptest::WaitFor([&] { return WindowBytes(window, base + 0x1F, 1) == seed.right(1); }, 30000));
    ASSERT_TRUE(apptest::WaitFor([&] { return !window->IsReadPending(); }, 30000));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    QWidget* cells = window->textEditor->viewport();
    QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier, QPoint(cells->width() / 2, 4));
    ASSERT_TRUE(apptest::WaitFor([&] { return cells->hasFocus() || window->textEditor->hasFocus(); }, 5000));

    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
    ASSERT_TRUE(apptest::WaitFor([&] { return box->hasFocus() || box->lineEdit()->hasFocus(); }, 5000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    QWindow* handle = Main->windowHandle();
    QTest::keyClick(handle, Qt::Key_Home);
    QTest::keyClick(handle, Qt::Key_End, Qt::ShiftModifier);
    for (const char c : QByteArrayLiteral("20004100"))
        QTest::keyClick(handle, c);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_TRUE(apptest::WaitFor([&] { return window->GetViewStart() == base + 0x100; }, 30000))
        << std::hex << window->GetViewStart() << " field " << box->lineEdit()->text().toStdString();
    EXPECT_FALSE(window->GetEditOverlay()->isVisible());
    QByteArray bytes(seed.size(), '\0');
    ASSERT_EQ(
        CDeviceDataManager::Instance()->ReadTargetMem(base, U32(bytes.size()), reinterpret_cast<U8*>(bytes.data())), 0);
    EXPECT_EQ(bytes.toHex().toStdString(), seed.toHex().toStdString());
}

// A memory window follows the project: another project opened does not show the address the first one left
// there, and the first project opened again brings its own address back from its user file.
TEST_F(MemorySession, AnotherProjectDoesNotKeepTheAddressAndTheFirstGetsItsOwnBack)
{
    EndQemu(); // no session of the tests before: opening a project would ask to stop it first
    sessiontest::AnswerDialogsWithDefaultButton();
    const std::string other = TAVRIN_FIRMWARE_DIR "/semihost.elf";
    auto address = [](CMemoryWindow* w) {
        return w->GetStateValueText(w->GetStateKeyId(QStringLiteral("EditorAddress"))).toUInt(nullptr, 16);
    };
    Main->OpenProject(sessiontest::DemoProject());
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    ASSERT_FALSE(Main->GetMemoryWindows().isEmpty());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().first());
    ASSERT_NE(window, nullptr);
    const U32 kept = 0x20000100;
    // Shown and moved as the user file of a session before would: no target needed.
    Main->ShowWindow(window, false);
    ASSERT_TRUE(window->SetStateValue(QStringLiteral("EditorAddress"), QStringLiteral("0x20000100")));
    ASSERT_EQ(address(window), kept);

    const QString project = sessiontest::WriteBoardProject(QStringLiteral("memory_other.vdebug"), other, QString());
    ASSERT_FALSE(project.isEmpty());
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == QString::fromStdString(other); }, 20000));
    EXPECT_NE(address(window), kept) << "the other project shows the first one's address";

    Main->OpenProject(sessiontest::DemoProject());
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    EXPECT_EQ(address(window), kept) << "the project's own address did not come back";
    GUI_SetDialogHook(nullptr);
}
