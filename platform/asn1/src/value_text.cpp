// Reader of the value-tree text format, line by line, so the stack can take its configuration
// from any line source (a file, or the application's reader callbacks over embedded text).
#include "zjx/asn1/value_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/base/hex.h"

namespace zjx::asn1 {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Cuts a "#" comment that is not inside a quoted value.
std::string_view strip_comment(std::string_view s)
{
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '#') {
            return s.substr(0, i);
        }
    }
    return s;
}

} // namespace

bool encode_oid(std::string_view components, std::string& octets)
{
    std::vector<uint64_t> arcs;
    size_t i = 0;
    while (i < components.size()) {
        char c = components[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            uint64_t v = 0;
            while (
                i < components.size() && std::isdigit(static_cast<unsigned char>(components[i]))) {
                v = v * 10 + static_cast<uint64_t>(components[i] - '0');
                if (v > 0xffffffffu)
                    return false;
                ++i;
            }
            arcs.push_back(v);
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // A name: its number follows in parentheses; a few well-known names stand alone.
            size_t start = i;
            while (i < components.size() && !std::isspace(static_cast<unsigned char>(components[i]))
                && components[i] != '(')
                ++i;
            std::string_view name = components.substr(start, i - start);
            if (i < components.size() && components[i] == '(') {
                size_t close = components.find(')', i);
                if (close == std::string_view::npos)
                    return false;
                std::string num(components.substr(i + 1, close - i - 1));
                if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
                    return false;
                arcs.push_back(std::strtoull(num.c_str(), nullptr, 10));
                i = close + 1;
            } else if (name == "itu-t" || name == "ccitt") {
                arcs.push_back(0);
            } else if (name == "recommendation") {
                arcs.push_back(0);
            } else if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
                arcs.push_back(static_cast<uint64_t>(name[0] - 'a' + 1));
            } else {
                return false;
            }
        } else {
            ++i;
        }
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
        return false;
    octets.clear();
    auto put = [&](uint64_t v) {
        char buf[10];
        int n = 0;
        do {
            buf[n++] = static_cast<char>(v & 0x7f);
            v >>= 7;
        } while (v);
        while (n > 0) {
            --n;
            octets.push_back(static_cast<char>(buf[n] | (n ? 0x80 : 0)));
        }
    };
    put(arcs[0] * 40 + arcs[1]);
    for (size_t k = 2; k < arcs.size(); ++k)
        put(arcs[k]);
    return true;
}

bool decode_oid(std::string_view octets, std::vector<uint32_t>& arcs)
{
    arcs.clear();
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < octets.size(); ++i) {
        auto c = static_cast<unsigned char>(octets[i]);
        v = (v << 7) | (c & 0x7f);
        if (v > 0xffffffffu)
            return false;
        if (c & 0x80) {
            if (i + 1 == octets.size())
                return false;
            continue;
        }
        if (first) {
            uint32_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
            arcs.push_back(a);
            arcs.push_back(static_cast<uint32_t>(v - 40 * a));
            first = false;
        } else {
            arcs.push_back(static_cast<uint32_t>(v));
        }
        v = 0;
    }
    return !arcs.empty();
}

bool ValueTextParser::line(std::string_view raw)
{
    ++count_;
    std::string_view s = trim(strip_comment(raw));
    if (s.empty())
        return true;
    auto bad = [&](const char* why) {
        error_ = "line " + std::to_string(count_) + ": " + why;
        return false;
    };
    int depth = depth_;
    if (s[0] == '+') {
        depth = depth_ + 1;
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        depth = depth_ - 1;
        s.remove_prefix(1);
    } else if (std::isdigit(static_cast<unsigned char>(s[0]))) {
        size_t n = 0;
        depth = 0;
        while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) && depth < 1000)
            depth = depth * 10 + (s[n++] - '0');
        if (n == s.size() || !std::isspace(static_cast<unsigned char>(s[n])))
            return bad("a depth marker needs a name after it");
        s.remove_prefix(n);
    }
    s = trim(s);
    if (depth < 1 || static_cast<size_t>(depth) > stack_.size())
        return bad("depth out of place");
    size_t eq = s.find('=');
    std::string_view name = trim(s.substr(0, eq));
    if (name.empty())
        return bad("no name");
    stack_.resize(static_cast<size_t>(depth));
    int node = tree_.add(stack_.back(), field_id(name));
    if (node < 0)
        return bad("tree full");
    stack_.push_back(node);
    depth_ = depth;
    if (eq == std::string_view::npos)
        return true;
    std::string_view v = trim(s.substr(eq + 1));
    if (v.empty())
        return bad("no value");
    std::string bytes;
    char open = v.front();
    if (open == '\'' && v.size() >= 3 && v.back() == 'B' && v[v.size() - 2] == '\'') {
        // A bit string: '0101'B.
        std::string_view digits = v.substr(1, v.size() - 3);
        bytes.assign((digits.size() + 7) / 8, '\0');
        for (size_t i = 0; i < digits.size(); ++i) {
            if (digits[i] != '0' && digits[i] != '1')
                return bad("bad bit string");
            if (digits[i] == '1')
                bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
        }
        tree_.set_bits(node, bytes, static_cast<int32_t>(digits.size()));
    } else if (open == '\'' || open == '"') {
        if (v.size() < 2 || v.back() != open)
            return bad("unterminated string");
        std::string_view text = v.substr(1, v.size() - 2);
        if (open == '\'') {
            bytes.assign(text);
        } else {
            for (char c : text) {
                bytes.push_back(0);
                bytes.push_back(c);
            }
        }
        tree_.set_string(node, bytes);
    } else if (open == '[') {
        if (v.back() != ']')
            return bad("unterminated hex string");
        std::string hex;
        for (char c : v.substr(1, v.size() - 2))
            if (!std::isspace(static_cast<unsigned char>(c)))
                hex.push_back(c);
        if (hex.size() % 2)
            return bad("odd hex digits");
        for (size_t i = 0; i < hex.size(); i += 2) {
            int hi = zjx::hex_value(hex[i]), lo = zjx::hex_value(hex[i + 1]);
            if (hi < 0 || lo < 0)
                return bad("bad hex digit");
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        tree_.set_string(node, bytes);
    } else if (open == '{') {
        if (v.back() != '}' || !encode_oid(v.substr(1, v.size() - 2), bytes))
            return bad("bad object identifier");
        tree_.set_string(node, bytes);
    } else if (open == '<') {
        if (v.back() != '>')
            return bad("bad address");
        std::string text(v.substr(1, v.size() - 2));
        unsigned a, b, c, d, port = 0;
        int fields = std::sscanf(text.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port);
        if (fields < 4 || a > 255 || b > 255 || c > 255 || d > 255 || port > 65535)
            return bad("bad address");
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
            static_cast<char>(d), static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
        tree_.set_string(node, bytes);
    } else {
        std::string num(v);
        char* end = nullptr;
        long long n = std::strtoll(num.c_str(), &end, 10);
        if (end == num.c_str() || *end != 0 || n < INT32_MIN || n > UINT32_MAX)
            return bad("bad number");
        tree_.set_value(node, static_cast<int32_t>(static_cast<uint32_t>(n)));
    }
    return true;
}

// reach-kept: values written as text, for the codecs' tests
bool parse_value_text(ValueTree& tree, int parent, std::string_view text, std::string* error)
{
    ValueTextParser p(tree, parent);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!p.line(line)) {
            if (error)
                *error = p.error();
            return false;
        }
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return true;
}

} // namespace zjx::asn1
