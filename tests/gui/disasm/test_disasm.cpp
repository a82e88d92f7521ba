// The disassembly line model's block operations, row look-ups and texts, the CSV fields and the export dialog,
// and the window without a program: its empty text, its actions, and that the cursor-row commands do nothing
// without a cursor row; the tips it gives for the instruction rows of other views, over the demo program.
#include "dialogs/command_recorder.h"
#include "disasm_test_util.h"
#include "fsize_limit.h"
#include "gui/disasm/asmexport.h"
#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"
#include "gui/disasm/disasmlines.h"
#include "gui_test_util.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "script/actionregistry.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/disasm.h"
#include "device/plugincore.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/windowservices.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// A block from (address, header count) pairs: the header lines first, then the instruction line.
DISASM_LINE_BLOCK Block(std::initializer_list<std::pair<U32, int>> items, U32 lastLen = 2)
{
    DISASM_LINE_BLOCK b;
    for (const auto& [addr, headers] : items) {
        for (int i = 0; i < headers; ++i)
            b.Lines.push_back(DISASM_LINE{QStringLiteral("label"), 0, 0, addr});
        b.Lines.push_back(DISASM_LINE{QStringLiteral(" "), 0, 0, addr});
    }
    if (!b.Lines.empty()) {
        b.Start = b.Lines.front().Addr;
        b.Count = b.Lines.back().Addr + lastLen - b.Start;
    }
    return b;
}

QList<U32> Addrs(const DISASM_LINE_BLOCK& b)
{
    QList<U32> out;
    for (const DISASM_LINE& l : b.Lines)
        out << l.Addr;
    return out;
}

TEST(DisasmLines, ConcatJoinsAndReplacesTheOverlappingTail)
{
    const DISASM_LINE_BLOCK a = Block({{0x100, 1}, {0x102, 0}, {0x104, 0}});
    const DISASM_LINE_BLOCK b = Block({{0x104, 2}, {0x108, 0}}, 4);
    const DISASM_LINE_BLOCK c = DISASM_LINE_BLOCK::Concat(a, b);
    EXPECT_EQ(Addrs(c), (QList<U32>{0x100, 0x100, 0x102, 0x104, 0x104, 0x104, 0x108}));
    EXPECT_EQ(c.Start, 0x100u);
    EXPECT_EQ(c.Count, 0x10Cu - 0x100u);
    // Either side empty gives the other unchanged.
    EXPECT_EQ(Addrs(DISASM_LINE_BLOCK::Concat(DISASM_LINE_BLOCK(), b)), Addrs(b));
    EXPECT_EQ(Addrs(DISASM_LINE_BLOCK::Concat(a, DISASM_LINE_BLOCK())), Addrs(a));
    // An end past 2^32 counts as 0, so the count becomes 0 rather than wrapping.
    DISASM_LINE_BLOCK top = Block({{0xFFFFFFF0u, 0}});
    top.Count = 0x20;
    EXPECT_EQ(DISASM_LINE_BLOCK::Concat(a, top).Count, 0u);

    DISASM_LINE_BLOCK t = Block({{0x100, 1}, {0x102, 1}, {0x104, 0}});
    t.TrimFrom(0x102);
    EXPECT_EQ(Addrs(t), (QList<U32>{0x100, 0x100}));

    // Growing in place (as the window pages) gives what Concat gives, either way round.
    const DISASM_LINE_BLOCK before = Block({{0xF8, 0}, {0xFC, 1}, {0x100, 0}, {0x102, 0}});
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{before, a}, std::pair{a, top},
                               std::pair{DISASM_LINE_BLOCK(), a}, std::pair{a, DISASM_LINE_BLOCK()}}) {
        const DISASM_LINE_BLOCK joined = DISASM_LINE_BLOCK::Concat(x, y);
        DISASM_LINE_BLOCK appended = x, prepended = y;
        appended.Append(y);
        prepended.Prepend(x);
        for (const DISASM_LINE_BLOCK* in : {&appended, &prepended}) {
            EXPECT_EQ(Addrs(*in), Addrs(joined));
            EXPECT_EQ(in->Start, joined.Start);
            EXPECT_EQ(in->Count, joined.Count);
        }
    }
}

TEST(DisasmLines, RowLookUpsFindInstructionLinesAndHeaderBlocks)
{
    // 0x100 has two labels and a source line; 0x104 one header.
    const DISASM_LINE_BLOCK b = Block({{0x0FC, 0}, {0x100, 3}, {0x102, 0}, {0x104, 1}});
    EXPECT_EQ(DISASM_GetRowOfAddr(b, 0x100), 4) << "the instruction line, never a header";
    EXPECT_EQ(DISASM_GetRowOfAddr(b, 0x0FC), 0);
    EXPECT_EQ(DISASM_GetRowOfAddr(b, 0x104), 7);
    for (U32 miss : {0x0F0u, 0x101u, 0x106u})
        EXPECT_EQ(DISASM_GetRowOfAddr(b, miss), -1) << miss;
    EXPECT_EQ(DISASM_GetRowOfAddr(DISASM_LINE_BLOCK(), 0x100), -1);

    EXPECT_EQ(DISASM_GetFirstRowOfAddr(b, 4, 10), 1);
    EXPECT_EQ(DISASM_GetLastRowOfAddr(b, 1, 10), 4);
    // A walk that reaches its bound gives the row itself.
    EXPECT_EQ(DISASM_GetFirstRowOfAddr(b, 4, 2), 4);
    EXPECT_EQ(DISASM_GetLastRowOfAddr(b, 1, 2), 1);
    // Out of range comes back unchanged.
    EXPECT_EQ(DISASM_GetFirstRowOfAddr(b, 99, 10), 99);

    const bool header[] = {false, true, true, true, false, false, true, false};
    for (int r = 0; r < b.Size(); ++r)
        EXPECT_EQ(DISASM_IsHeaderRow(b, r), header[r]) << r;
    EXPECT_FALSE(DISASM_IsHeaderRow(b, -1));
}

TEST(DisasmLines, CommentsStartInColumn45OrOneBlankAfter)
{
    const QString longText = QString(50, QLatin1Char('x'));
    const struct
    {
        QString in, out;
    } cases[] = {
        {"nop", "nop"},
        {"ldr r0, [pc, #4] ; 0x100", "ldr r0, [pc, #4] " + QString(45 - 17, ' ') + "; 0x100"},
        {"bl foo // call", "bl foo " + QString(45 - 7, ' ') + "// call"},
        // "//" wins over an earlier ";".
        {"a ; b // c", "a ; b " + QString(45 - 6, ' ') + "// c"},
        {longText + "; c", longText + " ; c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DISASM_AlignComment(c.in), c.out) << c.in.toStdString();
}

TEST(DisasmLines, SourceFallbackTextNamesFileAndLine)
{
    EXPECT_EQ(DISASM_GetSrcLineFallbackText("/src/app/main.c", 12), QStringLiteral("main.c , Line 12"));
    EXPECT_TRUE(DISASM_GetSrcLineFallbackText(QString(), 12).isEmpty());
}

TEST(DisasmLines, HoverTipWordIsAnOperandOrACommentWord)
{
    // Operands from column 9; the comment is painted from column 45.
    const QString text = QStringLiteral("LDR      R0, [PC, #0x20] ; [0x00000038] = 0x00000094");
    const struct
    {
        int column;
        const char* word;
    } cases[] = {{1, ""},  {9, "R0"}, {12, ""},           {15, "PC"}, {20, "#0x20"},
                 {30, ""}, {45, ""},  {50, "0x00000038"}, {200, ""},  {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(DISASM_GetToolTipWord(text, c.column, 9), QString::fromLatin1(c.word)) << c.column;
    // Without operands only a comment word counts.
    EXPECT_EQ(DISASM_GetToolTipWord(QStringLiteral("NOP ; fill"), 47, 9), QStringLiteral("fill"));
    EXPECT_TRUE(DISASM_GetToolTipWord(QStringLiteral("NOP"), 1, 9).isEmpty());
}

TEST(DisasmCsv, FieldsAreQuotedWhenTheyWouldBreakTheColumns)
{
    const struct
    {
        const char* in;
        bool always;
        const char* out;
    } cases[] = {
        {"main", false, "main"},
        {"", false, ""},
        {"", true, "\"\""},
        {"r0, r1", true, "\"r0, r1\""},
        // A C++ template name holds a comma: quoted, so that the columns stay.
        {"foo<int, char>", false, "\"foo<int, char>\""},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"a\nb", false, "\"a\nb\""},
        // Text already between quotes is quoted once.
        {"\"x\"", true, "\"x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DISASM_CsvField(QString::fromLatin1(c.in), c.always), QString::fromLatin1(c.out)) << c.in;
}

TEST(DisasmCsv, NothingToExportWritesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/out.csv");
    EXPECT_FALSE(DISASM_WriteCsvFile(path, {}));
    DISASM_EXPORT_SETTINGS range;
    range.Entity = DISASM_EXPORT_RANGE;
    for (const auto& [start, end] : {std::pair<U32, U32>{0x1000, 0x1000}, {0, 0x100}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        range.Start = start;
        range.End = end;
        EXPECT_TRUE(DISASM_GetExportRanges(range).isEmpty()) << start << " " << end;
    }
    range.Start = 0x1000;
    range.End = 0x1010;
    EXPECT_EQ(DISASM_GetExportRanges(range), (QList<CAddrRange>{CAddrRange(0x1000, 0x10)}));
    EXPECT_FALSE(QFileInfo::exists(path));
    // A path in a folder that does not exist is refused, says so and creates nothing.
    const QString missing = dir.path() + QStringLiteral("/no/such/dir/out.csv");
    QString error;
    EXPECT_FALSE(DISASM_WriteCsvFile(missing, {CAddrRange(0x1000, 4)}, DISASM_PROGRESS_FUNC(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("invalid file path")) && error.contains(missing)) << error.toStdString();
}

TEST(AsmExport, VersionTextAndNullArguments)
{
    const struct
    {
        U32 number;
        const char* text;
    } cases[] = {{10203, "V1.2c"}, {100, "V0.1 "}, {31226, "V3.12z"}, {20027, "V2.0 "}};
    for (const auto& c : cases) {
        char text[32];
        ASMEXP_FormatVersion(c.number, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.number;
    }
    ASMEXP_CONTEXT* context = nullptr;
    EXPECT_EQ(ASMEXP_Create(nullptr, "x.elf", ASMEXP_OPTIONS(), &context), -1);
    const char* text = nullptr;
    EXPECT_EQ(ASMEXP_Print(nullptr, "x.asm", &text), -1);
    EXPECT_EQ(ASMEXP_Free(nullptr), -1);
    // Without a program the export writes nothing and says why.
    CDisassemblyExportDialog dialog;
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(dialog.ExportAsmFile(dir.path() + QStringLiteral("/none.asm"), &error));
    EXPECT_EQ(error, QStringLiteral("cannot export disassembly data: no program file open"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/none.asm")));
}

// Both exports of the demo program onto a disk that fills up: the earlier file keeps its bytes, nothing is
// left beside it, and the error names the file and the system's reason (not an invalid path).
TEST(DisasmExport, OntoAFullDiskKeepsTheEarlierFile)
{
    disasmtest::CDemoProgram program;
    ASSERT_NO_FATAL_FAILURE(program.Open());
    const U32 main = disasmtest::CDemoProgram::FuncAddr("main");
    ASSERT_NE(main, 0u);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    const QString asmFile = dir.filePath(QStringLiteral("out.asm"));
    const QByteArray old = "earlier export\r\n";
    for (const QString& path : {csv, asmFile}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    CDisassemblyExportDialog dialog;
    bool csvWritten = true, asmWritten = true;
    QString csvError, asmError;
    {
        testfs::CFileSizeLimit full(2048);
        ASSERT_TRUE(full.IsSet());
        csvWritten = DISASM_WriteCsvFile(csv, {CAddrRange(main, 0x200)}, DISASM_PROGRESS_FUNC(), &csvError);
        asmWritten = dialog.ExportAsmFile(asmFile, &asmError);
    }
    EXPECT_FALSE(csvWritten);
    EXPECT_FALSE(asmWritten);
    for (const auto& [path, error] : {std::pair{csv, csvError}, std::pair{asmFile, asmError}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old) << path.toStdString();
        EXPECT_EQ(error, QStringLiteral("cannot export disassembly data: ") + path + QStringLiteral(": ") +
                             qt_error_string(EFBIG));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"out.asm", "out.csv"}));
    // With room the same exports replace the files.
    EXPECT_TRUE(DISASM_WriteCsvFile(csv, {CAddrRange(main, 0x200)}));
    EXPECT_TRUE(dialog.ExportAsmFile(asmFile));
    EXPECT_GT(QFileInfo(csv).size(), 2048);
    EXPECT_GT(QFileInfo(asmFile).size(), 2048);
}

TEST(DisasmExportDialog, DefaultsValidationAndFormatSwitch)
{
    CDisassemblyExportDialog::SetDateForTests(QDate(2025, 3, 14));
    CDisassemblyExportDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Disassembly Data"));
    // First use: the assembler source of the whole program, the entity fixed.
    EXPECT_FALSE(dialog.IsCsv());
    EXPECT_EQ(dialog.GetEntity(), int(DISASM_EXPORT_PROGRAM));
    EXPECT_FALSE(dialog.findChild<QGroupBox*>(QStringLiteral("groupBoxEntity"))->isEnabled());
    EXPECT_EQ(dialog.GetDefaultFileName(), QStringLiteral("Tavrin_Disassembly_250314.asm"));
    dialog.SetCsv(true);
    EXPECT_TRUE(dialog.findChild<QGroupBox*>(QStringLiteral("groupBoxEntity"))->isEnabled());
    EXPECT_EQ(dialog.GetDefaultFileName(), QStringLiteral("Tavrin_Disassembly_250314.csv"));

    // The format switch changes the extension only, never a folder named like a format.
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("csv_out"));
    const QString csvPath = dir.path() + QStringLiteral("/csv_out/Tavrin_Disassembly_250314.csv");
    dialog.SetOutputFilePath(csvPath);
    dialog.SetCsv(false);
    EXPECT_EQ(dialog.GetOutputFilePath(), dir.path() + QStringLiteral("/csv_out/Tavrin_Disassembly_250314.asm"));
    EXPECT_EQ(dialog.GetEntity(), int(DISASM_EXPORT_PROGRAM)) << "the assembler form is the whole program";
    EXPECT_EQ(dialog.GetDefaultFileName(), QStringLiteral("Tavrin_Disassembly_250314.asm"));
    dialog.SetCsv(true);
    EXPECT_EQ(dialog.GetOutputFilePath(), csvPath);

    // Validation: an address range needs start below end; an existing file is checked without being touched.
    dialog.SetEntity(DISASM_EXPORT_RANGE);
    auto ok = [&] { return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled(); };
    const struct
    {
        const char *start, *end;
        bool valid;
    } ranges[] = {{"0x1000", "0x1000", false},
                  {"0x1000", "0x1010", true},
                  {"1000", "1010", true},
                  {"zz", "0x1010", false},
                  {"0x2000", "0x1000", false}};
    for (const auto& r : ranges) {
        dialog.findChild<QLineEdit*>(QStringLiteral("editBoxStartAddr"))->setText(QString::fromLatin1(r.start));
        dialog.findChild<QLineEdit*>(QStringLiteral("editBoxEndAddr"))->setText(QString::fromLatin1(r.end));
        EXPECT_EQ(dialog.Validate(), r.valid) << r.start << " " << r.end;
        EXPECT_EQ(ok(), r.valid) << r.start;
    }
    EXPECT_FALSE(QFileInfo::exists(csvPath)) << "the writability probe leaves nothing behind";
    dialog.SetAddrRange(0x8000, 0x8040);
    QFile existing(csvPath);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    EXPECT_TRUE(dialog.Validate());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep"));
    dialog.SetOutputFilePath(dir.path() + QStringLiteral("/no/such/dir/x.csv"));
    EXPECT_FALSE(dialog.Validate());
    EXPECT_EQ(dialog.GetAddrRange(), CAddrRange(0x8000, 0x40));
}

TEST(DisasmWindow, WithoutProgramIsEmptyAndCursorCommandsAreOff)
{
    CDisassemblyWindow window;
    EXPECT_EQ(CDisassemblyWindow::Instance(), &window);
    EXPECT_TRUE(window.IsEmpty());
    EXPECT_EQ(window.GetEmptyWindowText(DEBUG_STATES(0)), QStringLiteral("Target core support plugin not loaded"));
    EXPECT_EQ(window.objectName(), QStringLiteral("DisassemblyWindow"));
    for (const char* name : {"sideBar", "textEditor", "scrollBar", "scrollBarH", "frameHorizScrollBar"})
        EXPECT_NE(window.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    window.UpdateActions();
    auto action = [&](const char* name) { return window.findChild<QAction*>(QString::fromLatin1(name)); };
    EXPECT_TRUE(action("actionAsmGotoAddress")->isEnabled());
    // Not connected, and no cursor row: the commands that act on the cursor row are off.
    for (const char* name : {"actionAsmGotoPC", "actionAsmSetNextPC", "actionAsmRunToCursor"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_EQ(window.GetCursorRow(), -100);
    EXPECT_EQ(window.GetAddrOfRow(window.GetCursorRow()), -1);
    // Performing them anyway does nothing (no text of -1 reaches the command).
    window.OnActionSetNextPCTriggered();
    window.OnActionRunToCursorTriggered();
    EXPECT_TRUE(window.GetSelectedText().isEmpty());
    // Going nowhere emits the selection and changes nothing.
    window.GoToAddress(-1);
    EXPECT_TRUE(window.GetLines().IsEmpty());
}

// Execution counters: offered only with the trace source's capability; the preference switches the side
// bar's counter column; Reset emits the signal the main window hands to the code profile.
TEST(DisasmWindow, ExecutionCountersFollowTraceCapabilityAndPreference)
{
    CDisassemblyWindow window;
    auto action = [&](const char* name) { return window.findChild<QAction*>(QString::fromLatin1(name)); };
    CDevice* device = CDevice::Instance();
    const I64 source = I64(SysVars::GetValueByIndex(VAR_TRACE_SOURCE));
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), TRACE_SOURCE_PINS, false);
    const U8 saved = device->GetHWCapability(HWCAP_TRACE_PINS);
    for (const U8 cap : {U8(0), U8(1)}) {
        device->SetHWCapability(HWCAP_TRACE_PINS, cap);
        window.UpdateActions();
        for (const char* name : {"actionAsmShowCodeProfile", "actionAsmResetCodeProfile"}) {
            EXPECT_EQ(action(name)->isVisible(), cap != 0) << name;
            EXPECT_EQ(action(name)->isEnabled(), cap != 0) << name;
        }
    }
    QSignalSpy reset(&window, &CDisassemblyWindow::ResetExecCounters);
    action("actionAsmResetCodeProfile")->trigger();
    EXPECT_EQ(reset.count(), 1);
    device->SetHWCapability(HWCAP_TRACE_PINS, saved);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), U64(source), false);

    CSideBar* bar = window.GetSideBar();
    QSignalSpy layout(bar, &CSideBar::StateChanged);
    window.SetPreference(PREF_SHOW_EXEC_COUNTERS_ASM, 1);
    EXPECT_TRUE(bar->ShowCounters);
    EXPECT_GT(bar->DigitWidth, 0) << "the counter font is set";
    window.SetPreference(PREF_SHOW_EXEC_COUNTERS_ASM, 0);
    EXPECT_FALSE(bar->ShowCounters);
    EXPECT_EQ(layout.count(), 2);

    // The user file's key goes through Edit.Preference as the action does.
    EXPECT_TRUE(window.GetStateKeys().contains(7));
    EXPECT_EQ(window.GetStateKeyId(QStringLiteral("ExecCountersShown")), 7);
    EXPECT_EQ(window.GetStateValueText(7), QString::number(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM)));
    QStringList performed;
    {
        dialogtest::CCommandRecorder recorder({dialogtest::ID_EDIT_PREFERENCE});
        EXPECT_TRUE(window.SetStateValue(QStringLiteral("ExecCountersShown"), QStringLiteral("1")));
        EXPECT_FALSE(window.SetStateValue(QStringLiteral("ExecCountersShown"), QStringLiteral("maybe")));
        performed = recorder.Last(dialogtest::ID_EDIT_PREFERENCE);
    }
    ASSERT_GE(performed.size(), 2);
    EXPECT_EQ(performed[0], QString::fromLatin1(SysVars::GetRow(PREF_SHOW_EXEC_COUNTERS_ASM)->sName));

    // The side bar's menu ends with the two counter actions.
    QStringList entries;
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            entries << a->text();
        return nullptr;
    });
    emit bar->customContextMenuRequested(QPoint(2, 2));
    GUI_SetMenuHook(nullptr);
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries.mid(entries.size() - 2),
              QStringList({QStringLiteral("&Execution Counters"), QStringLiteral("&Reset Execution Counters")}));
}

// Stands in for the registers window: R0 to R12, SP, LR and PC, each holding 0x1234.
class CRegisterDouble : public IRegisterService
{
public:
    int GetRegIndex(const QString& name) override
    {
        static const QStringList names = {"R0", "R1", "R2",  "R3",  "R4",  "R5", "R6", "R7",
                                          "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};
        return int(names.indexOf(name.toUpper()));
    }
    bool GetRegValue(const QString&, U64* value) override
    {
        *value = 0x1234;
        return true;
    }
    void ShowRegister(int) override {}
};

// Another view's instruction rows hand their words to the window: an operand register or symbol gets its
// tip, the mnemonic, a word left of the text and a word that names nothing get none.
TEST(DisasmWindow, InstructionTipsOfAnotherView)
{
    disasmtest::CDemoProgram program;
    ASSERT_NO_FATAL_FAILURE(program.Open());
    CDisassemblyWindow window;
    CRegisterDouble registers;
    WINSVC_SetRegisters(&registers);

    // The first instruction of main with a register as its first operand.
    U32 addr = disasmtest::CDemoProgram::FuncAddr("main");
    ASSERT_NE(addr, 0u);
    QString text, reg;
    int regColumn = -1;
    for (int i = 0; i < 40 && regColumn < 0; ++i) {
        text = Disasm::EnsureInstText(addr);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\S+\\s+(R\\d+)\\b"), QRegularExpression::CaseInsensitiveOption)
                .match(text);
        if (m.hasMatch()) {
            reg = m.captured(1);
            regColumn = int(m.capturedStart(1));
        } else {
            addr += std::max(2u, U32(Core::GetInstLength(addr)));
        }
    }
    ASSERT_GE(regColumn, 0) << "no register operand in main: " << text.toStdString();
    const QString mnemonic = text.section(QLatin1Char(' '), 0, 0);

    const qreal w = 7.5; // the caller's character width, not the window's
    auto at = [w](int column) { return QPoint(int((column + 0.5) * w), 3); };
    const struct
    {
        const char* Name;
        QPoint Pos;
        QString Word;
        bool Shown;
        QString Tip; // heading of a register tip, or a text of a symbol tip
    } cases[] = {
        {"register operand", at(regColumn), reg, true, reg.toUpper()},
        {"global variable", at(regColumn), QStringLiteral("g_counter"), true, QStringLiteral("g_counter")},
        {"mnemonic", at(0), mnemonic, false, {}},
        {"left of the text", QPoint(-4, 3), reg, false, {}},
        {"names nothing", at(regColumn), QStringLiteral("no_such_symbol"), false, {}},
        {"no word", at(regColumn), QString(), false, {}},
    };
    CToolTip* tip = CToolTip::Instance();
    for (const auto& c : cases) {
        tip->Clear();
        const bool shown = window.ShowInstTooltip(addr, c.Pos, c.Word, w);
        const QString tipText = tip->Text + QLatin1Char('|') + tip->Description + QLatin1Char('|') +
                                tip->Labels.join(QLatin1Char(',')) + QLatin1Char('=') +
                                tip->Values.join(QLatin1Char(','));
        EXPECT_EQ(shown, c.Shown) << c.Name << ": " << text.toStdString() << " tip " << tipText.toStdString();
        if (c.Shown) {
            EXPECT_TRUE(tipText.contains(c.Tip)) << c.Name << ": " << tipText.toStdString();
        }
    }
    // The register tip carries the value the registers window holds.
    tip->Clear();
    ASSERT_TRUE(window.ShowInstTooltip(addr, at(regColumn), reg, w));
    EXPECT_TRUE(tip->Values.join(QLatin1Char(' ')).contains(QStringLiteral("1234")))
        << tip->Values.join('|').toStdString();
    // Far beyond the text: an operand position all the same for a word the caller found there.
    EXPECT_TRUE(window.ShowInstTooltip(addr, at(200), reg, w));
    tip->Clear();
    tip->Hide();

    WINSVC_SetRegisters(nullptr);
}

} // namespace
