// Whatever bytes an access unit holds, the decoder shells take it apart (length-prefixed H.264
// NAL units, MPEG-4 visual units of several pictures timed by their headers, AMR storage
// frames, raw AAC frames) and decode it without reading past it. The first byte picks the
// shell, the rest is the unit.
#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
// An MPEG-4 visual QCIF configuration (visual object sequence, visual object, video object
// layer with a time increment resolution of 15), as ffmpeg writes it.
uint8_t kVol[]
    = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0x7D, 0x05, 0x84, 0x12, 0x14, 0x43};

// The H.264, AAC and Windows Media shells open a library decoder of up to 650 kB, which the
// sanitizer's allocator maps and clears anew each time: two milliseconds an input, where the
// unit itself takes a tenth of that. So each such shell is made once with its fixed
// configuration and serves the following inputs, reset before each one through the shell's own
// reset (the player's jump): the unit meets a decoder with no pictures, samples or frame pieces
// of an earlier one. What a reset keeps (parameter sets or a configuration a unit carried)
// may reach the next inputs, so every kFreshEvery uses the shell is destroyed (after whatever
// its units did to it, for the sanitizers to check) and made again.
constexpr int kFreshEvery = 256;

// A video object layer header may give the pictures any size up to 8191 x 8191, and the
// library makes (and clears) its picture buffers anew at each new size, which took most of
// the target's time: an MPEG-4 visual unit is cut before a header of more pixels than CIF.
constexpr uint64_t kMostPixels = 352 * 288;

enum class Video { Avc, Mpeg4, Wmv, Visual };

struct VideoShell {
    Video kind;
    OneUnit unit;
    M4_ParameterSetEntry sps{sizeof(kSps), kSps}, pps{sizeof(kPps), kPps};
    M4_AvcDecoderSpecificInfo config{};
    uint8_t bih[40] = {40, 0, 0, 0, 176, 0, 0, 0, 144, 0, 0, 0, 1, 0, 24, 0, 'W', 'M', 'V', '2'};
    M4_VideoStreamHandler v{};
    M4READER_DataInterface reader{nextAu, &unit};
    M4_AccessUnit au{};
    M4OSA_Context s = nullptr;
    int uses = 0;

    VideoShell(Video k, M4OSA_UInt8 lengthSize) : kind(k)
    {
        config = M4_AvcDecoderSpecificInfo{lengthSize, 1, 1, &sps, &pps};
        M4_StreamHandler& b = v.m_basicProperties;
        b.m_streamType = kind == Video::Avc ? M4DA_StreamTypeVideoMpeg4Avc
            : kind == Video::Wmv            ? M4DA_StreamTypeVideoWmv
            : kind == Video::Visual         ? M4DA_StreamTypeVideoMpeg4
                                            : M4DA_StreamTypeVideoH263;
        if (kind == Video::Avc) {
            b.m_pDecoderSpecificInfo = reinterpret_cast<M4OSA_UInt8*>(&config);
            b.m_decoderSpecificInfoSize = sizeof(config);
        } else if (kind == Video::Wmv) {
            b.m_pDecoderSpecificInfo = bih;
            b.m_decoderSpecificInfoSize = sizeof(bih);
        } else if (kind == Video::Visual) {
            b.m_pDecoderSpecificInfo = kVol;
            b.m_decoderSpecificInfoSize = sizeof(kVol);
        } else {
            v.m_videoWidth = 176;
            v.m_videoHeight = 144;
        }
        if (kind == Video::Avc) {
            v.m_videoWidth = 176;
            v.m_videoHeight = 144;
        }
        M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(&discard), nullptr};
        const M4OSA_ERR made = kind == Video::Avc
            ? M4DECODER_VIAVC_create(&s, &b, &reader, &au, nullptr)
            : kind == Video::Wmv ? M4VIDEC_WMV_create(&s, &b, &reader, &au, nullptr)
                                 : M4DECODER_MPEG4_create(&s, &b, &reader, &au, nullptr);
        if (made != 0) {
            s = nullptr;
            return;
        }
        (void)(kind == Video::Avc
                ? M4DECODER_VIAVC_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter)
                : kind == Video::Wmv
                ? M4VIDEC_WMV_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter)
                : M4DECODER_MPEG4_setOption(s, M4DECODER_kOptionID_OutputFilter, &filter));
    }
    ~VideoShell()
    {
        if (s != nullptr) {
            (void)(kind == Video::Avc    ? M4DECODER_VIAVC_destroy(s)
                    : kind == Video::Wmv ? M4VIDEC_WMV_destroy(s)
                                         : M4DECODER_MPEG4_destroy(s));
        }
    }

    // The unit decoded from a jump (the shell's reset) and its picture rendered.
    void run(const std::vector<uint8_t>& bytes)
    {
        if (s == nullptr) {
            return;
        }
        unit.bytes = bytes;
        unit.given = false;
        M4VIFI_ImagePlane plane[3] = {};
        M4OSA_Double t = 1000;
        if (kind == Video::Avc) {
            (void)M4DECODER_VIAVC_decode(s, &t, 1);
            (void)M4DECODER_VIAVC_render(s, &t, plane, 1);
        } else if (kind == Video::Wmv) {
            (void)M4VIDEC_WMV_decode(s, &t, 1);
            (void)M4VIDEC_WMV_render(s, &t, plane, 1);
        } else {
            (void)M4DECODER_MPEG4_decode(s, &t, 1);
            (void)M4DECODER_MPEG4_render(s, &t, plane, 1);
        }
        // A second jump with no unit left releases the pictures the library still refers to,
        // within this input: held over to the next one, a varying number of them made a third
        // of the inputs end with more allocations than releases, and each such input was run
        // again for libFuzzer's leak check (a scan of the whole heap when it still differed).
        t = 1000;
        (void)(kind == Video::Avc    ? M4DECODER_VIAVC_decode(s, &t, 1)
                : kind == Video::Wmv ? M4VIDEC_WMV_decode(s, &t, 1)
                                     : M4DECODER_MPEG4_decode(s, &t, 1));
    }
};

struct AudioShell {
    bool aac;
    M4_AudioStreamHandler a{};
    M4_AccessUnit first{};
    M4READER_AudioSbrUserdata user{&first, 0, nullptr};
    uint8_t asc[2] = {0x14, 0x08}; // AAC LC, 16 kHz, one channel
    // Format 0x161, one channel, 8 kHz, 4000 bytes a second, blocks of 186 bytes, 16 bits.
    uint8_t wave[28] = {0x61, 0x01, 1, 0, 0x40, 0x1F, 0, 0, 0xA0, 0x0F, 0, 0, 186, 0, 16, 0, 10, 0};
    M4OSA_Context s = nullptr;
    int uses = 0;

    explicit AudioShell(bool isAac) : aac(isAac)
    {
        M4_StreamHandler& b = a.m_basicProperties;
        b.m_streamType = aac ? M4DA_StreamTypeAudioAac : M4DA_StreamTypeAudioWma;
        b.m_pDecoderSpecificInfo = aac ? asc : wave;
        b.m_decoderSpecificInfoSize = aac ? sizeof(asc) : sizeof(wave);
        b.m_pUserData = aac ? &user : nullptr;
        const M4OSA_ERR made
            = aac ? M4AD_AAC_create(&s, &a, nullptr) : M4AD_WMA_create(&s, &a, nullptr);
        if (made != 0) {
            s = nullptr;
            return;
        }
        if ((aac ? M4AD_AAC_start(s) : M4AD_WMA_start(s)) != 0) {
            (void)(aac ? M4AD_AAC_destroy(s) : M4AD_WMA_destroy(s));
            s = nullptr;
        }
    }
    ~AudioShell()
    {
        if (s != nullptr) {
            (void)(aac ? M4AD_AAC_destroy(s) : M4AD_WMA_destroy(s));
        }
    }

    // AAC: one raw frame decoded; WMA: the unit stepped out to its end. Both after a reset.
    void run(std::vector<uint8_t>& bytes)
    {
        if (s == nullptr) {
            return;
        }
        std::vector<uint8_t> pcm(8192);
        if (aac) {
            (void)M4AD_AAC_reset(s);
            M4AD_Buffer in{bytes.data(), M4OSA_UInt32(bytes.size())};
            M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
            (void)M4AD_AAC_step(s, &in, &out, 0);
            (void)M4AD_AAC_reset(s); // what the frame left is released within this input
            return;
        }
        (void)M4AD_WMA_reset(s);
        bool given = false;
        for (int step = 0; step < 64; step++) {
            M4AD_Buffer in{given ? nullptr : bytes.data(), given ? 0u : M4OSA_UInt32(bytes.size())};
            M4AD_Buffer out{pcm.data(), M4OSA_UInt32(pcm.size())};
            if (M4AD_WMA_step(s, &in, &out, 0) != 0) {
                break;
            }
            given = given || in.m_bufferSize != 0;
        }
        (void)M4AD_WMA_reset(s);
    }
};

// The shell in `slot`, made on first use and again every kFreshEvery uses.
template <typename Shell, typename... Args>
Shell& reused(std::unique_ptr<Shell>& slot, Args... args)
{
    if (slot != nullptr && slot->uses >= kFreshEvery) {
        slot.reset();
    }
    if (slot == nullptr) {
        slot = std::make_unique<Shell>(args...);
    }
    ++slot->uses;
    return *slot;
}

std::unique_ptr<VideoShell> g_avc[5], g_mpeg4, g_wmv, g_visual;
std::unique_ptr<AudioShell> g_aac, g_wma;

// AMR storage frames through a shell of their own each time (its decoder is small).
void amr(OneUnit& unit)
{
    M4_AudioStreamHandler a{};
    M4_AccessUnit first{};
    M4READER_AudioSbrUserdata user{&first, 0, nullptr};
    uint8_t asc[2] = {0x14, 0x08};
    a.m_basicProperties.m_streamType = M4DA_StreamTypeAudioAmrNarrowBand;
    a.m_basicProperties.m_pDecoderSpecificInfo = asc;
    a.m_basicProperties.m_decoderSpecificInfoSize = sizeof(asc);
    a.m_basicProperties.m_pUserData = &user;
    std::vector<uint8_t> pcm(8192);
    M4OSA_Context s = nullptr;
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
}

// Cuts an MPEG-4 visual unit before its picture start code (00 00 01 B6) after the first
// `most`.
void cutAfterPictures(std::vector<uint8_t>& bytes, int most)
{
    int pictures = 0;
    for (size_t i = 0; i + 3 < bytes.size(); i++) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6
            && ++pictures > most) {
            bytes.resize(i);
            return;
        }
    }
}

// Cuts an MPEG-4 visual unit before the first video object layer header whose picture has
// more than `most` pixels.
void cutBeforeLargeLayers(std::vector<uint8_t>& bytes, uint64_t most)
{
    for (size_t i = 0; i + 3 < bytes.size(); i++) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] < 0x20
            || bytes[i + 3] > 0x2F) {
            continue;
        }
        M4DECODER_MPEG4_DecoderConfigInfo info{};
        M4DECODER_VideoSize picture{};
        (void)M4DECODER_EXTERNAL_ParseVideoDSI(
            bytes.data() + i, M4OSA_UInt32(bytes.size() - i), &info, &picture);
        if (uint64_t(picture.m_uiWidth) * picture.m_uiHeight > most) {
            bytes.resize(i);
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    OneUnit unit{std::vector<uint8_t>(data + 1, data + size)};
    if (data[0] == 0xF0) {
        reused(g_wmv, Video::Wmv, M4OSA_UInt8(0)).run(unit.bytes);
        return 0;
    }
    if (data[0] == 0xF1) {
        reused(g_wma, false).run(unit.bytes);
        return 0;
    }
    if (data[0] == 0xF2) {
        // Four pictures at most: the shell decodes each picture of a unit, a few milliseconds
        // apiece under the sanitizers, and a few kilobytes of input held eighty of them. Four
        // still hold a reference picture with the pictures predicted from it on both sides (the
        // shell's reordered times); eight doubled the run time and reached no more of the shell.
        cutAfterPictures(unit.bytes, 4);
        cutBeforeLargeLayers(unit.bytes, kMostPixels);
        reused(g_visual, Video::Visual, M4OSA_UInt8(0)).run(unit.bytes);
        return 0;
    }
    switch (data[0] % 5) {
    case 0:
        reused(g_avc[4], Video::Avc, M4OSA_UInt8(4)).run(unit.bytes);
        break;
    case 1: {
        const M4OSA_UInt8 lengthSize = M4OSA_UInt8(data[0] >> 4 & 3);
        reused(g_avc[lengthSize], Video::Avc, lengthSize).run(unit.bytes);
        break;
    }
    case 2:
        reused(g_mpeg4, Video::Mpeg4, M4OSA_UInt8(0)).run(unit.bytes);
        break;
    case 3:
        amr(unit);
        break;
    default:
        reused(g_aac, true).run(unit.bytes);
        break;
    }
    return 0;
}
