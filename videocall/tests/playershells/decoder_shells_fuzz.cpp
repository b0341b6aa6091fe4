// Whatever bytes an access unit holds, the decoder shells take it apart (length-prefixed H.264
// NAL units, AMR storage frames, raw AAC frames) and decode it without reading past it. The
// first byte picks the shell, the rest is the unit.
#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A reader of one unit, then the end of the stream.
struct OneUnit {
    std::vector<uint8_t> bytes;
    bool given = false;
};

M4OSA_ERR nextAu(M4OSA_Context c, M4_StreamHandler*, M4_AccessUnit* au)
{
    auto* u = static_cast<OneUnit*>(c);
    if (u->given) {
        au->m_size = 0;
        return M4WAR_NO_MORE_AU;
    }
    u->given = true;
    au->m_dataAddress = u->bytes.data();
    au->m_size = M4OSA_UInt32(u->bytes.size());
    au->m_CTS = au->m_DTS = 0;
    au->m_attribute = M4SYS_kFragAttrOk;
    return M4NO_ERROR;
}

M4OSA_ERR discard(M4OSA_Void*, const M4VIFI_ImagePlane*, M4VIFI_ImagePlane*) { return 0; }

// A baseline QCIF sequence and picture parameter set.
uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x0B, 0xD9, 0x0B, 0x13, 0xD0, 0x80, 0x00, 0x00, 0x03, 0x00,
    0x80, 0x00, 0x00, 0x1E, 0x47, 0x8A, 0x15, 0x50};
uint8_t kPps[] = {0x68, 0xCB, 0x83, 0xCB, 0x20};

void video(OneUnit& unit, bool avc, M4OSA_UInt8 lengthSize)
{
    M4_ParameterSetEntry sps{sizeof(kSps), kSps}, pps{sizeof(kPps), kPps};
    M4_AvcDecoderSpecificInfo config{lengthSize, 1, 1, &sps, &pps};
    M4_VideoStreamHandler v{};
    v.m_basicProperties.m_streamType
        = avc ? M4DA_StreamTypeVideoMpeg4Avc : M4DA_StreamTypeVideoH263;
    v.m_videoWidth = 176;
    v.m_videoHeight = 144;
    if (avc) {
        v.m_basicProperties.m_pDecoderSpecificInfo = reinterpret_cast<M4OSA_UInt8*>(&config);
        v.m_basicProperties.m_decoderSpecificInfoSize = sizeof(config);
    }
    M4READER_DataInterface reader{nextAu, &unit};
    M4_AccessUnit au{};
    M4OSA_Context s = nullptr;
    const M4OSA_ERR made = avc
        ? M4DECODER_VIAVC_create(&s, &v.m_basicProperties, &reader, &au, nullptr)
        : M4DECODER_MPEG4_create(&s, &v.m_basicProperties, &reader, &au, nullptr);
    if (made != 0) {
        return;
    }
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&discard), nullptr};
    M4VIFI_ImagePlane plane[3] = {};
    M4OSA_Double t = 1000;
    if (avc) {
        (void)M4DECODER_VIAVC_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter);
        (void)M4DECODER_VIAVC_decode(s, &t, 0);
        (void)M4DECODER_VIAVC_render(s, &t, plane, 1);
        (void)M4DECODER_VIAVC_destroy(s);
    } else {
        (void)M4DECODER_MPEG4_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter);
        (void)M4DECODER_MPEG4_decode(s, &t, 0);
        (void)M4DECODER_MPEG4_render(s, &t, plane, 1);
        (void)M4DECODER_MPEG4_destroy(s);
    }
}

void audio(OneUnit& unit, bool amr)
{
    M4_AudioStreamHandler a{};
    M4_AccessUnit first{};
    M4READER_AudioSbrUserdata user{&first, 0, nullptr};
    uint8_t asc[2] = {0x14, 0x08}; // AAC LC, 16 kHz, one channel
    a.m_basicProperties.m_streamType
        = amr ? M4DA_StreamTypeAudioAmrNarrowBand : M4DA_StreamTypeAudioAac;
    a.m_basicProperties.m_pDecoderSpecificInfo = asc;
    a.m_basicProperties.m_decoderSpecificInfoSize = sizeof(asc);
    a.m_basicProperties.m_pUserData = &user;
    std::vector<uint8_t> pcm(8192);
    M4OSA_Context s = nullptr;
    if (amr) {
        if (M4AD_DHV_AMRNB_create(&s, &a, nullptr) != 0) {
            return;
        }
        M4OSA_UInt32 done = 0;
        while (done < unit.bytes.size()) {
            M4AD_Buffer in{unit.bytes.data() + done, M4OSA_UInt32(unit.bytes.size() - done)};
            M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
            if (M4AD_DHV_AMRNB_step(s, &in, &out, 0) != 0 || in.m_bufferSize == 0) {
                break;
            }
            done += in.m_bufferSize;
        }
        (void)M4AD_DHV_AMRNB_destroy(s);
        return;
    }
    if (M4AD_AAC_create(&s, &a, nullptr) != 0) {
        return;
    }
    if (M4AD_AAC_start(s) == 0) {
        M4AD_Buffer in{unit.bytes.data(), M4OSA_UInt32(unit.bytes.size())};
        M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
        (void)M4AD_AAC_step(s, &in, &out, 0);
    }
    (void)M4AD_AAC_destroy(s);
}

// Windows Media: a WMV2 unit (one whole frame) or a WMA2 unit stepped out to its end.
void windowsMedia(OneUnit& unit, bool video)
{
    if (video) {
        uint8_t bih[40]
            = {40, 0, 0, 0, 176, 0, 0, 0, 144, 0, 0, 0, 1, 0, 24, 0, 'W', 'M', 'V', '2'};
        M4_VideoStreamHandler v{};
        v.m_basicProperties.m_streamType = M4DA_StreamTypeVideoWmv;
        v.m_basicProperties.m_pDecoderSpecificInfo = bih;
        v.m_basicProperties.m_decoderSpecificInfoSize = sizeof(bih);
        M4READER_DataInterface reader{nextAu, &unit};
        M4_AccessUnit au{};
        M4OSA_Context s = nullptr;
        if (M4VIDEC_WMV_create(&s, &v.m_basicProperties, &reader, &au, nullptr) != 0) {
            return;
        }
        M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&discard), nullptr};
        M4VIFI_ImagePlane plane[3] = {};
        M4OSA_Double t = 1000;
        (void)M4VIDEC_WMV_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter);
        (void)M4VIDEC_WMV_decode(s, &t, 0);
        (void)M4VIDEC_WMV_render(s, &t, plane, 1);
        (void)M4VIDEC_WMV_destroy(s);
        return;
    }
    // Format 0x161, one channel, 8 kHz, 4000 bytes a second, blocks of 186 bytes, 16 bits.
    uint8_t wave[28] = {0x61, 0x01, 1, 0, 0x40, 0x1F, 0, 0, 0xA0, 0x0F, 0, 0, 186, 0, 16, 0, 10, 0};
    M4_AudioStreamHandler a{};
    a.m_basicProperties.m_streamType = M4DA_StreamTypeAudioWma;
    a.m_basicProperties.m_pDecoderSpecificInfo = wave;
    a.m_basicProperties.m_decoderSpecificInfoSize = sizeof(wave);
    M4OSA_Context s = nullptr;
    if (M4AD_WMA_create(&s, &a, nullptr) != 0) {
        return;
    }
    std::vector<uint8_t> pcm(8192);
    if (M4AD_WMA_start(s) == 0) {
        bool given = false;
        for (int step = 0; step < 64; step++) {
            M4AD_Buffer in{
                given ? nullptr : unit.bytes.data(), given ? 0u : M4OSA_UInt32(unit.bytes.size())};
            M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
            if (M4AD_WMA_step(s, &in, &out, 0) != 0) {
                break;
            }
            given = given || in.m_bufferSize != 0;
        }
    }
    (void)M4AD_WMA_destroy(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    OneUnit unit{std::vector<uint8_t>(data + 1, data + size)};
    if (data[0] == 0xF0 || data[0] == 0xF1) {
        windowsMedia(unit, data[0] == 0xF0);
        return 0;
    }
    switch (data[0] % 5) {
    case 0:
        video(unit, true, 4);
        break;
    case 1:
        video(unit, true, M4OSA_UInt8(data[0] >> 4 & 3));
        break;
    case 2:
        video(unit, false, 0);
        break;
    case 3:
        audio(unit, true);
        break;
    default:
        audio(unit, false);
        break;
    }
    return 0;
}
