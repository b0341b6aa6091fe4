// The downloader: how one download of the core's list is begun, how its request goes out on
// a raw connection, how the response bytes the host reports are taken in (status, redirects,
// length, chunked and until-close bodies) and how it ends. Sources: an entry of the content's
// archive, a local file through the host file entries, the host's HTTP download entry, or a
// raw connection through the host socket entries over which the runtime speaks HTTP/1.1.
#pragma once

#include <cstdint>

#include "HNDownload.h"
#include "vzExport.h"

// Results of HNDownloader_processData besides progress percentages.
enum : int32_t { kHNDownloadError = -1, kHNDownloadMore = 0, kHNDownloadDone = 100 };

// True for the request header names a content may not set (compared without regard to case).
bool HNDownloader_isInvalidHeader(const char* name);
// Adds or replaces (by name, without regard to case) a request header; forbidden names are
// ignored unless forced. False when out of memory.
[[nodiscard]] bool HNDownloader_addRequestHeader(
    HNDownload* download, const char* name, const char* value, bool force);
// "Content-Type" with the type, "application/x-www-form-urlencoded" for null.
[[nodiscard]] bool HNDownloader_setContentType(HNDownload* download, const char* type);
// Sends the given non-empty text: as the body of a POST, or as the URL's query of a GET
// (escaped, spaces as plus signs).
[[nodiscard]] bool HNDownloader_setSendVarsString(
    HNDownload* download, bool post, const char* text);
// Sends variables already in their URL-encoded form (a pool's text): as the body of a POST
// with the form content type, or unchanged as the URL's query of a GET. Nothing for an empty
// text.
[[nodiscard]] bool HNDownloader_setSendVarsEncoded(
    HNDownload* download, bool post, const char* text);
// 1 while a network request or connection is under way, 0 when the download finished at
// once or failed.
[[nodiscard]] int32_t HNDownloader_begin(HNDownload* download);
// The host reports the connection open: sends the request text (raw HTTP) or opens the
// socket connection.
void HNDownloader_request(HNDownload* download);
// Sends bytes on a socket connection.
[[nodiscard]] int32_t HNDownloader_requestSocket(
    HNDownload* download, const void* bytes, int32_t count);
// Response bytes (null with a count: the host announces the length): -1 error, 0 more data
// expected, 1-99 progress percent, 100 finished or redirected (state 0 then: begin again).
[[nodiscard]] int32_t HNDownloader_processData(
    HNDownload* download, const uint8_t* bytes, uint32_t count);
// Ends the transfer and, when asked, calls the completion callback with the ok flag.
void HNDownloader_finish(HNDownload* download, bool callCompletion);
// The request text of a raw HTTP download (heap); null when out of memory.
char* HNDownloader_requestText(HNDownload* download, uint32_t* length);

struct HNPlayer;

// The core's download pump: while no network download is under way, begins the downloads
// of the list that have not begun; those that end at once are finished with their
// completion.
void HNDownloader_pump(HNCore* core);
// Ends a download of the core's list (the first for null): a redirected one is made ready to
// begin again; any other is finished and deleted. 1 when a download was handled.
[[nodiscard]] int32_t HNDownloader_finishInCore(
    HNCore* core, HNDownload* download, bool completion);
// The download of the core's list that the host knows by this handle; null when none.
HNDownload* HNDownloader_byHandle(HNCore* core, void* handle);

// Network hooks of the embedding interface: the host reports progress of the connections
// and host downloads the engine asked for. 0, the abort reason, or -2 when no download has
// the handle.
VZ_STATUS_API int32_t hn_player_net_connected(HNPlayer* player, void* handle);
VZ_STATUS_API int32_t hn_player_net_received_data(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length);
VZ_STATUS_API int32_t hn_player_net_finish(HNPlayer* player, void* handle);
VZ_STATUS_API int32_t hn_player_net_HTTP_download_set_max_length(
    HNPlayer* player, void* handle, uint32_t total);
// The bytes of a host download for the first download of the list, which then finishes.
VZ_STATUS_API int32_t hn_player_net_HTTP_download_finish(
    HNPlayer* player, const uint8_t* bytes, uint32_t length);
// Keeps the host's own data with the download of that handle.
VZ_STATUS_API int32_t hn_player_net_HTTP_download_set_callback(
    HNPlayer* player, void* handle, void* userData);
// The C-API forms of the hooks above (the socket and URL-stream forms are the same hooks); the
// receiving ones give the download's answer to the bytes in *status when it is not null (-1
// error, 0 more expected, 1-99 percent, 100 done).
VZ_STATUS_API int32_t vzCore_notifyURLStreamReceive(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length, int32_t* status);
VZ_STATUS_API int32_t vzCore_notifySocketReceive(
    HNPlayer* player, void* handle, const uint8_t* bytes, uint32_t length, int32_t* status);
VZ_STATUS_API int32_t vzCore_finishURLStream(HNPlayer* player, void* handle);
VZ_STATUS_API int32_t vzCore_finishSocket(HNPlayer* player, void* handle);
VZ_STATUS_API int32_t vzCore_notifySocketConnected(HNPlayer* player, void* handle);
VZ_STATUS_API int32_t vzCore_setURLStreamContentLength(
    HNPlayer* player, void* handle, uint32_t total);
