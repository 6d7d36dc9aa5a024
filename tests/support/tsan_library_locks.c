// Preloaded into every test program of the ThreadSanitizer build (and what they start).
//
// tsan.supp names Qt with `called_from_lib:`, so that the sanitizer leaves alone what Qt
// does through the C library (its memcpy, free and the like, ordered by Qt's own futex
// locks and atomics, which the sanitizer cannot see inside the uninstrumented library).
// But that entry drops Qt's pthread calls as well: the locks behind QWaitCondition and
// QThread, the threads it starts, and our own results handed over through them would
// then look unordered. Each function here forwards to the next definition, the
// sanitizer's own interceptor, which so sees a caller outside Qt and keeps the
// synchronisation. Only synchronisation is forwarded: a mutex's or condition's init and
// destroy are memory accesses and stay Qt's own.
//
// The sanitizer tells who called by the return address, so no forwarding may be a tail
// call (CMakeLists.txt builds this with -fno-optimize-sibling-calls).
//
// This library is not instrumented itself; outside the ThreadSanitizer build it would
// forward to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <time.h>

#define EXPORTED __attribute__((visibility("default")))

typedef void (*once_routine)(void);
typedef void* (*thread_routine)(void*);

// The next definition, looked up on first use: no constructor, since programs take
// locks before this library's initialisers have run.
#define NEXT(name)                                                                                                     \
    static __typeof__(&name) next_##name;                                                                              \
    if (!__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE))                                                              \
        __atomic_store_n(&next_##name, (__typeof__(&name))dlsym(RTLD_NEXT, #name), __ATOMIC_RELEASE);                  \
    __typeof__(&name) next = __atomic_load_n(&next_##name, __ATOMIC_ACQUIRE)

// The caller's own frame: the sanitizer's stacks hold only instrumented functions and
// an interceptor's caller, which is now this library; without it a report would lose
// the library that called (and `deadlock:libsrt.so` would no longer match). Weak, since
// outside the ThreadSanitizer build no runtime defines them.
extern void __tsan_func_entry(void* caller) __attribute__((weak));
extern void __tsan_func_exit(void) __attribute__((weak));

#define ENTER()                                                                                                        \
    if (__tsan_func_entry)                                                                                             \
    __tsan_func_entry(__builtin_return_address(0))
#define LEAVE()                                                                                                        \
    if (__tsan_func_exit)                                                                                              \
    __tsan_func_exit()

#define FORWARD1(ret, name, t1)                                                                                        \
    EXPORTED ret name(t1 a) {                                                                                          \
        NEXT(name);                                                                                                    \
        ENTER();                                                                                                       \
        ret r = next(a);                                                                                               \
        LEAVE();                                                                                                       \
        return r;                                                                                                      \
    }
#define FORWARD2(ret, name, t1, t2)                                                                                    \
    EXPORTED ret name(t1 a, t2 b) {                                                                                    \
        NEXT(name);                                                                                                    \
        ENTER();                                                                                                       \
        ret r = next(a, b);                                                                                            \
        LEAVE();                                                                                                       \
        return r;                                                                                                      \
    }
#define FORWARD3(ret, name, t1, t2, t3)                                                                                \
    EXPORTED ret name(t1 a, t2 b, t3 c) {                                                                              \
        NEXT(name);                                                                                                    \
        ENTER();                                                                                                       \
        ret r = next(a, b, c);                                                                                         \
        LEAVE();                                                                                                       \
        return r;                                                                                                      \
    }
#define FORWARD4(ret, name, t1, t2, t3, t4)                                                                            \
    EXPORTED ret name(t1 a, t2 b, t3 c, t4 d) {                                                                        \
        NEXT(name);                                                                                                    \
        ENTER();                                                                                                       \
        ret r = next(a, b, c, d);                                                                                      \
        LEAVE();                                                                                                       \
        return r;                                                                                                      \
    }

FORWARD1(int, pthread_mutex_lock, pthread_mutex_t*)
FORWARD1(int, pthread_mutex_trylock, pthread_mutex_t*)
FORWARD2(int, pthread_mutex_timedlock, pthread_mutex_t*, const struct timespec*)
FORWARD1(int, pthread_mutex_unlock, pthread_mutex_t*)

FORWARD1(int, pthread_rwlock_rdlock, pthread_rwlock_t*)
FORWARD1(int, pthread_rwlock_tryrdlock, pthread_rwlock_t*)
FORWARD2(int, pthread_rwlock_timedrdlock, pthread_rwlock_t*, const struct timespec*)
FORWARD1(int, pthread_rwlock_wrlock, pthread_rwlock_t*)
FORWARD1(int, pthread_rwlock_trywrlock, pthread_rwlock_t*)
FORWARD2(int, pthread_rwlock_timedwrlock, pthread_rwlock_t*, const struct timespec*)
FORWARD1(int, pthread_rwlock_unlock, pthread_rwlock_t*)

FORWARD1(int, pthread_spin_lock, pthread_spinlock_t*)
FORWARD1(int, pthread_spin_trylock, pthread_spinlock_t*)
FORWARD1(int, pthread_spin_unlock, pthread_spinlock_t*)

FORWARD2(int, pthread_cond_wait, pthread_cond_t*, pthread_mutex_t*)
FORWARD3(int, pthread_cond_timedwait, pthread_cond_t*, pthread_mutex_t*, const struct timespec*)
FORWARD4(int, pthread_cond_clockwait, pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)
FORWARD1(int, pthread_cond_signal, pthread_cond_t*)
FORWARD1(int, pthread_cond_broadcast, pthread_cond_t*)

FORWARD2(int, pthread_once, pthread_once_t*, once_routine)
FORWARD1(int, pthread_barrier_wait, pthread_barrier_t*)

FORWARD1(int, sem_wait, sem_t*)
FORWARD1(int, sem_trywait, sem_t*)
FORWARD2(int, sem_timedwait, sem_t*, const struct timespec*)
FORWARD1(int, sem_post, sem_t*)

// Threads Qt starts must be known to the sanitizer from their start, or their first
// instrumented function (a QThread::run of ours) finds no thread state.
FORWARD4(int, pthread_create, pthread_t*, const pthread_attr_t*, thread_routine, void*)
FORWARD2(int, pthread_join, pthread_t, void**)
FORWARD1(int, pthread_detach, pthread_t)

// Functors given to QMetaObject::invokeMethod. Qt keeps such a functor in a
// reference-counted slot object: the posting thread lets go of it right after the post,
// the receiving thread after the call, and whichever comes last deletes it, ordered by
// Qt's own atomic count, which the sanitizer cannot see. A queued functor whose call
// ran before the poster let go is then deleted on the posting thread "racing" the
// call's reads of what the functor holds. Each slot object that goes through here runs
// its calls and its deletion through relay(): a release after every call and an
// acquire before the deletion, the order Qt's count gives; and a release at the post
// with an acquire before each call, the order Qt's event queue gives. Nothing else of
// the functor is touched, so a race in what it does is still reported. The layout is
// Qt 5's public QtPrivate::QSlotObjectBase: an atomic count, then the one function.
extern void __tsan_acquire(void* address) __attribute__((weak));
extern void __tsan_release(void* address) __attribute__((weak));

typedef void (*slot_impl)(int which, void* slot, void* receiver, void** args, _Bool* ret);
struct slot_object {
    int ref;
    slot_impl impl;
};
enum { SLOT_DESTROY = 0, SLOT_CALL = 1 };

// The slot objects relayed now, with their own functions. Few live at a time.
#define RELAYED_MAX 4096
static struct {
    void* slot;
    slot_impl impl;
} relayed[RELAYED_MAX];
static int relayed_lock;

static void lock_relayed(void) {
    while (__atomic_exchange_n(&relayed_lock, 1, __ATOMIC_ACQUIRE))
        ;
}
static void unlock_relayed(void) { __atomic_store_n(&relayed_lock, 0, __ATOMIC_RELEASE); }

static slot_impl relayed_impl(void* slot, int forget) {
    slot_impl impl = 0;
    lock_relayed();
    for (int i = 0; i < RELAYED_MAX; ++i) {
        if (relayed[i].slot == slot) {
            impl = relayed[i].impl;
            if (forget)
                relayed[i].slot = 0;
            break;
        }
    }
    unlock_relayed();
    return impl;
}

static void relay(int which, void* slot, void* receiver, void** args, _Bool* ret) {
    slot_impl impl = relayed_impl(slot, which == SLOT_DESTROY);
    if (which == SLOT_CALL || which == SLOT_DESTROY)
        __tsan_acquire(slot);
    ENTER();
    impl(which, slot, receiver, args, ret);
    LEAVE();
    if (which == SLOT_CALL)
        __tsan_release(slot);
}

// bool QMetaObject::invokeMethodImpl(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)
EXPORTED _Bool invoke_method_impl(void* object, struct slot_object* slot, int type, void* ret) __asm__(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
EXPORTED _Bool invoke_method_impl(void* object, struct slot_object* slot, int type, void* ret) {
    static __typeof__(&invoke_method_impl) next_invoke;
    if (!__atomic_load_n(&next_invoke, __ATOMIC_ACQUIRE))
        __atomic_store_n(
            &next_invoke,
            (__typeof__(&invoke_method_impl))dlsym(
                RTLD_NEXT,
                "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"),
            __ATOMIC_RELEASE);
    __typeof__(&invoke_method_impl) next = __atomic_load_n(&next_invoke, __ATOMIC_ACQUIRE);
    if (__tsan_acquire && __tsan_release && slot && slot->impl != relay) {
        lock_relayed();
        for (int i = 0; i < RELAYED_MAX; ++i) {
            if (!relayed[i].slot) {
                relayed[i].slot = slot;
                relayed[i].impl = slot->impl;
                // The function is const to Qt's own code; nothing of ours reads it again.
                *(slot_impl*)&slot->impl = relay;
                break;
            }
        }
        unlock_relayed();
        __tsan_release(slot);
    }
    ENTER();
    _Bool done = next(object, slot, type, ret);
    LEAVE();
    return done;
}
