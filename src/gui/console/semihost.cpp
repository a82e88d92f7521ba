// The semihosting host: the ARM operations, the forwarded File-I/O requests and console input.
#include "gui/console/semihost.h"

#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/tsan.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <vector>

using VantleApi::VL;

namespace {

// The signals below are emitted on the device thread and queued to the windows: Qt makes the call's event and
// copies its arguments under its own lock, out of ThreadSanitizer's sight, so only Qt's work is hidden here.
template <typename Emit>
void EmitQueued(Emit emitSignal)
{
    TSAN_Release(SEMIHOST_QueuedCalls());
    CTsanQtInternals queued;
    emitSignal();
}

// The probe library on the device thread.
class CProbeTarget : public ISemihostTarget
{
public:
    bool IsConnected() override { return VL.VANTLEARM_IsConnected() != 0; }
    bool ReadMem(U64 addr, U32 count, void* data) override
    {
        return addr <= 0xFFFFFFFFull && VL.VANTLEARM_ReadMemEx(U32(addr), count, data, 0) == int(count);
    }
    bool WriteMem(U64 addr, U32 count, const void* data) override
    {
        return addr <= 0xFFFFFFFFull && VL.VANTLEARM_WriteMemEx(U32(addr), count, data, 0) == int(count);
    }
    // The core support plugin's address width; without a plugin the 32-bit cores of the probe library.
    U32 GetAddressSize() override
    {
        const U32 size = DeviceHooks::GetCoreStaticInfo().PCSize;
        return size ? size : 4;
    }
};

CProbeTarget g_ProbeTarget;

struct OP_NAME
{
    U32 Opcode;
    const char* sName;
};
const OP_NAME g_OpNames[] = {
    {SH_SYS_OPEN, "SYS_OPEN"},
    {SH_SYS_CLOSE, "SysClose"},
    {SH_SYS_WRITEC, "SysWriteC"},
    {SH_SYS_WRITE0, "SysWrite0"},
    {SH_SYS_WRITE, "SysWrite"},
    {SH_SYS_READ, "SysRead"},
    {SH_SYS_READC, "SysReadC"},
    {SH_SYS_ISERROR, "SysIsError"},
    {SH_SYS_ISTTY, "SysIsTty"},
    {SH_SYS_SEEK, "SysSeek"},
    {SH_SYS_FLEN, "SysFlen"},
    {SH_SYS_TMPNAM, "SysTmpNam"},
    {SH_SYS_REMOVE, "SysRemove"},
    {SH_SYS_RENAME, "SysRename"},
    {SH_SYS_CLOCK, "SysClock"},
    {SH_SYS_TIME, "SysTime"},
    {SH_SYS_SYSTEM, "SysSystem"},
    {SH_SYS_ERRNO, "SysErrno"},
    {SH_SYS_GET_CMDLINE, "SysGetCmdLine"},
    {SH_SYS_HEAPINFO, "SysHeapInfo"},
    {SH_SYS_EXIT, "SysExit"},
    {SH_SYS_ELAPSED, "SysElapsed"},
    {SH_SYS_TICKFREQ, "SysTickFreq"},
};

const char* _OpName(U32 opcode)
{
    for (const OP_NAME& op : g_OpNames)
        if (op.Opcode == opcode)
            return op.sName;
    return nullptr;
}

// The ARM semihosting open modes: read, write, append, each with "+" (read and write); "b" changes nothing.
struct OPEN_MODE
{
    QIODevice::OpenMode Mode;
    bool MustExist;
};
bool _ArmOpenMode(U32 mode, OPEN_MODE* out)
{
    switch (mode) {
    case 0:
    case 1: *out = {QIODevice::ReadOnly, true}; return true;
    case 2:
    case 3: *out = {QIODevice::ReadWrite, true}; return true;
    case 4:
    case 5: *out = {QIODevice::WriteOnly | QIODevice::Truncate, false}; return true;
    case 6:
    case 7: *out = {QIODevice::ReadWrite | QIODevice::Truncate, false}; return true;
    case 8:
    case 9: *out = {QIODevice::WriteOnly | QIODevice::Append, false}; return true;
    // "a+": read and append, the file created when missing (never overwritten).
    case 10:
    case 11: *out = {QIODevice::ReadWrite | QIODevice::Append, false}; return true;
    default: return false;
    }
}

// GDB's struct stat, big-endian, 64 bytes.
void _PutBE(std::vector<U8>& buffer, size_t offset, U64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        buffer[offset + size_t(i)] = U8(value >> (8 * (bytes - 1 - i)));
}

} // namespace

CSemiHost* CSemiHost::Instance()
{
    static CSemiHost* host = new CSemiHost();
    return host;
}

CSemiHost::CSemiHost()
    : m_Target(&g_ProbeTarget)
{
    connect(this, &CSemiHost::OperationCompleted, this, &CSemiHost::OnOperationCompleted, Qt::QueuedConnection);
}

CSemiHost::~CSemiHost()
{
    for (QFile* file : std::as_const(m_Files)) {
        file->close();
        delete file;
    }
}

void CSemiHost::SetTarget(ISemihostTarget* target) { m_Target = target ? target : &g_ProbeTarget; }
void CSemiHost::SetCommandLine(const QString& text) { m_CommandLine = text; }

SEMIHOST_OP CSemiHost::GetCurrentOperation()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Op;
}

int CSemiHost::GetOpenFileCount() { return int(m_Files.size()); }

void CSemiHost::SetEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enabled = on;
}

bool CSemiHost::IsEnabled()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Enabled;
}

void CSemiHost::SetAutoResume(bool on)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_AutoResume = on;
}

bool CSemiHost::IsAutoResuming()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_AutoResume;
}

bool CSemiHost::IsInputInProgress()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Op.InputCount > 0;
}

void* SEMIHOST_QueuedCalls()
{
    static char token;
    return &token;
}

void CSemiHost::_Error(const QString& text)
{
    EmitQueued([&] { emit PrintError(text); });
}
void CSemiHost::_Debug(const QString& text)
{
    EmitQueued([&] { emit PrintDebug(text); });
}

void CSemiHost::_ClearOperation()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Op = SEMIHOST_OP{};
    m_FileIO = false;
}

void CSemiHost::OnOperationCompleted(U64) { _ClearOperation(); }

void CSemiHost::CancelOperation()
{
    bool active;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Cancel = true;
        active = m_Op.Opcode != 0;
        m_Op = SEMIHOST_OP{};
        m_FileIO = false;
    }
    if (active)
        emit OperationCanceled();
}

int CSemiHost::PrintOperationName(U32 opcode, char* buffer, U32 size)
{
    if (!buffer || size == 0)
        return -1;
    const char* name = _OpName(opcode);
    const char* text = name ? name : (size >= 2 ? "?" : "");
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = 0;
    return name ? 0 : -1;
}

// ---------------------------------------------------------------- ARM operations

U8 CSemiHost::PerformOperation(U32 opcode, U64 parameter, U64 pc, U32* result)
{
    if (!m_Target->IsConnected())
        return 255;
    if (!IsEnabled())
        return 3;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Op = SEMIHOST_OP{pc, opcode, parameter, 0, 0};
        m_FileIO = false;
        // A cancel belongs to the operation it ended; this one starts afresh.
        m_Cancel = false;
    }
    EmitQueued([&] { emit OperationStarted(opcode, parameter, pc); });
    const U32 param = U32(parameter);
    int status = 0;
    switch (opcode) {
    case SH_SYS_OPEN: status = SysOpen(param, result); break;
    case SH_SYS_CLOSE: status = SysClose(param, result); break;
    case SH_SYS_WRITEC: status = SysWriteC(param), *result = 0; break;
    case SH_SYS_WRITE0: status = SysWrite0(param), *result = 0; break;
    case SH_SYS_WRITE: status = SysWrite(param, result); break;
    case SH_SYS_READ: status = SysRead(param, result); break;
    case SH_SYS_READC: status = SysReadC(param, result); break;
    case SH_SYS_ISERROR: *result = 0; break;
    case SH_SYS_ISTTY: status = SysIsTty(param, result); break;
    case SH_SYS_SEEK: status = SysSeek(param, result); break;
    case SH_SYS_FLEN: status = SysFlen(param, result); break;
    case SH_SYS_TMPNAM:
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_TMPNAM failed: declined for security reasons."));
        break;
    case SH_SYS_REMOVE:
        *result = U32(-1);
        _Error(
            QStringLiteral("Command SYS_REMOVE failed: target tries to remove file. Declined for security reasons."));
        break;
    case SH_SYS_RENAME:
        *result = U32(-1);
        _Error(
            QStringLiteral("Command SYS_RENAME failed: target tries to rename file. Declined for security reasons."));
        break;
    case SH_SYS_CLOCK: *result = U32(U64(QDateTime::currentMSecsSinceEpoch()) / 10); break;
    case SH_SYS_TIME: *result = U32(U64(QDateTime::currentSecsSinceEpoch())); break;
    case SH_SYS_SYSTEM:
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_SYSTEM failed: target tries to pass a command to host command interpreter. "
                              "Declined for security reasons."));
        break;
    case SH_SYS_ERRNO: *result = U32(errno); break;
    case SH_SYS_GET_CMDLINE: status = SysGetCmdLine(param, result); break;
    case SH_SYS_HEAPINFO: status = SysHeapInfo(param), *result = 0; break;
    case 23: return 2;
    case SH_SYS_EXIT: status = SysExit(parameter); break;
    case SH_SYS_ELAPSED:
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_ELAPSED failed: command is not supported."));
        break;
    case SH_SYS_TICKFREQ:
        *result = U32(-1);
        _Debug(QStringLiteral("Command SYS_TICKFREQ failed: command not supported."));
        break;
    default:
        *result = U32(-1);
        _Error(QStringLiteral("unsupported semihosting opcode %1").arg(opcode));
        _ClearOperation();
        return 2;
    }
    if (status < 0)
        _Error(QStringLiteral("semihosting operation with opcode %1 returned error code %2").arg(opcode).arg(status));
    if (status != 1)
        _ClearOperation();
    return U8(status);
}

bool CSemiHost::_ReadWords(U64 addr, U32* words, U32 count)
{
    U8 bytes[16];
    if (count > 4 || !m_Target->ReadMem(addr, count * 4, bytes))
        return false;
    for (U32 i = 0; i < count; ++i)
        words[i] =
            U32(bytes[4 * i]) | U32(bytes[4 * i + 1]) << 8 | U32(bytes[4 * i + 2]) << 16 | U32(bytes[4 * i + 3]) << 24;
    return true;
}

QFile* CSemiHost::_File(I32 handle) { return m_Files.value(handle, nullptr); }

I32 CSemiHost::_OpenFile(const QString& name, QIODevice::OpenMode mode, bool create, bool truncate, bool exclusive,
                         I32* err)
{
    const bool exists = QFileInfo::exists(name);
    if (!exists && !create) {
        *err = FIO_ENOENT;
        return -1;
    }
    if (exists && exclusive) {
        *err = FIO_EEXIST;
        return -1;
    }
    auto* file = new QFile(name);
    QIODevice::OpenMode open = mode;
    if (truncate)
        open |= QIODevice::Truncate;
    if (!file->open(open)) {
        delete file;
        *err = FIO_EACCES;
        return -1;
    }
    const int handle = file->handle();
    m_Files.insert(handle, file);
    return handle;
}

I32 CSemiHost::_CloseFile(I32 handle)
{
    QFile* file = m_Files.take(handle);
    if (!file)
        return -1;
    file->close();
    delete file;
    return 0;
}

int CSemiHost::SysOpen(U32 parameter, U32* result)
{
    U32 block[3];
    *result = U32(-1);
    if (!_ReadWords(parameter, block, 3)) {
        _Error(QStringLiteral("Command SYS_OPEN failed: target memory could not be read"));
        return 0;
    }
    if (block[2] >= 255) {
        _Error(QStringLiteral("Command SYS_OPEN failed: max. file name size exceeded"));
        return 0;
    }
    char name[256] = {};
    if (block[2] && !m_Target->ReadMem(block[0], block[2], name)) {
        _Error(QStringLiteral("Command SYS_OPEN failed: target memory could not be read"));
        return 0;
    }
    name[block[2]] = 0;
    if (std::strcmp(name, ":tt") == 0) {
        *result = U32(SH_CONSOLE_HANDLE);
        return 0;
    }
    OPEN_MODE mode;
    if (!_ArmOpenMode(block[1], &mode))
        return 0;
    I32 err = 0;
    *result = U32(_OpenFile(QString::fromLocal8Bit(name), mode.Mode, !mode.MustExist, false, false, &err));
    return 0;
}

int CSemiHost::SysClose(U32 parameter, U32* result)
{
    U32 handle;
    *result = U32(-1);
    if (!_ReadWords(parameter, &handle, 1)) {
        _Error(QStringLiteral("Command SYS_CLOSE failed. target memory could not be read."));
        return 0;
    }
    if (_CloseFile(I32(handle)) != 0) {
        errno = EBADF;
        _Error(QStringLiteral("Command SYS_CLOSE failed. Invalid file handle."));
        return 0;
    }
    *result = 0;
    return 0;
}

int CSemiHost::SysWriteC(U32 parameter)
{
    char c;
    if (!m_Target->ReadMem(parameter, 1, &c)) {
        _Error(QStringLiteral("Command SYS_WRITEC failed. Could not read target memory."));
        return 0;
    }
    _Debug(QString::fromLatin1(&c, 1));
    return 0;
}

int CSemiHost::SysWrite0(U32 parameter)
{
    QByteArray text;
    U32 piece = 128;
    int failures = 0;
    U64 addr = parameter;
    for (;;) {
        U32 n = std::min<U64>(piece, 0x1000 - (addr & 0xFFF));
        char buffer[128];
        if (!m_Target->ReadMem(addr, n, buffer)) {
            if (++failures >= 4)
                break;
            piece = std::max<U32>(piece / 2, 1);
            continue;
        }
        const char* zero = static_cast<const char*>(std::memchr(buffer, 0, n));
        const U32 used = zero ? U32(zero - buffer) : n;
        for (U32 i = 0; i < used; ++i) {
            // LF becomes CR LF, except at the start of a piece and after a CR.
            if (buffer[i] == '\n' && i > 0 && buffer[i - 1] != '\r')
                text.append('\r');
            text.append(buffer[i]);
        }
        if (zero) {
            _Debug(QString::fromLatin1(text));
            return 0;
        }
        addr += n;
        bool cancel;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            cancel = m_Cancel;
        }
        if (addr - parameter >= 4096 || cancel)
            break;
        QThread::msleep(1);
    }
    const QString message =
        QStringLiteral("Command SYS_WRITE0 failed. Could not find string terminating 0. %1 bytes read.")
            .arg(U32(addr - parameter));
    _Error(message);
    _Debug(message);
    return 0;
}

int CSemiHost::SysWrite(U32 parameter, U32* result)
{
    U32 block[3];
    if (!_ReadWords(parameter, block, 3)) {
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_WRITE failed. target memory could not be read."));
        return 0;
    }
    const I32 count = I32(block[2]);
    QFile* file = nullptr;
    if (!_CheckTransfer(I32(block[0]), count, true, &file, result))
        return 0;
    QByteArray data(count, 0);
    // Bytes that could not be read are neither shown nor written.
    if (!m_Target->ReadMem(block[1], U32(count), data.data())) {
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_WRITE failed. target memory could not be read."));
        return 0;
    }
    if (!file) {
        _Debug(QString::fromLatin1(data));
        return 0;
    }
    const qint64 written = file->write(data);
    file->flush();
    *result = U32(count - I32(std::max<qint64>(written, 0)));
    return 0;
}

// The checks SYS_WRITE and SYS_READ share; false when the operation ends here with its result.
bool CSemiHost::_CheckTransfer(I32 handle, I32 count, bool write, QFile** file, U32* result)
{
    *result = 0;
    *file = nullptr;
    if (count <= 0)
        return false;
    if (!_IsConsole(handle) && !(*file = _File(handle))) {
        *result = U32(-1);
        errno = EBADF;
        _Error(write ? QStringLiteral("Command SYS_WRITE failed. Invalid file handle.")
                     : QStringLiteral("Command SYS_READ failed. Invalid file handle."));
        return false;
    }
    if (count >= SH_MAX_TRANSFER) {
        *result = U32(-1);
        _Error(write ? QStringLiteral("Command SYS_WRITE failed. data limit exceeded.")
                     : QStringLiteral("Command SYS_READ failed. data size exceeds limit."));
        return false;
    }
    return true;
}

void CSemiHost::_StartConsoleRead(U64 addr, I32 count)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Op.InputAddr = addr;
        m_Op.InputCount = count;
    }
    EmitQueued([&] { emit InputRequestStarted(U32(count)); });
}

int CSemiHost::SysRead(U32 parameter, U32* result)
{
    U32 block[3];
    if (!_ReadWords(parameter, block, 3)) {
        *result = U32(-1);
        _Error(QStringLiteral("Semihosting Command SYS_READ failed. could not read target memory."));
        return -1;
    }
    const I32 count = I32(block[2]);
    QFile* file = nullptr;
    if (!_CheckTransfer(I32(block[0]), count, false, &file, result))
        return 0;
    if (!file) {
        _StartConsoleRead(block[1], count);
        return 1;
    }
    QByteArray data = file->read(count);
    if (!data.isEmpty() && !m_Target->WriteMem(block[1], U32(data.size()), data.constData()))
        data.clear();
    *result = U32(count - I32(data.size()));
    return 0;
}

int CSemiHost::SysReadC(U32, U32* result)
{
    *result = 0;
    _StartConsoleRead(0xFFFFFFFFu, 1);
    return 1;
}

int CSemiHost::SysIsTty(U32 parameter, U32* result)
{
    U32 handle;
    if (!_ReadWords(parameter, &handle, 1)) {
        *result = U32(-1);
        _Error(QStringLiteral("Command SysIsTty failed. target memory could not be read."));
        return 0;
    }
    *result = _IsConsole(I32(handle)) ? 1 : 0;
    return 0;
}

int CSemiHost::SysSeek(U32 parameter, U32* result)
{
    U32 block[2];
    *result = U32(-1);
    if (!_ReadWords(parameter, block, 2)) {
        _Debug(QStringLiteral("Command SYS_SEEK failed. Target memory could not be read."));
        return 0;
    }
    QFile* file = _File(I32(block[0]));
    if (!file) {
        errno = EBADF;
        _Debug(QStringLiteral("Command SYS_SEEK failed. Invalid file handle."));
        return 0;
    }
    if (!file->seek(block[1])) {
        _Debug(QStringLiteral("Command SYS_SEEK failed. Could not seek position."));
        return 0;
    }
    *result = 0;
    return 0;
}

int CSemiHost::SysFlen(U32 parameter, U32* result)
{
    U32 handle;
    *result = U32(-1);
    if (!_ReadWords(parameter, &handle, 1)) {
        _Debug(QStringLiteral("Command SYS_FLEN failed. Target memory could not be read."));
        return 0;
    }
    if (_IsConsole(I32(handle))) {
        *result = 0;
        return 0;
    }
    QFile* file = _File(I32(handle));
    if (!file) {
        errno = EBADF;
        _Debug(QStringLiteral("Command SYS_FLEN failed. Invalid file handle."));
        return 0;
    }
    *result = U32(file->size());
    return 0;
}

int CSemiHost::SysGetCmdLine(U32 parameter, U32* result)
{
    U32 block[2];
    if (!_ReadWords(parameter, block, 2)) {
        *result = U32(-1);
        _Error(QStringLiteral("Command SYS_GET_CMDLINE failed: target memory could not be read."));
        return 0;
    }
    if (block[1] == 0)
        return 0;
    QByteArray text = m_CommandLine.toLatin1();
    if (U32(text.size()) >= block[1])
        text.truncate(qsizetype(block[1]) - 1);
    const U32 length = U32(text.size());
    text.append('\0');
    U8 lengthBytes[4] = {U8(length), U8(length >> 8), U8(length >> 16), U8(length >> 24)};
    if (!m_Target->WriteMem(block[0], U32(text.size()), text.constData()) ||
        !m_Target->WriteMem(U64(parameter) + 4, 4, lengthBytes)) {
        *result = U32(-1);
        return 0;
    }
    *result = 0;
    return 0;
}

int CSemiHost::SysHeapInfo(U32 parameter)
{
    U32 record;
    const U8 zeros[16] = {};
    if (!_ReadWords(parameter, &record, 1) || !m_Target->WriteMem(record, 16, zeros))
        _Error(QStringLiteral("Command SYS_HeapInfo failed: target memory could not be read."));
    return 0;
}

int CSemiHost::SysExit(U64 parameter)
{
    // A 32-bit core passes the reason itself, a 64-bit core the address of its parameter block, whose first
    // word is the reason. The core's width decides: an address on a 64-bit core may well lie below 4 GiB.
    U64 reason = parameter;
    if (m_Target->GetAddressSize() > 4) {
        U32 word;
        if (!_ReadWords(parameter, &word, 1))
            return 0;
        reason = word;
    }
    if (reason == 0x20026) {
        _Debug(QStringLiteral("Target application exited normally.\n"));
        return 0;
    }
    if (reason == 0x20023) {
        _Debug(QStringLiteral("Target application exited with error.\n"));
        return 0;
    }
    _Debug(QStringLiteral("Target application exited with unknown status (0x%1).\n")
               .arg(QString::number(reason, 16).toUpper()));
    return 1;
}

// ---------------------------------------------------------------- console input

I32 CSemiHost::SetInputText(const char* text)
{
    if (!m_Target->IsConnected() || !text)
        return -1;
    SEMIHOST_OP op;
    bool fileIO;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        op = m_Op;
        fileIO = m_FileIO;
    }
    if (op.InputCount <= 0)
        return -1;
    const I32 length = I32(std::strlen(text));
    if (op.InputCount == 1 && op.InputAddr == 0xFFFFFFFFu) {
        const I32 code = length ? I32(static_cast<signed char>(text[0])) : 0;
        _ClearOperation();
        EmitQueued([&] { emit OperationCompleted(U64(I64(code))); });
        return code;
    }
    if (length == 0)
        return -1;
    // Never beyond the target's buffer: the text, and its zero only when there is room for it.
    const I32 count = op.InputCount;
    const U32 n = U32(std::min(length + (fileIO ? 0 : 1), count));
    if (!m_Target->WriteMem(op.InputAddr, n, text))
        _Error(QStringLiteral("Command SYS_READ failed. target memory could not be written."));
    // File-I/O read: the bytes read; ARM SYS_READ: the bytes not read.
    const I32 result = fileIO ? std::min(length, count) : (count > length ? count - length : 0);
    _ClearOperation();
    EmitQueued([&] { emit OperationCompleted(U64(result)); });
    return result;
}

// ---------------------------------------------------------------- File-I/O requests

U8 CSemiHost::PerformFileIO(const char* func, const U64* p, U32 numParams, U64 pc, I64* result, I32* err)
{
    *result = -1;
    *err = 0;
    const QByteArray name(func ? func : "");
    if (name == "exit") {
        const U64 code = numParams > 0 ? p[0] : 0;
        if (numParams > 1 && p[1])
            _Debug(QStringLiteral("Target application ended by signal %1.\n").arg(code));
        else
            _Debug(code == 0 ? QStringLiteral("Target application exited normally.\n")
                             : QStringLiteral("Target application exited with error.\n"));
        *result = 0;
        return 0;
    }
    if (!m_Target->IsConnected())
        return 255;
    if (!IsEnabled())
        return 3;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Op = SEMIHOST_OP{pc, SH_FILEIO_OPCODE, numParams ? p[0] : 0, 0, 0};
        m_FileIO = true;
        m_Cancel = false;
    }
    EmitQueued([&] { emit OperationStarted(SH_FILEIO_OPCODE, numParams ? p[0] : 0, pc); });
    auto need = [&](U32 n) {
        if (numParams >= n)
            return true;
        *err = FIO_EINVAL;
        return false;
    };
    auto fd = [&](int i) { return I32(p[i] > 0x7FFFFFFF ? -1 : p[i]); };
    U8 status = 0;
    if (name == "open" && need(4)) {
        // "ptr/len" with the length counting the name's zero.
        const U64 len = p[1];
        if (len == 0 || len > 255) {
            *err = len ? FIO_ENAMETOOLONG : FIO_EINVAL;
            _Error(len ? QStringLiteral("Command SYS_OPEN failed: max. file name size exceeded")
                       : QStringLiteral("Command SYS_OPEN failed: target memory could not be read"));
        } else {
            char path[256] = {};
            if (!m_Target->ReadMem(p[0], U32(len), path)) {
                *err = FIO_EFAULT;
                _Error(QStringLiteral("Command SYS_OPEN failed: target memory could not be read"));
            } else {
                path[len - 1] = 0;
                const U64 flags = p[2];
                const U64 access = flags & 3;
                QIODevice::OpenMode mode = access == 0 ? QIODevice::ReadOnly : QIODevice::ReadWrite;
                if (access == 1 && (flags & 0x8))
                    mode = QIODevice::WriteOnly;
                if (flags & 0x8)
                    mode |= QIODevice::Append;
                if (access == 3)
                    *err = FIO_EINVAL;
                else
                    *result =
                        _OpenFile(QString::fromLocal8Bit(path), mode, flags & 0x200, flags & 0x400, flags & 0x800, err);
            }
        }
    } else if (name == "close" && need(1)) {
        if (fd(0) >= 0 && fd(0) <= 2)
            *result = 0; // the host's own streams stay open
        else if (_CloseFile(fd(0)) == 0)
            *result = 0;
        else {
            *err = FIO_EBADF;
            _Error(QStringLiteral("Command SYS_CLOSE failed. Invalid file handle."));
        }
    } else if ((name == "write" || name == "read") && need(3)) {
        const bool write = name == "write";
        const I32 handle = fd(0);
        const U64 count = p[2];
        QFile* file = handle >= 0 && handle <= 2 ? nullptr : _File(handle);
        const bool console = write ? (handle == 1 || handle == 2) : handle == 0;
        if (count == 0)
            *result = 0;
        else if (!console && !file) {
            *err = FIO_EBADF;
            _Error(write ? QStringLiteral("Command SYS_WRITE failed. Invalid file handle.")
                         : QStringLiteral("Command SYS_READ failed. Invalid file handle."));
        } else if (count >= SH_MAX_TRANSFER) {
            *err = FIO_EFBIG;
            _Error(write ? QStringLiteral("Command SYS_WRITE failed. data limit exceeded.")
                         : QStringLiteral("Command SYS_READ failed. data size exceeds limit."));
        } else if (write) {
            QByteArray data(qsizetype(count), 0);
            if (!m_Target->ReadMem(p[1], U32(count), data.data())) {
                *err = FIO_EFAULT;
                _Error(QStringLiteral("Command SYS_WRITE failed. target memory could not be read."));
            } else if (console) {
                _Debug(QString::fromLatin1(data));
                *result = I64(count);
            } else {
                const qint64 written = file->write(data);
                file->flush();
                *result = written;
                if (written < 0)
                    *err = FIO_EACCES;
            }
        } else if (console) {
            _StartConsoleRead(p[1], I32(count));
            status = 1;
        } else {
            const QByteArray data = file->read(qint64(count));
            if (!data.isEmpty() && !m_Target->WriteMem(p[1], U32(data.size()), data.constData()))
                *err = FIO_EFAULT;
            else
                *result = data.size();
        }
    } else if (name == "lseek" && need(3)) {
        QFile* file = _File(fd(0));
        const I64 offset = I64(p[1]);
        if (fd(0) >= 0 && fd(0) <= 2)
            *err = FIO_ESPIPE;
        else if (!file) {
            *err = FIO_EBADF;
            _Debug(QStringLiteral("Command SYS_SEEK failed. Invalid file handle."));
        } else {
            const I64 base = p[2] == 1 ? file->pos() : p[2] == 2 ? file->size() : 0;
            if (p[2] > 2 || base + offset < 0 || !file->seek(base + offset)) {
                *err = FIO_EINVAL;
                _Debug(QStringLiteral("Command SYS_SEEK failed. Could not seek position."));
            } else
                *result = file->pos();
        }
    } else if (name == "isatty" && need(1)) {
        if (fd(0) >= 0 && fd(0) <= 2)
            *result = 1;
        else if (_File(fd(0)))
            *result = 0;
        else
            *err = FIO_EBADF;
    } else if (name == "fstat" && need(2)) {
        const bool console = fd(0) >= 0 && fd(0) <= 2;
        QFile* file = console ? nullptr : _File(fd(0));
        if (!console && !file) {
            *err = FIO_EBADF;
            _Debug(QStringLiteral("Command SYS_FLEN failed. Invalid file handle."));
        } else {
            const U64 size = file ? U64(file->size()) : 0;
            std::vector<U8> st(64, 0);
            _PutBE(st, 8, console ? 020666 : 0100644, 4); // st_mode
            _PutBE(st, 12, 1, 4);                         // st_nlink
            _PutBE(st, 28, size, 8);                      // st_size
            _PutBE(st, 36, 512, 8);                       // st_blksize
            _PutBE(st, 44, (size + 511) / 512, 8);        // st_blocks
            if (!m_Target->WriteMem(p[1], 64, st.data()))
                *err = FIO_EFAULT;
            else
                // The size as the result: QEMU takes SYS_FLEN's answer from it and checks it against st_size.
                *result = I64(size);
        }
    } else if (name == "unlink") {
        *err = FIO_EPERM;
        _Error(
            QStringLiteral("Command SYS_REMOVE failed: target tries to remove file. Declined for security reasons."));
    } else if (name == "rename") {
        *err = FIO_EPERM;
        _Error(
            QStringLiteral("Command SYS_RENAME failed: target tries to rename file. Declined for security reasons."));
    } else if (name == "system") {
        *err = FIO_EPERM;
        _Error(QStringLiteral("Command SYS_SYSTEM failed: target tries to pass a command to host command interpreter. "
                              "Declined for security reasons."));
    } else if (*err == 0) {
        *err = FIO_EUNKNOWN;
        _Error(QStringLiteral("unsupported semihosting request %1").arg(QString::fromLatin1(name)));
        status = 2;
    }
    if (status != 1)
        _ClearOperation();
    return status;
}
