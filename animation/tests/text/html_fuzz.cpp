// Fuzz entry for the HTML form of text fields: any bytes imported into a multiline HTML field
// (and a condensing single-line one) and exported again must not read or write outside the
// buffers, and the export must be importable again; the imported text is laid out, queried
// by point and index, edited across paragraphs and laid out again.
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
        edit.flags = flags | kRTWordWrap;
        HNRect_set(&edit.bounds, 0, 0, 2000, 600);
        edit._setHTMLText(text.data(), static_cast<int32_t>(text.size()));
        edit.updateMetrics(nullptr);
        const int32_t length = static_cast<int32_t>(edit.textLength());
        YLRect box;
        edit.getCharBoundaries(length / 2, &box);
        edit.getCursorPosInField(500, 300);
        edit.getAnchorInField(100, 100);
        edit.scrollBySelection(length);
        edit.replaceText(length / 3, length - length / 3, u"a\nb", 3);
        edit.updateMetrics(nullptr);
        YLString* out = edit.getHTMLText();
        if (out != nullptr) {
            edit._setHTMLText(YLString_text(out), static_cast<int32_t>(YLString_length(out)));
            YLString_unref(out);
        }
        edit.finalize();
    }
    return 0;
}
