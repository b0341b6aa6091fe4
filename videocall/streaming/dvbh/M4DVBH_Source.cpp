// The DVB-H session source: the description text, a table of the streams registered from it
// and the RTP-Info of each, and the transport of a stream taken from its description.
#include "M4DVBH_Source.h"

#include "M4OSA_Memory.h"
#include "M4RTSP_Context.h"
#include "M4SDP_Parser.h"

#include <cstring>
#include <initializer_list>

namespace {

// Written by open, compared by source_of and cleared by release, so it marks a record as a source
// that is still open.
constexpr M4OSA_UInt16 kTag = 24;
constexpr M4OSA_UInt8 kCapacity = 2;
constexpr M4OSA_UInt32 kNoTime = 0x80000000u;

// Open gives each slot its info record before any stream is registered, so an entry that a lookup
// finds has a record to read or write.
struct Entry {
    M4SDP_Handler* media; // null until registered
    M4NET_RTPinfo* info;
};

// Owns the copied text, the table and the info records in it; the media handlers are only borrowed
// from whoever registers them. Slots below count are registered, and count does not pass capacity.
struct Source {
    M4OSA_UInt16 tag;
    M4OSA_UInt8 count;
    M4OSA_UInt8 capacity;
    M4OSA_Char* sdp;
    Entry* entries;
};

// The tag is read through the pointer, so a non-null context must point to readable memory; null
// or a different tag gives null.
Source* source_of(M4OSA_Context context)
{
    auto* s = static_cast<Source*>(context);
    return s != nullptr && s->tag == kTag ? s : nullptr;
}

// Serves both close and each failed open, so it has to cope with a record that is only partly
// built.
void release(Source* s)
{
    if (s->entries != nullptr) {
        // Runs to capacity, not count: the info records exist for slots that were never registered
        // too.
        for (M4OSA_UInt8 i = 0; i < s->capacity; i++) {
            M4OSA_free(s->entries[i].info);
        }
        M4OSA_free(s->entries);
    }
    M4OSA_free(s->sdp);
    s->tag = 0;
    M4OSA_free(s);
}

// Two media descriptions are the same when their handler records agree (their record list,
// its size and their lookups), whichever copy of the record the caller holds.
bool same_media(const M4SDP_Handler* a, const M4SDP_Handler* b)
{
    // Also makes two nulls equal, which lets the next test refuse the case where just one side is
    // null.
    if (a == b) {
        return true;
    }
    return a != nullptr && b != nullptr && a->context.tag == b->context.tag
        && a->context.count == b->context.count && a->context.list == b->context.list
        && a->count == b->count && a->getRecord == b->getRecord;
}

Entry* entry_of(Source* s, const M4SDP_Handler* media)
{
    // Stops at count, so the null media of a free slot is not compared. If two slots match, the
    // earlier one is returned.
    for (M4OSA_UInt8 i = 0; i < s->count; i++) {
        if (same_media(s->entries[i].media, media)) {
            return &s->entries[i];
        }
    }
    return nullptr;
}

// One line of a media description through its own lookup: the record's value, or null.
const M4OSA_Void* query(M4SDP_Handler* media, M4OSA_UInt32 code)
{
    // Starts as null so that a lookup that reports success without giving a record is treated like
    // a missing line.
    M4SDP_Record* r = nullptr;
    if (media->getRecord == nullptr
        || media->getRecord(&media->context, code, 0, 0, &r) != M4NO_ERROR || r == nullptr) {
        return nullptr;
    }
    return r->value;
}

} // namespace

// The caller's context is null until everything is built, so after a failure there is nothing to
// close.
M4OSA_ERR M4DVBH_open(M4OSA_Context* context, const M4OSA_Char* sdp)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* s = static_cast<Source*>(
        M4OSA_malloc(sizeof(Source), M4DVBH_kComponent, "M4DVBH_open : pDVBHcontext"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    *s = Source{kTag, 0, kCapacity, nullptr, nullptr};
    // The record already has its tag and null pointers here, which is the state release needs to
    // undo a refused text.
    if (sdp == nullptr || std::strncmp(sdp, "v=0", 3) != 0) {
        release(s);
        return M4ERR_DVBH_NOT_SDP;
    }
    // The text is copied with its terminator, so the caller may free or reuse its own once open
    // returns.
    const size_t length = std::strlen(sdp);
    s->sdp = static_cast<M4OSA_Char*>(M4OSA_malloc(
        static_cast<M4OSA_UInt32>(length + 1), M4DVBH_kComponent, "M4DVBH_open: sdpString"));
    if (s->sdp == nullptr) {
        release(s);
        return M4ERR_ALLOC;
    }
    std::memcpy(s->sdp, sdp, length + 1);
    s->entries = static_cast<Entry*>(M4OSA_malloc(
        kCapacity * sizeof(Entry), M4DVBH_kComponent, "Allocation of the SDP handler structure"));
    if (s->entries == nullptr) {
        release(s);
        return M4ERR_ALLOC;
    }
    // The whole table is cleared before the first info record is allocated. If the second
    // allocation below fails, release then finds one record and one null instead of an
    // uninitialised pointer.
    for (M4OSA_UInt8 i = 0; i < kCapacity; i++) {
        s->entries[i] = Entry{nullptr, nullptr};
    }
    for (M4OSA_UInt8 i = 0; i < kCapacity; i++) {
        auto* info = static_cast<M4NET_RTPinfo*>(M4OSA_malloc(
            sizeof(M4NET_RTPinfo), M4DVBH_kComponent, "Allocation of the M4NET_RTPinfo"));
        if (info == nullptr) {
            release(s);
            return M4ERR_ALLOC;
        }
        *info = M4NET_RTPinfo{0, kNoTime, 0, 0, 0};
        s->entries[i].info = info;
    }
    *context = s;
    return M4NO_ERROR;
}

// Frees the description text and the info records as well, so pointers obtained through getOption
// must not be used afterwards.
M4OSA_ERR M4DVBH_close(M4OSA_Context context)
{
    // A context without the tag is not ours to free: it is refused and left alone.
    Source* s = source_of(context);
    if (s == nullptr) {
        return M4ERR_DVBH_BAD_CONTEXT;
    }
    release(s);
    return M4NO_ERROR;
}

// Works from the handler passed in and does not consult the table, so a stream can be set up
// before it is registered.
M4OSA_ERR M4DVBH_setup(M4OSA_Context context, M4SDP_Handler* media, M4RTSP_Transport* transport)
{
    if (source_of(context) == nullptr) {
        return M4ERR_DVBH_BAD_CONTEXT;
    }
    if (media == nullptr || transport == nullptr) {
        return M4ERR_PARAMETER;
    }
    const auto* line = static_cast<const M4SDP_MediaRecord*>(query(media, M4SDP_kMedia));
    if (line == nullptr) {
        return M4WAR_DVBH_NO_LINE;
    }
    // Client and server get the same pair: a media line with port 5004 gives RTP 5004 and RTCP
    // 5005 on both sides.
    const M4OSA_UInt16 port = line->port;
    transport->clientRtpPort = port;
    transport->clientRtcpPort = static_cast<M4OSA_UInt16>(port + 1);
    transport->serverRtpPort = port;
    transport->serverRtcpPort = static_cast<M4OSA_UInt16>(port + 1);
    const auto* connection
        = static_cast<const M4SDP_ConnectionRecord*>(query(media, M4SDP_kConnection));
    // The four ports are already written at this point, so a transport returned with this warning
    // is only partly filled.
    if (connection == nullptr) {
        return M4WAR_DVBH_NO_LINE;
    }
    // The size copied is that of the connection record's address, so each of the four transport
    // arrays must have at least that much room.
    for (M4OSA_UInt8* address : {transport->clientRtpAddress, transport->clientRtcpAddress,
             transport->serverRtpAddress, transport->serverRtcpAddress}) {
        std::memcpy(address, connection->address, sizeof connection->address);
    }
    // The flag byte of each address is the line's IP version; the record keeps those of the
    // server's two addresses.
    transport->serverRtpFlag = connection->ipVersion;
    transport->serverRtcpFlag = connection->ipVersion;
    transport->ttl = connection->ttl;
    transport->multicast = 1;
    return M4NO_ERROR;
}

// Both options hand out pointers into the source, not copies: the caller must not free them, and
// they last until close.
M4OSA_ERR M4DVBH_getOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Source* s = source_of(context);
    if (s == nullptr) {
        return M4ERR_DVBH_BAD_CONTEXT;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4DVBH_kOptionRtpInfo: {
        auto* q = static_cast<M4DVBH_RtpInfoQuery*>(value);
        Entry* e = entry_of(s, q->media);
        if (e == nullptr) {
            // Cleared so that a caller's old pointer is not mistaken for the record of an
            // unregistered stream.
            q->info = nullptr;
            return M4ERR_PARAMETER;
        }
        q->info = e->info;
        return M4NO_ERROR;
    }
    case M4DVBH_kOptionDescription:
        *static_cast<const M4OSA_Char**>(value) = s->sdp;
        return M4NO_ERROR;
    default:
        return M4ERR_DVBH_BAD_OPTION_ID;
    }
}

// Registration has to come first: RTP-Info can be stored only for media already in the table.
M4OSA_ERR M4DVBH_setOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Source* s = source_of(context);
    if (s == nullptr) {
        return M4ERR_DVBH_BAD_CONTEXT;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4DVBH_kOptionRegister:
        // The table holds one audio and one video stream; a further one does not fit.
        if (s->count >= s->capacity) {
            return M4ERR_ALLOC;
        }
        // Only the pointer is kept, and later lookups read through it, so the handler must outlive
        // its use by this source. The slot's info record keeps its starting values until the first
        // write.
        s->entries[s->count++].media = static_cast<M4SDP_Handler*>(value);
        return M4NO_ERROR;
    case M4DVBH_kOptionSetRtpInfo: {
        const auto* q = static_cast<const M4DVBH_RtpInfoQuery*>(value);
        // A query without an info record is refused before the lookup, since the copy below reads
        // through it.
        Entry* e = s->count == 0 || q->info == nullptr ? nullptr : entry_of(s, q->media);
        if (e == nullptr) {
            return M4ERR_PARAMETER;
        }
        // The values are copied into the existing record rather than replacing it, so a pointer
        // handed out by an earlier read stays valid and shows the new values.
        e->info->rtpTime = q->info->rtpTime;
        e->info->npt = q->info->npt;
        e->info->seq = q->info->seq;
        e->info->flags = q->info->flags;
        return M4NO_ERROR;
    }
    default:
        return M4ERR_DVBH_BAD_OPTION_ID;
    }
}
