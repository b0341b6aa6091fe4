// UTF-8 / UTF-16 conversion. The library converts; this file decides which part of the input
// is handed to it (whole sequences that fit the output) and carries the Basic Multilingual
// Plane rules the library does not have: lone surrogates kept unit by unit, lead bytes that
// start no sequence refused or taken as one unit.
#include "zjx/base/utf.h"

#include <utils/Unicode.h>

#include <cstring>

namespace zjx {
namespace {

// Units handed to the library at a time.
constexpr size_t kChunk = 128;

bool is_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Length of the sequence a byte leads (1..3), or 0 when it leads none.
size_t bmp_sequence_length(uint8_t lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 0;
}

// Collects whole UTF-8 sequences and converts them in pieces through the library.
template <typename Unit> class Utf16Sink {
public:
    explicit Utf16Sink(std::span<Unit> out) : out_(out) { }

    bool full() const { return written_ + pending_units_ == out_.size(); }
    size_t written() const { return written_; }

    void add(const uint8_t* sequence, size_t length)
    {
        if (pending_bytes_ + length > sizeof(bytes_) || pending_units_ == kChunk) {
            flush();
        }
        std::memcpy(bytes_ + pending_bytes_, sequence, length);
        pending_bytes_ += length;
        ++pending_units_;
    }

    void flush()
    {
        if (pending_units_ == 0) {
            return;
        }
        char16_t units[kChunk];
        char16_t* end = ::utf8_to_utf16_no_null_terminator(bytes_, pending_bytes_, units, kChunk);
        for (const char16_t* u = units; u < end; ++u) {
            out_[written_++] = static_cast<Unit>(*u);
        }
        pending_bytes_ = 0;
        pending_units_ = 0;
    }

private:
    std::span<Unit> out_;
    size_t written_ = 0;
    uint8_t bytes_[kChunk * 3];
    size_t pending_bytes_ = 0;
    size_t pending_units_ = 0;
};

template <typename Unit>
bool bmp_to_utf16(
    std::span<const uint8_t> text, std::span<Unit> out, UtfCounts& counts, Utf8Lead lead)
{
    Utf16Sink<Unit> sink(out);
    size_t at = 0;
    bool ok = true;
    while (at < text.size() && !sink.full()) {
        const size_t length = bmp_sequence_length(text[at]);
        if (length == 0) {
            if (lead == Utf8Lead::Refuse) {
                ok = false;
                break;
            }
            const uint8_t low = text[at] & 0x7F;
            sink.add(&low, 1);
            ++at;
            continue;
        }
        if (length > text.size() - at) {
            break;
        }
        sink.add(text.data() + at, length);
        at += length;
    }
    sink.flush();
    counts = {at, sink.written()};
    return ok;
}

// A surrogate unit on its own, as the three bytes of its value.
void put_surrogate(uint32_t unit, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
}

template <typename Unit> UtfCounts bmp_to_utf8(std::span<const Unit> units, std::span<uint8_t> out)
{
    size_t read = 0;
    size_t written = 0;
    char16_t chunk[kChunk];
    char bytes[kChunk * 3 + 1];
    while (read < units.size()) {
        const uint32_t unit = units[read];
        const size_t size = bmp_utf8_size(unit);
        if (size > out.size() - written) {
            break;
        }
        if (is_surrogate(unit)) {
            put_surrogate(unit, out.data() + written);
            written += size;
            ++read;
            continue;
        }
        // A run of other units that fits goes through the library.
        size_t n = 0;
        size_t run_bytes = 0;
        while (read + n < units.size() && n < kChunk) {
            const uint32_t u = units[read + n];
            const size_t s = bmp_utf8_size(u);
            if (is_surrogate(u) || s > out.size() - written - run_bytes) {
                break;
            }
            chunk[n++] = static_cast<char16_t>(u);
            run_bytes += s;
        }
        ::utf16_to_utf8(chunk, n, bytes, sizeof(bytes));
        std::memcpy(out.data() + written, bytes, run_bytes);
        written += run_bytes;
        read += n;
    }
    return {read, written};
}

} // namespace

bool utf8_to_utf16(std::string_view text, std::u16string& out)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const ssize_t units = utf8_to_utf16_length(bytes, text.size());
    if (units < 0) {
        return false;
    }
    if (units == 0) {
        return true;
    }
    out.resize(static_cast<size_t>(units) + 1);
    ::utf8_to_utf16(bytes, text.size(), out.data(), out.size());
    out.resize(static_cast<size_t>(units));
    return true;
}

std::string utf16_to_utf8(std::u16string_view text)
{
    const ssize_t length = utf16_to_utf8_length(text.data(), text.size());
    if (length <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(length) + 1, '\0');
    ::utf16_to_utf8(text.data(), text.size(), out.data(), out.size());
    out.resize(static_cast<size_t>(length));
    return out;
}

bool bmp_utf8_to_utf16(
    std::span<const uint8_t> text, std::span<char16_t> out, UtfCounts& counts, Utf8Lead lead)
{
    return bmp_to_utf16(text, out, counts, lead);
}

bool bmp_utf8_to_utf16(
    std::span<const uint8_t> text, std::span<uint16_t> out, UtfCounts& counts, Utf8Lead lead)
{
    return bmp_to_utf16(text, out, counts, lead);
}

UtfCounts bmp_utf16_to_utf8(std::span<const char16_t> units, std::span<uint8_t> out)
{
    return bmp_to_utf8(units, out);
}

UtfCounts bmp_utf16_to_utf8(std::span<const uint16_t> units, std::span<uint8_t> out)
{
    return bmp_to_utf8(units, out);
}

} // namespace zjx
