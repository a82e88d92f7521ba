// The data breakpoint and tracepoint dialogs offscreen on the demo program: inputs to records, the
// commands the window performs with them, the next-code-line notice and the task filter.
#include "bp_test_util.h"
#include "fake_bpdevice.h"

#include "expr/exprhost.h"
#include "foundation/appsettings.h"
#include "foundation/hostif.h"
#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/bptasks.h"
#include "gui/breakpoints/breakpointdialog.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/breakpoints/tracepointdialog.h"
#include "gui/breakpoints/watchpointdialog.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Drives the breakpoint dialogs and their window against a demo program's symbols and a fake
// device, and checks the records and commands that come out. The fixture loads the program and
// resets the stored dialog inputs before each test. Where the window opens a dialog itself, the
// hook _FillAndAccept runs in its place: it calls g_Fill to enter the inputs and accepts, after
// which the window performs commands that CCommandLog records as text. Other tests build a dialog
// directly and read its record with GetData.
const QString g_Demo = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");

I64 _Addr(const char* text) { return ELFAPI_GetAddrOfText(QString::fromLatin1(text)); }

// What the current test enters into a dialog. The closures hold references to locals of the test,
// so they must not outlive it.
std::function<void(QDialog*)> g_Fill;
// Calls accept() directly instead of clicking OK, so a disabled button does not hold the dialog
// back. The window therefore also gets inputs that name nothing, as the tracepoint test needs.
int _FillAndAccept(QDialog* dialog)
{
    if (g_Fill)
        g_Fill(dialog);
    dialog->accept();
    return dialog->result();
}

class BPDialogs : public ::testing::Test
{
protected:
    // Constructed before SetUp and destroyed after TearDown, so the core is registered during the
    // whole time the program is loaded.
    CThumbCoreDouble core;
    CFakeBPDevice device;

    void SetUp() override
    {
        // Drops a program that may still be loaded, so the symbols come from a fresh load.
        ELFAPI_Deinit();
        ASSERT_EQ(ELFAPI_Init(g_Demo), 0);
        EXPR_RegisterServices();
        // Each case starts from the inputs of a first use.
        const QStringList group{QStringLiteral("AppData"), QStringLiteral("DataBreakpointDialog")};
        // The dialog writes its inputs to these settings when it is destroyed, so without the
        // reset the outcome of a test would depend on those run before it. The keys are looked up
        // by their text and have to keep this exact spelling.
        const QList<QPair<const char*, QVariant>> defaults = {{"Manual Data Location", false},
                                                              {"Symbol Name", QString()},
                                                              {"Ingnore Value Conditon", true},
                                                              {"Address", QStringLiteral("0")},
                                                              {"Address Mask", QStringLiteral("0")},
                                                              {"Access Condition", QString()},
                                                              {"Access Size", QString()},
                                                              {"Value", QStringLiteral("0")},
                                                              {"Value Mask", QStringLiteral("FFFFFFFF")}};
        for (const auto& d : defaults)
            AppSettings::SetValue(group, QString::fromLatin1(d.first), d.second);
    }
    void TearDown() override
    {
        // The hooks go first: the closures behind them refer to locals of a test that has already
        // returned.
        GUI_SetDialogHook(nullptr);
        g_Fill = nullptr;
        BPWIN_SetTaskListHook(nullptr);
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
    }
};

} // namespace

// Fills one dialog per row and compares the record it gives, then checks how the size of the
// chosen object decides the access size.
TEST_F(BPDialogs, DataBreakpointInputsGiveRecords)
{
    const I64 counter = _Addr("g_counter");
    ASSERT_GT(counter, 0);
    struct CASE
    {
        const char* Name;
        bool Manual;
        const char* Expr;
        const char* Address;
        const char* AddrMask;
        // Also compared with AccessType below, so the order of the entries must match the AT_
        // values: 0 read, 1 write, 2 both.
        int Type; // index of the access entry
        bool Ignore;
        const char* Value;
        const char* ValueMask;
        // Expected: state unknown marks the invalid record (OK disabled).
        int State;
        I64 Addr;
        U32 Mask;
        U32 MatchValue;
        U64 MatchMask;
    };
    // Values and addresses are read as hex with or without a prefix, so "12" gives 0x12.
    // "120000010" is refused because it needs 33 bits, while the value mask may use all 64. An
    // ignored value gives value 0 and a mask of all ones. A function is refused as a data location
    // just like an unknown name.
    const CASE cases[] = {
        {"variable", false, "g_counter", "", "0", 1, true, "", "", BP_STATE_ON, counter, 0, 0, ~U64(0)},
        {"function", false, "main", "", "0", 0, true, "", "", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
        {"no symbol", false, "no_such_thing", "", "0", 0, true, "", "", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
        {"value", false, "g_counter", "", "0", 2, false, "12", "FFFFFF0F", BP_STATE_ON, counter, 0, 0x12, 0xFFFFFF0F},
        {"empty value", false, "g_counter", "", "0", 2, false, "", "FFFFFFFF", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
        {"64-bit mask", false, "g_counter", "", "0", 1, false, "0x1", "FFFFFFFFFFFFFF00", BP_STATE_ON, counter, 0, 1,
         0xFFFFFFFFFFFFFF00ull},
        {"manual", true, "", "20000010", "000000FF", 1, true, "", "", BP_STATE_ON, 0x20000010, 0xFF, 0, ~U64(0)},
        {"manual prefix", true, "", "0x20000010", "0", 0, true, "", "", BP_STATE_ON, 0x20000010, 0, 0, ~U64(0)},
        {"manual not hex", true, "", "2000001G", "0", 0, true, "", "", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
        {"manual wide", true, "", "120000010", "0", 0, true, "", "", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
        {"manual mask", true, "", "20000010", "xyz", 0, true, "", "", BP_STATE_UNKNOWN, 0, 0, 0, ~U64(0)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new dialog starts with the inputs the previous row left behind, so each row sets the
        // fields it later compares.
        CWatchpointDialog dialog;
        (c.Manual ? dialog.radioButtonManual : dialog.radioButtonExpression)->setChecked(true);
        dialog.comboBoxExpression->setEditText(QString::fromLatin1(c.Expr));
        dialog.editBoxAddress->setText(QString::fromLatin1(c.Address));
        dialog.comboBoxAddrMask->setEditText(QString::fromLatin1(c.AddrMask));
        dialog.comboBoxAccessType->setCurrentIndex(c.Type);
        dialog.checkBoxIgnoreValue->setChecked(c.Ignore);
        dialog.editBoxValue->setText(QString::fromLatin1(c.Value));
        dialog.comboBoxValueMask->setEditText(QString::fromLatin1(c.ValueMask));
        // Called once all fields are set, so that the state of the OK button reflects the complete
        // row and not a half-filled one.
        dialog.OnInputFieldTextChanged();
        const CWatchpoint wp = dialog.GetData();
        EXPECT_EQ(wp.State, c.State);
        EXPECT_EQ(dialog.okButton->isEnabled(), c.State != BP_STATE_UNKNOWN);
        // For a refused input only the state and the button count; the other expected columns are
        // not compared.
        if (c.State == BP_STATE_UNKNOWN)
            continue;
        EXPECT_EQ(I64(wp.Addr), c.Addr);
        EXPECT_EQ(wp.AddrMask, c.Mask);
        EXPECT_EQ(wp.AccessType, c.Type);
        EXPECT_EQ(wp.Value, c.MatchValue);
        EXPECT_EQ(wp.ValueMask, c.MatchMask);
        // A manual address carries no symbol, even though the expression box still exists beside
        // it.
        EXPECT_EQ(wp.Symbol, QString::fromLatin1(c.Manual ? "" : c.Expr));
    }

    // The access size follows the size of the typed object: 1, 2, 3 or 4 bytes; anything larger is automatic.
    // A record made on the object with an automatic width takes the same size; a width given stays.
    CWatchpointDialog dialog;
    const struct
    {
        const char* Expr;
        const char* Size;
        int Width;
        U32 Bytes; // watched where no width covers the object
    } typed[] = {
        {"g_counter", "4 Bytes", AW_WORD, 0}, {"g_origin", "Automatic", AW_ANY, 8}, {"g_wide", "Automatic", AW_ANY, 8}};
    for (const auto& t : typed) {
        const QString expr = QString::fromLatin1(t.Expr);
        dialog.comboBoxExpression->setEditText(expr);
        EXPECT_EQ(dialog.comboBoxAccessSize->currentText(), QString::fromLatin1(t.Size)) << t.Expr;
        // g_counter turns an automatic width into AW_WORD with NumBytes 0. The 8-byte objects fit
        // no width, so they stay at AW_ANY and NumBytes carries the 8.
        const CWatchpoint automatic = BPREC_WatchpointOnExpr(expr, BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
        EXPECT_EQ(automatic.AccessWidth, t.Width) << t.Expr;
        EXPECT_EQ(automatic.NumBytes, t.Bytes) << t.Expr;
        EXPECT_EQ(BPREC_WatchpointOnExpr(expr, BP_STATE_ON, AT_WRITE_ONLY, AW_BYTE, 0, ~U64(0)).AccessWidth,
                  int(AW_BYTE))
            << t.Expr;
    }
    // The index is the byte count: 3 is rounded up to "4 Bytes", while 0 and 5 both fall back to
    // "Automatic".
    const char* const bySize[] = {"Automatic", "1 Byte", "2 Bytes", "4 Bytes", "4 Bytes", "Automatic"};
    for (U32 n = 0; n < std::size(bySize); ++n)
        EXPECT_EQ(WPDLG_AccessSizeText(n), QString::fromLatin1(bySize[n])) << n;
}

// Two dialogs in turn: the first stores its inputs as it is destroyed, the second must show them
// and then give way to the record it is told to edit.
TEST_F(BPDialogs, DataBreakpointDialogRemembersItsInputsAndEditKeepsTheRecord)
{
    {
        // The inner block matters, since its end destroys the dialog before the next one is built.
        CWatchpointDialog first;
        EXPECT_EQ(first.windowTitle(), QStringLiteral("Set Data Beakpoint"));
        EXPECT_TRUE(first.radioButtonExpression->isChecked());
        EXPECT_TRUE(first.checkBoxIgnoreValue->isChecked());
        EXPECT_EQ(first.comboBoxAccessType->currentText(), QStringLiteral("Read"));
        first.radioButtonManual->setChecked(true);
        first.editBoxAddress->setText(QStringLiteral("not a number"));
        first.checkBoxIgnoreValue->setChecked(false);
        first.comboBoxValueMask->setEditText(QStringLiteral("FFFF0000"));
        // Cancelled or not, the inputs are written when the dialog goes.
    }
    CWatchpointDialog next;
    EXPECT_TRUE(next.radioButtonManual->isChecked());
    // The text is kept as typed, even when it is no number; the restored dialog therefore opens
    // with OK disabled.
    EXPECT_EQ(next.editBoxAddress->text(), QStringLiteral("not a number"));
    EXPECT_FALSE(next.okButton->isEnabled());
    EXPECT_EQ(next.comboBoxValueMask->currentText(), QStringLiteral("FFFF0000"));

    // An edit shows the breakpoint's own masks and value, not those of the last dialog, and fixes the location.
    CWatchpoint wp;
    // These values differ from the stored inputs, for example mask FFFFFF00 against FFFF0000, so a
    // field still filled from the last dialog would show.
    wp.Addr = 0x20000040;
    wp.AddrMask = 0xF;
    wp.Value = 0x55;
    wp.ValueMask = 0xFFFFFF00;
    wp.AccessType = AT_READ_WRITE;
    wp.AccessWidth = AW_HALF_WORD;
    wp.State = BP_STATE_ON;
    next.SetData(wp);
    next.SetMode(1);
    EXPECT_EQ(next.windowTitle(), QStringLiteral("Edit Data Breakpoint"));
    EXPECT_FALSE(next.groupBoxDataLocation->isEnabled());
    // The location group is disabled now, yet GetData must still return the address and mask it
    // holds.
    const CWatchpoint back = next.GetData();
    EXPECT_EQ(back.Addr, wp.Addr);
    EXPECT_EQ(back.AddrMask, wp.AddrMask);
    EXPECT_EQ(back.Value, wp.Value);
    EXPECT_EQ(back.ValueMask, wp.ValueMask);
    EXPECT_EQ(back.AccessType, int(AT_READ_WRITE));
    EXPECT_EQ(back.AccessWidth, int(AW_HALF_WORD));
}

// Follows a data breakpoint from the window's action through the dialog to the text of the
// command, for setting, editing and cancelling.
TEST_F(BPDialogs, DataBreakpointActionsPerformTheirCommands)
{
    // Setting performs 164 for an address and 168 for a symbol, and editing a symbol's record
    // performs 181. Because 180 is linked as well, performing it by mistake would add a line and
    // fail the comparison.
    CCommandLog commands({164, 168, 180, 181});
    CBreakpointWindow window(nullptr, &device);
    struct CASE
    {
        const char* Name;
        int Action;
        std::function<void(CWatchpointDialog*)> Fill;
        const char* Command;
    };
    // The first case never touches the access size: AW_WORD follows from the 4 bytes of g_counter,
    // and the ignored value becomes 0x0 with a full 64-bit mask. In the second, size entry 3 is
    // AW_WORD and the address mask "3" is written out as 0x00000003.
    const CASE cases[] = {
        {"set on symbol", 331,
         [](CWatchpointDialog* d) {
             d->radioButtonExpression->setChecked(true);
             d->comboBoxExpression->setEditText(QStringLiteral("g_counter"));
             d->comboBoxAccessType->setCurrentIndex(1);
             d->checkBoxIgnoreValue->setChecked(true);
         },
         "168 g_counter|AT_WRITE_ONLY|AW_WORD|0x0|0xFFFFFFFFFFFFFFFF"},
        {"set on data", 326,
         [](CWatchpointDialog* d) {
             d->radioButtonManual->setChecked(true);
             d->editBoxAddress->setText(QStringLiteral("20000010"));
             d->comboBoxAddrMask->setEditText(QStringLiteral("3"));
             d->comboBoxAccessType->setCurrentIndex(2);
             d->comboBoxAccessSize->setCurrentIndex(3);
             d->checkBoxIgnoreValue->setChecked(false);
             d->editBoxValue->setText(QStringLiteral("7"));
             d->comboBoxValueMask->setEditText(QStringLiteral("FFFFFF00"));
         },
         "164 0x20000010|0x00000003|AT_READ_WRITE|AW_WORD|0x7|0xFFFFFF00"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        commands.Lines.clear();
        g_Fill = [&](QDialog* d) {
            // The cast restricts the inputs to the expected dialog; another kind would be accepted
            // unfilled and the command comparison would fail.
            if (auto* w = qobject_cast<CWatchpointDialog*>(d)) {
                // Mode 0 is setting a new breakpoint; the edit test above uses mode 1.
                EXPECT_EQ(w->GetMode(), 0);
                c.Fill(w);
            }
        };
        GUI_SetDialogHook(_FillAndAccept);
        window.OnActionTriggered(c.Action);
        EXPECT_EQ(commands.Lines.join(QLatin1Char('\n')), QString::fromLatin1(c.Command));
    }

    // Edit keeps the location: the record's symbol goes with the edit command, and its size: all of its bytes.
    CWatchpoint wp =
        BPREC_WatchpointOnExpr(QStringLiteral("g_counter"), BP_STATE_ON, AT_WRITE_ONLY, AW_ANY, 0, ~U64(0));
    ASSERT_EQ(wp.State, int(BP_STATE_ON));
    commands.Lines.clear();
    // Changes only the access type, so the symbol, size, value and mask in the command must come
    // from the record passed in.
    g_Fill = [](QDialog* d) {
        if (auto* w = qobject_cast<CWatchpointDialog*>(d))
            w->comboBoxAccessType->setCurrentIndex(0);
    };
    // The last argument selects editing. The record is passed by reference and holds the accepted
    // inputs afterwards.
    window.RunWatchpointDialog(nullptr, wp, true);
    EXPECT_EQ(commands.Lines.join(QLatin1Char('\n')),
              QStringLiteral("181 g_counter|AT_READ_ONLY|AW_WORD|0x0|0xFFFFFFFFFFFFFFFF"));
    EXPECT_EQ(wp.AccessType, int(AT_READ_ONLY));

    // Cancel performs nothing.
    commands.Lines.clear();
    // Returns 0, which is QDialog::Rejected, without touching the dialog.
    GUI_SetDialogHook([](QDialog*) { return 0; });
    window.RunWatchpointDialog(nullptr, wp, false);
    EXPECT_TRUE(commands.Lines.isEmpty());
}

// First reads records straight from the dialog, then lets the window decide between setting and
// clearing by what the device already holds.
TEST_F(BPDialogs, TracepointDialogResolvesAndTheWindowSetsOrClears)
{
    const I64 main = _Addr("main");
    ASSERT_GT(main, 0);
    CSrcLoc line;
    {
        // Direct lookups in the symbol layer are made under its lock; the block releases it before
        // the assertion and the dialogs run.
        QMutexLocker lock(&SymModelLock);
        line = ELFAPI_GetFirstSrcLocByAddr(U32(main));
    }
    ASSERT_TRUE(line.IsValid());
    QString lineText;
    {
        QMutexLocker lock(&SymModelLock);
        lineText = line.ToString();
    }
    // Resolved from the line's own text rather than taken to be equal to the address of main.
    const I64 lineAddr = _Addr(lineText.toLatin1().constData());
    struct CASE
    {
        QString Text;
        bool Stop;
        U64 Addr;
        bool Symbolic;
    };
    // "80000000" without a prefix is a hex address, the same as 0x80000000, and does not count as
    // symbolic. Text that resolves to nothing does count as symbolic and gives an address of all
    // ones, because 0 could be a real address.
    const CASE cases[] = {
        {QStringLiteral("main"), false, U64(main), true},
        {QStringLiteral("0x80000000"), true, 0x80000000, false},
        {QStringLiteral("80000000"), false, 0x80000000, false},
        {lineText, false, U64(lineAddr), true},
        // Nothing there: no address at all rather than 0.
        {QString(), false, ~U64(0), true},
        {QStringLiteral("no_such_place"), false, ~U64(0), true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        CTracepointDialog dialog;
        EXPECT_TRUE(dialog.radioButtonStart->isChecked());
        dialog.radioButtonStop->setChecked(c.Stop);
        dialog.lineEditLocation->setText(c.Text);
        const TP tp = dialog.GetData();
        EXPECT_EQ(tp.Addr, c.Addr);
        EXPECT_EQ(tp.Op, c.Stop ? TP_OP_STOP_TRACE : TP_OP_START_TRACE);
        EXPECT_EQ((tp.Flags & 1) != 0, c.Symbolic);
        // The dialog leaves the state at 0; whether the location is set or cleared is decided by
        // the window.
        EXPECT_EQ(tp.State, 0);
    }

    CCommandLog commands({153, 154});
    CConsoleLines console;
    CBreakpointWindow window(nullptr, &device);
    // Captured by reference, so changing these two before a trigger changes what the next dialog
    // receives.
    QString typed;
    bool stop = false;
    g_Fill = [&](QDialog* d) {
        if (auto* t = qobject_cast<CTracepointDialog*>(d)) {
            t->lineEditLocation->setText(typed);
            (stop ? t->radioButtonStop : t->radioButtonStart)->setChecked(true);
        }
    };
    GUI_SetDialogHook(_FillAndAccept);
    typed = QStringLiteral("main");
    stop = true;
    window.GetAction(341)->trigger();
    // "main" was typed, but the command names the source line that its address belongs to.
    EXPECT_EQ(commands.Lines.join(QLatin1Char('\n')), QStringLiteral("153 TP_OP_STOP_TRACE|") + lineText);
    // Once the device holds it, the same location clears it.
    TP set = {};
    // Put into the device's list directly, so the window knows of it only after ReloadFromDevice.
    set.Addr = U64(main);
    set.State = BP_STATE_ON;
    set.InList = 1;
    device.TPs.append(set);
    window.ReloadFromDevice();
    commands.Lines.clear();
    // The location is typed in another form than before, which shows that the match goes by
    // address and not by text.
    typed = QStringLiteral("0x") + QString::number(main, 16);
    window.GetAction(341)->trigger();
    // The address is padded to eight upper-case digits, so 0x80001a4 would be written as
    // 0x080001A4.
    EXPECT_EQ(commands.Lines.join(QLatin1Char('\n')),
              QStringLiteral("154 0x") + QStringLiteral("%1").arg(main, 8, 16, QLatin1Char('0')).toUpper());
    // A location that names nothing performs nothing and says why.
    commands.Lines.clear();
    typed = QStringLiteral("no_such_place");
    window.GetAction(341)->trigger();
    EXPECT_TRUE(commands.Lines.isEmpty()) << commands.Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(console.All().contains(QStringLiteral("Tracepoint location not found: \"no_such_place\"")))
        << console.All().toStdString();
}

// Finds a suitable line in the demo program itself, checks the search for the next code line, and
// then sets a breakpoint there through the window.
TEST_F(BPDialogs, SetOnALineWithoutCodeMovesToTheNextAndSaysSo)
{
    // A line without code followed, further down, by one with code.
    CSrcLoc empty, next;
    {
        QMutexLocker lock(&SymModelLock);
        const CSrcLoc mainLine = ELFAPI_GetFirstSrcLocByAddr(U32(_Addr("main")));
        // Takes the first line above main that has no code but is followed by a line with code.
        // Searching for it keeps the test independent of the line numbers in the demo source.
        for (U32 l = 1; l < mainLine.Line && !empty.IsValid(); ++l) {
            const CSrcLoc loc(mainLine.FileIndex, l);
            if (!ELFAPI_HasSrcLocCode(loc) && ELFAPI_GetNextCodeSrcLoc(loc).IsValid())
                empty = loc;
        }
    }
    ASSERT_TRUE(empty.IsValid());
    next = BPWIN_NextCodeSrcLoc(empty);
    ASSERT_TRUE(next.IsValid());
    EXPECT_GT(next.Line, empty.Line);
    {
        QMutexLocker lock(&SymModelLock);
        EXPECT_TRUE(ELFAPI_HasSrcLocCode(next));
    }
    // A line that has code is its own next code line, and equal locations give an empty notice.
    EXPECT_EQ(BPWIN_NextCodeSrcLoc(next), next);
    EXPECT_TRUE(BPWIN_MovedBreakpointNotice(next, next).isEmpty());

    CConsoleLines console;
    CBreakpointWindow window(nullptr, &device);
    window.OnSrcLocSelected(empty, 0);
    // The move happens on selection already, before the action sets anything.
    EXPECT_EQ(window.GetWorkingBreakpoint().SrcLoc.Line, next.Line);
    ASSERT_TRUE(window.GetAction(319)->isEnabled());
    window.GetAction(319)->trigger();
    QString s, n;
    {
        QMutexLocker lock(&SymModelLock);
        s = empty.ToString();
        n = next.ToString();
    }
    EXPECT_TRUE(console.All().contains(QStringLiteral("Cannot set breakpoint on source location \"%1\". Setting "
                                                      "breakpoint on next code line \"%2\" instead.")
                                           .arg(s, n)))
        << console.All().toStdString();
    EXPECT_TRUE(window.GetBreakpointBySrcLoc(next).Exists());
    // A line with code of its own says nothing.
    console.Lines.clear();
    // The console was emptied first, as the notice from the earlier set would otherwise still be
    // found.
    window.OnSrcLocSelected(next, 0);
    window.GetAction(320)->trigger();
    window.OnSrcLocSelected(next, 0);
    window.GetAction(319)->trigger();
    EXPECT_FALSE(console.All().contains(QStringLiteral("Cannot set breakpoint"))) << console.All().toStdString();
}

// Checks the match of a task filter against a task list, then the halt decision built on it, and
// last the entries the properties dialog offers.
TEST_F(BPDialogs, TaskFilterDecidesByTheRunningTask)
{
    BP_TASK_LIST list;
    list.Tasks = {{0x20001000, QStringLiteral("control")},
                  {0x20002000, QStringLiteral("blink")},
                  {0x20003000, QStringLiteral("blink")}};
    // Rows count from 0, so the running task is the one with handle 0x20002000. Two rows share the
    // name "blink", which tells matching by name from matching by handle.
    list.RunningRow = 1;
    list.ActiveRow = 1;
    struct CASE
    {
        const char* Task;
        bool Stands;
    };
    const CASE cases[] = {
        {"", true},
        {"blink", true},       // the first row of the name runs
        {"control", false},    // another task runs
        {"0x20002000", true},  // a number names a handle
        {"536879104", true},   // in any C notation
        {"0x20003000", false}, // the second "blink" is not the one running
        {"nobody", false},     // a name no task has matches no task
        {"BLINK", false},      // names compare exactly
    };
    for (const CASE& c : cases)
        EXPECT_EQ(BPWIN_IsTaskMatch(QString::fromLatin1(c.Task), list), c.Stands) << c.Task;
    BP_TASK_LIST none = list;
    // ActiveRow still points at a "blink" task here, so the result shows that only the running row
    // counts. With no running task a filter by name does not match.
    none.RunningRow = -1;
    EXPECT_FALSE(BPWIN_IsTaskMatch(QStringLiteral("blink"), none));

    // The halt decision asks the task list only for a breakpoint with a task; without one every task matches.
    CBreakpoint bp;
    bp.Addr = 0x100;
    bp.State = BP_STATE_ON;
    bp.Condition.Task = QStringLiteral("control");
    QString error;
    // No task list can be asked for yet, and a filter that cannot be checked does not suppress the
    // halt.
    EXPECT_TRUE(BPWIN_DecideHalt(bp, 1, nullptr, &error));
    int asked = 0;
    BPWIN_SetTaskListHook([&](BP_TASK_LIST* out) {
        // Counts the queries, so the last decision below can prove that a breakpoint without a
        // task leaves the count at 2.
        ++asked;
        *out = list;
        return true;
    });
    EXPECT_FALSE(BPWIN_DecideHalt(bp, 1, nullptr, &error));
    bp.Condition.Task = QStringLiteral("blink");
    EXPECT_TRUE(BPWIN_DecideHalt(bp, 2, nullptr, &error));
    EXPECT_EQ(asked, 2);
    bp.Condition.Task.clear();
    EXPECT_TRUE(BPWIN_DecideHalt(bp, 3, nullptr, &error));
    EXPECT_EQ(asked, 2);

    // The properties dialog offers the tasks, the shown one marked; a task comes back by its name.
    CBreakpointDialog dialog;
    // Built while the hook is still set, since the entries come from the list it returns.
    QStringList entries;
    for (int i = 0; i < dialog.comboBoxTaskFilter->count(); ++i)
        entries.append(dialog.comboBoxTaskFilter->itemText(i));
    EXPECT_EQ(entries.join(QLatin1Char('|')),
              QStringLiteral("none|control (0x20001000)|blink (0x20002000)|blink (0x20003000)"));
    // "none" takes entry 0, so a task in row r is entry r + 1 and the running row 1 is marked at
    // entry 2.
    EXPECT_FALSE(dialog.comboBoxTaskFilter->itemIcon(2).isNull());
    EXPECT_TRUE(dialog.comboBoxTaskFilter->itemIcon(1).isNull());
    CBreakpoint withTask;
    withTask.Addr = 0x100;
    withTask.State = BP_STATE_ON;
    withTask.Condition.Task = QStringLiteral("control");
    dialog.SetData(withTask);
    // The record holds only the name, and the dialog has to find the entry "control (0x20001000)"
    // for it.
    EXPECT_EQ(dialog.comboBoxTaskFilter->currentIndex(), 1);
    EXPECT_EQ(dialog.GetData().Condition.Task, QStringLiteral("control"));
}
