#pragma once
// The device's core knowledge taken from the loaded core support plugin, and the start-up that registers
// the device layer's upward services: the plugin host environment, the symbol model's core hooks and this
// core. The core follows the plugin: it answers for the device from the moment a plugin is initialised until
// it is deinitialised; without a plugin the device falls back to the probe library's own register names.
#include "device/devicehooks.h"

class ICoreHostEnv;

class CPluginDeviceCore : public IDeviceCore
{
public:
    // PC and SP: the plugin's register read and write (entries 3 and 5) at the index its register map
    // (entry 15) gives for the PC and SP register numbers of the static core information.
    int ReadPC(U64* value) override;
    int ReadSP(U64* value) override;
    int WritePC(U64 value) override;
    int GetPCRegIndex() override;
    // From the core module's instruction cache, else the plugin's instruction analysis (entry 14).
    bool GetInstInfo(U64 pc, U32* length, bool* skipOnResume) override;
    void RefreshState() override;                                                       // entry 35
    bool GetCPUMode(U32* mode) override;                                                // entry 10
    bool GetExecMode(U32* mode) override;                                               // entry 11
    bool GetModeText(U32 mode, char* buffer, U32 size) override;                        // entry 16
    bool HandleSemihosting(U64 pc, int* answer, U32* opcode, U64* paramBlock) override; // entry 39
    void SemihostingCompleted(U64 result) override;                                     // entry 40

private:
    int _RegIndex(bool pc);
    int _ReadReg(bool pc, U64* value);
};

// Registers, in this order: the plugin host environment (null: the device's own CCoreHostDeviceEnv), the
// symbol model's core hooks (SymModelCore_Install) and the plugin's device core, which takes over at once
// when a plugin is already initialised. Call before the first plugin is loaded; calling again only replaces
// the environment.
void DeviceCore_Install(ICoreHostEnv* env);
// Undoes DeviceCore_Install (tests).
void DeviceCore_Uninstall();
