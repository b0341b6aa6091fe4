// DTP authoring: tuning records written as text, compiled to DTP files byte for byte.
#include "dtp_author.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char* const kAlgorithms[] = {"NONE", "TUNING", "AWB", "AE", "FW", "AF", "SCENE", "GBCE",
    "FACES", "AFFW", "HLLC", "CAF", "FLICKER"};

struct Mode {
    const char* name;
    uint32_t value;
};
const Mode kModes[]
    = {{"NONE", 0}, {"PREVIEW", 2}, {"CAP-HQ", 4}, {"CAP-HP", 8}, {"CAP", 12}, {"ALL", 255}};

bool parse_number(const std::string& text, int64_t* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

struct Writer {
    bool big = false;
    std::vector<uint8_t>* out;
    void put(uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            int shift = big ? 8 * (width - 1 - i) : 8 * i;
            out->push_back(uint8_t(value >> shift));
        }
    }
    void put_at(size_t at, uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            int shift = big ? 8 * (width - 1 - i) : 8 * i;
            (*out)[at + size_t(i)] = uint8_t(value >> shift);
        }
    }
};

struct Type {
    const char* name;
    int width;
    bool is_signed;
};
const Type kTypes[] = {{"u8", 1, false}, {"u16", 2, false}, {"u32", 4, false}, {"i8", 1, true},
    {"i16", 2, true}, {"i32", 4, true}};

const Type* find_type(const std::string& name)
{
    for (const Type& t : kTypes)
        if (name == t.name)
            return &t;
    return nullptr;
}

bool fits(const Type& t, int64_t v)
{
    int bits = 8 * t.width;
    if (t.is_signed)
        return v >= -(int64_t(1) << (bits - 1)) && v < (int64_t(1) << (bits - 1));
    return v >= 0 && v < (int64_t(1) << bits);
}

// key=value words of a directive.
bool split_keys(const std::vector<std::string>& words, size_t from,
    std::vector<std::pair<std::string, std::string>>* keys)
{
    for (size_t i = from; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        keys->emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
    }
    return true;
}

struct Compiler {
    std::vector<uint8_t>* image;
    Writer w;
    std::string error;
    int line = 0;
    bool have_file = false;
    bool in_record = false;
    uint32_t records = 0;
    int64_t count_override = -1, total_override = -1, size_override = -1;
    size_t record_start = 0;

    bool fail(const std::string& why)
    {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    bool file(const std::vector<std::string>& words)
    {
        if (have_file)
            return fail("a second file directive");
        std::vector<std::pair<std::string, std::string>> keys;
        if (!split_keys(words, 1, &keys))
            return fail("file takes key=value words");
        int64_t tuning = 0, format = 20401;
        int64_t header[5] = {0, 0, 0, 0, 0};
        std::string order;
        for (auto& [key, value] : keys) {
            int64_t v = 0;
            if (key == "order") {
                order = value;
                continue;
            }
            if (key == "words") {
                std::stringstream list(value);
                std::string item;
                int n = 0;
                while (std::getline(list, item, ',')) {
                    if (n == 5 || !parse_number(item, &header[n]) || header[n] < 0
                        || header[n] > 0xFFFFFFFFll)
                        return fail("words takes five 32-bit values");
                    ++n;
                }
                if (n != 5)
                    return fail("words takes five 32-bit values");
                continue;
            }
            if (!parse_number(value, &v) || v < 0 || v > 0xFFFFFFFFll)
                return fail("bad value for " + key);
            if (key == "tuning")
                tuning = v;
            else if (key == "format")
                format = v;
            else if (key == "count")
                count_override = v;
            else if (key == "total")
                total_override = v;
            else
                return fail("unknown file key " + key);
        }
        if (order == "le")
            w.big = false;
        else if (order == "be")
            w.big = true;
        else
            return fail("order must be le or be");
        have_file = true;
        image->push_back(w.big ? 0 : 1);
        image->insert(image->end(), {'D', 'T', 'P'});
        w.put(uint64_t(header[0]), 4);
        w.put(uint64_t(format), 4);
        for (int i = 1; i < 5; ++i)
            w.put(uint64_t(header[i]), 4);
        w.put(uint64_t(tuning), 4);
        image->insert(image->end(), 24, 0);
        w.put(0, 4); // record count, written at the end
        w.put(0, 4); // total size, written at the end
        return true;
    }

    bool record(const std::vector<std::string>& words)
    {
        if (!have_file)
            return fail("record before file");
        if (in_record)
            return fail("record inside a record (missing end)");
        std::vector<std::pair<std::string, std::string>> keys;
        if (!split_keys(words, 1, &keys))
            return fail("record takes key=value words");
        int64_t alg = -1, id = -1, mode = -1, key1 = 0, key2 = 0, version = 0, word3 = 0, word4 = 0;
        size_override = -1;
        for (auto& [key, value] : keys) {
            int64_t v = 0;
            if (key == "alg") {
                for (size_t i = 0; i < std::size(kAlgorithms); ++i)
                    if (value == kAlgorithms[i])
                        alg = int64_t(i);
                if (alg < 0 && (!parse_number(value, &alg) || alg < 0 || alg > 255))
                    return fail("unknown algorithm " + value);
                continue;
            }
            if (key == "mode") {
                for (const Mode& m : kModes)
                    if (value == m.name)
                        mode = m.value;
                if (mode < 0 && (!parse_number(value, &mode) || mode < 0 || mode > 255))
                    return fail("unknown mode " + value);
                continue;
            }
            if (!parse_number(value, &v) || v < 0 || v > 0xFFFFFFFFll)
                return fail("bad value for " + key);
            if (key == "id" && v <= 255)
                id = v;
            else if (key == "key1")
                key1 = v;
            else if (key == "key2")
                key2 = v;
            else if (key == "version" && v <= 0xFFFF)
                version = v;
            else if (key == "word3")
                word3 = v;
            else if (key == "word4")
                word4 = v;
            else if (key == "size")
                size_override = v;
            else
                return fail("unknown or out-of-range record key " + key);
        }
        if (alg < 0 || id < 0 || mode < 0)
            return fail("record needs alg, id and mode");
        record_start = image->size();
        image->push_back(uint8_t(alg));
        image->push_back(0);
        image->push_back(uint8_t(id));
        image->push_back(uint8_t(mode));
        w.put(uint64_t(key1), 4);
        w.put(uint64_t(key2), 4);
        w.put(uint64_t(word3), 4);
        w.put(uint64_t(word4), 4);
        w.put(uint64_t(version), 2);
        image->insert(image->end(), 6, 0);
        w.put(0, 4); // data size, written at end
        in_record = true;
        ++records;
        return true;
    }

    bool end()
    {
        if (!in_record)
            return fail("end outside a record");
        size_t data = image->size() - record_start - 32;
        w.put_at(record_start + 28, size_override >= 0 ? uint64_t(size_override) : data, 4);
        in_record = false;
        return true;
    }

    bool values(const std::vector<std::string>& words)
    {
        if (!in_record)
            return fail("values outside a record");
        if (words[0] == "pad") {
            int64_t n = 0;
            if (words.size() != 2 || !parse_number(words[1], &n) || n < 0 || n > 1 << 24)
                return fail("pad takes one count");
            image->insert(image->end(), size_t(n), 0);
            return true;
        }
        if (words[0] == "fill") {
            int64_t n = 0, v = 0;
            const Type* t = words.size() == 4 ? find_type(words[1]) : nullptr;
            if (!t || !parse_number(words[2], &n) || n < 0 || n > 1 << 24
                || !parse_number(words[3], &v) || !fits(*t, v))
                return fail("fill takes a type, a count and a value that fits");
            for (int64_t i = 0; i < n; ++i)
                w.put(uint64_t(v), t->width);
            return true;
        }
        const Type* t = find_type(words[0]);
        if (!t)
            return fail("unknown directive " + words[0]);
        if (words.size() < 2)
            return fail(words[0] + " without values");
        for (size_t i = 1; i < words.size(); ++i) {
            int64_t v = 0;
            if (!parse_number(words[i], &v) || !fits(*t, v))
                return fail("value " + words[i] + " does not fit " + t->name);
            w.put(uint64_t(v), t->width);
        }
        return true;
    }

    bool run(const std::string& text)
    {
        w.out = image;
        std::stringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line;
            size_t hash = raw.find('#');
            if (hash != std::string::npos)
                raw.resize(hash);
            std::stringstream ws(raw);
            std::vector<std::string> words;
            std::string word;
            while (ws >> word)
                words.push_back(word);
            if (words.empty())
                continue;
            bool ok = words[0] == "file" ? file(words)
                : words[0] == "record"   ? record(words)
                : words[0] == "end"      ? (words.size() == 1 ? end() : fail("end takes nothing"))
                                         : values(words);
            if (!ok)
                return false;
        }
        if (!have_file)
            return fail("no file directive");
        if (in_record)
            return fail("record without end");
        w.put_at(56, count_override >= 0 ? uint64_t(count_override) : records, 4);
        w.put_at(60, total_override >= 0 ? uint64_t(total_override) : image->size(), 4);
        return true;
    }
};

} // namespace

bool dtp_author_compile(const std::string& text, std::vector<uint8_t>* image, std::string* error)
{
    std::vector<uint8_t> out;
    Compiler c;
    c.image = &out;
    if (!c.run(text)) {
        if (error)
            *error = c.error;
        return false;
    }
    *image = std::move(out);
    return true;
}

bool dtp_author_compile_file(
    const std::string& source, const std::string& destination, std::string* error)
{
    std::ifstream in(source);
    if (!in) {
        *error = "cannot read " + source;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> image;
    if (!dtp_author_compile(text.str(), &image, error)) {
        *error = source + ": " + *error;
        return false;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.close();
    if (!out) {
        *error = "cannot write " + destination;
        return false;
    }
    return true;
}
