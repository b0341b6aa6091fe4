// The single AT channel of the client library. Each at_open sets up a fresh channel context;
// the reader thread shares ownership of it, so that a closed context (and its line buffer)
// lives exactly as long as its reader still uses it, and a late reader can never touch the
// context of a later open. The reader reads a duplicate of the device descriptor and is woken
// by an event descriptor when the channel closes, so it never reads a closed (and possibly
// reused) descriptor number.
#include "atc_channel.h"
#include "at_io.h"

#include "at_loggable.h"
#include "at_tok.h"
#include "atc_line_reader.h"
#include "atc_log.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kHandshakeTries = 8;
constexpr long kHandshakeTimeoutMs = 250;

constexpr int kReaderEndWaitMs = 1000;

// Told by a reader thread when it no longer uses its context, so that at_close can return
// only once the channel's reader is gone.
struct ReaderEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void signal()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
    bool wait(int timeout_ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended; });
    }
};

struct AtcContext {
    AtcContext()
    {
        pthread_condattr_t monotonic;
        pthread_condattr_init(&monotonic);
        pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
        pthread_cond_init(&commandCond, &monotonic);
        pthread_condattr_destroy(&monotonic);
        pthread_mutex_init(&commandMutex, nullptr);
    }
    ~AtcContext()
    {
        if (pending != nullptr) {
            at_response_free(pending);
        }
        pthread_cond_destroy(&commandCond);
        pthread_mutex_destroy(&commandMutex);
    }
    AtcContext(const AtcContext&) = delete;
    AtcContext& operator=(const AtcContext&) = delete;

    // Guarded by commandMutex.
    int id = 0;        // 0 while open, -1 after close
    zjx::unique_fd fd; // the device, not open when closed
    AtCommandType type = NO_RESULT;
    const char* responsePrefix = nullptr;
    AtCmdResult* pending = nullptr;    // present while a command waits
    AtResultLine** lastLine = nullptr; // where the next intermediate line goes
    bool readerClosed = false;

    // Set by at_open before the reader starts.
    zjx::unique_fd readerFd;  // the reader's own duplicate of the device
    zjx::unique_fd stopEvent; // written by at_close to wake the reader
    ATUnsolHandler unsolHandler = nullptr;
    ATChannelCallback onTimeout = nullptr;
    ATChannelCallback onReaderClosed = nullptr;

    pthread_mutex_t commandMutex;
    pthread_cond_t commandCond;
    // Serialises senders: a command issued while another waits blocks until that one ends.
    std::mutex senderMutex;
    AtcLineReader lines; // used by the reader thread only
    std::shared_ptr<struct ReaderEnd> readerEnd = std::make_shared<ReaderEnd>();
};

std::mutex s_contextLock;
std::shared_ptr<AtcContext> s_context; // the channel of the latest at_open

// The context whose reader runs on this thread (none on other threads).
thread_local AtcContext* t_readerContext = nullptr;

// Live reader threads; never destroyed, as a reader may still end while the process exits.
struct ReaderCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};
ReaderCount& readers()
{
    static ReaderCount* count = new ReaderCount;
    return *count;
}

std::shared_ptr<AtcContext> currentContext()
{
    std::lock_guard<std::mutex> lock(s_contextLock);
    return s_context;
}

// Text for the log: the parameters of commands that carry a PIN, PUK or password left out.
std::string loggable(const char* text)
{
    if (text == nullptr) {
        return "(null)";
    }
    return std::string(text, at_loggable_length(text));
}

void clearPending(AtcContext* ctx)
{
    if (ctx->pending != nullptr) {
        at_response_free(ctx->pending);
    }
    ctx->pending = nullptr;
    ctx->lastLine = nullptr;
    ctx->type = NO_RESULT;
    ctx->responsePrefix = nullptr;
}

// Steps of one command under the command mutex: write it, then wait for its final response
// (timeoutMs 0: without a time-out) or the close of the reader.
int sendNoLock(AtcContext* ctx, const char* command, AtCommandType type, const char* prefix,
    long timeoutMs, AtCmdResult** p_result)
{
    if (ctx->pending != nullptr) {
        ATC_LOGE("%s ERROR %d", "at_send_command_full_nolock", AT_ERROR_COMMAND_PENDING);
        return AT_ERROR_COMMAND_PENDING;
    }
    if (ctx->fd < 0 || ctx->readerClosed) {
        ATC_LOGE("%s ERROR %d", "writeline", AT_ERROR_CHANNEL_CLOSED);
        return AT_ERROR_CHANNEL_CLOSED;
    }
    if (command == nullptr) {
        ATC_LOGE("%s ERROR, no command", "writeline");
        return AT_ERROR_GENERIC;
    }
    ATC_LOGD("AT> %s\n", loggable(command).c_str());
    std::string line = std::string(command) + '\r';
    if (!zjx::WriteFully(ctx->fd, line.data(), line.size())) {
        ATC_LOGE("%s ERROR, write failed: %s", "writeline", strerror(errno));
        return AT_ERROR_GENERIC;
    }
    ctx->type = type;
    ctx->responsePrefix = prefix;
    ctx->pending = static_cast<AtCmdResult*>(calloc(1, sizeof(AtCmdResult)));
    if (ctx->pending == nullptr) {
        clearPending(ctx);
        return AT_ERROR_GENERIC;
    }
    ctx->lastLine = &ctx->pending->p_intermediates;
    timespec deadline = at_protocol_deadline(timeoutMs, CLOCK_MONOTONIC);
    while (ctx->pending->finalResponse == nullptr && !ctx->readerClosed) {
        if (timeoutMs <= 0) {
            pthread_cond_wait(&ctx->commandCond, &ctx->commandMutex);
        } else if (pthread_cond_timedwait(&ctx->commandCond, &ctx->commandMutex, &deadline)
                == ETIMEDOUT
            && ctx->pending->finalResponse == nullptr && !ctx->readerClosed) {
            ATC_LOGE("%s ERROR %d", "at_send_command_full_nolock", AT_ERROR_TIMEOUT);
            clearPending(ctx);
            return AT_ERROR_TIMEOUT;
        }
    }
    if (ctx->readerClosed) {
        ATC_LOGE("%s ERROR %d", "at_send_command_full_nolock", AT_ERROR_CHANNEL_CLOSED);
        clearPending(ctx);
        return AT_ERROR_CHANNEL_CLOSED;
    }
    if (p_result != nullptr) {
        *p_result = ctx->pending;
        ctx->pending = nullptr;
    }
    clearPending(ctx);
    return 0;
}

int sendCommand(
    const char* command, AtCommandType type, const char* prefix, AtCmdResult** p_outResponse)
{
    if (p_outResponse != nullptr) {
        *p_outResponse = nullptr;
    }
    if (t_readerContext != nullptr) {
        ATC_LOGE("%s ERROR %d", "at_send_command_full", AT_ERROR_INVALID_THREAD);
        return AT_ERROR_INVALID_THREAD;
    }
    std::shared_ptr<AtcContext> ctx = currentContext();
    if (ctx == nullptr) {
        ATC_LOGE("%s ERROR %d", "at_send_command_full", AT_ERROR_CHANNEL_CLOSED);
        return AT_ERROR_CHANNEL_CLOSED;
    }
    AtCmdResult* result = nullptr;
    int err;
    int id;
    ATChannelCallback onTimeout;
    {
        std::lock_guard<std::mutex> sender(ctx->senderMutex);
        pthread_mutex_lock(&ctx->commandMutex);
        err = sendNoLock(ctx.get(), command, type, prefix, 0, &result);
        id = ctx->id;
        onTimeout = ctx->onTimeout;
        pthread_mutex_unlock(&ctx->commandMutex);
    }
    if (err == AT_ERROR_TIMEOUT && onTimeout != nullptr) {
        onTimeout(id);
    }
    if (err == 0 && (type == NUMERIC || type == SINGLELINE) && result->success
        && result->p_intermediates == nullptr) {
        at_response_free(result);
        result = nullptr;
        err = AT_ERROR_INVALID_RESPONSE;
    }
    if (err == 0 && p_outResponse != nullptr) {
        *p_outResponse = result;
    } else if (result != nullptr) {
        at_response_free(result);
    }
    return err;
}

// Sorts one line of the device under the command mutex.
void processLine(AtcContext* ctx, const char* line)
{
    pthread_mutex_lock(&ctx->commandMutex);
    // A command whose final response arrived is complete even before its sender wakes up.
    if (ctx->pending == nullptr || ctx->pending->finalResponse != nullptr) {
        ATC_LOGD("%s: no command waits, line dropped", "processLine");
    } else if (isFinalResponseSuccess(line) || isFinalResponseError(line)) {
        ctx->pending->success = isFinalResponseSuccess(line) ? 1 : 0;
        ctx->pending->finalResponse = strdup(line);
        if (ctx->pending->finalResponse == nullptr) {
            ATC_LOGE("%s ERROR, no memory for the final response", "processLine");
        }
        pthread_cond_broadcast(&ctx->commandCond);
    } else {
        auto* entry = static_cast<AtResultLine*>(calloc(1, sizeof(AtResultLine)));
        char* copy = strdup(line);
        if (entry == nullptr || copy == nullptr) {
            free(entry);
            free(copy);
            ATC_LOGE("%s ERROR, no memory for an answer line", "processLine");
        } else {
            entry->line = copy;
            *ctx->lastLine = entry;
            ctx->lastLine = &entry->p_next;
        }
    }
    pthread_mutex_unlock(&ctx->commandMutex);
}

void* readerLoop(void* argument)
{
    std::unique_ptr<std::shared_ptr<AtcContext>> holder(
        static_cast<std::shared_ptr<AtcContext>*>(argument));
    std::shared_ptr<AtcContext> ctx = std::move(*holder);
    holder.reset();
    ATC_LOGD("%s START", "readerLoop");
    if (ctx == nullptr) {
        ATC_LOGE("%s ERROR, exit ATc is NULL", "readerLoop");
    } else {
        t_readerContext = ctx.get();
        pthread_mutex_lock(&ctx->commandMutex);
        int id = ctx->id;
        pthread_mutex_unlock(&ctx->commandMutex);
        if (id < 0) {
            ATC_LOGE("%s ERROR, exit ATc->_id = %d", "readerLoop", id);
        } else {
            for (;;) {
                ATC_LOGD("%s: try readline \n", "readerLoop");
                char* line = ctx->lines.readLine(ctx->readerFd.get(), ctx->stopEvent.get());
                if (line == nullptr) {
                    ATC_LOGD("%s: readline (NULL)\n", "readerLoop");
                    break;
                }
                ATC_LOGD("%s: readline %s\n", "readerLoop", loggable(line).c_str());
                processLine(ctx.get(), line);
            }
            pthread_mutex_lock(&ctx->commandMutex);
            ctx->readerClosed = true;
            id = ctx->id;
            ATChannelCallback onReaderClosed = ctx->onReaderClosed;
            pthread_cond_broadcast(&ctx->commandCond);
            pthread_mutex_unlock(&ctx->commandMutex);
            // A channel closed by its owner is not reported back to it.
            if (id >= 0 && onReaderClosed != nullptr) {
                onReaderClosed(id);
            }
        }
        t_readerContext = nullptr;
        std::shared_ptr<ReaderEnd> end = ctx->readerEnd;
        ctx.reset(); // the line buffer goes with the last owner
        end->signal();
    }
    std::lock_guard<std::mutex> lock(readers().mutex);
    readers().running--;
    readers().changed.notify_all();
    return nullptr;
}

// Closes one context: descriptor, flags, the waiting command and the reader.
void closeContext(AtcContext* ctx)
{
    pthread_mutex_lock(&ctx->commandMutex);
    ATC_LOGD("%s START, ATc->_fd = %d", "at_close", ctx->fd.get());
    zjx::unique_fd fd(std::move(ctx->fd));
    ctx->readerClosed = true;
    ctx->id = -1;
    pthread_cond_broadcast(&ctx->commandCond);
    pthread_mutex_unlock(&ctx->commandMutex);
    fd.reset();
    if (ctx->stopEvent >= 0) {
        uint64_t one = 1;
        if (write(ctx->stopEvent.get(), &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
            ATC_LOGE("%s ERROR, cannot wake the reader", "at_close");
        }
    }
    ATC_LOGD("%s END", "at_close");
}

} // namespace

extern "C" int at_open(
    int fd, ATUnsolHandler handler, ATChannelCallback onTimeout, ATChannelCallback onReaderClosed)
{
    if (fd < 0) {
        ATC_LOGE("%s ERROR, invalid descriptor %d", "at_open", fd);
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_contextLock);
    if (s_context != nullptr) {
        // One channel per process: an earlier channel still open is closed first.
        pthread_mutex_lock(&s_context->commandMutex);
        bool open = s_context->id >= 0;
        pthread_mutex_unlock(&s_context->commandMutex);
        if (open) {
            closeContext(s_context.get());
            s_context->readerEnd->wait(kReaderEndWaitMs);
        }
        s_context.reset();
    }
    auto ctx = std::make_shared<AtcContext>();
    ctx->readerFd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    ctx->stopEvent.reset(eventfd(0, EFD_CLOEXEC));
    if (ctx->readerFd < 0 || ctx->stopEvent < 0) {
        ATC_LOGE("%s ERROR, %s", "at_open", strerror(errno));
        return -1;
    }
    ctx->unsolHandler = handler;
    ctx->onTimeout = onTimeout;
    ctx->onReaderClosed = onReaderClosed;
    ctx->fd.reset(fd); // the channel owns the caller's descriptor once it is open

    auto* holder = new (std::nothrow) std::shared_ptr<AtcContext>(ctx);
    if (holder == nullptr) {
        [[maybe_unused]] const int kept = ctx->fd.release(); // the caller keeps it
        return -1;
    }
    {
        std::lock_guard<std::mutex> count(readers().mutex);
        readers().running++;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, readerLoop, holder);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        delete holder;
        {
            std::lock_guard<std::mutex> count(readers().mutex);
            readers().running--;
        }
        ctx->readerEnd->signal();
        [[maybe_unused]] const int kept = ctx->fd.release(); // the caller keeps it
        errno = err;
        perror("pthread_create");
        return -1;
    }
    s_context = ctx;
    ATC_LOGD("%s END, channel %d successfully initialized!", "at_open", 0);
    return 0;
}

extern "C" void at_close(void)
{
    // On a reader thread (the reader-closed callback) only that reader's own channel closes,
    // never one opened after it.
    if (t_readerContext != nullptr) {
        closeContext(t_readerContext);
        return;
    }
    std::shared_ptr<AtcContext> ctx = currentContext();
    if (ctx == nullptr) {
        ATC_LOGD("%s START, ATc->_fd = %d", "at_close", -1);
        ATC_LOGD("%s END", "at_close");
        return;
    }
    closeContext(ctx.get());
    // The reader leaves at once on the stop word; the bound only guards against a reader that
    // is held up elsewhere.
    if (!ctx->readerEnd->wait(kReaderEndWaitMs)) {
        ATC_LOGE("%s ERROR, the reader has not ended yet", "at_close");
    }
}

extern "C" int at_handshake(void)
{
    if (t_readerContext != nullptr) {
        ATC_LOGE("%s ERROR %d", "at_handshake", AT_ERROR_INVALID_THREAD);
        return AT_ERROR_INVALID_THREAD;
    }
    std::shared_ptr<AtcContext> ctx = currentContext();
    if (ctx == nullptr) {
        return AT_ERROR_CHANNEL_CLOSED;
    }
    std::lock_guard<std::mutex> sender(ctx->senderMutex);
    pthread_mutex_lock(&ctx->commandMutex);
    int err = AT_ERROR_GENERIC;
    for (int i = 0; i < kHandshakeTries; i++) {
        err = sendNoLock(ctx.get(), "ATE0Q0V1", NO_RESULT, nullptr, kHandshakeTimeoutMs, nullptr);
        if (err == 0) {
            // Lets late answers to the earlier tries arrive before the next command.
            const long pauseMs = zjx::real_wait_ms(kHandshakeTimeoutMs);
            timespec pause = {pauseMs / 1000, (pauseMs % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
            break;
        }
    }
    pthread_mutex_unlock(&ctx->commandMutex);
    return err;
}

extern "C" int at_send_command(const char* command, AtCmdResult** p_outResponse)
{
    return sendCommand(command, NO_RESULT, nullptr, p_outResponse);
}

extern "C" int at_send_command_singleline(
    const char* command, const char* responsePrefix, AtCmdResult** p_outResponse)
{
    return sendCommand(command, SINGLELINE, responsePrefix, p_outResponse);
}

extern "C" int at_send_command_numeric(const char* command, AtCmdResult** p_outResponse)
{
    return sendCommand(command, NUMERIC, nullptr, p_outResponse);
}

extern "C" int at_send_command_multiline(
    const char* command, const char* responsePrefix, AtCmdResult** p_outResponse)
{
    return sendCommand(command, MULTILINE, responsePrefix, p_outResponse);
}

extern "C" int ext_writeline(int fd, const char* line)
{
    if (fd < 0) {
        return AT_ERROR_CHANNEL_CLOSED;
    }
    if (line == nullptr) {
        return AT_ERROR_GENERIC;
    }
    ATC_LOGD("ATex> %s\n", loggable(line).c_str());
    if (!zjx::WriteFully(fd, line, strlen(line)) || !zjx::WriteFully(fd, "\r", 1)) {
        return AT_ERROR_GENERIC;
    }
    return 0;
}

extern "C" void AT_DUMP(const char* prefix, const char* data, int len)
{
    (void)prefix;
    if (data == nullptr) {
        return;
    }
    size_t length = len < 0 ? strlen(data) : static_cast<size_t>(len);
    std::string text(data, length);
    std::string shown = loggable(text.c_str());
    ATC_LOGD("%.*s", static_cast<int>(shown.size()), shown.data());
}

// reach-kept: test and demo hook, waits for the reader threads to end
bool atc_wait_readers_ended(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(readers().mutex);
    return readers().changed.wait_for(
        lock, std::chrono::milliseconds(timeout_ms), [] { return readers().running == 0; });
}
