#include "foundation/mappedfile.h"

#if defined(__linux__)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

// The mappings the bus-error handler may mend. Few files are mapped at once (the program and a data file);
// a fixed table is read in the handler without locks or allocation.
constexpr int MaxMaps = 8;
struct Slot
{
    std::atomic<uintptr_t> Begin{0}, End{0};
    std::atomic<bool> Lost{false};
};
Slot s_slots[MaxMaps];
std::mutex s_registerMutex;
struct sigaction s_previous;
bool s_installed = false;
uintptr_t s_pageSize = 4096;

// A read past the end of a file that was cut short: the page becomes a page of zeros and the read is
// retried. Faults outside our mappings go to whoever handled them before.
void OnBusError(int sig, siginfo_t* info, void* context)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : s_slots) {
        if (addr < s.Begin.load(std::memory_order_acquire) || addr >= s.End.load(std::memory_order_acquire))
            continue;
        void* page = reinterpret_cast<void*>(addr & ~(s_pageSize - 1));
        if (mmap(page, s_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            s.Lost.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    if (s_previous.sa_flags & SA_SIGINFO) {
        if (s_previous.sa_sigaction) {
            s_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN) {
        s_previous.sa_handler(sig);
        return;
    }
    // Not ours and nobody else's: the default action, when the faulting read is retried.
    signal(SIGBUS, SIG_DFL);
}

bool InstallLocked()
{
    if (s_installed)
        return true;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        s_pageSize = uintptr_t(page);
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    s_installed = sigaction(SIGBUS, &action, &s_previous) == 0;
    return s_installed;
}

Slot* SlotOf(const void* data)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    for (Slot& s : s_slots)
        if (begin && s.Begin.load() == begin)
            return &s;
    return nullptr;
}

} // namespace

bool MappedFile_Map(int fd, size_t size, CMappedFile* map)
{
    *map = {};
    if (fd < 0 || size == 0)
        return false;
    std::lock_guard<std::mutex> lock(s_registerMutex);
    if (!InstallLocked())
        return false;
    Slot* free = nullptr;
    for (Slot& s : s_slots)
        if (!free && !s.Begin.load())
            free = &s;
    if (!free)
        return false;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return false;
#ifdef MADV_POPULATE_READ
    // The loader reads nearly every page: map them all in one request. Not MAP_POPULATE, which would
    // copy every page of a writable private mapping. Advice only (older kernels refuse it).
    madvise(data, size, MADV_POPULATE_READ);
#endif
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    free->Lost.store(false);
    free->End.store(begin + size, std::memory_order_release);
    free->Begin.store(begin, std::memory_order_release);
    map->Data = static_cast<unsigned char*>(data);
    map->Size = size;
    return true;
}

void MappedFile_Unmap(CMappedFile* map)
{
    if (!map->Data)
        return;
    std::lock_guard<std::mutex> lock(s_registerMutex);
    if (Slot* s = SlotOf(map->Data)) {
        s->Begin.store(0, std::memory_order_release);
        s->End.store(0, std::memory_order_release);
    }
    munmap(map->Data, map->Size);
    *map = {};
}

bool MappedFile_LostBytes(const CMappedFile& map)
{
    std::lock_guard<std::mutex> lock(s_registerMutex);
    const Slot* s = map.Data ? SlotOf(map.Data) : nullptr;
    return s && s->Lost.load(std::memory_order_acquire);
}

#else

bool MappedFile_Map(int, size_t, CMappedFile* map)
{
    *map = {};
    return false;
}
void MappedFile_Unmap(CMappedFile* map) { *map = {}; }
bool MappedFile_LostBytes(const CMappedFile&) { return false; }

#endif
