// Values typed into the Watched Data window of a big-endian program: the bytes the fake probe library's memory
// holds afterwards are the number most significant byte first, its neighbours untouched, and the row reads
// back what was typed, for integers of 1, 2, 4 and 8 bytes, a float and a bit field. Rows through a pointer
// follow a new value typed for the pointer.
#include "elf_image.h"
#include "fake_fixture.h"
#include "gui_test_util.h"

#include "device/datamanager.h"
#include "expr/exprhost.h"
#include "expr/symbol.h"
#include "foundation/sysvars.h"
#include "gui/variables/symbolswindow.h"
#include "gui/variables/watchwindow.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace devtest;

namespace {

// The widgets' application (as the window tests have it) with the device over the fake probe library (as the
// device tests have it).
class WindowDeviceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_Settings = std::make_unique<QTemporaryDir>();
        m_App = guitest::StartApplication("tavrin_watch_bigendian_tests", m_Settings->path());
        HOST_SetGuiThread();
        HOST_CMDLINE cmd;
        cmd.Debug = true;
        HOST_SetCmdLine(cmd);
        m_Worker = new CDeviceEventWorker();
        CDevice::SetLibraryPath(QString::fromLocal8Bit(FAKE_VANTLE_PATH));
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        ResetDeviceEventQueue();
        delete m_Worker;
        delete m_App;
    }

private:
    QApplication* m_App = nullptr;
    CDeviceEventWorker* m_Worker = nullptr;
    std::unique_ptr<QTemporaryDir> m_Settings;
};

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new WindowDeviceEnvironment);

class WatchBigEndian : public DeviceFake
{
protected:
    ElfImage image;

    void SetUp() override
    {
        DeviceFake::SetUp();
        // The preferences' defaults, as a first start has them (the number of members shown among them).
        for (int i = 0; i < 88; ++i)
            if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
                SysVars::ResetToDefault(i);
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "FAKE-DEV");
        s.TargetIF = 1;
        s.Endian = 1;
        dev->SetSettings(s);
    }
    void TearDown() override
    {
        EXPR_UnregisterServices();
        dev->DisconnectAsync();
        EXPECT_TRUE(WaitFor([&] { return !dev->IsConnected(); }));
        Drain();
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
        DeviceFake::TearDown();
    }
    // The fake target holds the program as it starts; attached halted, with the program's symbols.
    void Start(const std::string& program)
    {
        const std::string elf = std::string(TAVRIN_FIRMWARE_DIR) + "/" + program;
        ASSERT_TRUE(image.Load(elf)) << elf;
        auto* poke = Fake().Lib<void(uint32_t, const void*, uint32_t)>("FAKE_PokeMemory");
        for (const ElfRunBlock& b : image.runBlocks)
            poke(b.addr, b.data.data(), uint32_t(b.data.size()));
        ConnectOk(CM_ATTACH_HALT);
        ELF_InstAlign = 2;
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0);
        ASSERT_EQ(ELFAPI_GetByteOrder(), 1) << "a big-endian program";
        CDeviceDataManager::Instance();
        EXPR_RegisterServices();
    }
    QByteArray Memory(U32 addr, int n)
    {
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes.append(char(Fake().PeekByte(addr + U32(i))));
        return bytes;
    }
};

TEST_F(WatchBigEndian, TypedValuesAreWrittenMostSignificantByteFirstAndReadBack)
{
    Start("evalc-be-dwarf5.elf");
    if (HasFatalFailure())
        return;
    const U32 mixed = image.Symbol("g_mixed");
    ASSERT_NE(mixed, 0u);
    const struct
    {
        const char* Expr;
        const char* Typed;
        U32 Addr;
        QByteArray Bytes; // what memory holds after the write
        double Value;     // the row's value read back
    } cases[] = {
        {"g_u8", "17", image.Symbol("g_u8"), QByteArray::fromHex("11"), 17},
        {"g_s8", "-2", image.Symbol("g_s8"), QByteArray::fromHex("fe"), -2},
        {"g_u16", "0x1234", image.Symbol("g_u16"), QByteArray::fromHex("1234"), 0x1234},
        {"g_mixed.sh", "-2", mixed + 6, QByteArray::fromHex("fffe"), -2},
        {"g_u32", "0x89ABCDEF", image.Symbol("g_u32"), QByteArray::fromHex("89abcdef"), 0x89ABCDEF},
        {"g_s64", "-3", image.Symbol("g_s64"), QByteArray::fromHex("fffffffffffffffd"), -3},
        {"g_u64", "0x0102030405060708", image.Symbol("g_u64"), QByteArray::fromHex("0102030405060708"),
         double(0x0102030405060708ull)},
        {"g_f", "2.5", image.Symbol("g_f"), QByteArray::fromHex("40200000"), 2.5},
        // bits : 3 and sbits : 5 share the byte after the one-byte enumeration, at offset 17, bits on top:
        // 5 and -7 were 0xB9; 3 and -7 are 0x79.
        {"g_mixed.bits", "3", mixed + 17, QByteArray::fromHex("79"), 3},
    };
    EXPECT_EQ(Memory(mixed + 17, 1), QByteArray::fromHex("b9")) << "the bit fields as the program starts";

    // Made as the main window makes it: a device listener, so that a write's completion reads the rows again.
    std::unique_ptr<CWatchWindow> window(CWindow::Create<CWatchWindow>(nullptr));
    window->resize(900, 400);
    window->show();
    for (const auto& c : cases)
        window->AddItem(QString::fromLatin1(c.Expr));
    // The halt came before the window: the main window updates a window opened while halted.
    window->Update(0);
    CSymbolsDataModel* model = window->GetModel();
    auto valueOf = [&](int row) { return model->index(row, SYM_COL_VALUE).data().toString(); };
    auto symbolOf = [&](int row) { return model->GetTopSymbol(row); };
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        for (int row = 0; row < int(std::size(cases)); ++row)
            if (valueOf(row).isEmpty())
                return false;
        return true;
    })) << "the rows read their values";

    for (int row = 0; row < int(std::size(cases)); ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.Expr);
        ASSERT_NE(c.Addr, 0u);
        const int size = c.Bytes.size();
        // The bytes around the value stay as they are.
        const QByteArray before = Memory(c.Addr - 1, 1), after = Memory(c.Addr + U32(size), 1);
        EXPECT_TRUE(model->setData(model->index(row, SYM_COL_VALUE), QString::fromLatin1(c.Typed), Qt::EditRole))
            << model->LastWriteError.toStdString();
        EXPECT_TRUE(WaitFor([&] {
            QCoreApplication::processEvents();
            return Memory(c.Addr, size) == c.Bytes;
        })) << Memory(c.Addr, size).toHex().toStdString();
        EXPECT_EQ(Memory(c.Addr - 1, 1), before);
        EXPECT_EQ(Memory(c.Addr + U32(size), 1), after);
        // The row reads the value again, as a number of its type.
        auto readBack = [&] {
            const CSymbol* s = symbolOf(row);
            if (!s || s->GetData().isEmpty())
                return std::nan("");
            if (s->GetKind() == MT_FLOAT)
                return s->GetValueDouble(nullptr);
            if (s->GetBitSize() != 0)
                return double(s->GetValueU64(nullptr, true));
            return s->IsSigned() ? double(s->GetValueI64(nullptr)) : double(s->GetValueU64(nullptr, false));
        };
        EXPECT_TRUE(WaitFor([&] {
            QCoreApplication::processEvents();
            return readBack() == c.Value;
        })) << readBack()
            << " " << valueOf(row).toStdString();
    }
}

// A new value typed for a pointer moves the rows through it: *g_mixed_ptr and g_mixed_ptr->u are read where the
// pointer points now (g_table, whose third element lies where a Mixed has its u), not where it pointed when the
// rows were made.
TEST_F(WatchBigEndian, RowsThroughAPointerFollowANewValueTypedForThePointer)
{
    Start("evalc-be-dwarf5.elf");
    if (HasFatalFailure())
        return;
    const U32 mixed = image.Symbol("g_mixed"), table = image.Symbol("g_table");
    ASSERT_NE(mixed, 0u);
    ASSERT_NE(table, 0u);
    std::unique_ptr<CWatchWindow> window(CWindow::Create<CWatchWindow>(nullptr));
    window->resize(900, 400);
    window->show();
    for (const char* e : {"g_mixed_ptr", "*g_mixed_ptr", "g_mixed_ptr->u"})
        window->AddItem(QString::fromLatin1(e));
    window->Update(0);
    CSymbolsDataModel* model = window->GetModel();
    auto valueOf = [&](int row) { return model->index(row, SYM_COL_VALUE).data().toString(); };
    auto addrOf = [&](int row) {
        const CSymbol* s = model->GetTopSymbol(row);
        return s ? U64(s->GetAddr()) : ~0ull;
    };
    auto locationOf = [&](int row) {
        QString text = model->index(row, SYM_COL_LOCATION).data().toString();
        text.remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z]")));
        bool ok = false;
        const U64 a = text.mid(text.startsWith(QStringLiteral("0x")) ? 2 : 0).toULongLong(&ok, 16);
        return ok ? a : ~0ull;
    };
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return valueOf(2).remove(QChar(0x2008)) == QLatin1String("4000000000");
    })) << valueOf(2).toStdString();
    EXPECT_EQ(addrOf(1), mixed);
    EXPECT_EQ(locationOf(1), mixed);
    EXPECT_EQ(addrOf(2), mixed + 8);

    ASSERT_TRUE(
        model->setData(model->index(0, SYM_COL_VALUE), QStringLiteral("0x") + QString::number(table, 16), Qt::EditRole))
        << model->LastWriteError.toStdString();
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return valueOf(2) == QLatin1String("5");
    })) << valueOf(2).toStdString();
    EXPECT_EQ(addrOf(1), table);
    EXPECT_EQ(locationOf(1), table);
    EXPECT_EQ(addrOf(2), table + 8);
    EXPECT_EQ(locationOf(2), table + 8);
}

} // namespace
