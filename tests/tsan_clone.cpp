// Linked into every test program of the ThreadSanitizer build. QProcess starts its child with
// clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's memory and thread state until it execs.
// The runtime's clone interceptor treats every clone as a fork, so its before/after bookkeeping runs in the
// child and again in the parent on the one thread state, and leaves the calling thread's interceptors off for
// the rest of the process: its mutexes are no longer seen and every later hand-over from it is reported as
// a race. A clone that shares the memory goes to the C library directly; the runtime sees the child's calls
// as the parent's, which is what they are until exec.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone intercepted = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    static const Clone direct = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<Clone>(dlsym(libc, "clone")) : nullptr;
    }();
    const Clone call = (flags & CLONE_VM) && direct ? direct : intercepted;
    return call(fn, stack, flags, arg, parentTid, tls, childTid);
}
