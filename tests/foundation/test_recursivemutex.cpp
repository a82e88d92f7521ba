// Data handed from one thread to another under CRecursiveMutex, with the lock taken again while held. Under
// ThreadSanitizer a QRecursiveMutex here was invisible (it locks inside the uninstrumented QtCore), and each
// hand-over was reported as a race, failing the test program.
#include "foundation/recursivemutex.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(RecursiveMutex, ThreadsHandOverDataUnderItsNestedLocks)
{
    constexpr int kCount = 500;
    CRecursiveMutex mutex;
    std::vector<int> given; // guarded by mutex, no other ordering between the threads
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            QMutexLocker outer(&mutex);
            std::lock_guard inner(mutex);
            given.push_back(i);
        }
    });
    std::vector<int> taken;
    while (taken.size() < size_t(kCount)) {
        {
            std::lock_guard outer(mutex);
            QMutexLocker inner(&mutex);
            while (taken.size() < given.size())
                taken.push_back(given[taken.size()]);
        }
        std::this_thread::yield();
    }
    worker.join();
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(taken, expected);
}

} // namespace
