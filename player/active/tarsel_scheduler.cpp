// Scheduler threads drain their activation queue one request at a time, in order; the thread
// manager keeps every engine thread by name so owners can join them.
#include "tarsel_scheduler.h"

#include <android/log.h>

#include <cstring>

// A request travels from enqueue() through a message node to svc() on the scheduler's thread,
// which calls and deletes it until one returns -1. Starting a task registers its thread under the
// task's name, and waiting for the task joins the thread and frees the name. When the name is
// already taken, the task runs on a private thread that the manager does not know, and the
// scheduler's destructor must end and join that one itself.
#define TASK_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Tarsel", __VA_ARGS__)
#define ADAPTER_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselOMXAdapter", __VA_ARGS__)

TarselMethodRequest::~TarselMethodRequest() = default;

TarselActivationQueue::TarselActivationQueue(TarselMessageQueue* queue) : queue_(queue)
{
    if (queue_ == nullptr) {
        queue_ = new TarselMessageQueue();
        owns_queue_ = 1;
    }
}

TarselActivationQueue::~TarselActivationQueue()
{
    if (owns_queue_ != 0) {
        delete queue_;
    }
}

// On -1 the request was not queued and still belongs to the caller.
int TarselActivationQueue::enqueue(TarselMethodRequest* request, int32_t ms)
{
    if (queue_ == nullptr) {
        ADAPTER_LOG("mQueue NULL pointer exception");
        return -1;
    }
    TarselNodePtr node = new TarselMessageNode();
    node->mPayload = request;
    return queue_->enqueue(node, ms) == 0 ? 0 : -1;
}

// Null can mean a time-out, a failed wait or a node without payload. Otherwise the request now
// belongs to the caller, while the node goes away with the local pointer.
TarselMethodRequest* TarselActivationQueue::dequeue(int32_t ms)
{
    if (queue_ == nullptr) {
        ADAPTER_LOG("mQueue NULL pointer exception");
        return nullptr;
    }
    TarselNodePtr node;
    if (queue_->dequeueHead(node, ms) != 0 || node == nullptr) {
        return nullptr;
    }
    return static_cast<TarselMethodRequest*>(node->mPayload);
}

// reach-kept: activation-queue interface; nothing in the engine calls it
int TarselActivationQueue::size() { return queue_ != nullptr ? queue_->size() : 0; }
int TarselActivationQueue::isEmpty() { return queue_ != nullptr ? queue_->isEmpty() : 1; }
// reach-kept: activation-queue interface; nothing in the engine calls it
int TarselActivationQueue::isFull() { return queue_ != nullptr ? queue_->isFull() : 0; }

// reach-kept: activation-queue interface; nothing in the engine calls it
void TarselActivationQueue::setQueue(TarselMessageQueue* queue)
{
    // The old queue goes only if it was made here, so no thread may still be using it. The new one
    // stays the property of the caller.
    if (owns_queue_ != 0) {
        delete queue_;
    }
    queue_ = queue;
    owns_queue_ = 0;
}

// Null names all become the same string, so a second unnamed task finds its name taken while the
// first is still registered.
TarselTaskBase::TarselTaskBase(TarselThreadManager* manager, const char* name)
    : manager_(manager), name_(name != nullptr ? name : "")
{ }

TarselTaskBase::~TarselTaskBase() = default;
int TarselTaskBase::open(void*) { return 0; }
int TarselTaskBase::close(unsigned long) { return 0; }
int TarselTaskBase::suspend() { return 0; }
int TarselTaskBase::resume() { return 0; }
int TarselTaskBase::svc() { return 0; }

int TarselTaskBase::activate()
{
    if (manager_ == nullptr) {
        manager_ = TarselThreadManager::getInstance();
        if (manager_ == nullptr) {
            return -1;
        }
    }
    const int result = manager_->createThread(
        &TarselTaskBase::runSVC, name_.c_str(), this, this, nullptr, nullptr);
    // The private thread is meant only for a name clash. Other failures, such as the system
    // refusing a thread, leave the task without one.
    if (result != 0 && !has_own_thread_ && manager_->nameTaken(name_.c_str())) {
        // The name is another task's: the task runs all the same, on a thread the manager
        // does not know and that the task joins itself.
        has_own_thread_ = pthread_create(&own_thread_, nullptr, &TarselTaskBase::runSVC, this) == 0;
    }
    // Still -1 when the private thread was started, so a failed activate() does not prove that
    // svc() is not running; hasOwnThread() tells the two apart.
    return result;
}

void TarselTaskBase::joinOwnThread()
{
    if (has_own_thread_) {
        pthread_join(own_thread_, nullptr);
        // Cleared because a thread may be joined only once; a second call then does nothing.
        has_own_thread_ = false;
    }
}

// Returns -1 for a task on its private thread, as the manager has no descriptor for it.
// joinOwnThread() serves that case.
int TarselTaskBase::wait()
{
    if (manager_ == nullptr) {
        return -1;
    }
    return manager_->waitTask(this);
}

void* TarselTaskBase::runSVC(void* task)
{
    if (task == nullptr) {
        TASK_LOG("NULL pointer exception");
        return nullptr;
    }
    // The int result travels inside the pointer that pthread_join() can return. waitTask()
    // discards it, while joinThread() passes it on.
    intptr_t result = static_cast<TarselTaskBase*>(task)->svc();
    return reinterpret_cast<void*>(result);
}

// The queue is built before the body starts the thread, because svc() reads from it at once.
// Activating from the base constructor would be too early: the virtual call would reach the base
// svc(), which returns immediately.
TarselScheduler::TarselScheduler(const char* name)
    : TarselTaskBase(TarselThreadManager::getInstance(), name), queue_(nullptr)
{
    (void)activate();
}

TarselScheduler::~TarselScheduler()
{
    if (!hasOwnThread()) {
        return;
    }
    // Its owner could not join it through the manager: end the loop (an exit request queued
    // before this one ends it first) and join it before the queue goes.
    auto* exit = new TarselExitScheduler();
    if (enqueue(exit) != 0) {
        delete exit;
        exit = nullptr;
    }
    joinOwnThread();
    // Finds out whether the exit request was used. If the loop ended on it, svc() deleted it and
    // the queue is empty, so nothing is deleted here. If an earlier exit request X came first, as
    // in X, exit, the loop ended on X and this one is still queued and must be deleted.
    while (exit != nullptr && queue_.isEmpty() == 0) {
        TarselMethodRequest* left = queue_.dequeue(0);
        if (left == exit) {
            delete exit;
            exit = nullptr;
        }
    }
}

// The 0 means no time limit: with 100 requests waiting, the caller blocks until the scheduler
// takes one. A request that queues to its own scheduler at that point would wait for itself.
int TarselScheduler::enqueue(TarselMethodRequest* request) { return queue_.enqueue(request, 0); }

int TarselScheduler::svc()
{
    for (;;) {
        TarselMethodRequest* request = queue_.dequeue(0);
        // A null result never ends the loop; only a request returning -1 does.
        if (request == nullptr) {
            continue;
        }
        // Asked just before the call, on this thread, so a request can be cancelled for as long as
        // it waits in the queue. A cancelled one is deleted without being called.
        if (request->isCancelled() != 0) {
            delete request;
            continue;
        }
        // Kept in a local because the request is deleted before the result is examined.
        int result = request->call();
        delete request;
        // Requests queued behind this one are left in the queue uncalled.
        if (result == -1) {
            return 0;
        }
    }
}

TarselThreadManager* TarselThreadManager::mInstance = nullptr;
TarselRecursiveMutex TarselThreadManager::mStaticLock;

TarselThreadManager::~TarselThreadManager()
{
    registry_.clear();
    lock_.destroy();
}

TarselThreadManager* TarselThreadManager::getInstance()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished manager, and later calls need no lock.
    TarselThreadManager* instance = __atomic_load_n(&mInstance, __ATOMIC_ACQUIRE);
    if (instance != nullptr) {
        return instance;
    }
    if (mStaticLock.lock() != 0) {
        mStaticLock.unlock();
        return nullptr;
    }
    // Tested again under the lock, since another thread may have created the manager after the
    // first look.
    if (mInstance == nullptr) {
        __atomic_store_n(&mInstance, new TarselThreadManager(), __ATOMIC_RELEASE);
    }
    instance = mInstance;
    mStaticLock.unlock();
    return instance;
}

// The lock is held until the thread is registered, so a new thread that calls waitTask() or
// nameTaken() sees itself in the registry.
int TarselThreadManager::createThread(void* (*entry)(void*), const char* name, TarselTaskBase* task,
    void* argument, pthread_t* id, const pthread_attr_t* attributes)
{
    if (lock_.lock() != 0) {
        return -1;
    }
    int result = _createThread(entry, name, task, argument, id, attributes);
    lock_.unlock();
    return result;
}

int TarselThreadManager::_createThread(void* (*entry)(void*), const char* name,
    TarselTaskBase* task, void* argument, pthread_t* id, const pthread_attr_t* attributes)
{
    // The name is checked before the thread starts: a refused thread would otherwise run on
    // with nobody able to join it.
    if (name != nullptr && findThread(name) != nullptr) {
        ADAPTER_LOG("thread name duplicate");
        return -1;
    }
    pthread_t local{};
    // The id is needed for registration even when the caller does not ask for it.
    pthread_t* out = id != nullptr ? id : &local;
    if (pthread_create(out, attributes, entry, argument) != 0) {
        return -1;
    }
    for (const TarselThreadDescriptorPtr& d : registry_) {
        if (d != nullptr && pthread_equal(d->mThreadId, *out)) {
            ADAPTER_LOG("tid duplicate");
            return -1;
        }
    }
    registThread(*out, task, name);
    return 0;
}

// Takes the lock itself, so it must not be called from code that already holds it, such as
// _createThread().
bool TarselThreadManager::nameTaken(const char* name)
{
    if (lock_.lock() != 0) {
        return false;
    }
    const bool taken = name != nullptr && findThread(name) != nullptr;
    lock_.unlock();
    return taken;
}

int TarselThreadManager::waitTask(TarselTaskBase* task)
{
    if (lock_.lock() != 0) {
        return -1;
    }
    int result = _waitTask(task);
    lock_.unlock();
    return result;
}

// Joins with the manager's lock held, so createThread() and other waits block until the thread
// ends. The joined thread must therefore not need that lock to finish.
int TarselThreadManager::_waitTask(TarselTaskBase* task)
{
    // A counted copy, which keeps the descriptor alive while unregistThread() removes the
    // registry's own reference.
    TarselThreadDescriptorPtr d = findThread(task);
    if (d == nullptr) {
        return -1;
    }
    pthread_join(d->mThreadId, nullptr);
    // Until this point the name stays taken, even if the thread has long finished.
    unregistThread(d);
    return 0;
}

// reach-kept: thread-manager interface; the engine waits on each task, not on all
int TarselThreadManager::waitAll(int32_t ms)
{
    if (lock_.lock() != 0) {
        return -1;
    }
    int result = _waitAll(ms);
    lock_.unlock();
    return result;
}

// The time limit is ignored: threads are joined in the order they were registered, each without
// limit.
int TarselThreadManager::_waitAll(int32_t)
{
    while (!registry_.empty()) {
        TarselThreadDescriptorPtr d = registry_.front();
        if (d == nullptr) {
            ADAPTER_LOG("Container has no ThreadDescriptor");
            return -1;
        }
        if (pthread_join(d->mThreadId, nullptr) != 0) {
            ADAPTER_LOG("Join Thread failed");
            return -1;
        }
        // Removed only after a successful join, so a thread whose join failed stays registered.
        registry_.pop_front();
    }
    return 0;
}

// Adds without checking for duplicates; _createThread() has checked the name and id by then.
int TarselThreadManager::registThread(pthread_t id, TarselTaskBase* task, const char* name)
{
    registry_.push_back(new TarselThreadDescriptor(id, task, name));
    return 0;
}

// reach-kept: thread-manager interface; nothing in the engine calls it
int TarselThreadManager::joinThread(pthread_t id, void** result)
{
    TarselThreadDescriptorPtr d = findThread(id);
    if (d == nullptr) {
        ADAPTER_LOG("can't find thread.");
        return -1;
    }
    pthread_join(d->mThreadId, result);
    unregistThread(d);
    return 0;
}

TarselThreadDescriptorPtr TarselThreadManager::findThread(TarselTaskBase* task)
{
    for (const TarselThreadDescriptorPtr& d : registry_) {
        if (d != nullptr && d->mTask == task) {
            return d;
        }
    }
    return nullptr;
}

TarselThreadDescriptorPtr TarselThreadManager::findThread(pthread_t id)
{
    // Ids are compared with pthread_equal() because pthread_t need not be a type that == can
    // compare.
    for (const TarselThreadDescriptorPtr& d : registry_) {
        if (d != nullptr && pthread_equal(d->mThreadId, id)) {
            return d;
        }
    }
    return nullptr;
}

TarselThreadDescriptorPtr TarselThreadManager::findThread(const char* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const TarselThreadDescriptorPtr& d : registry_) {
        // Compares the text, not the pointer, so any buffer holding the same name matches.
        if (d != nullptr && d->mName == name) {
            return d;
        }
    }
    return nullptr;
}

// Removes the entry for this very descriptor object, not others with an equal name. It does not
// join, so the thread must be joined first or its id is lost to the manager.
void TarselThreadManager::unregistThread(const TarselThreadDescriptorPtr& descriptor)
{
    registry_.remove(descriptor);
}

// reach-kept: unregister by thread id looks the descriptor up and removes nothing
void TarselThreadManager::unregistThreadById(pthread_t id) { (void)findThread(id); }

// reach-kept: thread-manager interface; nothing in the engine calls it
void TarselThreadManager::unregistAllThread() { registry_.clear(); }
