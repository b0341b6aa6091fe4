// The progressive HTTP download engine: the presentation's description first, then the file as
// multipart byte ranges in the server's order, each written at its own offset of a pre-sized
// local file, with a map of the ranges present. Once the movie box and the range after it are
// in place, a "skip" box header over the gap makes the partial file parseable.
#include "M4HTTP_Common.h"

#include "M4OSA_CharStar.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"
#include "M4SDP_Parser.h"

#include <zjx/base/byte_cursor.h>
#include <zjx/base/byte_order.h>
#include <zjx/base/clock.h>

#include <atomic>
#include <cstring>

using namespace m4http;

namespace {

struct MapEntry {
    MapEntry* next;
    M4OSA_UInt32 first;
    M4OSA_UInt32 length;
};

constexpr M4OSA_UInt32 kStackSize = 8192;
constexpr char kDefaultDeviceInfo[]
    = "DeviceInfo: MANUF=UNKNOWN;PROC=UNKNOWN;MEM=UNKNOWN;OS=UNKNOWN;DISPLAY=UNKNOWN";
// A description is a few hundred bytes; a server announcing more is not believed.
constexpr M4OSA_UInt32 kMaxDescription = 256 * 1024;
// Each byte range of the answer may add a block to the map; a server sending endless tiny or
// repeated ranges would grow it without end.
constexpr M4OSA_UInt32 kMaxMapEntries = 65536;
// The room the media request announces ("storageSize"); the file is made at its full size
// before any range arrives, so a larger announced size is refused rather than written.
constexpr M4OSA_UInt32 kStorageSize = 557957120;

} // namespace

struct M4PVHTTP_Engine {
    M4OSA_UInt32 opened;
    M4OSA_Char* host;
    M4OSA_Int32 port;
    M4OSA_Char* path;
    M4OSA_Context thread;
    std::atomic<bool> closeRequested;
    M4OSA_ERR result;
    Link link;
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4OSA_UInt32 connectionTimeOut;
    M4OSA_UInt32 receptionTimeOut;
    M4OSA_Char* fileName;
    M4OSA_Context fileReader;
    M4OSA_Context fileWriter;
    // The current part.
    M4OSA_UInt32 partLength;
    M4OSA_UInt32 partWritten;
    M4OSA_UInt32 partFirst;
    M4OSA_UInt32 partLast;
    M4OSA_UInt8 inPart;
    int64_t partHeadSince; // protocol time since a part header has been incomplete, or -1
    std::atomic<M4OSA_UInt32> fullSize;
    M4OSA_UInt32 parse;
    M4OSA_UInt32 held;
    std::atomic<M4OSA_UInt32> total;
    // The movie box.
    M4OSA_UInt32 firstRangeOffset;
    M4OSA_UInt32 moovSize;
    M4OSA_UInt32 moovCounted;
    M4OSA_UInt32 moovState;
    std::atomic<MapEntry*> map;
    M4OSA_UInt32 mapEntries;
    M4OSA_Char* sdpText;
    M4SDP_Context* sdp;
    M4OSA_UInt32 videoTrack;
    M4OSA_UInt32 audioTrack;
    M4OSA_UInt32 otherTrack;
    M4OSA_UInt8 hasVideo;
    M4OSA_UInt8 hasAudio;
    M4OSA_UInt8 hasOther;
    std::atomic<M4OSA_UInt8> picture;
    M4OSA_UInt32 pictureTrack;
    M4HTTP_Callback openedCallback;
    M4OSA_Context openedContext;
    M4HTTP_Callback downloadedCallback;
    M4OSA_Context downloadedContext;
    M4PVHTTP_ProgressCallback progressCallback;
    M4OSA_FileReaderOps reader;
    M4OSA_FileWriterOps writer;
    const M4OSA_Char* userAgent;
    const M4OSA_Char* deviceInfo;
    const M4PVHTTP_RequestInformation* request;
    M4OSA_Int32 priority;
};

namespace {

const M4OSA_Char* user_agent(const M4PVHTTP_Engine* e)
{
    return e->userAgent != nullptr ? e->userAgent : kDefaultUserAgent;
}
const M4OSA_Char* device_info(const M4PVHTTP_Engine* e)
{
    return e->deviceInfo != nullptr ? e->deviceInfo : kDefaultDeviceInfo;
}
const M4OSA_Char* or_empty(const M4OSA_Char* text) { return text != nullptr ? text : ""; }

// A bounded copy of an inline text of the request record, which need not end with a NUL.
struct Inline {
    M4OSA_Char text[42];
    template <size_t N> explicit Inline(const M4OSA_Char (&source)[N])
    {
        static_assert(N < sizeof text);
        std::memcpy(text, source, N);
        text[N] = '\0';
    }
};

void free_map(M4PVHTTP_Engine* e)
{
    MapEntry* entry = e->map.exchange(nullptr);
    while (entry != nullptr) {
        MapEntry* next = entry->next;
        M4OSA_free(entry);
        entry = next;
    }
    e->mapEntries = 0;
}

M4OSA_ERR add_map_entry(M4PVHTTP_Engine* e, M4OSA_UInt32 first, M4OSA_UInt32 length)
{
    MapEntry* before = nullptr;
    for (MapEntry* at = e->map.load(); at != nullptr && at->first <= first; at = at->next) {
        before = at;
    }
    if (before != nullptr && before->first + before->length == first) {
        before->length += length; // only ever lengthened: the owner may be reading it
        return M4NO_ERROR;
    }
    if (e->mapEntries >= kMaxMapEntries) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    auto* entry
        = static_cast<MapEntry*>(M4OSA_malloc(sizeof(MapEntry), kComponent, "data bloc map entry"));
    if (entry == nullptr) {
        return M4ERR_ALLOC;
    }
    entry->first = first;
    entry->length = length;
    if (before == nullptr) {
        entry->next = e->map.load();
        e->map.store(entry);
    } else {
        entry->next = before->next;
        before->next = entry;
    }
    e->mapEntries++;
    return M4NO_ERROR;
}

// Records that [first, first + length) is in the file: the parts of it the map does not hold
// yet are added (blocks grow at their end or new ones come; none ever shrinks, moves or joins
// another, since the owner may be reading them). *added is the number of bytes new to the map,
// so that a part sent again, or one overlapping another, counts its bytes once.
M4OSA_ERR add_map_range(
    M4PVHTTP_Engine* e, M4OSA_UInt32 first, M4OSA_UInt32 length, M4OSA_UInt32* added)
{
    *added = 0;
    uint64_t at = first;
    const uint64_t end = uint64_t(first) + length;
    while (at < end) {
        const MapEntry* holding = nullptr;
        const MapEntry* after = nullptr;
        for (const MapEntry* m = e->map.load(); m != nullptr; m = m->next) {
            if (m->first > at) {
                after = m;
                break;
            }
            if (at < uint64_t(m->first) + m->length) {
                holding = m;
            }
        }
        if (holding != nullptr) {
            const uint64_t held = uint64_t(holding->first) + holding->length;
            at = held < end ? held : end;
            continue;
        }
        const uint64_t gapEnd = after != nullptr && after->first < end ? after->first : end;
        const M4OSA_ERR err = add_map_entry(
            e, static_cast<M4OSA_UInt32>(at), static_cast<M4OSA_UInt32>(gapEnd - at));
        if (err != M4NO_ERROR) {
            return err;
        }
        *added += static_cast<M4OSA_UInt32>(gapEnd - at);
        at = gapEnd;
    }
    return M4NO_ERROR;
}

M4OSA_ERR open_sockets(M4PVHTTP_Engine* e)
{
    M4OSA_ERR err = connect_server(e->link, e->host, e->port);
    if (err == M4NO_ERROR) {
        err = allocate_buffer(e);
    }
    return err;
}

// Formats one of the two requests; trackList is null for the description request.
M4OSA_ERR send_request(M4PVHTTP_Engine* e, const M4OSA_Char* trackList)
{
    const char* sdpFormat
        = "GET %s HTTP/1.1\r\nAccept: application/sdp\r\nUser-Agent: %s\r\nHost: "
          "%d.%d.%d.%d\r\nUser-Network: UNKNOWN\r\nDeviceInfo: %s\r\nID: user=%s; "
          "authentication=%s\r\nExpiration: %s\r\nApplication-Specific-String: "
          "%s\r\nVerification: filler=%s; signature=%s\r\nConnection: Keep-Alive\r\n\r\n";
    const char* mediaFormat
        = "GET %s HTTP/1.1\r\nAccept: application/x-mp4; storageSize=557957120\r\nUser-Agent: "
          "%s\r\nHost: %d.%d.%d.%d\r\nUser-Network: UNKNOWN\r\nDeviceInfo: %s\r\nID: user=%s; "
          "authentication=%s\r\nExpiration: %s\r\nApplication-Specific-String: "
          "%s\r\nVerification: filler=%s; signature=%s\r\nTrack-List: %s\r\nRange: "
          "milliseconds=0\r\nConnection: close\r\n\r\n";
    const M4PVHTTP_RequestInformation* r = e->request;
    const Inline authentication(r->authentication);
    const Inline expiration(r->expiration);
    const Inline filler(r->filler);
    const Inline signature(r->signature);
    const char* format = trackList == nullptr ? sdpFormat : mediaFormat;
    const M4OSA_UInt32 size = M4OSA_chrLength(format) + M4OSA_chrLength(r->url)
        + M4OSA_chrLength(user_agent(e)) + M4OSA_chrLength(device_info(e))
        + M4OSA_chrLength(or_empty(r->user)) + M4OSA_chrLength(or_empty(r->applicationSpecific))
        + M4OSA_chrLength(or_empty(trackList)) + 37 + 21 + 17 + 41 + 16;
    auto* text = static_cast<M4OSA_Char*>(M4OSA_malloc(size, kComponent, "szHttpGetMessageBuffer"));
    if (text == nullptr) {
        return M4ERR_ALLOC;
    }
    const M4OSA_UInt8* a = e->link.server.address;
    M4OSA_ERR err = trackList == nullptr
        ? M4OSA_chrSPrintf(text, size, format, r->url, user_agent(e), a[0], a[1], a[2], a[3],
            device_info(e), or_empty(r->user), authentication.text, expiration.text,
            or_empty(r->applicationSpecific), filler.text, signature.text)
        : M4OSA_chrSPrintf(text, size, format, r->url, user_agent(e), a[0], a[1], a[2], a[3],
            device_info(e), or_empty(r->user), authentication.text, expiration.text,
            or_empty(r->applicationSpecific), filler.text, signature.text, trackList);
    if (err == M4NO_ERROR) {
        err = send_text(e->link, text, e->connectionTimeOut, e->closeRequested);
    }
    M4OSA_free(text);
    return err;
}

// The head of an answer: its status, and where its body starts in the buffer.
M4OSA_ERR receive_answer_head(
    M4PVHTTP_Engine* e, M4OSA_UInt32* status, M4OSA_UInt32* received, M4OSA_Char** body)
{
    auto* head = reinterpret_cast<M4OSA_Char*>(e->buffer);
    const M4OSA_ERR err = receive_head(
        e->link, head, e->bufferSize, e->connectionTimeOut, e->closeRequested, received);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (!status_of(head, "HTTP/1.1", status)) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    M4OSA_Char* end = std::strstr(head, "\r\n\r\n");
    *body = end != nullptr ? end + 4 : nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR receive_sdp(M4PVHTTP_Engine* e)
{
    M4OSA_UInt32 status = 0;
    M4OSA_UInt32 received = 0;
    M4OSA_Char* body = nullptr;
    M4OSA_ERR err = receive_answer_head(e, &status, &received, &body);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (status == 302) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    M4OSA_UInt32 length = 0;
    auto* head = reinterpret_cast<M4OSA_Char*>(e->buffer);
    if (status < 200 || status > 206 || body == nullptr || !content_length_of(head, &length)
        || length > kMaxDescription || (status == 206 && !whole_range_of(head, length))) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    e->sdpText = static_cast<M4OSA_Char*>(M4OSA_malloc(length + 1, kComponent, "sdp string"));
    if (e->sdpText == nullptr) {
        return M4ERR_ALLOC;
    }
    const auto start = static_cast<M4OSA_UInt32>(body - reinterpret_cast<M4OSA_Char*>(e->buffer));
    M4OSA_UInt32 have = received - start < length ? received - start : length;
    std::memcpy(e->sdpText, body, have);
    while (have < length && !e->closeRequested.load()) {
        bool ready = false;
        bool error = false;
        bool stop = false;
        err = wait_link(e->link, false, e->receptionTimeOut, &ready, &error, &stop);
        if (err != M4NO_ERROR) {
            break;
        }
        if (error) {
            err = M4ERR_NET_SOCKET;
            break;
        }
        if (ready) {
            M4OSA_UInt32 n = length - have;
            err = e->link.net.socketReceive(
                e->link.tcp, reinterpret_cast<M4OSA_UInt8*>(e->sdpText) + have, &n);
            if (err != M4NO_ERROR && err != M4WAR_NO_MORE_DATA) {
                break;
            }
            err = M4NO_ERROR;
            have += n;
        }
        if (stop && take_unlock(e->link)) {
            err = M4ERR_PARAMETER;
            break;
        }
    }
    e->sdpText[have] = '\0';
    if (err == M4NO_ERROR && have < length) {
        err = M4ERR_PARAMETER; // closed while the description was arriving
    }
    return err;
}

// The unsigned decimal after "track_ID=" in a media's control attribute.
bool track_id_of(M4SDP_Handler* h, M4OSA_UInt32* id)
{
    M4SDP_Record* r = nullptr;
    if (h == nullptr || h->getAttribute(&h->context, M4SDP_kControl, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return false;
    }
    const auto* control
        = static_cast<const M4OSA_Char*>(static_cast<M4SDP_AttributeRecord*>(r->value)->value);
    const M4OSA_Char* at = control != nullptr ? std::strstr(control, "track_ID=") : nullptr;
    return at != nullptr && M4OSA_chrGetUInt32(at + 9, id, nullptr, M4OSA_kchrDec) == M4NO_ERROR;
}

M4OSA_ERR parse_sdp(M4PVHTTP_Engine* e)
{
    M4OSA_ERR err = M4SDP_open(&e->sdp, e->sdpText, &e->link.net);
    M4SDP_ParseResult counts{};
    if (err == M4NO_ERROR) {
        err = M4SDP_parseIt(e->sdp, &counts);
        if (err == M4WAR_SDP_LINES_DROPPED) {
            err = M4NO_ERROR;
        }
    }
    if (err == M4NO_ERROR) {
        M4SDP_Handler* h = nullptr;
        if (counts.video != 0 && M4SDP_getMediaSDPhandler(e->sdp, M4SDP_kVideo, 0, &h) == M4NO_ERROR
            && track_id_of(h, &e->videoTrack)) {
            e->hasVideo = 1;
        }
        if (counts.audio != 0 && M4SDP_getMediaSDPhandler(e->sdp, M4SDP_kAudio, 0, &h) == M4NO_ERROR
            && track_id_of(h, &e->audioTrack)) {
            e->hasAudio = 1;
        }
        for (M4OSA_UInt32 i = 0; counts.other != 0; i++) {
            h = nullptr;
            if (M4SDP_getMediaSDPhandler(e->sdp, M4SDP_kApplication, i, &h) != M4NO_ERROR
                || h == nullptr) {
                break;
            }
            M4SDP_Record* r = nullptr;
            if (h->getRecord(&h->context, M4SDP_kMedia, 0, 0, &r) == M4NO_ERROR && r != nullptr
                && r->line != nullptr && M4OSA_chrLength(r->line) >= 16 + 24
                && std::strncmp(r->line + 16, "RTSP/GET_PARAMETER IMAGE", 24) == 0) {
                e->picture.store(1);
                e->hasVideo = 1;
                e->pictureTrack = 0;
                break;
            }
        }
    }
    free_text(&e->sdpText);
    return err;
}

M4OSA_ERR send_media_request(M4PVHTTP_Engine* e)
{
    M4OSA_Char list[48];
    const M4OSA_UInt32 video = e->picture.load() != 0 ? e->pictureTrack : e->videoTrack;
    M4OSA_ERR err = M4OSA_chrSPrintf(list, sizeof list, "track_ID=%d;", static_cast<int>(video));
    M4OSA_Char both[96];
    if (err == M4NO_ERROR) {
        err = M4OSA_chrSPrintf(
            both, sizeof both, "%strack_ID=%d;", list, static_cast<int>(e->audioTrack));
    }
    return err != M4NO_ERROR ? err : send_request(e, both);
}

M4OSA_ERR open_file(M4PVHTTP_Engine* e)
{
    M4OSA_ERR err = e->writer.openWrite(
        &e->fileWriter, e->fileName, M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileCreate);
    if (err != M4NO_ERROR) {
        e->fileWriter = nullptr;
        return err;
    }
    auto* zeros = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(4096, kComponent, "Dummy buffer for empty file creation"));
    if (zeros == nullptr) {
        err = M4ERR_ALLOC;
    } else {
        std::memset(zeros, 0, 4096);
        const M4OSA_UInt32 size = e->fullSize.load();
        for (M4OSA_UInt32 i = 0; err == M4NO_ERROR && i < size / 4096; i++) {
            err = e->writer.writeData(e->fileWriter, zeros, 4096);
        }
        if (err == M4NO_ERROR && size % 4096 != 0) {
            err = e->writer.writeData(e->fileWriter, zeros, size % 4096);
        }
        M4OSA_free(zeros);
    }
    if (err == M4NO_ERROR) {
        err = e->writer.getOption(e->fileWriter, M4OSA_kFileWriteGetReaderContext, &e->fileReader);
    }
    if (err != M4NO_ERROR) {
        if (e->fileReader != nullptr) {
            (void)e->reader.closeRead(e->fileReader);
            e->fileReader = nullptr;
        }
        (void)e->writer.closeWrite(e->fileWriter);
        e->fileWriter = nullptr;
    }
    return err;
}

// Writes what the buffer holds of the current part at its place in the file.
M4OSA_ERR write_part_data(M4PVHTTP_Engine* e)
{
    if (e->partWritten == 0) {
        auto position = static_cast<M4OSA_Int32>(e->partFirst);
        const M4OSA_ERR err = e->writer.seek(e->fileWriter, M4OSA_kFileSeekBeginning, &position);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    const M4OSA_UInt32 partLeft = e->partLength - e->partWritten;
    const M4OSA_UInt32 bufferLeft = e->held - e->parse;
    const M4OSA_UInt32 consumed = partLeft < bufferLeft ? partLeft : bufferLeft;
    M4OSA_UInt32 count = consumed;
    const M4OSA_UInt8* data = e->buffer + e->parse;
    if (e->moovState == 0) {
        e->moovCounted += count;
    }
    if (e->moovSize == 0) {
        for (M4OSA_UInt32 i = 4; i + 4 <= count; i++) {
            if (std::memcmp(data + i, "moov", 4) == 0) {
                e->moovSize = zjx::load_be32(data + i - 4);
                data += i - 4;
                count -= i - 4;
                break;
            }
        }
    }
    if (count > 0) {
        const M4OSA_UInt32 at = e->partFirst + e->partWritten;
        M4OSA_UInt32 added = 0;
        M4OSA_ERR err = e->writer.writeData(e->fileWriter, data, count);
        if (err == M4NO_ERROR) {
            err = add_map_range(e, at, count, &added);
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        // Complete means every byte of the file in: bytes sent again are not counted again.
        e->total.fetch_add(added);
    }
    // Bytes before the movie box in its range are skipped, but they are still bytes of the
    // part: counting them keeps the next part's header out of this part's data.
    e->partWritten += consumed;
    e->parse += consumed;
    if (e->progressCallback != nullptr && consumed > 0) {
        e->progressCallback(e->openedContext, e->partFirst + e->partWritten - 1);
    }
    if (e->partWritten >= e->partLength) {
        e->inPart = 0;
    }
    return M4NO_ERROR;
}

// After a part completed: follows the movie box and, once it and the range after it are in,
// covers the gap with a "skip" box and tells the owner the file can be opened.
M4OSA_ERR note_part_done(M4PVHTTP_Engine* e)
{
    if (e->moovState == 0) {
        if (e->firstRangeOffset == 0) {
            e->firstRangeOffset = e->partFirst;
        }
        if (e->moovSize != 0 && e->moovCounted >= e->moovSize) {
            e->moovState = 1;
        }
        return M4NO_ERROR;
    }
    if (e->moovState != 1) {
        return M4NO_ERROR;
    }
    e->moovState = 2;
    // The gap runs from after this part to the movie box's range; a box header needs 8 bytes
    // of it (a range after the movie box, or next to it, leaves none to cover).
    M4OSA_ERR err = M4NO_ERROR;
    if (e->firstRangeOffset > e->partLast && e->firstRangeOffset - e->partLast - 1 >= 8) {
        const M4OSA_UInt32 size = e->firstRangeOffset - e->partLast - 1;
        // The box header: its 32-bit big-endian size, then its type.
        M4OSA_UInt8 header[8] = {};
        zjx::ByteWriter box(header, sizeof header);
        (void)box.u32be(size);
        (void)box.bytes("skip", 4);
        static_assert(sizeof header == 4 + 4, "size and type");
        err = e->writer.writeData(e->fileWriter, header, sizeof header);
        if (err == M4NO_ERROR) {
            err = e->writer.flush(e->fileWriter);
        }
    } else {
        err = e->writer.flush(e->fileWriter);
    }
    if (err == M4NO_ERROR && e->openedCallback != nullptr) {
        e->openedCallback(M4NO_ERROR, e->openedContext);
    }
    return err;
}

// Reads a number after pattern from *cursor; false when the pattern or the number is missing.
bool number_after(M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_UInt32* value)
{
    M4OSA_Bool found = 0;
    if (M4HTTP_HttpParserGetTokenAfterPattern(cursor, pattern, &found) != M4NO_ERROR || !found) {
        return false;
    }
    M4OSA_Char* end = nullptr;
    if (M4OSA_chrGetUInt32(*cursor, value, &end, M4OSA_kchrDec) != M4NO_ERROR) {
        return false;
    }
    *cursor = end;
    return true;
}

// One step of the multipart answer: a part's data, or the header of the next part.
M4OSA_ERR parse_multipart(M4PVHTTP_Engine* e)
{
    if (e->inPart != 0) {
        const M4OSA_ERR err = write_part_data(e);
        if (err != M4NO_ERROR) {
            return err;
        }
        return e->inPart == 0 ? note_part_done(e) : M4NO_ERROR;
    }
    // Between parts: the rest moves to the start of the buffer.
    if (e->parse > 0) {
        std::memmove(e->buffer, e->buffer + e->parse, e->held - e->parse);
        e->held -= e->parse;
        e->parse = 0;
        e->buffer[e->held] = 0;
    }
    auto* start = reinterpret_cast<M4OSA_Char*>(e->buffer);
    M4OSA_Char* cursor = start;
    M4OSA_UInt32 first = 0;
    M4OSA_UInt32 last = 0;
    M4OSA_Bool found = 0;
    if (M4HTTP_HttpParserGetTokenAfterPattern(&cursor, "Content-Range:", &found) != M4NO_ERROR
        || !found || !number_after(&cursor, "bytes", &first) || !number_after(&cursor, "-", &last)
        || M4HTTP_HttpParserGetTokenAfterPattern(&cursor, "\r\n\r\n", &found) != M4NO_ERROR
        || !found) {
        return M4WAR_HTTP_PART_INCOMPLETE;
    }
    // A range must lie inside the file that was made for it.
    if (last < first || last >= e->fullSize.load()) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    e->partFirst = first;
    e->partLast = last;
    e->partLength = last - first + 1;
    e->partWritten = 0;
    e->inPart = 1;
    e->parse = static_cast<M4OSA_UInt32>(cursor - start);
    return M4NO_ERROR;
}

// Runs parsing steps over what the buffer holds.
M4OSA_ERR parse_held(M4PVHTTP_Engine* e)
{
    while (
        e->parse < e->held && e->total.load() < e->fullSize.load() && !e->closeRequested.load()) {
        const M4OSA_ERR err = parse_multipart(e);
        if (err == M4WAR_HTTP_PART_INCOMPLETE) {
            // A header that fills the whole buffer never completes.
            return e->held - e->parse >= e->bufferSize - 1 ? M4ERR_HTTP_BAD_ANSWER : M4NO_ERROR;
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    if (e->parse >= e->held) {
        e->parse = 0;
        e->held = 0;
    }
    return M4NO_ERROR;
}

M4OSA_ERR receive_media_head(M4PVHTTP_Engine* e)
{
    M4OSA_UInt32 status = 0;
    M4OSA_UInt32 received = 0;
    M4OSA_Char* body = nullptr;
    M4OSA_ERR err = receive_answer_head(e, &status, &received, &body);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (status == 302) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    M4OSA_UInt32 size = 0;
    if (status < 200 || status > 206 || body == nullptr
        || !content_length_of(reinterpret_cast<M4OSA_Char*>(e->buffer), &size)
        || size > kStorageSize) {
        return M4ERR_HTTP_BAD_ANSWER;
    }
    e->fullSize.store(size);
    err = open_file(e);
    if (err != M4NO_ERROR) {
        return err;
    }
    e->held = received;
    e->parse = static_cast<M4OSA_UInt32>(body - reinterpret_cast<M4OSA_Char*>(e->buffer));
    return parse_held(e);
}

// A part header is bounded in time as a response head is: a server that drips it a byte at a
// time has as long as kMaxHeadTimeMs for the whole of it. Returns the time left (0: none).
int64_t part_head_left(M4PVHTTP_Engine* e)
{
    if (e->inPart != 0 || e->held <= e->parse) {
        e->partHeadSince = -1; // no part header on its way
        return kMaxHeadTimeMs;
    }
    const int64_t now = zjx::now_ms();
    if (e->partHeadSince < 0) {
        e->partHeadSince = now;
    }
    const int64_t left = e->partHeadSince + kMaxHeadTimeMs - now;
    return left > 0 ? left : 0;
}

M4OSA_ERR run_reception_loop(M4PVHTTP_Engine* e)
{
    while (!e->closeRequested.load() && e->total.load() < e->fullSize.load()) {
        bool ready = false;
        bool error = false;
        bool stop = false;
        const int64_t headLeft = part_head_left(e);
        if (headLeft == 0) {
            return M4ERR_HTTP_BAD_ANSWER;
        }
        M4OSA_UInt32 wait = e->receptionTimeOut;
        bool shortened = false;
        if (e->partHeadSince >= 0) {
            const auto real = static_cast<M4OSA_UInt32>(zjx::real_wait_ms(headLeft));
            shortened = real < wait;
            wait = shortened ? real : wait;
        }
        M4OSA_ERR err = wait_link(e->link, false, wait, &ready, &error, &stop);
        if (err == M4WAR_NET_TIME_OUT && shortened) {
            continue; // the part header's time is up or nearly: told at the loop's start
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        if (error) {
            return M4ERR_NET_SOCKET;
        }
        if (ready) {
            // After any bytes of an incomplete part header kept from the last round.
            M4OSA_UInt32 length = e->bufferSize - 1 - e->held;
            err = e->link.net.socketReceive(e->link.tcp, e->buffer + e->held, &length);
            if (err != M4NO_ERROR && err != M4WAR_NO_MORE_DATA) {
                return err;
            }
            e->held += length;
            e->buffer[e->held] = 0;
            err = parse_held(e);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        if (stop && take_unlock(e->link)) {
            return M4NO_ERROR;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR thread_step(M4OSA_Void* param)
{
    auto* e = static_cast<M4PVHTTP_Engine*>(param);
    M4OSA_ERR err = open_sockets(e);
    if (err == M4NO_ERROR) {
        err = send_request(e, nullptr);
    }
    if (err == M4NO_ERROR) {
        err = receive_sdp(e);
    }
    if (err == M4NO_ERROR) {
        err = parse_sdp(e);
    }
    if (err == M4NO_ERROR) {
        err = send_media_request(e);
    }
    if (err == M4NO_ERROR) {
        err = receive_media_head(e);
    }
    if (err != M4NO_ERROR) {
        if (e->openedCallback != nullptr && e->moovState != 2) {
            e->openedCallback(err, e->openedContext);
        }
        e->result = err;
        return M4WAR_HTTP_THREAD_DONE;
    }
    err = run_reception_loop(e);
    if (err != M4NO_ERROR && e->moovState != 2) {
        // The file never became parseable: the owner hears of it as a failed opening.
        if (e->openedCallback != nullptr) {
            e->openedCallback(err, e->openedContext);
        }
    } else if (e->downloadedCallback != nullptr) {
        e->downloadedCallback(err, e->downloadedContext);
    }
    if (err == M4NO_ERROR) {
        idle_until_close(e->link, e->closeRequested);
    }
    e->closeRequested.store(false);
    e->result = err;
    return M4WAR_HTTP_THREAD_DONE;
}

bool valid(const M4PVHTTP_Engine* e) { return e != nullptr; }

} // namespace

M4OSA_ERR M4PVHTTP_httpEngineCreate(M4PVHTTP_Engine** engine, const M4OSA_FileReaderOps* reader,
    const M4OSA_FileWriterOps* writer, const M4STACK_NetFunctions* net)
{
    const M4OSA_ERR err
        = create_engine(engine, reader, writer, net, "M4PVHTTP_httpEngineCreate: pC");
    if (err == M4NO_ERROR) {
        (*engine)->priority = -1;
    }
    return err;
}

M4OSA_ERR M4PVHTTP_httpEngineDestroy(M4PVHTTP_Engine* e)
{
    return destroy_engine(e, M4PVHTTP_httpEngineClose);
}

M4OSA_ERR M4PVHTTP_httpEngineOpen(M4PVHTTP_Engine* e, const M4PVHTTP_RequestInformation* request,
    const M4OSA_Char* localFileName, M4HTTP_Callback opened, M4OSA_Context openedContext,
    M4HTTP_Callback downloaded, M4OSA_Context downloadedContext, M4PVHTTP_ProgressCallback progress)
{
    if (!valid(e) || request == nullptr || localFileName == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (e->opened != 0) {
        return M4ERR_STATE;
    }
    e->opened = 1;
    e->request = request;
    e->openedCallback = opened;
    e->openedContext = openedContext;
    e->downloadedCallback = downloaded;
    e->downloadedContext = downloadedContext;
    e->progressCallback = progress;
    e->closeRequested.store(false);
    e->result = M4NO_ERROR;
    e->fullSize.store(0);
    e->total.store(0);
    e->parse = e->held = 0;
    e->inPart = 0;
    e->partHeadSince = -1;
    e->partFirst = e->partLast = e->partLength = e->partWritten = 0;
    e->firstRangeOffset = e->moovSize = e->moovCounted = e->moovState = 0;
    e->hasVideo = e->hasAudio = e->hasOther = 0;
    e->videoTrack = e->audioTrack = e->otherTrack = e->pictureTrack = 0;
    e->picture.store(0);
    M4OSA_ERR err = M4NO_ERROR;
    e->fileName = copy_text(localFileName, "M4PVHTTP local file name");
    if (e->fileName == nullptr) {
        err = M4ERR_ALLOC;
    }
    if (err == M4NO_ERROR) {
        err = parse_url(request->url, false, &e->host, &e->port, &e->path);
    }
    if (err == M4NO_ERROR) {
        err = open_stop_socket(e->link);
    }
    if (err == M4NO_ERROR) {
        err = start_thread(&e->thread, thread_step, e, kStackSize, e->priority != -1,
            static_cast<M4OSA_UInt32>(e->priority));
    }
    if (err != M4NO_ERROR) {
        e->progressCallback = nullptr;
        forget_download(e);
    }
    return err;
}

M4OSA_ERR M4PVHTTP_httpEngineClose(M4PVHTTP_Engine* e)
{
    if (!valid(e)) {
        return M4ERR_PARAMETER;
    }
    if (e->opened == 0) {
        return M4ERR_STATE;
    }
    M4OSA_ERR first = stop_download(e);
    if (e->sdp != nullptr) {
        const M4OSA_ERR err = M4SDP_close(e->sdp);
        e->sdp = nullptr;
        if (first == M4NO_ERROR) {
            first = err;
        }
    }
    free_map(e);
    e->progressCallback = nullptr;
    free_text(&e->sdpText);
    forget_download(e);
    return first;
}

M4OSA_ERR M4PVHTTP_httpEngineGetHttpFile(M4PVHTTP_Engine* e, M4OSA_Context* file)
{
    return get_field(e, &M4PVHTTP_Engine::fileReader, file);
}
M4OSA_ERR M4PVHTTP_httpEngineGetHttpFullFileSize(M4PVHTTP_Engine* e, M4OSA_UInt32* size)
{
    return get_field(e, &M4PVHTTP_Engine::fullSize, size);
}
M4OSA_ERR M4PVHTTP_httpEngineGetHttpCurrentFileSize(M4PVHTTP_Engine* e, M4OSA_UInt32* size)
{
    return get_field(e, &M4PVHTTP_Engine::total, size);
}
M4OSA_ERR M4PVHTTP_httpEngineGetImageAvailableFlag(M4PVHTTP_Engine* e, M4OSA_UInt8* flag)
{
    return get_field(e, &M4PVHTTP_Engine::picture, flag);
}

M4OSA_Bool M4PVHTTP_httpEngineDataAvailable(
    M4PVHTTP_Engine* e, M4OSA_UInt32 position, M4OSA_UInt32 length)
{
    if (!valid(e)) {
        return 0;
    }
    const MapEntry* before = nullptr;
    for (const MapEntry* at = e->map.load(); at != nullptr && at->first <= position;
         at = at->next) {
        before = at;
    }
    if (before == nullptr) {
        return 0;
    }
    const uint64_t end = static_cast<uint64_t>(before->first) + before->length;
    return static_cast<uint64_t>(position) + length <= end ? 1 : 0;
}

M4OSA_ERR M4PVHTTP_httpEngineSetConnectionTimeOut(M4PVHTTP_Engine* e, M4OSA_UInt32 value)
{
    return set_field(e, &M4PVHTTP_Engine::connectionTimeOut, value);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4PVHTTP_httpEngineGetConnectionTimeOut(M4PVHTTP_Engine* e, M4OSA_UInt32* value)
{
    return get_field(e, &M4PVHTTP_Engine::connectionTimeOut, value);
}
M4OSA_ERR M4PVHTTP_httpEngineSetReceptionTimeOut(M4PVHTTP_Engine* e, M4OSA_UInt32 value)
{
    return set_field(e, &M4PVHTTP_Engine::receptionTimeOut, value);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4PVHTTP_httpEngineGetReceptionTimeOut(M4PVHTTP_Engine* e, M4OSA_UInt32* value)
{
    return get_field(e, &M4PVHTTP_Engine::receptionTimeOut, value);
}
M4OSA_ERR M4PVHTTP_httpEngineSetReceptionBufferSize(M4PVHTTP_Engine* e, M4OSA_UInt32 bytes)
{
    // The buffer holds a whole part header with its terminating NUL.
    return set_buffer_size(e, &M4PVHTTP_Engine::bufferSize, bytes, 64);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4PVHTTP_httpEngineGetReceptionBufferSize(M4PVHTTP_Engine* e, M4OSA_UInt32* bytes)
{
    return get_field(e, &M4PVHTTP_Engine::bufferSize, bytes);
}
M4OSA_ERR M4PVHTTP_httpEngineSetUserAgent(M4PVHTTP_Engine* e, const M4OSA_Char* text)
{
    return set_field(e, &M4PVHTTP_Engine::userAgent, text);
}
M4OSA_ERR M4PVHTTP_httpEngineSetDeviceInfo(M4PVHTTP_Engine* e, const M4OSA_Char* text)
{
    return set_field(e, &M4PVHTTP_Engine::deviceInfo, text);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4PVHTTP_httpEngineGetUserAgent(M4PVHTTP_Engine* e, M4OSA_Char** text)
{
    return get_text(e, user_agent, "pUserAgent", text);
}
// reach-kept: the download engine's query in its interface; nothing in the system asks it
M4OSA_ERR M4PVHTTP_httpEngineGetDeviceInfo(M4PVHTTP_Engine* e, M4OSA_Char** text)
{
    return get_text(e, device_info, "pDeviceInfo", text);
}
M4OSA_ERR M4PVHTTP_httpEngineSetThreadPriority(M4PVHTTP_Engine* e, M4OSA_Int32 level)
{
    return set_field(e, &M4PVHTTP_Engine::priority, level);
}
