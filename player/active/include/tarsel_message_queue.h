// Bounded blocking double-ended queue of reference-counted message nodes: producers wait while
// it holds 100 nodes, consumers while it is empty, each with an optional time-out.
#ifndef PLAYER_ACTIVE_TARSEL_MESSAGE_QUEUE_H
#define PLAYER_ACTIVE_TARSEL_MESSAGE_QUEUE_H

#include "tarsel_sync.h"

#include <utils/RefBase.h>

#include <list>
#include <string>

// Producers and consumers meet at one list guarded by one lock and two conditions: adding a node
// signals the consumers, removing one signals the producers. The public calls take the lock, and
// the private put() and get() wait and change the list while it is held. A node carries its
// payload as a raw pointer that it never deletes, so whoever takes the node out must deal with the
// object behind it. Blocking calls return 0 or -1, and -1 does not tell a time-out from another
// failure.
class TarselMessageNode : public android::RefBase {
public:
    TarselMessageNode() = default;
    ~TarselMessageNode() override;
    std::string mName;
    void* mPayload = nullptr;
};

class TarselDataNode { };

// Offers nothing to call; the queue only stores a pointer to it, and put() and get() never consult
// it.
class TarselNotificationStrategy {
public:
    virtual ~TarselNotificationStrategy();
};

using TarselNodePtr = android::sp<TarselMessageNode>;

class TarselMessageQueueBase {
public:
    virtual ~TarselMessageQueueBase();
    [[nodiscard]] virtual int open() = 0;
    [[nodiscard]] virtual int close() = 0;
    [[nodiscard]] virtual int enqueue(const TarselNodePtr& node, int32_t ms) = 0;
    [[nodiscard]] virtual int enqueueHead(const TarselNodePtr& node, int32_t ms) = 0;
    [[nodiscard]] virtual int enqueueTail(const TarselNodePtr& node, int32_t ms) = 0;
    [[nodiscard]] virtual int dequeue(TarselNodePtr& node, int32_t ms) = 0;
    [[nodiscard]] virtual int dequeueHead(TarselNodePtr& node, int32_t ms) = 0;
    [[nodiscard]] virtual int dequeueTail(TarselNodePtr& node, int32_t ms) = 0;
    virtual int isFull() = 0;
    virtual int isEmpty() = 0;
    virtual int size() = 0;
    [[nodiscard]] virtual int activate() = 0;
    [[nodiscard]] virtual int deactivate() = 0;
    virtual int state() = 0;
    virtual TarselNotificationStrategy* getNotificationStrategy() = 0;
    virtual void setNotificationStrategy(TarselNotificationStrategy* strategy) = 0;
    virtual void dump() = 0;
};

// Lock is passed to TarselCondition::wait(), which takes a TarselMutex&, so another lock type must
// convert to that.
template <typename Lock> class TarselMessageQueueT : public TarselMessageQueueBase {
public:
    static constexpr int kCapacity = 100;

    TarselMessageQueueT() = default;
    // All producers and consumers must have left the queue by now. Nodes still queued lose the
    // queue's reference, but their payloads are not deleted.
    ~TarselMessageQueueT() override
    {
        not_full_.destroy();
        not_empty_.destroy();
        lock_.destroy();
        nodes_.clear();
    }
    [[nodiscard]] int open() override { return 0; }
    // Changes nothing and wakes nobody: a consumer blocked without limit stays blocked until a
    // node arrives.
    [[nodiscard]] int close() override { return 0; }
    [[nodiscard]] int enqueue(const TarselNodePtr& node, int32_t ms) override
    {
        return locked(node, ms, true);
    }
    [[nodiscard]] int enqueueHead(const TarselNodePtr& node, int32_t ms) override
    {
        return locked(node, ms, false);
    }
    [[nodiscard]] int enqueueTail(const TarselNodePtr& node, int32_t ms) override
    {
        return enqueue(node, ms);
    }
    [[nodiscard]] int dequeue(TarselNodePtr& node, int32_t ms) override
    {
        return take(node, ms, true);
    }
    [[nodiscard]] int dequeueHead(TarselNodePtr& node, int32_t ms) override
    {
        return dequeue(node, ms);
    }
    [[nodiscard]] int dequeueTail(TarselNodePtr& node, int32_t ms) override
    {
        return take(node, ms, false);
    }
    // Returns 1, 0, or -1 when the lock cannot be taken, so a bare non-zero test would count a
    // failure as full. isEmpty() follows the same pattern.
    int isFull() override
    {
        if (lock_.lock() != 0) {
            return -1;
        }
        // The limit is inclusive: 99 nodes give 0 and 100 give 1, the same test on which put()
        // waits.
        int full = nodes_.size() > kCapacity - 1 ? 1 : 0;
        lock_.unlock();
        return full;
    }
    int isEmpty() override
    {
        if (lock_.lock() != 0) {
            return -1;
        }
        int empty = nodes_.empty() ? 1 : 0;
        lock_.unlock();
        return empty;
    }
    int size() override { return static_cast<int>(nodes_.size()); }
    [[nodiscard]] int activate() override { return 0; }
    [[nodiscard]] int deactivate() override { return 0; }
    int state() override { return state_; }
    TarselNotificationStrategy* getNotificationStrategy() override { return strategy_; }
    void setNotificationStrategy(TarselNotificationStrategy* strategy) override;
    void dump() override { }

private:
    [[nodiscard]] int locked(const TarselNodePtr& node, int32_t ms, bool tail)
    {
        if (lock_.lock() != 0) {
            return -1;
        }
        int result = put(node, ms, tail);
        lock_.unlock();
        return result;
    }
    [[nodiscard]] int take(TarselNodePtr& node, int32_t ms, bool head)
    {
        if (lock_.lock() != 0) {
            return -1;
        }
        int result = get(node, ms, head);
        lock_.unlock();
        return result;
    }
    // Call only with lock_ held, since it waits on that lock and changes the list; the same goes
    // for get().
    [[nodiscard]] int put(const TarselNodePtr& node, int32_t ms, bool tail);
    [[nodiscard]] int get(TarselNodePtr& node, int32_t ms, bool head)
    {
        // Another consumer may take the node between the signal and this thread's return from the
        // wait, so emptiness is tested again. The time-out covers one wait, not the whole call:
        // each further round waits up to ms anew.
        while (nodes_.empty()) {
            if (not_empty_.wait(lock_, ms) != 0) {
                return -1;
            }
        }
        if (head) {
            node = nodes_.front();
            nodes_.pop_front();
        } else {
            node = nodes_.back();
            nodes_.pop_back();
        }
        // One node removed frees one place, so waking a single producer is enough.
        not_full_.signal();
        return 0;
    }

    int32_t state_ = 0;
    std::list<TarselNodePtr> nodes_;
    TarselNotificationStrategy* strategy_ = nullptr;
    Lock lock_;
    TarselCondition not_full_;
    TarselCondition not_empty_;
};

void tarsel_queue_log_null();

template <typename Lock>
int TarselMessageQueueT<Lock>::put(const TarselNodePtr& node, int32_t ms, bool tail)
{
    // Tested before the wait, so a null node fails at once even when the queue is full.
    if (node == nullptr) {
        tarsel_queue_log_null();
        return -1;
    }
    while (nodes_.size() > kCapacity - 1) {
        if (not_full_.wait(lock_, ms) != 0) {
            return -1;
        }
    }
    // With A and B queued, adding C at the tail gives A, B, C and at the head C, A, B; dequeue()
    // takes from the front.
    if (tail) {
        nodes_.push_back(node);
    } else {
        nodes_.push_front(node);
    }
    not_empty_.signal();
    return 0;
}

template <typename Lock>
void TarselMessageQueueT<Lock>::setNotificationStrategy(TarselNotificationStrategy* strategy)
{
    // Null is refused, so a strategy once set can be replaced but not cleared. The queue never
    // deletes it.
    if (strategy == nullptr) {
        tarsel_queue_log_null();
        return;
    }
    strategy_ = strategy;
}

using TarselMessageQueue = TarselMessageQueueT<TarselMutex>;

#endif
