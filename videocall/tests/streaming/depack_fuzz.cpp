// Whatever packets arrive on an H.264, MPEG-4 visual, H.263, MPEG-4 audio, LATM or AMR stream (the
// build picks the kind), the depacketizer hands up units inside its packets or its own buffer,
// takes one packet at a time (LATM and interleaved AMR or AU streams: those of one element or
// group, at most 64) and releases each
// once, oldest first, and survives RTP-Info records given between units.
// Input: packets, each a 16-bit big-endian length, a sequence-number step byte, a time-stamp
// step byte and the payload; a length of 0xFFFF gives an RTP-Info record from the next bytes,
// handed over after the unit being read.
#include "M4DEPACK_Depacketizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

M4OSA_ERR resolve(const M4OSA_Char*, M4STACK_NetAddress* a)
{
    *a = M4STACK_NetAddress{{127, 0, 0, 1}, 0, 0};
    return M4NO_ERROR;
}

struct Source {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    size_t holdable = 1;
    std::deque<std::vector<uint8_t>> held; // taken and not released, oldest first
    std::vector<M4NET_RTPinfo> infos;

    static M4OSA_ERR next(M4OSA_Context c, M4RTPR_Packet* p)
    {
        auto* s = static_cast<Source*>(c);
        if (s->held.size() >= s->holdable) {
            abort(); // more packets held than the kind may hold
        }
        while (s->at + 4 <= s->size) {
            size_t length = (size_t(s->data[s->at]) << 8) | s->data[s->at + 1];
            const uint8_t seqStep = s->data[s->at + 2];
            const uint8_t tsStep = s->data[s->at + 3];
            s->at += 4;
            if (length == 0xFFFF) {
                M4NET_RTPinfo info{};
                info.seq = static_cast<uint16_t>(s->seq + seqStep);
                info.rtpTime = s->ts + tsStep * 100u;
                info.npt = tsStep * 10u;
                info.flags = seqStep;
                s->infos.push_back(info); // given between two units, as the stack does
                continue;
            }
            length = length > s->size - s->at ? s->size - s->at : length;
            s->held.emplace_back(s->data + s->at, s->data + s->at + length);
            s->at += length;
#if DEPACK_KIND == 5
            // LATM: bits 0-5 the step, bit 6 padding, bit 7 the marker.
            s->seq = static_cast<uint16_t>(s->seq + (seqStep & 0x3F));
            const bool marker = (seqStep & 0x80) != 0;
            const bool padded = (seqStep & 0x40) != 0;
#else
            s->seq = static_cast<uint16_t>(s->seq + seqStep);
            const bool marker = (tsStep & 1) != 0;
            const bool padded = (seqStep & 1) != 0;
#endif
            s->ts += tsStep * 300u;
            p->sequence = s->seq;
            p->timestamp = s->ts;
            // Padding from the step of the sequence number, the marker from the time stamp's
            // (for LATM both from the sequence step, so that an element's packets share a time).
            p->header = static_cast<M4OSA_UInt16>((padded ? 0xA060 : 0x8060) | (marker ? 0x80 : 0));
            p->length = static_cast<M4OSA_UInt32>(s->held.back().size());
            p->payload = s->held.back().data();
            return M4NO_ERROR;
        }
        return M4WAR_NO_MORE_DATA;
    }
    static M4OSA_ERR free(M4OSA_Context c)
    {
        auto* s = static_cast<Source*>(c);
        if (s->held.empty()) {
            abort(); // released twice
        }
        s->held.pop_front();
        return M4NO_ERROR;
    }
};

// The descriptions of the kind under test; the first input byte picks one.
struct Media {
    M4SDP_Context* sdp[3] = {nullptr, nullptr, nullptr};
    M4SDP_Handler* media[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    Media()
    {
        static const M4STACK_NetFunctions net = {nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, resolve};
#if DEPACK_KIND == 6
        const char* texts[]
            = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
               "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoLQSZ,aM4G4g==\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kVideo;
#elif DEPACK_KIND == 3
        const char* texts[]
            = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
               "a=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 streamtype=5;profile-level-id=15;"
               "mode=AAC-hbr;config=1210;sizelength=13;indexlength=3;indexdeltalength=3\r\n",
                "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
                "a=rtpmap:97 mpeg4-generic/8000\r\na=fmtp:97 streamtype=5;profile-level-id=15;"
                "mode=CELP-cbr;config=409428;constantsize=10\r\n",
                "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
                "a=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 streamtype=5;profile-level-id=15;"
                "mode=AAC-hbr;config=1210;sizelength=13;indexlength=3;indexdeltalength=3;"
                "maxdisplacement=5120;constantduration=1024\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kAudio;
#elif DEPACK_KIND == 5
        // One sub-frame of AAC LC at 48 kHz, and two at 44.1 kHz with 960-sample frames.
        const char* texts[] = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 96\r\n"
                               "a=rtpmap:96 MP4A-LATM/48000/2\r\n"
                               "a=fmtp:96 profile-level-id=30;cpresent=0;config=400023203fc0\r\n",
            "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 96\r\n"
            "a=rtpmap:96 MP4A-LATM/44100/2\r\na=fmtp:96 cpresent=0;config=4100242c\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kAudio;
#elif DEPACK_KIND == 7
        const char* texts[] = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\n"
                               "a=rtpmap:96 H263-1998/90000\r\na=framesize:96 176-144\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kVideo;
#elif DEPACK_KIND == 1
        const char* texts[] = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\n"
                               "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 config=000001B001\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kVideo;
#else
        const char* texts[] = {"v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
                               "a=rtpmap:97 AMR/8000/2\r\na=fmtp:97 octet-align=1;crc=1;"
                               "robust-sorting=1\r\n",
            "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
            "a=rtpmap:97 AMR-WB/16000\r\n",
            "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\n"
            "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1;crc=1;interleaving=6\r\n"};
        const M4OSA_UInt32 kind = M4SDP_kAudio;
#endif
        for (const char* text : texts) {
            M4SDP_ParseResult parsed{};
            if (M4SDP_open(&sdp[count], reinterpret_cast<const M4OSA_Char*>(text), &net) != 0
                || M4SDP_parseIt(sdp[count], &parsed) >= 0x80000000u
                || M4SDP_getMediaSDPhandler(sdp[count], kind, 0, &media[count]) != 0) {
                abort();
            }
            count++;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Media m;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    source.data = data;
    source.size = size;
    M4RTPR_PacketSource ops{&source, &Source::next, &Source::free};
    M4SDP_Handler* media = m.media[0];
    if (m.count > 1 && size > 0) {
        media = m.media[data[0] % m.count];
        source.at = 1;
    }
    // LATM holds an element's packets, interleaved AMR and AU streams a group's.
    // (an AU stream may find its interleaving at its first packet).
    source.holdable
        = DEPACK_KIND == 5 || DEPACK_KIND == 3 || (DEPACK_KIND == 4 && media == m.media[2]) ? 64
                                                                                            : 1;
    if (M4STACK_depacketizerOpen(&slot, DEPACK_KIND, media, &info) != 0
        || M4STACK_depacketizerStart(&slot, &ops) != 0) {
        abort();
    }
    for (int units = 0; units < 4096; units++) {
        DepackAU au{};
        const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
        if (err != 0) {
            break;
        }
        if (au.size > 0 && au.data == nullptr) {
            abort();
        }
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < au.size; i++) {
            sum = sum + au.data[i]; // ASan catches a unit beyond its packet or buffer
        }
        if (M4STACK_depacketizerFreeAU(&slot) != 0) {
            abort();
        }
        for (M4NET_RTPinfo& info : source.infos) {
            (void)M4STACK_depacketizerSetRtpInfo(&slot, &info);
        }
        source.infos.clear();
    }
    while (!source.held.empty()) {
        (void)Source::free(&source); // what the reader does with them at close
    }
    if (M4STACK_depacketizerClose(&slot) != 0) {
        abort();
    }
    return 0;
}
