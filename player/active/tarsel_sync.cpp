// Mutexes and conditions that remember whether their platform object exists and refuse to work
// on one that does not.
#include "tarsel_sync.h"

#include "zjx/base/clock.h"

#include <android/log.h>

#include <cerrno>
#include <ctime>

// Wraps pthread mutexes and conditions so that each object carries its own record, init_, of
// whether the pthread object inside it is live. Constructors try to create that object and note
// the outcome; lock, unlock, signal, broadcast and wait read the record first and return -1 when
// it is 0. After a failed construction or a destroy(), init() can try again, and the destructors
// release only what is live. A condition borrows the pthread mutex of a TarselMutex for its waits,
// so the caller must hold that mutex.
#define SYNC_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Tarsel", __VA_ARGS__)

TarselMutex::TarselMutex()
{
    // A constructor has no result to return, so a failure shows up later, as -1 from lock() and
    // unlock().
    if (pthread_mutex_init(&mutex_, nullptr) != 0) {
        SYNC_LOG("Pthread_mutex_init failed in TarselMutex constructor");
        init_ = 0;
    } else {
        init_ = 1;
    }
}

TarselMutex::~TarselMutex()
{
    // destroy() clears init_, which keeps the destructor from destroying the same mutex twice.
    if (init_ != 0) {
        pthread_mutex_destroy(&mutex_);
    }
}

// reach-kept: lock interface; every owner initialises its lock on construction
int TarselMutex::init()
{
    // Initialising a live pthread mutex again is undefined, so a repeated init() succeeds without
    // touching it.
    if (init_ != 0) {
        return 0;
    }
    if (pthread_mutex_init(&mutex_, nullptr) != 0) {
        SYNC_LOG("Pthread_mutex_init failed in TarselMutex init");
        return -1;
    }
    init_ = 1;
    return 0;
}

int TarselMutex::destroy()
{
    if (init_ == 0) {
        return 0;
    }
    int result = pthread_mutex_destroy(&mutex_);
    // On failure init_ stays set, so the object still counts as live and destroy() can be called
    // again.
    if (result != 0) {
        SYNC_LOG("Pthread_mutex_destroy FAILED in TarselMutex destroy");
        return result;
    }
    init_ = 0;
    return 0;
}

int TarselMutex::lock()
{
    if (init_ == 0) {
        SYNC_LOG("MutexLock failed");
        return -1;
    }
    // Failures come in two forms: -1 for a missing mutex, a positive errno value from pthread.
    // Callers must compare with 0 rather than test for a negative result.
    return pthread_mutex_lock(&mutex_);
}

int TarselMutex::unlock()
{
    if (init_ == 0) {
        SYNC_LOG("MutexUnlock failed");
        return -1;
    }
    return pthread_mutex_unlock(&mutex_);
}

// Shared by the constructor and init(); it leaves init_ alone, so each caller records the result
// itself.
bool TarselRecursiveMutex::make()
{
    if (pthread_mutexattr_init(&attr_) != 0) {
        SYNC_LOG("Pthread_mutex_init FAILED in TarselRecursiveMutex init");
        return false;
    }
    // The type has to be set first, because pthread_mutex_init reads it from the attribute object.
    // Recursive means the owning thread may lock again, and must unlock as many times before
    // another thread can enter.
    if (pthread_mutexattr_settype(&attr_, PTHREAD_MUTEX_RECURSIVE) != 0
        || pthread_mutex_init(&mutex_, &attr_) != 0) {
        SYNC_LOG("pthread_mutexattr_settype FAILED in TarselRecursiveMutex init");
        return false;
    }
    return true;
}

TarselRecursiveMutex::TarselRecursiveMutex()
{
    if (make()) {
        init_ = 1;
    } else {
        SYNC_LOG("RecursiveMutex initailizing failed");
    }
}

TarselRecursiveMutex::~TarselRecursiveMutex()
{
    if (init_ != 0) {
        pthread_mutexattr_destroy(&attr_);
        pthread_mutex_destroy(&mutex_);
    }
}

// reach-kept: lock interface; every owner initialises its lock on construction
int TarselRecursiveMutex::init()
{
    if (init_ != 0) {
        return 0;
    }
    if (!make()) {
        return -1;
    }
    init_ = 1;
    return 0;
}

// reach-kept: the static locks live until the library unloads; owners destroy by destructor
int TarselRecursiveMutex::destroy()
{
    if (init_ == 0) {
        return 0;
    }
    if (pthread_mutexattr_destroy(&attr_) != 0 || pthread_mutex_destroy(&mutex_) != 0) {
        SYNC_LOG("pthread_mutexattr_destroy FAILED in TarselRecursiveMutex destroy");
        return -1;
    }
    init_ = 0;
    return 0;
}

int TarselRecursiveMutex::lock()
{
    if (init_ == 0) {
        SYNC_LOG("MutexLock failed");
        return -1;
    }
    return pthread_mutex_lock(&mutex_);
}

int TarselRecursiveMutex::unlock()
{
    if (init_ == 0) {
        SYNC_LOG("MutexUnlock failed");
        return -1;
    }
    return pthread_mutex_unlock(&mutex_);
}

TarselCondition::TarselCondition()
{
    if (pthread_cond_init(&cond_, nullptr) != 0) {
        SYNC_LOG("pthread_cond_init failed in TarselCondtion constructor");
        init_ = 0;
    } else {
        init_ = 1;
    }
}

TarselCondition::~TarselCondition()
{
    if (init_ != 0) {
        pthread_cond_destroy(&cond_);
    }
}

// reach-kept: lock interface; every owner initialises its lock on construction
int TarselCondition::init()
{
    if (init_ != 0) {
        return 0;
    }
    if (pthread_cond_init(&cond_, nullptr) != 0) {
        SYNC_LOG("pthread_cond_init failed in TarselCondition init");
        return -1;
    }
    init_ = 1;
    return 0;
}

int TarselCondition::destroy()
{
    if (init_ == 0) {
        return 0;
    }
    if (pthread_cond_destroy(&cond_) != 0) {
        SYNC_LOG("pthread_cond_destryo failed in TarselCondition destroy");
        return -1;
    }
    init_ = 0;
    return 0;
}

int TarselCondition::signal()
{
    if (init_ == 0) {
        SYNC_LOG("TarselCondition signal failed");
        return -1;
    }
    // A signal is not stored: with no thread waiting it has no effect, so waiters need a condition
    // of their own to check under the mutex.
    return pthread_cond_signal(&cond_);
}

int TarselCondition::broadcast()
{
    if (init_ == 0) {
        SYNC_LOG("TarselCondition broadcast failed");
        return -1;
    }
    return pthread_cond_broadcast(&cond_);
}

int TarselCondition::wait(TarselMutex& mutex, int32_t milliseconds)
{
    if (init_ == 0) {
        SYNC_LOG("TarselCondition wait failed");
        return -1;
    }
    // Zero means wait without limit, not return at once.
    if (milliseconds == 0) {
        return pthread_cond_wait(&cond_, mutex.getMutex());
    }
    // The time-out is engine time; how long that really is follows the process's time scale.
    int64_t real = zjx::real_wait_ms(milliseconds);
    timespec deadline{};
    // The condition was created with default attributes, so pthread measures its deadline against
    // CLOCK_REALTIME, as an absolute time.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(real / 1000);
    deadline.tv_nsec += static_cast<long>((real % 1000) * 1000000);
    // pthread rejects a nanosecond part of a full second or more. With 1700 ms added to 10 s
    // 500000000 ns, the sum is 11 s 1200000000 ns, which becomes 12 s 200000000 ns; both parts are
    // under a second, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int result = pthread_cond_timedwait(&cond_, mutex.getMutex(), &deadline);
    // The mutex is held again here, after a time-out too. A result of 0 can also be a spurious
    // wake-up, so callers recheck what they wait for.
    return result == ETIMEDOUT ? kTarselWaitTimedOut : result;
}
