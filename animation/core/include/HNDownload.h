// One load a content or a script asked for, as the core keeps it in its list: what to load
// (kind, URL with its host, port and path, what to send), where it stands (state, flags,
// connection) and what arrived (status, headers, body). The core creates, lists and frees
// downloads; the transfers themselves (beginning, request text, response bytes, finishing)
// are the downloader's, above the core.
#pragma once

#include <cstdint>

struct HNCore;
struct YLMemoryManager;

// Kinds of load.
enum : uint8_t {
    kHNDownloadFileReference = 0,
    kHNDownloadSocket = 1,
    kHNDownloadXMLSocket = 2,
    kHNDownloadMovieLevel0 = 3,
    kHNDownloadMovieClip = 4,
    kHNDownloadVariables = 5,
    kHNDownloadXML = 6,
    kHNDownloadSound = 7,
    kHNDownloadImport = 11,
    kHNDownloadContentAsset = 12,
    kHNDownloadAsset = 13,
    kHNDownloadStyleSheet = 16,
};
inline bool HNDownload_isSocket(uint8_t kind)
{
    return kind == kHNDownloadSocket || kind == kHNDownloadXMLSocket;
}

// Flags.
enum : uint32_t {
    kHNDownloadSending = 0x002,
    kHNDownloadRedirected = 0x004,
    kHNDownloadUntilClose = 0x008,
    kHNDownloadMultipart = 0x010,
    kHNDownloadPost = 0x020,
    kHNDownloadHostHTTP = 0x040,
    kHNDownloadHeadersParsed = 0x080,
    kHNDownloadLocalData = 0x200, // not a network URL
    kHNDownloadCounted = 0x400,
};

// States.
enum : uint8_t {
    kHNDownloadWaiting = 0,
    kHNDownloadConnecting = 1,
    kHNDownloadTransferring = 2,
    kHNDownloadFinished = 3,
    kHNDownloadDeleteRequested = 4,
};

struct HNDownloadHeader {
    char* name;
    char* value;
    HNDownloadHeader* next;
};

struct HNDownload {
    uint8_t kind;
    int32_t encoding;
    uint32_t flags;
    uint8_t state;
    uint8_t source;       // bit 0: the URL names an entry of the content's archive
    uint8_t redirects;    // redirects followed so far
    uint8_t scriptTarget; // the target is a script object the download holds (a collector root)
    uint8_t busy;         // a callback is running over the download: a delete waits for it
    int32_t level;
    char* url; // UTF-8, heap
    char* host;
    int32_t port;
    char* path;
    void* targetObject;
    void (*completion)(HNDownload* download, bool success);
    void (*start)(HNDownload* download);
    void (*fileRead)(HNDownload* download);
    void (*opened)(HNDownload* download, uint8_t state);
    void (*finishHook)(HNDownload* download);
    void (*received)(HNDownload* download, const uint8_t* bytes, uint32_t count);
    // Called each time data of the body arrived (after `received`), in whatever state the
    // download is then.
    void (*progress)(HNDownload* download);
    // The script object that watches the load (one reference, dropped when the download is
    // freed unless the watcher took it back earlier).
    struct HNObject* loaderObject;
    // Called once when the download is freed, whether or not its completion ran: drops what
    // the requester made the download hold (a script target).
    void (*release)(HNDownload* download);
    uint8_t* result;            // the requester's result byte, when it waits for one
    void* requester;            // the content that asked (imports)
    const uint8_t* requestData; // what the requester reads when the data arrive
    const uint8_t* requestDataEnd;
    void* connection; // host connection or host HTTP download
    void* hostData;   // the host's own data (hn_player_net_HTTP_download_set_callback)
    char* variables;
    // The body's length when it may hold zero bytes (a multipart form with a file); 0: the
    // text's own length.
    uint32_t variablesLength;
    char* boundary;
    HNDownloadHeader* headers; // newest first
    uint8_t chunked;
    char chunkLine[35]; // CR LF, size, CR LF; three zero bytes after the 32 usable ones
    uint32_t chunkFill;
    int32_t httpStatus;
    char* headerBuffer;
    uint32_t headerLength;
    void* file;
    uint8_t* data;   // host block, one byte longer than `total`
    uint32_t length; // bytes received
    uint32_t total;  // bytes expected
    HNCore* core;
    HNDownload* next;
};

// A new download at the end of the core's list, its URL made absolute and parsed; null when
// out of memory.
HNDownload* HNDownloader_new(HNCore* core, uint8_t kind, const char* url, int32_t encoding,
    void* targetObject, void (*completion)(HNDownload*, bool));
// Frees the download with everything it holds and closes its connection (deferred while its
// request is being sent).
void HNDownloader_delete(HNDownload* download);
inline void HNDownloader_cancel(HNDownload* download) { HNDownloader_delete(download); }
// Fills host, port, path, the archive-entry bit and the local-data flag from the URL, after
// the extension swap and making it absolute.
[[nodiscard]] bool HNDownloader_parseURL(HNDownload* download);
// `url` against `base` as the runtime resolves relative URLs: a new heap text (a copy of
// `url` when it is absolute, or when the base has no path); null when out of memory.
char* HNDownloader_resolveURL(const char* base, const char* url, YLMemoryManager* heap);
// Host (heap), port and path (heap) of an http or https URL; false for any other URL or when
// out of memory.
[[nodiscard]] bool HNDownloader_splitURL(
    const char* url, YLMemoryManager* heap, char** host, int32_t* port, char** path);
// Counted downloads of the core: network loads and socket connections apart.
void HNDownloader_count(HNDownload* download);
void HNDownloader_uncount(HNDownload* download);
