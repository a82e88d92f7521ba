#pragma once
// The semihosting host: performs the target's semihosting calls on the host computer, on the device thread
// at a halt. Calls arrive either as ARM semihosting operations (BKPT 0xAB with the operation and its
// parameter block, found by the core support plugin) or as GDB File-I/O requests of a GDB server that
// forwards semihosting (QEMU). Console output and errors leave through PrintDebug and PrintError (queued to
// the terminal window); a console read stays pending until the terminal's input line answers it. Host
// files live in the host's own table; removing, renaming, temporary names and host commands are declined.
#include "device/devicehooks.h"
#include "foundation/types.h"

#include <QIODevice>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

class QFile;

// The current operation.
struct SEMIHOST_OP
{
    U64 PC;
    U32 Opcode; // ARM operation number; 0x100 + the File-I/O call for forwarded requests
    U64 Param;
    U64 InputAddr;  // target buffer of a pending console read; 0xFFFFFFFF: one character (SYS_READC)
    I32 InputCount; // above 0 while console input is awaited
};

// Target memory and connection as the host reaches them (the probe library on the device thread; tests
// give fake memory). Reads and writes answer true only when every byte was transferred.
class ISemihostTarget
{
public:
    virtual ~ISemihostTarget() = default;
    virtual bool IsConnected() = 0;
    virtual bool ReadMem(U64 addr, U32 count, void* data) = 0;
    virtual bool WriteMem(U64 addr, U32 count, const void* data) = 0;
    // The core's address width in bytes: 4 for a 32-bit core, 8 for a 64-bit one.
    virtual U32 GetAddressSize() { return 4; }
};

enum
{
    SH_SYS_OPEN = 0x01,
    SH_SYS_CLOSE = 0x02,
    SH_SYS_WRITEC = 0x03,
    SH_SYS_WRITE0 = 0x04,
    SH_SYS_WRITE = 0x05,
    SH_SYS_READ = 0x06,
    SH_SYS_READC = 0x07,
    SH_SYS_ISERROR = 0x08,
    SH_SYS_ISTTY = 0x09,
    SH_SYS_SEEK = 0x0A,
    SH_SYS_FLEN = 0x0C,
    SH_SYS_TMPNAM = 0x0D,
    SH_SYS_REMOVE = 0x0E,
    SH_SYS_RENAME = 0x0F,
    SH_SYS_CLOCK = 0x10,
    SH_SYS_TIME = 0x11,
    SH_SYS_SYSTEM = 0x12,
    SH_SYS_ERRNO = 0x13,
    SH_SYS_GET_CMDLINE = 0x15,
    SH_SYS_HEAPINFO = 0x16,
    SH_SYS_EXIT = 0x18,
    SH_SYS_ELAPSED = 0x30,
    SH_SYS_TICKFREQ = 0x31,
    SH_CONSOLE_HANDLE = -256,
    SH_FILEIO_OPCODE = 0x100,
    SH_MAX_TRANSFER = 1000000,
};

// GDB File-I/O error numbers.
enum
{
    FIO_EPERM = 1,
    FIO_ENOENT = 2,
    FIO_EINTR = 4,
    FIO_EBADF = 9,
    FIO_EACCES = 13,
    FIO_EFAULT = 14,
    FIO_EEXIST = 17,
    FIO_EINVAL = 22,
    FIO_EFBIG = 27,
    FIO_ESPIPE = 29,
    FIO_ENAMETOOLONG = 91,
    FIO_EUNKNOWN = 9999,
};

class CSemiHost : public QObject, public IDeviceSemihost
{
    Q_OBJECT
public:
    static CSemiHost* Instance();
    ~CSemiHost() override;

    // Null restores the probe library.
    void SetTarget(ISemihostTarget* target);
    // The program's own command line for SYS_GET_CMDLINE.
    void SetCommandLine(const QString& text);
    SEMIHOST_OP GetCurrentOperation();
    int GetOpenFileCount();

    // IDeviceSemihost (device thread).
    void SetResumeWhenDone(bool resume) override { SetAutoResume(resume); }
    bool GetResumeWhenDone() override { return IsAutoResuming(); }
    U8 PerformOperation(U32 opcode, U64 parameter, U64 pc, U32* result) override;
    I32 SetInputText(const char* text) override;
    U8 PerformFileIO(const char* func, const U64* params, U32 numParams, U64 pc, I64* result, I32* err) override;

signals:
    void OperationStarted(U32 opcode, U64 parameter, U64 pc);
    void OperationCompleted(U64 result);
    void OperationCanceled();
    void InputRequestStarted(U32 count);
    void PrintError(QString text);
    void PrintDebug(QString text);

public slots:
    void SetEnabled(bool on);
    void SetAutoResume(bool on);
    int PrintOperationName(U32 opcode, char* buffer, U32 size);
    void CancelOperation();
    bool IsAutoResuming();
    bool IsEnabled() override;
    bool IsInputInProgress();
    void OnOperationCompleted(U64 result);

private:
    CSemiHost();

    // The operations: status (0 done, 1 waiting for console input, negative an error).
    int SysOpen(U32 parameter, U32* result);
    int SysClose(U32 parameter, U32* result);
    int SysWriteC(U32 parameter);
    int SysWrite0(U32 parameter);
    int SysWrite(U32 parameter, U32* result);
    int SysRead(U32 parameter, U32* result);
    int SysReadC(U32 parameter, U32* result);
    int SysIsTty(U32 parameter, U32* result);
    int SysSeek(U32 parameter, U32* result);
    int SysFlen(U32 parameter, U32* result);
    int SysGetCmdLine(U32 parameter, U32* result);
    int SysExit(U64 parameter);
    int SysHeapInfo(U32 parameter);

    bool _ReadWords(U64 addr, U32* words, U32 count);
    bool _IsConsole(I32 handle) const { return handle == SH_CONSOLE_HANDLE || handle == 1; }
    QFile* _File(I32 handle);
    bool _CheckTransfer(I32 handle, I32 count, bool write, QFile** file, U32* result);
    // Opens a host file in the mode; the handle, or -1 with the error.
    I32 _OpenFile(const QString& name, QIODevice::OpenMode mode, bool create, bool truncate, bool exclusive, I32* err);
    I32 _CloseFile(I32 handle);
    void _StartConsoleRead(U64 addr, I32 count);
    void _ClearOperation();
    void _Error(const QString& text);
    void _Debug(const QString& text);

    std::mutex m_Lock; // the current operation and the flags: device thread and GUI thread
    SEMIHOST_OP m_Op{};
    bool m_FileIO = false; // the current operation is a File-I/O request (answers in its terms)
    bool m_Cancel = false;
    bool m_Enabled = false;
    bool m_AutoResume = false;
    QMap<int, QFile*> m_Files; // device thread only
    QString m_CommandLine;
    ISemihostTarget* m_Target = nullptr;
};

// What the arguments of the signals queued from the device thread are released on; the application's event
// filter acquires it before an event is read (ThreadSanitizer build only).
void* SEMIHOST_QueuedCalls();
