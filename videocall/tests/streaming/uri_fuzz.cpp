// Whatever text a URL holds, the URI toolkit takes it apart, writes it back, resolves it and
// makes file paths without reading or writing outside its buffers.
#include "M4TOOL_URI.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(
        reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    M4TOOL_URI* uri = nullptr;
    M4TOOL_URI* base = nullptr;
    if (M4TOOL_URICreate(&uri) != 0 || M4TOOL_URICreate(&base) != 0
        || M4TOOL_URIDecode(base, "rtsp://h:554/a/b/e?q") != 0) {
        abort();
    }
    (void)M4TOOL_URIDecode(uri, text.c_str()); // refusals are expected
    M4OSA_Char* out = nullptr;
    if (M4TOOL_URIEncode(uri, &out) == 0 && std::strlen(out) > 3 * text.size() + 32) {
        abort();
    }
    for (M4OSA_UInt32 id = 0x40B10001u; id <= 0x40B10012u; id++) {
        union {
            const M4OSA_Char* text;
            M4OSA_UInt32 word;
            M4OSA_UInt8 byte;
        } value{};
        (void)M4TOOL_URIGetOption(uri, id, &value);
    }
    (void)M4TOOL_URIGetDOSPath(uri, &out);
    (void)M4TOOL_URIGetUNCPath(uri, &out);
    (void)M4TOOL_URIGetMixPath(uri, &out);
    M4TOOL_URI* resolved = nullptr;
    if (M4TOOL_URIResolve(uri, base, &resolved) == 0) {
        (void)M4TOOL_URIEncode(resolved, &out);
        (void)M4TOOL_URIDestroy(resolved);
    }
    (void)M4TOOL_URIDestroy(uri);
    (void)M4TOOL_URIDestroy(base);
    return 0;
}
