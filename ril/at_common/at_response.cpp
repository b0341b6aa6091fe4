// AT command results: release, error-number extraction and the final-response tables.
#define LOG_TAG "AT"

#include "at_response.h"

#include "at_tok.h"

#include <cstdlib>
#include <cstring>
#include <log/log.h>

namespace {

const char* const kFinalSuccess[] = {"OK", "CONNECT"};
const char* const kFinalError[]
    = {"ERROR", "+CMS ERROR:", "+CME ERROR:", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "ABORTED"};
const char* const kSmsUnsolicited[] = {"+CMT:", "+CDS:", "+CBM:"};

template <size_t N> int startsWithAny(const char* line, const char* const (&prefixes)[N])
{
    if (line == nullptr) {
        return 0;
    }
    for (const char* prefix : prefixes) {
        if (strStartsWith(line, prefix)) {
            return 1;
        }
    }
    return 0;
}

// The number after the error prefix of the final response, read on a copy (the tokenizer
// cuts its line); -1 when the final response is another one or holds no number.
int errorNumber(const AtCmdResult* p_response, const char* prefix)
{
    if (p_response->finalResponse == nullptr || !strStartsWith(p_response->finalResponse, prefix)) {
        return -1;
    }
    char* copy = strdup(p_response->finalResponse);
    if (copy == nullptr) {
        return -1;
    }
    char* cursor = copy;
    int value = -1;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value) < 0) {
        value = -1;
    }
    free(copy);
    return value;
}

} // namespace

extern "C" void at_response_free(AtCmdResult* p_response)
{
    if (p_response == nullptr) {
        ALOGE("at_response_free(): Wrong attempt to free AT response! Ignoring!");
        return;
    }
    AtResultLine* line = p_response->p_intermediates;
    while (line != nullptr) {
        AtResultLine* next = line->p_next;
        free(line->line);
        free(line);
        line = next;
    }
    free(p_response->finalResponse);
    free(p_response);
}

extern "C" int at_get_cme_error(const AtCmdResult* p_response)
{
    if (p_response == nullptr) {
        return -1;
    }
    if (p_response->success) {
        return 0;
    }
    return errorNumber(p_response, "+CME ERROR:");
}

extern "C" int at_get_cms_error(const AtCmdResult* p_response)
{
    if (p_response == nullptr) {
        return -1;
    }
    if (p_response->success) {
        return -2;
    }
    return errorNumber(p_response, "+CMS ERROR:");
}

extern "C" int isFinalResponseSuccess(const char* line)
{
    return startsWithAny(line, kFinalSuccess);
}

extern "C" int isFinalResponseError(const char* line) { return startsWithAny(line, kFinalError); }

extern "C" int isSMSUnsolicited(const char* line) { return startsWithAny(line, kSmsUnsolicited); }
