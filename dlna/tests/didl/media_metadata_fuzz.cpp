// Any bytes as a DIDL-Lite result: parsed into records, written back in both forms, copied and
// freed; protocolInfo lists and durations from the same bytes.
#include "media_metadata.h"
#include "mbmw_os.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Debian's libixml loses the text node it was building when a document fails after its root
// element: that leak is the library's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:ixmlDocument_createTextNodeEx\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    media_metadata_t* array = nullptr;
    int count = 0;
    if (upnpcp_service_metadata_didl_parse(text.c_str(), "http://10.0.0.5:8200/", &array, &count)
        == 0) {
        for (int i = 0; i < count; ++i) {
            mbmw_free(upnpcp_service_make_metadata(&array[i], 0));
            mbmw_free(upnpcp_service_make_metadata(&array[i], 1));
            media_metadata_t copy{};
            (void)copy_media_metadata(&copy, &array[i]);
            free_media_metadata(&copy);
        }
        upnpcp_service_delete_metadata(array, count);
    }
    int n = 0;
    upnpcp_service_protocolinfo_free_all(
        upnpcp_service_protocolinfo_parse_all(text.c_str(), &n), n);
    mbmw_free(upnpcp_service_secs_to_duration(upnpcp_service_duration_to_secs(text.c_str())));
    int w = 0, h = 0;
    (void)upnpcp_service_resolution_to_int(text.c_str(), &w, &h);
    return 0;
}
