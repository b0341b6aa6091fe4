// Shared helpers of the radio layer's modules.
#include "ril_util.h"

#include "zjx/base/clock.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <termios.h>

namespace ril {

// Independent helpers that keep no state between calls. The checks and conversions turn unusable
// input into false, zero or empty text, so a caller tests the returned value instead of catching
// an error.
bool succeeded(int err, const AtCmdResult* response)
{
    return err >= 0 && response != nullptr && response->success;
}

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminating NUL: "abc" needs 4 bytes, then the text is cut back
        // to 3.
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), pattern, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

void sleepMilliseconds(long milliseconds)
{
    milliseconds = zjx::real_wait_ms(milliseconds);
    timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in pause, so the loop sleeps only the
    // remainder.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

uint64_t dlcBit(int dlc) { return dlc >= 0 && dlc < 64 ? (uint64_t{1} << dlc) : 0; }

void clearLocalModes(int fd)
{
    termios settings;
    if (tcgetattr(fd, &settings) == 0) {
        settings.c_lflag = 0;
        tcsetattr(fd, TCSANOW, &settings);
    }
}

bool isQuotableText(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++) {
        if (*p < 0x20 || *p == '"' || *p == 0x7F) {
            return false;
        }
    }
    return true;
}

bool requestInt(const void* data, size_t datalen, size_t index, int* value)
{
    // With 4-byte ints, index 1 needs at least 8 bytes. When this fails, *value stays untouched.
    if (data == nullptr || datalen < (index + 1) * sizeof(int)) {
        return false;
    }
    memcpy(value, static_cast<const char*>(data) + index * sizeof(int), sizeof(int));
    return true;
}

} // namespace ril
