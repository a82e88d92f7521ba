#pragma once
// The project's view of the real target: the device object's settings, the core support plugin and the
// program image, as the project check and the saved setting lines ask for them; and the one start-up
// function that registers every service of target access in its order.
#include "script/projecthost.h"

class ICoreHostEnv;

// The device object's settings and the probe library's device list.
class CProjectDevice : public IProjectDevice
{
public:
    QString GetDeviceName() override;
    int GetCoreId() override;
    int GetHostIF() override;
    int GetTargetIF() override;
    // 0 while the maximum speed is used, 0xFFFF while the speed is adaptive, else the set speed in Hz.
    U32 GetTIFSpeed() override;
    int LookUpCoreId(const QString& deviceName) override;
};

// The symbol model's program, the core module's plugin and the ELF layer's current image. The RTOS awareness
// lives above this layer: IsOSAwarenessLoaded answers false here, and the application's runtime, derived
// from this class, answers it.
class CProjectRuntime : public IProjectRuntime
{
public:
    bool IsOSAwarenessLoaded() override { return false; }
    bool HasProgramSymbol(const QString& name) override;
    bool IsCorePluginLoaded() override;
    bool IsProgramImageOpen() override;
    bool CanProgramRunOnTarget() override;
    // The byte orders are those of the init record the plugin was given.
    bool CompareByteOrder(bool* pDataDiffers, bool* pInstDiffers) override;
};

// The application's start-up of target access, in this order: the device layer's services
// (DeviceCore_Install: the plugin host environment, null for the device's own, the symbol model's core
// hooks and the device core that follows the plugin), then the project's device and runtime adapters.
// Call once, before a project or program is opened.
void ProjectTarget_Install(ICoreHostEnv* coreEnv);
// Undoes ProjectTarget_Install (tests).
void ProjectTarget_Uninstall();
