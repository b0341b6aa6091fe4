// Base64: one encoder, and the decoding forms the system's formats need.
#include "zjx/base/base64.h"

namespace zjx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;

bool is_space(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }

// Groups: the next significant character's sextet, kPad for "=", -1 at the end of the text, -2
// for a refused character.
int next_group_char(std::string_view text, size_t& at)
{
    while (at < text.size()) {
        const char c = text[at++];
        if (is_space(c)) {
            continue;
        }
        if (c == '=') {
            return kPad;
        }
        const int v = base64_value(c);
        return v >= 0 ? v : -2;
    }
    return -1;
}

bool decode_groups(std::string_view text, std::span<uint8_t> out, Base64Decoded& result)
{
    size_t at = 0;
    size_t written = 0;
    while (written < out.size()) {
        const size_t group_start = at;
        int s[4];
        int i = 0;
        for (; i < 4; ++i) {
            s[i] = next_group_char(text, at);
            if (s[i] == -2) {
                result = {};
                return false;
            }
            if (s[i] == -1) {
                break;
            }
        }
        const size_t n = i < 4 ? 0 : s[2] == kPad ? 1 : s[3] == kPad ? 2 : 3;
        if (i < 4 || s[0] == kPad || s[1] == kPad || n > out.size() - written) {
            at = group_start;
            break;
        }
        const uint32_t v = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12)
            | (static_cast<uint32_t>(s[2] & 63) << 6) | static_cast<uint32_t>(s[3] & 63);
        const uint8_t bytes[3] = {
            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        for (size_t k = 0; k < n; ++k) {
            out[written++] = bytes[k];
        }
        if (n < 3) {
            break;
        }
    }
    result = {written, at};
    return true;
}

void decode_sextets(
    std::string_view text, std::span<uint8_t> out, bool stop_at_other, Base64Decoded& result)
{
    uint32_t bits = 0;
    int count = 0;
    size_t written = 0;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        const int v = base64_value(text[at]);
        if (v < 0) {
            if (stop_at_other) {
                break;
            }
            continue;
        }
        bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (written < out.size()) {
                out[written++] = static_cast<uint8_t>(bits >> count);
            }
        }
    }
    result = {written, at};
}

void decode_counted_padding(std::string_view text, std::span<uint8_t> out, Base64Decoded& result)
{
    uint32_t quad = 0;
    uint32_t collected = 0;
    uint32_t padding = 0;
    size_t written = 0;
    for (const char c : text) {
        int v = base64_value(c);
        if (c == '=') {
            v = 0;
            ++padding;
        } else if (v < 0) {
            continue;
        }
        quad = (quad << 6) | static_cast<uint32_t>(v);
        if (++collected < 4) {
            continue;
        }
        const uint8_t bytes[3] = {static_cast<uint8_t>(quad >> 16), static_cast<uint8_t>(quad >> 8),
            static_cast<uint8_t>(quad)};
        const uint32_t count = padding > 2 ? 0 : 3 - padding;
        for (uint32_t k = 0; k < count && written < out.size(); ++k) {
            out[written++] = bytes[k];
        }
        collected = 0;
        quad = 0;
    }
    result = {written, text.size()};
}

} // namespace

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

void base64_encode(std::span<const uint8_t> in, char* out)
{
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    const size_t left = in.size() - i;
    if (left == 0) {
        return;
    }
    const uint32_t v = (uint32_t{in[i]} << 16) | (left == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
}

std::string base64_encode(std::span<const uint8_t> in)
{
    std::string text(base64_encoded_size(in.size()), '\0');
    base64_encode(in, text.data());
    return text;
}

bool base64_decode(
    std::string_view text, std::span<uint8_t> out, Base64Form form, Base64Decoded& result)
{
    switch (form) {
    case Base64Form::Groups:
        return decode_groups(text, out, result);
    case Base64Form::Sextets:
        decode_sextets(text, out, false, result);
        return true;
    case Base64Form::SextetsToFirstOther:
        decode_sextets(text, out, true, result);
        return true;
    case Base64Form::CountedPadding:
        decode_counted_padding(text, out, result);
        return true;
    }
    result = {};
    return false;
}

} // namespace zjx
