#pragma once
// What the project needs from the layers above it: the device object, the main window with its
// register windows and dialogs, the file finder, and the program, core plugin and RTOS awareness
// state that the project check asks about. Each higher layer registers its part at start-up; until
// then the project behaves as if that part did not exist (no device selected, no windows, paths
// unresolved, no plugin loaded).
#include "foundation/types.h"

#include <QString>

// The device object's settings as the project writes and checks them.
class IProjectDevice
{
public:
    virtual ~IProjectDevice() = default;
    virtual QString GetDeviceName() = 0;
    // Core id of the selected device from the probe library's device information; <= 0 unknown.
    virtual int GetCoreId() = 0;
    virtual int GetHostIF() = 0;   // 1 USB, 2 IP
    virtual int GetTargetIF() = 0; // 0 JTAG, 1 SWD, 3 FINE, 7 cJTAG
    virtual U32 GetTIFSpeed() = 0; // Hz; 0 automatic, 0xFFFF adaptive
    // Looks a device name up in the probe library's device list; its core id, <= 0 when unknown.
    virtual int LookUpCoreId(const QString& deviceName) = 0;
};

// The main window's register windows (in creation order, the first is the main one).
class IProjectShell
{
public:
    virtual ~IProjectShell() = default;
    virtual void ReloadRegisterWindows() = 0;
    virtual void ClearRegisterWindows() = 0;
    // The main register window exists, has a model and that model holds a CPU register set file.
    virtual bool HasCpuSvdFile() = 0;
    // The core support plugin's CPU register set file for the selected device's core; empty for none.
    virtual QString GetDefaultCpuSvdFile() = 0;
    virtual QString GetCpuSvdFileForCore(int coreId) = 0;
};

// The dialogs that project operations show, answered by the main window.
class IProjectDialogs
{
public:
    virtual ~IProjectDialogs() = default;
    // The platform save-file dialog with the main window as parent; null when cancelled.
    virtual QString GetSaveFileName(const QString& caption, const QString& directory, const QString& filter) = 0;
    // "Project settings could not be saved: <reason>" under the title "Project Warning".
    virtual void ShowProjectSaveError(const QString& reason) = 0;
};

// Resolution of project paths.
class IProjectFileFinder
{
public:
    virtual ~IProjectFileFinder() = default;
    // Forgets the project's path substitutes, aliases, search directories and cached results.
    virtual void Reset() = 0;
    // macro + "/" + rest when path lies in or below the directory the macro stands for; else path.
    virtual QString CollapsePath(const QString& path, const QString& macro) = 0;
    // The existing file the project path stands for; empty when none is found.
    virtual QString ResolveFilePath(const QString& path) = 0;
};

// The program image, the core support plugin and the RTOS awareness, as the project check asks.
class IProjectRuntime
{
public:
    virtual ~IProjectRuntime() = default;
    // A native RTOS plugin or an RTOS awareness script is loaded.
    virtual bool IsOSAwarenessLoaded() = 0;
    // The program has a symbol of that name of any kind.
    virtual bool HasProgramSymbol(const QString& name) = 0;
    virtual bool IsCorePluginLoaded() = 0;
    virtual bool IsProgramImageOpen() = 0;
    // The open image is the current one, its data are loaded and the core plugin confirms that it
    // executes on the selected target.
    virtual bool CanProgramRunOnTarget() = 0;
    // The plugin's byte-order query for the current image succeeded: whether its data and its
    // instruction byte order differ from the target configuration's. False when it was not answered.
    virtual bool CompareByteOrder(bool* pDataDiffers, bool* pInstDiffers) = 0;
};

// Registration; null unregisters. Registered objects must outlive their use.
void PROJECT_SetDevice(IProjectDevice* device);
void PROJECT_SetShell(IProjectShell* shell);
void PROJECT_SetDialogs(IProjectDialogs* dialogs);
void PROJECT_SetFileFinder(IProjectFileFinder* finder);
void PROJECT_SetRuntime(IProjectRuntime* runtime);
IProjectDevice* PROJECT_GetDevice();
IProjectShell* PROJECT_GetShell();
IProjectDialogs* PROJECT_GetDialogs();
IProjectFileFinder* PROJECT_GetFileFinder();
IProjectRuntime* PROJECT_GetRuntime();
