// The disassembly window in the real main window on the demo program: its rows over every function equal
// arm-none-eabi-objdump -d (texts after the shared normalisation, a label row at each of objdump's
// "<name>:" lines); in QEMU its PC row is gdb-multiarch's $pc after Debug.Start, and its instruction steps
// follow gdb's stepi and nexti. Screenshots go to build/screenshots/disasm_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "objdump_compare.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "gui/disasm/asmexport.h"
#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstackwindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

using namespace sessiontest;

namespace {

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The plugin's form of a cached text: the padded mnemonic back to a tab.
std::string PluginForm(const QString& text)
{
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString raw = blank < 0 ? text : text.left(blank) + QLatin1Char('\t') + text.mid(blank).trimmed();
    return cptest::NormalisePlugin(raw.toStdString());
}

// The PCs gdb-multiarch reaches from main by three stepi, six nexti and two stepi.
std::vector<U32> GdbInstSteps(U32 mainAddr)
{
    std::string commands = "break *0x" + QString::number(mainAddr, 16).toStdString() + "\ncontinue\n";
    for (const char* step :
         {"stepi", "stepi", "stepi", "nexti", "nexti", "nexti", "nexti", "nexti", "nexti", "stepi", "stepi"})
        commands += std::string(step) + "\nprintf \"PC=%x\\n\", $pc\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<U32> pcs;
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands))
            if (line.rfind("PC=", 0) == 0)
                pcs.push_back(U32(std::strtoul(line.c_str() + 3, nullptr, 16)));
        if (pcs.size() == 11)
            return pcs;
    }
    return {};
}

// The fields of a CSV line, quoted ones unquoted with their doubled quotes made single.
QStringList SplitCsv(const QString& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
            fields.last() += line[++i];
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            fields << QString();
        else
            fields.last() += c;
    }
    return fields;
}

// The names of the program's symbols by address (nm; the Thumb bit cleared).
std::map<uint32_t, std::set<std::string>> NamesByAddress(const std::string& elf)
{
    std::map<uint32_t, std::set<std::string>> names;
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {QString::fromStdString(elf)});
    nm.waitForFinished(30000);
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const uint32_t addr = fields.size() == 3 ? fields[0].toUInt(&ok, 16) : 0;
        if (ok)
            names[addr & ~1u].insert(fields[2].toStdString());
    }
    return names;
}

// Goes through objdump's instructions of the program in the window as a user would (Go To each function,
// scrolling on within it): every one is a row with objdump's text, a label row at each "<name>:" line.
void CompareRowsWithObjdump(CDisassemblyWindow* window, const std::string& elf,
                            std::vector<cptest::ObjdumpInst>* out = nullptr)
{
    std::string error;
    const std::vector<cptest::ObjdumpInst> insts = cptest::RunObjdump(elf, error);
    ASSERT_FALSE(insts.empty()) << error;
    std::map<uint32_t, std::set<std::string>> names = NamesByAddress(elf);
    int compared = 0, labels = 0;
    std::string lastFunction;
    for (const cptest::ObjdumpInst& in : insts) {
        if (window->GetRowOfAddr(in.addr) < 0 || in.function != lastFunction) {
            if (in.function != lastFunction)
                window->GoToAddress(in.addr);
            else
                window->SetTopRow(window->GetRowOfAddr(U32(window->GetLastAddr())));
            window->CompletePendingWork();
        }
        const int row = window->GetRowOfAddr(in.addr);
        ASSERT_GE(row, 0) << elf << " " << std::hex << in.addr << " " << in.function;
        EXPECT_FALSE(window->IsHeaderRow(row));
        EXPECT_EQ(PluginForm(Disasm::GetInstText(in.addr)), cptest::NormaliseObjdump(in))
            << elf << " " << std::hex << in.addr << " " << Disasm::GetInstText(in.addr).toStdString();
        // A branch names a symbol its target starts where objdump's "bl 664 <factorial>" names one (of
        // aliases at one address, such as a weak handler and its default, either will do).
        uint32_t target = 0;
        if (cptest::ObjdumpTarget(in, target)) {
            static const QRegularExpression named(QStringLiteral("^[0-9a-f]+ <([^>+]+)>$"));
            const QRegularExpressionMatch m = named.match(QString::fromStdString(in.operands).trimmed());
            const QString text = Disasm::GetInstText(in.addr);
            const qsizetype semicolon = text.lastIndexOf(QStringLiteral("; "));
            const std::string shown = semicolon < 0 ? std::string() : text.mid(semicolon + 2).toStdString();
            if (m.hasMatch())
                EXPECT_TRUE(names[target].count(shown) && names[target].count(m.captured(1).toStdString()))
                    << text.toStdString() << " " << in.operands;
            else
                EXPECT_FALSE(text.contains(QLatin1Char(';'))) << text.toStdString() << " " << in.operands;
        }
        ++compared;
        if (in.function != lastFunction) {
            bool found = false;
            for (int r = row - 1; r >= 0 && window->GetAddrOfRow(r) == in.addr; --r)
                found = found || window->GetLines().Lines[size_t(r)].Text == QString::fromStdString(in.function);
            EXPECT_TRUE(found) << elf << " " << in.function << " at " << std::hex << in.addr;
            ++labels;
            lastFunction = in.function;
        }
    }
    EXPECT_EQ(compared, int(insts.size()));
    EXPECT_GT(labels, 10) << elf;
    if (out)
        *out = insts;
}

class DisasmSession : public CSessionSuite
{
protected:
    static void Screenshot(QWidget* widget, const char* name) { SaveScreenshot(widget, QLatin1String(name)); }
    static CDisassemblyWindow* OpenDemo()
    {
        Main->OpenProject(DemoProject());
        if (!apptest::WaitFor(
                [] {
                    return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) &&
                           CORE_IsPluginInitialized();
                },
                20000))
            return nullptr;
        CDisassemblyWindow* window = CDisassemblyWindow::Instance();
        if (!window)
            return nullptr;
        Main->ShowWindow(window, false);
        if (window->GetDock())
            window->GetDock()->resize(700, 420);
        window->resize(700, 400);
        apptest::Wait(100);
        return window;
    }
    // Whether the window's label rows of the address hold the name.
    static bool HasLabel(CDisassemblyWindow* w, U32 addr, const QString& name)
    {
        const int row = w->GetRowOfAddr(addr);
        for (int r = row - 1; r >= 0 && w->GetAddrOfRow(r) == addr; --r)
            if (w->GetLines().Lines[size_t(r)].Text == name)
                return true;
        return false;
    }
};

TEST_F(DisasmSession, RowsEqualObjdumpOverEveryFunction)
{
    ASSERT_TRUE(HaveTool("arm-none-eabi-objdump"));
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WINSVC_GetDisassembly(), window) << "the window serves the command handlers";
    EXPECT_FALSE(window->IsEmpty());

    // The optimised demo and the C++ fixture first, then the demo again for the rest of the test.
    for (const char* other : {"/c-O2-dwarf5.elf", "/cpp-dwarf5.elf"}) {
        const QString path = QStringLiteral(TAVRIN_FIRMWARE_DIR) + QLatin1String(other);
        Main->OpenDataFile(path);
        ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == path; }, 20000)) << other;
        CompareRowsWithObjdump(window, path.toStdString());
    }
    Main->OpenDataFile(QString::fromStdString(g_DemoElf));
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    std::vector<cptest::ObjdumpInst> insts;
    CompareRowsWithObjdump(window, g_DemoElf, &insts);
    std::map<U32, cptest::ObjdumpInst> byAddr;
    for (const cptest::ObjdumpInst& in : insts)
        byAddr[in.addr] = in;
    std::string lastFunction;

    // No row of the window's own lies between objdump's instructions of a function: every instruction row
    // (not a data item) inside the code objdump lists is one of objdump's.
    window->GoToAddress(NmAddress(g_DemoElf, "main"));
    window->CompletePendingWork();
    const DISASM_LINE_BLOCK& lines = window->GetLines();
    int checkedRows = 0;
    for (int r = 0; r < lines.Size(); ++r) {
        const U32 a = lines.Lines[size_t(r)].Addr;
        if (window->IsHeaderRow(r) || Core::GetDataItemSize(a) != 0)
            continue;
        const auto next = byAddr.lower_bound(a);
        if (next == byAddr.end() || next == byAddr.begin())
            continue;
        const auto prev = std::prev(next);
        if (prev->second.function == next->second.function && next->first != a)
            ADD_FAILURE() << "row " << std::hex << a << " lies between objdump's " << prev->first << " and "
                          << next->first;
        ++checkedRows;
    }
    EXPECT_GT(checkedRows, 5);
    // The side bar lists each shown instruction row for the execution counters.
    EXPECT_FALSE(window->GetSideBar()->GetRowRanges().isEmpty());

    // Selecting rows copies address, text and aligned comment, ASCII only.
    const int mainRow = window->GetRowOfAddr(NmAddress(g_DemoElf, "main"));
    window->SetSelection(QPoint(0, mainRow), QPoint(200, mainRow + 1));
    const QStringList copied = window->GetSelectedText().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].contains(Disasm::GetInstText(NmAddress(g_DemoElf, "main")))) << copied[0].toStdString();
    window->SetSelection(QPoint(), QPoint());
    Screenshot(window, "disasm_main");

    // The CSV export of the whole program: the header, CR LF line ends, and one row per objdump instruction
    // with objdump's mnemonic as opcode and the function's name as label on its first row.
    QTemporaryDir dir;
    const QString csvPath = dir.path() + QStringLiteral("/demo.csv");
    DISASM_EXPORT_SETTINGS whole;
    const QList<CAddrRange> ranges = DISASM_GetExportRanges(whole);
    DISASM_AnalyzeExportRanges(ranges);
    ASSERT_TRUE(DISASM_WriteCsvFile(csvPath, ranges));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString table = QString::fromLatin1(csv.readAll());
    EXPECT_TRUE(
        table.startsWith(QStringLiteral("Instruction,Address,Encoding,Length,Type,Opcode,Operands,Label,Source\r\n")));
    EXPECT_EQ(table.count(QLatin1Char('\n')), table.count(QStringLiteral("\r\n")));
    std::map<U32, QStringList> rows;
    for (const QString& line : table.split(QStringLiteral("\r\n"))) {
        const QStringList fields = SplitCsv(line);
        bool ok = false;
        const U32 a = fields.size() >= 8 ? fields[1].toUInt(&ok, 16) : 0;
        if (ok)
            rows[a] = fields;
    }
    int csvChecked = 0;
    lastFunction.clear();
    for (const cptest::ObjdumpInst& in : insts) {
        // The whole program is its functions with debug information; objdump lists the rest of the code too.
        if (!ELFAPI_GetFuncByAddr(in.addr, false))
            continue;
        const auto it = rows.find(in.addr);
        ASSERT_NE(it, rows.end()) << std::hex << in.addr;
        // Opcode and operands put together again are objdump's instruction.
        EXPECT_EQ(cptest::NormalisePlugin((it->second[5] + QLatin1Char('\t') + it->second[6]).toStdString()),
                  cptest::NormaliseObjdump(in))
            << std::hex << in.addr;
        EXPECT_EQ(it->second[3].toUInt(), in.len) << std::hex << in.addr;
        if (in.function != lastFunction && in.function.find('.') == std::string::npos) {
            EXPECT_EQ(it->second[7].toStdString(), in.function) << std::hex << in.addr;
        }
        lastFunction = in.function;
        ++csvChecked;
    }
    EXPECT_GT(csvChecked, int(insts.size()) / 2);
    // A named file gets assembler source whatever its extension, as File.ExportDisassembly writes it.
    const QString named = dir.path() + QStringLiteral("/demo.txt");
    ASSERT_TRUE(window->ExportToFile(named, nullptr));
    QFile asmFile(named);
    ASSERT_TRUE(asmFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(asmFile.readAll().contains("\r\n    .syntax unified\r\n"));
}

// objdump -S: the source lines it prints before each instruction address (trimmed, blank ones left out).
std::map<U32, QStringList> ObjdumpSourceBlocks(const QString& elf)
{
    QProcess process;
    process.start(QStringLiteral(CP_OBJDUMP), {QStringLiteral("-S"), elf});
    process.waitForFinished(120000);
    std::map<U32, QStringList> blocks;
    QStringList pending;
    const QRegularExpression inst(QStringLiteral("^\\s*([0-9a-f]+):\\t"));
    const QRegularExpression header(QStringLiteral("^[0-9a-f]{8} <.*>:$"));
    for (const QString& raw : QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = inst.match(raw);
        if (m.hasMatch()) {
            if (!pending.isEmpty())
                blocks[m.captured(1).toUInt(nullptr, 16)] = pending;
            pending.clear();
            continue;
        }
        const QString line = raw.trimmed();
        if (line.isEmpty() || line == QStringLiteral("...") || header.match(raw).hasMatch() ||
            line.startsWith(QStringLiteral("Disassembly of section")) || line.contains(QStringLiteral("file format")))
            continue;
        pending << line;
    }
    return blocks;
}

// The source rows the window puts before each instruction of objdump's functions, against objdump -S on an
// unoptimised program: a row exactly where objdump prints source, the last line it prints there. (Optimised
// line tables hold several rows at one address, of which objdump prints only the last and never one that
// repeats the line before, so there the two differ by design.)
void CompareSourceRowsWithObjdump(const QString& elf)
{
    std::string error;
    const std::vector<cptest::ObjdumpInst> insts = cptest::RunObjdump(elf.toStdString(), error);
    ASSERT_FALSE(insts.empty()) << error;
    const std::map<U32, QStringList> blocks = ObjdumpSourceBlocks(elf);
    const DISASM_HEADER_OPTS source{false, true};
    // The source documents are read in the background on first use.
    for (const cptest::ObjdumpInst& in : insts) {
        std::vector<DISASM_LINE> rows;
        DISASM_BuildHeaderLines(in.addr, source, rows);
    }
    apptest::Wait(500);
    int compared = 0;
    for (const cptest::ObjdumpInst& in : insts) {
        if (!ELFAPI_GetFuncByAddr(in.addr, false))
            continue;
        const auto it = blocks.find(in.addr);
        const QStringList block = it == blocks.end() ? QStringList() : it->second;
        std::vector<DISASM_LINE> rows;
        DISASM_BuildHeaderLines(in.addr, source, rows);
        EXPECT_EQ(!rows.empty(), !block.isEmpty())
            << elf.toStdString() << " " << std::hex << in.addr << " "
            << (rows.empty() ? block.join(QLatin1Char('|')) : rows.back().Text).toStdString();
        if (!rows.empty() && !block.isEmpty()) {
            EXPECT_EQ(rows.back().Text.toStdString(), block.last().toStdString()) << std::hex << in.addr;
            ++compared;
        }
    }
    EXPECT_GT(compared, 20) << elf.toStdString();
}

// The same program file opened again (rebuilt) keeps the place the window shows; another program starts at its
// entry point.
TEST_F(DisasmSession, TheSameProgramOpenedAgainKeepsThePlaceShown)
{
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    const auto open = [](const QString& path) {
        Main->OpenDataFile(path);
        return apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == path; }, 20000);
    };
    const QString demo = QString::fromStdString(g_DemoElf);
    ASSERT_TRUE(open(QStringLiteral(TAVRIN_FIRMWARE_DIR "/cpp-dwarf5.elf")));
    ASSERT_TRUE(open(demo));
    EXPECT_GE(window->GetRowOfAddr(NmAddress(g_DemoElf, "main")), 0) << "another program shows its entry point";
    const I64 entryTop = window->GetTopAddr();

    window->GoToAddress(NmAddress(g_DemoElf, "factorial"));
    const I64 top = window->GetTopAddr();
    ASSERT_GE(top, 0);
    ASSERT_NE(top, entryTop);
    ASSERT_TRUE(open(demo));
    EXPECT_EQ(window->GetTopAddr(), top);
}

TEST_F(DisasmSession, SourceRowsAgreeWithObjdumpSource)
{
    ASSERT_TRUE(HaveTool("arm-none-eabi-objdump"));
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    CompareSourceRowsWithObjdump(QString::fromStdString(g_DemoElf));
    const QString unoptimised = QStringLiteral(TAVRIN_FIRMWARE_DIR "/cpp-dwarf5.elf");
    Main->OpenDataFile(unoptimised);
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == unoptimised; }, 20000));
    CompareSourceRowsWithObjdump(unoptimised);
}

// Runs a tool; its exit code, with its output in *output.
int RunTool(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Assembles and links the exported source with the program's linker script: its image (objcopy -O binary)
// is the program's.
void ExpectSameImage(const QString& elf, const QString& source, const QString& script)
{
    QString log;
    const QString obj = source + QStringLiteral(".o"), relinked = source + QStringLiteral(".elf");
    ASSERT_EQ(RunTool(QStringLiteral("arm-none-eabi-as"),
                      {QStringLiteral("-mcpu=cortex-m3"), QStringLiteral("-mthumb"), source, QStringLiteral("-o"), obj},
                      &log),
              0)
        << log.toStdString();
    ASSERT_EQ(RunTool(QStringLiteral("arm-none-eabi-ld"),
                      {QStringLiteral("-L"), QStringLiteral(ASMEXP_FW_COMMON), QStringLiteral("-T"), script, obj,
                       QStringLiteral("-o"), relinked},
                      &log),
              0)
        << log.toStdString();
    const QString a = source + QStringLiteral(".a.bin"), b = source + QStringLiteral(".b.bin");
    ASSERT_EQ(
        RunTool(QStringLiteral("arm-none-eabi-objcopy"), {QStringLiteral("-O"), QStringLiteral("binary"), elf, a}), 0);
    ASSERT_EQ(
        RunTool(QStringLiteral("arm-none-eabi-objcopy"), {QStringLiteral("-O"), QStringLiteral("binary"), relinked, b}),
        0);
    const QByteArray original = ReadAll(a), rebuilt = ReadAll(b);
    EXPECT_GT(original.size(), 64);
    EXPECT_TRUE(original == rebuilt) << "sizes " << original.size() << " " << rebuilt.size();
}

// The assembler source of the hand-written fixture equals the golden file written from it (date, time and
// version fixed), and assembled and linked with the fixture's script it gives the same bytes.
TEST_F(DisasmSession, AssemblerExportEqualsGoldenAndAssemblesToTheSameBytes)
{
    for (const char* tool : {"arm-none-eabi-as", "arm-none-eabi-ld", "arm-none-eabi-objcopy"})
        ASSERT_TRUE(HaveTool(tool)) << tool;
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/asmexp.elf");
    Main->OpenDataFile(elf);
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));

    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 14;
    when.tm_hour = 9;
    when.tm_min = 5;
    ASMEXP_SetTimeForTests(&when);
    CDisassemblyExportDialog::SetVersionForTests(10203);
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/asmexp.asm");
    const bool written = window->ExportToFile(out, nullptr);
    ASMEXP_SetTimeForTests(nullptr);
    CDisassemblyExportDialog::SetVersionForTests(0);
    ASSERT_TRUE(written) << CDisassemblyExportDialog::GetLastExportMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(CDisassemblyExportDialog::GetLastExportMessages().isEmpty())
        << CDisassemblyExportDialog::GetLastExportMessages().join(QLatin1Char('\n')).toStdString();

    const QByteArray text = ReadAll(out);
    EXPECT_EQ(text.count('\n'), text.count("\r\n")) << "every line ends in CR LF";
    QByteArray golden = ReadAll(QStringLiteral(ASMEXP_GOLDEN_DIR "/asmexp.asm"));
    ASSERT_FALSE(golden.isEmpty());
    golden.replace("\n", "\r\n");
    EXPECT_EQ(text.toStdString(), golden.toStdString());

    ExpectSameImage(elf, out, QStringLiteral(ASMEXP_LDSCRIPT));
}

// The CSV tables of the hand-written fixture, chosen in the export dialog that File.ExportDisassembly opens
// without a file name, equal the golden files that asmexp_csv.py derives from objdump alone; the script run
// on the fixture built here still gives those golden files.
TEST_F(DisasmSession, CsvExportEqualsTheTablesDerivedFromObjdump)
{
    ASSERT_TRUE(HaveTool("python3"));
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/asmexp.elf");
    Main->OpenDataFile(elf);
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));

    QTemporaryDir dir;
    QString log;
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                      {QStringLiteral(ASMEXP_GOLDEN_DIR "/asmexp_csv.py"), elf, dir.path(), QStringLiteral(CP_OBJDUMP)},
                      &log),
              0)
        << log.toStdString();
    const struct
    {
        const char* golden;
        int entity;
        const char* function;
        U32 start, end;
    } cases[] = {
        {"asmexp_program.csv", DISASM_EXPORT_PROGRAM, "", 0, 0},
        {"asmexp_function.csv", DISASM_EXPORT_FUNCTION, "switch_b", 0, 0},
        {"asmexp_range.csv", DISASM_EXPORT_RANGE, "", 0x40, 0x70},
    };
    const int id = ACTION_FindIdByObjectName(QStringLiteral("actionFileExportDisassembly"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const QString out = dir.path() + QStringLiteral("/ours_") + QLatin1String(c.golden);
        bool asked = false;
        GUI_SetDialogHook([&](QDialog* d) {
            auto* dialog = qobject_cast<CDisassemblyExportDialog*>(d);
            if (!dialog)
                return AnswerWithDefaultButton(d);
            asked = true;
            dialog->SetCsv(true);
            dialog->SetEntity(c.entity);
            dialog->SelectFunction(QLatin1String(c.function));
            if (c.entity == DISASM_EXPORT_RANGE)
                dialog->SetAddrRange(c.start, c.end);
            dialog->SetOutputFilePath(out);
            EXPECT_TRUE(dialog->Validate());
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return dialog->result();
        });
        ACTION_Perform(id);
        GUI_SetDialogHook(AnswerWithDefaultButton);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(ACTION_GetArgs(id).isEmpty()) << "the chosen file does not stay for the next run";

        const QByteArray table = ReadAll(out);
        EXPECT_EQ(table.count('\n'), table.count("\r\n")) << "every line ends in CR LF";
        QByteArray golden = ReadAll(QStringLiteral(ASMEXP_GOLDEN_DIR "/") + QLatin1String(c.golden));
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(ReadAll(dir.path() + QLatin1Char('/') + QLatin1String(c.golden)).toStdString(), golden.toStdString())
            << "asmexp_csv.py on this build's fixture gives the golden file";
        golden.replace("\n", "\r\n");
        EXPECT_EQ(table.toStdString(), golden.toStdString());
    }
}

// The compiled programs (the demo unoptimised and at -O2, the C++ fixture with its constructor table) come
// back as the same image too.
TEST_F(DisasmSession, AssemblerExportOfCompiledProgramsGivesTheSameImage)
{
    for (const char* tool : {"arm-none-eabi-as", "arm-none-eabi-ld", "arm-none-eabi-objcopy"})
        ASSERT_TRUE(HaveTool(tool)) << tool;
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    QTemporaryDir dir;
    for (const char* name : {"/demo.elf", "/c-O2-dwarf5.elf", "/cpp-dwarf5.elf"}) {
        SCOPED_TRACE(name);
        const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR) + QLatin1String(name);
        Main->OpenDataFile(elf);
        ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));
        const QString out = dir.path() + QLatin1String(name) + QStringLiteral(".asm");
        ASSERT_TRUE(window->ExportToFile(out, nullptr));
        EXPECT_TRUE(CDisassemblyExportDialog::GetLastExportMessages().isEmpty())
            << CDisassemblyExportDialog::GetLastExportMessages().join(QLatin1Char('\n')).toStdString();
        ExpectSameImage(elf, out, QStringLiteral(ASMEXP_FW_COMMON "/mps2_an385.ld"));
    }
}

TEST_F(DisasmSession, PcRowAndInstructionStepsFollowGdb)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    const std::vector<U32> gdbPcs = GdbInstSteps(mainAddr);
    ASSERT_EQ(gdbPcs.size(), 11u) << "gdb-multiarch gave no PCs";

    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == mainAddr; }, 60000));
    // The halt shows the PC row: the window's PC is gdb's breakpoint address, its row shown with the arrow.
    window->Update(U32(device->GetPC()));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetPcAddr() == I64(mainAddr); }, 10000));
    const int pcRow = window->GetRowOfAddr(mainAddr);
    ASSERT_GE(pcRow, 0);
    EXPECT_GE(pcRow, window->GetTopRow());
    EXPECT_LT(pcRow, window->GetTopRow() + window->GetVisibleRowCount());
    EXPECT_EQ(window->GetSideBar()->GetSecondIcon(pcRow - window->GetTopRow()), int(SIDEBAR_ICON_PC));
    window->UpdateActions();
    auto action = [&](const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); };
    EXPECT_TRUE(action("actionAsmGotoPC")->isEnabled());
    EXPECT_FALSE(action("actionAsmSetNextPC")->isEnabled()) << "no cursor row after a halt";
    Screenshot(Main, "disasm_halted_at_main");

    // Instruction steps (the command handlers' StepInst and StepOverInst) land where gdb's stepi and nexti do.
    CSourceWindow::Instance()->SetActive(false);
    window->SetActive(true);
    const bool over[] = {false, false, false, true, true, true, true, true, true, false, false};
    for (int i = 0; i < 11; ++i) {
        const U32 before = U32(device->GetPC());
        over[i] ? window->StepOverInst() : window->StepInst();
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return device->IsHalted() && device->GetPC() != before && window->GetPcAddr() == I64(device->GetPC());
            },
            30000))
            << "step " << i;
        EXPECT_EQ(device->GetPC(), gdbPcs[size_t(i)]) << "step " << i << " gdb " << std::hex << gdbPcs[size_t(i)];
        const int row = window->GetRowOfAddr(U32(device->GetPC()));
        ASSERT_GE(row, 0) << "step " << i;
        EXPECT_TRUE(row >= window->GetTopRow() && row < window->GetTopRow() + window->GetVisibleRowCount())
            << "step " << i << " the PC row is shown";
    }
    Screenshot(window, "disasm_after_steps");

    // Go To main through the Show.Disassembly command: main's label block on top, its row the cursor row.
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionShowDisassembly")), QStringLiteral("main"));
    EXPECT_EQ(window->GetAddrOfRow(window->GetCursorRow()), I64(mainAddr));
    EXPECT_EQ(window->GetTopAddr(), I64(mainAddr));
    EXPECT_TRUE(window->IsHeaderRow(window->GetTopRow()));
    EXPECT_TRUE(HasLabel(window, mainAddr, QStringLiteral("main")));
    window->UpdateActions();
    EXPECT_TRUE(action("actionAsmSetNextPC")->isEnabled() && action("actionAsmRunToCursor")->isEnabled());
    Screenshot(Main, "disasm_goto_main");

    // Halted in a called function: the call sites of the caller frames get the call-site background.
    if (auto* stackWindow = Main->findChild<CCallStackWindow*>())
        if (auto* dock = qobject_cast<QDockWidget*>(stackWindow->parentWidget()))
            dock->show();
    const U32 factorial = NmAddress(g_DemoElf, "factorial");
    ASSERT_NE(factorial, 0u);
    device->SetBreakpointAsync(factorial, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(100);
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugContinue")));
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == factorial; }, 30000));
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    ASSERT_NE(stack, nullptr);
    ASSERT_TRUE(apptest::WaitFor([&] { return !stack->GetCallSitePCs().isEmpty(); }, 20000));
    const U64 site = stack->GetCallSitePCs().first();
    window->ShowAddress(site);
    window->GetTextArea()->viewport()->repaint();
    const int siteRow = window->GetRowOfAddr(U32(site));
    ASSERT_GE(siteRow, 0);
    EXPECT_TRUE(window->GetCallSiteRows().contains(siteRow - window->GetTopRow()));
    const QColor background = window->GetRowBackgroundForTests(siteRow);
    EXPECT_TRUE(background == GUI_GetColor(COLOR_CALL_SITE_ACTIVE) ||
                background == GUI_GetColor(COLOR_CALL_SITE_INACTIVE));
    Screenshot(window, "disasm_call_site");

    // Hover tips: a register operand shows the register with its value, a global its symbol tip.
    CToolTip* tip = CToolTip::Instance();
    ASSERT_TRUE(window->ShowSymbolToolTip(QStringLiteral("r0"), QPoint(10, 10)));
    EXPECT_EQ(tip->Text, QStringLiteral("R0"));
    ASSERT_TRUE(window->ShowSymbolToolTip(QStringLiteral("g_counter"), QPoint(10, 10)));
    EXPECT_TRUE(tip->Description.contains(QStringLiteral("g_counter"))) << tip->Description.toStdString();
    EXPECT_FALSE(window->ShowSymbolToolTip(QString(), QPoint(10, 10)));
    tip->Hide();
}

// F9, typed while the window's text area has the keyboard (a key of the window system), sets the breakpoint on the
// selected instruction, the command its context menu names F9 for: the row gets its mark, and so does the line of
// the instruction in the source window. Typed again once the breakpoint is known, it clears it.
TEST_F(DisasmSession, F9SetsAndClearsTheBreakpointOnTheSelectedInstruction)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed";
    CDisassemblyWindow* window = OpenDemo();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(StartDebugging());
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionShowDisassembly")), QStringLiteral("main"));
    ASSERT_EQ(window->GetAddrOfRow(window->GetCursorRow()), I64(mainAddr));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    window->GetTextArea()->setFocus();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->GetTextArea()->hasFocus(); }, 5000));
    auto type = [](int key) {
        for (QEvent::Type event : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleKeyEvent(Main->windowHandle(), event, key, Qt::NoModifier);
    };
    // The instruction after main's first, selected with the Down key.
    type(Qt::Key_Down);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetAddrOfRow(window->GetCursorRow()) > I64(mainAddr); }, 5000));
    const U32 addr = U32(window->GetAddrOfRow(window->GetCursorRow()));
    ASSERT_FALSE(DeviceHasBreakpoint(addr));

    // The marks of the row and of the line in the source window, which shows main at the halt.
    const auto mark = [window, addr] {
        return window->GetSideBar()->GetFirstIcon(window->GetRowOfAddr(addr) - window->GetTopRow());
    };
    CSourceWindow* source = Main->GetSourceWindow();
    CSourceEditor* editor = source->GetEditor();
    const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(addr);
    // The halt's document (its id is the file's index; the window gives it as an int, which may be negative).
    ASSERT_TRUE(apptest::WaitFor([&] { return U32(loc.FileIndex) == U32(source->GetActiveDocId()); }, 20000))
        << source->GetActiveDocId();
    const auto lineMark = [source, editor, loc] {
        return source->GetSideBar()->GetFirstIcon(editor->GetRowOfLine(int(loc.Line)) - editor->GetFirstVisibleRow());
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return lineMark() == SIDEBAR_ICON_HAS_CODE; }, 20000)) << lineMark();

    type(Qt::Key_F9);
    EXPECT_TRUE(apptest::WaitFor([addr] { return DeviceHasBreakpoint(addr); }, 10000)) << std::hex << addr;
    EXPECT_FALSE(DeviceHasBreakpoint(mainAddr));
    EXPECT_TRUE(apptest::WaitFor([&] { return mark() == SIDEBAR_ICON_BP_ON; }, 10000)) << mark();
    EXPECT_TRUE(apptest::WaitFor([&] { return lineMark() != SIDEBAR_ICON_HAS_CODE; }, 10000)) << lineMark();
    const int clear = ACTION_FindIdByObjectName(QStringLiteral("actionBPClear"));
    ASSERT_TRUE(apptest::WaitFor([clear] { return ACTION_IsEnabled(clear); }, 10000));
    type(Qt::Key_F9);
    EXPECT_TRUE(apptest::WaitFor([addr] { return !DeviceHasBreakpoint(addr); }, 10000)) << std::hex << addr;
    EXPECT_TRUE(apptest::WaitFor([&] { return mark() == 0; }, 10000)) << mark();
    EXPECT_TRUE(apptest::WaitFor([&] { return lineMark() == SIDEBAR_ICON_HAS_CODE; }, 10000)) << lineMark();
}

} // namespace
