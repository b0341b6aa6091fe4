// Beginning, request text, response processing and finishing of one download.
#include "HNDownloader.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/hex.h"

namespace {

// Longest size line takeChunked gathers, counting the CR LF before and after it: 28 characters are
// left for the digits and any extension, and a longer line fails the download.
constexpr uint32_t kChunkLineMax = 32;
// Servers sending a load round in circles (a to b to a ...) end it after this many redirects.
constexpr uint8_t kMaxRedirects = 20;

// Names HNDownloader_addRequestHeader drops, while still answering true, unless its caller forces
// them. They are compared without regard to case.
const char* const kInvalidHeaders[] = {"Accept-Charset", "Accept-Encoding", "Accept-Ranges", "Age",
    "Allow", "Allowed", "Connection", "Content-Length", "Content-Location", "Content-Range", "Date",
    "Delete", "ETag", "Expect", "Get", "Host", "Keep-Alive", "Last-Modified", "Location",
    "Max-Forwards", "Options", "Post", "Proxy-Authenticate", "Proxy-Authorization", "Public", "Put",
    "Range", "Referer", "Retry-After", "Server", "TE", "Trace", "Trailer", "Transfer-Encoding",
    "Upgrade", "URI", "User-Agent", "Vary", "Via", "Warning", "WWW-Authenticate",
    "x-flash-version"};
static_assert(sizeof(kInvalidHeaders) / sizeof(kInvalidHeaders[0]) == 42);

HNPlayer* playerOf(const HNDownload* d) { return d->core->player; }
YLMemoryManager* heapOf(const HNDownload* d) { return d->core->heap; }

// Takes the pointer by reference and clears it, so later null tests and a second call on the same
// field work.
void freeText(char*& text)
{
    if (text != nullptr)
        YLMemoryManager::free(text);
    text = nullptr;
}

// A growing heap text.
struct Text {
    YLMemoryManager* heap;
    char* bytes = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    // Stays set once a growth has failed: further adds do nothing and take returns null, so
    // callers chain their adds and test only the final result.
    bool failed = false;

    // Keeps capacity above length, with one byte for the NUL. Room starts at 200 and doubles: with
    // 150 bytes held, adding 100 needs 251, so want goes from 200 to 400.
    void add(const char* s, size_t n)
    {
        if (failed)
            return;
        if (length + n + 1 > capacity) {
            uint32_t want = capacity < 200 ? 200 : capacity;
            while (want < length + n + 1)
                want *= 2;
            // The result goes to a local first, so that after a failure bytes still names the old
            // block, which take then frees.
            auto* grown = static_cast<char*>(YLMemoryManager::realloc(heap, bytes, want));
            if (grown == nullptr) {
                failed = true;
                return;
            }
            bytes = grown;
            capacity = want;
        }
        std::memcpy(bytes + length, s, n);
        length += static_cast<uint32_t>(n);
        bytes[length] = 0;
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    // Hands the block to the caller, who frees it with YLMemoryManager::free. Length and capacity
    // are not reset, so nothing may be added to a Text after this.
    char* take()
    {
        if (failed) {
            if (bytes != nullptr)
                YLMemoryManager::free(bytes);
            return nullptr;
        }
        // With nothing added so far, an empty add allocates the block and writes its NUL. Null
        // from take therefore means failure, not an empty text.
        if (bytes == nullptr)
            add("", 0);
        char* out = failed ? nullptr : bytes;
        bytes = nullptr;
        return out;
    }
};

// The request headers as sent: name, ": ", value, CR LF each, in list order.
char* headerText(HNDownload* d)
{
    if (d->headers == nullptr)
        return nullptr;
    Text t{heapOf(d)};
    for (const HNDownloadHeader* h = d->headers; h != nullptr; h = h->next) {
        t.add(h->name);
        t.add(": ");
        t.add(h->value);
        t.add("\r\n");
    }
    return t.take();
}

// The largest body a download holds. A server's announced length or chunk size is taken as
// room up front, so a lying or absurd size ends the download instead of asking the host for
// gigabytes.
constexpr uint32_t kMaxBodyBytes = 64u << 20;

// The body buffer (host block) with room for `total` bytes and the terminating NUL.
bool growData(HNDownload* d, uint32_t total)
{
    // The data test matters when both totals are 0: a first call with total 0 must still allocate,
    // because append and finish look at whether data is null.
    if (d->data != nullptr && total <= d->total)
        return true;
    // Tested before total + 1 is formed, so that sum cannot wrap.
    if (total > kMaxBodyBytes)
        return false;
    // The extra byte is where HNDownloader_finish puts the NUL.
    auto* block = static_cast<uint8_t*>(hncb_MemAlloc(playerOf(d), total + 1));
    if (block == nullptr)
        return false;
    // Only the bytes received so far move over. The block changes address here, so a pointer into
    // d->data must not be kept across a call that may grow it.
    if (d->data != nullptr) {
        std::memcpy(block, d->data, d->length);
        hncb_MemFree(playerOf(d), d->data);
    }
    d->data = block;
    // total serves as the room in the block and as the length the body is expected to reach;
    // takeBody, takeChunked, progress and finish all measure against it.
    d->total = total;
    return true;
}

// Adds body bytes at d->length. With grow the block is enlarged to fit; without it the bytes are
// cut to the room left: at length 90 of 100, a delivery of 20 stores 10 and still succeeds.
bool append(HNDownload* d, const uint8_t* bytes, uint32_t count, bool grow)
{
    if (d->length + count > d->total || d->data == nullptr) {
        if (!grow)
            count = d->total - d->length;
        else if (!growData(d, d->length + count))
            return false;
    }
    if (count != 0) {
        std::memcpy(d->data + d->length, bytes, count);
        // Called before length is advanced, so during the callback d->length is still the offset
        // at which the new bytes begin.
        if (d->received != nullptr)
            d->received(d, d->data + d->length, count);
        d->length += count;
    }
    return true;
}

// Runs a requester's callback over the download, which a script run from it may end: the
// deletion then waits until the callback returns. False when the download was ended; it is
// freed here unless an outer callback still holds it.
template <typename Fn> bool guarded(HNDownload* d, Fn fn)
{
    // A count rather than a flag, since a callback may lead to another guarded call on the same
    // download. Only the outermost one sees it return to 0 and deletes.
    ++d->busy;
    fn();
    --d->busy;
    if (d->state != kHNDownloadDeleteRequested)
        return true;
    if (d->busy == 0)
        HNDownloader_delete(d);
    // After false the download may be freed, so callers must return without touching it.
    return false;
}

// Tells the requester that the request is out or the file open (once).
bool notifyOpened(HNDownload* d, uint8_t state)
{
    auto opened = d->opened;
    if (opened == nullptr)
        return true;
    // Cleared before the call, so a callback that leads back here is not run a second time; the
    // local copy is the one called.
    d->opened = nullptr;
    return guarded(d, [&] { opened(d, state); });
}

// Having no progress callback counts as success. False means what it does for guarded: the
// download was ended and may already be gone.
bool notifyProgress(HNDownload* d)
{
    return d->progress == nullptr || guarded(d, [&] { d->progress(d); });
}

// Whole percent of the expected body, rounded down: 512 of 2048 bytes gives 51200 / 2048 = 25.
// takeBody returns it as its answer while bytes are still missing, so it stays below 100 there.
int32_t progress(const HNDownload* d)
{
    if (d->total == 0)
        return 0;
    if (d->length > 20000000u)
        return static_cast<int32_t>(static_cast<double>(d->length) * 100.0 / d->total);
    return static_cast<int32_t>(uint64_t{d->length} * 100u / d->total);
}

// Byte search that stays within length and needs no terminating NUL; a text shorter than what
// gives null. Case counts, which is why parseHead tries two spellings of the length field.
const char* findText(const char* text, uint32_t length, const char* what)
{
    const size_t n = std::strlen(what);
    for (uint32_t i = 0; i + n <= length; ++i)
        if (std::memcmp(text + i, what, n) == 0)
            return text + i;
    return nullptr;
}

// Stops at the first character that is not a hexadecimal digit, so a chunk extension is ignored:
// "1A;x" gives 1, then 1 * 16 + 10 = 26. No digits give 0.
uint32_t parseHex(const char* p, const char* end)
{
    uint32_t value = 0;
    for (; p < end && zjx::hex_value(*p) >= 0; ++p)
        value = value << 4 | static_cast<uint32_t>(zjx::hex_value(*p));
    return value;
}

// Skips no leading spaces, so p must point at the first digit; otherwise the answer is 0.
uint32_t parseDecimal(const char* p, const char* end)
{
    uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    return value;
}

// Bytes of a chunked body: chunk data, then the line ending it with the next chunk's size.
int32_t takeChunked(HNDownload* d, const uint8_t* bytes, uint32_t count)
{
    while (count > 0) {
        // total is the end of the chunks announced so far. With chunks of 5 and 3 bytes it is 5,
        // then 8; when length catches up with it, a size line is due.
        const uint32_t inChunk = d->total - d->length;
        if (inChunk > 0) {
            const uint32_t n = count < inChunk ? count : inChunk;
            if (!append(d, bytes, n, false))
                return kHNDownloadError;
            bytes += n;
            count -= n;
            continue;
        }
        // The line after a chunk: CR LF, the size in hexadecimal, CR LF.
        while (count > 0) {
            if (d->chunkFill >= kChunkLineMax)
                return kHNDownloadError;
            // The line is gathered in the download itself, so it may be split between deliveries
            // at any byte.
            d->chunkLine[d->chunkFill++] = static_cast<char>(*bytes++);
            --count;
            // The line opens with the CR LF that closes the previous chunk. Without the minimum of
            // four bytes, that pair would be taken for the end of the size line.
            if (d->chunkFill >= 4 && d->chunkLine[d->chunkFill - 2] == '\r'
                && d->chunkLine[d->chunkFill - 1] == '\n')
                break;
        }
        // The delivery ran out in the middle of the line; chunkFill keeps the place for the next
        // call.
        if (d->chunkFill < 4 || d->chunkLine[d->chunkFill - 1] != '\n'
            || d->chunkLine[d->chunkFill - 2] != '\r')
            return kHNDownloadMore;
        // Skips the leading CR LF: from CR LF 1A CR LF the digits give 26, and the closing CR
        // stops the parse.
        const uint32_t size = parseHex(d->chunkLine + 2, d->chunkLine + d->chunkFill);
        d->chunkFill = 0;
        // An empty chunk ends the body. Whatever follows it in this delivery is not looked at.
        if (size == 0) {
            d->state = kHNDownloadFinished;
            return kHNDownloadDone;
        }
        // The first test catches a 32-bit sum that wrapped. growData then moves total to the end
        // of the new chunk, which makes the next round of the loop copy its data.
        if (d->total + size < d->total || !growData(d, d->total + size))
            return kHNDownloadError;
    }
    return kHNDownloadMore;
}

// The end of a body is known in one of three ways: by chunk sizes, by the connection closing, or
// by an announced length. Only the last can answer with a percentage.
int32_t takeBody(HNDownload* d, const uint8_t* bytes, uint32_t count)
{
    if (d->chunked)
        return takeChunked(d, bytes, count);
    if (d->flags & kHNDownloadUntilClose) {
        if (!append(d, bytes, count, true))
            return kHNDownloadError;
        // With no announced length, total is kept equal to length, so finish accepts whatever had
        // arrived when the connection closed.
        d->total = d->length;
        return kHNDownloadMore;
    }
    if (!append(d, bytes, count, false))
        return kHNDownloadError;
    // append cuts anything beyond the announced length, so length reaches total exactly and never
    // passes it.
    if (d->length == d->total) {
        d->state = kHNDownloadFinished;
        return kHNDownloadDone;
    }
    return progress(d);
}

// A redirect to `location`: the download starts over as a GET of the new URL.
int32_t redirect(HNDownload* d, const char* location, uint32_t n)
{
    YLMemoryManager* heap = heapOf(d);
    Text t{heap};
    // Three forms of target: an absolute URL is taken whole, one starting with a slash is put
    // after the current host, and any other replaces the last path segment, so c.swf seen from
    // /a/b.swf becomes /a/c.swf.
    if (n >= 7
        && (std::strncmp(location, "http://", 7) == 0
            || std::strncmp(location, "https://", 8) == 0)) {
        t.add(location, n);
    } else if (n > 0 && location[0] == '/') {
        t.add("http://");
        t.add(d->host != nullptr ? d->host : "");
        t.add(location, n);
    } else {
        const char* slash = std::strrchr(d->url, '/');
        const char* scheme = std::strstr(d->url, "://");
        // In a URL without a path, the last slash is the second one of "://", at scheme + 2.
        // Cutting there would lose the host, so the whole URL is kept and a slash added.
        if (slash != nullptr && (scheme == nullptr || slash > scheme + 2)) {
            t.add(d->url, static_cast<size_t>(slash + 1 - d->url));
        } else {
            t.add(d->url);
            t.add("/");
        }
        t.add(location, n);
    }
    char* url = t.take();
    if (url == nullptr)
        return kHNDownloadError;
    // Refuses a redirect to the URL just asked for, and any after the twentieth. This comes before
    // the old request is taken apart, so a refusal leaves it as it was.
    if (std::strcmp(url, d->url) == 0 || d->redirects >= kMaxRedirects) {
        YLMemoryManager::free(url);
        return kHNDownloadError;
    }
    ++d->redirects;
    HNPlayer* player = playerOf(d);
    // location points into this buffer, so it can be freed only now that url holds a copy.
    freeText(d->headerBuffer);
    d->headerLength = 0;
    if (d->file != nullptr) {
        hncb_FileClose(player, d->file);
        d->file = nullptr;
    }
    if (d->connection != nullptr) {
        hncb_NetDisconnect(player, d->connection);
        d->connection = nullptr;
    }
    // The variables are not sent again; together with the post flag cleared below, this turns a
    // POST into a plain GET.
    freeText(d->variables);
    d->variablesLength = 0;
    freeText(d->boundary);
    d->chunked = 0;
    d->chunkFill = 0;
    // Undoes the HNDownloader_count made by begin, which counts again once it has opened the new
    // connection.
    HNDownloader_uncount(d);
    // Of the old flags only the sending mark survives, as the functions that send set and clear it
    // themselves. Dropping kHNDownloadHeadersParsed makes takeData read the next response from its
    // head.
    d->flags = (d->flags & kHNDownloadSending) | kHNDownloadRedirected;
    freeText(d->url);
    d->url = url;
    if (!HNDownloader_parseURL(d))
        return kHNDownloadError;
    // The answer is the same as for a complete body; the waiting state is what tells a redirect
    // from a finished download.
    d->state = kHNDownloadWaiting;
    return kHNDownloadDone;
}

// The gathered response head is complete: status, then where the body starts.
int32_t parseHead(HNDownload* d)
{
    const char* text = d->headerBuffer;
    const uint32_t length = d->headerLength;
    // Cannot be null: takeData calls here only after finding the blank line in this same buffer.
    const char* blank = findText(text, length, "\r\n\r\n");
    const uint32_t headEnd = static_cast<uint32_t>(blank + 4 - text);
    // Nine characters, as in "HTTP/1.1 ", come before the status. A shorter text gives 0, which is
    // refused below.
    const int32_t status
        = length > 9 ? static_cast<int32_t>(parseDecimal(text + 9, text + headEnd)) : 0;
    d->httpStatus = status;
    // An interim reply: the buffer is emptied, so takeData gathers the real head from the next
    // delivery.
    if (status == 100) {
        if (headEnd != length)
            return kHNDownloadError;
        freeText(d->headerBuffer);
        d->headerLength = 0;
        return kHNDownloadMore;
    }
    if (status >= 300 && status <= 399) {
        const char* location = findText(text, headEnd, "Location: ");
        if (location == nullptr)
            return kHNDownloadError;
        location += 10;
        // Always found, because the head itself ends in CR LF CR LF.
        const char* end
            = findText(location, static_cast<uint32_t>(text + headEnd - location), "\r\n");
        return redirect(d, location, static_cast<uint32_t>(end - location));
    }
    if (status != 200)
        return kHNDownloadError;
    // From here on takeData passes bytes straight to takeBody; those that came along with the head
    // are handled below.
    d->flags |= kHNDownloadHeadersParsed;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(text) + headEnd;
    const uint32_t bodyLength = length - headEnd;
    // Tested before the length field, so chunked coding wins when a response carries both.
    if (findText(text, headEnd, "Transfer-Encoding: chunked") != nullptr) {
        d->chunked = 1;
        // The first size line reads as every later one, after the CR LF of the blank line.
        d->chunkLine[0] = '\r';
        d->chunkLine[1] = '\n';
        d->chunkFill = 2;
        // A total of 0 makes takeChunked begin with a size line. The block must exist even for an
        // empty body, since finish reports success only with data present.
        if (!growData(d, 0))
            return kHNDownloadError;
        return takeChunked(d, body, bodyLength);
    }
    const char* lengthField = findText(text, headEnd, "Content-Length: ");
    if (lengthField == nullptr)
        lengthField = findText(text, headEnd, "Content-length: ");
    // Both spellings are 16 characters long, so one offset reaches the digits.
    if (lengthField != nullptr) {
        const uint32_t total = parseDecimal(lengthField + 16, text + headEnd);
        if (!growData(d, total))
            return kHNDownloadError;
        // No body byte will come to complete an empty body, so it is finished here.
        if (total == 0) {
            d->state = kHNDownloadFinished;
            return kHNDownloadDone;
        }
        return takeBody(d, body, bodyLength);
    }
    // Neither chunked nor of known length: an older protocol version or "Connection: close" means
    // the body lasts until the connection ends. Otherwise the bytes that came with the head are
    // taken as the whole body.
    if (std::strncmp(text, "HTTP/1.1", 8) != 0
        || findText(text, headEnd, "Connection: close") != nullptr)
        d->flags |= kHNDownloadUntilClose;
    if (!growData(d, bodyLength))
        return kHNDownloadError;
    if (!append(d, body, bodyLength, false))
        return kHNDownloadError;
    if (!(d->flags & kHNDownloadUntilClose)) {
        d->state = kHNDownloadFinished;
        return kHNDownloadDone;
    }
    return kHNDownloadMore;
}

// Reads a local file within this one call and always returns 0, as there is no connection to wait
// for. The outcome is left in state, httpStatus and data.
int32_t beginLocal(HNDownload* d)
{
    HNPlayer* player = playerOf(d);
    // A query is not part of the file name: a.swf?x=1 opens a.swf.
    const size_t nameLength = std::strcspn(d->url, "?");
    char* name = static_cast<char*>(
        YLMemoryManager::alloc(heapOf(d), static_cast<uint32_t>(nameLength + 1)));
    if (name == nullptr) {
        d->state = kHNDownloadFinished;
        return 0;
    }
    std::memcpy(name, d->url, nameLength);
    name[nameLength] = 0;
    d->state = kHNDownloadConnecting;
    void* file = hncb_FileOpen(player, name, 1, kYLEncUTF8);
    YLMemoryManager::free(name);
    if (file == nullptr) {
        d->httpStatus = 404;
        d->state = kHNDownloadFinished;
        return 0;
    }
    d->state = kHNDownloadTransferring;
    // The callback may have freed d, so only the local file handle is touched here.
    if (!notifyOpened(d, kHNDownloadTransferring)) {
        hncb_FileClose(player, file);
        return 0;
    }
    const int32_t size = hncb_FileGetSize(player, file);
    if (size < 0 || !growData(d, static_cast<uint32_t>(size))) {
        hncb_FileClose(player, file);
        d->state = kHNDownloadFinished;
        return 0;
    }
    uint32_t readLength = static_cast<uint32_t>(size);
    bool keep = false;
    // A file starting with YHF has a little-endian header length at byte 4, and only the header is
    // read now. With 1000 bytes and a header length of 92, 92 < 992 holds, so 100 bytes are read.
    // The size test keeps the subtraction from wrapping.
    if (size >= 8) {
        uint8_t head[8];
        if (hncb_FileSeek(player, file, 0, 0) != 0 && hncb_FileRead(player, file, head, 8) == 8
            && std::memcmp(head, "YHF", 3) == 0) {
            const uint32_t headLength = zjx::load_le32(head + 4);
            if (headLength < static_cast<uint32_t>(size) - 8u) {
                readLength = 8 + headLength;
                keep = true;
            }
        }
    }
    // The probe above moved the read position, so the file is rewound before the real read.
    if (hncb_FileSeek(player, file, 0, 0) == 0
        || hncb_FileRead(player, file, d->data, static_cast<int32_t>(readLength))
            != static_cast<int32_t>(readLength)) {
        hncb_FileClose(player, file);
        return 0; // left in state 2 with nothing read
    }
    // For a kept file length stays below total, which is the full file size; finish accepts that
    // because d->file is set.
    d->length = keep ? readLength : static_cast<uint32_t>(size);
    d->httpStatus = 200;
    if (keep)
        d->file = file;
    else
        hncb_FileClose(player, file);
    if (d->fileRead != nullptr)
        d->fileRead(d);
    // Unlike in append, the callback gets the whole content at once, with length already set.
    if (d->received != nullptr)
        d->received(d, d->data, d->length);
    if (!notifyProgress(d))
        return 0;
    d->state = kHNDownloadFinished;
    return 0;
}

} // namespace

bool HNDownloader_isInvalidHeader(const char* name)
{
    for (const char* invalid : kInvalidHeaders)
        if (strcasecmp(name, invalid) == 0)
            return true;
    return false;
}

// Holds one entry per name, compared without regard to case: a repeated name replaces the value, a
// new one goes to the front, so later headers are sent first. False means an allocation failed.
bool HNDownloader_addRequestHeader(
    HNDownload* download, const char* name, const char* value, bool force)
{
    if (!force && HNDownloader_isInvalidHeader(name))
        return true;
    YLMemoryManager* heap = heapOf(download);
    // Copied before the list is searched, so a failed allocation leaves the existing value in
    // place.
    char* copy = yl_strdup(value, heap);
    if (copy == nullptr)
        return false;
    for (HNDownloadHeader* h = download->headers; h != nullptr; h = h->next) {
        if (strcasecmp(h->name, name) == 0) {
            YLMemoryManager::free(h->value);
            h->value = copy;
            return true;
        }
    }
    auto* h = static_cast<HNDownloadHeader*>(
        YLMemoryManager::allocClear(heap, sizeof(HNDownloadHeader)));
    if (h == nullptr || (h->name = yl_strdup(name, heap)) == nullptr) {
        if (h != nullptr)
            YLMemoryManager::free(h);
        YLMemoryManager::free(copy);
        return false;
    }
    h->value = copy;
    h->next = download->headers;
    download->headers = h;
    return true;
}

// Null selects the type of form variables. A Content-Type set earlier is replaced, not doubled.
bool HNDownloader_setContentType(HNDownload* download, const char* type)
{
    return HNDownloader_addRequestHeader(download, "Content-Type",
        type != nullptr ? type : "application/x-www-form-urlencoded", true);
}

// Null or empty text changes nothing: variables and method set earlier stay. The text of a POST is
// stored as given, while that of a GET goes through YLString_quoteSpace first because it becomes
// part of the URL.
bool HNDownloader_setSendVarsString(HNDownload* download, bool post, const char* text)
{
    if (text == nullptr || text[0] == 0)
        return true;
    YLMemoryManager* heap = heapOf(download);
    freeText(download->variables);
    download->variablesLength = 0;
    if (post) {
        if (!HNDownloader_setContentType(download, nullptr))
            return false;
        download->variables = yl_strdup(text, heap);
        download->flags |= kHNDownloadPost;
        return download->variables != nullptr;
    }
    YLString* s = YLString_new(text, heap);
    if (s == nullptr)
        return false;
    YLString* quoted = YLString_quoteSpace(s, true, heap);
    YLString_unref(s);
    if (quoted == nullptr)
        return false;
    download->variables = yl_strdup(YLString_text(quoted), heap);
    YLString_unref(quoted);
    return download->variables != nullptr;
}

// For text that is already encoded, so it is copied unchanged for both methods. As above, null or
// empty text leaves the earlier settings alone.
bool HNDownloader_setSendVarsEncoded(HNDownload* download, bool post, const char* text)
{
    if (text == nullptr || text[0] == 0)
        return true;
    if (post && !HNDownloader_setContentType(download, nullptr))
        return false;
    char* copy = yl_strdup(text, heapOf(download));
    if (copy == nullptr)
        return false;
    freeText(download->variables);
    download->variables = copy;
    // Zero makes HNDownloader_requestText measure the variables with strlen.
    download->variablesLength = 0;
    if (post)
        download->flags |= kHNDownloadPost;
    else
        download->flags &= ~kHNDownloadPost;
    return true;
}

// Returns 1 while a connection is open and an answer is awaited, 0 when there is nothing to wait
// for: refused, served from the archive or a file, failed, or ended by a callback, in which case d
// may be gone.
int32_t HNDownloader_begin(HNDownload* d)
{
    HNPlayer* player = playerOf(d);
    if (HNDownload_isSocket(d->kind)) {
        d->connection = hncb_NetConnect(player, d->host != nullptr ? d->host : "", d->port, 1);
        if (d->connection == nullptr)
            return 0;
        HNDownloader_count(d);
        d->state = kHNDownloadConnecting;
        return 1;
    }
    if (d->kind == kHNDownloadMovieLevel0 && d->level >= 0x70000000 && d->level != 0x7FFFFFFF)
        return 0;
    // A load for a clip, button or text field that has left the display list asks for nothing.
    if (d->scriptTarget) {
        const auto* target = static_cast<const HNObject*>(d->targetObject);
        if (HNObject_isProgram(target) && static_cast<const HNProgram*>(target)->node == nullptr)
            return 0;
    }
    if (d->start != nullptr)
        d->start(d);
    if (d->source & 1) {
        const uint8_t* entry;
        uint32_t entryLength;
        // Set before the lookup so every way out leaves the download finished. When the entry is
        // missing, data stays null and finish reports failure.
        d->state = kHNDownloadFinished;
        if (d->core->archive == nullptr
            || !d->core->archive->getContent(d->url, &entry, &entryLength)
            || !growData(d, entryLength))
            return 0;
        std::memcpy(d->data, entry, entryLength);
        d->length = entryLength;
        if (d->received != nullptr)
            d->received(d, d->data, d->length);
        return 0;
    }
    if (d->flags & kHNDownloadLocalData)
        return beginLocal(d);

    const bool post = (d->flags & kHNDownloadPost) != 0;
    // The host's own HTTP is tried first. A POST passes its variables as the body, a GET joins
    // them to the URL after a question mark.
    if (post || d->variables == nullptr) {
        char* headers = headerText(d);
        d->connection = hncb_NetHTTPDownload(player, d->url, post, d->variables, headers);
        if (headers != nullptr)
            YLMemoryManager::free(headers);
    } else {
        Text t{heapOf(d)};
        t.add(d->url);
        t.add("?");
        t.add(d->variables);
        char* url = t.take();
        if (url != nullptr) {
            d->connection = hncb_NetHTTPDownload(player, url, false, nullptr, nullptr);
            YLMemoryManager::free(url);
        }
    }
    if (d->connection != nullptr) {
        freeText(d->host);
        d->state = kHNDownloadTransferring;
        d->flags |= kHNDownloadHostHTTP;
        HNDownloader_count(d);
        // The host sends the request itself; a callback that ended the download has freed it.
        return notifyOpened(d, kHNDownloadConnecting) ? 1 : 0;
    }
    // The host took no HTTP request, so a plain connection is opened instead; the request text is
    // sent over it later by HNDownloader_request.
    if (d->host == nullptr) {
        d->state = kHNDownloadFinished;
        return 0;
    }
    d->connection = hncb_NetConnect(player, d->host, d->port, 0);
    if (d->connection == nullptr) {
        d->state = kHNDownloadFinished;
        return 0;
    }
    HNDownloader_count(d);
    d->state = kHNDownloadConnecting;
    return 1;
}

// The caller frees the text. The length is given separately because a POST body with an explicit
// variablesLength may contain NUL bytes.
char* HNDownloader_requestText(HNDownload* d, uint32_t* length)
{
    const bool post = (d->flags & kHNDownloadPost) != 0;
    Text t{heapOf(d)};
    t.add(post ? "POST " : "GET ");
    // Spaces in the path would break up the request line, so each goes out as %20; other
    // characters are copied as they are.
    for (const char* p = d->path != nullptr ? d->path : "/"; *p != 0; ++p)
        t.add(*p == ' ' ? "%20" : p, *p == ' ' ? 3 : 1);
    if (!post && d->variables != nullptr) {
        t.add("?");
        t.add(d->variables);
    }
    t.add(" HTTP/1.1\r\nHost: ");
    t.add(d->host != nullptr ? d->host : "");
    if (d->port != 80 && d->port != 0) {
        char port[16];
        std::snprintf(port, sizeof port, ":%d", d->port);
        t.add(port);
    }
    t.add("\r\nUser-Agent: Mozilla/4.0 (VZUI)");
    if (post) {
        // An explicit length wins over strlen. The same value is announced in Content-Length and
        // used to copy the body, so the two agree.
        const uint32_t body = d->variables == nullptr ? 0
            : d->variablesLength != 0                 ? d->variablesLength
                                      : static_cast<uint32_t>(std::strlen(d->variables));
        char field[48];
        std::snprintf(
            field, sizeof field, "\r\nContent-Length: %u\r\n", static_cast<unsigned>(body));
        t.add(field);
        for (const HNDownloadHeader* h = d->headers; h != nullptr; h = h->next) {
            t.add(h->name);
            t.add(": ");
            t.add(h->value);
            t.add("\r\n");
        }
        t.add("\r\n");
        if (d->variables != nullptr)
            t.add(d->variables, body);
    } else {
        t.add("\r\n\r\n");
    }
    *length = t.length;
    return t.take();
}

void HNDownloader_request(HNDownload* d)
{
    HNPlayer* player = playerOf(d);
    // notifyOpened passes on the state from before the send, while d->state has already moved to
    // transferring.
    const uint8_t before = d->state;
    // A socket has no request text: once connected it is open for transfer. Nothing touches d
    // after the callback.
    if (HNDownload_isSocket(d->kind)) {
        d->state = kHNDownloadTransferring;
        if (auto opened = d->opened) {
            d->opened = nullptr;
            opened(d, kHNDownloadTransferring);
        }
        return;
    }
    uint32_t length = 0;
    char* text = HNDownloader_requestText(d, &length);
    if (text == nullptr)
        return;
    d->flags |= kHNDownloadSending;
    // A request the host cannot send leaves the connection to the host, which ends it.
    (void)hncb_NetSendData(player, d->connection, text, static_cast<int32_t>(length));
    d->flags &= ~kHNDownloadSending;
    YLMemoryManager::free(text);
    // The download may have been ended during the send. It is deleted here unless a guarded
    // callback is still running, which then does it.
    if (d->state == kHNDownloadDeleteRequested && !d->busy) {
        HNDownloader_delete(d);
        return;
    }
    d->state = kHNDownloadTransferring;
    (void)notifyOpened(d, before);
}

// Returns the host's count of bytes sent, or -1 when the download was ended during the send; d may
// then be freed.
int32_t HNDownloader_requestSocket(HNDownload* d, const void* bytes, int32_t count)
{
    d->flags |= kHNDownloadSending;
    const int32_t sent = hncb_NetSendData(playerOf(d), d->connection, bytes, count);
    d->flags &= ~kHNDownloadSending;
    if (d->state == kHNDownloadDeleteRequested) {
        if (!d->busy)
            HNDownloader_delete(d);
        return -1;
    }
    return sent;
}

namespace {

int32_t takeData(HNDownload* d, const uint8_t* bytes, uint32_t count)
{
    if (HNDownload_isSocket(d->kind)) {
        // The bytes join what the connection holds; the data callback then sees the whole.
        auto* const received = d->received;
        // Withheld during append, which would call it before length covers the new bytes. It is
        // put back before the error test, so it survives a failure too.
        d->received = nullptr;
        const bool ok = append(d, bytes, count, true);
        d->received = received;
        if (!ok)
            return kHNDownloadError;
        if (received != nullptr)
            received(d, nullptr, count);
        return kHNDownloadMore;
    }
    if (d->flags & kHNDownloadHostHTTP) {
        // A null pointer carries no data, only a count of bytes to make room for.
        if (bytes == nullptr)
            return growData(d, d->length + count) ? kHNDownloadMore : kHNDownloadError;
        if (d->data == nullptr && !growData(d, count))
            return kHNDownloadError;
        return append(d, bytes, count, true) ? kHNDownloadMore : kHNDownloadError;
    }
    if (bytes == nullptr)
        return kHNDownloadMore;
    if (!(d->flags & kHNDownloadHeadersParsed)) {
        auto* grown = static_cast<char*>(
            YLMemoryManager::realloc(heapOf(d), d->headerBuffer, d->headerLength + count + 1));
        if (grown == nullptr)
            return kHNDownloadError;
        d->headerBuffer = grown;
        std::memcpy(grown + d->headerLength, bytes, count);
        d->headerLength += count;
        grown[d->headerLength] = 0;
        // The whole buffer is searched each time, since the blank line may be split between two
        // deliveries.
        if (findText(grown, d->headerLength, "\r\n\r\n") == nullptr)
            return kHNDownloadMore;
        return parseHead(d);
    }
    return takeBody(d, bytes, count);
}

} // namespace

// A progress callback may end the download, and that is answered with kHNDownloadError too, so
// after this answer the caller cannot count on d still existing.
int32_t HNDownloader_processData(HNDownload* d, const uint8_t* bytes, uint32_t count)
{
    const uint32_t before = d->length;
    const int32_t answer = takeData(d, bytes, count);
    // Body bytes that arrived are reported; a download ended by the report is gone.
    if (answer != kHNDownloadError && !HNDownload_isSocket(d->kind) && d->length != before
        && !notifyProgress(d))
        return kHNDownloadError;
    return answer;
}

void HNDownloader_finish(HNDownload* d, bool callCompletion)
{
    HNPlayer* player = playerOf(d);
    // The success test below depends on how far the download had come, so the old state is saved
    // before it is overwritten.
    const uint8_t before = d->state;
    d->state = kHNDownloadFinished;
    if (d->connection != nullptr) {
        if (d->flags & kHNDownloadHostHTTP)
            (void)hncb_NetHTTPCancel(player, d->connection);
        else
            hncb_NetDisconnect(player, d->connection);
        d->connection = nullptr;
    }
    bool ok;
    if (before == kHNDownloadConnecting)
        ok = false;
    else if (d->chunked && before != kHNDownloadFinished)
        ok = false; // the connection ended before the last, empty chunk
    else if (HNDownload_isSocket(d->kind))
        ok = true;
    else if (d->data != nullptr && (d->file != nullptr || d->length == d->total))
        ok = true;
    else
        ok = (d->flags & kHNDownloadHostHTTP) && d->length > 0;
    if (d->flags & kHNDownloadHostHTTP)
        d->httpStatus = ok ? 200 : 404;
    if (callCompletion && d->completion != nullptr) {
        // Writes into the extra byte growData allocates, so the completion callback can read the
        // body as text.
        if (ok && d->data != nullptr)
            d->data[d->length] = 0;
        d->completion(d, ok);
    }
    if (d->finishHook != nullptr)
        d->finishHook(d);
}
