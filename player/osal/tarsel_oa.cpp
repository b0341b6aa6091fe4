// The engine's C library layer: every file, lock and sleep of the engine goes through here.
#include "tarsel_oa.h"

#include "zjx/base/clock.h"

#include <android/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define OA_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "SYSTEM", __VA_ARGS__)

namespace {

const char* open_mode(TARSEL_FILE_OP op)
{
    switch (op) {
    case TARSEL_FILE_READ:
        return "rb";
    case TARSEL_FILE_WRITE:
        return "wb";
    case TARSEL_FILE_APPEND:
        return "ab";
    }
    return nullptr;
}

FILE* stream(TarselFileHandle handle) { return static_cast<FILE*>(handle); }

} // namespace

TarselOA_FILE::~TarselOA_FILE() = default;
TarselOA_FILE_Linux::~TarselOA_FILE_Linux() = default;

TarselOA_FILE* TarselOA_FILE_Factory::CreateFileIO() { return new TarselOA_FILE_Linux(); }

int TarselOA_FILE_Linux::fileIsExist(const char* path)
{
    if (path == nullptr) {
        return 0;
    }
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        return 0;
    }
    fclose(f);
    return 1;
}

TarselFileHandle TarselOA_FILE_Linux::fileCreate(const char* path, TARSEL_FILE_OP op, int64_t)
{
    const char* mode = open_mode(op);
    if (path == nullptr || mode == nullptr) {
        return nullptr;
    }
    return fopen(path, mode);
}

TarselFileHandle TarselOA_FILE_Linux::fileOpen(const char* path, TARSEL_FILE_OP op, int64_t size)
{
    return fileCreate(path, op, size);
}

TarselFileHandle TarselOA_FILE_Linux::fileOpen(int fd, TARSEL_FILE_OP op, int64_t)
{
    const char* mode = open_mode(op);
    if (mode == nullptr) {
        return nullptr;
    }
    return fdopen(fd, mode);
}

int TarselOA_FILE_Linux::fileClose(TarselFileHandle handle)
{
    if (handle == nullptr) {
        return 1;
    }
    return fclose(stream(handle)) == 0 ? 1 : 0;
}

int TarselOA_FILE_Linux::fileRemove(const char* path)
{
    if (path == nullptr) {
        return 0;
    }
    return remove(path) == 0 ? 1 : 0;
}

int64_t TarselOA_FILE_Linux::fileRead(TarselFileHandle handle, void* buffer, int64_t size)
{
    if (handle == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(fread(buffer, 1, static_cast<uint32_t>(size), stream(handle)));
}

int64_t TarselOA_FILE_Linux::fileWrite(TarselFileHandle handle, const void* buffer, int64_t size)
{
    if (handle == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(fwrite(buffer, 1, static_cast<uint32_t>(size), stream(handle)));
}

int64_t TarselOA_FILE_Linux::fileSeek(
    TarselFileHandle handle, TARSEL_SEEK_FLAG origin, int64_t offset)
{
    if (handle == nullptr) {
        return -1;
    }
    int whence;
    switch (origin) {
    case TARSEL_SEEK_SET:
        whence = SEEK_SET;
        break;
    case TARSEL_SEEK_CUR:
        whence = SEEK_CUR;
        break;
    case TARSEL_SEEK_END:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    return fseek(stream(handle), static_cast<long>(offset), whence);
}

int64_t TarselOA_FILE_Linux::fileGetSize(TarselFileHandle handle)
{
    if (handle == nullptr) {
        return -1;
    }
    struct stat st { };
    if (fstat(fileno(stream(handle)), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

int64_t TarselOA_FILE_Linux::fileGetSize(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    struct stat st { };
    if (stat(path, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

char* TarselOA_FILE_Linux::fileGetLine(char* buffer, int length, TarselFileHandle handle)
{
    if (handle == nullptr || buffer == nullptr || length <= 0) {
        return nullptr;
    }
    return fgets(buffer, length, stream(handle));
}

int TarselOA_FILE_Linux::fileEOF(TarselFileHandle handle)
{
    if (handle == nullptr) {
        return 1;
    }
    return feof(stream(handle)) != 0 ? 1 : 0;
}

int TarselOA_FILE_Linux::fileDup(int fd) { return dup(fd); }

int TarselOA_FILE_Linux::fileDupClose(int fd)
{
    if (fd == 0) {
        return 1;
    }
    return close(fd) == 0 ? 1 : 0; // raw: the OS layer's interface hands the number in
}

TarselOA_MUTEX::~TarselOA_MUTEX() = default;

TarselRawMutex TarselOA_MUTEX::mutexCreate(const pthread_mutexattr_t* attributes)
{
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(m, attributes) != 0) {
        free(m);
        return nullptr;
    }
    return m;
}

int TarselOA_MUTEX::mutexFree(TarselRawMutex handle)
{
    if (handle == nullptr) {
        return 1;
    }
    int result = pthread_mutex_destroy(handle);
    free(handle);
    return result;
}

int TarselOA_MUTEX::mutexLock(TarselRawMutex handle)
{
    return handle == nullptr ? 1 : pthread_mutex_lock(handle);
}

int TarselOA_MUTEX::mutexUnlock(TarselRawMutex handle)
{
    return handle == nullptr ? 1 : pthread_mutex_unlock(handle);
}

TarselOA_COND::~TarselOA_COND() = default;

TarselRawCond TarselOA_COND::condCreate(const pthread_condattr_t* attributes)
{
    auto* c = static_cast<pthread_cond_t*>(malloc(sizeof(pthread_cond_t)));
    if (c == nullptr) {
        return nullptr;
    }
    if (pthread_cond_init(c, attributes) != 0) {
        free(c);
        return nullptr;
    }
    return c;
}

int TarselOA_COND::condFree(TarselRawCond handle)
{
    if (handle == nullptr) {
        return 1;
    }
    int result = pthread_cond_destroy(handle);
    free(handle);
    return result;
}

int TarselOA_COND::condWait(TarselRawCond condition, TarselRawMutex mutex)
{
    return condition == nullptr ? 1 : pthread_cond_wait(condition, mutex);
}

int TarselOA_COND::condSignal(TarselRawCond handle)
{
    return handle == nullptr ? 1 : pthread_cond_signal(handle);
}

int TarselOA_COND::condBroadcast(TarselRawCond handle)
{
    return handle == nullptr ? 1 : pthread_cond_broadcast(handle);
}

TarselOA_QUEUE::TarselOA_QUEUE() = default;

TarselOA_QUEUE::~TarselOA_QUEUE() { delete mutex_; }

int TarselOA_QUEUE::queueInit()
{
    mutex_ = new TarselOA_MUTEX();
    raw_mutex_ = mutex_->mutexCreate(nullptr);
    if (raw_mutex_ == nullptr) {
        return -1;
    }
    head_ = static_cast<Slot*>(calloc(1, sizeof(Slot)));
    if (head_ == nullptr) {
        OA_LOG("[queueInit] m_QueueHandle.pHead is NULL \n");
        return -1;
    }
    tail_ = head_;
    count_ = 0;
    Slot* last = head_;
    for (int i = 1; i < kSlots; ++i) {
        auto* slot = static_cast<Slot*>(calloc(1, sizeof(Slot)));
        if (slot == nullptr) {
            Slot* s = head_;
            while (s != nullptr) {
                Slot* next = s->next;
                free(s);
                s = next;
            }
            head_ = tail_ = nullptr;
            OA_LOG("[queueInit] pNewItem is NULL \n");
            return -1;
        }
        last->next = slot;
        last = slot;
    }
    last->next = head_;
    return 0;
}

int TarselOA_QUEUE::queueSet(void* item)
{
    if (tail_ == nullptr || tail_->item != nullptr) {
        OA_LOG("[queueSet] m_QueueHandle.pTail->pData is not NULL \n");
        return -1;
    }
    mutex_->mutexLock(raw_mutex_);
    tail_->item = item;
    ++count_;
    tail_ = tail_->next;
    mutex_->mutexUnlock(raw_mutex_);
    return 0;
}

void* TarselOA_QUEUE::queueGet()
{
    if (head_ == nullptr || head_->item == nullptr) {
        OA_LOG("[queueGet] m_QueueHandle.pHead->pData is NULL \n");
        return nullptr;
    }
    mutex_->mutexLock(raw_mutex_);
    void* item = head_->item;
    head_->item = nullptr;
    --count_;
    head_ = head_->next;
    mutex_->mutexUnlock(raw_mutex_);
    return item;
}

int TarselOA_QUEUE::queueGetNumItem()
{
    if (mutex_ == nullptr) {
        return 0;
    }
    mutex_->mutexLock(raw_mutex_);
    int n = count_;
    mutex_->mutexUnlock(raw_mutex_);
    return n;
}

int TarselOA_QUEUE::queueDeInit()
{
    if (head_ != nullptr) {
        Slot* s = head_;
        for (int i = 0; i < kSlots; ++i) {
            Slot* next = s->next;
            free(s);
            s = next;
        }
        head_ = tail_ = nullptr;
    }
    if (mutex_ == nullptr) {
        return 1;
    }
    int result = mutex_->mutexFree(raw_mutex_);
    raw_mutex_ = nullptr;
    return result;
}

TarselOA_SIG::TarselOA_SIG()
{
    cond_ = new TarselOA_COND();
    mutex_ = new TarselOA_MUTEX();
    sig_ = static_cast<Record*>(calloc(1, sizeof(Record)));
    if (sig_ == nullptr) {
        OA_LOG("TarselOA_SIG : m_pSig creation fail \n");
    }
}

TarselOA_SIG::~TarselOA_SIG()
{
    free(sig_);
    delete cond_;
    delete mutex_;
}

int TarselOA_SIG::signalInit()
{
    if (sig_ == nullptr) {
        return -1;
    }
    if (sig_->cond != nullptr) {
        cond_->condFree(sig_->cond);
        sig_->cond = nullptr;
    }
    if (sig_->mutex != nullptr) {
        mutex_->mutexFree(sig_->mutex);
        sig_->mutex = nullptr;
    }
    sig_->cond = cond_->condCreate(nullptr);
    if (sig_->cond == nullptr) {
        OA_LOG("[signalInit] condCreate is fail =%d \n ", -1);
        return -1;
    }
    sig_->mutex = mutex_->mutexCreate(nullptr);
    if (sig_->mutex == nullptr) {
        OA_LOG("[signalInit] mutexCreate is fail =%d \n ", -1);
        return -1;
    }
    sig_->count = 0;
    return 0;
}

int TarselOA_SIG::signalDeInit()
{
    if (sig_ == nullptr) {
        return -1;
    }
    cond_->condFree(sig_->cond);
    mutex_->mutexFree(sig_->mutex);
    sig_->cond = nullptr;
    sig_->mutex = nullptr;
    return 0;
}

int TarselOA_SIG::signalUp()
{
    if (sig_ == nullptr) {
        return -1;
    }
    mutex_->mutexLock(sig_->mutex);
    ++sig_->count;
    cond_->condSignal(sig_->cond);
    mutex_->mutexUnlock(sig_->mutex);
    return 0;
}

int TarselOA_SIG::signalDown()
{
    // Without its handles (before signalInit, after signalDeInit) there is nothing to wait on:
    // the wait would return at once, again and again.
    if (sig_ == nullptr || sig_->cond == nullptr || sig_->mutex == nullptr) {
        return -1;
    }
    mutex_->mutexLock(sig_->mutex);
    while (sig_->count == 0) {
        cond_->condWait(sig_->cond, sig_->mutex);
    }
    --sig_->count;
    mutex_->mutexUnlock(sig_->mutex);
    return 0;
}

int TarselOA_SIG::signalPost()
{
    if (sig_ == nullptr) {
        return -1;
    }
    mutex_->mutexLock(sig_->mutex);
    cond_->condSignal(sig_->cond);
    sig_->count = 0;
    mutex_->mutexUnlock(sig_->mutex);
    return 0;
}

int TarselOA_SIG::signalWait()
{
    if (sig_ == nullptr || sig_->cond == nullptr || sig_->mutex == nullptr) {
        return -1;
    }
    mutex_->mutexLock(sig_->mutex);
    sig_->count = 1;
    cond_->condWait(sig_->cond, sig_->mutex);
    mutex_->mutexUnlock(sig_->mutex);
    return 0;
}

int TarselOA_SIG::signalReset()
{
    if (sig_ == nullptr) {
        return -1;
    }
    mutex_->mutexLock(sig_->mutex);
    sig_->count = 0;
    mutex_->mutexUnlock(sig_->mutex);
    return 0;
}

TarselOA_THREAD::~TarselOA_THREAD() { free(thread_); }

// Whatever the outcome, the object afterwards holds only the thread this call started: after
// a failure it holds none, and join reports that rather than joining an earlier thread.
int TarselOA_THREAD::create(void* (*entry)(void*), void* argument)
{
    free(thread_);
    thread_ = nullptr;
    auto* t = static_cast<pthread_t*>(malloc(sizeof(pthread_t)));
    if (t == nullptr) {
        return 1;
    }
    if (pthread_create(t, nullptr, entry, argument) != 0) {
        free(t);
        return 1;
    }
    thread_ = t;
    return 0;
}

int TarselOA_THREAD::join(void** result)
{
    if (thread_ == nullptr) {
        return 1;
    }
    return pthread_join(*thread_, result) == 0 ? 0 : 1;
}

int TarselOA_THREAD::start() { return 0; }
int TarselOA_THREAD::stop() { return 0; }

TarselOA_UTIL::~TarselOA_UTIL() = default;

// Milliseconds of engine time; the real wait follows the process's time scale.
void TarselOA_UTIL::sleep(unsigned long milliseconds)
{
    int64_t real = zjx::real_wait_ms(static_cast<int64_t>(milliseconds));
    usleep(static_cast<useconds_t>(real * 1000));
}

void TarselOA_UTIL::debugPrintf(
    int sw, const char* tag, const char* function, int line, const char* format, ...)
{
    if (sw != 0) {
        return;
    }
    char message[1024];
    memset(message, 0, sizeof message);
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    printf("[%s]%s(%d) : %s\n", tag, function, line, message);
    fflush(stdout);
}

uint32_t TarselOA_SumPss(const char* path)
{
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        return 0;
    }
    char line[256];
    long long sum = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        long long kb = 0;
        if (sscanf(line, "Pss: %lld kB", &kb) == 1) {
            sum += kb;
        }
    }
    fclose(f);
    return static_cast<uint32_t>(sum);
}

uint32_t TarselOA_GetCurrentMemorySize()
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", static_cast<int>(getpid()));
    return TarselOA_SumPss(path);
}
