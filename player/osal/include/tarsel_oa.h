// The media engine's OS abstraction: buffered file access behind an abstract interface, raw
// mutex and condition handles, a nine-slot ring queue, a counting signal, a thread handle, a
// millisecond sleep, a debug print and a memory probe. None of it holds engine state.
#ifndef PLAYER_OSAL_TARSEL_OA_H
#define PLAYER_OSAL_TARSEL_OA_H

#include "zjx/base/export.h"

#include <pthread.h>

#include <cstdint>

enum TARSEL_FILE_OP { TARSEL_FILE_READ = 0, TARSEL_FILE_WRITE = 1, TARSEL_FILE_APPEND = 2 };
enum TARSEL_SEEK_FLAG { TARSEL_SEEK_SET = 0, TARSEL_SEEK_CUR = 1, TARSEL_SEEK_END = 2 };

using TarselFileHandle = void*;

class ZJX_EXPORT TarselOA_FILE {
public:
    virtual ~TarselOA_FILE();
    virtual int fileIsExist(const char* path) = 0;
    virtual TarselFileHandle fileCreate(const char* path, TARSEL_FILE_OP op, int64_t size) = 0;
    virtual TarselFileHandle fileOpen(const char* path, TARSEL_FILE_OP op, int64_t size) = 0;
    virtual TarselFileHandle fileOpen(int fd, TARSEL_FILE_OP op, int64_t size) = 0;
    virtual int fileClose(TarselFileHandle handle) = 0;
    [[nodiscard]] virtual int fileRemove(const char* path) = 0;
    virtual int64_t fileRead(TarselFileHandle handle, void* buffer, int64_t size) = 0;
    virtual int64_t fileWrite(TarselFileHandle handle, const void* buffer, int64_t size) = 0;
    virtual int64_t fileSeek(TarselFileHandle handle, TARSEL_SEEK_FLAG origin, int64_t offset) = 0;
    virtual int64_t fileGetSize(TarselFileHandle handle) = 0;
    virtual int64_t fileGetSize(const char* path) = 0;
    virtual char* fileGetLine(char* buffer, int length, TarselFileHandle handle) = 0;
    virtual int fileEOF(TarselFileHandle handle) = 0;
    virtual int fileDup(int fd) = 0;
    virtual int fileDupClose(int fd) = 0;
};

class ZJX_EXPORT TarselOA_FILE_Linux : public TarselOA_FILE {
public:
    ~TarselOA_FILE_Linux() override;
    int fileIsExist(const char* path) override;
    TarselFileHandle fileCreate(const char* path, TARSEL_FILE_OP op, int64_t size) override;
    TarselFileHandle fileOpen(const char* path, TARSEL_FILE_OP op, int64_t size) override;
    TarselFileHandle fileOpen(int fd, TARSEL_FILE_OP op, int64_t size) override;
    int fileClose(TarselFileHandle handle) override;
    [[nodiscard]] int fileRemove(const char* path) override;
    int64_t fileRead(TarselFileHandle handle, void* buffer, int64_t size) override;
    int64_t fileWrite(TarselFileHandle handle, const void* buffer, int64_t size) override;
    int64_t fileSeek(TarselFileHandle handle, TARSEL_SEEK_FLAG origin, int64_t offset) override;
    int64_t fileGetSize(TarselFileHandle handle) override;
    int64_t fileGetSize(const char* path) override;
    char* fileGetLine(char* buffer, int length, TarselFileHandle handle) override;
    int fileEOF(TarselFileHandle handle) override;
    int fileDup(int fd) override;
    int fileDupClose(int fd) override;
};

class ZJX_EXPORT TarselOA_FILE_Factory {
public:
    static TarselOA_FILE* CreateFileIO();
};

using TarselRawMutex = pthread_mutex_t*;
using TarselRawCond = pthread_cond_t*;

class ZJX_EXPORT TarselOA_MUTEX {
public:
    virtual ~TarselOA_MUTEX();
    TarselRawMutex mutexCreate(const pthread_mutexattr_t* attributes);
    int mutexFree(TarselRawMutex handle);
    int mutexLock(TarselRawMutex handle);
    int mutexUnlock(TarselRawMutex handle);
};

class ZJX_EXPORT TarselOA_COND {
public:
    virtual ~TarselOA_COND();
    TarselRawCond condCreate(const pthread_condattr_t* attributes);
    int condFree(TarselRawCond handle);
    int condWait(TarselRawCond condition, TarselRawMutex mutex);
    int condSignal(TarselRawCond handle);
    int condBroadcast(TarselRawCond handle);
};

// A ring of nine slots for one producer and one consumer.
class ZJX_EXPORT TarselOA_QUEUE {
public:
    TarselOA_QUEUE();
    virtual ~TarselOA_QUEUE();
    [[nodiscard]] int queueInit();
    [[nodiscard]] int queueSet(void* item);
    void* queueGet();
    int queueGetNumItem();
    int queueDeInit();

private:
    struct Slot {
        Slot* next;
        void* item;
    };
    static constexpr int kSlots = 9;
    TarselOA_MUTEX* mutex_ = nullptr;
    Slot* head_ = nullptr;
    Slot* tail_ = nullptr;
    int32_t count_ = 0;
    TarselRawMutex raw_mutex_ = nullptr;
};

class ZJX_EXPORT TarselOA_SIG {
public:
    TarselOA_SIG();
    virtual ~TarselOA_SIG();
    [[nodiscard]] int signalInit();
    int signalDeInit();
    int signalUp();
    int signalDown();
    int signalPost();
    [[nodiscard]] int signalWait();
    int signalReset();

private:
    struct Record {
        TarselRawCond cond;
        TarselRawMutex mutex;
        int32_t count;
    };
    Record* sig_ = nullptr;
    TarselOA_COND* cond_ = nullptr;
    TarselOA_MUTEX* mutex_ = nullptr;
};

class ZJX_EXPORT TarselOA_THREAD {
public:
    virtual ~TarselOA_THREAD();
    [[nodiscard]] int create(void* (*entry)(void*), void* argument);
    [[nodiscard]] int join(void** result);
    [[nodiscard]] int start();
    [[nodiscard]] int stop();

private:
    pthread_t* thread_ = nullptr;
};

class ZJX_EXPORT TarselOA_UTIL {
public:
    virtual ~TarselOA_UTIL();
    static void sleep(unsigned long milliseconds);
    static void debugPrintf(int sw, const char* tag, const char* function, int line,
        const char* format, ...) __attribute__((format(printf, 5, 6)));
};

// The process's proportional memory use in kilobytes.
ZJX_EXPORT uint32_t TarselOA_GetCurrentMemorySize();
// The same count over any smaps-format file (0 when it cannot be opened).
uint32_t TarselOA_SumPss(const char* path);

#endif
