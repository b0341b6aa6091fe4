// DLNA behaviour of the UPnP stack that Debian's libupnp does not carry itself.
#include "upnp_dlna_ext.h"

#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The address checks below return this one value for a null address, a failed system call and an
// address that no interface carries, so a caller cannot tell these apart.
constexpr int kInvalid = -911;

// Holds the longest text uname can give on Linux: two names of up to 64 characters, the slash and
// the final zero make 130 bytes.
char g_os_ver[160];
std::once_flag g_os_once;
std::mutex g_address_mutex;
char g_server_address[INET_ADDRSTRLEN];
std::atomic<upnp_ip_verification_fn> g_verify{nullptr}; // read on the server's threads

// Guards both the list and its ready flag, so a socket cannot be added between the emptying of the
// list and its closing.
std::mutex g_sock_mutex;
bool g_sock_list_ready = false;
// The records belong to their callers; only pointers are kept, so a listed record must stay at its
// address until it is removed or the list is emptied.
std::vector<upnp_sock_info*> g_sockets;

// The DLNA attributes of the file infos in use, by info.
struct FileDlna {
    std::string feature;
    int mode = DLNA_MODE_NONE;
};
std::mutex g_file_mutex;
// Keyed by the info's address, so an entry must go before that address can be used by another
// info.
std::map<const UpnpFileInfo*, FileDlna> g_file_dlna;

bool equals_ignoring_case(const std::string& a, const char* b)
{
    // The whole value has to match: a longer text that merely starts with the word does not count.
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

const char* user_agent_get_os_ver()
{
    // Several server threads may ask at the same time; the text is written once and then only
    // read, so the returned pointer needs no lock.
    std::call_once(g_os_once, [] {
        utsname name{};
        if (uname(&name) == 0)
            std::snprintf(g_os_ver, sizeof(g_os_ver), "%s/%s", name.sysname, name.release);
        else
            std::snprintf(g_os_ver, sizeof(g_os_ver), "Unknown/0");
    });
    return g_os_ver;
}

int get_sdk_info(const char* extra, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    // An empty extra is treated like none, which avoids a stray blank before the line break.
    if (extra != nullptr && *extra != '\0')
        std::snprintf(buffer, size, "%s UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0 %s\r\n",
            user_agent_get_os_ver(), extra);
    else
        std::snprintf(
            buffer, size, "%s UPnP/1.0 DLNADOC/1.50 DLNASDK/1.0.0\r\n", user_agent_get_os_ver());
    return 0;
}

// clang-format off
const http_header_name Http_Header_Names[40] = {
    {"ACCEPT", 25}, {"ACCEPT-CHARSET", 27}, {"ACCEPT-ENCODING", 26}, {"ACCEPT-LANGUAGE", 28},
    {"ACCEPT-RANGES", 29}, {"CACHE-CONTROL", 1}, {"CALLBACK", 2}, {"CONNECTION", 39},
    {"CONTENT-ENCODING", 30}, {"CONTENT-LANGUAGE", 31}, {"CONTENT-LENGTH", 3}, {"CONTENT-LOCATION", 32},
    {"CONTENT-RANGE", 33}, {"CONTENT-TYPE", 4}, {"DATE", 5}, {"EXPECT", 40}, {"EXT", 6},
    {"getcontentFeatures.dlna.org", 37}, {"HOST", 7}, {"IF-RANGE", 34}, {"LOCATION", 11}, {"MAN", 12},
    {"MX", 13}, {"NT", 14}, {"NTS", 15}, {"PlaySpeed.dlna.org", 42}, {"RANGE", 35},
    {"realTimeInfo.dlna.org", 43}, {"SEQ", 17}, {"SERVER", 16}, {"SID", 18}, {"SOAPACTION", 19},
    {"ST", 20}, {"TE", 36}, {"TIMEOUT", 21}, {"TimeSeekRange.DLNA.ORG", 38}, {"TRANSFER-ENCODING", 22},
    {"transferMode.dlna.org", 41}, {"USER-AGENT", 24}, {"USN", 23},
};
// clang-format on

int http_header_id(const char* name)
{
    if (name == nullptr)
        return -1;
    // The table is sorted without regard to case: a binary search.
    int low = 0;
    // The last index of the 40-entry table. A new header needs its place in the sort order, a
    // larger array size here and in the header file, and a new bound. "RANGE" is found through
    // indexes 19, 29, 24 and 26, giving id 35.
    int high = 39;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = strcasecmp(name, Http_Header_Names[middle].name);
        if (order == 0)
            return Http_Header_Names[middle].id;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

dlna_request_check dlna_check_request_headers(
    const char* method, const http_headers& headers, int range_status)
{
    dlna_request_check check{};
    // The other fields start at zero, but a length of 0 is a real value, so its absence needs a
    // mark of its own.
    check.receive_size = -1;
    const bool is_get = method != nullptr && std::strcmp(method, "GET") == 0;
    bool play_speed = false;
    bool real_time = false;
    // A refusal returns at once, so the fields then reflect only the headers up to the offending
    // one.
    for (const auto& [name, value] : headers) {
        switch (http_header_id(name.c_str())) {
        case 3: // CONTENT-LENGTH
            check.receive_size = std::strtol(value.c_str(), nullptr, 10);
            break;
        case 22: // TRANSFER-ENCODING
            check.chunked = 1;
            break;
        case 36: // TE
            check.chunked = 1;
            if (value.size() > 4 && value.find("trailers") != std::string::npos)
                check.trailers = 1;
            break;
        case 35: // RANGE
            // The caller's Range result matters only if a Range header is present; a failure
            // status is handed on as it is.
            if (range_status != 0) {
                check.status = range_status;
                return check;
            }
            check.has_range = 1;
            break;
        case 7: // HOST
            check.has_host = 1;
            break;
        case 37: // getcontentFeatures.dlna.org
            // Text without a leading number converts to 0 and is refused just like an explicit 0.
            if (std::strtol(value.c_str(), nullptr, 10) != 1 || value.empty()) {
                check.status = 400;
                return check;
            }
            check.content_feature = 1;
            break;
        case 38: // TimeSeekRange.DLNA.ORG
            // Depends on the header order: a Range header must already have been seen in this
            // loop, otherwise the answer is 406.
            if (!check.has_range) {
                check.status = 406;
                return check;
            }
            break;
        case 41: // transferMode.dlna.org
            // A value that is none of the three words leaves requested_mode unchanged, so alone it
            // counts as no request for a mode.
            if (equals_ignoring_case(value, "Streaming")) {
                check.requested_mode = DLNA_MODE_STREAMING;
            } else if (equals_ignoring_case(value, "Interactive")) {
                check.requested_mode = DLNA_MODE_INTERACTIVE;
            } else if (equals_ignoring_case(value, "Background")) {
                // Background is refused here whatever the file's mode is, so requested_mode never
                // leaves this function as DLNA_MODE_BACKGROUND.
                check.status = 406;
                return check;
            }
            break;
        case 42:
            play_speed = true;
            break;
        case 43:
            real_time = true;
            break;
        default:
            break;
        }
    }
    // Checked after the loop because Host may stand anywhere among the headers. Only GET requires
    // it here; HEAD and POST pass without.
    if (is_get && !check.has_host) {
        check.status = 400;
        return check;
    }
    // The play speed and real-time headers may come before or after the transfer mode, so the
    // combination can be judged only once every header is read. With Streaming they are accepted.
    if (check.requested_mode == DLNA_MODE_INTERACTIVE && (play_speed || real_time))
        check.status = 400;
    return check;
}

const char* dlna_transfer_mode_line(int mode)
{
    switch (mode) {
    case DLNA_MODE_STREAMING:
        return "transferMode.dlna.org: Streaming\r\n";
    case DLNA_MODE_INTERACTIVE:
        return "transferMode.dlna.org: Interactive\r\n";
    case DLNA_MODE_BACKGROUND:
        return "transferMode.dlna.org: Background\r\n";
    default:
        return "";
    }
}

int dlna_qos_class(int streaming_mode)
{
    // Interactive files and files without a mode share class 0, which leads to a type of service
    // of 0.
    if (streaming_mode == DLNA_MODE_STREAMING)
        return 40;
    if (streaming_mode == DLNA_MODE_BACKGROUND)
        return 8;
    return 0;
}

int dlna_tos_of_class(int qos_class)
{
    // Each known class gives four times its number, since the class sits in the upper six bits of
    // the type-of-service byte: 40 becomes 160. Class 56 is known here although dlna_qos_class
    // never yields it.
    switch (qos_class) {
    case 8:
        return 32;
    case 40:
        return 160;
    case 56:
        return 224;
    default:
        return 0;
    }
}

int dlna_check_transfer_mode(const char* method, int requested_mode, int file_mode)
{
    if (method == nullptr)
        return 400;
    const bool get_or_head = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    // A request that names no mode accepts any file. Asking for Interactive (2) on a Streaming
    // file (1) gives 406, while the same mismatch on a POST gives 0.
    if (get_or_head && requested_mode != DLNA_MODE_NONE && requested_mode != file_mode)
        return 406;
    return 0;
}

std::string dlna_build_response_headers(const dlna_response_info& info)
{
    std::string out = "HTTP/1.1 " + std::to_string(info.status) + " "
        + (info.status_text ? info.status_text : "") + "\r\n";
    // A chunked body marks its own end, so a length is left out even when it is known; so is an
    // unknown one (-1).
    if (info.content_length >= 0 && !info.chunked)
        out += "Content-Length: " + std::to_string(info.content_length) + "\r\n";
    if (info.content_type != nullptr)
        out += std::string("Content-Type: ") + info.content_type + "\r\n";
    // The feature text already carries its header name, so only the line break is added.
    if (info.content_feature_asked && info.is_virtual && info.content_feature != nullptr)
        out += std::string(info.content_feature) + "\r\n";
    if (info.status == 206 && info.content_range != nullptr)
        out += std::string("Content-Range: ") + info.content_range + "\r\n";
    if (info.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    if (info.date != nullptr)
        out += std::string("Date: ") + info.date + "\r\n";
    if (info.last_modified != nullptr)
        out += std::string("Last-Modified: ") + info.last_modified + "\r\n";
    // Large enough: at most 129 characters of system text plus 38 of fixed text, line break
    // included, come to 167.
    char server[256];
    (void)get_sdk_info(nullptr, server, sizeof(server));
    // Both this text and the mode line after it bring their own line break; another one here would
    // end the head too early.
    out += std::string("Server: ") + server;
    out += dlna_transfer_mode_line(info.streaming_mode);
    out += "Accept-Ranges: bytes\r\n";
    if (info.connection_close)
        out += "Connection: close\r\n";
    // The blank line ends the head; whatever follows it is read as the body.
    out += "\r\n";
    return out;
}

// ---- DLNA attributes of a file ----------------------------------------------------------------

UpnpFileInfo* upnp_file_info_new()
{
    UpnpFileInfo* info = UpnpFileInfo_new();
    if (info != nullptr) {
        // A new info at the address of one deleted behind our back inherits nothing.
        std::lock_guard<std::mutex> lock(g_file_mutex);
        g_file_dlna.erase(info);
    }
    return info;
}

void upnp_file_info_delete(UpnpFileInfo* info)
{
    if (info == nullptr)
        return;
    {
        // The entry goes while the info still exists. Erased after the delete, it could belong to
        // a new info that another thread had just been given at the same address.
        std::lock_guard<std::mutex> lock(g_file_mutex);
        g_file_dlna.erase(info);
    }
    UpnpFileInfo_delete(info);
}

const char* UpnpFileInfo_get_ContentFeature(const UpnpFileInfo* info)
{
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const auto found = g_file_dlna.find(info);
    // The node stays where it is until its info is deleted: the text outlives the lock.
    return found == g_file_dlna.end() ? "" : found->second.feature.c_str();
}

int UpnpFileInfo_set_ContentFeature(UpnpFileInfo* info, const char* feature)
{
    if (info == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_file_mutex);
    // The first set creates the entry, with the mode still DLNA_MODE_NONE. A null feature is
    // stored as empty text, and a pointer handed out earlier for this info is no longer valid.
    g_file_dlna[info].feature = feature != nullptr ? feature : "";
    return 0;
}

int UpnpFileInfo_get_StreamingMode(const UpnpFileInfo* info)
{
    std::lock_guard<std::mutex> lock(g_file_mutex);
    // An info that never had an attribute set, or a null one, is simply not found and has no mode.
    const auto found = g_file_dlna.find(info);
    return found == g_file_dlna.end() ? DLNA_MODE_NONE : found->second.mode;
}

int UpnpFileInfo_set_StreamingMode(UpnpFileInfo* info, int mode)
{
    if (info == nullptr || mode < DLNA_MODE_NONE || mode > DLNA_MODE_BACKGROUND)
        return -1;
    std::lock_guard<std::mutex> lock(g_file_mutex);
    g_file_dlna[info].mode = mode;
    return 0;
}

// ---- addresses and callers -----------------------------------------------------------------

int UpnpSetIpAddr(const char* address)
{
    if (address == nullptr)
        return kInvalid;
    std::lock_guard<std::mutex> lock(g_address_mutex);
    // The buffer fits the longest dotted IPv4 text, 15 characters and the final zero. Setting an
    // empty address returns to the unset state, in which outgoing connections are not checked.
    std::snprintf(g_server_address, sizeof(g_server_address), "%s", address);
    return 0;
}

const char* upnp_dlna_server_address()
{
    std::lock_guard<std::mutex> lock(g_address_mutex);
    return g_server_address;
}

// Asks the system for its interface addresses and compares them as text, so the address must be
// written in the plain dotted form that inet_ntop produces.
int UpnpCheckIfAddr(const char* address)
{
    if (address == nullptr)
        return kInvalid;
    // No traffic goes through this socket; the interface query just needs a descriptor to be made
    // on.
    const zjx::unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return kInvalid;
    char buffer[512];
    ifconf config{};
    config.ifc_len = sizeof(buffer);
    config.ifc_buf = buffer;
    const int rc = ::ioctl(fd.get(), SIOCGIFCONF, &config);
    if (rc != 0)
        return kInvalid;
    // The call replaces the capacity in ifc_len with the bytes it filled: with an ifreq of 40
    // bytes, 80 means two entries.
    const int count = config.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; ++i) {
        ifreq entry;
        // Copied out because the character buffer has no guaranteed alignment for an ifreq.
        std::memcpy(&entry, buffer + static_cast<size_t>(i) * sizeof(ifreq), sizeof(entry));
        if (entry.ifr_addr.sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&entry.ifr_addr)->sin_addr, text,
            sizeof(text));
        if (std::strcmp(text, address) == 0)
            return 0;
    }
    return kInvalid;
}

int UpnpCheckValidIpAddr()
{
    char address[INET_ADDRSTRLEN];
    {
        std::lock_guard<std::mutex> lock(g_address_mutex);
        // Works on a copy, so the lock is not held during the system calls of the interface query.
        std::memcpy(address, g_server_address, sizeof(address));
    }
    return UpnpCheckIfAddr(address);
}

int upnp_dlna_check_outgoing()
{
    bool unset;
    {
        std::lock_guard<std::mutex> lock(g_address_mutex);
        // Only the flag is taken under the lock. UpnpCheckValidIpAddr locks the same mutex, which
        // is not recursive, so calling it inside this block would deadlock. The test itself is
        // needed because an empty address matches no interface and would give -911.
        unset = g_server_address[0] == '\0';
    }
    // Before the stack has an address of its own there is nothing to check.
    return unset ? 0 : UpnpCheckValidIpAddr();
}

int UpnpSetIpVerificationCallback(upnp_ip_verification_fn callback)
{
    g_verify = callback;
    return 0;
}

int upnp_verify_caller(const char* caller_address)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces or
    // removes the hook in between.
    const upnp_ip_verification_fn hook = g_verify.load();
    if (hook == nullptr)
        return 0;
    return hook(caller_address) != 0 ? -1 : 0;
}

// ---- exchange sockets -----------------------------------------------------------------------

int sock_list_init()
{
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    // Records left from an earlier run are forgotten without touching their sockets.
    g_sockets.clear();
    g_sock_list_ready = true;
    return 0;
}

int sock_list_add(upnp_sock_info* info)
{
    if (info == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    // Refuses records before the first init and after sock_list_destory, so a connection that
    // arrives during a stop cannot slip in after the others were shut down.
    if (!g_sock_list_ready)
        return -1;
    g_sockets.push_back(info);
    return 0;
}

int sock_list_remove(upnp_sock_info* info)
{
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    for (auto it = g_sockets.begin(); it != g_sockets.end(); ++it) {
        if (*it == info) {
            g_sockets.erase(it);
            return 0;
        }
    }
    // Also the normal result for an owner that cleans up after sock_list_destory has emptied the
    // list.
    return -1;
}

int sock_init_ex(upnp_sock_info* info, int socket)
{
    if (info == nullptr)
        return -1;
    // The fields are filled before the record is listed, because from then on another thread may
    // read its socket. If listing fails, the descriptor stays open and is still the caller's to
    // close.
    info->socket = socket;
    info->signature = UPNP_SOCK_SIGNATURE;
    info->qos_class = 0;
    return sock_list_add(info);
}

// Takes the record off the list before closing, whether or not it was listed. In the reverse
// order, sock_list_destory could shut down a descriptor number that already belongs to something
// else.
int sock_destroy_ex(upnp_sock_info* info, int how)
{
    if (info == nullptr)
        return -1;
    (void)sock_list_remove(info);
    // A record that was already destroyed ends here, so a second call does no harm and returns 0.
    if (info->socket < 0)
        return 0;
    ::shutdown(info->socket, how);
    // raw: the record's descriptor is the UPnP stack's field; the close result is the caller's.
    const int rc = ::close(info->socket);
    // Marked closed even when close reports an error, so the number is not used or closed again.
    info->socket = -1;
    info->signature = 0;
    return rc == 0 ? 0 : -208;
}

int sock_list_destory()
{
    // Each listed socket is shut down (its peer sees the close and its owner's waits end at
    // once); the descriptor itself is closed by its owner (sock_destroy_ex), which may still be
    // using it: closed here, its number could be reused under that owner's next read.
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    const int count = static_cast<int>(g_sockets.size());
    // The lock is held throughout. An owner needs it to leave the list before it closes, so no
    // descriptor seen here can be closed midway.
    for (upnp_sock_info* info : g_sockets)
        if (info->socket >= 0)
            ::shutdown(info->socket, SHUT_RDWR);
    g_sockets.clear();
    g_sock_list_ready = false;
    return count;
}

void sock_prepare_ex(upnp_sock_info* info, bool writing)
{
    if (info == nullptr || info->socket < 0)
        return;
    // A class without a type of service, such as 16, gives 0 and is rewritten to 0. The option is
    // set even then, which clears what an earlier answer left on the connection.
    int tos = dlna_tos_of_class(info->qos_class);
    if (tos == 0)
        info->qos_class = 0;
    (void)setsockopt(info->socket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
    // Only the direction about to be used gets its time-out; the other keeps its present setting.
    const timeval timeout{UPNP_SOCK_TIMEOUT_S, 0};
    (void)setsockopt(
        info->socket, SOL_SOCKET, writing ? SO_SNDTIMEO : SO_RCVTIMEO, &timeout, sizeof(timeout));
    const int buffer = UPNP_SOCK_SEND_BUFFER;
    (void)setsockopt(info->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    // With linger on, closing a socket that still has unsent data may wait up to this long for it
    // to go out.
    const linger stay{1, UPNP_SOCK_LINGER_S};
    (void)setsockopt(info->socket, SOL_SOCKET, SO_LINGER, &stay, sizeof(stay));
}

ssize_t sock_read_ex(upnp_sock_info* info, char* buffer, size_t size)
{
    if (info == nullptr || info->socket < 0 || buffer == nullptr) {
        errno = EBADF;
        return -1;
    }
    sock_prepare_ex(info, false);
    for (;;) {
        const ssize_t n = ::recv(info->socket, buffer, size, 0);
        // Only an interruption by a signal is retried; a time-out comes back to the caller as -1
        // with errno EAGAIN.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int sock_write_ex(upnp_sock_info* info, const char* data, size_t size)
{
    // Null data is accepted with a size of 0; the loop then does not run and the result is 0.
    if (info == nullptr || info->socket < 0 || (data == nullptr && size > 0)) {
        errno = EBADF;
        return -1;
    }
    size_t sent = 0;
    while (sent < size) {
        // Repeated for each send, so a change of the record's class takes effect with the next
        // piece.
        sock_prepare_ex(info, true);
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(info->socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        // A send may take only part: if 3000 of 5000 bytes went, the next round starts at offset
        // 3000 with 2000 left. The time-out therefore applies to each send and not to the whole
        // answer.
        sent += static_cast<size_t>(n);
    }
    return 0;
}
