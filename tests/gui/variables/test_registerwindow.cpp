// The registers window: filter proxy and dialog, saved state, the periodic refresh's choice of rows, and
// the signal and slot lists other windows connect to by name (the call stack, global and local data windows'
// too).
#include "reg_test_util.h"

#include "gui/variables/callstackwindow.h"
#include "gui/variables/globalswindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/registerfilter.h"
#include "gui/variables/registerwindow.h"

#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMetaMethod>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace regtest;

namespace {

// Pins down what other code and saved layouts rely on in the registers window: the order and
// spelling of its meta-object methods, its state keys, and which rows its filter hides. The
// helpers flatten a meta-object or a list widget into strings, so that a whole class or dialog can
// be compared at once. The filter tests load a model into the window, change the filter directly
// or through a dialog, and read it back from the proxy and GetFilteredItemsText. The window holds
// the filter between dialogs, so the order of the steps within a test matters. The auto refresh
// rule is checked on a model without a window.
QStringList Slots(const QMetaObject& mo)
{
    QStringList list;
    // Starting at methodOffset() leaves out inherited methods. The index order is the one moc
    // generates, with signals ahead of slots and each kind in declaration order, and nothing here
    // filters by kind.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        list.append(QString::fromLatin1(mo.method(i).methodSignature()));
    return list;
}

// Rows that cannot be ticked are separators and come back as "--", so the expected list shows the
// grouping as well as the names.
QStringList ListTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->flags() & Qt::ItemIsUserCheckable ? list->item(i)->text() : QStringLiteral("--"));
    return texts;
}

// Gives Qt's numbers for the ticks: 0 unchecked, 1 partially checked, 2 checked. Separators are
// skipped, so positions here do not match list rows or the positions in ListTexts.
QStringList States(QListWidget* list)
{
    QStringList states;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->flags() & Qt::ItemIsUserCheckable)
            states.append(QString::number(int(list->item(i)->checkState())));
    return states;
}

// The whole text must match, which keeps "Peripherals" apart from "Peripherals (CPU)". The result
// is -1 if the text is absent, and QListWidget::item() returns null for that row, so callers must
// pass a text that is in the list.
int RowOf(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return i;
    return -1;
}

} // namespace

TEST(RegisterWindow, SlotsInDeclarationOrder)
{
    // The strings are moc's normalised signatures: a const QString& parameter appears as QString,
    // while a non-const reference keeps its ampersand. A default argument adds a second, shorter
    // entry straight after the full one, so adding or dropping a default also changes this list.
    const QStringList expected = {"Init()",
                                  "Clear()",
                                  "Invalidate()",
                                  "Update(U32)",
                                  "UpdateWindowTitle()",
                                  "UpdateSVDFiles(QStringList&)",
                                  "ShowRegisterTooltip(QString,int)",
                                  "ShowRegisterTooltip(QString)",
                                  "GetSvdFiles()",
                                  "GetCoreRegNames()",
                                  "GetDefaultCpuSvdFile()",
                                  "GetRegNameAlias(QString)",
                                  "GetCpuSVDFileForCore(int)",
                                  "GetDisplayName()",
                                  "GetRegNames(int,bool)",
                                  "GetModelIndex(QString,Qt::CaseSensitivity)",
                                  "GetModelIndex(QString)",
                                  "GetVantleRegIdx(QString)",
                                  "MapToLogicRegIdx(QString)",
                                  "GetCPReg(QString)",
                                  "GetValue(QModelIndex,bool&)",
                                  "GetRegValue(int,bool&)",
                                  "GetSelectedItemAddr(bool&)",
                                  "SetName(QString)",
                                  "SetFont(int,QFont&)",
                                  "SetRegValues(U32,U32*,U64*,U8*,bool)",
                                  "HasCpuSvdFile(QString)",
                                  "HasCpuSvdFile()",
                                  "HasPeripheralSvdFile(QString)",
                                  "HasPeripheralSvdFile()",
                                  "IsMatched(QString)",
                                  "IsCurrentFrameSelected()",
                                  "IsCurrentTaskSelected()",
                                  "IsEmpty()",
                                  "OnUpdateTimerTimeout()",
                                  "OnContentChanged()",
                                  "OnVisibilityChanged(bool)",
                                  "OnDisplayFormatChanged(int)",
                                  "OnPeriodicRefreshTimeout()",
                                  "OnItemClicked(QModelIndex)",
                                  "OnItemExpanded(QModelIndex)",
                                  "OnItemCollapsed(QModelIndex)",
                                  "OnContextMenuRequested(QPoint)",
                                  "OnCallFrameEvaluated(int)",
                                  "OnActionRefreshItemTriggered()",
                                  "OnActionRefreshAllTriggered()",
                                  "OnActionFilterDialogTriggered()",
                                  "OnActionShowToolbarTriggered()",
                                  "OnFilterSettingsChanged()",
                                  "OnDeviceDisconnectDone()",
                                  "OnDeviceReadMemDone(U32,U32,const char*,U8*,U8*)",
                                  "OnDeviceReadRegDone(U32,U64)",
                                  "OnDeviceReadRegsDone(U32,U32*,U64*,U8*)",
                                  "OnDeviceReadRegsFailed(U32,U32*)",
                                  "OnDeviceReadRegFailed(U32)",
                                  "OnDeviceReadCPRegDone(const char*,U64)",
                                  "OnDeviceReadCPRegFailed(const char*)",
                                  "OnDeviceHaltDone(U32,HALT_REASONS)",
                                  "OnDeviceResetDone(U32,RESET_MODES)",
                                  "OnDeviceResumeDone(RESUME_MODES)",
                                  "OnDeviceConnectDone(CONNECT_MODES)",
                                  "OnDeviceCPUModeChanged(U32)",
                                  "OnDeviceStepped(U32)"};
    EXPECT_EQ(Slots(CRegisterWindow::staticMetaObject), expected);
    // contextMenuEvent is part of the dialog's meta-object although it overrides a Qt event
    // handler, so moving its declaration out of the slots would change the indices after it.
    EXPECT_EQ(Slots(CRegisterFilterDialog::staticMetaObject),
              QStringList({"contextMenuEvent(QContextMenuEvent*)", "OnActionSelectAllTriggered()",
                           "OnActionUnselectAllTriggered()", "OnItemChanged(QListWidgetItem*)"}));
}

// The listener slots reach the device events by these signatures; a slot out of its place is another method.
TEST(RegisterWindow, CallStackAndDataWindowsSlotsInDeclarationOrder)
{
    EXPECT_EQ(Slots(CCallStackWindow::staticMetaObject), QStringList({"CallStackChanged()",
                                                                      "OnContextMenuRequested(QPoint)",
                                                                      "OnItemClicked(QModelIndex)",
                                                                      "OnItemActivated(QModelIndex)",
                                                                      "OnVertScrollBarRangeChanged(int,int)",
                                                                      "OnCallFrameEvaluated(int)",
                                                                      "OnBacktraceSelectionChanged(I64)",
                                                                      "OnOpened()",
                                                                      "OnCallStackUnwinded()",
                                                                      "OnNextFrameUnwinded()",
                                                                      "OnVisibilityChanged(bool)",
                                                                      "OnFuncParamNamesToggled()",
                                                                      "OnFuncParamValuesToggled()",
                                                                      "OnFuncParamTypesToggled()",
                                                                      "OnActionCurrFrameOnTopTriggered()",
                                                                      "OnDeviceEvalBPCondition(U32)",
                                                                      "OnDeviceSetTargetExecStateDone(U64,U64)",
                                                                      "OnDeviceResetDone(U32,RESET_MODES)",
                                                                      "OnDeviceResumeDone(RESUME_MODES)",
                                                                      "OnDeviceHaltDone(U32,HALT_REASONS)",
                                                                      "OnDeviceStepped(U32)",
                                                                      "OnDeviceWriteAccess(bool)",
                                                                      "OnDeviceDisconnectDone()"}));
    // Just the methods each class declares itself are listed; those it inherits from a base class
    // are left out by Slots().
    EXPECT_EQ(Slots(CGlobalsWindow::staticMetaObject),
              QStringList({"Init()", "IsAcceptingUpdates()", "GetGlobalVars(ELF_SYM_HANDLE)",
                           "GetEmptyWindowText(DEBUG_STATES)", "OnContextMenuRequested(QPoint)"}));
    EXPECT_EQ(Slots(CLocalsWindow::staticMetaObject),
              QStringList({"OnCallStackUnwinded()", "OnCallFrameEvaluated(int)", "OnContextMenuRequested(QPoint)",
                           "OnActionAutoModeTriggered()"}));
}

TEST(RegisterWindow, FormToolbarAndStateKeys)
{
    CRegisterWindow w;
    EXPECT_EQ(w.actionRegShowFilterDialog->text(), QStringLiteral("&Display Registers..."));
    EXPECT_EQ(w.actionRegShowToolbar->toolTip(), QStringLiteral("Show Toolbar"));
    // The box is dereferenced on the next lines, so a missing one has to end the test here.
    ASSERT_TRUE(w.GetRateBox());
    EXPECT_EQ(w.GetRateBox()->itemText(0), QStringLiteral(" off"));
    EXPECT_EQ(w.GetRefreshRate(), 1);
    EXPECT_EQ(w.GetModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Auto"));
    // logicalIndex(0) asks which model column is drawn first. Just the header section is moved;
    // the column numbers of the model stay as they are, so code using the REG_COL constants is not
    // affected by the display order.
    EXPECT_EQ(w.GetHeader()->logicalIndex(0), REG_COL_AUTO) << "Auto is shown before Name";

    // Each case sets a key from text and reads it back as it would be saved. A rate of 3, or one
    // that is no number, becomes 0, and empty names between semicolons are dropped, so "[A;;B]" is
    // saved as "[A;B]".
    const struct
    {
        const char* Key;
        const char* Value;
        const char* Written;
    } cases[] = {{"RefreshRate", "5", "5"},
                 {"RefreshRate", "3", "0"},
                 {"RefreshRate", "x", "0"},
                 {"RefreshRate", "2", "2"},
                 {"ToolbarShown", "1", "1"},
                 {"ToolbarShown", "0", "0"},
                 {"FilteredItems", "[A;;B]", "[A;B]"},
                 {"FilteredItems", "[]", "[]"}};
    // The same window serves the whole table, so a value that was ignored would show up as the one
    // before it: rate 3 has to give 0 and not the earlier 5, and "[]" has to remove A and B.
    for (const auto& c : cases) {
        // The result is true even for a rate that cannot be used: it says that the key was
        // handled, not that the value was taken over unchanged.
        EXPECT_TRUE(w.SetStateValue(QString::fromLatin1(c.Key), QString::fromLatin1(c.Value))) << c.Key;
        EXPECT_EQ(w.GetStateValueText(w.GetStateKeyId(QString::fromLatin1(c.Key))), QString::fromLatin1(c.Written))
            << c.Key << "=" << c.Value;
    }
    // Key ids are compared as plain numbers here, so renumbering the keys makes these checks fail.
    EXPECT_EQ(w.GetStateKeyName(12), QStringLiteral("RefreshRate"));
    EXPECT_TRUE(w.GetStateKeys().contains(18));
    // The key is matched with its case, so "openwindow" is refused, and a window number and
    // further settings may follow the name.
    EXPECT_TRUE(CRegisterWindow::IsRegisterWindowState(QStringLiteral("OpenWindow=\"Registers 2\", DockArea=2")));
    EXPECT_FALSE(CRegisterWindow::IsRegisterWindowState(QStringLiteral("openwindow=\"Registers 2\"")));
    EXPECT_FALSE(CRegisterWindow::IsRegisterWindowState(QStringLiteral("OpenWindow=\"Memory 1\"")));
}

TEST(RegisterWindow, ProxyHidesFilteredNamesAtEveryDepth)
{
    CRegisterWindow w;
    w.GetRegModel()->Load({Fixture("cpu.svd"), Fixture("dev_a.svd")});
    CRegisterProxyModel* proxy = w.GetRegProxy();
    // The two top rows are the CPU's and the device's, in the order the files were loaded.
    EXPECT_EQ(proxy->rowCount(), 2);
    // Names are compared with the shown text at whatever depth they occur: here a group, a
    // peripheral and a register are hidden by one list.
    w.SetFilteredItems({QStringLiteral("Peripherals (CPU)"), QStringLiteral("UART1"), QStringLiteral("CTRL")});
    const QModelIndex cpu = proxy->index(0, 0);
    // The two rows left are the current CPU registers and the FPU.
    EXPECT_EQ(proxy->rowCount(cpu), 2) << "the CPU's peripheral group is hidden by its shown name";
    // Reads from the inside out: the second top row is Peripherals, and its first child is the
    // UART group. With UART1 hidden, that group keeps one row.
    const QModelIndex uart = proxy->index(0, 0, proxy->index(1, 0));
    EXPECT_EQ(uart.data().toString(), QStringLiteral("UART"));
    EXPECT_EQ(proxy->rowCount(uart), 1);
    EXPECT_EQ(proxy->rowCount(proxy->index(0, 0, uart)), 8) << "UART0 without its CTRL";
    // The new list replaces the old one, so the CPU's own peripheral group is no longer filtered.
    // Rows may go away in this call, so the plain indices taken above must not be used after it.
    w.SetFilteredItems({QStringLiteral("Peripherals")});
    EXPECT_EQ(proxy->rowCount(), 1);
    EXPECT_EQ(w.GetFilteredItemsText(), QStringLiteral("[Peripherals]"));
}

TEST(RegisterWindow, FilterDialogEntriesAndTriState)
{
    CRegisterWindow w;
    w.GetRegModel()->Load({Fixture("cpu.svd"), Fixture("dev_a.svd")});
    {
        // Each block destroys its dialog at the end, so what the next dialog shows must have come
        // from the window.
        CRegisterFilterDialog dialog(&w);
        // The list is read after the proxy has been set, since the entries come from the model
        // behind it.
        dialog.SetProxyModel(w.GetRegProxy());
        // The CPU's groups and the device root come first, then the peripheral group with its
        // members, then the peripherals without a group. Single registers such as CTRL are not
        // offered.
        EXPECT_EQ(ListTexts(dialog.GetList()),
                  QStringList({"Current CPU Registers", "FPU", "Peripherals (CPU)", "Peripherals", "--", "UART",
                               "UART0", "UART1", "--", "AAA", "P0", "Q0", "TIMER"}));
        dialog.accept();
        EXPECT_EQ(w.GetFilteredItemsText(), QStringLiteral("[]"));
    }
    {
        CRegisterFilterDialog dialog(&w);
        dialog.SetProxyModel(w.GetRegProxy());
        QListWidget* list = dialog.GetList();
        // One unticked member leaves its parents partially checked, up to the root. A partial
        // parent is not stored, so the filter holds just UART1.
        list->item(RowOf(list, QStringLiteral("UART1")))->setCheckState(Qt::Unchecked);
        EXPECT_EQ(list->item(RowOf(list, QStringLiteral("UART")))->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(list->item(RowOf(list, QStringLiteral("Peripherals")))->checkState(), Qt::PartiallyChecked);
        dialog.accept();
        EXPECT_EQ(w.GetFilteredItemsText(), QStringLiteral("[UART1]"));
    }
    {
        CRegisterFilterDialog dialog(&w);
        dialog.SetProxyModel(w.GetRegProxy());
        QListWidget* list = dialog.GetList();
        EXPECT_EQ(list->item(RowOf(list, QStringLiteral("UART1")))->checkState(), Qt::Unchecked)
            << "reopened as stored";
        // Unticking a parent unticks the rows below it. Of the eleven tickable entries the first
        // three belong to the CPU, so mid(3) leaves the eight of the device, which must all be 0.
        list->item(RowOf(list, QStringLiteral("Peripherals")))->setCheckState(Qt::Unchecked);
        EXPECT_EQ(States(list).mid(3), QStringList(8, QStringLiteral("0")));
        // UART1 was unticked by the stored filter, yet ticking its parent brings it back: the
        // previous mix inside a group is not remembered.
        list->item(RowOf(list, QStringLiteral("UART")))->setCheckState(Qt::Checked);
        EXPECT_EQ(list->item(RowOf(list, QStringLiteral("UART1")))->checkState(), Qt::Checked)
            << "a subtree is ticked whole";
        // UART is unticked again so that the whole device tree is off. The filter then stores the
        // topmost name alone, because hiding Peripherals hides what is below it.
        list->item(RowOf(list, QStringLiteral("UART")))->setCheckState(Qt::Unchecked);
        dialog.accept();
        EXPECT_EQ(w.GetFilteredItemsText(), QStringLiteral("[Peripherals]"));
    }
    {
        CRegisterFilterDialog dialog(&w);
        // This dialog gets no proxy, so its list is not filled from the model, and rejecting it
        // must still leave the stored filter as it was.
        dialog.reject();
        EXPECT_EQ(w.GetFilteredItemsText(), QStringLiteral("[Peripherals]")) << "cancel changes nothing";
    }
}

TEST(RegisterWindow, AutoRefreshTakesOnlyReadableAutoRegisters)
{
    CTestRegModel m;
    m.Load({Fixture("dev_a.svd")});
    // FindItem gives the base item type; the casts hold because both paths name registers.
    auto* data = static_cast<CRegister*>(FindItem(m, QStringLiteral("Peripherals/UART/UART0/DATA")));
    auto* clear = static_cast<CRegister*>(FindItem(m, QStringLiteral("Peripherals/UART/UART0/INTCLEAR")));
    // Auto is off after loading, so a register is not refreshed until the user asks for it.
    EXPECT_FALSE(CRegistersDataModel::IsAutoRefreshed(data));
    // Both registers get the same setting, so the different answers below come from the read side
    // effect of INTCLEAR and not from Auto.
    data->Auto = clear->Auto = true;
    EXPECT_TRUE(CRegistersDataModel::IsAutoRefreshed(data));
    EXPECT_FALSE(CRegistersDataModel::IsAutoRefreshed(clear)) << "a read would clear it";
}
