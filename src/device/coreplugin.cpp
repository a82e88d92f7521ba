/*
 * Loads the target core support plugin from a shared library, swaps function tables with it,
 * answers its calls back into the debugger and decides which plugin file suits a core.
 * CORE_InitForCore drives the choice: it finds a path, checks the init record, then reconfigures
 * the running plugin or shuts it down and starts the module anew. CORE_Load does the binding in a
 * fixed order: entry points, the plugin's table, the debugger's table, the plugin's init. The
 * loaded library lives in one PLUGIN object, the choice in s_Choice; module start, reconfiguration
 * and shutdown run under the device mutex.
 */
#include "device/coreplugin.h"

#include "device/coremodule.h"
#include "device/datacache.h"
#include "device/devicehooks.h"
#include "foundation/dll.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

// Messages of the plugin host: error to every target, warning to the log file, info to every target. The
// bit 0x1000 only marks their origin.
enum
{
    MSG_HOST_ERROR = 0x1044,
    MSG_HOST_WARNING = 0x1012,
    MSG_HOST_INFO = 0x1041,
};

// ---- loaded plugin ----
struct PLUGIN
{
    std::mutex Mutex; // guards the handle and the entry points while they change
    void* Handle = nullptr;
    CORE_PLUGIN_GET_API_FUNC GetAPI = nullptr;
    CORE_PLUGIN_SET_API_FUNC SetAPI = nullptr;
    CORE_PLUGIN_GET_VERSION_FUNC GetVersion = nullptr;
    CORE_PLUGIN_GET_NAME_FUNC GetName = nullptr;
    CORE_PLUGIN_API API{};
    // Set last in CORE_Load, after the plugin's init has succeeded; a non-null Handle alone does
    // not mean the plugin is ready.
    bool Bound = false;
};

PLUGIN& P()
{
    // Allocated once and never deleted, so the mutex and the table stay valid for calls made while
    // static objects are being destroyed at exit.
    static PLUGIN* p = new PLUGIN;
    return *p;
}

int HostReadImageMem(uint64_t addr, uint32_t size, void* buffer) { return Core::ReadImageMem(addr, size, buffer); }

// Filled by position, so the order must match the fields of CORE_DEBUGGER_API. CORE_HostReadTarget
// and CORE_HostReadDevice are not handed out; the plugin reaches them through CORE_HostReadMem.
const CORE_DEBUGGER_API s_DebuggerAPI = {
    CORE_HostGetSymbolRange, CORE_HostGetSymbolName,  CORE_HostReadMem,      HostReadImageMem,
    CORE_HostGetProgramInfo, CORE_HostGetSectionInfo, CORE_HostGetFrameRegs, CORE_HostMessage,
};

void Report(const char* text) { s_DebuggerAPI.pfMessage(text, 0); }

// ---- default environment: no device, no project, no dialog, no call stack ----
class CDefaultEnv : public ICoreHostEnv
{
public:
    bool IsDeviceThread() override { return false; }
    bool IsConnected() override { return false; }
    bool IsTargetHalted(bool) override { return false; }
    bool IsBMAAvailable() override { return false; }
    int ReadMem(U32, U32, U8*, U8*) override { return -1; }
    int GetDataEndian() override { return 0; }
    int GetCoreEndian() override { return 0; }
    U32 GetFPU() override { return 0; }
    QRecursiveMutex* DeviceMutex() override { return nullptr; }
    QString GetPluginDir() override { return QCoreApplication::applicationDirPath() + "/Plugins/"; }
    QString GetProjectCorePlugin() override { return m_Project; }
    // Kept in memory only, so a plugin set without a real environment is still found by the next
    // CORE_GetPluginPath.
    void SetProjectCorePlugin(const QString& path) override { m_Project = path; }
    QString AskForPluginFile(const QString&, const QString&, const QString&) override { return QString(); }
    I64 GetSelectedFramePC() override { return -1; }

private:
    QString m_Project;
};

ICoreHostEnv* s_Env = nullptr;

// ---- plugin choice state ----
struct CHOICE
{
    U32 CoreId = 0;
    QString LoadedPath;
    bool Ask = false;
    // Follows the result of Core::Init, so it describes the module, while PLUGIN::Bound describes
    // the library.
    bool Initialized = false;
    // Becomes true only when the file came from the dialog; a plugin the project already named
    // leaves it false.
    bool ChosenByUser = false;
} s_Choice;

// Holds the device mutex for a scope and does nothing when the environment has none. The pointer
// is fetched once, so the unlock reaches the mutex that was locked even if the environment is
// replaced meanwhile.
class CDeviceLock
{
public:
    CDeviceLock()
        : m_Mutex(CORE_GetHostEnv()->DeviceMutex())
    {
        if (m_Mutex)
            m_Mutex->lock();
    }
    ~CDeviceLock()
    {
        if (m_Mutex)
            m_Mutex->unlock();
    }
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

private:
    QRecursiveMutex* m_Mutex;
};

// 5000-byte status buffer of the direct reads; one per thread so that two threads never share it.
thread_local U8 t_Status[5000];

void BuildInitRecord(U32 coreId, const QString& path, CORE_PLUGIN_INIT* init)
{
    // Zeroing first also terminates the path: strncpy below copies at most one byte less than the
    // field, and a longer path is cut.
    memset(init, 0, sizeof(*init));
    ICoreHostEnv* env = CORE_GetHostEnv();
    init->CoreId = coreId;
    init->DataEndian = static_cast<U32>(env->GetDataEndian());
    init->CoreEndian = static_cast<U32>(env->GetCoreEndian());
    init->FPU = env->GetFPU();
    const QByteArray p = path.toUtf8();
    strncpy(init->sPluginPath, p.constData(), sizeof(init->sPluginPath) - 1);
}

// Compares the file names without their folders and without case, so the same plugin name in two
// folders counts as the same plugin.
bool SameFileName(const QString& a, const QString& b)
{
    return FileUtil::GetFileName(a).compare(FileUtil::GetFileName(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- loading ----

int CORE_ResolveEntryPoints()
{
    PLUGIN& p = P();
    struct
    {
        const char* name;
        void** slot;
    } entries[] = {
        {"CORE_PLUGIN_GetAPI", reinterpret_cast<void**>(&p.GetAPI)},
        {"CORE_PLUGIN_SetAPI", reinterpret_cast<void**>(&p.SetAPI)},
        {"CORE_PLUGIN_GetVersion", reinterpret_cast<void**>(&p.GetVersion)},
        {"CORE_PLUGIN_GetName", reinterpret_cast<void**>(&p.GetName)},
    };
    int result = 0;
    // The loop goes on after a missing function, so one attempt reports every name the library
    // lacks. Without a handle all four slots become null.
    for (auto& e : entries) {
        *e.slot = p.Handle ? DLL_GetProcAddress(p.Handle, e.name) : nullptr;
        if (!*e.slot) {
            char text[256];
            snprintf(text, sizeof(text), "invalid target core support plugin: required function '%s' not found.",
                     e.name);
            Report(text);
            result = -1;
        }
    }
    return result;
}

// Both sides pass the size of their table, and a non-zero answer rejects it. The debugger's table
// is handed over here, before CORE_Load calls pfInit, so the plugin can already use the host
// functions during its init.
int CORE_ExchangeTables()
{
    PLUGIN& p = P();
    memset(&p.API, 0, sizeof(p.API));
    if (!p.GetAPI || p.GetAPI(&p.API, sizeof(p.API)) != 0) {
        Report("Target core support plugin initialization failed: incompatible plugin API");
        return -1;
    }
    if (!p.SetAPI || p.SetAPI(&s_DebuggerAPI, sizeof(s_DebuggerAPI)) != 0) {
        Report("Target core support plugin initialization failed: incompatible debugger API");
        return -1;
    }
    return 0;
}

void CORE_Unload()
{
    PLUGIN& p = P();
    std::lock_guard lock(p.Mutex);
    // A call the device thread is making into the plugin finishes before the library goes.
    DeviceHooks::CloseCorePluginLibrary(p.Handle);
    p.Handle = nullptr;
    p.GetAPI = nullptr;
    p.SetAPI = nullptr;
    p.GetVersion = nullptr;
    p.GetName = nullptr;
    // CORE_GetPluginAPI hands out a pointer to this very table, so clearing it leaves null entries
    // instead of addresses inside a closed library.
    memset(&p.API, 0, sizeof(p.API));
    p.Bound = false;
}

int CORE_Load(const CORE_PLUGIN_INIT* init)
{
    if (!init)
        return -1;
    CORE_Unload();
    PLUGIN& p = P();
    {
        // The lock ends with this block because the failure paths below call CORE_Unload, which
        // takes the same non-recursive mutex and would deadlock.
        std::lock_guard lock(p.Mutex);
        // One byte longer than the field, so a path that fills the record without a terminator
        // still ends in a zero.
        char path[sizeof(init->sPluginPath) + 1] = "";
        memcpy(path, init->sPluginPath, sizeof(init->sPluginPath));
        p.Handle = DLL_Load(path);
        if (!p.Handle)
            return -1;
    }
    if (CORE_ResolveEntryPoints() != 0 || CORE_ExchangeTables() != 0) {
        CORE_Unload();
        return -1;
    }
    if (!p.API.pfInit) {
        Report("Target core support plugin initialization failed: plugin API is missing init function");
        CORE_Unload();
        return -1;
    }
    // Called without the plugin mutex, so a callback that asks CORE_IsLoaded during init does not
    // block; it gets false until Bound is set below.
    const int r = p.API.pfInit(init);
    if (r != 0) {
        char text[128];
        snprintf(text, sizeof(text),
                 "Target core support plugin initialization failed: plugin API function 'Init' returned error code %d",
                 r);
        Report(text);
        CORE_Unload();
        return -1;
    }
    std::lock_guard lock(p.Mutex);
    p.Bound = true;
    return 0;
}

bool CORE_IsLoaded()
{
    std::lock_guard lock(P().Mutex);
    return P().Bound;
}

const CORE_PLUGIN_API* CORE_GetPluginAPI()
{
    // During loading the table is already handed out for the init call; callers check the entries.
    return P().Handle ? &P().API : nullptr;
}

const CORE_DEBUGGER_API* CORE_GetDebuggerAPI() { return &s_DebuggerAPI; }

// ---- environment ----

void CORE_SetHostEnv(ICoreHostEnv* env) { s_Env = env; }

ICoreHostEnv* CORE_GetHostEnv()
{
    // The fallback is built on first use and takes over again whenever s_Env is null, which is why
    // callers need no null check.
    static CDefaultEnv def;
    return s_Env ? s_Env : &def;
}

// ---- host functions ----

int CORE_HostGetSymbolRange(U64 addr, const char** name, U64* start, U64* end)
{
    const I32 pos = Core::FindCodeMarker(addr);
    if (pos < 0)
        return -1;
    return Core::GetMarker(pos, start, nullptr, nullptr, name, end) ? 0 : -1;
}

// An address under a data marker is looked up as a pointer, any other address as a plain symbol.
// An address without a marker takes the second way too.
int CORE_HostGetSymbolName(U64 addr, const char** name, U64* value, U64* end)
{
    const I32 pos = Core::FindCodeMarker(addr);
    U8 kind = 0;
    if (pos >= 0 && Core::GetMarker(pos, nullptr, nullptr, &kind, nullptr, nullptr) && kind == CORE_MARKER_DATA)
        return static_cast<int>(Core::GetPointerSymbol(addr, true, -1, name, value, end));
    return static_cast<int>(Core::GetSymbolAtAddr(addr, true, -1, name, value, end));
}

// Tries the program file, then the program image, then the target. One source must hold the whole
// range; a range spread over two of them is not pieced together but goes on to the next source.
int CORE_HostReadMem(U64 addr, U32 size, void* buffer)
{
    if (!buffer)
        return -1;
    if (size == 0) {
        CORE_HostMessage("invalid target memory read request of size 0", 0);
        return -1;
    }
    if (ICoreProgram* prog = Core::GetAttachedProgram())
        if (const U8* bytes = prog->GetImageDataRelocated(addr, size)) {
            memcpy(buffer, bytes, size);
            return 0;
        }
    if (Core::ReadImageMem(addr, size, buffer) == static_cast<int>(size))
        return 0;
    return CORE_HostReadTarget(addr, size, buffer) < 0 ? -1 : 0;
}

int CORE_HostReadImageMem(U64 addr, U32 size, void* buffer) { return Core::ReadImageMem(addr, size, buffer); }

int CORE_HostReadDevice(U64 addr, U32 size, void* buffer)
{
    // The size limit is that of the per-thread status buffer, and addresses must fit the 32 bits
    // ReadMem takes. Refusing size 0 also protects the modulo below.
    if (!buffer || size == 0 || size > sizeof(t_Status) || addr > 0xFFFFFFFFull)
        return -1;
    ICoreHostEnv* env = CORE_GetHostEnv();
    U8* data = static_cast<U8*>(buffer);
    // A short read counts as a failure, though the buffer may already hold some bytes.
    if (env->ReadMem(static_cast<U32>(addr), size, data, t_Status) != static_cast<int>(size))
        return -1;
    // With data endian 1, an aligned read of 2, 4 or 8 bytes is taken as one value and reversed:
    // 12 34 56 78 at 0x1000 becomes 78 56 34 12, which a little-endian host reads as 0x12345678.
    // The same 4 bytes read at 0x1002 are not aligned to their size and keep memory order.
    if (addr % size == 0 && (size == 2 || size == 4 || size == 8) && env->GetDataEndian() == 1)
        std::reverse(data, data + size);
    return static_cast<int>(size);
}

// Returns 0 when the cache answers and the byte count after a direct read, so only a negative
// result means failure. The device thread neither reads nor fills the data cache here.
int CORE_HostReadTarget(U64 addr, U32 size, void* buffer)
{
    ICoreHostEnv* env = CORE_GetHostEnv();
    const bool deviceThread = env->IsDeviceThread();
    if (!deviceThread && addr <= 0xFFFFFFFFull && buffer &&
        DATACACHE_ReadByName(nullptr, static_cast<U32>(addr), size, static_cast<U8*>(buffer), nullptr) ==
            DATACACHE_STATE_VALID)
        return 0;
    if (!env->IsConnected())
        return -1;
    // A running target can be read only when background memory access is available.
    if (!env->IsTargetHalted(deviceThread) && !env->IsBMAAvailable())
        return -1;
    const int r = CORE_HostReadDevice(addr, size, buffer);
    if (r < 0)
        return -1;
    if (!deviceThread)
        DATACACHE_WriteByName(nullptr, static_cast<U32>(addr), size, static_cast<const U8*>(buffer), nullptr);
    return r;
}

int CORE_HostGetProgramInfo(CORE_PROGRAM_INFO* info)
{
    if (!info)
        return -1;
    info->LowestLoadAddr = Core::GetLowestLoadAddr();
    info->LowestRunAddr = Core::GetLowestRunAddr();
    const I64 pc = CORE_GetHostEnv()->GetSelectedFramePC();
    if (pc == -1)
        info->FramePC = ~0ull;
    else {
        // Rounds the PC down to the instruction alignment: 0x8000103 with alignment 2 gives
        // 0x8000102. Alignment 0 leaves it unchanged and avoids a division by zero.
        const U32 align = Core::GetStaticInfo().InstAlign;
        info->FramePC = align ? static_cast<U64>(pc) - static_cast<U64>(pc) % align : static_cast<U64>(pc);
    }
    return 0;
}

int CORE_HostGetSectionInfo(U32 index, CORE_SECTION_INFO* info)
{
    ICoreProgram* prog = Core::GetAttachedProgram();
    // Without a program the count is 0, so the index test below fails before prog is used.
    const U32 count = prog ? prog->NumSections() : 0;
    CORE_PROG_SECTION sec;
    if (!info || index >= count || !prog->GetSection(index, &sec))
        return -1;
    memset(info, 0, sizeof(*info));
    info->Addr = sec.Addr;
    info->Size = sec.Size;
    info->Type = sec.Type;
    info->Flags = sec.Flags;
    if (sec.Name)
        strncpy(info->sName, sec.Name, sizeof(info->sName) - 1);
    // Success returns the total number of sections, so a caller can ask for index 0 and learn how
    // far to go: with 5 sections each valid index answers 5.
    return static_cast<int>(count);
}

// Hands out the module's own cell, not a copy, so it is meaningful only while a current frame cell
// is set.
int CORE_HostGetFrameRegs(CORE_FRAME_REGS** cell)
{
    CORE_FRAME_REGS* c = Core::GetCurrentFrameCell();
    if (!cell || !c)
        return -1;
    *cell = c;
    return 0;
}

int CORE_HostMessage(const char* text, int level)
{
    switch (level) {
    case 0: LOG_Msg(text, MSG_HOST_ERROR); return 0;
    case 1:
        // Without a log file a warning is dropped, yet the call still reports success.
        if (APP_GetLogFilePath())
            LOG_Msg(text, MSG_HOST_WARNING);
        return 0;
    case 2: LOG_Msg(text, MSG_HOST_INFO); return 0;
    default: return -1;
    }
}

// ---- plugin choice ----

int CORE_GetDefaultPluginPath(U32 coreId, QString* path)
{
    if (path)
        path->clear();
    // The top byte selects the family, and this range limits it to 3 to 19. For example 0x0E0000FF
    // gives 14 and the ARM plugin, 0x13000000 gives 19 and the RISC-V plugin, and 0x05000000 has
    // no default. The path stays empty on failure.
    if (coreId < 0x03000000u || coreId > 0x13FFFFFFu)
        return -1;
    const U32 family = coreId >> 24;
    const char* name;
    switch (family) {
    case 4:
    case 5:
    case 13:
    case 16:
    case 17:
    case 18: return -1;
    case 19: name = "CorePluginRISCV"; break;
    default: name = "CorePluginARM"; break;
    }
    if (path)
        *path = FileUtil::NormalizeSeparators(CORE_GetHostEnv()->GetPluginDir() + "/" + "Core" + "/" + name + "." +
                                              FileUtil::GetLibrarySuffix());
    return 0;
}

// Prefers the project's plugin, then the default for the core, then the user's answer. Unlike in
// CORE_GetDefaultPluginPath, path must not be null; it is emptied when nothing is found.
int CORE_GetPluginPath(U32 coreId, QString* path)
{
    ICoreHostEnv* env = CORE_GetHostEnv();
    QString def;
    CORE_GetDefaultPluginPath(coreId, &def);
    QString project = env->GetProjectCorePlugin();
    if (s_Choice.ChosenByUser && !project.isEmpty() &&
        FileUtil::GetFileName(project).compare(FileUtil::GetFileName(def), Qt::CaseInsensitive) != 0) {
        // The user's pick belonged to another core; once it is dropped the flag has nothing left to mark.
        env->SetProjectCorePlugin(QString());
        project.clear();
        s_Choice.ChosenByUser = false;
    }
    if (!project.isEmpty()) {
        *path = project;
        return 0;
    }
    // When asking is off, the default is returned even if the file is missing, so
    // CORE_CheckInitRecord can name the path in its message. When asking is on, a missing file
    // leads to the dialog.
    if (!def.isEmpty() && (QFileInfo(def).isFile() || !s_Choice.Ask)) {
        *path = def;
        return 0;
    }
    if (s_Choice.Ask) {
        const QString chosen = env->AskForPluginFile(
            "Project Warning",
            "Tavrin could not locate the target core support plugin for the selected device.\nPlease specify the file "
            "location manually.",
            "exclamation.png");
        if (!chosen.isEmpty()) {
            *path = chosen;
            env->SetProjectCorePlugin(chosen);
            s_Choice.ChosenByUser = true;
            return 0;
        }
    }
    path->clear();
    return -1;
}

int CORE_CheckInitRecord(const CORE_PLUGIN_INIT* init)
{
    // The signed cast refuses 0 and also ids with the top bit set, such as 0x80000000.
    if (!init || static_cast<I32>(init->CoreId) <= 0) {
        LOG_Msg("Project Warning: unknown target device specified.", MSG_HOST_ERROR);
        return -1;
    }
    if (init->sPluginPath[0] == 0) {
        LOG_Msg("Project Warning: target core support plugin not specified and could not determine default.",
                MSG_HOST_ERROR);
        return -1;
    }
    char path[sizeof(init->sPluginPath) + 1] = "";
    memcpy(path, init->sPluginPath, sizeof(init->sPluginPath));
    if (!QFileInfo(QString::fromUtf8(path)).isFile()) {
        char text[256];
        snprintf(text, sizeof(text), "Project Warning: target core support plugin not found at %s", path);
        LOG_Msg(text, MSG_HOST_ERROR);
        return -1;
    }
    return 0;
}

void CORE_SetAskForPlugin(bool ask) { s_Choice.Ask = ask; }

U32 CORE_GetCurrentCoreId() { return s_Choice.CoreId; }

QString CORE_GetLoadedPluginPath() { return s_Choice.LoadedPath; }

bool CORE_IsPluginInitialized() { return s_Choice.Initialized; }

int CORE_InitForCore(U32 coreId)
{
    QString path;
    // The result can be ignored: a failure leaves the path empty, and CORE_CheckInitRecord rejects
    // that.
    CORE_GetPluginPath(coreId, &path);
    CORE_PLUGIN_INIT init;
    BuildInitRecord(coreId, path, &init);
    if (CORE_CheckInitRecord(&init) != 0) {
        Core::Deinit();
        return -1;
    }
    // Must be set before Core::Reconfigure, which builds its init record from this id.
    s_Choice.CoreId = coreId;
    // The same plugin file is reconfigured in place instead of being reloaded. Answers 0 and 1 end
    // here as 2 and 1; any other answer falls through to a full shutdown and start.
    if (s_Choice.Initialized && SameFileName(path, s_Choice.LoadedPath)) {
        const int r = Core::Reconfigure();
        if (r == 1)
            return 1;
        if (r == 0)
            return 2;
    }
    if (Core::Deinit() != 0) {
        LOG_Msg("Failed to deinitialize target core support plugin prior to initialization", MSG_HOST_ERROR);
        return -1;
    }
    // Set again because Core::Deinit has just reset it to 0.
    s_Choice.CoreId = coreId;
    s_Choice.LoadedPath = path.left(2047);
    CDeviceLock lock;
    const int r = Core::Init(&init);
    s_Choice.Initialized = r >= 0;
    return r;
}

namespace Core {

// Builds a new record, so endianness and FPU are read afresh from the environment, and lets the
// plugin adopt it before the module rereads its static information.
int Reconfigure()
{
    if (!s_Choice.Initialized) {
        if (APP_GetLogFilePath())
            LOG_Msg("Target core support plugin reconfiguration requested but plugin is not initialized",
                    MSG_HOST_WARNING);
        return -1;
    }
    QString path;
    CORE_GetPluginPath(s_Choice.CoreId, &path);
    CORE_PLUGIN_INIT init;
    BuildInitRecord(s_Choice.CoreId, path, &init);
    if (CORE_CheckInitRecord(&init) != 0)
        return -1;
    CDeviceLock lock;
    const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
    if (!api || !api->pfReconfigure)
        return -1;
    // A non-zero answer is passed on unchanged, which is how CORE_InitForCore comes to see 1; the
    // module's data is then left as it was.
    const int r = api->pfReconfigure(&init);
    if (r != 0)
        return r;
    return ApplyReconfiguration(&init) == 0 ? 0 : -1;
}

int Deinit()
{
    CDeviceLock lock;
    int r = 0;
    if (IsInitialized())
        r = Exit();
    if (r != 0) {
        LOG_Msg("Target core support plugin deinitialization failed", MSG_HOST_ERROR);
        // After a failed exit the library stays loaded and the flag stays set, so a later call
        // sees the plugin as still running.
        s_Choice.Initialized = true;
        return r;
    }
    // The loader may have left a library bound without a module (a failed initialisation).
    CORE_Unload();
    s_Choice.CoreId = 0;
    s_Choice.LoadedPath.clear();
    s_Choice.Initialized = false;
    return 0;
}

} // namespace Core
