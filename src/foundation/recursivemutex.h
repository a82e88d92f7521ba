// A recursive mutex that ThreadSanitizer sees. QRecursiveMutex locks and unlocks inside the uninstrumented
// QtCore, so every hand-over under it looked like a race; this one tells the runtime of each lock and unlock
// in the ThreadSanitizer build and is a plain QRecursiveMutex otherwise. Usable with QMutexLocker and the
// standard lock guards. It counts the times the GUI thread found it taken by another thread and waited.
#pragma once

#include "foundation/hostif.h"
#include "foundation/tsan.h"

#include <QRecursiveMutex>

#include <atomic>

class CRecursiveMutex
{
public:
#ifdef TAVRIN_TSAN_ANNOTATE
    CRecursiveMutex() { __tsan_mutex_create(this, __tsan_mutex_write_reentrant); }
    ~CRecursiveMutex() { __tsan_mutex_destroy(this, 0); }
    void lock()
    {
        __tsan_mutex_pre_lock(this, 0);
        _Lock();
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
        const bool locked = _TryLock(milliseconds);
        __tsan_mutex_post_lock(this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
        return locked;
    }
#else
    CRecursiveMutex() = default;
    void lock() { _Lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool tryLock(int milliseconds) { return _TryLock(milliseconds); }
#endif

    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    // How often the GUI thread waited for this mutex (a lock, or a try with a time-out, that found it taken).
    int GetGuiWaits() const { return m_GuiWaits.load(); }

private:
    void _Lock()
    {
        if (m_Mutex.tryLock(0))
            return;
        _NoteWait();
        m_Mutex.lock();
    }
    bool _TryLock(int milliseconds)
    {
        if (m_Mutex.tryLock(0))
            return true;
        if (milliseconds <= 0)
            return false;
        _NoteWait();
        return m_Mutex.tryLock(milliseconds);
    }
    void _NoteWait()
    {
        if (HOST_IsGuiThread())
            m_GuiWaits.fetch_add(1);
    }

    QRecursiveMutex m_Mutex;
    std::atomic<int> m_GuiWaits{0};
};
