// The five-operation client interface over the library's AT channel: opens the device as a
// raw terminal, sends each command (a query ending in "?" expects an answer line) and hands
// the whole answer to the client's callback as one text.
#include "zjx_atc.h"

#include "at_loggable.h"
#include "atc_channel.h"
#include "atc_log.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

static_assert(sizeof(int32_t) == 4 && offsetof(ZjxAtcResponse, success) == 0,
    "the answer record starts with its 32-bit success flag");

namespace {

std::atomic<ZjxAtcResponseCallback> s_callback{nullptr};
// Sum over the last answer's intermediate lines of their lengths plus 2; reset by each write.
std::atomic<int> s_responsesize{0};

const ZjxAtcInterface kInterface
    = {zjx_atc_open, zjx_atc_close, zjx_atc_write, zjx_atc_read, zjx_atc_set_rr_callback};

// The channel's time-out and reader-closed callback: the channel closes itself.
void closeChannel(int) { at_close(); }

void appendLoggable(std::string* shown, const char* line)
{
    shown->append(line, at_loggable_length(line));
}

// The answer text of a result, allocated with malloc for the callback; null without memory.
char* answerText(const AtCmdResult* result, int* responseSize)
{
    size_t textLength = 0;
    int size = 0;
    for (const AtResultLine* line = result->p_intermediates; line != nullptr; line = line->p_next) {
        size_t length = strlen(line->line);
        size += static_cast<int>(length) + 2;
        textLength += length + 1;
    }
    *responseSize = size;
    const char* finalResponse = result->finalResponse != nullptr ? result->finalResponse : "";
    textLength += strlen(finalResponse);
    // Sized from the whole text: the intermediate lines with their "\n", the final response
    // and the terminating NUL.
    char* text = static_cast<char*>(malloc(textLength + 1));
    if (text == nullptr) {
        return nullptr;
    }
    char* at = text;
    for (const AtResultLine* line = result->p_intermediates; line != nullptr; line = line->p_next) {
        size_t length = strlen(line->line);
        memcpy(at, line->line, length);
        at += length;
        *at++ = '\n';
    }
    memcpy(at, finalResponse, strlen(finalResponse) + 1);
    return text;
}

} // namespace

extern "C" const ZjxAtcInterface* zjx_atc_get_interface(void)
{
    ATC_CLIENT_LOG("%s START", __func__);
    return &kInterface;
}

extern "C" int zjx_atc_open(const char* path)
{
    ATC_CLIENT_LOG("%s START", __func__);
    s_responsesize.store(0);
    if (path == nullptr) {
        return 1;
    }
    // Not the controlling terminal: a device that goes away must not hang the process up.
    zjx::unique_fd fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd <= 0) {
        ATC_CLIENT_LOG("%s cannot open the device", __func__);
        return 1;
    }
    termios settings;
    if (tcgetattr(fd.get(), &settings) == 0) {
        settings.c_lflag = 0; // no echo, no canonical input, no signals
        tcsetattr(fd.get(), TCSANOW, &settings);
    }
    ATC_CLIENT_LOG("at_open START");
    if (at_open(fd.get(), nullptr, closeChannel, closeChannel) < 0) {
        return 1;
    }
    [[maybe_unused]] const int owned = fd.release(); // the open channel owns it now
    return 0;
}

extern "C" void zjx_atc_close(void) { at_close(); }

extern "C" int zjx_atc_write(const char* command)
{
    ATC_CLIENT_LOG("%s START", __func__);
    ATC_CLIENT_LOG("at_send_command START");
    s_responsesize.store(0);
    AtCmdResult* result = nullptr;
    int err;
    size_t length = command != nullptr ? strlen(command) : 0;
    if (length > 0 && command[length - 1] == '?') {
        err = at_send_command_singleline(command, nullptr, &result);
    } else {
        err = at_send_command(command, &result);
    }
    ZjxAtcResponse answer = {0, nullptr};
    if (result != nullptr) {
        ATC_CLIENT_LOG("%s pResponse != NULL", __func__);
        int size = 0;
        answer.response = answerText(result, &size);
        s_responsesize.store(size);
        ATC_CLIENT_LOG("%s s_responsesize = %d", __func__, size);
        std::string shown;
        for (const AtResultLine* line = result->p_intermediates; line != nullptr;
             line = line->p_next) {
            appendLoggable(&shown, line->line);
            shown += '\n';
        }
        if (result->finalResponse != nullptr) {
            appendLoggable(&shown, result->finalResponse);
        }
        ATC_CLIENT_LOG("%s response = %s", __func__, shown.c_str());
        answer.success = result->success;
        at_response_free(result);
    }
    ZjxAtcResponseCallback callback = s_callback.load();
    if (callback != nullptr) {
        callback(&answer);
    } else {
        free(answer.response);
    }
    return err;
}

extern "C" int zjx_atc_read(void) { return 0; }

extern "C" int zjx_atc_set_rr_callback(ZjxAtcResponseCallback callback)
{
    ATC_CLIENT_LOG("%s START", __func__);
    s_callback.store(callback);
    return callback != nullptr ? 1 : 0;
}
