// Downloads as the core keeps them: creation with the URL made absolute and taken apart,
// counting, and deletion with everything a download holds.
#include "HNDownload.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"

namespace {

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Copies exactly n bytes and adds the terminator, so a piece of a longer string can be taken. The
// caller owns the result, which is null when the allocation fails.
char* heapText(const char* bytes, size_t n, YLMemoryManager* heap)
{
    auto* out = static_cast<char*>(YLMemoryManager::alloc(heap, static_cast<uint32_t>(n + 1)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, bytes, n);
    out[n] = 0;
    return out;
}

// Offset at which the path of a base URL starts; -1 when the base has no "/" at all.
long pathStart(const char* base)
{
    // For http and https the search begins behind the scheme, because its own slashes would
    // otherwise be found first.
    const size_t n = std::strlen(base);
    size_t from = 0;
    if (startsWith(base, "http://"))
        from = 7;
    else if (startsWith(base, "https://"))
        from = 8;
    if (from != 0) {
        const char* slash = std::strchr(base + from, '/');
        return slash == nullptr ? static_cast<long>(n) : slash - base;
    }
    if (startsWith(base, "file:///")) {
        if (const char* bar = std::strchr(base, '|'))
            return bar + 1 - base;
    }
    const char* slash = std::strchr(base, '/');
    return slash == nullptr ? -1 : slash - base;
}

// Takes the pointer by reference and nulls it, so freeing the same field twice does no harm.
void freeText(char*& text)
{
    if (text != nullptr)
        YLMemoryManager::free(text);
    text = nullptr;
}

} // namespace

char* HNDownloader_resolveURL(const char* base, const char* url, YLMemoryManager* heap)
{
    // A URL with its own scheme, or one without a usable base, is still copied: the caller frees
    // the result in every case.
    if (base == nullptr || std::strstr(url, "://") != nullptr)
        return yl_strdup(url, heap);
    const long start = pathStart(base);
    if (start < 0)
        return yl_strdup(url, heap);
    const size_t urlLength = std::strlen(url);
    if (url[0] == '/') {
        char* out = heapText(base, static_cast<size_t>(start) + urlLength, heap);
        if (out != nullptr)
            std::memcpy(out + start, url, urlLength + 1);
        return out;
    }
    // Directory of the base, ending in "/".
    size_t dirEnd = std::strcspn(base, "?");
    const char* lastSlash = nullptr;
    for (const char* p = base + start; p < base + dirEnd; ++p)
        if (*p == '/')
            lastSlash = p;
    const bool addSlash = lastSlash == nullptr;
    dirEnd = addSlash ? dirEnd : static_cast<size_t>(lastSlash + 1 - base);
    // Room for the directory, a possible added "/", the whole URL and the terminator. The "../"
    // steps below only shorten the text, so this is the upper bound.
    char* out = static_cast<char*>(
        YLMemoryManager::alloc(heap, static_cast<uint32_t>(dirEnd + 1 + urlLength + 1)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, base, dirEnd);
    size_t length = dirEnd;
    if (addSlash)
        out[length++] = '/';
    // The root "/" of the path is never dropped (nor anything of the scheme before it).
    const size_t floor = static_cast<size_t>(start) + 1;
    const char* rest = url;
    for (;;) {
        if (startsWith(rest, "./")) {
            rest += 2;
        } else if (startsWith(rest, "../")) {
            // The part is consumed even when the directory is already at the root, so surplus
            // "../" steps disappear.
            rest += 3;
            if (length > floor) {
                size_t cut = length - 1; // the "/" ending the current directory
                while (cut > floor && out[cut - 1] != '/')
                    --cut;
                length = cut;
            }
        } else {
            break;
        }
    }
    std::memcpy(out + length, rest, std::strlen(rest) + 1);
    return out;
}

bool HNDownloader_splitURL(
    const char* url, YLMemoryManager* heap, char** host, int32_t* port, char** path)
{
    size_t from;
    int32_t defaultPort;
    if (startsWith(url, "http://")) {
        from = 7;
        defaultPort = 80;
    } else if (startsWith(url, "https://")) {
        from = 8;
        defaultPort = 443;
    } else {
        return false;
    }
    const char* hostStart = url + from;
    const char* slash = std::strchr(hostStart, '/');
    const char* hostEnd = slash != nullptr ? slash : hostStart + std::strlen(hostStart);
    // The search ends at the first slash, so a colon inside the path is not taken for a port.
    const char* colon = static_cast<const char*>(
        std::memchr(hostStart, ':', static_cast<size_t>(hostEnd - hostStart)));
    int32_t number = defaultPort;
    if (colon != nullptr) {
        number = 0;
        for (const char* p = colon + 1; p < hostEnd && *p >= '0' && *p <= '9'; ++p)
            number = static_cast<int32_t>(static_cast<uint32_t>(number) * 10u + (*p - '0'));
    }
    *host = heapText(hostStart, static_cast<size_t>((colon ? colon : hostEnd) - hostStart), heap);
    *path = yl_strdup(slash != nullptr ? slash : "/", heap);
    // Both texts are given back together, so the caller never holds a host without a path.
    if (*host == nullptr || *path == nullptr) {
        freeText(*host);
        freeText(*path);
        return false;
    }
    *port = number;
    return true;
}

// Can be repeated on the same download, since the earlier host, path, port and marks are cleared
// first. False means out of memory; a URL that is not http or https is still a success, marked as
// local data.
bool HNDownloader_parseURL(HNDownload* download)
{
    HNCore* core = download->core;
    YLMemoryManager* heap = core->heap;
    freeText(download->host);
    freeText(download->path);
    download->port = 0;
    download->source &= static_cast<uint8_t>(~1u);
    download->flags &= ~kHNDownloadLocalData;
    char* url = download->url;
    if (url[0] == 0) {
        download->flags |= kHNDownloadLocalData;
        return true;
    }
    const uint8_t* entryData;
    uint32_t entryLength;
    // The archive is asked with the URL as it was given, before trimming, the extension change and
    // the base are applied. On a hit, host and path stay null.
    if (core->archive != nullptr && core->archive->getContent(url, &entryData, &entryLength)) {
        download->source |= 1;
        return true;
    }
    size_t n = std::strlen(url);
    while (n > 0 && (url[n - 1] == ' ' || url[n - 1] == '\n' || url[n - 1] == '\r'))
        url[--n] = 0;
    // The extension follows the kind of the main content: plain SWF files load ".swf",
    // everything else the own form.
    const YLContent* main = core->mainContent;
    // Both extensions have four characters, so the change is made in place. It applies only at the
    // very end of the URL: "a.swf?x" stays as it is.
    if (main != nullptr && main->level == 0 && n >= 4) {
        const bool plain = main->type == kYLContentFlash && main->data != nullptr
            && main->length >= 3
            && (std::memcmp(main->data, "FWS", 3) == 0 || std::memcmp(main->data, "CWS", 3) == 0);
        if (plain && std::strcmp(url + n - 4, ".yhf") == 0)
            std::memcpy(url + n - 4, ".swf", 4);
        else if (!plain && std::strcmp(url + n - 4, ".swf") == 0)
            std::memcpy(url + n - 4, ".yhf", 4);
    }
    // The player's base URL wins over the address of the main movie. With neither, the URL stays
    // relative and ends as local data.
    if (std::strstr(url, "://") == nullptr) {
        const char* base = nullptr;
        if (core->player->baseURL != nullptr)
            base = YLString_text(core->player->baseURL);
        else if (main != nullptr && main->type == kYLContentFlash)
            base = main->movieURL();
        if (base != nullptr) {
            char* absolute = HNDownloader_resolveURL(base, url, heap);
            if (absolute == nullptr)
                return false;
            // The old text goes only once the new one exists. From here on the local url is
            // dangling; use download->url.
            YLMemoryManager::free(url);
            download->url = absolute;
        }
    }
    if (!HNDownloader_splitURL(
            download->url, heap, &download->host, &download->port, &download->path)) {
        if (startsWith(download->url, "http://") || startsWith(download->url, "https://"))
            return false; // out of memory
        download->flags |= kHNDownloadLocalData;
    }
    return true;
}

HNDownload* HNDownloader_new(HNCore* core, uint8_t kind, const char* url, int32_t encoding,
    void* targetObject, void (*completion)(HNDownload*, bool))
{
    auto* download
        = static_cast<HNDownload*>(YLMemoryManager::allocClear(core->heap, sizeof(HNDownload)));
    if (download == nullptr)
        return nullptr;
    HNPlayer* player = core->player;
    const bool native = encoding == kYLEncNative
        || (encoding == kYLEncContent && core->mainContent != nullptr
            && core->mainContent->version < 6);
    download->url = native ? hncb_NativeToUTF8(player, url, static_cast<uint32_t>(std::strlen(url)))
                           : yl_strdup(url, core->heap);
    download->kind = kind;
    download->encoding = kYLEncUTF8;
    download->targetObject = targetObject;
    download->completion = completion;
    // The core must be set before parsing, which reads the heap, the archive and the main content
    // through it.
    download->core = core;
    // A failed parse leaves host and path null and the download is not listed yet, so only the URL
    // and the record need freeing.
    if (download->url == nullptr || !HNDownloader_parseURL(download)) {
        freeText(download->url);
        YLMemoryManager::free(download);
        return nullptr;
    }
    // Appending keeps the list in creation order, so its head is the oldest download.
    HNDownload** link = &core->downloads;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = download;
    return download;
}

void HNDownloader_count(HNDownload* download)
{
    // The flag makes repeated calls harmless: a download adds at most one to its counter, and
    // HNDownloader_uncount takes off only what was added.
    if (download->flags & kHNDownloadCounted)
        return;
    download->flags |= kHNDownloadCounted;
    ++(HNDownload_isSocket(download->kind) ? download->core->socketCount
                                           : download->core->downloadCount);
}

void HNDownloader_uncount(HNDownload* download)
{
    if (!(download->flags & kHNDownloadCounted))
        return;
    download->flags &= ~kHNDownloadCounted;
    --(HNDownload_isSocket(download->kind) ? download->core->socketCount
                                           : download->core->downloadCount);
}

void HNDownloader_delete(HNDownload* download)
{
    if (download == nullptr)
        return;
    // Comes before the deferred return below, so the counter drops at once even if the memory
    // lives on.
    HNDownloader_uncount(download);
    HNCore* core = download->core;
    HNPlayer* player = core->player;
    // Out of the core's list at once, even while its request is being sent (freed when the
    // send returns): whoever empties the list must not meet it again.
    for (HNDownload** link = &core->downloads; *link != nullptr; link = &(*link)->next) {
        if (*link == download) {
            *link = download->next;
            download->next = nullptr;
            break;
        }
    }
    // The record is still in use by a running call, so it is only marked. A later call finds it
    // uncounted and unlisted and goes on to free it.
    if ((download->flags & kHNDownloadSending) || download->busy) {
        download->state = kHNDownloadDeleteRequested;
        return;
    }
    // Runs while the URL, headers and data still exist; the pointer is cleared first so that it is
    // called once.
    if (void (*release)(HNDownload*) = download->release) {
        download->release = nullptr;
        release(download);
    }
    if (HNObject* loader = download->loaderObject) {
        download->loaderObject = nullptr;
        HNObject_unref(loader);
    }
    // The flag tells which host interface opened the connection, and the same one must close it.
    if (download->connection != nullptr) {
        if (download->flags & kHNDownloadHostHTTP)
            (void)hncb_NetHTTPCancel(player, download->connection);
        else
            hncb_NetDisconnect(player, download->connection);
    }
    while (HNDownloadHeader* h = download->headers) {
        download->headers = h->next;
        freeText(h->name);
        freeText(h->value);
        YLMemoryManager::free(h);
    }
    if (download->file != nullptr)
        hncb_FileClose(player, download->file);
    // This buffer goes back through the host's own free call, unlike the texts, which belong to
    // YLMemoryManager; the two must not be mixed.
    if (download->data != nullptr)
        hncb_MemFree(player, download->data);
    freeText(download->headerBuffer);
    freeText(download->url);
    freeText(download->host);
    freeText(download->path);
    freeText(download->variables);
    freeText(download->boundary);
    YLMemoryManager::free(download);
}
