// The symbol rows without a target: the model stays consistent under Qt's model tester as rows come and
// go, a row's display format and memory zone reach its cells, the watch service's settings apply to the
// rows and are what the user file keeps, and value edits fail with a reason instead of writing.
#include "gui/variables/symbolswindow.h"
#include "gui/variables/watchwindow.h"

#include "device/device.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "gui/framework/windowservices.h"
#include "model_check.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstring>

using modelcheck::CModelCheck;

namespace {

ELF_SYM_LOC _ConstLoc(U64 value)
{
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = ELF_LOC_CONST;
    loc.Pieces[0].Value = value;
    return loc;
}

CSymbol _Int(const QString& name, U32 value)
{
    CSymbol s(name, MT_UINT, _ConstLoc(value));
    s.SetData(QByteArray(reinterpret_cast<const char*>(&value), 4));
    return s;
}

TEST(SymbolsModel, PassesTheModelTesterAsRowsChange)
{
    CSymbolsWindow window(nullptr, QStringLiteral("Symbols"));
    CSymbolsDataModel* m = window.GetModel();
    CModelCheck check({m});
    m->SetSymbols({_Int(QStringLiteral("a"), 1), _Int(QStringLiteral("b"), 2)});
    m->InsertSymbol(_Int(QStringLiteral("c"), 3), 1);
    m->InsertSymbol(_Int(QStringLiteral("d"), 4), 99); // past the end: appended
    EXPECT_EQ(window.GetSymbolNames(), QStringList({"a", "c", "b", "d"}));
    m->ReplaceSymbol(0, _Int(QStringLiteral("e"), 5));
    m->RemoveSymbol(2);
    m->RemoveSymbol(-1);
    m->RemoveSymbol(7);
    EXPECT_EQ(window.GetSymbolNames(), QStringList({"e", "c", "d"}));
    m->Clear();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();
}

TEST(SymbolsModel, RowFormatAndZoneReachTheCells)
{
    CSymbolsWindow window(nullptr, QStringLiteral("Symbols"));
    CSymbolsDataModel* m = window.GetModel();
    m->SetSymbols({_Int(QStringLiteral("a"), 26), _Int(QStringLiteral("b"), 26)});
    m->RowFormats = {DISPLAY_FORMAT_HEX, DISPLAY_FORMAT_DEC};
    m->RowZones = {QStringLiteral("AHB-AP"), QString()};
    const QString hex = m->index(0, SYM_COL_VALUE).data().toString();
    const QString plain = m->index(1, SYM_COL_VALUE).data().toString();
    EXPECT_NE(hex, plain);
    EXPECT_TRUE(hex.contains(QStringLiteral("1A"), Qt::CaseInsensitive)) << hex.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("26"))) << plain.toStdString();
    EXPECT_TRUE(m->index(0, SYM_COL_TYPE).data().toString().endsWith(QStringLiteral(" via AHB-AP")));
    EXPECT_FALSE(m->index(1, SYM_COL_TYPE).data().toString().contains(QStringLiteral(" via ")));
    // An item's own format wins over its row's.
    m->CTableModel::setData(m->index(0, 0), DISPLAY_FORMAT_DEC, ROLE_DISPLAY_FORMAT);
    EXPECT_EQ(m->FormatOf(m->index(0, SYM_COL_VALUE)), DISPLAY_FORMAT_DEC);
    EXPECT_EQ(window.GetItemDisplayFormat(m->index(0, 0)), DISPLAY_FORMAT_DEC);
    // Display All As: a cell without a format of its own shows the window's; the items' own formats give way.
    m->RowFormats = {0, DISPLAY_FORMAT_DEC};
    window.SetDisplayFormat(DISPLAY_FORMAT_HEX);
    EXPECT_EQ(m->index(0, SYM_COL_VALUE).data().toString(), hex);
    EXPECT_EQ(m->index(1, SYM_COL_VALUE).data().toString(), plain);
    EXPECT_EQ(window.GetItemDisplayFormat(m->index(0, 0)), DISPLAY_FORMAT_HEX);
    // The default format is the type's: decimal for a number, as the menus check it.
    window.SetDisplayFormat(DISPLAY_FORMAT_DEFAULT);
    EXPECT_EQ(m->index(0, SYM_COL_VALUE).data().toString(), plain);
    EXPECT_EQ(window.GetItemDisplayFormat(m->index(0, 0)), DISPLAY_FORMAT_DEC);
}

TEST(SymbolsModel, EditsWithoutAHaltedTargetFailWithAReason)
{
    CSymbolsWindow window(nullptr, QStringLiteral("Symbols"));
    CSymbolsDataModel* m = window.GetModel();
    m->SetSymbols({_Int(QStringLiteral("a"), 1)});
    const QModelIndex value = m->index(0, SYM_COL_VALUE);
    EXPECT_FALSE(m->setData(value, QStringLiteral("5"), Qt::EditRole));
    EXPECT_EQ(m->LastWriteError, QStringLiteral("target is not halted"));
    // A constant has no place to write to.
    EXPECT_FALSE(CSymbolsDataModel::IsWritable(*m->GetTopSymbol(0)));
    EXPECT_FALSE(m->flags(value) & Qt::ItemIsEditable);
    EXPECT_EQ(m->index(0, SYM_COL_VALUE).data().toString(), m->CellText(*m->GetTopSymbol(0), SYM_COL_VALUE));
}

// What a typed value writes: a prefix gives the base, else the row's display format, else C rules; text
// that is no number of the type gives nothing.
TEST(SymbolsModel, EncodesTypedValuesInTheSymbolsType)
{
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = ELF_LOC_MEM;
    loc.Pieces[0].Addr = 0x20000000;
    const CSymbol s(QStringLiteral("v"), MT_INT, loc);
    struct CASE
    {
        const char* Text;
        int Format;
        bool Bytes;
        U32 Value;
    } const cases[] = {
        {"0x10", 0, true, 16},
        {"10", DISPLAY_FORMAT_HEX, true, 16},
        {"10", 0, true, 10},
        {"0x10", DISPLAY_FORMAT_DEC, true, 16},
        {"-1", 0, true, 0xFFFFFFFFu},
        {" 111 ", DISPLAY_FORMAT_BINARY, true, 7},
        {"", 0, false, 0},
        {"abc", 0, false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Text);
        bool isText = true;
        const QByteArray bytes = CSymbolsDataModel::EncodeValueText(s, QString::fromLatin1(c.Text), c.Format, &isText);
        EXPECT_FALSE(isText);
        ASSERT_EQ(!bytes.isEmpty(), c.Bytes);
        if (c.Bytes) {
            ASSERT_GE(bytes.size(), 4);
            U32 v = 0;
            std::memcpy(&v, bytes.constData(), 4);
            EXPECT_EQ(v, c.Value);
        }
    }
}

// A row whose address a data breakpoint watches, while that breakpoint is on, shows its icon in the Name
// column; members are rows with addresses of their own.
// A row whose value a read answered (as the window's answer handling does: current, then its row's notice) is
// marked changed at level 1 when the value differs from the one seen before; a value seen for the first time
// and an unchanged one are not. The notice of a row begins at its name cell.
TEST(SymbolsModel, ChangedValueIsMarkedWhenItsRowIsAnswered)
{
    CSymbolsWindow window(nullptr, QStringLiteral("Symbols"));
    CSymbolsDataModel* m = window.GetModel();
    m->SetSymbols({_Int(QStringLiteral("a"), 1), _Int(QStringLiteral("b"), 2)});
    const auto answered = [&](int row) {
        m->setData(m->index(row, 0), 1, ROLE_UPDATE_STATE);
        m->NotifyRowsChanged(m->index(row, 0), m->index(row, 0));
    };
    const auto mark = [&](int row) { return m->index(row, SYM_COL_VALUE).data(ROLE_CHANGE_STATE).toInt(); };
    answered(0);
    answered(1);
    EXPECT_EQ(mark(0), 4);
    EXPECT_EQ(mark(1), 4);
    const U32 seven = 7;
    m->GetTopSymbol(0)->SetData(QByteArray(reinterpret_cast<const char*>(&seven), 4));
    m->AgeChangeStates(); // a step
    answered(0);
    answered(1);
    EXPECT_EQ(mark(0), 1);
    EXPECT_EQ(mark(1), 5);
}

TEST(SymbolsModel, DataBreakpointIconFollowsTheDevicesList)
{
    CDevice* dev = CDevice::Instance();
    ASSERT_FALSE(dev->IsConnected());
    auto mem = [](const char* name, U32 addr) {
        ELF_SYM_LOC loc{};
        loc.NumPieces = 1;
        loc.Pieces[0].Kind = ELF_LOC_MEM;
        loc.Pieces[0].Addr = addr;
        return CSymbol(QString::fromLatin1(name), MT_UINT, loc);
    };
    CSymbolsWindow window(nullptr, QStringLiteral("Symbols"));
    CSymbolsDataModel* m = window.GetModel();
    m->SetSymbols({mem("a", 0x20000010), mem("b", 0x20000020), _Int(QStringLiteral("c"), 3)});
    auto iconAt = [&](int row, int column) { return m->index(row, column).data(Qt::DecorationRole).value<QIcon>(); };
    auto wp = [](U32 addr, U32 state) {
        WP w{};
        w.Addr = addr;
        w.State = state;
        w.AccessType = AT_READ_WRITE;
        return w;
    };
    struct CASE
    {
        U32 Addr;
        U32 State;
        bool Icon[3];
    } const cases[] = {
        {0x20000010, BP_STATE_ON, {true, false, false}},
        {0x20000010, BP_STATE_DISABLED, {false, false, false}},
        {0x20000014, BP_STATE_ON, {false, false, false}}, // inside a, not at its address
        {0x20000020, BP_STATE_ON, {false, true, false}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Addr);
        {
            QMutexLocker lock(&dev->Mutex());
            dev->ClearAllWatchpoints();
            ASSERT_EQ(dev->SetWatchpoint(wp(c.Addr, c.State)), 0);
        }
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(!iconAt(row, SYM_COL_NAME).isNull(), c.Icon[row]) << row;
            EXPECT_TRUE(iconAt(row, SYM_COL_VALUE).isNull());
        }
    }
    QMutexLocker lock(&dev->Mutex());
    dev->ClearAllWatchpoints();
    EXPECT_TRUE(iconAt(1, SYM_COL_NAME).isNull());
}

TEST(WatchWindow, ServiceSettingsApplyAndAreKept)
{
    CWatchWindow window(nullptr);
    CModelCheck check({window.GetModel()});
    IWatchService* service = WINSVC_GetWatches();
    ASSERT_EQ(service, &window);
    window.AddItem(QStringLiteral("first"));
    window.AddItem(QStringLiteral("a == b"));
    window.AddItem(QStringLiteral("g_counter"));
    EXPECT_TRUE(service->HasWatch(QStringLiteral(" g_counter ")));
    EXPECT_FALSE(service->HasWatch(QStringLiteral("nothing")));

    struct CASE
    {
        int Asked;
        int Kept;
    } const rates[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {100, 5}, {-3, 0}};
    for (const CASE& c : rates) {
        ASSERT_TRUE(service->SetRefreshRate(QStringLiteral("g_counter"), c.Asked));
        EXPECT_EQ(window.GetEntries()[2].RefreshRate, c.Kept) << c.Asked;
    }
    ASSERT_TRUE(service->SetRefreshRate(QStringLiteral("g_counter"), 5));
    EXPECT_FALSE(service->SetRefreshRate(QStringLiteral("nothing"), 5));
    EXPECT_EQ(window.GetModel()->index(0, SYM_COL_REFRESH).data().toString(), QStringLiteral("Off"));
    EXPECT_EQ(window.GetModel()->index(2, SYM_COL_REFRESH).data().toString(), QStringLiteral("5 Hz"));

    ASSERT_TRUE(service->SetMemZone(QStringLiteral("a == b"), QStringLiteral("AHB-AP")));
    EXPECT_EQ(window.GetEntries()[1].MemZone, QStringLiteral("AHB-AP"));
    EXPECT_TRUE(window.GetModel()->index(1, SYM_COL_TYPE).data().toString().endsWith(QStringLiteral(" via AHB-AP")));
    // "Default" is no zone of its own.
    ASSERT_TRUE(service->SetMemZone(QStringLiteral("a == b"), QStringLiteral("default")));
    EXPECT_TRUE(window.GetEntries()[1].MemZone.isEmpty());
    ASSERT_TRUE(service->SetMemZone(QStringLiteral("a == b"), QStringLiteral("APB-AP")));

    // A format picked for the row in the window is what the user file keeps.
    window.GetModel()->CTableModel::setData(window.GetModel()->index(1, 0), DISPLAY_FORMAT_BINARY, ROLE_DISPLAY_FORMAT);
    const QList<WATCH_LIST_ENTRY> saved = CWatchWindow::ReadWatchList(window.GetStateText(nullptr).split('\n'));
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0].Expression, QStringLiteral("first"));
    EXPECT_EQ(saved[1].Expression, QStringLiteral("a == b"));
    EXPECT_EQ(saved[1].DisplayFormat, DISPLAY_FORMAT_BINARY);
    EXPECT_EQ(saved[1].MemZone, QStringLiteral("APB-AP"));
    EXPECT_EQ(saved[2].RefreshRate, 5);

    window.RemoveItem(QStringLiteral("a == b"));
    window.RemoveItem(QStringLiteral("a == b"));
    EXPECT_EQ(window.GetEntries().size(), 2);
    EXPECT_EQ(window.GetModel()->RowZones.size(), 2);
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();
}

// Each entry of the window's menu shows its own key, the one its command has: Remove is Del, Clear Alt+Del (one
// key for both triggers neither).
TEST(WatchWindow, RemoveAndClearHaveTheirOwnKeys)
{
    CWatchWindow window(nullptr);
    EXPECT_EQ(window.actionSymRemove->shortcut(), QKeySequence(QStringLiteral("Del")));
    EXPECT_EQ(window.actionWinClear->shortcut(), QKeySequence(QStringLiteral("Alt+Del")));
    EXPECT_TRUE(window.actionWinClear->toolTip().endsWith(QStringLiteral("(Alt+Del)")))
        << window.actionWinClear->toolTip().toStdString();
}

// Window.Insert, as a drop on a row performs it: a new expression takes the row's place (the row's expression
// leaves the list), one watched already swaps places with the row; without such a row it goes to the end.
// Rows that move keep their settings. Adding an expression watched already gives a row of its own.
TEST(WatchWindow, InsertReplacesOrSwapsTheRowItIsDroppedOn)
{
    CWatchWindow window(nullptr);
    CModelCheck check({window.GetModel()});
    const struct
    {
        const char* Text;
        const char* Before;
        const char* Rows;
    } cases[] = {
        {"x", "b", "a x c"},    {"c", "a", "c b a"}, {"a", "c", "c b a"}, {"b", "b", "a b c"},
        {"x", "zz", "a b c x"}, {"a", "", "b c a"},  {"", "b", "a b c"},
    };
    auto rows = [&] {
        QStringList names;
        for (const WATCH_LIST_ENTRY& e : window.GetEntries())
            names.append(e.Expression);
        return names.join(QLatin1Char(' '));
    };
    for (const auto& c : cases) {
        window.Clear();
        for (const char* e : {"a", "b", "c"})
            window.AddItem(QLatin1String(e));
        ASSERT_TRUE(window.SetItemRefreshRate(QStringLiteral("a"), 5));
        window.InsertItem(QLatin1String(c.Text), QLatin1String(c.Before));
        EXPECT_EQ(rows().toStdString(), c.Rows) << c.Text << " before " << c.Before;
        // The model's rows follow the list.
        QStringList shown;
        for (int row = 0; row < window.GetModel()->NumSymbols(); ++row)
            shown.append(window.GetModel()->index(row, SYM_COL_NAME).data().toString());
        EXPECT_EQ(shown.join(QLatin1Char(' ')), rows());
        for (const WATCH_LIST_ENTRY& e : window.GetEntries())
            EXPECT_EQ(e.RefreshRate, e.Expression == QLatin1String("a") ? 5 : 0) << e.Expression.toStdString();
    }
    window.Clear();
    window.AddItem(QStringLiteral("a"));
    window.AddItem(QStringLiteral("a"));
    EXPECT_EQ(rows(), QStringLiteral("a a"));
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();
}

} // namespace
