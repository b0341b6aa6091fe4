// The engine's thread hand-over primitives: a plain and a recursive mutex, a condition with a
// millisecond time-out, and a value that one thread sets and another waits for.
#ifndef PLAYER_ACTIVE_TARSEL_SYNC_H
#define PLAYER_ACTIVE_TARSEL_SYNC_H

#include <pthread.h>

#include <cstdint>

class TarselMutex {
public:
    TarselMutex();
    ~TarselMutex();
    TarselMutex(const TarselMutex&) = delete;
    TarselMutex& operator=(const TarselMutex&) = delete;
    int init();
    int destroy();
    int lock();
    int unlock();
    pthread_mutex_t* getMutex() { return &mutex_; }
    int getInit() const { return init_; }

private:
    pthread_mutex_t mutex_;
    int32_t init_ = 0;
};

class TarselRecursiveMutex {
public:
    TarselRecursiveMutex();
    ~TarselRecursiveMutex();
    TarselRecursiveMutex(const TarselRecursiveMutex&) = delete;
    TarselRecursiveMutex& operator=(const TarselRecursiveMutex&) = delete;
    int init();
    int destroy();
    int lock();
    int unlock();
    pthread_mutex_t* getMutex() { return &mutex_; }
    pthread_mutexattr_t* getAttr() { return &attr_; }
    int getInit() const { return init_; }

private:
    [[nodiscard]] bool make();
    pthread_mutex_t mutex_;
    pthread_mutexattr_t attr_;
    int32_t init_ = 0;
};

class TarselCondition {
public:
    TarselCondition();
    ~TarselCondition();
    TarselCondition(const TarselCondition&) = delete;
    TarselCondition& operator=(const TarselCondition&) = delete;
    int init();
    int destroy();
    int signal();
    int broadcast();
    // Waits with the caller's mutex held; 0 milliseconds waits without limit. Returns 0 when
    // woken, 110 when the time passed, -1 when the condition was never initialised.
    [[nodiscard]] int wait(TarselMutex& mutex, int32_t milliseconds);
    pthread_cond_t* getCond() { return &cond_; }
    int getInit() const { return init_; }

private:
    int32_t init_ = 0;
    pthread_cond_t cond_;
};

// The platform's time-out number as the engine reports it, whatever the host's ETIMEDOUT is.
inline constexpr int kTarselWaitTimedOut = 110;

template <typename T> class TarselAsyncVariable {
public:
    TarselAsyncVariable() = default;
    int set(T value)
    {
        if (mutex_.lock() != 0) {
            return -1;
        }
        value_ = value;
        if (value_ == wanted_) {
            cond_.signal();
        }
        mutex_.unlock();
        return 0;
    }
    T get() const { return value_; }
    // 0 when the value is or becomes the wanted one, -11 on time-out, 1 on another wait
    // failure, -1 when the mutex cannot be taken. One waiter at a time.
    [[nodiscard]] int waitValue(T wanted, int32_t milliseconds)
    {
        wanted_ = wanted;
        if (value_ == wanted) {
            return 0;
        }
        if (mutex_.lock() != 0) {
            mutex_.unlock();
            return -1;
        }
        int result = 0;
        if (value_ != wanted) {
            result = cond_.wait(mutex_, milliseconds);
        }
        mutex_.unlock();
        if (result == kTarselWaitTimedOut) {
            return -11;
        }
        return result != 0 ? 1 : 0;
    }

private:
    volatile T value_{};
    volatile T wanted_{};
    TarselCondition cond_;
    TarselMutex mutex_;
};

#endif
