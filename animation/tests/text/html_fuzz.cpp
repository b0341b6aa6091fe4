// Fuzz entry for the HTML form of text fields: any bytes imported into a multiline HTML field
// (and a condensing single-line one) and exported again must not read or write outside the
// buffers, and the export must be importable again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HNPlayer.h"
#include "YLRichEdit.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 14))
        return 0;
    static TestHost host;
    static HNPlayer* player = vzCore_new(4u << 20, &host, host.table());
    if (player == nullptr)
        __builtin_trap();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint32_t flags : {kRTHTML | kRTMultiline, kRTHTML | (1u << 25)}) {
        YLRichEdit edit;
        edit.initialize(nullptr, player);
        edit.flags = flags;
        edit._setHTMLText(text.data(), static_cast<int32_t>(text.size()));
        YLString* out = edit.getHTMLText();
        if (out != nullptr) {
            edit._setHTMLText(YLString_text(out), static_cast<int32_t>(YLString_length(out)));
            YLString_unref(out);
        }
        edit.finalize();
    }
    return 0;
}
