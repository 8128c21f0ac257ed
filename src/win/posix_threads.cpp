// The few POSIX thread calls that this toolchain's C++ runtime makes, with Win32.
//
// libstdc++ and libgcc are built for POSIX threads here: the per-thread exception
// state and every thread_local live in emulated TLS (pthread keys), function-local
// statics are initialised under a pthread mutex and condition, and the emergency
// exception pool has a pthread mutex. Linked as objects of the program, these
// definitions come before the runtime's archives, so nothing of winpthread (a full
// POSIX layer, about 26 KB) is linked; the program's own threads and locks are
// base/thread.hpp's. Only the calls the runtime makes are here: a runtime member
// that needs another one links winpthread again, and the link then fails on the
// symbols defined twice, never a silent mix of the two.
//
// The types and initialisers are winpthread's (its header): a mutex or condition
// is one pointer-sized slot that starts as a static initialiser (-1, -2 or -3), a
// once-flag is a long that starts at 0, a key is an index.
//
// Both sides of this toolchain's runtime run a thread's thread_local destructors
// after the storage of those variables is freed when the thread ends (winpthread
// runs key destructors oldest key first); the keys here run newest first, which
// keeps that storage until the destructors are done.
#include <windows.h>

#include <errno.h>
#include <pthread.h>

#include <cstdint>

namespace {

constexpr intptr_t kNormalInitializer = (intptr_t)PTHREAD_MUTEX_INITIALIZER;
constexpr intptr_t kErrorCheckInitializer = (intptr_t)PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
constexpr intptr_t kRecursiveInitializer = (intptr_t)PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
constexpr intptr_t kConditionInitializer = (intptr_t)PTHREAD_COND_INITIALIZER;

// What a mutex slot points to once used.
struct Mutex {
    SRWLOCK lock;
    DWORD owner;     // the holding thread's id, 0 when free
    unsigned depth;  // the owner's holds; above 1 for a recursive mutex only
    bool recursive;
};

bool IsInitializer(intptr_t value) {
    return value == kNormalInitializer || value == kErrorCheckInitializer || value == kRecursiveInitializer;
}

// The slot's Mutex, made on first use; null when there is no memory for it.
Mutex* Resolve(pthread_mutex_t* slot) {
    intptr_t value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!IsInitializer(value)) return reinterpret_cast<Mutex*>(value);
    auto* made = static_cast<Mutex*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Mutex)));
    if (!made) return nullptr;
    made->lock = SRWLOCK_INIT;
    made->recursive = value == kRecursiveInitializer;
    if (__atomic_compare_exchange_n(slot, &value, reinterpret_cast<intptr_t>(made), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        return made;
    }
    ::HeapFree(::GetProcessHeap(), 0, made);  // another thread made it first: `value` is its Mutex
    return reinterpret_cast<Mutex*>(value);
}

CONDITION_VARIABLE* ResolveCondition(pthread_cond_t* slot) {
    static_assert(sizeof(CONDITION_VARIABLE) == sizeof(pthread_cond_t));
    intptr_t initializer = kConditionInitializer;
    // CONDITION_VARIABLE_INIT is all zero; a slot in use never holds -1.
    __atomic_compare_exchange_n(slot, &initializer, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return reinterpret_cast<CONDITION_VARIABLE*>(slot);
}

// The runtime reads thread_local variables between a failed system call and its
// GetLastError (and the fiber-local storage calls may set it), so these keep it.
class KeepLastError {
public:
    KeepLastError() : error_(::GetLastError()) {}
    ~KeepLastError() { ::SetLastError(error_); }

private:
    DWORD error_;
};

// Keys: each thread's values in one block, found through a TLS slot. A fiber-local
// slot holds the same block only for its callback, which Windows runs when the
// thread ends; it runs the destructors newest key first, as long as they leave
// values behind (at most 4 rounds). Newest first matters: the runtime's key for
// thread_local destructors is made after the one of the storage those variables
// live in, and the destructors must run while that storage is still there.
constexpr unsigned kMaxKeys = 16;

struct ThreadValues {
    void* value[kMaxKeys];
};

void (*g_destructors[kMaxKeys])(void*) = {};
long g_key_count = 0;
INIT_ONCE g_slots_made = INIT_ONCE_STATIC_INIT;
DWORD g_tls_slot = TLS_OUT_OF_INDEXES;
DWORD g_fls_slot = FLS_OUT_OF_INDEXES;

void WINAPI EndOfThread(void* block) {
    auto* values = static_cast<ThreadValues*>(block);
    const long keys = __atomic_load_n(&g_key_count, __ATOMIC_ACQUIRE);
    const unsigned count = keys < static_cast<long>(kMaxKeys) ? static_cast<unsigned>(keys) : kMaxKeys;
    for (int round = 0; round < 4; ++round) {
        bool ran = false;
        for (unsigned key = count; key-- > 0;) {
            void* value = values->value[key];
            void (*destructor)(void*) = __atomic_load_n(&g_destructors[key], __ATOMIC_ACQUIRE);
            if (!value || !destructor) continue;
            values->value[key] = nullptr;
            destructor(value);
            ran = true;
        }
        if (!ran) break;
    }
    ::TlsSetValue(g_tls_slot, nullptr);
    ::HeapFree(::GetProcessHeap(), 0, values);
}

BOOL CALLBACK MakeSlots(INIT_ONCE*, void*, void**) {
    g_tls_slot = ::TlsAlloc();
    g_fls_slot = ::FlsAlloc(EndOfThread);
    return g_tls_slot != TLS_OUT_OF_INDEXES && g_fls_slot != FLS_OUT_OF_INDEXES;
}

// The calling thread's values; made when `make` (null when there is no memory).
ThreadValues* Values(bool make) {
    if (g_tls_slot == TLS_OUT_OF_INDEXES) return nullptr;  // no key made yet
    auto* values = static_cast<ThreadValues*>(::TlsGetValue(g_tls_slot));
    if (values || !make) return values;
    values = static_cast<ThreadValues*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadValues)));
    if (!values) return nullptr;
    if (!::TlsSetValue(g_tls_slot, values) || !::FlsSetValue(g_fls_slot, values)) {
        ::TlsSetValue(g_tls_slot, nullptr);
        ::HeapFree(::GetProcessHeap(), 0, values);
        return nullptr;
    }
    return values;
}

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    const bool recursive = attributes && (*attributes & 3) == PTHREAD_MUTEX_RECURSIVE;
    *mutex = recursive ? kRecursiveInitializer : kNormalInitializer;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) {
    const intptr_t value = *mutex;
    if (!IsInitializer(value)) ::HeapFree(::GetProcessHeap(), 0, reinterpret_cast<Mutex*>(value));
    *mutex = kNormalInitializer;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    Mutex* held = Resolve(mutex);
    if (!held) return ENOMEM;
    const DWORD self = ::GetCurrentThreadId();
    if (held->recursive && __atomic_load_n(&held->owner, __ATOMIC_RELAXED) == self) {
        ++held->depth;
        return 0;
    }
    ::AcquireSRWLockExclusive(&held->lock);
    __atomic_store_n(&held->owner, self, __ATOMIC_RELAXED);
    held->depth = 1;
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    Mutex* held = Resolve(mutex);
    if (!held) return EINVAL;
    if (held->depth > 1) {
        --held->depth;
        return 0;
    }
    held->depth = 0;
    __atomic_store_n(&held->owner, DWORD{0}, __ATOMIC_RELAXED);
    ::ReleaseSRWLockExclusive(&held->lock);
    return 0;
}

// Releases the mutex however often its owner holds it, and holds it as often again.
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    Mutex* held = Resolve(mutex);
    if (!held) return EINVAL;
    KeepLastError keep;
    const unsigned depth = held->depth;
    held->depth = 0;
    __atomic_store_n(&held->owner, DWORD{0}, __ATOMIC_RELAXED);
    ::SleepConditionVariableSRW(ResolveCondition(condition), &held->lock, INFINITE, 0);
    __atomic_store_n(&held->owner, ::GetCurrentThreadId(), __ATOMIC_RELAXED);
    held->depth = depth;
    return 0;
}

int pthread_cond_broadcast(pthread_cond_t* condition) {
    ::WakeAllConditionVariable(ResolveCondition(condition));
    return 0;
}

// 0: not run, 1: running, 2: done. Whoever comes while it runs waits for it.
int pthread_once(pthread_once_t* once, void (*body)(void)) {
    if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 2) return 0;
    pthread_once_t idle = 0;
    if (__atomic_compare_exchange_n(once, &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        body();
        __atomic_store_n(once, 2, __ATOMIC_RELEASE);
        return 0;
    }
    while (__atomic_load_n(once, __ATOMIC_ACQUIRE) != 2) ::SwitchToThread();
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    KeepLastError keep;
    if (!::InitOnceExecuteOnce(&g_slots_made, MakeSlots, nullptr, nullptr)) return EAGAIN;
    const long index = __atomic_fetch_add(&g_key_count, 1, __ATOMIC_ACQ_REL);
    if (index >= static_cast<long>(kMaxKeys)) return EAGAIN;
    __atomic_store_n(&g_destructors[index], destructor, __ATOMIC_RELEASE);
    *key = static_cast<pthread_key_t>(index);
    return 0;
}

// Nothing to free: deleting a key never runs destructors, and the runtime deletes
// its key only at exit, while other threads may still run.
int pthread_key_delete(pthread_key_t) { return 0; }

void* pthread_getspecific(pthread_key_t key) {
    KeepLastError keep;
    ThreadValues* values = Values(false);
    return values && key < kMaxKeys ? values->value[key] : nullptr;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    KeepLastError keep;
    if (key >= kMaxKeys) return EINVAL;
    ThreadValues* values = Values(value != nullptr);
    if (!values) return value ? ENOMEM : 0;
    values->value[key] = const_cast<void*>(value);
    return 0;
}

}  // extern "C"
