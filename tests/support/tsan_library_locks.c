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

// Qt's own mutex, as our code uses it. QMutex::lock and unlock run inside Qt (a futex and
// an atomic compiled there), and QBasicMutex's inline lock falls back to Qt when the
// mutex is contended: the sanitizer would see no order between two holders and report
// what they guard. Each call from our code is handed to the sanitizer as an acquire
// after the lock and a release before the unlock. Only the holders' order is shown: the
// sanitizer does not know the mutex as a mutex, so a QMutex's lock order is not checked
// (a std::mutex's is).
#define NEXT_MANGLED(symbol, mangled)                                                                                  \
    static __typeof__(&symbol) next_##symbol;                                                                          \
    if (!__atomic_load_n(&next_##symbol, __ATOMIC_ACQUIRE))                                                            \
        __atomic_store_n(&next_##symbol, (__typeof__(&symbol))dlsym(RTLD_NEXT, mangled), __ATOMIC_RELEASE);            \
    __typeof__(&symbol) next = __atomic_load_n(&next_##symbol, __ATOMIC_ACQUIRE)

#define MUTEX_LOCK(symbol, mangled)                                                                                    \
    EXPORTED void symbol(void* mutex) __asm__(mangled);                                                                \
    EXPORTED void symbol(void* mutex) {                                                                                \
        NEXT_MANGLED(symbol, mangled);                                                                                 \
        ENTER();                                                                                                       \
        next(mutex);                                                                                                   \
        LEAVE();                                                                                                       \
        if (__tsan_acquire)                                                                                            \
            __tsan_acquire(mutex);                                                                                     \
    }
#define MUTEX_TRY_LOCK(symbol, mangled)                                                                                \
    EXPORTED _Bool symbol(void* mutex, int timeout) __asm__(mangled);                                                  \
    EXPORTED _Bool symbol(void* mutex, int timeout) {                                                                  \
        NEXT_MANGLED(symbol, mangled);                                                                                 \
        ENTER();                                                                                                       \
        _Bool locked = next(mutex, timeout);                                                                           \
        LEAVE();                                                                                                       \
        if (locked && __tsan_acquire)                                                                                  \
            __tsan_acquire(mutex);                                                                                     \
        return locked;                                                                                                 \
    }
#define MUTEX_UNLOCK(symbol, mangled)                                                                                  \
    EXPORTED void symbol(void* mutex) __asm__(mangled);                                                                \
    EXPORTED void symbol(void* mutex) {                                                                                \
        NEXT_MANGLED(symbol, mangled);                                                                                 \
        if (__tsan_release)                                                                                            \
            __tsan_release(mutex);                                                                                     \
        ENTER();                                                                                                       \
        next(mutex);                                                                                                   \
        LEAVE();                                                                                                       \
    }

// void QMutex::lock(), bool QMutex::tryLock(int), void QMutex::unlock()
MUTEX_LOCK(qmutex_lock, "_ZN6QMutex4lockEv")
MUTEX_TRY_LOCK(qmutex_try_lock, "_ZN6QMutex7tryLockEi")
MUTEX_UNLOCK(qmutex_unlock, "_ZN6QMutex6unlockEv")
// QBasicMutex's contended halves: void lockInternal(), bool lockInternal(int), void unlockInternal()
MUTEX_LOCK(qbasicmutex_lock, "_ZN11QBasicMutex12lockInternalEv")
MUTEX_TRY_LOCK(qbasicmutex_try_lock, "_ZN11QBasicMutex12lockInternalEi")
MUTEX_UNLOCK(qbasicmutex_unlock, "_ZN11QBasicMutex14unlockInternalEv")

// A QWaitCondition leaves and takes the QMutex again inside Qt.
struct deadline {
    long long t1;
    unsigned t2;
    unsigned type;
};
#define CONDITION_WAIT(symbol, mangled, time_type)                                                                     \
    EXPORTED _Bool symbol(void* condition, void* mutex, time_type time) __asm__(mangled);                              \
    EXPORTED _Bool symbol(void* condition, void* mutex, time_type time) {                                              \
        NEXT_MANGLED(symbol, mangled);                                                                                 \
        if (__tsan_release)                                                                                            \
            __tsan_release(mutex);                                                                                     \
        ENTER();                                                                                                       \
        _Bool woken = next(condition, mutex, time);                                                                    \
        LEAVE();                                                                                                       \
        if (__tsan_acquire)                                                                                            \
            __tsan_acquire(mutex);                                                                                     \
        return woken;                                                                                                  \
    }
// bool QWaitCondition::wait(QMutex*, unsigned long), bool QWaitCondition::wait(QMutex*, QDeadlineTimer)
CONDITION_WAIT(condition_wait, "_ZN14QWaitCondition4waitEP6QMutexm", unsigned long)
CONDITION_WAIT(condition_wait_until, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer", struct deadline)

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

// Queued signals and posted events. Qt hands them to the receiving thread through its
// event queue, under a mutex of its own (a futex the sanitizer cannot see): the
// sanitizer saw the order only when the receiving loop happened to read GLib's wakeup
// descriptor after the post, not when it was awake already. The same hand-over is made
// visible here, from both ends:
// - a signal of ours (QMetaObject::activate, called by the signal's own code) releases
//   on its sender before Qt sees it, and again after each copy Qt makes of an argument
//   of one of our types for a queued connection (the copy runs our type's constructor,
//   which every type registration of ours hands Qt through here);
// - an event our code posts releases on the event;
// - Qt calls back before it delivers any event to any receiver (QInternal's event
//   hook), and there the receiving thread acquires the event, and for a queued call
//   its sender.
// Nothing the receiver does later is ordered by this, and a write after the emit or the
// post stays a race.

// The event layout of Qt 5's public QEvent (a vtable, the private pointer, the type and
// its flags) and its QAbstractMetaCallEvent (the signal's index in QEvent's tail
// padding, then the sender).
enum { EVENT_TYPE_AT = 16, META_CALL_SENDER_AT = 24, EVENT_META_CALL = 43 };

static _Bool on_event(void** data) {
    void* event = data[1];
    if (!event)
        return 0;
    __tsan_acquire(event);
    if (*(unsigned short*)((char*)event + EVENT_TYPE_AT) == EVENT_META_CALL) {
        void* sender = *(void**)((char*)event + META_CALL_SENDER_AT);
        if (sender)
            __tsan_acquire(sender);
    }
    return 0; // delivered as usual
}

// Registered once, before the program's own code runs and before any thread could
// deliver an event (Qt's list of hooks has no lock). A program without Qt has no hook.
__attribute__((constructor)) static void hook_event_delivery(void) {
    if (!__tsan_acquire || !__tsan_release)
        return;
    _Bool (*register_callback)(int, _Bool (*)(void**)) =
        (_Bool(*)(int, _Bool (*)(void**)))dlsym(RTLD_DEFAULT, "_ZN9QInternal16registerCallbackENS_8CallbackEPFbPPvE");
    if (register_callback)
        register_callback(0 /* QInternal::EventNotifyCallback */, on_event);
}

// The sender whose signal this thread is emitting now, for the argument copies.
static __thread void* emitting_sender __attribute__((tls_model("initial-exec")));

#define ACTIVATE(symbol, mangled, params, args)                                                                        \
    EXPORTED void symbol params __asm__(mangled);                                                                      \
    EXPORTED void symbol params {                                                                                      \
        NEXT_MANGLED(symbol, mangled);                                                                                 \
        void* outer = emitting_sender;                                                                                 \
        if (__tsan_release && sender) {                                                                                \
            __tsan_release(sender);                                                                                    \
            emitting_sender = sender;                                                                                  \
        }                                                                                                              \
        ENTER();                                                                                                       \
        next args;                                                                                                     \
        LEAVE();                                                                                                       \
        emitting_sender = outer;                                                                                       \
    }

// void QMetaObject::activate(QObject*, const QMetaObject*, int, void**) and its two
// older forms.
ACTIVATE(activate_local, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv",
         (void* sender, const void* meta, int index, void** argv), (sender, meta, index, argv))
ACTIVATE(activate_index, "_ZN11QMetaObject8activateEP7QObjectiPPv", (void* sender, int index, void** argv),
         (sender, index, argv))
ACTIVATE(activate_offset, "_ZN11QMetaObject8activateEP7QObjectiiPPv",
         (void* sender, int offset, int index, void** argv), (sender, offset, index, argv))

// void QCoreApplication::postEvent(QObject*, QEvent*, int)
EXPORTED void post_event(void* receiver, void* event, int priority) __asm__(
    "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
EXPORTED void post_event(void* receiver, void* event, int priority) {
    NEXT_MANGLED(post_event, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    if (__tsan_release && event)
        __tsan_release(event);
    ENTER();
    next(receiver, event, priority);
    LEAVE();
}

// Our types' constructors, each behind a relay of its own (Qt passes a constructor no
// context): the relay runs the constructor and, for a copy made while a signal of ours
// is emitted, releases on the sender. Past the last relay a type is registered as it
// is, and its queued copies are not ordered.
typedef void* (*constructor)(void* where, const void* copy);
#define CONSTRUCT_RELAYS 128
static constructor constructors[CONSTRUCT_RELAYS];
static int constructors_lock;

// Each relay by its name and its slot, counted in fours.
#define CONSTRUCT_RELAY(name, n)                                                                                       \
    static void* construct_##name(void* where, const void* copy) {                                                     \
        ENTER();                                                                                                       \
        void* made = constructors[n](where, copy);                                                                     \
        LEAVE();                                                                                                       \
        if (copy && emitting_sender)                                                                                   \
            __tsan_release(emitting_sender);                                                                           \
        return made;                                                                                                   \
    }
#define CONSTRUCT_RELAY4(name, n)                                                                                      \
    CONSTRUCT_RELAY(name##0, (n)*4) CONSTRUCT_RELAY(name##1, (n)*4 + 1) CONSTRUCT_RELAY(name##2, (n)*4 + 2)            \
        CONSTRUCT_RELAY(name##3, (n)*4 + 3)
#define CONSTRUCT_RELAY16(name, n)                                                                                     \
    CONSTRUCT_RELAY4(name##0, (n)*4) CONSTRUCT_RELAY4(name##1, (n)*4 + 1) CONSTRUCT_RELAY4(name##2, (n)*4 + 2)         \
        CONSTRUCT_RELAY4(name##3, (n)*4 + 3)
#define CONSTRUCT_RELAY64(name, n)                                                                                     \
    CONSTRUCT_RELAY16(name##0, (n)*4) CONSTRUCT_RELAY16(name##1, (n)*4 + 1) CONSTRUCT_RELAY16(name##2, (n)*4 + 2)      \
        CONSTRUCT_RELAY16(name##3, (n)*4 + 3)
CONSTRUCT_RELAY64(0, 0)
CONSTRUCT_RELAY64(1, 1)
#define CONSTRUCT_NAME(name) construct_##name,
#define CONSTRUCT_NAME4(name) CONSTRUCT_NAME(name##0) CONSTRUCT_NAME(name##1) CONSTRUCT_NAME(name##2) CONSTRUCT_NAME(name##3)
#define CONSTRUCT_NAME16(name)                                                                                         \
    CONSTRUCT_NAME4(name##0) CONSTRUCT_NAME4(name##1) CONSTRUCT_NAME4(name##2) CONSTRUCT_NAME4(name##3)
#define CONSTRUCT_NAME64(name)                                                                                         \
    CONSTRUCT_NAME16(name##0) CONSTRUCT_NAME16(name##1) CONSTRUCT_NAME16(name##2) CONSTRUCT_NAME16(name##3)
static const constructor construct_relays[CONSTRUCT_RELAYS] = {CONSTRUCT_NAME64(0) CONSTRUCT_NAME64(1)};

// The relay for a constructor, the same one each time it is registered again; the
// constructor itself when the relays are used up.
static constructor relayed_constructor(constructor original) {
    if (!original || !__tsan_release)
        return original;
    constructor relayed = original;
    while (__atomic_exchange_n(&constructors_lock, 1, __ATOMIC_ACQUIRE))
        ;
    for (int i = 0; i < CONSTRUCT_RELAYS; ++i) {
        if (constructors[i] == original || !constructors[i]) {
            constructors[i] = original;
            relayed = construct_relays[i];
            break;
        }
    }
    __atomic_store_n(&constructors_lock, 0, __ATOMIC_RELEASE);
    return relayed;
}

// int QMetaType::registerNormalizedType(const QByteArray&, Destructor, Constructor, int,
// QMetaType::TypeFlags, const QMetaObject*), what qRegisterMetaType calls, and the older
// form with a deleter and a creator as well.
EXPORTED int register_type(const void* name, void* destructor, constructor construct, int size, int flags,
                           const void* meta) __asm__("_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_"
                                                     "S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
EXPORTED int register_type(const void* name, void* destructor, constructor construct, int size, int flags,
                           const void* meta) {
    NEXT_MANGLED(register_type, "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_"
                                "8TypeFlagEEPK11QMetaObject");
    ENTER();
    int id = next(name, destructor, relayed_constructor(construct), size, flags, meta);
    LEAVE();
    return id;
}
EXPORTED int register_type_with_creator(const void* name, void* deleter, void* creator, void* destructor,
                                        constructor construct, int size, int flags, const void* meta) __asm__(
    "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_PKvES5_PFS3_S3_S7_Ei6QFlagsINS_8TypeFlagEEPK11QMet"
    "aObject");
EXPORTED int register_type_with_creator(const void* name, void* deleter, void* creator, void* destructor,
                                        constructor construct, int size, int flags, const void* meta) {
    NEXT_MANGLED(register_type_with_creator, "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_PKvES5_"
                                             "PFS3_S3_S7_Ei6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    ENTER();
    int id = next(name, deleter, creator, destructor, relayed_constructor(construct), size, flags, meta);
    LEAVE();
    return id;
}
