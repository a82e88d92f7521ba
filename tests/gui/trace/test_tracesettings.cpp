// The trace settings dialogs offscreen: delay texts, the timing dialog's load, rows, summaries and command
// lines per selection mode, the file dialog's sizes, validity and line, and the settings dialog's lines per
// source and mode, Close and Save (with a command that fails), the unsaved flag and the SWO speed list. The
// command lines run through a console double whose handlers set the system variables as the main window's
// would.
#include "gui_test_util.h"

#include "gui/trace/tracecmds.h"
#include "gui/trace/tracesettingsdialog.h"
#include "gui/trace/tracetimingdialog.h"

#include "device/device.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/framework/spinbox.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/commandline.h"
#include "script/vscript.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds PrintTo through argument-dependent lookup. QString is in the global namespace,
// so this overload has to stay outside the anonymous namespace below. The quotes make an empty
// string visible in a failure message.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// These have to match the ids in the action table: the constructor looks rows up by them, and
// ExecuteCommandLine switches on the id of the row it found.
constexpr int ID_EDIT_SYSVAR = 17;
constexpr int ID_CONFIG_SWO = 116;
constexpr int ID_SET_TRACE_SOURCE = 131;
constexpr int ID_SET_TRACE_PORT_WIDTH = 132;
constexpr int ID_SET_TRACE_TIMING = 133;
constexpr int ID_SET_TRACE_FILE = 134;

// Takes a variable index, not a row. Callers store a signed delay as U64(U32(x)), which keeps the
// 32-bit pattern: -1500 goes in as 4294965796, with no sign extension into the upper half.
void SetVar(int index, U64 value) { SysVars::SetValue(SysVars::GetRow(index), value, false); }

// The trace commands' actions and a console that runs lines the way the main window's handlers would:
// each sets its variables. A command named in Fail leaves an error result instead.
class CTraceCommands : public QMainWindow, public IActionConsole
{
public:
    // Build this before a dialog: it links the command actions and puts the variables into the
    // state from which the expected lines are worked out. The variables and the console provider
    // are global, so without the resets a test would depend on the one run before it.
    CTraceCommands()
    {
        setObjectName(QStringLiteral("MainWindow"));
        for (int id : {ID_EDIT_SYSVAR, ID_CONFIG_SWO, ID_SET_TRACE_SOURCE, ID_SET_TRACE_PORT_WIDTH, ID_SET_TRACE_TIMING,
                       ID_SET_TRACE_FILE}) {
            auto* action = new QAction(this);
            // The name comes from the action's table row and is set before
            // ACTION_LinkWidgetActions, which is handed nothing but the window.
            action->setObjectName(ACTION_FindRow(id)->sObjectName);
        }
        ACTION_LinkWidgetActions(this);
        for (QAction* action : findChildren<QAction*>())
            ACTION_EnableAction(action, true);
        // The lambda holds a bare pointer to this object, so the destructor has to take the
        // provider away again.
        ACTION_SetConsoleProvider([this] { return static_cast<IActionConsole*>(this); });
        // Walks the variables by index, so it resets whatever lies between these two in the
        // numbering. The SWO speeds are reset one by one below.
        for (int index = VAR_TRACE_SOURCE; index <= VAR_TRACE_FILE_KEEP_START; ++index)
            SysVars::ResetToDefault(index);
        SysVars::ResetToDefault(VAR_SWO_CPU_SPEED);
        SysVars::ResetToDefault(VAR_SWO_SPEED);
        // The flag is static and outlives the dialogs, so a test that leaves it set would enable
        // Save in the next one.
        CTraceSettingsDialog::SetSettingsUnsaved(false);
    }
    ~CTraceCommands() override
    {
        // Removed before the window goes, since the provider would otherwise return a dangling
        // pointer.
        ACTION_SetConsoleProvider(nullptr);
        ACTION_UnlinkWidgetActions(this);
    }

    void PrintCommandDisabled(const QString&) override {}
    // Returns 0 when no command matches the line and 1 otherwise, even if the command fails. A
    // failure shows in the action's WhatsThis text, where a non-empty string is the error.
    int ExecuteCommandLine(const QString& line) override
    {
        Lines << line;
        bool found = false;
        const ACTION_ROW row = ACTION_FindCommandForLine(line, &found);
        if (!found)
            return 0;
        const int id = int(row.Id);
        // ACTION_GetArgs receives the id but not the line, so the lookup above has to run first.
        const QStringList args = ACTION_GetArgs(id);
        // Clears the error of an earlier run; otherwise a command that failed once would still
        // look failed after it succeeds.
        row.pAction->setWhatsThis(QString());
        // Returns ahead of the switch, so a failing command changes no variable, and the dialog's
        // value still differs from the stored one afterwards.
        if (Fail.contains(ACTION_GetCommandName(id))) {
            row.pAction->setWhatsThis(QStringLiteral("invalid parameter"));
            return 1;
        }
        // Turns a choice text such as "Trace Pins" into the number stored for that variable.
        auto choice = [](int index, const QString& text) {
            bool ok = false;
            SetVar(index, U64(SysVars::ParseChoice(SysVars::GetRow(index), text, &ok)));
        };
        switch (id) {
        case ID_EDIT_SYSVAR:
            SysVars::SetValueFromText(SysVars::Find(args.value(0)), args.value(1).toLatin1().constData(), false);
            break;
        case ID_SET_TRACE_SOURCE: choice(VAR_TRACE_SOURCE, args.value(0)); break;
        case ID_SET_TRACE_PORT_WIDTH: SetVar(VAR_TRACE_PORT_WIDTH, args.value(0).toULongLong()); break;
        case ID_SET_TRACE_TIMING:
            // Relies on the four delay variables having consecutive indexes, D0 first. Negative
            // picoseconds go through U32 as in the tests' own setup.
            for (int i = 0; i < 4; ++i)
                SetVar(VAR_TRACE_PORT_DELAY_0 + i, U64(U32(args.value(i).toInt())));
            break;
        case ID_SET_TRACE_FILE:
            // The command carries path, size and keep-start but no enable flag;
            // VAR_TRACE_FILE_ENABLED is left to the dialog.
            SysVars::StoreText(SysVars::GetRow(VAR_TRACE_FILE_PATH), args.value(0).toLocal8Bit().constData(), false);
            SetVar(VAR_TRACE_FILE_MAX_SIZE, args.value(1).toULongLong());
            SetVar(VAR_TRACE_FILE_KEEP_START, args.value(2) == QStringLiteral("TRUE") ? 1 : 0);
            break;
        case ID_CONFIG_SWO:
            // The SWO speed is the first argument and the CPU speed the second, the reverse of the
            // order in which the constructor resets the two.
            SetVar(VAR_SWO_SPEED, U64(U32(ScriptConst::ParseSpeed(args.value(0).toLatin1().constData()))));
            SetVar(VAR_SWO_CPU_SPEED, U64(U32(ScriptConst::ParseSpeed(args.value(1).toLatin1().constData()))));
            break;
        default: break;
        }
        return 1;
    }

    // Each line handed to the console in order, including unknown and failing ones. Tests that run
    // several steps clear it in between.
    QStringList Lines;
    // Command names without arguments, such as "Edit.SysVar"; an entry makes each line of that
    // command fail until the list is cleared.
    QStringList Fail;
};

// Gives an empty string both for an empty file and for one that can't be opened.
QString FileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(TraceSettingsTexts, DelayTexts)
{
    // Picoseconds are shown as nanoseconds with two decimals: 1550 / 1000 gives +1.55. Positive
    // values get a plus sign and zero gets none. The -50 case checks that the minus survives
    // although the whole nanoseconds are 0.
    const struct
    {
        int ps;
        const char* spaced;
        const char* unspaced;
    } cases[] = {{2000, "+2.00 ns", "+2.00ns"},
                 {-50, "-0.05 ns", "-0.05ns"},
                 {0, "0.00 ns", "0.00ns"},
                 {-5000, "-5.00 ns", "-5.00ns"},
                 {1550, "+1.55 ns", "+1.55ns"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TRACE_FormatDelay(c.ps, true), QString::fromLatin1(c.spaced)) << c.ps;
        EXPECT_EQ(TRACE_FormatDelay(c.ps, false), QString::fromLatin1(c.unspaced)) << c.ps;
    }
}

TEST(TraceTimingDialog, LoadSummaryAndLinesPerMode)
{
    CTraceCommands commands;
    const struct
    {
        const char* what;
        // The stored override variable, which may differ from overrideChecked: in the last case it
        // is 0, yet the box comes up checked because a stored delay is off its default.
        int width, override_;
        // Stored delays of D0 to D3 in picoseconds.
        int d[4];
        bool overrideChecked, identical;
        // Built from the stored variables, not from the lists: 2025 ps gives "+2.03 ns" while the
        // list shows the 2000 ps item, and with the override variable at 0 it reads "Default"
        // whatever the delays are. With differing delays it names the lines within the port width,
        // so width 2 gives D0 and D1.
        const char* summary;
        const char* nonDefault; // mode 2 line, "" for none
        // Whether what the dialog shows differs from what is stored. In the width 1 case, D0 =
        // 1500 is copied over the stored zeros, so the four values no longer match and a line is
        // due. In the last case the delays match, but the checked box disagrees with the override
        // variable.
        bool changed;
    } cases[] = {
        {"defaults", 4, 0, {2000, 2000, 2000, 2000}, false, true, "Default", "", false},
        // Identical delays: loading D0 copies it into the hidden lines.
        {"width 1 override",
         1,
         1,
         {1500, 0, 0, 0},
         true,
         true,
         "Delay +1.50 ns",
         "Project.SetTraceTiming (1500, 1500, 1500, 1500);",
         true},
        {"width 2 differing",
         2,
         1,
         {2000, 1500, 2000, 2000},
         true,
         false,
         "D0 +2.00ns, D1 +1.50ns",
         "Project.SetTraceTiming (2000, 1500, 2000, 2000);",
         false},
        {"negative and equal",
         4,
         1,
         {-1500, -1500, -1500, -1500},
         true,
         true,
         "Delay -1.50 ns",
         "Project.SetTraceTiming (-1500, -1500, -1500, -1500);",
         false},
        // No list item of 2025 ps: the 2000 ps item, and the line to apply it.
        {"off the list",
         4,
         1,
         {2025, 2025, 2025, 2025},
         true,
         true,
         "Delay +2.03 ns",
         "Project.SetTraceTiming (2000, 2000, 2000, 2000);",
         true},
        {"delays off default without override",
         4,
         0,
         {2000, 2000, 500, 2000},
         true,
         false,
         "Default",
         "Project.SetTraceTiming (2000, 2000, 500, 2000);",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The variables are set before the dialog is created, because its constructor loads them;
        // LoadSettings isn't called here.
        SetVar(VAR_TRACE_PORT_WIDTH, U64(c.width));
        SetVar(VAR_TRACE_OVERRIDE_TIMINGS, U64(c.override_));
        for (int i = 0; i < 4; ++i)
            SetVar(VAR_TRACE_PORT_DELAY_0 + i, U64(U32(c.d[i])));
        CTraceTimingDialog dialog;
        EXPECT_EQ(dialog.PortWidth, c.width);
        EXPECT_EQ(dialog.Ui.checkBoxOverrideTimings->isChecked(), c.overrideChecked);
        EXPECT_EQ(dialog.Ui.frameTraceTiming->isEnabled(), c.overrideChecked);
        EXPECT_EQ(dialog.Ui.checkBoxIdenticalDelays->isChecked(), c.identical);
        EXPECT_EQ(dialog.GetSummaryText(), QString::fromLatin1(c.summary));
        const QStringList nonDefault = dialog.GetCommands(CMD_SELECT_NON_DEFAULT);
        // Joining turns an empty list into "", which is how the table spells "no line".
        EXPECT_EQ(nonDefault.join(QString()), QString::fromLatin1(c.nonDefault));
        EXPECT_EQ(dialog.IsChanged(), c.changed);
        EXPECT_EQ(dialog.GetCommands(CMD_SELECT_CHANGED).size(), c.changed ? 1 : 0);
        EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL).size(), 1);
        // 3 is none of the three selection modes used above, and such a mode selects nothing.
        EXPECT_TRUE(dialog.GetCommands(3).isEmpty());
    }
}

TEST(TraceTimingDialog, RowsOverrideAndOk)
{
    CTraceCommands commands;
    SetVar(VAR_TRACE_OVERRIDE_TIMINGS, 1);
    // Four equal delays make the dialog start with "identical" checked, which the first checks
    // below depend on.
    for (int i = 0; i < 4; ++i)
        SetVar(VAR_TRACE_PORT_DELAY_0 + i, U64(U32(1000)));
    CTraceTimingDialog dialog;
    dialog.Ui.comboBoxDelay[0]->setCurrentText(QStringLiteral("-0.50 ns"));
    for (int n = 1; n < 4; ++n) {
        EXPECT_EQ(dialog.Ui.comboBoxDelay[n]->currentText(), QStringLiteral("-0.50 ns")) << "identical copies D0";
        EXPECT_FALSE(dialog.Ui.frameDelay[n]->isEnabled());
    }
    // Unchecks "identical", so the rows can be edited one by one. They keep the copied -0.50 ns
    // until changed.
    dialog.Ui.checkBoxIdenticalDelays->click();
    EXPECT_TRUE(dialog.Ui.frameDelay[3]->isEnabled());
    dialog.Ui.comboBoxDelay[2]->setCurrentText(QStringLiteral("+4.00 ns"));
    EXPECT_EQ(dialog.GetDelay(2), 4000);
    EXPECT_EQ(dialog.GetDelay(7), -500) << "other lines read D0";

    // Writing the field updates no widget, so UpdateDelayRows has to be called by hand.
    dialog.PortWidth = 1;
    dialog.UpdateDelayRows();
    // The dialog is not shown in this test, so isVisible would be false for each row; isHidden
    // reports the row's own state.
    EXPECT_TRUE(dialog.Ui.frameDelay[1]->isHidden());
    EXPECT_TRUE(dialog.Ui.frameDelay[3]->isHidden());
    EXPECT_TRUE(dialog.Ui.checkBoxIdenticalDelays->isHidden());

    // Without override every line is the default, whatever the lists show.
    dialog.Ui.checkBoxOverrideTimings->click();
    EXPECT_FALSE(dialog.Ui.frameTraceTiming->isEnabled());
    // The list of D2 still shows +4.00 ns from above, but the cleared override box wins.
    EXPECT_EQ(dialog.GetDelay(2), 2000);
    dialog.OnButtonOkClicked();
    // The stored delays were 1000, so going back to the default of 2000 is a change and runs a
    // line.
    EXPECT_EQ(commands.Lines, QStringList{"Project.SetTraceTiming (2000, 2000, 2000, 2000);"});
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_OVERRIDE_TIMINGS), 0u);
    EXPECT_EQ(dialog.GetResult(), 1);

    // A failed line keeps the override flag as it was.
    commands.Lines.clear();
    // From here the console double reports an error for this command and leaves the delays as they
    // are.
    commands.Fail << QStringLiteral("Project.SetTraceTiming");
    // Reloads the state the first OK left, default delays with the override off, so the click that
    // follows switches the override on.
    dialog.LoadSettings();
    dialog.Ui.checkBoxOverrideTimings->click();
    dialog.Ui.comboBoxDelay[0]->setCurrentText(QStringLiteral("+1.00 ns"));
    dialog.OnButtonOkClicked();
    EXPECT_EQ(commands.Lines.size(), 1);
    // The box was checked when OK was pressed, yet the variable is still 0: the flag depends on
    // the line having succeeded.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_OVERRIDE_TIMINGS), 0u);
    // Stored values the lists show unchanged run nothing.
    commands.Fail.clear();
    commands.Lines.clear();
    // -1500 has a list item and the override variable agrees with the box, so the reloaded dialog
    // has nothing to apply. This also takes a negative delay from its 32-bit stored form to the
    // list and back.
    for (int i = 0; i < 4; ++i)
        SetVar(VAR_TRACE_PORT_DELAY_0 + i, U64(U32(-1500)));
    SetVar(VAR_TRACE_OVERRIDE_TIMINGS, 1);
    dialog.LoadSettings();
    dialog.OnButtonOkClicked();
    EXPECT_TRUE(commands.Lines.isEmpty());
}

TEST(TraceFileDialog, SizesValidityLinesAndSummary)
{
    CTraceCommands commands;
    // Units are powers of 1000. 99999 is written out in bytes, while 100000 becomes "100kB". Each
    // text has to parse back to exactly the stored number, or opening the dialog would already
    // count as a change.
    const struct
    {
        U64 stored;
        const char* text;
    } loads[] = {{99999, "99999 Bytes"}, {100000, "100kB"}, {4000000000ull, "4GB"}, {1500000000, "1.5GB"}};
    for (const auto& c : loads) {
        SetVar(VAR_TRACE_FILE_MAX_SIZE, c.stored);
        CTraceFileDialog dialog;
        EXPECT_EQ(dialog.Ui.editBoxMaxFileSize->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.GetMaxFileSize(), c.stored) << c.text;
        EXPECT_FALSE(dialog.IsChanged());
    }
    // Loads the size the loop stored last, 1500000000. The summary near the end expects "Max.
    // 1.5GB" because of it.
    CTraceFileDialog dialog;
    // A number without a unit is in bytes, the space before the unit is optional and "G" alone
    // works. Text that is no number and negative numbers give 0, which the dialog treats as not
    // valid while the file is enabled.
    const struct
    {
        const char* text;
        U64 bytes;
    } sizes[] = {{"4 GB", 4000000000ull},
                 {"4GB", 4000000000ull},
                 {"4000000000", 4000000000ull},
                 {"2.2G", 2200000000ull},
                 {"4MB", 4000000},
                 {"abc", 0},
                 {"-5", 0}};
    for (const auto& c : sizes) {
        dialog.Ui.editBoxMaxFileSize->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.GetMaxFileSize(), c.bytes) << c.text;
    }

    QPushButton* ok = dialog.Ui.buttonBox->button(QDialogButtonBox::Ok);
    // The file is off at the start, so this click enables it. The validity checks below need that,
    // since a disabled file accepts any size text.
    dialog.Ui.checkBoxTraceFileEnabled->click();
    EXPECT_TRUE(dialog.Ui.frameTraceFileSettings->isEnabled());
    // OK needs a usable path and a size above 0 together. The path goes between double quotes in
    // the script line, where a quote or a line break of its own would not fit.
    const struct
    {
        const char* path;
        const char* size;
        bool valid;
    } inputs[] = {{"C:/Temp/Trace.log", "4 GB", true},
                  {"", "4 GB", false},
                  {"C:/Temp/Trace.log", "abc", false},
                  {"C:/Temp/a\"b.log", "4 GB", false},
                  {"C:/Temp/a\nb.log", "4 GB", false}};
    for (const auto& c : inputs) {
        dialog.Ui.editBoxFilePath->setText(QString::fromLatin1(c.path));
        dialog.Ui.editBoxMaxFileSize->setText(QString::fromLatin1(c.size));
        EXPECT_EQ(ok->isEnabled(), c.valid) << c.path << " " << c.size;
    }
    dialog.Ui.editBoxFilePath->setText(QStringLiteral("C:/Temp/Trace.log"));
    dialog.Ui.editBoxMaxFileSize->setText(QStringLiteral("4 GB"));
    // The size is written as a plain byte count: "4 GB" becomes 4000000000, a value that needs
    // more than 32 signed bits.
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL),
              QStringList{"Project.SetTraceFile (\"C:/Temp/Trace.log\", 4000000000, TRUE);"});
    EXPECT_TRUE(dialog.GetCommands(CMD_SELECT_NON_DEFAULT).isEmpty()) << "the file is off by the variable";

    // Disabled: any size text is accepted and the line carries an empty path and 0.
    dialog.Ui.editBoxMaxFileSize->setText(QStringLiteral("abc"));
    dialog.Ui.checkBoxTraceFileEnabled->click();
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(dialog.Ui.frameTraceFileSettings->isEnabled());
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL), QStringList{"Project.SetTraceFile (\"\", 0, TRUE);"});

    // OK applies the changed path, then stores the enable flag.
    SetVar(VAR_TRACE_FILE_KEEP_START, 0);
    // Drops the typed "abc" and loads the stored 1.5GB again, with the enable box cleared. The
    // click below therefore switches the file on.
    dialog.LoadSettings();
    EXPECT_TRUE(dialog.Ui.radioButtonContinueRecording->isChecked());
    dialog.Ui.checkBoxTraceFileEnabled->click();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    dialog.Ui.editBoxFilePath->setText(path);
    dialog.OnButtonOkClicked();
    // Has to be an ASSERT because the next check indexes the list. The GetCommands calls above
    // only built lines and ran none, so this one comes from OK.
    ASSERT_EQ(commands.Lines.size(), 1);
    EXPECT_TRUE(commands.Lines[0].startsWith(QStringLiteral("Project.SetTraceFile (\"") + path));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_FILE_ENABLED), 1u);
    // The summary reads the variables, and the path got there through the console double. "Keep
    // End" follows from keep-start being 0.
    EXPECT_EQ(dialog.GetSummaryText(), path + QStringLiteral(", Max. 1.5GB, Keep End"));
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_NON_DEFAULT).size(), 1);
    // Changes the variable without reloading the dialog, so "Off" shows that the summary ignores
    // the check box.
    SetVar(VAR_TRACE_FILE_ENABLED, 0);
    EXPECT_EQ(dialog.GetSummaryText(), QStringLiteral("Off"));
}

TEST(TraceSettingsDialog, LinesPerSourceAndMode)
{
    CTraceCommands commands;
    // 10000000 counts as the default, as no non-default line is made for it below.
    SetVar(VAR_TRACE_MAX_INST_CNT, 10000000);
    CTraceSettingsDialog dialog;
    // This dialog isn't shown, so its settings are loaded by hand; the Close and Save test calls
    // show() instead.
    dialog.LoadSettings();
    EXPECT_EQ(dialog.Ui.comboBoxTracePortWidth->count(), 3);
    EXPECT_EQ(dialog.Ui.comboBoxTracePortWidth->itemText(0), QStringLiteral("1 bit"));
    EXPECT_EQ(dialog.Ui.comboBoxTracePortWidth->currentText(), QStringLiteral("4 bit"));
    EXPECT_EQ(dialog.Ui.editBoxMaxInstCnt->text(), QStringLiteral("10M"));
    EXPECT_EQ(dialog.Ui.editBoxCpuClock->text(), QStringLiteral("100 MHz"));
    EXPECT_EQ(dialog.Ui.editBoxTraceTiming->text(), QStringLiteral("Default"));
    EXPECT_TRUE(dialog.Ui.groupBoxTraceFile->isHidden());
    EXPECT_TRUE(dialog.GetCommands(CMD_SELECT_CHANGED).isEmpty());
    EXPECT_TRUE(dialog.GetCommands(CMD_SELECT_NON_DEFAULT).isEmpty());
    EXPECT_FALSE(dialog.HasChanges());

    // Counts and clocks as typed.
    const struct
    {
        const char* text;
        U64 count;
    } counts[] = {{"1,200,000", 1200000},
                  {"1.2M", 1200000},
                  {"10M", 10000000},
                  {"2.2G", 2200000000ull},
                  {"5000000000", 5000000000ull},
                  {"abc", 0},
                  {"", 0}};
    for (const auto& c : counts) {
        dialog.Ui.editBoxMaxInstCnt->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.GetMaxInstCount(), c.count) << c.text;
    }
    // The last text, "200 MHz", stays in the box and is the source of the 200000000 in the core
    // clock line expected below.
    for (const char* text : {"200MHz", "0.2GHz", "200 MHz"}) {
        dialog.Ui.editBoxCpuClock->setText(QString::fromLatin1(text));
        EXPECT_EQ(dialog.GetCpuClock(), 200000000) << text;
    }

    // Trace pins: the lines in order; a count or clock that is no number makes no line.
    dialog.Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_PINS);
    EXPECT_EQ(dialog.Ui.stackedWidget->currentWidget(), dialog.Ui.pageTracePort);
    // The items are 1, 2 and 4 bit, so index 1 yields the width argument 2.
    dialog.Ui.comboBoxTracePortWidth->setCurrentIndex(1);
    dialog.Ui.editBoxMaxInstCnt->setText(QStringLiteral("5000000000"));
    // Clearing timestamps disables the core clock group, but its changed clock still produces a
    // line.
    dialog.Ui.checkBoxTimestamps->setChecked(false);
    EXPECT_FALSE(dialog.Ui.groupBoxCoreClock->isEnabled());
    // The parentheses around the list keep the preprocessor from splitting the macro's arguments
    // at the commas between the strings.
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_CHANGED),
              (QStringList{"Project.SetTraceSource (\"Trace Pins\");", "Project.SetTracePortWidth (2);",
                           "Edit.SysVar (VAR_TRACE_MAX_INST_CNT, 5000000000);",
                           "Edit.SysVar (VAR_TRACE_TIMESTAMPS_ENABLED, 0);",
                           "Edit.SysVar (VAR_TRACE_CORE_CLOCK, 200000000);"}));
    dialog.Ui.editBoxMaxInstCnt->setText(QStringLiteral("abc"));
    dialog.Ui.editBoxCpuClock->setText(QStringLiteral("fast"));
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_CHANGED),
              (QStringList{"Project.SetTraceSource (\"Trace Pins\");", "Project.SetTracePortWidth (2);",
                           "Edit.SysVar (VAR_TRACE_TIMESTAMPS_ENABLED, 0);"}));
    // The boxes still hold "abc" and "fast", so the count and clock lines are missing even in this
    // mode.
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL).size(), 5) << "source, width, timing, file, timestamps";

    // Trace buffer: at most the source line.
    dialog.Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_BUFFER);
    EXPECT_EQ(dialog.Ui.stackedWidget->currentWidget(), dialog.Ui.pageNone);
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL), QStringList{"Project.SetTraceSource (\"Trace Buffer\");"});

    // SWO: the speed texts, swo first.
    dialog.Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_SWO);
    EXPECT_EQ(dialog.Ui.stackedWidget->currentWidget(), dialog.Ui.pageSWO);
    // The timestamps line carries 1 although checkBoxTimestamps was cleared for the trace pins:
    // that setting doesn't carry over to SWO.
    EXPECT_EQ(dialog.GetCommands(CMD_SELECT_ALL),
              (QStringList{"Project.SetTraceSource (\"SWO\");", "Project.ConfigSWO (\"Automatic\", \"Automatic\");",
                           "Edit.SysVar (VAR_TRACE_TIMESTAMPS_ENABLED, 1);"}));
    dialog.Ui.checkBoxAutoSelectSWOClock->setChecked(false);
    // A bare number is read as Hz and written back with a unit, so 6000000 turns into "6 MHz". The
    // CPU speed keeps "Automatic" because its own box is untouched.
    dialog.Ui.comboBoxSWOClock->setEditText(QStringLiteral("6000000"));
    EXPECT_TRUE(dialog.GetCommands(CMD_SELECT_CHANGED).contains("Project.ConfigSWO (\"6 MHz\", \"Automatic\");"));
}

TEST(TraceSettingsDialog, CloseSaveAndTheUnsavedFlag)
{
    CTraceCommands commands;
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.vdebug"));
    {
        // The inner scope closes the file, which flushes the text to disk before a dialog works on
        // it. Its source line is the old one that a successful Save has to replace.
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("void OnProjectLoad (void) {\n  Project.SetTraceSource (\"Trace Buffer\");\n}\n");
    }
    // The project path is global and is cleared at the end, since the temporary folder is deleted
    // with this test.
    VScript::SetFilePath(project);

    // Close with nothing changed runs nothing; Save then is disabled.
    {
        // Each step uses a fresh dialog, so what carries over is the variables, the static unsaved
        // flag and the project file.
        CTraceSettingsDialog dialog;
        dialog.show();
        EXPECT_FALSE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
        dialog.OnButtonCloseClicked();
        EXPECT_TRUE(commands.Lines.isEmpty());
    }
    // A new source seen by an update, then Close: applied, and Save stays offered in the next run.
    {
        CTraceSettingsDialog dialog;
        dialog.show();
        dialog.Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_PINS);
        EXPECT_TRUE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
        // Close applies changes through the console but doesn't write them to the project, which
        // is why the unsaved flag is set afterwards.
        dialog.OnButtonCloseClicked();
        EXPECT_EQ(commands.Lines, QStringList{"Project.SetTraceSource (\"Trace Pins\");"});
        EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), U64(TRACE_SOURCE_PINS));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.GetResult(), 1);
    }
    EXPECT_TRUE(CTraceSettingsDialog::IsSettingsUnsaved());
    // A failing line: nothing is written and Save stays offered.
    commands.Lines.clear();
    {
        commands.Fail << QStringLiteral("Edit.SysVar");
        CTraceSettingsDialog dialog;
        dialog.show();
        // Nothing has been changed in this dialog yet; the flag from the previous step enables
        // Save.
        EXPECT_TRUE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
        dialog.Ui.editBoxMaxInstCnt->setText(QStringLiteral("2M"));
        dialog.OnButtonSaveClicked();
        EXPECT_EQ(commands.Lines, QStringList{"Edit.SysVar (VAR_TRACE_MAX_INST_CNT, 2000000);"});
        EXPECT_TRUE(FileText(project).contains(QStringLiteral("\"Trace Buffer\""))) << "project untouched";
        EXPECT_TRUE(CTraceSettingsDialog::IsSettingsUnsaved());
        // Cleared for the next step, which repeats the same Save and expects it to succeed.
        commands.Fail.clear();
    }
    // Save: applied, the non-default lines replace the old trace lines, Save off in the next run.
    commands.Lines.clear();
    {
        CTraceSettingsDialog dialog;
        dialog.show();
        dialog.Ui.editBoxMaxInstCnt->setText(QStringLiteral("2M"));
        dialog.OnButtonSaveClicked();
        // The same line runs again because the failed attempt left the variable at its old value.
        EXPECT_EQ(commands.Lines, QStringList{"Edit.SysVar (VAR_TRACE_MAX_INST_CNT, 2000000);"});
        const QString text = FileText(project);
        // This dialog ran no source line. It is written because the stored source, Trace Pins, is
        // off its default, and Save writes the non-default lines rather than the changed ones.
        EXPECT_TRUE(text.contains(QStringLiteral("Project.SetTraceSource (\"Trace Pins\");"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Edit.SysVar (VAR_TRACE_MAX_INST_CNT, 2000000);")));
        EXPECT_FALSE(text.contains(QStringLiteral("Trace Buffer")));
        EXPECT_FALSE(CTraceSettingsDialog::IsSettingsUnsaved());
    }
    // Loading the saved trace pins settings is no change.
    {
        CTraceSettingsDialog dialog;
        dialog.show();
        EXPECT_FALSE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
        EXPECT_EQ(dialog.Ui.editBoxMaxInstCnt->text(), QStringLiteral("2M"));
        // Back to defaults: Save only removes the trace lines.
        dialog.Ui.comboBoxTraceSource->setCurrentIndex(0);
        SetVar(VAR_TRACE_MAX_INST_CNT, 10000000);
        dialog.OnButtonSaveClicked();
        EXPECT_FALSE(FileText(project).contains(QStringLiteral("Trace")));
    }
    // Leaves no path into the deleted folder for later tests.
    VScript::SetFilePath(QString());
}

TEST(TraceSettingsDialog, SwoSpeedList)
{
    CTraceCommands commands;
    CTraceSettingsDialog dialog;
    dialog.LoadSettings();
    const U32 speeds[] = {12000000, 6000000, 4000000};
    dialog.SetSWOSpeeds(3, speeds);
    EXPECT_EQ(dialog.Ui.comboBoxSWOClock->count(), 3);
    EXPECT_EQ(dialog.Ui.comboBoxSWOClock->currentText(), QStringLiteral("12000000")) << "auto takes the first";
    // With auto off, a refill tries to keep the current text if it reads as a speed and otherwise
    // falls back to the stored speed. The next two refills cover both cases: "no speed" gives way
    // to the stored 6000000, while 1000 stays although it isn't in the list.
    dialog.Ui.checkBoxAutoSelectSWOClock->setChecked(false);
    SetVar(VAR_SWO_SPEED, 6000000);
    dialog.Ui.comboBoxSWOClock->setEditText(QStringLiteral("no speed"));
    dialog.SetSWOSpeeds(3, speeds);
    EXPECT_EQ(dialog.Ui.comboBoxSWOClock->currentText(), QStringLiteral("6000000")) << "the stored speed";
    dialog.Ui.comboBoxSWOClock->setEditText(QStringLiteral("1000"));
    dialog.SetSWOSpeeds(3, speeds);
    EXPECT_EQ(dialog.Ui.comboBoxSWOClock->currentText(), QStringLiteral("1000")) << "kept as text";
    EXPECT_EQ(dialog.GetSWOSpeed(), 1000);
    dialog.Ui.comboBoxSWOClock->setEditText(QStringLiteral("fast"));
    // -1 marks text that can't be read as a speed.
    EXPECT_EQ(dialog.GetSWOSpeed(), -1);

    // The value boxes follow their "Auto" boxes while SWO is available.
    if (CDevice::Instance()->GetHWCapability(HWCAP_SWO)) {
        dialog.Ui.comboBoxTraceSource->setCurrentIndex(TRACE_SOURCE_SWO);
        EXPECT_TRUE(dialog.Ui.comboBoxSWOClock->isEnabled());
        // The SWO clock box is enabled because its auto box was cleared above; the CPU clock's
        // auto box is still checked.
        EXPECT_FALSE(dialog.Ui.spinBoxCpuClockSWO->isEnabled());
        dialog.Ui.checkBoxAutoSelectCpuClock->setChecked(false);
        EXPECT_TRUE(dialog.Ui.spinBoxCpuClockSWO->isEnabled());
        dialog.Ui.spinBoxCpuClockSWO->setValue(48000000);
        EXPECT_EQ(dialog.GetSWOCpuSpeed(), 48000000u);
    }
}

// The CPU clock box groups its digits as the decimal block separator preference asks; typed text is read with
// them.
TEST(TraceSettingsDialog, CpuClockDigitGroupsFollowThePreference)
{
    CTraceCommands commands;
    CTraceSettingsDialog dialog;
    dialog.LoadSettings();
    QSpinBox* box = dialog.Ui.spinBoxCpuClockSWO;
    // Sets a known range that holds 48000000, since a spin box clamps values outside its range.
    box->setRange(0, 100000000);
    const struct
    {
        U64 Separator; // None, Space, Comma
        const char* Text;
    } cases[] = {{0, "48000000"}, {2, "48 000 000"}, {3, "48,000,000"}};
    for (const auto& c : cases) {
        SetVar(PREF_DEC_BLOCK_SEPARATOR, c.Separator);
        // Going through 0 makes the next call a real change of value, so the text is built under
        // the separator just set.
        box->setValue(0);
        box->setValue(48000000);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.Text)) << c.Separator;
    }
    // The last case leaves the comma as separator, which is why this text can be read.
    // interpretText parses it at once, as pressing Enter would.
    box->findChild<QLineEdit*>()->setText(QStringLiteral("12,500,000"));
    box->interpretText();
    EXPECT_EQ(box->value(), 12500000);
    // The constructor of the commands object doesn't name this preference among its resets, so it
    // is put back here.
    SysVars::ResetToDefault(PREF_DEC_BLOCK_SEPARATOR);
}
