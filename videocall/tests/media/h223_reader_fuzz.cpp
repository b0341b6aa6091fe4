// The receive pools hold the remote's bytes: any sequence of video and audio blocks, with any
// stream types and stored configuration, goes through the H.223 reader without harm, and the
// configuration check reads any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_buffmgr.h"

namespace {

// Every call moves time on by 13, so the reader sees time pass without any real clock or waiting.
double clock_ms(M4OSA_Context)
{
    static double t = 0;
    return t += 13;
}

M4OSA_DataOption as_value(uintptr_t v) { return reinterpret_cast<M4OSA_DataOption>(v); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes 0 and 1 hold the set-up and blocks start at byte 2, so three bytes are the least that
    // gives one block head.
    if (size < 3)
        return 0;
    M4OSA_Bool valid = 0;
    (void)KBTVTELS_H223R_validateDCI(data, static_cast<M4OSA_UInt32>(size), &valid);

    KBTVTELS_BuffMgrContext* pools = nullptr;
    KBTVTELS_BuffMgrParams bm{clock_ms};
    if (KBTVTELS_buffmgr_init(&pools, &bm) != M4NO_ERROR)
        return 0;
    M4OSA_Context r = nullptr;
    if (KBTVTELS_H223R_create(&r) != M4NO_ERROR) {
        (void)KBTVTELS_buffmgr_cleanup(&pools);
        return 0;
    }
    static M4OSA_UInt8 dsi[323];
    // The buffer is static and the reader writes a newly found configuration into it, so without
    // clearing, one input's bytes would leak into the next run.
    std::memset(dsi, 0, sizeof dsi);
    // Byte 0 packs three choices: bit 0 the video type, bit 1 the audio type, the top two bits the
    // resolution. 0xC3 gives video 1, audio 26, resolution 3.
    const M4OSA_UInt32 videoType = data[0] & 1;
    const M4OSA_UInt32 audioType = data[0] & 2 ? 26 : 2;
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_BuffMgrContext, pools);
    (void)KBTVTELS_H223R_setOption(
        r, KBTVTELS_kOptionID_ReaderClock, reinterpret_cast<M4OSA_DataOption>(&clock_ms));
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoDSIinfo, dsi);
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoDSIinfoSize, as_value(data[1] % 40));
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoStreamType, as_value(videoType));
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_AudioStreamType, as_value(audioType));
    (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoResolution, as_value(data[0] >> 6));
    (void)KBTVTELS_H223R_open(r, nullptr);
    // Slot 0 is audio, slot 1 video; a stream the reader does not announce leaves its slot null,
    // which the block loop checks.
    M4_StreamHandler* handlers[2] = {};
    M4OSA_UInt32 family = 0;
    M4_StreamHandler* h = nullptr;
    while (KBTVTELS_H223R_getNextStreamHandler(r, &family, &h) == M4NO_ERROR)
        handlers[family == M4READER_kMediaFamilyAudio ? 0 : 1] = h;

    // The rest: blocks of [kind+length byte][length bytes]; kind bit 7 video, else audio.
    M4_AccessUnit au{};
    size_t at = 2;
    M4OSA_UInt32 stamp = 0;
    while (at < size) {
        const uint8_t head = data[at++];
        const bool video = head & 0x80;
        // The low six bits count single bytes for audio but steps of 97 for video: 0x85 asks for
        // 485 video bytes, 0x05 for 5 audio bytes.
        size_t length = static_cast<size_t>(head & 0x3F) * (video ? 97 : 1);
        // The head byte is already consumed, so at is at most size and the subtraction cannot
        // wrap; a final head with nothing after it gets length 0.
        if (length > size - at)
            length = size - at;
        M4OSA_UInt8* room = nullptr;
        const KBTVTELS_POOL_NAME pool = video ? Mux2AvsVideoPool : Mux2AvsAudioPool;
        // An empty block or a refused reservation commits nothing, yet the reader is still polled
        // and the input still advances.
        if (length
            && KBTVTELS_buffmgr_productionReq(pools, pool, &room, M4OSA_UInt32(length))
                == M4NO_ERROR) {
            std::memcpy(room, data + at, length);
            M4OSA_UInt8 info[12] = {};
            stamp += 20;
            std::memcpy(info, &stamp, 4);
            info[4] = head & 0x40 ? 1 : 0;
            (void)KBTVTELS_buffmgr_productionDone(pools, pool, M4OSA_UInt32(length), info);
        }
        at += length;
        M4_StreamHandler* handler = handlers[video ? 1 : 0];
        if (!handler)
            continue;
        (void)KBTVTELS_H223R_fillAuStruct(r, handler, &au);
        for (int i = 0; i < 3; ++i) {
            if (KBTVTELS_H223R_getNextAu(r, handler, &au) != M4NO_ERROR)
                break;
            // Trapping makes the fuzzer report an oversized video unit, which would otherwise pass
            // unnoticed.
            if (au.m_size > KBTVTELS_H223R_MAX_VIDEO_AU && video)
                __builtin_trap();
            // Volatile keeps these reads from being optimised away, so a bad address or size can
            // fault here.
            volatile M4OSA_UInt8 sink = 0;
            for (M4OSA_UInt32 k = 0; k < au.m_size; k += 64)
                sink = static_cast<M4OSA_UInt8>(sink + au.m_dataAddress[k]);
        }
        M4OSA_Int32 newDsi = 0;
        (void)KBTVTELS_H223R_getOption(r, KBTVTELS_kOptionID_NewDSIFound, &newDsi);
        // Bit 6, also the block's audio-clock flag, picks the answer to a new configuration: 0xC5
        // leads to BufferWithDSI, 0x85 to ResetDSIState.
        if (newDsi && (head & 0x40))
            (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_BufferWithDSI, nullptr);
        else if (newDsi)
            (void)KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_ResetDSIState, nullptr);
    }
    (void)KBTVTELS_H223R_close(r);
    (void)KBTVTELS_H223R_destroy(r);
    (void)KBTVTELS_buffmgr_cleanup(&pools);
    return 0;
}
