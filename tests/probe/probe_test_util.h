// Shared helpers of the probe tests: the library's messages, the firmware image, waiting for a halt.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "elf_image.h"
#include "vantle.h"

namespace probetest {

// Collects what the library reports. The handlers are plain functions without a context argument,
// so they reach the lists through one shared instance.
struct Messages
{
    std::mutex mutex;
    std::vector<std::string> errors, warnings;

    static Messages& Get()
    {
        static Messages m;
        return m;
    }
    static void OnError(const char* text)
    {
        std::lock_guard lock(Get().mutex);
        Get().errors.push_back(text);
    }
    static void OnWarn(const char* text)
    {
        std::lock_guard lock(Get().mutex);
        Get().warnings.push_back(text);
    }
    std::string AllErrors()
    {
        // The mutex is not recursive: a caller already holding it must read errors directly
        // instead of calling this.
        std::lock_guard lock(mutex);
        std::string all;
        for (auto& e : errors)
            all += e + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        errors.clear();
        warnings.clear();
    }
};

inline void InstallHandlers()
{
    VANTLEARM_SetErrorOutHandler(&Messages::OnError);
    VANTLEARM_SetWarnOutHandler(&Messages::OnWarn);
    // Drops messages left over from an earlier test.
    Messages::Get().Clear();
}

// Polls IsHalted like the device thread does; returns the last answer.
inline int WaitHalted(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int r = VANTLEARM_IsHalted();
        // Any answer but 0 ends the wait, so a negative error comes back at once; 0 means the
        // target was still running when time ran out.
        if (r != 0 || std::chrono::steady_clock::now() > end)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Writes the segments to their load addresses and needs each write to report its full size. The
// result of EndDownload counts too, because flash can be erased, programmed and verified only at
// that point.
inline bool Download(const ElfImage& image)
{
    VANTLEARM_BeginDownload(0);
    for (auto& seg : image.segments)
        if (VANTLEARM_WriteMemEx(seg.addr, static_cast<uint32_t>(seg.data.size()), seg.data.data(), 0) !=
            static_cast<int>(seg.data.size()))
            return false;
    return VANTLEARM_EndDownload() == 0;
}

inline uint32_t Reg(const char* name) { return VANTLEARM_ReadReg(static_cast<uint32_t>(VANTLEARM_FindReg(name))); }

inline std::string DemoElf() { return std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf"; }

} // namespace probetest
