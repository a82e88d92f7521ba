// The project over the real device object, core module and symbol model: a project for the built-in QEMU
// device passes the consistency check and saves the settings it made, and the adapters answer the check's
// questions about the plugin and the program image as those layers know them.
#include "project_fixture.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "foundation/scriptconst.h"
#include "script/projecttarget.h"
#include "symbols/symmodel.h"

#include <QGuiApplication>
#include <QMutexLocker>

using namespace prjtest;

namespace {

// The application object and the device object with the probe library beside the test (its device list is
// all that is read; no target is connected). The device thread is ended before the application goes.
class TargetEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tavrin_script_target_tests";
        static char* argv[] = {name, nullptr};
        m_App = new QGuiApplication(argc, argv);
        HOST_SetGuiThread();
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        delete m_App;
    }

private:
    QGuiApplication* m_App = nullptr;
};

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new TargetEnvironment);

const QString kDevice = QStringLiteral("QEMU-MPS2-AN385");
constexpr int kCortexM3 = 0x030000FF;

QString Firmware(const char* name) { return QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QLatin1String(name); }

// The device settings commands as the application's command handlers apply them: to the device object.
void ApplyParam(int id, int value)
{
    QMutexLocker lock(&CDevice::Instance()->Mutex());
    CDevice::Instance()->SetConfigParam(id, value);
}
int SetDevice(I64 name)
{
    const QByteArray text = VScript::GetScriptString(U64(name)).toLatin1();
    QMutexLocker lock(&CDevice::Instance()->Mutex());
    return CDevice::Instance()->SetConfigParam(DCP_DEVICE_NAME, text.constData());
}
int SetHostIF(I64 type, I64)
{
    const QString t = VScript::GetScriptString(U64(type));
    ApplyParam(DCP_HOST_IF, t.compare(QLatin1String("IP"), Qt::CaseInsensitive) == 0 ? 2 : 1);
    return 0;
}
int SetTargetIF(I64 name)
{
    const QString n = VScript::GetScriptString(U64(name));
    for (int tif = 0; tif < 8; ++tif)
        if (n == QLatin1String(ScriptConst::GetTifName(tif)))
            ApplyParam(DCP_TARGET_IF, tif);
    return 0;
}
int SetTIFSpeed(I64 text)
{
    ApplyParam(DCP_TIF_SPEED, ScriptConst::ParseSpeed(VScript::GetScriptString(U64(text)).toLatin1().constData()));
    return 0;
}

const QByteArray kDemoProject = "void OnProjectLoad (void) {\n"
                                "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                                "  Project.SetHostIF (\"USB\", \"\");\n"
                                "  Project.SetTargetIF (\"SWD\");\n"
                                "  Project.SetTIFSpeed (\"4 MHz\");\n"
                                "}\n";

class ProjectTarget : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        ACTION_BindScriptEntry("VAPI::ProjectSetDeviceGen", Entry(&SetDevice));
        ACTION_BindScriptEntry("VAPI::ProjectSetHostIFGen", Entry(&SetHostIF));
        ACTION_BindScriptEntry("VAPI::ProjectSetTargetIFGen", Entry(&SetTargetIF));
        ACTION_BindScriptEntry("VAPI::ProjectSetTIFSpeedGen", Entry(&SetTIFSpeed));
        ProjectTarget_Install(nullptr);
        CORE_SetAskForPlugin(false);
        QMutexLocker lock(&CDevice::Instance()->Mutex());
        CDevice::Instance()->ResetConfig();
        CDevice::Instance()->SetConfigParam(DCP_DEVICE_NAME, "");
    }
    void TearDown() override
    {
        ELFAPI_Deinit();
        Core::Deinit();
        ProjectTarget_Uninstall();
        ProjectTest::TearDown();
    }
    // Opens the demo project and runs its OnProjectLoad.
    void OpenDemoProject()
    {
        LoadProject(QStringLiteral("demo.vdebug"), kDemoProject);
        ASSERT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD), 0) << VScript::GetErrorText().toStdString();
    }
    static QStringList Codes(const QStringList& findings)
    {
        QStringList codes;
        for (const QString& f : findings)
            codes << f.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
        return codes;
    }
};

TEST_F(ProjectTarget, DemoProjectForTheQemuDevice)
{
    EXPECT_EQ(Codes(Project->CheckSettings()), QStringList{"2068"}) << "no device yet";
    OpenDemoProject();
    IProjectDevice* device = PROJECT_GetDevice();
    EXPECT_EQ(device->GetDeviceName(), kDevice);
    EXPECT_EQ(device->GetCoreId(), kCortexM3);
    // Known device: the device checks run. Neither register window nor plugin yet.
    EXPECT_EQ(Codes(Project->CheckSettings()), (QStringList{"2070", "2073"}));

    // With the plugin for the device's core, its register file known and the program open: nothing to report.
    Shell.DefaultCpuSvd = QStringLiteral("Cortex-M_v7M.svd");
    ASSERT_EQ(CORE_InitForCore(U32(device->GetCoreId())), 0);
    ASSERT_EQ(ELFAPI_Init(Firmware("demo.elf")), 0);
    EXPECT_EQ(Project->CheckSettings(), QStringList());

    const QString saved = Path(QStringLiteral("saved.vdebug"));
    ASSERT_TRUE(Project->Save(saved));
    const QString text = QString::fromLatin1(ReadBytes(saved));
    for (const char* line : {"Project.SetDevice (\"QEMU-MPS2-AN385\");", "Project.SetHostIF (\"USB\", \"\");",
                             "Project.SetTargetIF (\"SWD\");", "Project.SetTIFSpeed (\"4 MHz\");"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
}

TEST_F(ProjectTarget, DeviceSettings)
{
    IProjectDevice* device = PROJECT_GetDevice();
    EXPECT_EQ(device->LookUpCoreId(kDevice), kCortexM3);
    EXPECT_LE(device->LookUpCoreId(QStringLiteral("NOPE")), 0);
    EXPECT_LE(device->LookUpCoreId(QString()), 0);

    {
        QMutexLocker lock(&CDevice::Instance()->Mutex());
        CDevice::Instance()->SetConfigParam(DCP_DEVICE_NAME, "NOPE");
    }
    EXPECT_EQ(device->GetDeviceName(), QStringLiteral("NOPE"));
    EXPECT_LE(device->GetCoreId(), 0);
    EXPECT_EQ(Codes(Project->CheckSettings()), QStringList{"2069"});

    struct Case
    {
        const char* speed;
        U32 hz;
    } cases[] = {{"Automatic", 0}, {"Adaptive", 0xFFFF}, {"4 MHz", 4000000}, {"12 kHz", 12000}};
    for (const Case& c : cases) {
        ApplyParam(DCP_TIF_SPEED, ScriptConst::ParseSpeed(c.speed));
        EXPECT_EQ(device->GetTIFSpeed(), c.hz) << c.speed;
        EXPECT_TRUE(Project->GetCurrentSettingLines().contains(
            QStringLiteral("Project.SetTIFSpeed (\"%1\");").arg(QLatin1String(c.speed))))
            << c.speed;
    }
    ApplyParam(DCP_HOST_IF, 2);
    ApplyParam(DCP_TARGET_IF, 7);
    EXPECT_EQ(device->GetHostIF(), 2);
    EXPECT_EQ(device->GetTargetIF(), 7);
}

// The plugin's answers about the open image: an ARM program of the target's byte order, a big-endian one,
// and none.
TEST_F(ProjectTarget, ProgramImageQuestions)
{
    IProjectRuntime* runtime = PROJECT_GetRuntime();
    bool data = true, inst = true;
    EXPECT_FALSE(runtime->IsCorePluginLoaded());
    EXPECT_FALSE(runtime->IsProgramImageOpen());
    EXPECT_FALSE(runtime->CompareByteOrder(&data, &inst));
    ASSERT_EQ(ELFAPI_Init(Firmware("demo.elf")), 0);
    EXPECT_TRUE(runtime->IsProgramImageOpen());
    EXPECT_FALSE(runtime->CanProgramRunOnTarget()) << "no plugin to confirm it";
    EXPECT_TRUE(runtime->HasProgramSymbol(QStringLiteral("g_counter")));
    EXPECT_TRUE(runtime->HasProgramSymbol(QStringLiteral("SysTick_Handler")));
    EXPECT_FALSE(runtime->HasProgramSymbol(QStringLiteral("pxCurrentTCB")));

    ASSERT_EQ(CORE_InitForCore(kCortexM3), 0);
    EXPECT_TRUE(runtime->IsCorePluginLoaded());
    struct Case
    {
        const char* file;
        bool differs;
    } cases[] = {{"demo.elf", false}, {"c-be-dwarf5.elf", true}};
    for (const Case& c : cases) {
        ELFAPI_Deinit();
        ASSERT_EQ(ELFAPI_Init(Firmware(c.file)), 0) << c.file;
        EXPECT_TRUE(runtime->CanProgramRunOnTarget()) << c.file;
        ASSERT_TRUE(runtime->CompareByteOrder(&data, &inst)) << c.file;
        EXPECT_EQ(data, c.differs) << c.file;
        EXPECT_EQ(inst, c.differs) << c.file;
    }
    ELFAPI_Deinit();
    EXPECT_FALSE(runtime->IsProgramImageOpen());
    EXPECT_FALSE(runtime->CanProgramRunOnTarget());
    EXPECT_FALSE(runtime->CompareByteOrder(&data, &inst));
}

} // namespace
