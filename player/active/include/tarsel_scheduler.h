// Active objects of the engine: method requests queued to named scheduler threads, created,
// found and joined through one process-wide thread manager.
#ifndef PLAYER_ACTIVE_TARSEL_SCHEDULER_H
#define PLAYER_ACTIVE_TARSEL_SCHEDULER_H

#include "tarsel_message_queue.h"
#include "tarsel_sync.h"

#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <pthread.h>

#include <list>
#include <string>

// A caller allocates a request with new and hands it to a scheduler, whose activation queue passes
// it to the scheduler's own thread; that thread calls it and deletes it. Tasks supply the thread
// body through svc(), and the thread manager starts the threads and records them so that they can
// be found by task, name or id and joined. A caller must not touch a request once it has been
// queued, as it may already be gone.
class TarselMethodRequest {
public:
    virtual ~TarselMethodRequest();
    // Performs the request; -1 tells the scheduler to stop after it.
    virtual int call() = 0;
    virtual int isCancelled() = 0;
    uint32_t getPriority() const { return priority_; }
    void setPriority(uint32_t value) { priority_ = value; }

private:
    // Only stored: requests are queued at the tail whatever their priority.
    uint32_t priority_ = 0;
};

// Ends the loop of the scheduler it is queued to.
class TarselExitScheduler : public TarselMethodRequest {
public:
    int call() override { return -1; }
    int isCancelled() override { return 0; }
};

// Wraps each request in a message node and unwraps it on the way out. It does not own the
// requests, so destroying it deletes none that are still queued.
class TarselActivationQueue {
public:
    explicit TarselActivationQueue(TarselMessageQueue* queue);
    ~TarselActivationQueue();
    TarselActivationQueue(const TarselActivationQueue&) = delete;
    TarselActivationQueue& operator=(const TarselActivationQueue&) = delete;
    [[nodiscard]] int enqueue(TarselMethodRequest* request, int32_t ms);
    TarselMethodRequest* dequeue(int32_t ms);
    int size();
    int isEmpty();
    int isFull();
    TarselMessageQueue* getQueue() { return queue_; }
    void setQueue(TarselMessageQueue* queue);
    void dump() { }

private:
    TarselMessageQueue* queue_ = nullptr;
    // 1 when the constructor made the queue itself because it was given null; only then is the
    // queue deleted here.
    int32_t owns_queue_ = 0;
};

class TarselThreadManager;

// Starts a thread in activate() that runs svc() on this object. The destructor joins nothing, so
// the object must outlive its thread.
class TarselTaskBase {
public:
    TarselTaskBase(TarselThreadManager* manager, const char* name);
    virtual ~TarselTaskBase();
    [[nodiscard]] virtual int open(void* argument);
    [[nodiscard]] virtual int close(unsigned long flags);
    [[nodiscard]] virtual int activate();
    [[nodiscard]] virtual int wait();
    [[nodiscard]] virtual int suspend();
    [[nodiscard]] virtual int resume();
    [[nodiscard]] virtual int svc();

    int isWriter() { return 0; }
    int isReader() { return 0; }
    void setThreadManager(TarselThreadManager* manager) { manager_ = manager; }
    TarselThreadManager* getThreadManager() { return manager_; }
    int32_t getGroupID() const { return group_; }
    void setGroupID(int32_t id) { group_ = id; }
    const std::string& getName() const { return name_; }
    void cleanup(void*, void*) { (void)close(0); } // nobody to tell of a failed close
    static void* runSVC(void* task);

protected:
    // A thread the manager refused to register (its name was taken) still runs the task; the
    // task joins it itself. True when such a thread is running or was not joined yet.
    bool hasOwnThread() const { return has_own_thread_; }
    void joinOwnThread();

private:
    TarselThreadManager* manager_;
    std::string name_;
    int32_t group_ = -1;
    // Holds a real thread only while has_own_thread_ is true.
    pthread_t own_thread_{};
    bool has_own_thread_ = false;
};

// Its thread starts in the constructor. For a thread registered with the manager, the owner must
// queue a TarselExitScheduler and call wait() before destroying the object; the destructor ends
// the loop only for a thread of its own.
class TarselScheduler : public TarselTaskBase {
public:
    explicit TarselScheduler(const char* name);
    ~TarselScheduler() override;
    [[nodiscard]] int enqueue(TarselMethodRequest* request);
    [[nodiscard]] int svc() override;

private:
    TarselActivationQueue queue_;
};

class TarselThreadDescriptor : public android::LightRefBase<TarselThreadDescriptor> {
public:
    TarselThreadDescriptor(pthread_t id, TarselTaskBase* task, const char* name)
        : mThreadId(id), mTask(task), mName(name != nullptr ? name : "")
    { }
    pthread_t mThreadId;
    // Not owned, and compared only by address when a task is looked up.
    TarselTaskBase* mTask;
    std::string mName;
};

using TarselThreadDescriptorPtr = android::sp<TarselThreadDescriptor>;

// Methods come in two layers. createThread(), waitTask(), waitAll() and nameTaken() take lock_;
// the underscore forms, findThread(), registThread() and unregistThread() take no lock and rely on
// the caller holding it.
class TarselThreadManager {
public:
    TarselThreadManager() = default;
    virtual ~TarselThreadManager();
    static TarselThreadManager* getInstance();

    [[nodiscard]] int createThread(void* (*entry)(void*), const char* name, TarselTaskBase* task,
        void* argument, pthread_t* id, const pthread_attr_t* attributes);
    int waitTask(TarselTaskBase* task);
    [[nodiscard]] int waitAll(int32_t ms);
    int registThread(pthread_t id, TarselTaskBase* task, const char* name);
    [[nodiscard]] int joinThread(pthread_t id, void** result);
    TarselThreadDescriptorPtr findThread(TarselTaskBase* task);
    TarselThreadDescriptorPtr findThread(pthread_t id);
    TarselThreadDescriptorPtr findThread(const char* name);
    // Whether a registered thread holds this name (under the manager's lock).
    [[nodiscard]] bool nameTaken(const char* name);
    void unregistThread(const TarselThreadDescriptorPtr& descriptor);
    void unregistThread(TarselTaskBase*) { }
    void unregistThread(const char*) { }
    void unregistThreadById(pthread_t id);
    void unregistAllThread();
    void dump(int) { }
    void dumpAll() { }

    [[nodiscard]] int _createThread(void* (*entry)(void*), const char* name, TarselTaskBase* task,
        void* argument, pthread_t* id, const pthread_attr_t* attributes);
    int _waitTask(TarselTaskBase* task);
    [[nodiscard]] int _waitAll(int32_t ms);

    static TarselThreadManager* mInstance;
    static TarselRecursiveMutex mStaticLock;

private:
    TarselMutex lock_;
    std::list<TarselThreadDescriptorPtr> registry_;
};

#endif
