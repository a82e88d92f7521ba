// Threads hand over data as before once the test program has run a child process. QProcess starts its
// child on the parent's memory until exec; under ThreadSanitizer that once left the calling thread's locks
// unseen, and the hand-over below was reported as a race, failing the test.
#include <gtest/gtest.h>

#include <QProcess>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A worker gives values one by one under a mutex, as the line-table workers give their units.
std::vector<int> HandOver(int count)
{
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<int> given;
    bool done = false;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                given.push_back(i);
            }
            ready.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ready.notify_one();
    });
    std::vector<int> taken;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            while (taken.size() < given.size())
                taken.push_back(given[taken.size()]);
            if (done)
                break;
            ready.wait(lock);
        }
    }
    worker.join();
    return taken;
}

TEST(ChildProcess, ThreadsHandOverAfterAChildRanOrFailedToStart)
{
    struct Case
    {
        const char* name;
        QString program;
        QStringList args;
        bool starts;
        int exitCode;
    } cases[] = {
        {"exits with a code", "/bin/sh", {"-c", "exit 3"}, true, 3},
        {"missing program", "/nonexistent/tavrin-no-such-program", {}, false, 0},
    };
    std::vector<int> expected(300);
    for (int i = 0; i < 300; ++i)
        expected[size_t(i)] = i;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.start(c.program, c.args);
        EXPECT_EQ(p.waitForStarted(30000), c.starts);
        if (c.starts) {
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), c.exitCode);
        } else {
            EXPECT_EQ(p.error(), QProcess::FailedToStart);
        }
        EXPECT_EQ(HandOver(300), expected);
    }
}

} // namespace
