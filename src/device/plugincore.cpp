/*
 * Answers the device layer's questions about registers, instructions, CPU modes and semihosting by
 * forwarding them to the loaded core plugin's function table. Apart from instruction info, which
 * goes through the Core module, each request takes its own CCorePluginUse and tests both it and
 * the needed entry, so a missing plugin or entry becomes a failure result or a no-op. The install
 * and uninstall functions at the end connect this object and its sibling services to the layers
 * that call them.
 */
#include "device/plugincore.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/disasm.h"
#include "device/stackusage.h"
#include "device/symmodel_core.h"
#include "symbols/highlight.h"

namespace {

// The core and the default host environment that the start-up registers; they live to the end of the process.
struct INSTALLED
{
    CPluginDeviceCore Core;
    CCoreHostDeviceEnv Env;
};

INSTALLED& _Installed()
{
    // Built on the first call; later calls return the same object, so the addresses registered
    // from it stay valid.
    static INSTALLED installed;
    return installed;
}

} // namespace

int CPluginDeviceCore::_RegIndex(bool pc)
{
    const DeviceHooks::CCorePluginUse api;
    // A negative index means failure to the callers, whether it comes from here or from the
    // plugin's own mapping.
    if (!api || !api->pfMapReg)
        return -1;
    const CORE_STATIC_INFO info = DeviceHooks::GetCoreStaticInfo();
    return api->pfMapReg(pc ? info.PCReg : info.SPReg);
}

int CPluginDeviceCore::_ReadReg(bool pc, U64* value)
{
    const DeviceHooks::CCorePluginUse api;
    const int index = _RegIndex(pc);
    U64 v = 0;
    // The index is tested before the cast, since -1 would reach the plugin as register 0xFFFFFFFF.
    // On failure *value keeps its old content.
    if (!value || index < 0 || !api || !api->pfReadReg || api->pfReadReg(U32(index), 8, 0, &v) != 0)
        return -1;
    *value = v;
    return 0;
}

int CPluginDeviceCore::ReadPC(U64* value) { return _ReadReg(true, value); }

int CPluginDeviceCore::ReadSP(U64* value) { return _ReadReg(false, value); }

int CPluginDeviceCore::WritePC(U64 value)
{
    const DeviceHooks::CCorePluginUse api;
    const int index = _RegIndex(true);
    if (index < 0 || !api || !api->pfWriteReg)
        return -1;
    return api->pfWriteReg(U32(index), 8, 0, &value) == 0 ? 0 : -1;
}

int CPluginDeviceCore::GetPCRegIndex() { return _RegIndex(true); }

bool CPluginDeviceCore::GetInstInfo(U64 pc, U32* length, bool* skipOnResume)
{
    CORE_INST_INFO info{};
    // A length of zero or less counts as failure too, and then neither output is written.
    if (Core::AnalyzeInst(pc, &info) < 0 || info.Len <= 0)
        return false;
    *length = U32(info.Len);
    *skipOnResume = (info.Flags & CORE_INST_FLAG_STEP_OVER) != 0;
    return true;
}

void CPluginDeviceCore::RefreshState()
{
    const DeviceHooks::CCorePluginUse api;
    if (api && api->pfOnTargetStateChanged)
        api->pfOnTargetStateChanged();
}

bool CPluginDeviceCore::GetCPUMode(U32* mode)
{
    const DeviceHooks::CCorePluginUse api;
    U32 m = 0;
    // On failure the mode is set to 0, so only the return value tells a real mode 0 from no
    // answer.
    const bool ok = api && api->pfGetCPUMode && api->pfGetCPUMode(&m) == 0;
    *mode = ok ? m : 0;
    return ok;
}

bool CPluginDeviceCore::GetExecMode(U32* mode)
{
    const DeviceHooks::CCorePluginUse api;
    U32 m = 0;
    const bool ok = api && api->pfGetExecMode && api->pfGetExecMode(&m) == 0;
    *mode = ok ? m : 0;
    return ok;
}

bool CPluginDeviceCore::GetModeText(U32 mode, char* buffer, U32 size)
{
    if (!buffer || size == 0)
        return false;
    buffer[0] = 0;
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfGetModeName || api->pfGetModeName(mode, buffer, size, 0) != 0) {
        // The plugin may have written part of a name before failing.
        buffer[0] = 0;
        return false;
    }
    buffer[size - 1] = 0; // whatever the plugin wrote, the text ends inside the buffer
    return true;
}

bool CPluginDeviceCore::HandleSemihosting(U64 pc, int* answer, U32* opcode, U64* paramBlock)
{
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfHandleSemihosting)
        return false;
    // True means only that the plugin has a handler; its verdict is in *answer. The operation is
    // received as 64 bits and cut to the low 32 for *opcode.
    U64 operation = 0, param = 0;
    *answer = api->pfHandleSemihosting(pc, &operation, &param);
    *opcode = U32(operation);
    *paramBlock = param;
    return true;
}

void CPluginDeviceCore::SemihostingCompleted(U64 result)
{
    const DeviceHooks::CCorePluginUse api;
    if (api && api->pfOnSemihostingDone)
        api->pfOnSemihostingDone(result);
}

void DeviceCore_Install(ICoreHostEnv* env)
{
    // The plugin choice asks the environment, and initialising a plugin attaches the symbol model's open
    // program, so both are in place before the core starts following the plugin.
    CORE_SetHostEnv(env ? env : &_Installed().Env);
    SymModelCore_Install();
    Disasm::Install();
    // The disassembly colouring takes the core's longest mnemonic from the plugin.
    UTIL_RegisterHighlightHost();
    DeviceHooks::SetPluginCore(&_Installed().Core);
}

void DeviceCore_Uninstall()
{
    // Taken down in reverse order of installation, so the core is unhooked while the services
    // registered before it are still in place.
    DeviceHooks::SetPluginCore(nullptr);
    TextUtil::SetHighlightHost(nullptr);
    Disasm::Uninstall();
    SymModelCore_Uninstall();
    CORE_SetHostEnv(nullptr);
}
