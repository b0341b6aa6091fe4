// Shared pieces of the request handler modules.
#define LOG_TAG "RIL"

#include "ril_request_util.h"

#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_util.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <log/log.h>
#include <string.h>

namespace ril {

char* Result::firstLine() const
{
    return response_ != nullptr && response_->p_intermediates != nullptr
        ? response_->p_intermediates->line
        : nullptr;
}

std::vector<char*> Result::lines() const
{
    std::vector<char*> out;
    if (response_ != nullptr) {
        for (AtResultLine* p = response_->p_intermediates; p != nullptr; p = p->p_next) {
            out.push_back(p->line);
        }
    }
    return out;
}

void Result::reset()
{
    if (response_ != nullptr) {
        at_response_free(response_);
        response_ = nullptr;
    }
}

Command::Command(const char* head) : text_(head) { }

bool Command::append(const char* format, ...)
{
    if (!ok_) {
        return false;
    }
    char piece[DLC_COMMAND_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(piece)
        || text_.size() + static_cast<size_t>(n) >= DLC_COMMAND_BUFFER_SIZE) {
        ALOGE("zjx-ril: command does not fit the command buffer");
        explicit_bzero(piece, sizeof(piece));
        ok_ = false;
        return false;
    }
    text_.append(piece, static_cast<size_t>(n));
    explicit_bzero(piece, sizeof(piece));
    return true;
}

void Command::dropLast()
{
    if (!text_.empty()) {
        text_.pop_back();
    }
}

void Command::dropTrailingCommas()
{
    while (!text_.empty() && text_.back() == ',') {
        text_.pop_back();
    }
}

void Command::wipe()
{
    if (!text_.empty()) {
        explicit_bzero(text_.data(), text_.size());
    }
    text_.clear();
}

bool isHexText(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; p++) {
        if (!isxdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

bool isBareToken(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '.' && c != '-' && c != '+') {
            return false;
        }
    }
    return true;
}

size_t stringCount(const void* data, size_t datalen)
{
    if (data == nullptr || datalen % sizeof(char*) != 0) {
        return 0;
    }
    return datalen / sizeof(char*);
}

const char* stringArg(const void* data, size_t datalen, size_t index)
{
    if (index >= stringCount(data, datalen)) {
        return nullptr;
    }
    return static_cast<char* const*>(data)[index];
}

size_t intCount(const void* data, size_t datalen)
{
    return data != nullptr ? datalen / sizeof(int) : 0;
}

int countCommas(const char* text)
{
    int n = 0;
    for (const char* p = text; *p != '\0'; p++) {
        n += *p == ',' ? 1 : 0;
    }
    return n;
}

int nextStr(char** cursor, char** out)
{
    if (!at_tok_hasmore(cursor)) {
        return -1;
    }
    return at_tok_nextstr(cursor, out);
}

void failRequest(RIL_Token t, int err, const char* failLog)
{
    if (failLog != nullptr) {
        ALOGE("%s", failLog);
    }
    OnRILRequestProcessingError(t, err);
}

bool sendAndComplete(int dlc, RIL_Token t, const char* command, const char* failLog)
{
    if (command == nullptr) {
        failRequest(t, AT_ERROR_GENERIC, failLog);
        return false;
    }
    Result result;
    int err = at_send_command(dlc, command, result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err), failLog);
        return false;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    return true;
}

bool sendAndComplete(int dlc, RIL_Token t, const Command& command, const char* failLog)
{
    return sendAndComplete(dlc, t, command.ok() ? command.c_str() : nullptr, failLog);
}

void setIntAndComplete(
    int dlc, RIL_Token t, const char* format, const void* data, size_t datalen, const char* failLog)
{
    int value = 0;
    if (!requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC, failLog);
        return;
    }
    Command command;
    command.append(format, value);
    sendAndComplete(dlc, t, command, failLog);
}

void queryIntsAndComplete(int dlc, RIL_Token t, const char* command, const char* prefix,
    int required, int optional, const char* failLog)
{
    Result result;
    int err = at_send_command_singleline(dlc, command, prefix, result.out());
    char* cursor = result.firstLine();
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err), failLog);
        return;
    }
    std::vector<int> values(static_cast<size_t>(required + optional), 0);
    for (int i = 0; i < required; i++) {
        if (at_tok_nextint(&cursor, &values[static_cast<size_t>(i)]) < 0) {
            failRequest(t, AT_ERROR_GENERIC, failLog);
            return;
        }
    }
    for (int i = required; i < required + optional && at_tok_hasmore(&cursor); i++) {
        if (at_tok_nextint(&cursor, &values[static_cast<size_t>(i)]) < 0) {
            values[static_cast<size_t>(i)] = 0;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values.data(), values.size() * sizeof(int));
}

void queryTextAndComplete(
    int dlc, RIL_Token t, const char* command, const char* prefix, const char* failLog)
{
    Result result;
    int err = at_send_command_singleline(dlc, command, prefix, result.out());
    char* cursor = result.firstLine();
    char* text = nullptr;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || nextStr(&cursor, &text) < 0 || text == nullptr) {
        failRequest(t, failureOf(err), failLog);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, text, sizeof(char*));
}

void queryLineAndComplete(
    int dlc, RIL_Token t, const char* command, const char* prefix, const char* failLog, int sendFn)
{
    Result result;
    int err = sendFn == 1 ? at_send_command_numeric(dlc, command, result.out())
                          : at_send_command_singleline(dlc, command, prefix, result.out());
    char* line = result.firstLine();
    if (err < 0 || !result.ok() || line == nullptr) {
        failRequest(t, failureOf(err), failLog);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, line, sizeof(char*));
}

} // namespace ril
