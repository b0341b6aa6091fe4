// The support layer's decoders over any bytes: base64 in every form, hex, and UTF-8 in both
// kinds of conversion. Nothing is read or written outside the buffers, the counts stay within
// them, and whatever base64 encodes decodes back to the same bytes.
#include "zjx/base/base64.h"
#include "zjx/base/hex.h"
#include "zjx/base/utf.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t room = size == 0 ? 0 : data[0] % 64;
    for (auto form : {zjx::Base64Form::Groups, zjx::Base64Form::Sextets,
             zjx::Base64Form::SextetsToFirstOther, zjx::Base64Form::CountedPadding}) {
        std::vector<uint8_t> out(room);
        zjx::Base64Decoded got;
        if (zjx::base64_decode(text, out, form, got)
            && (got.bytes > out.size() || got.consumed > text.size())) {
            std::abort();
        }
    }
    const std::string encoded = zjx::base64_encode(std::span<const uint8_t>(data, size));
    std::vector<uint8_t> back(size);
    zjx::Base64Decoded got;
    if (!zjx::base64_decode(encoded, back, zjx::Base64Form::Groups, got) || got.bytes != size
        || std::vector<uint8_t>(data, data + size) != back) {
        std::abort();
    }

    std::vector<uint8_t> bytes(size / 2);
    size_t written = 0;
    (void)zjx::hex_decode(text, bytes, &written);
    if (written > bytes.size()) {
        std::abort();
    }

    std::vector<char16_t> units(room);
    for (auto lead : {zjx::Utf8Lead::Refuse, zjx::Utf8Lead::LowBits}) {
        zjx::UtfCounts counts;
        (void)zjx::bmp_utf8_to_utf16(std::span<const uint8_t>(data, size), units, counts, lead);
        if (counts.read > size || counts.written > units.size()) {
            std::abort();
        }
        std::vector<uint8_t> narrow(room);
        const zjx::UtfCounts again = zjx::bmp_utf16_to_utf8(
            std::span<const char16_t>(units.data(), counts.written), narrow);
        if (again.read > counts.written || again.written > narrow.size()) {
            std::abort();
        }
    }
    std::u16string wide;
    if (zjx::utf8_to_utf16(text, wide)) {
        (void)zjx::utf16_to_utf8(wide);
    }
    return 0;
}
