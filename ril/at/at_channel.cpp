// AT channel layer: per-DLC reader threads, line sorting and the send functions. Lines are cut
// inside each channel's fixed read buffer (no allocation per byte); copies are made only for
// lines that go into a result. Commands that carry a PIN, PUK or password are logged only up to
// their "=", never with their parameters.
#define LOG_TAG "AT"

#include "at_channel.h"
#include "at_io.h"

#include "at_loggable.h"
#include "at_tok.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cutils/properties.h>
#include <fcntl.h>
#include <initializer_list>
#include <log/log.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

const char kTimeoutSwitch[] = "ril.ATCommandTimeout";
const char kWakeupWord[] = "Wakeup";
constexpr int kWakeupWordLength = 6;
constexpr int kHandshakeTries = 8;
constexpr long kHandshakeTimeoutMs = 250;
constexpr long kReaderStopWaitMs = 500;
constexpr int kMaxConsecutiveTimeouts = 3;

struct AtChannel {
    pthread_t readerThread{};
    bool readerRunning = false; // guarded by closeMutex
    std::atomic<int> fd{-1};    // raw: read by senders without a lock; at_close takes it to close
    ATUnsolHandler unsolHandler = nullptr;
    char buffer[MAX_AT_RESPONSE + 1] = {};
    char* readCursor = nullptr;
    pthread_mutex_t commandMutex;
    pthread_cond_t commandCond;
    AtCommandType type = NO_RESULT;
    const char* responsePrefix = nullptr;
    const char* smsPdu = nullptr;
    AtCmdResult* pending = nullptr;
    ATChannelCallback onTimeout = nullptr;
    std::atomic<ATChannelCallback> onReaderClosed{nullptr};
    std::atomic<int> readerClosed{0};
    int dlc = 0;
    zjx::unique_fd controlRead; // guarded by closeMutex
    zjx::unique_fd controlWrite;
    pthread_mutex_t closeMutex;
    pthread_cond_t closeCond;
    bool readerEnded = false; // guarded by closeMutex
    std::atomic<uint8_t> presentTimeouts{0};
    std::atomic<uint16_t> totalTimeouts{0};
    const char* pendingCommand = nullptr;
};

AtChannel* s_channels = nullptr;
int s_dlcCount = 0;
std::atomic<bool> s_restartRequested{false};
std::atomic<ATResetRequestHandler> s_resetHandler{nullptr};

AtChannel* channelAt(int dlc)
{
    if (s_channels == nullptr || dlc < 0 || dlc >= s_dlcCount) {
        return nullptr;
    }
    return &s_channels[dlc];
}

bool timeoutSwitchOn()
{
    char value[PROPERTY_VALUE_MAX];
    property_get(kTimeoutSwitch, value, "0");
    return strcmp(value, "1") == 0;
}

// The text of a command as it may appear in the log.
std::string loggableCommand(const char* command)
{
    if (command == nullptr) {
        return "(null)";
    }
    return std::string(command, at_loggable_length(command));
}

bool isReaderThread(AtChannel* ch)
{
    pthread_mutex_lock(&ch->closeMutex);
    bool mine = ch->readerRunning && pthread_equal(ch->readerThread, pthread_self());
    pthread_mutex_unlock(&ch->closeMutex);
    return mine;
}

// Writes the command and "\r\n" in one buffer. Called with the command mutex held.
int writeline(AtChannel* ch, const char* command)
{
    int fd = ch->fd.load();
    if (fd < 0 || ch->readerClosed.load() > 0) {
        ALOGE("dlc[%d] atchannel: writeline() end; AT_ERROR_CHANNEL_CLOSED", ch->dlc);
        return AT_ERROR_CHANNEL_CLOSED;
    }
    if (command == nullptr) {
        return AT_ERROR_GENERIC;
    }
    size_t length = strlen(command);
    if (length > MAX_AT_COMMAND) {
        ALOGE("dlc[%d] atchannel: writeline() len(%d) > MAX_AT_COMMAND(%d) exiting", ch->dlc,
            static_cast<int>(length), MAX_AT_COMMAND);
        return AT_ERROR_GENERIC;
    }
    ALOGD("AT[%d]> %s", ch->dlc, loggableCommand(command).c_str());
    char line[MAX_AT_COMMAND + 3];
    memcpy(line, command, length);
    memcpy(line + length, "\r\n", 2);
    if (!zjx::WriteFully(fd, line, length + 2)) {
        return AT_ERROR_GENERIC;
    }
    return 0;
}

// Writes the pending SMS PDU and Ctrl-Z after the modem's "> " prompt.
int writeCtrlZ(AtChannel* ch, const char* pdu)
{
    int fd = ch->fd.load();
    if (fd < 0 || ch->readerClosed.load() > 0) {
        return AT_ERROR_CHANNEL_CLOSED;
    }
    ALOGD("AT> %s^Z\n", pdu);
    std::string text = std::string(pdu) + '\x1a';
    return zjx::WriteFully(fd, text.data(), text.size()) ? 0 : AT_ERROR_GENERIC;
}

// "NO CARRIER" ends only a dial or a data-mode command (not the "=?" test form).
bool isNoCarrierFinalResponse(const char* command)
{
    if (command == nullptr) {
        return false;
    }
    if (strStartsWith(command, "ATD")) {
        return true;
    }
    for (const char* name : {"AT+CPROT", "AT+CGDATA", "AT+CGANS"}) {
        if (strStartsWith(command, name) && !strStartsWith(command + strlen(name), "=?")) {
            return true;
        }
    }
    return false;
}

void addIntermediate(AtChannel* ch, const char* line)
{
    auto* entry = static_cast<AtResultLine*>(malloc(sizeof(AtResultLine)));
    char* copy = strdup(line);
    if (entry == nullptr || copy == nullptr) {
        free(entry);
        free(copy);
        ALOGE("dlc[%d] atchannel: no memory for an answer line", ch->dlc);
        return;
    }
    // Kept newest first while the command runs; put in arrival order when handed over.
    entry->line = copy;
    entry->p_next = ch->pending->p_intermediates;
    ch->pending->p_intermediates = entry;
}

void handleFinalResponse(AtChannel* ch, const char* line)
{
    ch->pending->finalResponse = strdup(line);
    pthread_cond_broadcast(&ch->commandCond);
}

void handleUnsolicited(AtChannel* ch, const char* line)
{
    if (ch->unsolHandler != nullptr) {
        ch->unsolHandler(line, nullptr, ch->dlc);
    }
}

// Sorts one line into final response, answer line or unsolicited line.
void processLine(AtChannel* ch, const char* line)
{
    pthread_mutex_lock(&ch->commandMutex);
    // A command whose final response arrived is complete even before its sender wakes up.
    if (ch->pending == nullptr || ch->pending->finalResponse != nullptr) {
        handleUnsolicited(ch, line);
    } else if (isFinalResponseSuccess(line)) {
        ch->pending->success = 1;
        handleFinalResponse(ch, line);
    } else if (isFinalResponseError(line)) {
        if (strStartsWith(line, "NO CARRIER") && !isNoCarrierFinalResponse(ch->pendingCommand)) {
            handleUnsolicited(ch, line);
        } else {
            ch->pending->success = 0;
            handleFinalResponse(ch, line);
        }
    } else if (ch->smsPdu != nullptr && strcmp(line, "> ") == 0) {
        writeCtrlZ(ch, ch->smsPdu);
        ch->smsPdu = nullptr;
    } else {
        switch (ch->type) {
        case NO_RESULT:
            handleUnsolicited(ch, line);
            break;
        case NUMERIC:
            if (ch->pending->p_intermediates == nullptr && line[0] >= '0' && line[0] <= '9') {
                addIntermediate(ch, line);
            } else {
                handleUnsolicited(ch, line);
            }
            break;
        case SINGLELINE:
            if (ch->pending->p_intermediates == nullptr
                && strStartsWith(line, ch->responsePrefix)) {
                addIntermediate(ch, line);
            } else {
                handleUnsolicited(ch, line);
            }
            break;
        case MULTILINE:
            if (strStartsWith(line, ch->responsePrefix)) {
                addIntermediate(ch, line);
            } else {
                handleUnsolicited(ch, line);
            }
            break;
        default:
            ALOGE("Unsupported AT command type %d\n", ch->type);
            handleUnsolicited(ch, line);
            break;
        }
    }
    pthread_mutex_unlock(&ch->commandMutex);
}

void skipLineBreaks(char** cursor)
{
    while (**cursor == '\r' || **cursor == '\n') {
        (*cursor)++;
    }
}

// End of the line that starts at cur, or null when it is not complete yet.
char* findLineEnd(char* cur)
{
    // The SMS prompt: no line break follows it.
    if (cur[0] == '>' && cur[1] == ' ' && cur[2] == '\0') {
        return cur + 2;
    }
    char* scan = cur;
    // USSD text may hold line breaks: the line goes on to the end of its first quoted string.
    if (strStartsWith(cur, "+CUSD: 0") || strStartsWith(cur, "+CUSD: 1")) {
        char* open = strchr(cur, '"');
        if (open != nullptr) {
            char* close = strchr(open + 1, '"');
            if (close == nullptr) {
                return nullptr;
            }
            scan = close + 1;
        }
    }
    while (*scan != '\0' && *scan != '\r' && *scan != '\n') {
        scan++;
    }
    return *scan == '\0' ? nullptr : scan;
}

// The next line of the channel, cut in place in its buffer; null when the reader must end.
char* readline(AtChannel* ch, int controlFd)
{
    char* const buffer = ch->buffer;
    char* p_read = nullptr;
    char* p_eol = nullptr;

    if (*ch->readCursor == '\0') {
        ch->readCursor = buffer;
        buffer[0] = '\0';
        p_read = buffer;
    } else {
        skipLineBreaks(&ch->readCursor);
        p_eol = findLineEnd(ch->readCursor);
        if (p_eol == nullptr) {
            size_t length = strlen(ch->readCursor);
            memmove(buffer, ch->readCursor, length + 1);
            p_read = buffer + length;
            ch->readCursor = buffer;
        }
    }

    while (p_eol == nullptr) {
        if (*ch->readCursor == '\0') {
            // Only line breaks so far: start again at the front of the buffer.
            ch->readCursor = buffer;
            p_read = buffer;
            buffer[0] = '\0';
        }
        if (p_read - buffer >= MAX_AT_RESPONSE) {
            ALOGE("ERROR: Input line exceeded buffer\n");
            ch->readCursor = buffer;
            p_read = buffer;
            buffer[0] = '\0';
        }
        int fd = ch->fd.load();
        if (fd < 0) {
            return nullptr;
        }
        // A hang-up or an error on either descriptor counts as readable, as it does for select.
        pollfd watched[2] = {{fd, POLLIN, 0}, {controlFd, POLLIN, 0}};
        int ready = poll(watched, controlFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            ALOGE("dlc[%d] atchannel: readline(). select error %s", ch->dlc, strerror(errno));
            return nullptr;
        }
        if (controlFd >= 0 && watched[1].revents != 0) {
            ALOGD("dlc[%d] atchannel: readline(). Control fd is set. exiting from reader loop",
                ch->dlc);
            return nullptr;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        ssize_t count = read(fd, p_read, static_cast<size_t>(MAX_AT_RESPONSE - (p_read - buffer)));
        if (count > 0) {
            if (!timeoutSwitchOn()) {
                ch->presentTimeouts.store(0);
            }
            int nuls = 0;
            for (ssize_t i = 0; i < count; i++) {
                if (p_read[i] == '\0') {
                    p_read[i] = '\r';
                    nuls++;
                }
            }
            if (nuls > 0) {
                ALOGD("dlc[%d] atchannel: replaced %d NUL bytes", ch->dlc, nuls);
            }
            p_read[count] = '\0';
            skipLineBreaks(&ch->readCursor);
            p_eol = findLineEnd(ch->readCursor);
            p_read += count;
        } else if (count == 0) {
            ALOGD("atchannel: EOF reached");
            return nullptr;
        } else if (errno != EINTR) {
            ALOGD("atchannel: read error %s", strerror(errno));
            return nullptr;
        }
    }

    char* line = ch->readCursor;
    // The prompt "> " ends at the data's terminator: the cursor must not pass it.
    bool atEnd = *p_eol == '\0';
    *p_eol = '\0';
    ch->readCursor = atEnd ? p_eol : p_eol + 1;
    skipLineBreaks(&ch->readCursor);
    // A modem with echo on sends the command back: mask it as the command itself is masked.
    ALOGD("AT[%d]< %s", ch->dlc, loggableCommand(line).c_str());
    return line;
}

void onReaderClosed(AtChannel* ch)
{
    pthread_mutex_lock(&ch->closeMutex);
    ch->readerEnded = true;
    pthread_cond_broadcast(&ch->closeCond);
    pthread_mutex_unlock(&ch->closeMutex);

    pthread_mutex_lock(&ch->commandMutex);
    pthread_cond_broadcast(&ch->commandCond);
    pthread_mutex_unlock(&ch->commandMutex);

    ATChannelCallback callback = ch->onReaderClosed.load();
    if (callback != nullptr) {
        callback(ch->dlc);
    }

    pthread_mutex_lock(&ch->closeMutex);
    ch->readerRunning = false;
    pthread_cond_broadcast(&ch->closeCond);
    pthread_mutex_unlock(&ch->closeMutex);
}

void* readerLoop(void* argument)
{
    auto* ch = static_cast<AtChannel*>(argument);
    pthread_mutex_lock(&ch->closeMutex);
    ch->readerThread = pthread_self();
    int controlFd = ch->controlRead.get();
    pthread_mutex_unlock(&ch->closeMutex);

    if (channelAt(ch->dlc) != ch) {
        ALOGE("dlc[%d]: readerLoop: Invalid DLC no. Please check the input.", ch->dlc);
        return nullptr;
    }
    for (;;) {
        char* line = readline(ch, controlFd);
        if (line == nullptr) {
            break;
        }
        if (timeoutSwitchOn()) {
            ALOGD("Triggering AT Command Timeout............ril.AT_command_Timeout is 1");
            continue;
        }
        if (isSMSUnsolicited(line)) {
            char* first = strdup(line);
            if (first == nullptr) {
                continue;
            }
            char* pdu = nullptr;
            char* colon = strchr(first, ':');
            if (colon != nullptr && strlen(colon + 1) > 16) {
                char* text = colon + 1;
                skipWhiteSpace(&text);
                pdu = strdup(text);
            } else {
                char* second = readline(ch, controlFd);
                if (second == nullptr) {
                    free(first);
                    break;
                }
                pdu = strdup(second);
            }
            if (ch->unsolHandler != nullptr) {
                ch->unsolHandler(first, pdu, ch->dlc);
            }
            free(first);
            free(pdu);
        } else {
            processLine(ch, line);
        }
    }
    onReaderClosed(ch);
    return nullptr;
}

void clearPending(AtChannel* ch)
{
    if (ch->pending != nullptr) {
        at_response_free(ch->pending);
    }
    ch->pending = nullptr;
    ch->responsePrefix = nullptr;
    ch->smsPdu = nullptr;
    ch->pendingCommand = nullptr;
}

void reverseIntermediates(AtCmdResult* result)
{
    AtResultLine* reversed = nullptr;
    AtResultLine* line = result->p_intermediates;
    while (line != nullptr) {
        AtResultLine* next = line->p_next;
        line->p_next = reversed;
        reversed = line;
        line = next;
    }
    result->p_intermediates = reversed;
}

// One command with the command mutex held. A result is handed back only with a 0 return.
int sendFullNolock(AtChannel* ch, const char* command, AtCommandType type, const char* prefix,
    const char* pdu, long timeoutMs, AtCmdResult** p_outResponse)
{
    if (ch->pending != nullptr) {
        ALOGE("atchannel: cmd pending dlc[%d] command[%s]", ch->dlc,
            loggableCommand(command).c_str());
        return AT_ERROR_COMMAND_PENDING;
    }
    int err = writeline(ch, command);
    if (err != 0) {
        return err;
    }
    ch->type = type;
    ch->responsePrefix = prefix;
    ch->smsPdu = pdu;
    ch->pendingCommand = command;
    ch->pending = static_cast<AtCmdResult*>(calloc(1, sizeof(AtCmdResult)));
    if (ch->pending == nullptr) {
        clearPending(ch);
        return AT_ERROR_GENERIC;
    }
    if (type == NO_RESP) {
        ch->pending->success = 1;
        if (p_outResponse != nullptr) {
            *p_outResponse = ch->pending;
            ch->pending = nullptr;
        }
        clearPending(ch);
        return 0;
    }
    while (ch->pending->finalResponse == nullptr && ch->readerClosed.load() == 0) {
        // A wake-up without an answer waits the full time-out again.
        timespec deadline = at_protocol_deadline(timeoutMs, CLOCK_MONOTONIC);
        int rc = pthread_cond_timedwait(&ch->commandCond, &ch->commandMutex, &deadline);
        if (rc == ETIMEDOUT && ch->pending->finalResponse == nullptr
            && ch->readerClosed.load() == 0) {
            ALOGE("dlc[%d] atchannel: %s(): err = ETIMEDOUT cmd = %s, timeout = %ld ms", ch->dlc,
                "at_send_command_full_nolock", loggableCommand(command).c_str(), timeoutMs);
            clearPending(ch);
            return AT_ERROR_TIMEOUT;
        }
    }
    if (ch->readerClosed.load() != 0) {
        err = AT_ERROR_CHANNEL_CLOSED;
    } else {
        reverseIntermediates(ch->pending);
        if (p_outResponse != nullptr) {
            *p_outResponse = ch->pending;
            ch->pending = nullptr;
        }
    }
    clearPending(ch);
    return err;
}

void countTimeout(AtChannel* ch)
{
    if (s_restartRequested.load()) {
        return;
    }
    uint8_t present = static_cast<uint8_t>(ch->presentTimeouts.fetch_add(1) + 1);
    ch->totalTimeouts.fetch_add(1);
    std::string counts;
    for (int i = 0; i < s_dlcCount; i++) {
        char entry[48];
        snprintf(entry, sizeof(entry), " [%d]%d/%d", i, s_channels[i].presentTimeouts.load(),
            s_channels[i].totalTimeouts.load());
        counts += entry;
    }
    ALOGE("dlc[%d]: atchannel: timeout counts (present/total):%s", ch->dlc, counts.c_str());
    if (present < kMaxConsecutiveTimeouts) {
        return;
    }
    ALOGE("dlc[%d]: atchannel: at_send_command_full: Exceed maximum timeout = %d. call timeout "
          "handler.",
        ch->dlc, kMaxConsecutiveTimeouts);
    ALOGE("dlc[%d]: atchannel: at_send_command_full: restart RILD", ch->dlc);
    bool expected = false;
    if (!s_restartRequested.compare_exchange_strong(expected, true)) {
        return;
    }
    ATResetRequestHandler handler = s_resetHandler.load();
    if (handler != nullptr) {
        handler(1, ch->dlc);
    }
}

int sendFull(int dlc, const char* command, AtCommandType type, const char* prefix, const char* pdu,
    AtCmdResult** p_outResponse)
{
    if (p_outResponse != nullptr) {
        *p_outResponse = nullptr;
    }
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        ALOGE("dlc[%d] atchannel: no such channel", dlc);
        return AT_ERROR_GENERIC;
    }
    long timeoutMs = commandTimeoutFor(command);
    if (isReaderThread(ch)) {
        ALOGE("dlc[%d] atchannel: at_send_command_full() end; AT_ERROR_INVALID_THREAD", dlc);
        return AT_ERROR_INVALID_THREAD;
    }
    AtCmdResult* result = nullptr;
    pthread_mutex_lock(&ch->commandMutex);
    int err = sendFullNolock(ch, command, type, prefix, pdu, timeoutMs, &result);
    pthread_mutex_unlock(&ch->commandMutex);

    if (err == 0 && (type == NUMERIC || type == SINGLELINE) && result->success
        && result->p_intermediates == nullptr) {
        at_response_free(result);
        result = nullptr;
        err = AT_ERROR_INVALID_RESPONSE;
    }
    if (err == 0) {
        if (p_outResponse != nullptr) {
            *p_outResponse = result;
        } else {
            at_response_free(result);
        }
    }
    if (err == AT_ERROR_TIMEOUT) {
        countTimeout(ch);
    }
    return err;
}

void stopEarlierReader(AtChannel* ch)
{
    pthread_mutex_lock(&ch->closeMutex);
    if (ch->readerRunning && ch->controlWrite >= 0
        && !pthread_equal(ch->readerThread, pthread_self())) {
        if (write(ch->controlWrite.get(), kWakeupWord, kWakeupWordLength) == kWakeupWordLength) {
            timespec deadline = at_deadline_after(kReaderStopWaitMs, CLOCK_MONOTONIC);
            while (ch->readerRunning) {
                if (pthread_cond_timedwait(&ch->closeCond, &ch->closeMutex, &deadline)
                    == ETIMEDOUT) {
                    break;
                }
            }
        }
    }
    pthread_mutex_unlock(&ch->closeMutex);
}

void closeControlPipe(AtChannel* ch)
{
    ch->controlRead.reset();
    ch->controlWrite.reset();
}

} // namespace

extern "C" int InitAtChannelsTlsData(int dlcCount)
{
    if (dlcCount <= 0) {
        return -1;
    }
    if (s_channels != nullptr) {
        for (int i = 0; i < s_dlcCount; i++) {
            pthread_mutex_lock(&s_channels[i].closeMutex);
            bool running = s_channels[i].readerRunning;
            pthread_mutex_unlock(&s_channels[i].closeMutex);
            if (running) {
                ALOGE("InitAtChannelsTlsData: dlc[%d] reader still runs", i);
                return -1;
            }
        }
        for (int i = 0; i < s_dlcCount; i++) {
            AtChannel& ch = s_channels[i];
            closeControlPipe(&ch);
            pthread_mutex_destroy(&ch.commandMutex);
            pthread_cond_destroy(&ch.commandCond);
            pthread_mutex_destroy(&ch.closeMutex);
            pthread_cond_destroy(&ch.closeCond);
        }
        delete[] s_channels;
        s_channels = nullptr;
        s_dlcCount = 0;
    }
    auto* channels = new (std::nothrow) AtChannel[static_cast<size_t>(dlcCount)];
    if (channels == nullptr) {
        ALOGE("InitAtChannelsTlsData: (ERROR) Unable to allocate memory of size - %d",
            static_cast<int>(sizeof(AtChannel) * static_cast<size_t>(dlcCount)));
        return -1;
    }
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    for (int i = 0; i < dlcCount; i++) {
        AtChannel& ch = channels[i];
        ch.dlc = i;
        ch.readCursor = ch.buffer;
        pthread_mutex_init(&ch.commandMutex, nullptr);
        pthread_cond_init(&ch.commandCond, &monotonic);
        pthread_mutex_init(&ch.closeMutex, nullptr);
        pthread_cond_init(&ch.closeCond, &monotonic);
    }
    pthread_condattr_destroy(&monotonic);
    s_channels = channels;
    s_dlcCount = dlcCount;
    return 0;
}

extern "C" int at_open(int dlc, int fd, ATUnsolHandler handler)
{
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        ALOGE("dlc[%d] atchannel: at_open() invalid DLC", dlc);
        return -1;
    }
    stopEarlierReader(ch);

    pthread_mutex_lock(&ch->commandMutex);
    ch->fd.store(fd);
    ch->unsolHandler = handler;
    ch->readerClosed.store(0);
    ch->buffer[0] = '\0';
    ch->readCursor = ch->buffer;
    pthread_mutex_unlock(&ch->commandMutex);

    pthread_mutex_lock(&ch->closeMutex);
    closeControlPipe(ch);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ALOGE("dlc[%d] atchannel: at_open() control pipe error %s", dlc, strerror(errno));
        pthread_mutex_unlock(&ch->closeMutex);
        return -1;
    }
    ch->controlRead.reset(ends[0]);
    ch->controlWrite.reset(ends[1]);
    ch->readerEnded = false;
    ch->readerRunning = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, readerLoop, ch);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        ch->readerRunning = false;
        closeControlPipe(ch);
        pthread_mutex_unlock(&ch->closeMutex);
        ALOGE("dlc[%d] atchannel: at_open() pthread_create error, err:%d", dlc, err);
        errno = err;
        perror("pthread_create");
        return -1;
    }
    ch->readerThread = thread;
    pthread_mutex_unlock(&ch->closeMutex);
    return 0;
}

extern "C" void at_close(int dlc)
{
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        return;
    }
    // Wake a reader still waiting on the descriptor, so that it never reads a closed (and
    // possibly reused) descriptor number.
    pthread_mutex_lock(&ch->closeMutex);
    if (ch->readerRunning && ch->controlWrite >= 0
        && !pthread_equal(ch->readerThread, pthread_self())) {
        if (write(ch->controlWrite.get(), kWakeupWord, kWakeupWordLength) < 0) {
            ALOGE("dlc[%d] atchannel: at_close() cannot wake the reader", dlc);
        }
    }
    pthread_mutex_unlock(&ch->closeMutex);

    int fd = ch->fd.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
    pthread_mutex_lock(&ch->commandMutex);
    ch->readerClosed.store(1);
    pthread_cond_broadcast(&ch->commandCond);
    pthread_mutex_unlock(&ch->commandMutex);
}

extern "C" int at_handshake(int dlc)
{
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        return AT_ERROR_GENERIC;
    }
    if (isReaderThread(ch)) {
        return AT_ERROR_INVALID_THREAD;
    }
    int err = AT_ERROR_GENERIC;
    pthread_mutex_lock(&ch->commandMutex);
    for (int i = 0; i < kHandshakeTries; i++) {
        err = sendFullNolock(
            ch, "ATE0Q0V1", NO_RESULT, nullptr, nullptr, kHandshakeTimeoutMs, nullptr);
        if (err == 0) {
            // at_handshake_pause: let late answers to the earlier tries arrive.
            const long pauseMs = zjx::real_wait_ms(kHandshakeTimeoutMs);
            timespec pause = {pauseMs / 1000, (pauseMs % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
            break;
        }
    }
    pthread_mutex_unlock(&ch->commandMutex);
    return err;
}

extern "C" int at_send_command(int dlc, const char* command, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, NO_RESULT, nullptr, nullptr, p_outResponse);
}

extern "C" int at_send_command_numeric(int dlc, const char* command, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, NUMERIC, nullptr, nullptr, p_outResponse);
}

extern "C" int at_send_command_singleline(
    int dlc, const char* command, const char* responsePrefix, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, SINGLELINE, responsePrefix, nullptr, p_outResponse);
}

extern "C" int at_send_command_multiline(
    int dlc, const char* command, const char* responsePrefix, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, MULTILINE, responsePrefix, nullptr, p_outResponse);
}

extern "C" int at_send_command_sms(int dlc, const char* command, const char* pdu,
    const char* responsePrefix, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, SINGLELINE, responsePrefix, pdu, p_outResponse);
}

extern "C" int at_send_command_no_resp(int dlc, const char* command, AtCmdResult** p_outResponse)
{
    return sendFull(dlc, command, NO_RESP, nullptr, nullptr, p_outResponse);
}

extern "C" void at_set_on_timeout(int dlc, ATChannelCallback onTimeout)
{
    AtChannel* ch = channelAt(dlc);
    if (ch != nullptr) {
        ch->onTimeout = onTimeout;
    }
}

extern "C" void at_set_on_reader_closed(int dlc, ATChannelCallback onClose)
{
    AtChannel* ch = channelAt(dlc);
    if (ch != nullptr) {
        ch->onReaderClosed.store(onClose);
    }
}

extern "C" void at_set_on_cp_reset_request(ATResetRequestHandler handler)
{
    s_resetHandler.store(handler);
}

extern "C" int wakeupReadLooperOnRecovery(int dlc)
{
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        ALOGE("dlc[%d]: wakeupReadLooperOnRecovery: Invalid DLC no. Please check the input.", dlc);
        return -1;
    }
    pthread_mutex_lock(&ch->closeMutex);
    if (ch->controlWrite < 0) {
        pthread_mutex_unlock(&ch->closeMutex);
        return -1;
    }
    int result = 0;
    ssize_t put = write(ch->controlWrite.get(), kWakeupWord, kWakeupWordLength);
    if (put != kWakeupWordLength || ch->readerClosed.load() != 0) {
        int error = put < 0 ? errno : 0;
        ALOGE("dlc[%d]: wakeupReadLooperOnRecovery: unable to writewakeup message. errno - %d (%s)",
            dlc, error, strerror(error));
        result = -1;
    } else {
        timespec deadline = at_deadline_after(kReaderStopWaitMs, CLOCK_MONOTONIC);
        while (!ch->readerEnded) {
            if (pthread_cond_timedwait(&ch->closeCond, &ch->closeMutex, &deadline) == ETIMEDOUT) {
                break;
            }
        }
    }
    closeControlPipe(ch);
    pthread_mutex_unlock(&ch->closeMutex);
    return result;
}

extern "C" int ext_writeline(int fd, const char* text)
{
    if (fd < 0) {
        return -3;
    }
    if (text == nullptr) {
        return -1;
    }
    ALOGD("ATex> %s\n", loggableCommand(text).c_str());
    if (!zjx::WriteFully(fd, text, strlen(text)) || !zjx::WriteFully(fd, "\r", 1)) {
        return -1;
    }
    return 0;
}

extern "C" int commandTimeoutFor(const char* command)
{
    struct Rule {
        std::initializer_list<const char*> texts;
        int milliseconds;
    };
    static const Rule rules[] = {
        {{"AT+COPS", "AT+CPWD", "AT+CPBS", "AT+CPMS"}, 180000},
        {{"AT+CGACT"}, 160000},
        {{"AT+CGDATA", "AT+CGCMOD"}, 80000},
        {{"AT+XRAT", "AT+CUSD", "AT+CNMA"}, 60000},
        {{"AT+CFUN", "AT+CLCK", "AT+CLIR", "AT+CMGS", "AT+CCWA", "AT+CCFC", "AT+CHLD"}, 40000},
        {{"AT+VTS", "ATD"}, 10000},
        {{"AT+CREG"}, 20000},
        {{"AT+CPIN", "AT+XPINCNT", "AT+CRSM", "AT+CSIM", "AT+XUICC", "AT+CCHO", "AT+CCHC",
             "AT+CGLA", "AT+CRLA", "AT+CUAD", "AT+CSCA", "AT+CMGW", "AT+CSVM", "AT+CPBW", "AT+CPBF",
             "AT+CPBR", "AT+XPBS", "AT+CPUC", "AT+CAMM", "AT+CLEAR_CCM", "AT+CACM"},
            80000},
    };
    if (command == nullptr) {
        return 5000;
    }
    for (const Rule& rule : rules) {
        for (const char* text : rule.texts) {
            if (strstr(command, text) != nullptr) {
                return rule.milliseconds;
            }
        }
    }
    size_t length = strlen(command);
    if ((length > 0 && command[length - 1] == '?') || strstr(command, "AT+SATR") != nullptr) {
        return 6000;
    }
    return 5000;
}

// reach-kept: test hook, the per-channel time-out counters
extern "C" int at_get_timeout_counts(int dlc, uint8_t* present, uint16_t* total)
{
    AtChannel* ch = channelAt(dlc);
    if (ch == nullptr) {
        return -1;
    }
    if (present != nullptr) {
        *present = ch->presentTimeouts.load();
    }
    if (total != nullptr) {
        *total = ch->totalTimeouts.load();
    }
    return 0;
}
