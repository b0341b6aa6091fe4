// Futures through which a request run on a scheduler thread hands its result back, with
// observers that run when the value arrives.
#ifndef PLAYER_ACTIVE_TARSEL_FUTURE_H
#define PLAYER_ACTIVE_TARSEL_FUTURE_H

#include "tarsel_sync.h"

#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <vector>

using TARSEL_ERRTYPE = int32_t;

// Copies of a future share one heap-held rep, which keeps the value, the observers and the
// condition that waiters sleep on. A producer calls set() on its copy, which stores the value,
// runs the observers on the producer's thread and then wakes the callers blocked in get(). Two
// locks divide the work: one static lock for each T guards the reference counts and observer
// lists, and each rep's own mutex guards the hand-over of the value.
template <typename T> class TarselFuture;

template <typename T>
class TarselFutureObserver : public android::LightRefBase<TarselFutureObserver<T>> {
public:
    virtual ~TarselFutureObserver() = default;
    virtual void update(const TarselFuture<T>& future) = 0;
};

template <typename T> class TarselFutureRep {
public:
    static TarselFutureRep* create() { return new TarselFutureRep(); }
    static void assign(TarselFutureRep*& rep, TarselFutureRep* other);
    static void detach(TarselFutureRep*& rep);
    static int set(const T& value, TarselFuture<T>& future);
    static int attachObserver(
        const android::sp<TarselFutureObserver<T>>& observer, TarselFuture<T>& future);
    static TarselRecursiveMutex& lock();

    T* mValue = nullptr;
    // Counts the owners beyond the first, so a fresh rep starts at 0. With one future and two
    // copies it stands at 2; the three destructors find 2, 1 and 0, and the one that finds 0 frees
    // the rep.
    int32_t mRefCount = 0;
    std::vector<android::sp<TarselFutureObserver<T>>> mObservers;
    TarselCondition mCondition;
    TarselMutex mMutex;

    ~TarselFutureRep() { delete mValue; }
};

template <typename T> class TarselFuture {
public:
    TarselFuture() : rep_(TarselFutureRep<T>::create()) { }
    TarselFuture(const TarselFuture& other)
    {
        TarselFutureRep<T>::lock().lock();
        ++other.rep_->mRefCount;
        rep_ = other.rep_;
        TarselFutureRep<T>::lock().unlock();
    }
    TarselFuture& operator=(const TarselFuture& other)
    {
        if (this == &other) {
            return *this;
        }
        TarselFutureRep<T>::lock().lock();
        // The new rep gains its owner before assign() gives up the old one, within one hold of the
        // lock. assign() takes the same lock again, so this lock has to stay recursive.
        ++other.rep_->mRefCount;
        TarselFutureRep<T>::assign(rep_, other.rep_);
        TarselFutureRep<T>::lock().unlock();
        return *this;
    }
    ~TarselFuture() { TarselFutureRep<T>::detach(rep_); }

    int set(const T& value) { return TarselFutureRep<T>::set(value, *this); }
    int attach(const android::sp<TarselFutureObserver<T>>& observer)
    {
        return TarselFutureRep<T>::attachObserver(observer, *this);
    }
    // Waits without limit for the value; 0 and the value, or -1 when the wait failed.
    [[nodiscard]] int get(T* out) const
    {
        if (rep_->mValue == nullptr) {
            if (rep_->mMutex.lock() != 0) {
                rep_->mMutex.unlock();
                return -1;
            }
            // A wake-up alone proves nothing, so the value is tested again after each one.
            while (rep_->mValue == nullptr) {
                if (rep_->mCondition.wait(rep_->mMutex, 0) != 0) {
                    rep_->mMutex.unlock();
                    return -1;
                }
            }
            rep_->mMutex.unlock();
        }
        *out = *rep_->mValue;
        return 0;
    }
    bool ready() const { return rep_->mValue != nullptr; }

private:
    friend class TarselFutureRep<T>;
    TarselFutureRep<T>* rep_;
};

template <typename T> TarselRecursiveMutex& TarselFutureRep<T>::lock()
{
    static TarselRecursiveMutex mLock;
    return mLock;
}

template <typename T> void TarselFutureRep<T>::assign(TarselFutureRep*& rep, TarselFutureRep* other)
{
    lock().lock();
    TarselFutureRep* old = rep;
    rep = other;
    if (old != nullptr && old->mRefCount-- == 0) {
        delete old;
    }
    lock().unlock();
}

template <typename T> void TarselFutureRep<T>::detach(TarselFutureRep*& rep)
{
    lock().lock();
    if (rep != nullptr && rep->mRefCount-- == 0) {
        delete rep;
    }
    rep = nullptr;
    lock().unlock();
}

// The first value wins: a later call returns 0 and leaves it unchanged, so 0 does not tell a
// caller that its own value was taken.
template <typename T> int TarselFutureRep<T>::set(const T& value, TarselFuture<T>& future)
{
    TarselFutureRep* rep = future.rep_;
    if (rep->mValue != nullptr) {
        return 0;
    }
    if (rep->mMutex.lock() != 0) {
        return -1;
    }
    int result = 0;
    if (rep->mValue == nullptr) {
        rep->mValue = new T(value);
        lock().lock();
        // Copied only after the value is stored. An observer attached before this point is in the
        // list, and a later one finds the value and is run by attachObserver(); copying first
        // would lose one attached in between.
        std::vector<android::sp<TarselFutureObserver<T>>> observers = rep->mObservers;
        lock().unlock();
        // Runs without the lock shared by all futures of T, but with this rep's mutex held:
        // threads already asleep in get() go on only after the last observer has returned.
        for (const auto& observer : observers) {
            observer->update(future);
        }
        result = rep->mCondition.broadcast();
    }
    rep->mMutex.unlock();
    return result;
}

template <typename T>
int TarselFutureRep<T>::attachObserver(
    const android::sp<TarselFutureObserver<T>>& observer, TarselFuture<T>& future)
{
    if (lock().lock() != 0) {
        return -1;
    }
    TarselFutureRep* rep = future.rep_;
    if (rep->mValue == nullptr) {
        rep->mObservers.push_back(observer);
        lock().unlock();
        return 0;
    }
    // Released first, so that a slow observer does not hold up other futures of the same T. This
    // late observer runs on the attaching thread.
    lock().unlock();
    observer->update(future);
    return 0;
}

#endif
