#include "script/projecttarget.h"
#include "script/commandline.h"
#include "script/scriptapi.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "device/plugincore.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

namespace {

// The adapters that the start-up registers; they live to the end of the process.
struct ADAPTERS
{
    CProjectDevice Device;
    CProjectRuntime Runtime;
};

ADAPTERS& _Adapters()
{
    static ADAPTERS adapters;
    return adapters;
}

// The ELF header of the program image that the project check asks about: the open image when it is the
// ELF layer's current file and its data are loaded; null otherwise. The caller holds SymModelLock.
const void* _CurrentImageHeader()
{
    ELF_CTX* ctx = ELF_Contexts[0];
    if (!ctx || ctx != ELF_CurrentCtx || ctx != ELF_GetLoadedContext())
        return nullptr;
    return ctx->FileData && ctx->FileSize >= I32(CORE_ELF_HEADER_SIZE) ? ctx->FileData : nullptr;
}

// A location argument of a command line ("file:line:column", the file also as its index) in the form the
// symbol model knows it by; empty for a text that names no valid file and line.
QString _SrcLocText(const QString& text)
{
    const CSrcLoc loc = CSrcLoc::Parse(text, false);
    return loc.IsValid() ? loc.ToString() : QString();
}

} // namespace

// ---- device ----

QString CProjectDevice::GetDeviceName() { return CDevice::Instance()->GetDeviceName(); }

int CProjectDevice::GetCoreId() { return static_cast<int>(CDevice::Instance()->GetCoreId()); }

int CProjectDevice::GetHostIF() { return CDevice::Instance()->GetSettings().HostInterface; }

int CProjectDevice::GetTargetIF() { return CDevice::Instance()->GetSettings().TargetIF; }

U32 CProjectDevice::GetTIFSpeed()
{
    const DEVICE_SETTINGS s = CDevice::Instance()->GetSettings();
    if (s.UseMaxSpeed)
        return 0;
    if (s.UseAdaptive)
        return 0xFFFF;
    return static_cast<U32>(s.Speed);
}

int CProjectDevice::LookUpCoreId(const QString& deviceName)
{
    const QByteArray name = deviceName.toLatin1();
    U64 core = 0;
    if (CDevice::Instance()->GetDeviceInfo(name.constData(), &core) != 0)
        return -1;
    return static_cast<int>(static_cast<U32>(core));
}

// ---- program and plugin ----

bool CProjectRuntime::HasProgramSymbol(const QString& name)
{
    return !ELFAPI_FindSymsByName(name, true, true, true, true, false).isEmpty();
}

bool CProjectRuntime::IsCorePluginLoaded() { return Core::IsInitialized(); }

bool CProjectRuntime::IsProgramImageOpen()
{
    CSymQueryLock lock;
    return lock.Held() && ELF_Contexts[0] != nullptr;
}

bool CProjectRuntime::CanProgramRunOnTarget()
{
    const CORE_PLUGIN_API* api = Core::API();
    if (!api || !api->pfCheckProgram)
        return false;
    CSymQueryLock lock;
    const void* header = lock.Held() ? _CurrentImageHeader() : nullptr;
    return header && api->pfCheckProgram(CORE_ELF_HEADER_SIZE, header) != 0;
}

bool CProjectRuntime::CompareByteOrder(bool* pDataDiffers, bool* pInstDiffers)
{
    const CORE_PLUGIN_API* api = Core::API();
    if (!api || !api->pfGetByteOrder)
        return false;
    U32 dataEndian = 0, coreEndian = 0;
    {
        CSymQueryLock lock;
        const void* header = lock.Held() ? _CurrentImageHeader() : nullptr;
        if (!header || api->pfGetByteOrder(CORE_ELF_HEADER_SIZE, header, &dataEndian, &coreEndian) != 0)
            return false;
    }
    const CORE_PLUGIN_INIT target = Core::GetInitRecord();
    *pDataDiffers = dataEndian != target.DataEndian;
    *pInstDiffers = coreEndian != target.CoreEndian;
    return true;
}

// ---- start-up ----

void ProjectTarget_Install(ICoreHostEnv* coreEnv)
{
    DeviceCore_Install(coreEnv);
    PROJECT_SetDevice(&_Adapters().Device);
    PROJECT_SetRuntime(&_Adapters().Runtime);
    // The console echo and the settings written into the project name locations by file.
    ACTION_SetSrcLocRewriter(_SrcLocText);
    // Scripts reach the target through the API functions; entries a test bound already stay.
    VAPI_BindEntries(false);
}

void ProjectTarget_Uninstall()
{
    ACTION_SetSrcLocRewriter(nullptr);
    if (PROJECT_GetRuntime() == &_Adapters().Runtime)
        PROJECT_SetRuntime(nullptr);
    if (PROJECT_GetDevice() == &_Adapters().Device)
        PROJECT_SetDevice(nullptr);
    DeviceCore_Uninstall();
}
