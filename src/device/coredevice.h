#pragma once
// The core plugin host and the symbol data manager over the real device object. The application
// registers a host environment derived from CCoreHostDeviceEnv (adding the project's plugin file, the file
// dialog and the call stack); the data manager's instance uses CDataManagerDevice unless another device
// was registered.
#include "device/coreplugin.h"
#include "device/datamanager.h"

class CCoreHostDeviceEnv : public ICoreHostEnv
{
public:
    bool IsDeviceThread() override;
    bool IsConnected() override;
    bool IsTargetHalted(bool onDeviceThread) override;
    bool IsBMAAvailable() override;
    int ReadMem(U32 addr, U32 count, U8* data, U8* status) override;
    int GetDataEndian() override;
    int GetCoreEndian() override;
    U32 GetFPU() override;
    QRecursiveMutex* DeviceMutex() override;
    // The "Plugins" folder beside the program.
    QString GetPluginDir() override;
    // Without a project: kept here.
    QString GetProjectCorePlugin() override { return m_ProjectPlugin; }
    void SetProjectCorePlugin(const QString& path) override { m_ProjectPlugin = path; }
    QString AskForPluginFile(const QString&, const QString&, const QString&) override { return QString(); }
    I64 GetSelectedFramePC() override { return -1; }

private:
    QString m_ProjectPlugin;
};

class CDataManagerDevice : public IDataManagerDevice
{
public:
    bool IsConnected() override;
    bool IsHalted() override;
    const char* GetRunningMemZone(const char* zone) override;
    I8 GetAccessWidth() override;
    int ReadMemAsync(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone) override;
    int ReadRegsAsync(U32 count, const U32* indexes, U32 registerSet) override;
    int ReadRegAsync(U32 index) override;
    int ReadCPRegAsync(const char* id) override;
    int WriteRegAsync(U32 index, U32 registerSet, U64 value) override;
    int WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags, const char* zone) override;
    int WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk, I8 width,
                              U32 flags, const char* zone) override;
    void CancelMemReadJobs() override;
    int ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data, U8* status) override;
    int ReadReg(U32 index, U32 registerSet, U64* value) override;
    int ReadRegs(U32 count, const U32* indexes, U32 registerSet, U64* values, U8* status) override;
    // Delivers queued target events on the calling thread until the register's read has completed
    // (valid or failed): true. After 150 ms a warning and false. True at once when the register cache is
    // not set up or has no such register.
    bool WaitForRegisterData(U32 index) override;
    bool GetRAMRange(U32* addr, U32* size) override;
};
