// A recursive mutex that ThreadSanitizer sees. QRecursiveMutex locks and unlocks inside the uninstrumented
// QtCore, so every hand-over under it looked like a race; this one tells the runtime of each lock and unlock
// in the ThreadSanitizer build and is a plain QRecursiveMutex otherwise. Usable with QMutexLocker and the
// standard lock guards.
#pragma once

#include "foundation/tsan.h"

#include <QRecursiveMutex>

class CRecursiveMutex
{
public:
#ifdef TAVRIN_TSAN_ANNOTATE
    CRecursiveMutex() { __tsan_mutex_create(this, __tsan_mutex_write_reentrant); }
    ~CRecursiveMutex() { __tsan_mutex_destroy(this, 0); }
    void lock()
    {
        __tsan_mutex_pre_lock(this, 0);
        m_Mutex.lock();
        __tsan_mutex_post_lock(this, 0, 0);
    }
    void unlock()
    {
        __tsan_mutex_pre_unlock(this, 0);
        m_Mutex.unlock();
        __tsan_mutex_post_unlock(this, 0);
    }
    bool tryLock(int milliseconds)
    {
        __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
        const bool locked = m_Mutex.tryLock(milliseconds);
        __tsan_mutex_post_lock(this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
        return locked;
    }
#else
    CRecursiveMutex() = default;
    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool tryLock(int milliseconds) { return m_Mutex.tryLock(milliseconds); }
#endif

    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

private:
    QRecursiveMutex m_Mutex;
};
