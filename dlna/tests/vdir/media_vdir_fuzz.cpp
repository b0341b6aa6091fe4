// Any bytes as the path a renderer asks the web server for: decoded, looked up, opened, read
// and closed. No application answers, so "/media" paths end at the request path.
#include "dmc_msgsys.h"
#include "media_vdir.h"
#include "upnp_dlna_ext.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool roots = [] {
        const char* shared[] = {"/tmp"};
        return media_vdir_set_shared_roots(shared, 1) == 0;
    }();
    (void)roots;
    const std::string path(reinterpret_cast<const char*>(data), size);
    UpnpFileInfo* info = upnp_file_info_new();
    (void)media_vdir_get_info(path.c_str(), info);
    upnp_file_info_delete(info);
    if (media_vdir_handle* h = media_vdir_open(path.c_str(), 0)) {
        char buffer[512];
        while (media_vdir_read(h, buffer, sizeof(buffer)) > 0) { }
        media_vdir_close(h);
    }
    return 0;
}
