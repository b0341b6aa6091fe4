// Text to action records: one action per line, labels for branches, nested bodies for
// functions, With and Try. See swf_writer.h for the syntax.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "swf_writer.h"

namespace swfw {

namespace {

const std::map<std::string, uint8_t>& simpleCodes()
{
    static const std::map<std::string, uint8_t> codes = {{"nextframe", 0x04}, {"prevframe", 0x05},
        {"play", 0x06}, {"stop", 0x07}, {"togglequality", 0x08}, {"stopsounds", 0x09},
        {"add", 0x0A}, {"subtract", 0x0B}, {"multiply", 0x0C}, {"divide", 0x0D}, {"equals", 0x0E},
        {"less", 0x0F}, {"and", 0x10}, {"or", 0x11}, {"not", 0x12}, {"stringequals", 0x13},
        {"stringlength", 0x14}, {"stringextract", 0x15}, {"pop", 0x17}, {"tointeger", 0x18},
        {"getvariable", 0x1C}, {"setvariable", 0x1D}, {"settarget2", 0x20}, {"stringadd", 0x21},
        {"getproperty", 0x22}, {"setproperty", 0x23}, {"clonesprite", 0x24}, {"removesprite", 0x25},
        {"trace", 0x26}, {"startdrag", 0x27}, {"enddrag", 0x28}, {"stringless", 0x29},
        {"throw", 0x2A}, {"castop", 0x2B}, {"implementsop", 0x2C}, {"fscommand2", 0x2D},
        {"random", 0x30}, {"mbstringlength", 0x31}, {"chartoascii", 0x32}, {"asciitochar", 0x33},
        {"gettime", 0x34}, {"mbstringextract", 0x35}, {"mbchartoascii", 0x36},
        {"mbasciitochar", 0x37}, {"delete", 0x3A}, {"delete2", 0x3B}, {"definelocal", 0x3C},
        {"callfunction", 0x3D}, {"return", 0x3E}, {"modulo", 0x3F}, {"newobject", 0x40},
        {"definelocal2", 0x41}, {"initarray", 0x42}, {"initobject", 0x43}, {"typeof", 0x44},
        {"targetpath", 0x45}, {"enumerate", 0x46}, {"add2", 0x47}, {"less2", 0x48},
        {"equals2", 0x49}, {"tonumber", 0x4A}, {"tostring", 0x4B}, {"pushduplicate", 0x4C},
        {"stackswap", 0x4D}, {"getmember", 0x4E}, {"setmember", 0x4F}, {"increment", 0x50},
        {"decrement", 0x51}, {"callmethod", 0x52}, {"newmethod", 0x53}, {"instanceof", 0x54},
        {"enumerate2", 0x55}, {"bitand", 0x60}, {"bitor", 0x61}, {"bitxor", 0x62},
        {"bitlshift", 0x63}, {"bitrshift", 0x64}, {"biturshift", 0x65}, {"strictequals", 0x66},
        {"greater", 0x67}, {"stringgreater", 0x68}, {"extends", 0x69},
        {"userecordconstantpool", 0x71}};
    return codes;
}

struct Line {
    int number;
    std::string op;
    std::vector<std::string> args; // quoted strings keep their quotes
};

bool tokenize(const std::string& text, int number, Line* out, std::string* error)
{
    out->number = number;
    size_t i = 0;
    std::vector<std::string> tokens;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ';' || c == '#')
            break;
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        if (c == '"') {
            std::string t = "\"";
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char e = text[++i];
                    if (e == 'n')
                        t += '\n';
                    else if (e == 'x' && i + 2 < text.size()) {
                        t += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    } else
                        t += e;
                } else
                    t += text[i];
                ++i;
            }
            if (i >= text.size()) {
                *error = "line " + std::to_string(number) + ": unterminated string";
                return false;
            }
            ++i;
            tokens.push_back(t);
            continue;
        }
        size_t j = i;
        while (
            j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ',')
            ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    if (!tokens.empty()) {
        out->op = tokens[0];
        for (char& ch : out->op)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out->args.assign(tokens.begin() + 1, tokens.end());
    }
    return true;
}

bool isQuoted(const std::string& t) { return !t.empty() && t[0] == '"'; }
std::string unquote(const std::string& t) { return isQuoted(t) ? t.substr(1) : t; }

struct Assembler {
    std::vector<Line> lines;
    size_t pos = 0;
    std::string error;

    bool fail(const Line& l, const std::string& what)
    {
        error = "line " + std::to_string(l.number) + ": " + what;
        return false;
    }

    static bool number(const std::string& t, long long* v)
    {
        if (t.empty())
            return false;
        char* end = nullptr;
        *v = std::strtoll(t.c_str(), &end, 0);
        return *end == 0;
    }

    bool pushItem(const Line& l, const std::string& t, ByteWriter& w)
    {
        long long n = 0;
        if (isQuoted(t)) {
            w.u8(0).text(unquote(t));
        } else if (t == "null") {
            w.u8(2);
        } else if (t == "undefined") {
            w.u8(3);
        } else if (t == "true" || t == "false") {
            w.u8(5).u8(t == "true" ? 1 : 0);
        } else if (t.rfind("r:", 0) == 0 && number(t.substr(2), &n)) {
            w.u8(4).u8(static_cast<uint32_t>(n));
        } else if (t.rfind("c:", 0) == 0 && number(t.substr(2), &n)) {
            w.u8(8).u8(static_cast<uint32_t>(n));
        } else if (t.rfind("C:", 0) == 0 && number(t.substr(2), &n)) {
            w.u8(9).u16(static_cast<uint32_t>(n));
        } else if (t.rfind("f:", 0) == 0) {
            float f = std::strtof(t.c_str() + 2, nullptr);
            uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            w.u8(1).u32(bits);
        } else if (t.rfind("type:", 0) == 0 && number(t.substr(5), &n)) {
            w.u8(static_cast<uint32_t>(n));
        } else if (number(t, &n)) {
            w.u8(7).u32(static_cast<uint32_t>(n));
        } else {
            char* end = nullptr;
            double d = std::strtod(t.c_str(), &end);
            if (end == t.c_str() || *end != 0)
                return fail(l, "bad push item " + t);
            uint64_t bits = 0;
            std::memcpy(&bits, &d, 8);
            w.u8(6).u32(static_cast<uint32_t>(bits >> 32)).u32(static_cast<uint32_t>(bits));
        }
        return true;
    }

    static void record(ByteWriter& out, uint8_t code, const Bytes& data)
    {
        out.u8(code).u16(static_cast<uint32_t>(data.size())).raw(data);
    }

    // Assembles lines until one of the closing words; returns the word that ended the block
    // ("" at the end of the text).
    bool block(Bytes* out, std::string* closer, const std::vector<std::string>& closers)
    {
        struct Fix {
            size_t at; // offset of the 16-bit field
            size_t after;
            std::string label;
            int line;
        };
        ByteWriter w;
        std::map<std::string, size_t> labels;
        std::vector<Fix> fixes;
        closer->clear();
        while (pos < lines.size()) {
            const Line& l = lines[pos++];
            if (l.op.empty())
                continue;
            for (const std::string& c : closers) {
                if (l.op == c) {
                    *closer = c;
                    --pos;
                    goto done;
                }
            }
            if (l.op.back() == ':') {
                labels[l.op.substr(0, l.op.size() - 1)] = w.bytes.size();
                continue;
            }
            if (!line(l, w, &fixes))
                return false;
        }
    done:
        for (const Fix& f : fixes) {
            auto it = labels.find(f.label);
            if (it == labels.end()) {
                error = "line " + std::to_string(f.line) + ": unknown label " + f.label;
                return false;
            }
            const auto offset = static_cast<int32_t>(it->second) - static_cast<int32_t>(f.after);
            w.bytes[f.at] = static_cast<uint8_t>(offset);
            w.bytes[f.at + 1] = static_cast<uint8_t>(offset >> 8);
        }
        *out = w.bytes;
        return true;
    }

    template <typename Fixes> bool line(const Line& l, ByteWriter& w, Fixes* fixes)
    {
        const auto& simple = simpleCodes();
        long long n = 0, m = 0;
        auto arg = [&](size_t i) -> std::string { return i < l.args.size() ? l.args[i] : ""; };
        if (auto it = simple.find(l.op); it != simple.end()) {
            if (!l.args.empty())
                return fail(l, l.op + " takes no data");
            w.u8(it->second);
            return true;
        }
        if (l.op == "push") {
            ByteWriter d;
            for (const std::string& t : l.args)
                if (!pushItem(l, t, d))
                    return false;
            record(w, 0x96, d.bytes);
        } else if (l.op == "jump" || l.op == "if") {
            long long offset = 0;
            w.u8(l.op == "jump" ? 0x99 : 0x9D).u16(2);
            if (number(arg(0), &offset)) {
                w.u16(static_cast<uint32_t>(offset));
            } else {
                fixes->push_back({w.bytes.size(), w.bytes.size() + 2, arg(0), l.number});
                w.u16(0);
            }
        } else if (l.op == "constants") {
            ByteWriter d;
            d.u16(static_cast<uint32_t>(l.args.size()));
            for (const std::string& t : l.args)
                d.text(unquote(t));
            record(w, 0x88, d.bytes);
        } else if (l.op == "gotoframe" && number(arg(0), &n)) {
            record(w, 0x81, ByteWriter().u16(static_cast<uint32_t>(n)).bytes);
        } else if (l.op == "gotolabel") {
            record(w, 0x8C, ByteWriter().text(unquote(arg(0))).bytes);
        } else if (l.op == "settarget") {
            record(w, 0x8B, ByteWriter().text(unquote(arg(0))).bytes);
        } else if (l.op == "geturl") {
            record(w, 0x83, ByteWriter().text(unquote(arg(0))).text(unquote(arg(1))).bytes);
        } else if (l.op == "geturl2" && number(arg(0), &n)) {
            record(w, 0x9A, ByteWriter().u8(static_cast<uint32_t>(n)).bytes);
        } else if (l.op == "storeregister" && number(arg(0), &n)) {
            record(w, 0x87, ByteWriter().u8(static_cast<uint32_t>(n)).bytes);
        } else if (l.op == "waitforframe" && number(arg(0), &n) && number(arg(1), &m)) {
            record(w, 0x8A,
                ByteWriter().u16(static_cast<uint32_t>(n)).u8(static_cast<uint32_t>(m)).bytes);
        } else if (l.op == "waitforframe2" && number(arg(0), &n)) {
            record(w, 0x8D, ByteWriter().u8(static_cast<uint32_t>(n)).bytes);
        } else if (l.op == "gotoframe2" && number(arg(0), &n)) {
            ByteWriter d;
            d.u8(static_cast<uint32_t>(n));
            if (number(arg(1), &m))
                d.u16(static_cast<uint32_t>(m));
            record(w, 0x9F, d.bytes);
        } else if (l.op == "call") {
            record(w, 0x9E, {});
        } else if (l.op == "raw") {
            for (const std::string& t : l.args) {
                if (!number(t, &n))
                    return fail(l, "bad byte " + t);
                w.u8(static_cast<uint32_t>(n));
            }
        } else if (l.op == "with") {
            Bytes body;
            std::string closer;
            if (!block(&body, &closer, {"end"}) || closer != "end")
                return error.empty() ? fail(l, "with without end") : false;
            ++pos;
            w.u8(0x94).u16(2).u16(static_cast<uint32_t>(body.size())).raw(body);
        } else if (l.op == "function" || l.op == "function2") {
            // function NAME p1 p2 ... ; function2 NAME FLAGS p1:reg p2:reg ...
            const bool two = l.op == "function2";
            ByteWriter d;
            const std::string name = arg(0) == "-" ? "" : unquote(arg(0));
            d.text(name);
            size_t first = two ? 2 : 1;
            const auto params
                = static_cast<uint32_t>(l.args.size() > first ? l.args.size() - first : 0);
            d.u16(params);
            if (two) {
                if (!number(arg(1), &n))
                    return fail(l, "function2 needs flags");
                d.u8(255).u16(static_cast<uint32_t>(n));
            }
            for (size_t i = first; i < l.args.size(); ++i) {
                std::string p = l.args[i];
                if (two) {
                    long long reg = 0;
                    const size_t colon = p.find(':');
                    if (colon != std::string::npos) {
                        number(p.substr(colon + 1), &reg);
                        p = p.substr(0, colon);
                    }
                    d.u8(static_cast<uint32_t>(reg));
                }
                d.text(p);
            }
            Bytes body;
            std::string closer;
            if (!block(&body, &closer, {"end"}) || closer != "end")
                return error.empty() ? fail(l, "function without end") : false;
            ++pos;
            d.u16(static_cast<uint32_t>(body.size()));
            record(w, two ? 0x8E : 0x9B, d.bytes);
            w.raw(body);
        } else if (l.op == "try") {
            // try [NAME | r:N] ... catch ... finally ... end
            Bytes tryBody, catchBody, finallyBody;
            std::string closer;
            bool hasCatch = false, hasFinally = false;
            if (!block(&tryBody, &closer, {"catch", "finally", "end"}) || closer.empty())
                return error.empty() ? fail(l, "try without end") : false;
            ++pos;
            if (closer == "catch") {
                hasCatch = true;
                if (!block(&catchBody, &closer, {"finally", "end"}) || closer.empty())
                    return error.empty() ? fail(l, "catch without end") : false;
                ++pos;
            }
            if (closer == "finally") {
                hasFinally = true;
                if (!block(&finallyBody, &closer, {"end"}) || closer.empty())
                    return error.empty() ? fail(l, "finally without end") : false;
                ++pos;
            }
            const std::string target = arg(0);
            const bool reg = target.rfind("r:", 0) == 0;
            ByteWriter d;
            d.u8((hasCatch ? 1u : 0u) | (hasFinally ? 2u : 0u) | (reg ? 4u : 0u));
            d.u16(static_cast<uint32_t>(tryBody.size()))
                .u16(static_cast<uint32_t>(catchBody.size()))
                .u16(static_cast<uint32_t>(finallyBody.size()));
            if (reg && number(target.substr(2), &n))
                d.u8(static_cast<uint32_t>(n));
            else
                d.text(unquote(target));
            record(w, 0x8F, d.bytes);
            w.raw(tryBody).raw(catchBody).raw(finallyBody);
        } else {
            return fail(l, "unknown action " + l.op);
        }
        return true;
    }
};

} // namespace

bool assembleActions(const std::string& text, Bytes* out, std::string* error)
{
    Assembler a;
    std::istringstream in(text);
    std::string s;
    int number = 0;
    while (std::getline(in, s)) {
        Line l;
        if (!tokenize(s, ++number, &l, &a.error)) {
            if (error != nullptr)
                *error = a.error;
            return false;
        }
        a.lines.push_back(l);
    }
    std::string closer;
    if (!a.block(out, &closer, {"end", "catch", "finally"}) || !closer.empty()) {
        if (error != nullptr)
            *error = a.error.empty() ? "unmatched " + closer : a.error;
        return false;
    }
    return true;
}

Bytes actions(const std::string& text)
{
    Bytes out;
    std::string error;
    if (!assembleActions(text, &out, &error)) {
        std::fprintf(stderr, "action assembler: %s\n", error.c_str());
        std::abort();
    }
    return out;
}

} // namespace swfw
