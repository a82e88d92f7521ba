// Windows over the demo program in QEMU, through the real probe library, device object, event pump and target
// data cache: a plain window and a model-view window that reads g_counter and g_wide follow connect, halt,
// step, resume and disconnect. The plain window is updated with the halt PC and its empty text follows the
// target; g_counter is marked after the step that changes it, the 64-bit g_wide never. A screenshot of the
// halted windows goes to build/screenshots/.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/sortfilter.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "elf_image.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>

using namespace wintest;

namespace {

bool HaveQemu() { return std::system("command -v qemu-system-arm >/dev/null 2>&1") == 0; }

// Empty by design: its panel shows what the target does.
class CStateWindow : public CWindow
{
public:
    explicit CStateWindow(QWidget* parent)
        : CWindow(parent)
    {
        SetUpdateMode(WIN_UPDATE_ALWAYS);
    }
    void Update(U32 pc) override { PCs.push_back(pc); }
    bool IsEmpty() override { return true; }
    QString PanelText()
    {
        guitest::Grab(GetDock());
        return labelEmptyWindow->text();
    }
    std::vector<U32> PCs;
};

// Two variables read through the target data cache when the window asks for them.
class CVariablesWindow : public CModelViewWindow
{
public:
    struct VAR
    {
        const char* Name;
        U32 Addr;
        U32 Size;
    };
    CVariablesWindow(QWidget* parent, const std::vector<VAR>& vars)
        : CModelViewWindow(parent, QStringLiteral("Variables"))
        , Vars(vars)
    {
        View = new CTreeView(this, false);
        SetView(View, false);
        setCentralWidget(View);
        Model = new CValuesModel(this);
        SetModel(Model);
        SetColumnFlags(1, COLUMN_FLAG_HEX);
        SetColumnOption(1, 1);
        Model->Reset([&] {
            for (const VAR& v : Vars)
                Model->Add({QLatin1String(v.Name), QString(), QString()});
        });
    }
    bool IsFlatList() override { return true; }
    void OnDeviceReadMemDone(U32 addr, U32 count, const char*, U8* data, U8* status) override
    {
        for (int row = 0; row < int(Vars.size()); ++row) {
            if (Vars[size_t(row)].Addr != addr || Vars[size_t(row)].Size != count || status[0] != 0)
                continue;
            U64 value = 0;
            std::memcpy(&value, data, count); // little endian target and host
            CTestModel::Node* node = Model->NodeOf(Model->index(row, 0));
            node->Value = QVariant::fromValue(I64(value & 0x7FFFFFFFFFFFFFFFull));
            node->Texts[1] = QStringLiteral("0x") + QString::number(value, 16);
            const QModelIndex index = Model->index(row, 0);
            Model->setData(index, 1, ROLE_UPDATE_STATE);
            Model->NotifyDataChanged(index, index);
            ++Answers;
        }
    }
    int State(int row) { return Model->index(row, 0).data(ROLE_CHANGE_STATE).toInt(); }
    U64 Value(int row) { return Model->NodeOf(Model->index(row, 0))->Value.toULongLong(); }

    class CValuesModel : public CTestModel
    {
    public:
        explicit CValuesModel(CVariablesWindow* owner)
            : CTestModel(owner, 3, true)
            , m_Window(owner)
        {
            Headers = QStringList{"Name", "Value", ""};
        }
        int UpdateItem(const QModelIndex& index) override
        {
            const VAR& v = m_Window->Vars[size_t(index.row())];
            Updated.append(QLatin1String(v.Name));
            setData(index, 2, ROLE_UPDATE_STATE);
            CDeviceDataManager::Instance()->ReadMemAsync(m_Window, v.Addr, v.Size, nullptr, 0, 0, 0);
            return 1;
        }

    private:
        CVariablesWindow* m_Window;
    };

    std::vector<VAR> Vars;
    CTreeView* View;
    CValuesModel* Model;
    int Answers = 0;
};

class WindowsQemu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for this test";
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf")) << "test firmware missing";
        CDeviceDataManager::Instance();
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
        s.TargetIF = 1;
        s.UseMaxSpeed = true;
        dev->SetSettings(s);
        main = std::make_unique<CTestMainWindow>();
        main->resize(1000, 600);
        main->show();
    }
    void TearDown() override
    {
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            Pump([&] { return !dev->IsConnected(); }, 30000);
        }
        main.reset();
        ELFAPI_Deinit();
    }
    // Runs the event loop and the pump until cond holds.
    bool Pump(const std::function<bool()>& cond, int ms = 20000)
    {
        return WaitUntil(
            [&] {
                if (CDeviceEventWorker* pump = CDeviceEventWorker::Current())
                    pump->Tick();
                return cond();
            },
            ms);
    }
    // The first address of a line of the demo's main.c.
    U32 LineAddress(int line)
    {
        if (ELFAPI_Init(TAVRIN_FIRMWARE_DIR "/demo.elf") != 0)
            return 0;
        for (U32 file : ELFAPI_GetSrcFileIndices())
            if (ELFAPI_GetSrcFilePath(file).endsWith(QLatin1String("demo/main.c")))
                return U32(ELFAPI_GetAddrBySrcLoc(CSrcLoc(file, U32(line))));
        return 0;
    }

    CDevice* dev = CDevice::Instance();
    ElfImage elf;
    std::unique_ptr<CTestMainWindow> main;
};

} // namespace

TEST_F(WindowsQemu, WindowsFollowTheTarget)
{
    const U32 counter = elf.Symbol("g_counter");
    const U32 wide = elf.Symbol("g_wide");
    const U32 increment = LineAddress(101); // ++g_counter;
    ASSERT_NE(counter, 0u);
    ASSERT_NE(wide, 0u);
    ASSERT_NE(increment, 0u);
    CStateWindow* state =
        main->AddWindow<CStateWindow>(QStringLiteral("State"), Qt::LeftDockWidgetArea,
                                      [](CDockWindow* f) { return CWindow::Create<CStateWindow>(f); });
    CVariablesWindow* vars =
        main->AddWindow<CVariablesWindow>(QStringLiteral("Variables"), Qt::RightDockWidgetArea, [&](CDockWindow* f) {
            return CWindow::Create<CVariablesWindow>(
                f, std::vector<CVariablesWindow::VAR>{{"g_counter", counter, 4}, {"g_wide", wide, 8}});
        });
    guitest::Wait(20);
    EXPECT_EQ(state->PanelText(), QStringLiteral("No target connection"));

    // Connect, download, reset and halt.
    ASSERT_EQ(dev->ConnectAsync(CM_DOWNLOAD_RESET), 0);
    ASSERT_TRUE(Pump([&] { return dev->IsConnected(); }, 60000));
    for (auto& seg : elf.segments)
        ASSERT_EQ(dev->WriteMemAsync(seg.addr, U32(seg.data.size()), seg.data.data(), 0x4000, -1, 0, nullptr), 0);
    ASSERT_EQ(dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE), 0);
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(Pump([&] { return dev->IsHalted() && !dev->IsJobPending(JT_RESET); }, 60000));
    dev->NotifyHalted();
    ASSERT_TRUE(Pump([&] { return !state->PCs.empty() && state->PCs.back() == U32(dev->GetPC()); }));

    // Run to the line that increments g_counter: the plain window is updated with the halt PC, the
    // variables window reads both values and sees them for the first time.
    state->PCs.clear();
    ASSERT_EQ(dev->RunToAsync(increment), 0);
    ASSERT_TRUE(Pump([&] { return !state->PCs.empty() && state->PCs.back() == increment; }, 30000));
    // The window may have read both at the reset halt already (g_wide was 0 then, before the start-up code
    // copied it), and that answer may come after the run-to started: wait for the values of this halt, seen
    // for the first time or changed since the reset.
    auto seen = [&](int row) { return vars->State(row) == 4 || vars->State(row) == 1; };
    ASSERT_TRUE(Pump([&] { return seen(0) && seen(1) && vars->Value(1) > Q_UINT64_C(0xFFFFFFFF); }))
        << "g_wide holds more than 32 bits; read " << vars->Value(1) << ", states " << vars->State(0) << " "
        << vars->State(1);
    EXPECT_EQ(state->PanelText(), QStringLiteral("No data"));

    // Single steps until g_counter changes: marked at that step; g_wide, unchanged, never.
    const U64 before = vars->Value(0);
    bool changed = false;
    for (int step = 0; step < 12 && !changed; ++step) {
        const int answers = vars->Answers;
        const U32 pcBefore = U32(dev->GetPC());
        ASSERT_EQ(dev->StepInstAsync(), 0);
        // Each window takes the halt in its own turn: wait until both have it.
        ASSERT_TRUE(Pump([&] {
            return U32(dev->GetPC()) != pcBefore && vars->Answers >= answers + 2 && !state->PCs.empty() &&
                   state->PCs.back() == U32(dev->GetPC());
        })) << "step "
            << step << ": PC " << std::hex << dev->GetPC() << ", state window "
            << (state->PCs.empty() ? 0u : state->PCs.back());
        changed = vars->Value(0) != before;
        EXPECT_EQ(vars->State(0) == 1, changed) << "step " << step;
        EXPECT_NE(vars->State(1), 1) << "step " << step;
    }
    ASSERT_TRUE(changed) << "g_counter did not change within 12 instructions";
    EXPECT_EQ(vars->Value(0), before + 1);
    EXPECT_EQ(vars->State(0), 1);
    const QImage image = guitest::Grab(vars->View->viewport());
    const QRect valueCell = vars->View->visualRect(vars->GetProxy()->index(0, 1));
    EXPECT_EQ(image.pixel(valueCell.right() - 3, valueCell.center().y()), GUI_GetKindColor(1, false).rgb());

    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    EXPECT_TRUE(main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/gui_windows_qemu.png")));

    // Resume: the marks end and the panel says the program runs.
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(Pump([&] { return !dev->IsHalted() && vars->State(0) >= 4; }));
    EXPECT_EQ(state->PanelText(), QStringLiteral("Program running"));

    // Disconnect.
    dev->DisconnectAsync();
    ASSERT_TRUE(Pump([&] { return !dev->IsConnected(); }, 30000));
    ASSERT_TRUE(Pump([&] { return state->PanelText() == QStringLiteral("No target connection"); }));
}
