// The video codec shells through libavcodec: a moving QCIF scene encoded into a writer and
// decoded from a reader comes back within a stated PSNR of the pictures given, for MPEG-4 (its
// decoder configuration produced by the encoder), H.263 and H.264; a picture is rendered once;
// a damaged unit is skipped and decoding goes on at the next intra picture; pictures go in
// through the pre-processor given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KBTVTELS_videoShells.h"
#include "M4OSA_Memory.h"
#include "M4VT_Glue.h"

namespace {

using Bytes = std::vector<M4OSA_UInt8>;
constexpr int kW = 176, kH = 144;

// A scene with texture and motion: a diagonal gradient that drifts and a bright square moving
// across it.
struct Picture {
    Bytes y = Bytes(kW * kH), u = Bytes(kW * kH / 4), v = Bytes(kW * kH / 4);
    M4VIFI_ImagePlane planes[3];
    explicit Picture(int n = 0)
    {
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                int value = (r + c + 2 * n) % 200 + 20;
                if (r >= 40 && r < 80 && c >= 10 + 3 * n && c < 50 + 3 * n)
                    value = 235;
                y[size_t(r * kW + c)] = M4OSA_UInt8(value);
            }
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) {
                u[size_t(r * kW / 2 + c)] = M4OSA_UInt8(128 + (c - 44) / 2);
                v[size_t(r * kW / 2 + c)] = M4OSA_UInt8(128 + (r - 36) / 2 + n);
            }
        planes[0] = {kW, kH, 0, kW, y.data()};
        planes[1] = {kW / 2, kH / 2, 0, kW / 2, u.data()};
        planes[2] = {kW / 2, kH / 2, 0, kW / 2, v.data()};
    }
};

double psnr(const Bytes& a, const Bytes& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = se / double(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The writer and reader as the shells meet them: units kept in order with their times.
struct Units {
    struct Unit {
        Bytes bytes;
        M4OSA_UInt32 cts;
    };
    std::vector<Unit> list;
    size_t next = 0;
    M4OSA_UInt8 room[20480];
    Bytes handedOut;
};
Units gUnits;

M4OSA_ERR start_au(M4OSA_Context, M4OSA_UInt32, M4WRITER_AccessUnit* u)
{
    u->dataAddress = gUnits.room;
    u->size = sizeof gUnits.room;
    return M4NO_ERROR;
}
M4OSA_ERR process_au(M4OSA_Context, M4OSA_UInt32, M4WRITER_AccessUnit* u)
{
    if (u->size)
        gUnits.list.push_back({Bytes(u->dataAddress, u->dataAddress + u->size), u->CTS});
    return M4NO_ERROR;
}
M4OSA_ERR next_au(M4OSA_Context, M4_StreamHandler*, M4_AccessUnit* au)
{
    if (gUnits.next >= gUnits.list.size())
        return M4WAR_NO_DATA_YET;
    const auto& unit = gUnits.list[gUnits.next++];
    gUnits.handedOut = unit.bytes;
    au->m_dataAddress = gUnits.handedOut.data();
    au->m_size = M4OSA_UInt32(unit.bytes.size());
    au->m_CTS = au->m_DTS = unit.cts;
    return M4NO_ERROR;
}

struct Codec {
    M4OSA_UInt32 format, streamType;
    double minimum; // dB, luma, averaged over the clip
};

TEST(VideoShells, PicturesComeBackWithinTheirPsnr)
{
    const Codec codecs[] = {{KBTVTELS_VIDEO_H263, M4DA_StreamTypeVideoH263, 30.0},
        {KBTVTELS_VIDEO_MPEG4, M4DA_StreamTypeVideoMpeg4, 30.0},
        {KBTVTELS_VIDEO_H264, M4DA_StreamTypeVideoH264, 30.0}};
    const int kFrames = 30;
    for (const auto& codec : codecs) {
        SCOPED_TRACE(codec.format);
        gUnits = Units{};
        M4OSA_UInt32 type = 9;
        M4ENCODER_GlobalInterface* enc = nullptr;
        ASSERT_EQ(KBTVTELS_M4MP4E_MPEG4_getInterfaces(&type, &enc), M4NO_ERROR);
        EXPECT_EQ(type, 0u);
        M4WRITER_DataInterface writer{start_au, process_au, nullptr};
        M4WRITER_AccessUnit unit{};
        KBTVTELS_M4MP4E_Params params{codec.format, kW, kH, 64000, 6, 10, 10};
        KBTVTELS_M4MP4E_Header* header = nullptr;
        M4OSA_Context e = nullptr;
        ASSERT_EQ(
            enc->pFctCreate(&e, &writer, &unit, &params, &header, nullptr, nullptr), M4NO_ERROR);
        ASSERT_NE(header, nullptr);
        // MPEG-4 has its configuration (starting with a visual object sequence) apart.
        if (codec.format == KBTVTELS_VIDEO_MPEG4) {
            ASSERT_GE(header->Size, 4u);
            EXPECT_EQ(Bytes(header->pBuf, header->pBuf + 4), (Bytes{0, 0, 1, 0xB0}));
        } else {
            EXPECT_EQ(header->Size, 0u);
        }
        std::vector<Picture> sent;
        for (int n = 0; n < kFrames; ++n) {
            sent.emplace_back(n);
            ASSERT_EQ(enc->pFctEncode(e, sent.back().planes, 66.0 * n, 0), M4NO_ERROR);
        }
        ASSERT_EQ(enc->pFctEncode(e, nullptr, 66.0 * kFrames, 1), M4NO_ERROR);
        EXPECT_EQ(gUnits.list.size(), size_t(kFrames));

        M4DECODER_VideoInterface* dec = nullptr;
        ASSERT_EQ(KBTVTELS_M4DECODER_MPEG4_getInterface(&type, &dec), M4NO_ERROR);
        M4_VideoStreamHandler handler{};
        handler.m_basicProperties.m_streamType = codec.streamType;
        handler.m_basicProperties.m_pDecoderSpecificInfo = header->pBuf;
        handler.m_basicProperties.m_decoderSpecificInfoSize = header->Size;
        handler.m_videoWidth = kW;
        handler.m_videoHeight = kH;
        M4READER_DataInterface reader{next_au, nullptr};
        M4_AccessUnit au{};
        M4OSA_Context d = nullptr;
        ASSERT_EQ(
            dec->m_pFctCreate(&d, &handler.m_basicProperties, &reader, &au, nullptr), M4NO_ERROR);
        double total = 0;
        Picture out;
        for (int n = 0; n < kFrames; ++n) {
            double upTo = 66.0 * n;
            ASSERT_EQ(dec->m_pFctDecode(d, &upTo, 0), M4NO_ERROR) << n;
            ASSERT_EQ(dec->m_pFctRender(d, &upTo, out.planes, 0), M4NO_ERROR) << n;
            EXPECT_EQ(dec->m_pFctRender(d, &upTo, out.planes, 0), KBTVTELS_WAR_DEC_NO_NEW_FRAME);
            total += psnr(out.y, sent[size_t(n)].y);
        }
        const double average = total / kFrames;
        std::printf(
            "[ figures  ] format %u: %zu bytes for %d pictures, luma PSNR %.1f dB\n", codec.format,
            [] {
                size_t b = 0;
                for (const auto& u : gUnits.list)
                    b += u.bytes.size();
                return b;
            }(),
            kFrames, average);
        EXPECT_GT(average, codec.minimum);
        EXPECT_EQ(dec->m_pFctDestroy(d), M4NO_ERROR);
        EXPECT_EQ(enc->pFctDestroy(e), M4NO_ERROR);
        M4OSA_free(dec);
        M4OSA_free(enc);
    }
}

// A unit damaged on the line is skipped or concealed: nothing breaks, and the picture is back
// once the next intra picture (asked for, as a fast update would) has been decoded.
TEST(VideoShells, DecodingResumesAfterADamagedUnit)
{
    for (const auto& [format, streamType] :
        {std::pair{KBTVTELS_VIDEO_H263, M4DA_StreamTypeVideoH263},
            std::pair{KBTVTELS_VIDEO_MPEG4, M4DA_StreamTypeVideoMpeg4}}) {
        SCOPED_TRACE(format);
        gUnits = Units{};
        M4OSA_UInt32 type = 0;
        M4ENCODER_GlobalInterface* enc = nullptr;
        ASSERT_EQ(KBTVTELS_M4MP4E_H263_getInterfaces(&type, &enc), M4NO_ERROR);
        EXPECT_EQ(type, 1u);
        M4WRITER_DataInterface writer{start_au, process_au, nullptr};
        M4WRITER_AccessUnit unit{};
        KBTVTELS_M4MP4E_Params params{format, kW, kH, 64000, 6, 150, 10};
        KBTVTELS_M4MP4E_Header* header = nullptr;
        M4OSA_Context e = nullptr;
        ASSERT_EQ(
            enc->pFctCreate(&e, &writer, &unit, &params, &header, nullptr, nullptr), M4NO_ERROR);
        std::vector<Picture> sent;
        for (int n = 0; n < 20; ++n) {
            sent.emplace_back(n);
            ASSERT_EQ(
                enc->pFctEncode(e, sent.back().planes, 66.0 * n, n == 12 ? 2 : 0), M4NO_ERROR);
        }
        ASSERT_EQ(gUnits.list.size(), 20u);
        // Unit 6 loses bytes and has others flipped; unit 7 is cut to its first 3 bytes.
        Bytes& bad = gUnits.list[6].bytes;
        for (size_t i = 8; i < bad.size(); i += 7)
            bad[i] ^= 0x5A;
        bad.resize(bad.size() * 2 / 3);
        gUnits.list[7].bytes.resize(3);

        M4DECODER_VideoInterface* dec = nullptr;
        ASSERT_EQ(KBTVTELS_M4DECODER_MPEG4_getInterface(&type, &dec), M4NO_ERROR);
        M4_VideoStreamHandler handler{};
        handler.m_basicProperties.m_streamType = streamType;
        handler.m_basicProperties.m_pDecoderSpecificInfo = header->pBuf;
        handler.m_basicProperties.m_decoderSpecificInfoSize = header->Size;
        handler.m_videoWidth = kW;
        handler.m_videoHeight = kH;
        M4READER_DataInterface reader{next_au, nullptr};
        M4_AccessUnit au{};
        M4OSA_Context d = nullptr;
        ASSERT_EQ(
            dec->m_pFctCreate(&d, &handler.m_basicProperties, &reader, &au, nullptr), M4NO_ERROR);
        // A call's decoder is tuned as the call's video decoder driver tunes it, through the
        // options and the library's exported entries alike; the tuning is taken and the
        // damaged units below are still got over.
        M4OSA_UInt8 level = 7, on = 1, off = 0;
        EXPECT_EQ(
            dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecEnhancedResilience, nullptr), M4NO_ERROR);
        EXPECT_EQ(
            dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecIsVTApplication, nullptr), M4NO_ERROR);
        EXPECT_EQ(dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecDeblocking, &level), M4NO_ERROR);
        EXPECT_EQ(
            dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecPostFilterSwitch, &off), M4NO_ERROR);
        EXPECT_EQ(dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecPostFilterSwitch, &on), M4NO_ERROR);
        EXPECT_EQ(dec->m_pFctSetOption(d, 0x81200099, nullptr), M4ERR_BAD_OPTION_ID);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience(d), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_IsVTApplication(d), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_SetPostFilter(d, 3), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_SetPostFilter(nullptr, 3), M4ERR_PARAMETER);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience(nullptr), M4ERR_PARAMETER);
        EXPECT_EQ(KBTVTELS_M4_MPEG4VI_IsVTApplication(nullptr), M4ERR_PARAMETER);
        Picture out;
        for (int n = 0; n < 20; ++n) {
            double upTo = 66.0 * n;
            const M4OSA_ERR r = dec->m_pFctDecode(d, &upTo, 0);
            EXPECT_TRUE(r == M4NO_ERROR || r == M4WAR_DECODER_CORRUPT_FRAME) << n;
            (void)dec->m_pFctRender(d, &upTo, out.planes, 1);
            if (n >= 12)
                EXPECT_GT(psnr(out.y, sent[size_t(n)].y), 28.0) << n;
        }
        EXPECT_EQ(dec->m_pFctDestroy(d), M4NO_ERROR);
        EXPECT_EQ(enc->pFctDestroy(e), M4NO_ERROR);
        M4OSA_free(dec);
        M4OSA_free(enc);
    }
}

// The output filter of the test: the sizes of the planes it was given, and their Y samples.
struct Seen {
    M4OSA_UInt32 sizes[3][2] = {};
    Bytes y;
};
M4OSA_ERR keep_picture(M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane*)
{
    auto* seen = static_cast<Seen*>(context);
    for (int i = 0; i < 3; ++i) {
        seen->sizes[i][0] = in[i].u_width;
        seen->sizes[i][1] = in[i].u_height;
    }
    seen->y.clear();
    for (M4OSA_UInt32 r = 0; r < in[0].u_height; ++r) {
        const M4OSA_UInt8* row = in[0].pac_data + in[0].u_topleft + size_t(r) * in[0].u_stride;
        seen->y.insert(seen->y.end(), row, row + in[0].u_width);
    }
    return M4NO_ERROR;
}

// An H.263 picture of 88x72, 160x120 or 320x240 comes coded at the next standard size (128x96,
// 176x144, 352x288) with the picture at its top left: the decoder gives its own size, and the
// output filter gets the picture alone, its colour planes at half of it.
TEST(VideoShells, SmallerH263PicturesReachTheFilterAtTheirOwnSize)
{
    const struct {
        M4OSA_UInt32 w, h, codedW, codedH;
    } sizes[] = {{88, 72, 128, 96}, {160, 120, 176, 144}, {320, 240, 352, 288}};
    for (const auto& k : sizes) {
        SCOPED_TRACE(k.w);
        gUnits = Units{};
        M4OSA_UInt32 type = 0;
        M4ENCODER_GlobalInterface* enc = nullptr;
        ASSERT_EQ(KBTVTELS_M4MP4E_H263_getInterfaces(&type, &enc), M4NO_ERROR);
        M4WRITER_DataInterface writer{start_au, process_au, nullptr};
        M4WRITER_AccessUnit unit{};
        KBTVTELS_M4MP4E_Params params{KBTVTELS_VIDEO_H263, k.codedW, k.codedH, 256000, 6, 10, 4};
        M4OSA_Context e = nullptr;
        ASSERT_EQ(
            enc->pFctCreate(&e, &writer, &unit, &params, nullptr, nullptr, nullptr), M4NO_ERROR);
        // A gradient over the picture, mid grey in the margin of the coded frame.
        Bytes y(size_t(k.codedW) * k.codedH, 128), uv(size_t(k.codedW) * k.codedH / 4, 128);
        for (M4OSA_UInt32 r = 0; r < k.h; ++r)
            for (M4OSA_UInt32 c = 0; c < k.w; ++c)
                y[r * k.codedW + c] = M4OSA_UInt8(30 + (r * 150 / k.h + c * 40 / k.w));
        M4VIFI_ImagePlane in[3] = {{k.codedW, k.codedH, 0, k.codedW, y.data()},
            {k.codedW / 2, k.codedH / 2, 0, k.codedW / 2, uv.data()},
            {k.codedW / 2, k.codedH / 2, 0, k.codedW / 2, uv.data()}};
        ASSERT_EQ(enc->pFctEncode(e, in, 0.0, 0), M4NO_ERROR);
        ASSERT_EQ(enc->pFctEncode(e, nullptr, 66.0, 1), M4NO_ERROR);
        ASSERT_FALSE(gUnits.list.empty());

        M4DECODER_VideoInterface* dec = nullptr;
        ASSERT_EQ(KBTVTELS_M4DECODER_MPEG4_getInterface(&type, &dec), M4NO_ERROR);
        M4_VideoStreamHandler handler{};
        handler.m_basicProperties.m_streamType = M4DA_StreamTypeVideoH263;
        handler.m_videoWidth = k.w;
        handler.m_videoHeight = k.h;
        M4READER_DataInterface reader{next_au, nullptr};
        M4_AccessUnit au{};
        M4OSA_Context d = nullptr;
        ASSERT_EQ(
            dec->m_pFctCreate(&d, &handler.m_basicProperties, &reader, &au, nullptr), M4NO_ERROR);
        M4OSA_UInt32 size[2] = {};
        EXPECT_EQ(dec->m_pFctGetOption(d, KBTVTELS_kOptionID_DecPictureSize, size), M4NO_ERROR);
        EXPECT_EQ(size[0], k.w);
        EXPECT_EQ(size[1], k.h);
        Seen seen;
        KBTVTELS_DecoderOutputFilter filter{keep_picture, &seen};
        ASSERT_EQ(dec->m_pFctSetOption(d, KBTVTELS_kOptionID_DecOutputFilter, &filter), M4NO_ERROR);
        double upTo = 0;
        ASSERT_EQ(dec->m_pFctDecode(d, &upTo, 0), M4NO_ERROR);
        Bytes room(size_t(k.w) * k.h * 2);
        M4VIFI_ImagePlane out[3] = {{k.w, k.h, 0, k.w * 2, room.data()}, {}, {}};
        ASSERT_EQ(dec->m_pFctRender(d, &upTo, out, 0), M4NO_ERROR);
        EXPECT_EQ(seen.sizes[0][0], k.w);
        EXPECT_EQ(seen.sizes[0][1], k.h);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(seen.sizes[i][0], k.w / 2);
            EXPECT_EQ(seen.sizes[i][1], k.h / 2);
        }
        Bytes want;
        for (M4OSA_UInt32 r = 0; r < k.h; ++r)
            want.insert(want.end(), y.begin() + r * k.codedW, y.begin() + r * k.codedW + k.w);
        ASSERT_EQ(seen.y.size(), want.size());
        EXPECT_GT(psnr(seen.y, want), 35.0) << "the picture, not the coded frame's margin";
        EXPECT_EQ(dec->m_pFctDestroy(d), M4NO_ERROR);
        EXPECT_EQ(enc->pFctDestroy(e), M4NO_ERROR);
        M4OSA_free(dec);
        M4OSA_free(enc);
    }
}

// Formats, picture sizes and configurations the shells refuse.
// The encoder takes each picture through the pre-processor it was given (its input filter): a
// pre-processor that copies gives a coded picture, one in a mode it does not provide refuses
// the picture and nothing is coded. A picture larger than the encoder's (the QCIF camera in an
// SQCIF call), which the pre-processor cannot copy, is cut to the encoder's size.
TEST(VideoShells, PicturesGoThroughThePreProcessor)
{
    M4OSA_UInt32 type = 9;
    M4ENCODER_GlobalInterface* enc = nullptr;
    ASSERT_EQ(KBTVTELS_M4MP4E_MPEG4_getInterfaces(&type, &enc), M4NO_ERROR);
    M4WRITER_DataInterface writer{start_au, process_au, nullptr};
    M4WRITER_AccessUnit unit{};
    KBTVTELS_M4MP4E_Params params{KBTVTELS_VIDEO_MPEG4, kW, kH, 64000, 6, 10, 10};
    const struct {
        M4OSA_UInt32 mode;
        M4OSA_ERR expected;
        size_t units;
        M4OSA_UInt32 width, height;
    } rows[] = {{0, M4NO_ERROR, 1, kW, kH}, {3, M4MP4E_PROCESS_FRAME_ERROR, 0, kW, kH},
        {0, M4NO_ERROR, 1, 128, 96}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.width);
        params.width = r.width;
        params.height = r.height;
        gUnits = Units{};
        M4OSA_Context pre = nullptr;
        ASSERT_EQ(M4VPP_initVideoPreprocessing(&pre), M4NO_ERROR);
        ASSERT_EQ(M4VPP_setVideoPreprocessingMode(pre, r.mode), M4NO_ERROR);
        KBTVTELS_M4MP4E_Header* header = nullptr;
        M4OSA_Context e = nullptr;
        ASSERT_EQ(enc->pFctCreate(
                      &e, &writer, &unit, &params, &header, M4VPP_applyVideoPreprocessing, pre),
            M4NO_ERROR);
        Picture picture(0);
        EXPECT_EQ(enc->pFctEncode(e, picture.planes, 0.0, 2), r.expected);
        EXPECT_EQ(enc->pFctEncode(e, nullptr, 66.0, 1), M4NO_ERROR);
        EXPECT_EQ(gUnits.list.size(), r.units);
        EXPECT_EQ(enc->pFctDestroy(e), M4NO_ERROR);
        EXPECT_EQ(M4VPP_cleanUpVideoPreprocessing(pre), M4NO_ERROR);
    }
    M4OSA_free(enc);
}

TEST(VideoShells, RefusesWhatTheyCannotCode)
{
    M4OSA_UInt32 type = 0;
    M4ENCODER_GlobalInterface* enc = nullptr;
    ASSERT_EQ(KBTVTELS_M4MP4E_MPEG4_getInterfaces(&type, &enc), M4NO_ERROR);
    M4WRITER_DataInterface writer{start_au, process_au, nullptr};
    M4WRITER_AccessUnit unit{};
    M4OSA_Context e = nullptr;
    const struct {
        KBTVTELS_M4MP4E_Params params;
        M4OSA_ERR expected;
    } rows[] = {{{7, kW, kH, 48000, 6, 10, 10}, M4MP4E_INVALID_ENCODING_FORMAT_ERROR},
        {{0, kW, kH, 48000, 0, 10, 10}, M4ERR_PARAMETER},
        {{0, kW, kH, 48000, 10, 10, 10}, M4ERR_PARAMETER},
        {{1, kW, kH, 48000, 5, 10, 10}, M4ERR_PARAMETER},
        {{1, 160, 120, 48000, 6, 10, 10}, M4MP4E_CREATE_ENC_ERROR}}; // not an H.263 size
    for (const auto& r : rows) {
        EXPECT_EQ(
            enc->pFctCreate(&e, &writer, &unit, &r.params, nullptr, nullptr, nullptr), r.expected);
        EXPECT_EQ(e, nullptr);
    }
    M4OSA_free(enc);

    M4DECODER_VideoInterface* dec = nullptr;
    ASSERT_EQ(KBTVTELS_M4DECODER_MPEG4_getInterface(&type, &dec), M4NO_ERROR);
    M4READER_DataInterface reader{next_au, nullptr};
    M4_AccessUnit au{};
    M4_VideoStreamHandler cif{};
    cif.m_basicProperties.m_streamType = M4DA_StreamTypeVideoH263;
    M4OSA_Context d = nullptr;
    for (const auto& [w, h] : {std::pair{320u, 200u}, std::pair{176u, 96u}}) {
        cif.m_videoWidth = w;
        cif.m_videoHeight = h;
        EXPECT_EQ(dec->m_pFctCreate(&d, &cif.m_basicProperties, &reader, &au, nullptr),
            M4DECODER_ERR_PICTURE_SIZE)
            << w << "x" << h;
    }
    M4OSA_UInt8 refused[8] = {0, 0, 1, 0xB0, 1, 0x0A, 0x03, 0};
    M4_VideoStreamHandler mp4{};
    mp4.m_basicProperties.m_streamType = M4DA_StreamTypeVideoMpeg4;
    mp4.m_basicProperties.m_pDecoderSpecificInfo = refused;
    mp4.m_basicProperties.m_decoderSpecificInfoSize = sizeof refused;
    EXPECT_EQ(dec->m_pFctCreate(&d, &mp4.m_basicProperties, &reader, &au, nullptr),
        M4DECODER_ERR_CONFIGURATION);
    EXPECT_EQ(d, nullptr);
    M4OSA_free(dec);
}

} // namespace
