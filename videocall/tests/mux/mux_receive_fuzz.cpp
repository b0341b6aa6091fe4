// Received SDUs are the remote's bytes: any sequence of them, on the audio or the video channel,
// with any codec, sequence number and CRC flag, goes through the received-data event into the
// receive pools without harm, and the picture-size parser reads any decoder configuration.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_mux_api.h"

namespace {

double clock_ms(M4OSA_Context)
{
    static double t = 0;
    return t += 7;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    M4OSA_UInt32 w = 0, h = 0;
    KBTVTELS_cc_getVideoSizeFromDCI(data, static_cast<M4OSA_UInt32>(size), &w, &h);

    KBTVTELS_BuffMgrContext* pools = nullptr;
    KBTVTELS_BuffMgrParams bm{clock_ms};
    if (KBTVTELS_buffmgr_init(&pools, &bm) != M4NO_ERROR)
        return 0;
    KBTVTELS_mux_userParams p{};
    p.buffMgrContext = pools;
    p.systemClock = clock_ms;
    p.audioClock = clock_ms;
    KBTVTELS_mux_Context* mux = nullptr;
    if (KBTVTELS_mux_init(&mux, &p, nullptr) != M4NO_ERROR) {
        (void)KBTVTELS_buffmgr_cleanup(&pools);
        return 0;
    }
    KBTVTELS_rval_Context call{};
    call.muxContext = mux;
    (void)KBTVTELS_mux_start(mux);
    (void)KBTVTELS_mux_setAudioCodec(mux, 1 + (data[0] & 1), 0);
    (void)KBTVTELS_mux_setVideoCodec(mux, (data[0] >> 1) & 1, 0);
    (void)KBTVTELS_mux_setSkew(mux, data[1]);
    KBTVTELS_CcChannelContext channels[2]{};
    channels[0].media = 0;
    channels[1].media = 1;
    // Each SDU: a header byte (channel, CRC flag, length) and its bytes.
    size_t at = 2;
    int seq = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        size_t n = static_cast<size_t>(header >> 2) * 8 + 1;
        if (n > size - at)
            n = size - at;
        KBTVTELS_CcChannelContext& ch = channels[header & 1];
        (void)KBTVTELS_mux_rvMediaCallLogicalChannelReceivedDataExtEv(
            reinterpret_cast<HAPPCALL>(&call), nullptr, reinterpret_cast<HAPPCHAN>(&ch), nullptr,
            const_cast<uint8_t*>(data + at), static_cast<RvUint32>(n), seq++ & 0xFF,
            (header >> 1) & 1);
        at += n;
        // The consumer takes what is there now and then.
        if (header & 0x80) {
            for (KBTVTELS_POOL_NAME pool : {Mux2AvsAudioPool, Mux2AvsVideoPool}) {
                M4OSA_UInt8* block = nullptr;
                M4OSA_UInt32 length = 0;
                while (KBTVTELS_buffmgr_consumeReq(pools, pool, &block, &length, nullptr)
                    == M4NO_ERROR) {
                    if (length > 0)
                        (void)block[length - 1];
                    (void)KBTVTELS_buffmgr_consumeDone(pools, pool);
                }
            }
        }
    }
    (void)KBTVTELS_mux_stop(mux);
    (void)KBTVTELS_mux_cleanUp(&mux);
    (void)KBTVTELS_buffmgr_cleanup(&pools);
    return 0;
}
