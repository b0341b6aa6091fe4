// Fuzz entry for the XML parser: any bytes, in strict and in loose mode, with a callback that
// reads every string and text it is handed, must end in success or an error code without
// reading outside the input or the strings.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "YLMemoryManager.h"
#include "YLXMLParser.h"

namespace {

class Toucher : public YLXMLParser::ICallback {
public:
    uint32_t sum = 0;
    void touch(const uint8_t* p, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            sum += p[i];
    }
    void touch(const YLString* s)
    {
        touch(reinterpret_cast<const uint8_t*>(YLString_text(s)), YLString_length(s));
    }
    void startElement(YLString* name, YLString** attributes) override
    {
        touch(name);
        for (YLString** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            touch(a[0]);
            touch(a[1]);
        }
    }
    void endElement(YLString* name) override { touch(name); }
    void characters(const uint8_t* t, uint32_t n) override { touch(t, n); }
    void XMLDecl(const uint8_t* t, uint32_t n) override { touch(t, n); }
    void doctypedecl(const uint8_t* t, uint32_t n) override { touch(t, n); }
    void cdataBlock(const uint8_t* t, uint32_t n) override { touch(t, n); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static std::vector<uint8_t> arena(8u << 20);
    std::vector<uint8_t> bytes(data, data + size);
    for (int loose = 0; loose < 2; ++loose) {
        YLMemoryManager* heap
            = YLMemoryManager::create(arena.data(), static_cast<uint32_t>(arena.size()));
        if (heap == nullptr)
            __builtin_trap();
        YLXMLParser parser;
        parser.initialize(heap, bytes.data(), static_cast<uint32_t>(bytes.size()));
        Toucher toucher;
        parser.callback = &toucher;
        parser.looseEndTags = static_cast<uint8_t>(loose);
        parser.keepPrologText = static_cast<uint8_t>(loose);
        if (parser.parse() > YLXMLParser::kUnknown)
            __builtin_trap();
        parser.finalize();
        YLMemoryManager::destroy(heap);
    }
    return 0;
}
