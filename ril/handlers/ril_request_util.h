// Pieces the request handler modules share: a command result that frees itself, commands
// composed in the DLC's command buffer, the checks of request texts before they go into a
// command, and the common shapes of a request (one command without answer lines, a single-line
// query answered with ints or a text).
// Internal to the library: none of them is exported.
#ifndef ZJX_RIL_RIL_REQUEST_UTIL_H
#define ZJX_RIL_RIL_REQUEST_UTIL_H

#include "at_channel.h"

#include <cstddef>
#include <string>
#include <telephony/ril.h>
#include <vector>

#pragma GCC visibility push(hidden)

namespace ril {

// Owns one command result and frees it on every path.
class Result {
public:
    Result() = default;
    ~Result() { reset(); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    AtCmdResult** out()
    {
        reset();
        return &response_;
    }
    AtCmdResult* get() const { return response_; }
    bool ok() const { return response_ != nullptr && response_->success; }
    // The first answer line, or null.
    char* firstLine() const;
    // The answer lines in order.
    std::vector<char*> lines() const;
    void reset();

private:
    AtCmdResult* response_ = nullptr;
};

// The error to complete with: the send's own error, or a generic one for an error answer.
inline int failureOf(int err) { return err < 0 ? err : AT_ERROR_GENERIC; }

// A command text built by appending; refused once it would not fit the command buffer
// (2048 bytes), so that a cut command is never sent.
class Command {
public:
    explicit Command(const char* head = "");
    bool append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Removes the last character (a trailing comma, or the "=" of an empty list).
    void dropLast();
    void dropTrailingCommas();
    bool ok() const { return ok_; }
    const char* c_str() const { return text_.c_str(); }
    const std::string& text() const { return text_; }
    char last() const { return text_.empty() ? '\0' : text_.back(); }
    // Clears the text (used for commands that carry a secret).
    void wipe();
    ~Command() { wipe(); }

private:
    std::string text_;
    bool ok_ = true;
};

// Checks of request texts: quotable (see isQuotableText), hexadecimal digits only (SIM data,
// APDUs, paths), and a bare token of letters, digits, '.', '-' and '+' (a field written without
// quotes). None of them lets a quote, a separator or a line end through.
[[nodiscard]] bool isHexText(const char* text);
[[nodiscard]] bool isBareToken(const char* text);

// Request data: the first string of a string-array request / the string of a string request.
const char* stringArg(const void* data, size_t datalen, size_t index);
size_t stringCount(const void* data, size_t datalen);
size_t intCount(const void* data, size_t datalen);

// Sends a command without answer lines; success completes with no data, anything else through
// OnRILRequestProcessingError. exactZero: success also needs a send result of exactly 0.
// Returns true on success.
bool sendAndComplete(int dlc, RIL_Token t, const char* command, const char* failLog = nullptr);
// As above with a command the caller composed; a refused composition fails the request.
bool sendAndComplete(int dlc, RIL_Token t, const Command& command, const char* failLog = nullptr);

// "format" with the request's first int, then sendAndComplete; no int fails without sending.
void setIntAndComplete(int dlc, RIL_Token t, const char* format, const void* data, size_t datalen,
    const char* failLog = nullptr);

// Single-line query: reads `required` ints after the prefix, then up to `optional` more while
// the line has more (absent ones answer 0). Completes with the ints.
void queryIntsAndComplete(int dlc, RIL_Token t, const char* command, const char* prefix,
    int required, int optional = 0, const char* failLog = nullptr);
// Single-line query: the first value after the prefix as text.
void queryTextAndComplete(
    int dlc, RIL_Token t, const char* command, const char* prefix, const char* failLog = nullptr);
// Single-line query: the whole first answer line as text.
void queryLineAndComplete(int dlc, RIL_Token t, const char* command, const char* prefix,
    const char* failLog = nullptr, int sendFn = 0);

// The next text field, -1 when the line has none left (the tokenizer itself hands out an empty
// text past the end of the line).
[[nodiscard]] int nextStr(char** cursor, char** out);

// The number of commas in text.
int countCommas(const char* text);

// Fails the request through OnRILRequestProcessingError, logging the line first when given.
void failRequest(RIL_Token t, int err, const char* failLog = nullptr);

} // namespace ril

#pragma GCC visibility pop

#endif
