// FIFO bridge state machine. A control word from the daemon moves the state away from
// relaying and reaches the application as a control request; the application's answer to it
// (OBEX success or service unavailable) goes back as the daemon's answer word and the state
// returns to relaying. Every word is recognised only when the read returned all its bytes.
#include "qxfifo_bridge.h"

#include "pcsync_fifo.h"
#include "zjx/base/fd.h"

#include <android/log.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char LOG_TAG[] = "qxFIFO/jni/jni_main";

// Raw atomics: the natives read them on their own threads; qxfifo_finalize takes them to close.
std::atomic<int> command_fifo{-1};
std::atomic<int> answer_fifo{-1};
std::atomic<int> state{QXFIFO_RELAYING};

constexpr uint8_t OBEX_SUCCESS = 0xA0;
constexpr uint8_t OBEX_SERVICE_UNAVAILABLE = 0xD3;

// The PC's own request lines, recognised like the daemon's start words.
constexpr PcSyncFifoWord AT_OBEX_UPPER{"AT$ZJAPP=1", 10};
constexpr PcSyncFifoWord AT_OBEX_LOWER{"at$zjapp=1", 10};
constexpr PcSyncFifoWord AT_UMS_UPPER{"AT$ZJAPP=2", 10};
constexpr PcSyncFifoWord AT_UMS_LOWER{"at$zjapp=2", 10};

bool starts(const uint8_t* bytes, int n, const PcSyncFifoWord& word)
{
    return pcsync_word_starts(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n), word);
}

void write_word(const PcSyncFifoWord& word)
{
    int fd = answer_fifo;
    if (fd >= 0 && write(fd, word.text, word.length) != static_cast<ssize_t>(word.length)) {
        __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG,
            "## QX LOG : answer word not written: %s\n", strerror(errno));
    }
}

} // namespace

void qxfifo_control_request(uint8_t event, uint8_t out[QXFIFO_CONTROL_REQUEST_BYTES])
{
    const uint8_t request[QXFIFO_CONTROL_REQUEST_BYTES]
        = {0x9F, 0x00, 0x07, 0xBD, 0x01, 0xBE, event};
    memcpy(out, request, sizeof(request));
}

int qxfifo_initialize()
{
    __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, "## QX LOG : initialize.\n\n");
    if (pcsync_create_fifo(PCSYNC_COMMAND_FIFO) != 0) {
        __android_log_print(
            ANDROID_LOG_VERBOSE, LOG_TAG, "## QXBT LOG : recv FIFO..create fail\n\n");
        return 0;
    }
    if (pcsync_create_fifo(PCSYNC_ANSWER_FIFO) != 0) {
        __android_log_print(
            ANDROID_LOG_VERBOSE, LOG_TAG, "## QXBT LOG : send FIFO..create fail\n\n");
        return 0;
    }
    int command = open(PCSYNC_COMMAND_FIFO, O_RDWR | O_CLOEXEC);
    command_fifo = command;
    if (command < 0) {
        __android_log_print(
            ANDROID_LOG_VERBOSE, LOG_TAG, "## QXBT LOG : recv FIFO..connect fail\n\n");
        return 0;
    }
    int answer = open(PCSYNC_ANSWER_FIFO, O_RDWR | O_CLOEXEC);
    answer_fifo = answer;
    if (answer < 0) {
        __android_log_print(
            ANDROID_LOG_VERBOSE, LOG_TAG, "## QXBT LOG : send FIFO..connect fail\n\n");
    }
    return 0;
}

int qxfifo_read(uint8_t* bytes, int count)
{
    __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, "## QX LOG : read from port bridge.\n\n");
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    int fd = command_fifo;
    int n = fd < 0 ? -1 : static_cast<int>(read(fd, bytes, static_cast<size_t>(count)));
    if (n < 2) {
        return n;
    }
    int event = 0;
    if (starts(bytes, n, PCSYNC_OBEX_START) || starts(bytes, n, AT_OBEX_UPPER)
        || starts(bytes, n, AT_OBEX_LOWER)) {
        state = QXFIFO_AWAIT_OBEX_ANSWER;
        event = QXFIFO_OBEX_REQUESTED;
    } else if (starts(bytes, n, PCSYNC_OBEX_STOP)) {
        state = QXFIFO_AWAIT_OBEX_ANSWER;
        event = QXFIFO_OBEX_STOPPED;
    } else if (starts(bytes, n, PCSYNC_UMS_START) || starts(bytes, n, AT_UMS_UPPER)
        || starts(bytes, n, AT_UMS_LOWER)) {
        state = QXFIFO_AWAIT_UMS_ANSWER;
        event = QXFIFO_UMS_REQUESTED;
    } else if (starts(bytes, n, PCSYNC_UMS_STOP)) {
        state = QXFIFO_AWAIT_UMS_ANSWER;
        event = QXFIFO_UMS_STOPPED;
    } else if (starts(bytes, n, PCSYNC_DEVICE_ERROR)) {
        int before = state.exchange(QXFIFO_PORT_FAILED);
        event = before == QXFIFO_AWAIT_OBEX_ANSWER ? QXFIFO_OBEX_STOPPED
            : before == QXFIFO_AWAIT_UMS_ANSWER    ? QXFIFO_UMS_STOPPED
                                                   : 0;
    }
    if (event == 0 || count < static_cast<int>(QXFIFO_CONTROL_REQUEST_BYTES)) {
        return n;
    }
    qxfifo_control_request(static_cast<uint8_t>(event), bytes);
    return QXFIFO_CONTROL_REQUEST_BYTES;
}

void qxfifo_write(const uint8_t* bytes, int count)
{
    int current = state;
    __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG,
        "## QX LOG : write to port bridge. state:%d len:%d\n\n", current, count);
    if (count < 0) {
        return;
    }
    if (current == QXFIFO_RELAYING) {
        int fd = answer_fifo;
        if (fd >= 0) {
            // A full or failing FIFO drops the rest: the relay on the other side reads it again.
            zjx::WriteLimits limits;
            limits.deadline = std::chrono::milliseconds(0);
            (void)zjx::write_all(fd, bytes, static_cast<size_t>(count), limits);
        }
        return;
    }
    if (count < 1) {
        return;
    }
    const PcSyncFifoWord* word = nullptr;
    if (bytes[0] == OBEX_SUCCESS) {
        if (current == QXFIFO_AWAIT_UMS_ANSWER) {
            uint8_t verdict = count > 4 ? bytes[4] : 0;
            word = verdict == 1 ? &PCSYNC_RESPONSE
                : verdict == 3  ? &PCSYNC_RESPONSE_SDCARD_UNMOUNTED
                : verdict == 4  ? &PCSYNC_RESPONSE_SDCARD_BAD
                                : nullptr;
        } else {
            word = &PCSYNC_RESPONSE;
        }
    } else if (bytes[0] == OBEX_SERVICE_UNAVAILABLE) {
        word = &PCSYNC_RESPONSE;
    }
    if (word != nullptr) {
        write_word(*word);
        state = QXFIFO_RELAYING;
    }
}

void qxfifo_disconnected()
{
    __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, "## QX LOG : disconnected.\n\n");
    write_word(PCSYNC_OBEX_STOP);
}

void qxfifo_finalize()
{
    __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, "## QX LOG : finalize.\n\n");
    zjx::unique_fd command(command_fifo.exchange(-1));
    zjx::unique_fd answer(answer_fifo.exchange(-1));
    if (command >= 0) {
        const char wake = 0;
        ssize_t ignored = write(command.get(), &wake, 1);
        (void)ignored;
        command.reset();
    }
    answer.reset();
}
