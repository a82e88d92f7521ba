// Hand-overs that ThreadSanitizer cannot see for itself: Qt is not instrumented, so an object posted through
// its event queue looks unsynchronised between the posting thread and the one that receives it. The post
// releases the object, the receiver acquires it first thing. Nothing outside the ThreadSanitizer build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TAVRIN_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRIN_TSAN_ANNOTATE 1
#endif
#endif

#ifdef TAVRIN_TSAN_ANNOTATE
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
inline void TSAN_Release(void* object) { __tsan_release(object); }
inline void TSAN_Acquire(void* object) { __tsan_acquire(object); }
#else
inline void TSAN_Release(void*) {}
inline void TSAN_Acquire(void*) {}
#endif

// Qt's own bookkeeping reached from another thread: the receiver's list of posted events, which Qt guards by
// its own lock. The calling thread's reads and writes inside are not recorded while the scope lasts, so that
// only Qt's list is hidden, and only for this call: our data handed over is released before it.
class CTsanQtInternals
{
public:
#ifdef TAVRIN_TSAN_ANNOTATE
    CTsanQtInternals() { __tsan_ignore_thread_begin(); }
    ~CTsanQtInternals() { __tsan_ignore_thread_end(); }
#else
    CTsanQtInternals() {} // not trivial: a scope guard that does nothing is no unused variable
#endif
    CTsanQtInternals(const CTsanQtInternals&) = delete;
    CTsanQtInternals& operator=(const CTsanQtInternals&) = delete;
};
