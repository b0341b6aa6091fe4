// Media serving through libupnp's web server: the virtual directories "/media" (content the
// application resolves by resource id, as a file or a buffer) and "/content" (everything in
// the URL), and the file callbacks the web server calls for them. "/content" serves only files
// the application handed the controller to play as "/content" URLs, or files below the shared
// folders the controller is given.
#ifndef ZJX_DLNA_MEDIA_VDIR_H
#define ZJX_DLNA_MEDIA_VDIR_H

#include "media_metadata.h"

#include <upnp/upnp.h>

#include <cstdint>
#include <cstdio>

struct media_getresourcepath_t {
    char* sResID;
};

struct media_resourcepathinfo_t {
    char* sResID;
    char* sResPath;
    int nResBufferSize;
    uint8_t* byteResBuffer;
};

struct media_getresourceinfo_t {
    char* sResID;
};

struct media_vdir_handle {
    char* path;
    int kind; // 0 file, 1 memory buffer
    FILE* file;
    int length;
    uint8_t* buffer;
    int position;
};

using media_vdir_notify_fn = void (*)(int what); // 2 on open, 1 on close

[[nodiscard]] int media_vdir_set_vdir_callback(media_vdir_notify_fn notify);
// The folders "/content" may serve from (copied); none set refuses every "/content" path.
[[nodiscard]] int media_vdir_set_shared_roots(const char* const* roots, int count);

// Lets "/content" serve the file a "/content" URL names (the application hands such URLs over
// to play); 0, or -1 when it is no such URL or the file does not exist. Forgotten at the next
// start of the web server's callbacks; the latest 256 files are kept.
int media_vdir_share_content_url(const char* url);

[[nodiscard]] int media_vdir_get_info(const char* path, UpnpFileInfo* info);
media_vdir_handle* media_vdir_open(const char* path, int mode);
[[nodiscard]] int media_vdir_read(media_vdir_handle* handle, char* buffer, size_t size);
[[nodiscard]] int media_vdir_seek(media_vdir_handle* handle, long offset, int origin);
[[nodiscard]] int media_vdir_write(media_vdir_handle* handle, char* buffer, size_t size);
int media_vdir_close(media_vdir_handle* handle);

char* media_vdir_make_url(const char* resource_id, const char* extension);
[[nodiscard]] int media_vdir_get_resource_path(
    const char* resource_id, media_resourcepathinfo_t* out);
[[nodiscard]] int media_vdir_get_resource_info(const char* resource_id, media_resource_info_t* out);
[[nodiscard]] int media_vdir_get_prfile_info(
    const media_resource_info_t* resource, const char* profile, char* buffer);
const char* get_mimetype_from_filetype(const char* extension);
[[nodiscard]] int media_vdir_copy_resource_path(
    media_resourcepathinfo_t* destination, const media_resourcepathinfo_t* source);
int free_media_resource_path(media_resourcepathinfo_t* path);

// The "/content" URL path of a file: "/content/" + Base64 of the tab-separated record + "." + extension.
char* media_vdir_make_content_path(const char* kind, const char* path_without_extension,
    const char* profile, long long length, const char* mime_type, const char* extension);

#endif
