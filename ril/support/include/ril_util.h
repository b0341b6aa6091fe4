// Small pieces the request handler, start-up and recovery modules share: the success test of a
// command result, printf into a std::string, a sleep that goes on after signals, a DLC's bit in
// a DLC set, the raw mode of a device line, the check of a quoted command parameter, and reading
// one integer of a request's data.
// Internal to the library: none of them is exported.
#ifndef ZJX_RIL_RIL_UTIL_H
#define ZJX_RIL_RIL_UTIL_H

#include "at_response.h"

#include <cstddef>
#include <cstdint>
#include <string>

#pragma GCC visibility push(hidden)

namespace ril {

// True when the command went through and the modem answered with a success final response.
bool succeeded(int err, const AtCmdResult* response);

// The formatted text ("" when formatting fails).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Sleeps the whole time, resuming after an interrupting signal.
void sleepMilliseconds(long milliseconds);

// The bit of a DLC in a 64-bit DLC set (0 for an index outside 0-63).
uint64_t dlcBit(int dlc);

// Clears the local-mode flags of a terminal line (no echo, no line editing, no signals).
void clearLocalModes(int fd);

// True when text may go between the double quotes of a command parameter: a quote, a line end,
// another control character or DEL would end the parameter or the command early and let the
// rest run as a command of its own. False for null.
bool isQuotableText(const char* text);

// The index-th 32-bit integer of the request's data; false when data is null or too short.
[[nodiscard]] bool requestInt(const void* data, size_t datalen, size_t index, int* value);

} // namespace ril

#pragma GCC visibility pop

#endif
