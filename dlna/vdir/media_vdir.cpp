// The web server's file callbacks for "/media" and "/content", and the two application
// requests that resolve a "/media" resource id.
#include "media_vdir.h"

#include "dmc_msgsys.h"
#include "mbm_util.h"
#include "mbmw_os.h"
#include "upnp_dlna_ext.h"
#include "upnp_web_server.h"
#include "zjx/base/base64.h"

#include <climits>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace {

media_vdir_notify_fn g_notify = nullptr;
std::mutex g_roots_mutex;
std::vector<std::string> g_roots;
// Files the application handed over as "/content" URLs to play, oldest first (bounded).
std::deque<std::string> g_handed;
constexpr size_t kMaxHanded = 256;

void notify(int what)
{
    if (g_notify != nullptr)
        g_notify(what);
}

// The fields of a "/content" path: kind, path without extension, profile, length, MIME type,
// and the URL's own extension.
struct ContentRecord {
    std::string fields[5];
    std::string extension;
};

bool decode_content(const char* path, ContentRecord* out)
{
    const char* start = std::strstr(path, "/content/");
    if (start == nullptr)
        return false;
    start += 9;
    const char* dot = std::strrchr(start, '.');
    if (dot == nullptr || dot == start)
        return false;
    const std::string encoded(start, dot);
    out->extension = dot + 1;
    std::vector<uint8_t> bytes(encoded.size() + 1, 0);
    const int n = MBM_base64decode(bytes.data(), encoded.c_str(), static_cast<int>(encoded.size()));
    const std::string record(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(n));
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t tab = record.find('\t', from);
        if (i < 4 && tab == std::string::npos)
            return false;
        out->fields[i] = record.substr(from, i < 4 ? tab - from : std::string::npos);
        from = tab + 1;
    }
    return out->fields[0] == "content" || out->fields[0] == "thumb";
}

// A file may be served from "/content" only when its real path lies below a shared folder.
bool shared(const std::string& file)
{
    char real[PATH_MAX];
    if (realpath(file.c_str(), real) == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    for (const std::string& handed : g_handed)
        if (handed == real)
            return true;
    for (const std::string& root : g_roots) {
        const size_t n = root.size();
        if (std::strncmp(real, root.c_str(), n) == 0 && (real[n] == '/' || real[n] == '\0'))
            return true;
    }
    return false;
}

bool content_file(const char* path, ContentRecord* record, std::string* file)
{
    if (!decode_content(path, record))
        return false;
    *file = record->fields[1] + "." + record->extension;
    return mbmw_fcheck(file->c_str()) == 0 && shared(*file);
}

// The resource id of a "/media" path: its last segment without query and extension.
std::string resource_id(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::string id = slash != nullptr ? slash + 1 : path;
    const size_t query = id.find('?');
    if (query != std::string::npos)
        id.resize(query);
    const size_t dot = id.rfind('.');
    if (dot != std::string::npos)
        id.resize(dot);
    return id;
}

bool is_media(const char* mime)
{
    return mime != nullptr
        && (strncasecmp(mime, "video", 5) == 0 || strncasecmp(mime, "audio", 5) == 0);
}

void set_dlna_headers(UpnpFileInfo* info, bool streaming, const char* profile)
{
    char features[256];
    (void)upnpcp_service_dlna_features_for(features, sizeof(features), profile, streaming);
    const std::string feature = std::string("ContentFeatures.DLNA.ORG: ") + features;
    (void)UpnpFileInfo_set_ContentFeature(info, feature.c_str());
    (void)UpnpFileInfo_set_StreamingMode(
        info, streaming ? DLNA_MODE_STREAMING : DLNA_MODE_INTERACTIVE);
}

int vdir_get_info(const char* path, UpnpFileInfo* info, const void*)
{
    return media_vdir_get_info(path, info);
}
UpnpWebFileHandle vdir_open(const char* path, enum UpnpOpenFileMode mode, const void*)
{
    return media_vdir_open(path, mode == UPNP_READ ? 0 : 1);
}
int vdir_read(UpnpWebFileHandle h, char* buffer, size_t size, const void*)
{
    return media_vdir_read(static_cast<media_vdir_handle*>(h), buffer, size);
}
int vdir_write(UpnpWebFileHandle h, char* buffer, size_t size, const void*)
{
    return media_vdir_write(static_cast<media_vdir_handle*>(h), buffer, size);
}
int vdir_seek(UpnpWebFileHandle h, off_t offset, int origin, const void*)
{
    return media_vdir_seek(static_cast<media_vdir_handle*>(h), static_cast<long>(offset), origin);
}
int vdir_close(UpnpWebFileHandle h, const void*)
{
    return media_vdir_close(static_cast<media_vdir_handle*>(h));
}

// The same callbacks for the controller's media web server.
int web_get_info(const char* path, UpnpFileInfo* info) { return media_vdir_get_info(path, info); }
void* web_open(const char* path) { return media_vdir_open(path, 0); }
int web_read(void* h, char* buffer, size_t size)
{
    return media_vdir_read(static_cast<media_vdir_handle*>(h), buffer, size);
}
int web_seek(void* h, off_t offset, int origin)
{
    return media_vdir_seek(static_cast<media_vdir_handle*>(h), static_cast<long>(offset), origin);
}
int web_close(void* h) { return media_vdir_close(static_cast<media_vdir_handle*>(h)); }
const upnp_web_file_ops kWebOps = {web_get_info, web_open, web_read, web_seek, web_close};

} // namespace

int media_vdir_set_vdir_callback(media_vdir_notify_fn callback)
{
    UpnpVirtualDir_set_GetInfoCallback(vdir_get_info);
    UpnpVirtualDir_set_OpenCallback(vdir_open);
    UpnpVirtualDir_set_ReadCallback(vdir_read);
    UpnpVirtualDir_set_WriteCallback(vdir_write);
    UpnpVirtualDir_set_SeekCallback(vdir_seek);
    UpnpVirtualDir_set_CloseCallback(vdir_close);
    g_notify = callback;
    {
        std::lock_guard<std::mutex> lock(g_roots_mutex);
        g_handed.clear();
    }
    // Metadata for the renderer names the phone's own resources by their "/media" URL.
    media_metadata_bind_local_url(media_vdir_make_url);
    (void)upnp_web_server_set_file_ops(&kWebOps);
    (void)upnp_web_server_add_dir("/media");
    (void)upnp_web_server_add_dir("/content");
    if (UpnpAddVirtualDir("/media", nullptr, nullptr) != UPNP_E_SUCCESS)
        return -1;
    if (UpnpAddVirtualDir("/content", nullptr, nullptr) != UPNP_E_SUCCESS)
        return -1;
    return 0;
}

// reach-kept: test seam: shares a folder (the application shares files by URL)
int media_vdir_set_shared_roots(const char* const* roots, int count)
{
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    g_roots.clear();
    for (int i = 0; i < count && roots != nullptr; ++i) {
        char real[PATH_MAX];
        if (roots[i] != nullptr && realpath(roots[i], real) != nullptr)
            g_roots.emplace_back(real);
    }
    return 0;
}

int media_vdir_share_content_url(const char* url)
{
    if (url == nullptr || std::strstr(url, "/content/") == nullptr)
        return -1;
    // A query or fragment is not part of the record.
    std::string path = url;
    const size_t cut = path.find_first_of("?#", path.find("/content/"));
    if (cut != std::string::npos)
        path.resize(cut);
    ContentRecord record;
    if (!decode_content(path.c_str(), &record))
        return -1;
    const std::string file = record.fields[1] + "." + record.extension;
    char real[PATH_MAX];
    if (mbmw_fcheck(file.c_str()) != 0 || realpath(file.c_str(), real) == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    for (const std::string& handed : g_handed)
        if (handed == real)
            return 0;
    if (g_handed.size() >= kMaxHanded)
        g_handed.pop_front();
    g_handed.emplace_back(real);
    return 0;
}

int media_vdir_get_info(const char* path, UpnpFileInfo* info)
{
    if (path == nullptr || info == nullptr)
        return -1;
    UpnpFileInfo_set_LastModified(info, 0);
    UpnpFileInfo_set_IsDirectory(info, 0);
    UpnpFileInfo_set_IsReadable(info, 1);
    if (std::strstr(path, "/content") != nullptr) {
        ContentRecord record;
        std::string file;
        if (!content_file(path, &record, &file))
            return -1;
        const long long length
            = record.fields[3] == "-1" ? 0 : std::strtoll(record.fields[3].c_str(), nullptr, 10);
        UpnpFileInfo_set_FileLength(info, static_cast<off_t>(length));
        UpnpFileInfo_set_ContentType(info, record.fields[4].c_str());
        // Pictures are fetched interactively, everything else named here is streamed.
        set_dlna_headers(info, record.fields[4].find("image/") == std::string::npos,
            record.fields[2] == "null" ? nullptr : record.fields[2].c_str());
        return 0;
    }
    media_resource_info_t resource{};
    const int rc = media_vdir_get_resource_info(resource_id(path).c_str(), &resource);
    if (rc != 0)
        return rc;
    int result = 0;
    if (resource.lSize == -1) {
        result = -2;
    } else {
        UpnpFileInfo_set_FileLength(info, static_cast<off_t>(resource.lSize));
        const char* mime = resource.sMimeType != nullptr
            ? resource.sMimeType
            : get_mimetype_from_filetype(resource.sExtension);
        UpnpFileInfo_set_ContentType(info, mime != nullptr ? mime : "application/octet-stream");
        set_dlna_headers(info, is_media(resource.sMimeType), resource.sDLNAPn);
    }
    free_media_resource_info(&resource);
    return result;
}

media_vdir_handle* media_vdir_open(const char* path, int mode)
{
    notify(2);
    if (path == nullptr || mode != 0)
        return nullptr;
    if (std::strstr(path, "/content") != nullptr) {
        ContentRecord record;
        std::string file;
        if (!content_file(path, &record, &file))
            return nullptr;
        FILE* stream = nullptr;
        if (mbmw_fopen(&stream, file.c_str(), "rb") != 0)
            return nullptr;
        auto* h = static_cast<media_vdir_handle*>(mbmw_calloc(1, sizeof(media_vdir_handle)));
        if (h == nullptr) {
            mbmw_fclose(stream);
            return nullptr;
        }
        h->path = MBM_strdup(file.c_str());
        h->kind = 0;
        h->file = stream;
        return h;
    }
    media_resourcepathinfo_t answer{};
    if (media_vdir_get_resource_path(resource_id(path).c_str(), &answer) != 0)
        return nullptr;
    media_vdir_handle* h = nullptr;
    if (answer.sResPath != nullptr) {
        FILE* stream = nullptr;
        if (mbmw_fopen(&stream, answer.sResPath, "rb") == 0) {
            h = static_cast<media_vdir_handle*>(mbmw_calloc(1, sizeof(media_vdir_handle)));
            if (h != nullptr) {
                h->path = MBM_strdup(answer.sResPath);
                h->file = stream;
            } else {
                mbmw_fclose(stream);
            }
        }
    } else if (answer.nResBufferSize > 0 && answer.byteResBuffer != nullptr) {
        h = static_cast<media_vdir_handle*>(mbmw_calloc(1, sizeof(media_vdir_handle)));
        if (h != nullptr) {
            h->path = MBM_strdup("/media/description.xml");
            h->kind = 1;
            h->length = answer.nResBufferSize;
            h->buffer = answer.byteResBuffer; // the handle takes the buffer over
            answer.byteResBuffer = nullptr;
        }
    }
    free_media_resource_path(&answer);
    return h;
}

int media_vdir_read(media_vdir_handle* h, char* buffer, size_t size)
{
    if (h == nullptr || buffer == nullptr)
        return 0;
    if (h->kind == 0) {
        const int n
            = mbmw_fread(h->file, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
        return n < 0 ? 0 : n;
    }
    const size_t left = static_cast<size_t>(h->length - h->position);
    const size_t n = left < size ? left : size;
    std::memcpy(buffer, h->buffer + h->position, n);
    h->position += static_cast<int>(n);
    return static_cast<int>(n);
}

int media_vdir_seek(media_vdir_handle* h, long offset, int origin)
{
    if (h == nullptr)
        return -1;
    if (h->kind == 0)
        return mbmw_fseek(h->file, offset, SEEK_SET);
    long target;
    switch (origin) {
    case SEEK_SET:
        if (h->length <= 0)
            return 0;
        target = offset;
        break;
    case SEEK_CUR:
        target = h->position + offset;
        break;
    case SEEK_END:
        target = h->length + offset;
        break;
    default:
        return 0;
    }
    if (target < 0 || target >= h->length)
        return -1;
    h->position = static_cast<int>(target);
    return 0;
}

int media_vdir_write(media_vdir_handle*, char*, size_t) { return 0; }

int media_vdir_close(media_vdir_handle* h)
{
    if (h == nullptr)
        return -1;
    if (h->kind == 1)
        mbmw_free(h->buffer);
    else if (h->file != nullptr)
        mbmw_fclose(h->file);
    mbmw_free(h->path);
    mbmw_free(h);
    notify(1);
    return 0;
}

char* media_vdir_make_url(const char* resource_id, const char* extension)
{
    if (resource_id == nullptr || extension == nullptr)
        return nullptr;
    const char* address = upnp_dlna_server_address();
    if (address == nullptr || *address == '\0')
        address = UpnpGetServerIpAddress();
    if (address == nullptr)
        return nullptr;
    // The media web server answers "/media" when it runs, else libupnp's own.
    const unsigned short web_port = upnp_web_server_port();
    char url[1024];
    const int n = std::snprintf(url, sizeof(url), "http://%s:%u/media/%s.%s", address,
        web_port != 0 ? web_port : UpnpGetServerPort(), resource_id, extension);
    if (n < 0 || n >= static_cast<int>(sizeof(url)))
        return nullptr;
    return MBM_strdup(url);
}

int media_vdir_get_resource_path(const char* resource_id, media_resourcepathinfo_t* out)
{
    if (resource_id == nullptr || out == nullptr)
        return -2;
    media_getresourcepath_t request{const_cast<char*>(resource_id)};
    dmc_rsp_t answer{};
    dmc_msg_t message{};
    message.id = 779;
    message.response_buffer = &answer;
    message.payload[0] = reinterpret_cast<uintptr_t>(&request);
    if (dmcsys_SetRequest(&message, DMC_MSG_HEAD_SIZE + static_cast<int>(sizeof(uintptr_t))) != 0)
        return -1;
    int rc = -1;
    if (answer.result == 0 && answer.payload != nullptr)
        rc = media_vdir_copy_resource_path(
            out, static_cast<const media_resourcepathinfo_t*>(answer.payload));
    if (answer.free != nullptr)
        answer.free(&answer);
    return rc;
}

int media_vdir_get_resource_info(const char* resource_id, media_resource_info_t* out)
{
    if (resource_id == nullptr || out == nullptr)
        return -2;
    media_getresourceinfo_t request{const_cast<char*>(resource_id)};
    dmc_rsp_t answer{};
    dmc_msg_t message{};
    message.id = 780;
    message.response_buffer = &answer;
    message.payload[0] = reinterpret_cast<uintptr_t>(&request);
    if (dmcsys_SetRequest(&message, DMC_MSG_HEAD_SIZE + static_cast<int>(sizeof(uintptr_t))) != 0)
        return -1;
    int rc = -1;
    if (answer.result == 0 && answer.payload != nullptr)
        rc = copy_media_resource_info(
            out, static_cast<const media_resource_info_t*>(answer.payload));
    if (answer.free != nullptr)
        answer.free(&answer);
    return rc;
}

// reach-kept: media-serving interface; nothing in the controller calls it
int media_vdir_get_prfile_info(
    const media_resource_info_t* resource, const char* profile, char* buffer)
{
    if (resource == nullptr || buffer == nullptr)
        return -2;
    return upnpcp_service_dlna_features(buffer, 200, profile, resource->sMimeType);
}

const char* get_mimetype_from_filetype(const char* extension)
{
    struct Row {
        const char* extension;
        const char* mime;
    };
    static const Row kRows[] = {{"jpg", "image/jpeg"}, {"jpe", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"mp3", "audio/mpeg"},
        {"mp2", "audio/mpeg"}, {"mpga", "audio/mpeg"}, {"avi", "video/avi"}, {"3gp", "video/3gp"},
        {"mp4", "video/mp4"}, {"mpe", "video/mpeg"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}};
    if (extension == nullptr)
        return nullptr;
    for (const Row& row : kRows)
        if (MBM_strcasecmp(extension, row.extension) == 0)
            return row.mime;
    return nullptr;
}

int media_vdir_copy_resource_path(media_resourcepathinfo_t* d, const media_resourcepathinfo_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = media_resourcepathinfo_t{};
    d->sResID = s->sResID != nullptr ? MBM_strdup(s->sResID) : nullptr;
    d->sResPath = s->sResPath != nullptr ? MBM_strdup(s->sResPath) : nullptr;
    if (s->nResBufferSize > 0 && s->byteResBuffer != nullptr) {
        d->byteResBuffer = static_cast<uint8_t*>(MBM_memdup(s->byteResBuffer, s->nResBufferSize));
        if (d->byteResBuffer == nullptr)
            return -3;
        d->nResBufferSize = s->nResBufferSize;
    }
    return 0;
}

int free_media_resource_path(media_resourcepathinfo_t* p)
{
    if (p == nullptr)
        return -2;
    mbmw_free(p->sResID);
    mbmw_free(p->sResPath);
    mbmw_free(p->byteResBuffer);
    *p = media_resourcepathinfo_t{};
    return 0;
}

// reach-kept: builds the "/content" path the application sends (the demo tool and the tests)
char* media_vdir_make_content_path(const char* kind, const char* path_without_extension,
    const char* profile, long long length, const char* mime_type, const char* extension)
{
    if (kind == nullptr || path_without_extension == nullptr || mime_type == nullptr
        || extension == nullptr)
        return nullptr;
    const std::string record = std::string(kind) + "\t" + path_without_extension + "\t"
        + (profile != nullptr ? profile : "null") + "\t" + std::to_string(length) + "\t"
        + mime_type;
    const std::string encoded = zjx::base64_encode(
        std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
    return MBM_strdup(("/content/" + encoded + "." + extension).c_str());
}
