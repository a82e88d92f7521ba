/*
 * Tests loading shared libraries, looking up functions in them and allocating memory, with
 * failures observed through the DLL_OnError hook. HookGuard installs a recorder that appends
 * reports to g_reports, which the tests then compare with the expected text and flags. Running out
 * of memory is provoked in a child process, because it needs a limit on the whole address space.
 */
#include "foundation/dll.h"
#include "foundation/mem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

struct Reported
{
    std::string text;
    int flags;
};
std::vector<Reported> g_reports;

int RecordReport(const char* text, int flags)
{
    g_reports.push_back({text, flags});
    return 0;
}

// Clears old reports before installing the recorder and removes the hook at scope end, also when
// an ASSERT leaves the test early.
struct HookGuard
{
    HookGuard()
    {
        g_reports.clear();
        DLL_OnError = RecordReport;
    }
    ~HookGuard() { DLL_OnError = nullptr; }
};

} // namespace

TEST(SharedLibrary, LoadAndResolve)
{
    HookGuard guard;
    void* lib = DLL_Load("libm.so.6");
    ASSERT_NE(lib, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(DLL_GetProcAddress(lib, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(g_reports.empty());

    EXPECT_EQ(DLL_GetProcAddress(lib, "no_such_function"), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].text, "DLL function no_such_function(...) not found !");
    EXPECT_EQ(g_reports[0].flags, 0x1A);

    // The composed text stays within 511 characters.
    const std::string longName(600, 'f');
    EXPECT_EQ(DLL_GetProcAddress(lib, longName.c_str()), nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    // The prefix "DLL function " takes 13 characters, so 498 of the 600 letters fit and the end of
    // the message is lost.
    EXPECT_EQ(g_reports[1].text.size(), 511u);
    EXPECT_EQ(g_reports[1].text.rfind("DLL function ff", 0), 0u);
}

TEST(SharedLibrary, FailuresAreReported)
{
    HookGuard guard;
    EXPECT_EQ(DLL_Load("/nonexistent/CorePluginARM.so"), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].text, "Failed to load library at /nonexistent/CorePluginARM.so");
    EXPECT_EQ(g_reports[0].flags, 0x1A);

    g_reports.clear();
    // Null arguments fail without a report, unlike a library or function that is not found.
    EXPECT_EQ(DLL_Load(nullptr), nullptr);
    EXPECT_EQ(DLL_GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_TRUE(g_reports.empty());

    DLL_OnError = nullptr; // silent without a hook
    EXPECT_EQ(DLL_Load("/nonexistent/x.so"), nullptr);
    EXPECT_TRUE(g_reports.empty());
}

TEST(Memory, AllocAndFree)
{
    void* p = MEM_Alloc(64);
    ASSERT_NE(p, nullptr);
    MEM_Free(p);
    MEM_Free(nullptr);
    // A request for zero bytes still gives a pointer that has to be freed.
    p = MEM_Alloc(0);
    EXPECT_NE(p, nullptr);
    MEM_Free(p);
}

namespace {
// Writes to stderr because the death test matches the child's stderr; a report recorded in
// g_reports would be lost with the child.
int PrintReport(const char* text, int flags)
{
    std::fprintf(stderr, "log<%s|%X>\n", text, flags);
    return 0;
}

// Must run in a child process: the lowered limit stays in force until exit. The limit is 256 MB
// and the request about 3.75 GB, so it cannot be met. The exit code carries the result to the
// parent.
[[noreturn]] void AllocateBeyondTheLimit()
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 256u << 20;
    setrlimit(RLIMIT_AS, &limit);
    DLL_OnError = PrintReport;
    void* p = MEM_Alloc(0xF0000000u);
    std::exit(p == nullptr ? 0 : 1);
}
} // namespace

TEST(MemoryDeathTest, FailedAllocationIsReported)
{
#ifdef TAVRIN_SANITIZED
    // AddressSanitizer and ThreadSanitizer map terabytes of shadow memory and keep their own allocator:
    // under a 256 MB address-space cap the child dies inside the sanitizer, not in the code under test.
    GTEST_SKIP() << "the address-space cap does not work under a sanitizer";
#endif
    // The message is expected twice: first printed with "Error: ", then passed to the hook. The
    // bar is escaped because the pattern is a regular expression.
    EXPECT_EXIT(AllocateBeyondTheLimit(), testing::ExitedWithCode(0),
                "Error: Failed to allocate 0xF0000000 bytes of memory!\nlog<Failed to allocate 0xF0000000 bytes of "
                "memory!\\|34>");
}
