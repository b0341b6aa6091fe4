// The MPEG-4 visual depacketizer: a frame is the payload of the consecutive packets of one RTP
// time stamp, the last with the marker bit (or ended by the next time stamp when that packet was
// lost). Each frame is gathered in a buffer of the context and handed up with a fragment table
// showing which of its packets arrived. Each packet is released once copied; a packet that
// begins the next frame stays held until that frame is read.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kCore = 0x39;
constexpr M4OSA_ERR kNoConfig = 0x80390001u;
constexpr M4OSA_ERR kRefused = 0x80390002u;

struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    M4OSA_UInt8 byteParameter;
    M4OSA_UInt32 refTs;
    M4OSA_UInt16 lastSeq;
    M4OSA_Int32 highest; // M4DEPACK_kNone: not synchronised
    M4OSA_Int32 cts;
    bool resumeGiven;
    M4DEPACK_InfoList rtpInfo;
    bool handedOut;
    bool pending;  // the held packet begins the next frame
    bool building; // a frame is being gathered
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4OSA_Int32 frameCts;
    M4OSA_UInt8 frameFlags;
    M4OSA_UInt32 count; // packets of the frame, lost ones included
    M4OSA_UInt32* sizes;
    M4OSA_UInt32 sizesCapacity;
    M4OSA_UInt32 assembled;
    M4DEPACK_Held held;
    M4SDP_Handler* media;
    DepackStreamInfo* info;
};

Context* context_of(M4OSA_Context c)
{
    auto* x = static_cast<Context*>(c);
    return x != nullptr && x->component == kCore ? x : nullptr;
}

const M4OSA_Char* label(const char* text) { return reinterpret_cast<const M4OSA_Char*>(text); }

M4OSA_ERR prepare_sizes(Context* c, M4OSA_UInt32 capacity)
{
    if (capacity < 1) {
        capacity = 1;
    }
    if (capacity <= c->sizesCapacity) {
        return M4NO_ERROR;
    }
    auto* sizes = static_cast<M4OSA_UInt32*>(
        M4OSA_malloc(capacity * sizeof(M4OSA_UInt32), kCore, label("M4DPAK_3016 fragments")));
    if (sizes == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_free(c->sizes);
    c->sizes = sizes;
    c->sizesCapacity = capacity;
    return M4NO_ERROR;
}

void cts_update(Context* c)
{
    const M4OSA_UInt32 ts = c->held.packet.timestamp;
    const M4OSA_UInt32 back = c->refTs - ts;
    if (ts != c->refTs && back < 0x7FFFFFFFu) {
        c->frameFlags |= M4DEPACK_kOutOfOrder;
    }
    c->cts += M4DEPACK_tsDifference(c->refTs, ts);
    if (c->highest == static_cast<M4OSA_Int32>(M4DEPACK_kNone) || c->cts > c->highest) {
        c->highest = c->cts;
    }
}

void loss_update(Context* c)
{
    const M4OSA_UInt16 n = static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq - 1);
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        if (c->count + 1 > c->sizesCapacity) {
            c->count = c->sizesCapacity - 1;
            break;
        }
        c->sizes[c->count++] = 0;
        c->frameFlags |= M4DEPACK_kLost;
    }
    if (n != 0 && c->assembled == 0) {
        c->frameCts = c->cts;
    }
}

// Copies the held packet's payload into the frame and releases the packet.
M4OSA_ERR copy(Context* c)
{
    const M4OSA_UInt32 n = c->held.usable;
    if (c->assembled + n > c->bufferSize) {
        M4OSA_UInt32 size = c->bufferSize;
        while (size < c->assembled + n) {
            if (size > 0x3FFFFFFFu) {
                c->handedOut = true;
                return M4ERR_ALLOC;
            }
            size *= 2;
        }
        auto* b = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, kCore, label("M4DPAK_3016 frame")));
        if (b == nullptr) {
            c->handedOut = true;
            return M4ERR_ALLOC;
        }
        std::memcpy(b, c->buffer, c->assembled);
        M4OSA_free(c->buffer);
        c->buffer = b;
        c->bufferSize = size;
    }
    if (c->assembled == 0) {
        c->frameCts = c->cts;
    }
    if (n > 0) {
        std::memcpy(c->buffer + c->assembled, c->held.packet.payload, n);
    }
    if (c->count > 0 && c->count <= c->sizesCapacity) {
        c->sizes[c->count - 1] = n;
    }
    c->assembled += n;
    return M4DEPACK_release(&c->held);
}

bool starts_configuration(const Context* c)
{
    const M4OSA_UInt8* p = c->held.packet.payload;
    return c->held.usable >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1
        && (p[3] == 0xB0 || p[3] == 0xB3);
}

} // namespace

M4OSA_ERR M4DPAK_3016open(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    if (out == nullptr || media == nullptr || info == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = nullptr;
    auto* c = static_cast<Context*>(
        M4OSA_malloc(sizeof(Context), kCore, label("M4DPAK_3016open: pM4DPAK_3016Context")));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->component = kCore;
    c->byteParameter = 1;
    c->media = media;
    c->info = info;
    info->dsi = nullptr;
    info->dsiSize = 0;
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4OSA_free(c->buffer);
        M4OSA_free(c->sizes);
        M4OSA_free(c);
        return err;
    };
    c->buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(2048, kCore, label("M4DPAK_3016 frame")));
    c->bufferSize = 2048;
    if (c->buffer == nullptr || prepare_sizes(c, 1) != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    M4SDP_Record* r = nullptr;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(kNoConfig);
    }
    const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    info->profile = 1;
    bool seenProfile = false, seenConfig = false;
    for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
        const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
        const char* value = reinterpret_cast<const char*>(fmtp->parameters[i].value);
        if (raw == nullptr) {
            continue;
        }
        char name[32];
        size_t n = 0;
        for (; raw[n] != '\0' && n < sizeof name - 1; n++) {
            name[n] = raw[n] >= 'A' && raw[n] <= 'Z' ? char(raw[n] + 32) : raw[n];
        }
        name[n] = '\0';
        if (std::strcmp(name, "profile-level-id") == 0 && !seenProfile) {
            seenProfile = true;
            M4OSA_UInt32 v = 0;
            bool ok = value != nullptr && *value != '\0';
            for (const char* p = value; ok && *p != '\0'; p++) {
                ok = *p >= '0' && *p <= '9' && (v = v * 10u + M4OSA_UInt32(*p - '0')) <= 255;
            }
            if (!ok) {
                return fail(M4ERR_PARAMETER);
            }
            info->profile = static_cast<M4OSA_UInt8>(v);
        } else if (std::strcmp(name, "config") == 0 && !seenConfig && value != nullptr) {
            seenConfig = true;
            const size_t length = std::strlen(value);
            if (length % 2 != 0) {
                return fail(kRefused);
            }
            info->dsi = static_cast<M4OSA_UInt8*>(M4OSA_malloc(
                static_cast<M4OSA_UInt32>(length / 2 + 1), kCore, label("M4DPAK_3016 DSI")));
            if (info->dsi == nullptr) {
                return fail(M4ERR_ALLOC);
            }
            for (size_t k = 0; k < length; k++) {
                const char ch = value[k];
                const int digit = ch >= '0' && ch <= '9' ? ch - '0'
                    : ch >= 'a' && ch <= 'f'             ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F'             ? ch - 'A' + 10
                                                         : -1;
                if (digit < 0) {
                    return fail(kRefused);
                }
                if (k % 2 == 0) {
                    info->dsi[k / 2] = static_cast<M4OSA_UInt8>(digit << 4);
                } else {
                    info->dsi[k / 2] |= static_cast<M4OSA_UInt8>(digit);
                }
            }
            info->dsiSize = static_cast<M4OSA_UInt32>(length / 2);
        }
    }
    if (!seenConfig) {
        return fail(kNoConfig);
    }
    info->streamType = 0x201;
    info->clockRate = 90000;
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        if (rtpmap == nullptr || rtpmap->encoding == nullptr
            || std::strcmp(reinterpret_cast<const char*>(rtpmap->encoding), "MP4V-ES") != 0) {
            return fail(kRefused);
        }
        info->clockRate = rtpmap->clockRate;
    }
    info->bitRate = -1;
    info->duration = M4DEPACK_kNone;
    info->spare = -1;
    c->cts = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016start(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->held.source = *source;
    c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->handedOut = false;
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016getState(M4OSA_Context context, M4OSA_UInt32* state)
{
    Context* c = context_of(context);
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = c->state;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016setOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (((id >> 16) & 0x3FFFu) != kCore) {
        return M4ERR_DEPACK_BAD_OPTION;
    }
    switch (id) {
    case M4DPAK_3016_kOptionRtpInfo: {
        const auto* r = static_cast<const M4NET_RTPinfo*>(value);
        if (r == nullptr) {
            return M4ERR_PARAMETER;
        }
        if ((r->flags & M4RTSP_kSlotNotFirstPlay) != 0) {
            bool immediate = false;
            return M4DEPACK_addRtpInfo(&c->rtpInfo, r, c->info->clockRate, kRefused, &immediate);
        }
        // Immediate: a value whose flag is absent counts as 0.
        if ((r->flags & M4RTSP_kSlotNptValid) != 0 && r->npt == M4DEPACK_kNone) {
            return kRefused;
        }
        c->rtpInfo.queued = 0;
        c->rtpInfo.flags[0] = r->flags;
        c->rtpInfo.seq[0] = (r->flags & M4RTSP_kSlotSeqSeen) != 0 ? r->seq : 0;
        c->rtpInfo.ts[0] = (r->flags & M4RTSP_kSlotRtpTimeSeen) != 0 ? r->rtpTime : 0;
        c->refTs = c->rtpInfo.ts[0];
        c->lastSeq = static_cast<M4OSA_UInt16>(c->rtpInfo.seq[0] - 1);
        c->cts = static_cast<M4OSA_Int32>((r->flags & M4RTSP_kSlotNptValid) != 0
                ? M4DEPACK_ticks(r->npt, c->info->clockRate)
                : 0);
        c->resumeGiven = true;
        c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
        c->handedOut = false;
        c->count = 0;
        c->building = false;
        c->pending = false;
        return M4DEPACK_release(&c->held);
    }
    case M4DPAK_3016_kOptionPacketSource:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        c->held.source = *static_cast<const M4RTPR_PacketSource*>(value);
        return M4NO_ERROR;
    case M4DPAK_3016_kOptionByte:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        c->byteParameter = *static_cast<const M4OSA_UInt8*>(value);
        return c->byteParameter == 0 ? M4ERR_DEPACK_NOT_IMPLEMENTED : M4NO_ERROR;
    case M4DPAK_3016_kOptionResumeTime:
        return M4ERR_DEPACK_READ_ONLY;
    default:
        return (id & 0x80000000u) != 0 ? M4ERR_DEPACK_NOT_IMPLEMENTED : M4ERR_DEPACK_READ_ONLY;
    }
}

M4OSA_ERR M4DPAK_3016getOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (((id >> 16) & 0x3FFFu) != kCore) {
        return M4ERR_DEPACK_BAD_OPTION;
    }
    if ((id & 0x40000000u) == 0) {
        return M4ERR_DEPACK_WRITE_ONLY;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4DPAK_3016_kOptionByte:
        *static_cast<M4OSA_UInt8*>(value) = c->byteParameter;
        return M4NO_ERROR;
    case M4DPAK_3016_kOptionResumeTime:
        *static_cast<M4OSA_UInt32*>(value) = static_cast<M4OSA_UInt32>(c->cts);
        return M4NO_ERROR;
    default:
        return M4ERR_DEPACK_BAD_OPTION;
    }
}

M4OSA_ERR M4DPAK_3016nextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 capacity = au->fragmentCount;
    M4OSA_ERR err = M4NO_ERROR;
    bool complete = false;
    bool marker = false;
    if (!c->building) {
        if (prepare_sizes(c, capacity) != M4NO_ERROR) {
            return M4ERR_ALLOC;
        }
        if (c->highest == static_cast<M4OSA_Int32>(M4DEPACK_kNone)) {
            // 1. Synchronisation on the first packet.
            c->frameFlags = 0;
            c->assembled = 0;
            c->count = 0;
            for (;;) {
                err = M4DEPACK_take(&c->held);
                if (err != M4NO_ERROR) {
                    return err;
                }
                const M4OSA_UInt8 f = c->rtpInfo.flags[0];
                if (c->resumeGiven && (f & M4RTSP_kSlotSeqSeen) != 0
                    && M4DEPACK_before(c->held.packet.sequence, c->rtpInfo.seq[0])) {
                    err = M4DEPACK_release(&c->held);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                    continue;
                }
                break;
            }
            if (!c->resumeGiven) {
                c->cts = 0;
                c->highest = 0;
            } else {
                const M4OSA_UInt8 f = c->rtpInfo.flags[0];
                if ((f & M4RTSP_kSlotRtpTimeSeen) != 0) {
                    cts_update(c);
                } else {
                    c->highest = 0;
                }
                if ((f & M4RTSP_kSlotSeqSeen) != 0) {
                    loss_update(c);
                    c->highest = c->cts;
                }
            }
            c->pending = false;
            c->count++;
        } else if (!c->pending) {
            // 2. A new frame.
            c->frameFlags = 0;
            c->assembled = 0;
            c->count = 0;
            err = M4DEPACK_take(&c->held);
            if (err != M4NO_ERROR) {
                return err;
            }
            if (!M4DEPACK_reachQueued(
                    &c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts)) {
                cts_update(c);
            }
            loss_update(c);
            c->count++;
        } else {
            // 3. The packet that ended the previous frame begins this one.
            c->count = 1;
            c->frameFlags = 0;
            c->assembled = 0;
            c->pending = false;
        }
        // 4. Its first packet.
        marker = (c->held.packet.header & 0x80u) != 0;
        complete = marker;
        if (starts_configuration(c)) {
            c->frameFlags |= M4DEPACK_kRandomAccess;
        }
        c->refTs = c->held.packet.timestamp;
        c->lastSeq = c->held.packet.sequence;
        err = copy(c);
        if (err != M4NO_ERROR) {
            return err;
        }
        c->building = true;
    }
    // 5. The rest of the frame.
    while (!complete) {
        err = M4DEPACK_take(&c->held);
        if (err != M4NO_ERROR) {
            return err; // the frame goes on at the next call
        }
        (void)M4DEPACK_reachQueued(&c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts);
        if (c->held.packet.timestamp == c->refTs) {
            loss_update(c);
            c->count++;
            marker = (c->held.packet.header & 0x80u) != 0;
            complete = marker;
            c->lastSeq = c->held.packet.sequence;
            err = copy(c);
            if (err != M4NO_ERROR) {
                return err;
            }
        } else {
            // The marker packet was lost: this packet begins the next frame.
            complete = true;
            c->pending = true;
            const M4OSA_Int32 frameCts = c->frameCts;
            const M4OSA_UInt8 flags = c->frameFlags;
            cts_update(c);
            c->frameCts = frameCts;
            c->frameFlags = flags;
        }
    }
    // 6. The frame handed up.
    c->building = false;
    c->handedOut = true;
    au->info = c->info;
    au->data = c->buffer;
    au->size = c->assembled;
    au->cts = c->frameCts;
    au->secondTime = c->frameCts;
    if (marker && !c->pending) {
        au->secondTime = c->highest;
        if (c->frameCts < c->highest) {
            c->frameFlags |= M4DEPACK_kOutOfOrder;
        }
    }
    au->flags = c->frameFlags;
    const M4OSA_UInt32 filled = capacity < c->count ? capacity : c->count;
    M4OSA_UInt32 offset = 0;
    for (M4OSA_UInt32 i = 0; i < filled && au->fragments != nullptr; i++) {
        const M4OSA_UInt32 size = i < c->sizesCapacity ? c->sizes[i] : 0;
        if (au->fragments[i] != nullptr) {
            *au->fragments[i] = DepackFragment{size > 0 ? c->buffer + offset : nullptr, size,
                size > 0 ? M4DEPACK_kFragmentPresent : M4DEPACK_kFragmentLost};
        }
        offset += size;
    }
    const M4OSA_UInt32 packets = c->count;
    c->assembled = 0;
    c->count = 0;
    if (capacity != 0 && capacity < packets) {
        return M4ERR_DEPACK_FRAGMENT_TABLE;
    }
    au->fragmentCount = static_cast<M4OSA_UInt8>(packets > 255 ? 255 : packets);
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016freeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The frame's packets went as they were copied; a pending one stays for the next frame.
    c->handedOut = false;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016close(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->state = M4DEPACK_kClosed;
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->sizes);
    M4OSA_free(c->buffer);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
