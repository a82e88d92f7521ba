#pragma once
// The application's start-up of target access: the project's view of the target, which also knows the RTOS
// awareness that is loaded, and the core support plugin host, which asks the user for a plugin file it
// cannot find. The program entry calls it once, before a project or program is opened.
#include "device/coredevice.h"
#include "script/projecttarget.h"

// The file dialog for a core support plugin that is not where the device's core says, and the project's own
// plugin file, which goes with the project when it closes.
class CAppCoreHostEnv : public CCoreHostDeviceEnv
{
public:
    QString AskForPluginFile(const QString& title, const QString& text, const QString& icon) override;
    QString GetProjectCorePlugin() override;
    void SetProjectCorePlugin(const QString& path) override;
};

// The project check's view of the program, the core plugin and the RTOS awareness (a native plugin named by
// the project, or an awareness script).
class CAppProjectRuntime : public CProjectRuntime
{
public:
    bool IsOSAwarenessLoaded() override;
};

void APP_InstallTargetAccess();
