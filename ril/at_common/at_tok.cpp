// AT response tokenizer: tokens are cut in place, quoted tokens may hold commas, and numbers are
// read with the phone's 32-bit long semantics (out-of-range values saturate, as strtol does
// there) so that handlers see the same values on this host as on the device.
#include "at_tok.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int strStartsWith(const char* line, const char* prefix)
{
    if (line == nullptr || prefix == nullptr) {
        return 0;
    }
    for (; *prefix != '\0'; line++, prefix++) {
        if (*line != *prefix) {
            return 0;
        }
    }
    return 1;
}

extern "C" int at_tok_start(char** p_cur)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return -1;
    }
    char* colon = strchr(*p_cur, ':');
    if (colon == nullptr) {
        *p_cur = nullptr;
        return -1;
    }
    *p_cur = colon + 1;
    return 0;
}

extern "C" void skipWhiteSpace(char** p_cur)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return;
    }
    while (**p_cur != '\0' && isspace(static_cast<unsigned char>(**p_cur))) {
        (*p_cur)++;
    }
}

extern "C" void at_tok_skip_next_comma(char** p_cur)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return;
    }
    while (**p_cur != '\0' && **p_cur != ',') {
        (*p_cur)++;
    }
    if (**p_cur == ',') {
        (*p_cur)++;
    }
}

namespace {

// The next token of the line: up to the next comma, or the text inside the next quotes.
char* takeToken(char** p_cur)
{
    if (*p_cur == nullptr) {
        return nullptr;
    }
    skipWhiteSpace(p_cur);
    char* token;
    if (**p_cur != '"') {
        token = *p_cur;
        char* comma = strchr(token, ',');
        if (comma != nullptr) {
            *comma = '\0';
            *p_cur = comma + 1;
        } else {
            *p_cur = nullptr;
        }
        return token;
    }
    token = *p_cur + 1;
    char* quote = strchr(token, '"');
    if (quote != nullptr) {
        *quote = '\0';
        *p_cur = quote + 1;
        at_tok_skip_next_comma(p_cur);
    } else {
        *p_cur = nullptr;
    }
    return token;
}

// Reads a number the way the phone's strtol/strtoul do with a 32-bit long.
int nextNumber(char** p_cur, int* p_out, bool hexadecimal)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return -1;
    }
    char* token = takeToken(p_cur);
    if (token == nullptr) {
        return -1;
    }
    char* end = nullptr;
    int32_t value;
    errno = 0;
    if (hexadecimal) {
        unsigned long long wide = strtoull(token, &end, 16);
        const char* sign = token;
        while (isspace(static_cast<unsigned char>(*sign))) {
            sign++;
        }
        // A negated value wraps modulo 2^32 as on the phone; a magnitude past 32 bits saturates.
        unsigned long long magnitude = (*sign == '-') ? 0ULL - wide : wide;
        if (errno == ERANGE || magnitude > UINT32_MAX) {
            value = static_cast<int32_t>(UINT32_MAX);
        } else {
            value = static_cast<int32_t>(static_cast<uint32_t>(wide));
        }
    } else {
        long long wide = strtoll(token, &end, 10);
        if (wide > INT32_MAX) {
            wide = INT32_MAX;
        } else if (wide < INT32_MIN) {
            wide = INT32_MIN;
        }
        value = static_cast<int32_t>(wide);
    }
    if (p_out != nullptr) {
        *p_out = value;
    }
    return end == token ? -1 : 0;
}

} // namespace

extern "C" int at_tok_nextstr(char** p_cur, char** p_out)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return -1;
    }
    char* token = takeToken(p_cur);
    if (p_out != nullptr) {
        *p_out = token;
    }
    return 0;
}

extern "C" int at_tok_nextint(char** p_cur, int* p_out) { return nextNumber(p_cur, p_out, false); }

extern "C" int at_tok_nexthexint(char** p_cur, int* p_out)
{
    return nextNumber(p_cur, p_out, true);
}

extern "C" int at_tok_nextbool(char** p_cur, char* p_out)
{
    int value = 0;
    if (at_tok_nextint(p_cur, &value) < 0) {
        return -1;
    }
    if (value != 0 && value != 1) {
        return -1;
    }
    if (p_out != nullptr) {
        *p_out = static_cast<char>(value);
    }
    return 0;
}

extern "C" int at_tok_hasmore(char** p_cur)
{
    return (p_cur != nullptr && *p_cur != nullptr && **p_cur != '\0') ? 1 : 0;
}

extern "C" char* nextTok(char** p_cur)
{
    if (p_cur == nullptr) {
        return nullptr;
    }
    return takeToken(p_cur);
}

extern "C" int at_tok_nextdouble(char** p_cur, double* p_out)
{
    if (p_cur == nullptr || *p_cur == nullptr) {
        return -1;
    }
    char* token = takeToken(p_cur);
    if (token == nullptr) {
        return -1;
    }
    char* end = nullptr;
    double value = strtod(token, &end);
    if (end == token) {
        return -1;
    }
    if (p_out != nullptr) {
        *p_out = value;
    }
    return 0;
}
