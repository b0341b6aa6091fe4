// Our encoders and 3GP muxer (FFmpeg underneath) as the recording components use them, checked
// against ffprobe and ffmpeg: the streams, their sizes, rates and lengths, the colours of a
// camera picture and the level of a tone after the round trip, and what is refused.
#include "zjx_av_core.h"
#include "zjx_av_enc.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string output_of(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    return out;
}

class AvEnc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
        ffmpeg_ = ffmpeg;
        ffprobe_ = ffprobe;
    }
    // One stream entry of ffprobe, as "key=value" lines.
    std::string probe(const std::string& path, const std::string& entries)
    {
        return output_of(ffprobe_ + " -v error -count_frames -show_entries " + entries
            + " -of default=nw=1 '" + path + "'");
    }
    // Takes every packet the encoder has into the muxer.
    static void drain(zjx_av_encoder* e, zjx_av_muxer* m, int stream, int* packets)
    {
        std::vector<uint8_t> packet(1 << 20);
        for (;;) {
            size_t length = 0;
            int64_t pts = 0;
            int key = 0;
            if (zjx_av_encoder_receive(e, packet.data(), packet.size(), &length, &pts, &key)
                != ZJX_AV_OK) {
                return;
            }
            ASSERT_EQ(zjx_av_muxer_write(m, stream, packet.data(), length, pts, key), ZJX_AV_OK);
            ++*packets;
        }
    }
    // Adds the encoder's stream to the muxer.
    static int add(zjx_av_encoder* e, zjx_av_muxer* m)
    {
        std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + 4096);
        const int n = zjx_av_encoder_config(e, config.data(), config.size());
        EXPECT_GT(n, 0);
        return zjx_av_muxer_add_stream(m, config.data(), static_cast<size_t>(n));
    }
    zjx::testing::ScratchDir dir_;
    std::string ffmpeg_;
    std::string ffprobe_;
};

// Camera pictures in the semi-planar layout the camera gives (luma, then V/U pairs): 20 at
// 10 frames a second from 5 s of camera time on, each codec, one file each.
TEST_F(AvEnc, VideoCodecsGiveThePicturesAsked)
{
    struct Case {
        int coding;
        int width;
        int height;
        const char* codec;
    };
    for (const Case& c :
        {Case{3, 176, 144, "h263"}, Case{4, 320, 240, "mpeg4"}, Case{7, 352, 288, "h264"}}) {
        SCOPED_TRACE(c.codec);
        const std::string path = dir_.file(std::string(c.codec) + ".3gp");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        zjx_av_encoder* e = zjx_av_encoder_open_video(c.coding, c.width, c.height, 10, 300000, 1);
        ASSERT_NE(e, nullptr);
        zjx_av_muxer* m = zjx_av_muxer_open(fd, 0, 1);
        ASSERT_NE(m, nullptr);
        close(fd); // the muxer keeps its own
        const int stream = add(e, m);
        ASSERT_EQ(stream, 0);
        // Grey luma with V 200 and U 60: a strong red.
        const size_t luma = static_cast<size_t>(c.width) * c.height;
        std::vector<uint8_t> picture(luma * 3 / 2, 128);
        for (size_t i = luma; i + 1 < picture.size(); i += 2) {
            picture[i] = 200;
            picture[i + 1] = 60;
        }
        int packets = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(zjx_av_encoder_send(e, picture.data(), picture.size(), 5000000 + i * 100000),
                ZJX_AV_OK);
            drain(e, m, stream, &packets);
        }
        ASSERT_EQ(zjx_av_encoder_send(e, nullptr, 0, 0), ZJX_AV_OK);
        drain(e, m, stream, &packets);
        EXPECT_EQ(packets, 20);
        ASSERT_EQ(zjx_av_muxer_finish(m), ZJX_AV_OK);
        zjx_av_muxer_close(m);
        zjx_av_encoder_close(e);

        EXPECT_EQ(probe(path, "stream=codec_name,width,height,nb_read_frames"),
            "codec_name=" + std::string(c.codec) + "\nwidth=" + std::to_string(c.width)
                + "\nheight=" + std::to_string(c.height) + "\nnb_read_frames=20\n");
        const double duration = atof(probe(path, "format=duration").c_str() + 9);
        EXPECT_NEAR(duration, 2.0, 0.11);
        const std::string rgb = output_of(
            ffmpeg_ + " -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>&1");
        ASSERT_EQ(rgb.size(), luma * 3);
        double r = 0;
        double b = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            r += static_cast<uint8_t>(rgb[i]);
            b += static_cast<uint8_t>(rgb[i + 2]);
        }
        EXPECT_GT(r / luma, 200.0);
        EXPECT_LT(b / luma, 40.0);
    }
}

// One second of a 440 Hz tone at half scale, handed over in uneven pieces, comes back from
// ffmpeg's decoding at the same length and level.
TEST_F(AvEnc, AacKeepsLengthAndLevel)
{
    for (int rate : {8000, 44100}) {
        SCOPED_TRACE(rate);
        const std::string path = dir_.file("tone-" + std::to_string(rate) + ".3gp");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        zjx_av_encoder* e = zjx_av_encoder_open_audio(rate, 1, 48000);
        ASSERT_NE(e, nullptr);
        zjx_av_muxer* m = zjx_av_muxer_open(fd, 0, 1);
        ASSERT_NE(m, nullptr);
        close(fd);
        const int stream = add(e, m);
        std::vector<uint8_t> pcm(static_cast<size_t>(rate) * 2);
        for (int i = 0; i < rate; ++i) {
            const auto v = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 440 * i / rate));
            pcm[2 * i] = static_cast<uint8_t>(v);
            pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        int packets = 0;
        for (size_t at = 0; at < pcm.size();) {
            const size_t n = std::min<size_t>(pcm.size() - at, 1234);
            ASSERT_EQ(zjx_av_encoder_send(e, pcm.data() + at, n, 7000000), ZJX_AV_OK);
            drain(e, m, stream, &packets);
            at += n;
        }
        ASSERT_EQ(zjx_av_encoder_send(e, nullptr, 0, 0), ZJX_AV_OK);
        drain(e, m, stream, &packets);
        ASSERT_EQ(zjx_av_muxer_finish(m), ZJX_AV_OK);
        zjx_av_muxer_close(m);
        zjx_av_encoder_close(e);

        EXPECT_EQ(probe(path, "stream=codec_name,sample_rate,channels"),
            "codec_name=aac\nsample_rate=" + std::to_string(rate) + "\nchannels=1\n");
        const std::string decoded
            = output_of(ffmpeg_ + " -v error -i '" + path + "' -f s16le -ac 1 - 2>&1");
        const size_t samples = decoded.size() / 2;
        EXPECT_NEAR(static_cast<double>(samples), rate, rate * 0.05);
        double sum = 0;
        for (size_t i = samples / 4; i < samples * 3 / 4; ++i) {
            const auto v = static_cast<int16_t>(static_cast<uint8_t>(decoded[2 * i])
                | (static_cast<uint8_t>(decoded[2 * i + 1]) << 8));
            sum += static_cast<double>(v) * v;
        }
        const double rms = std::sqrt(sum / static_cast<double>(samples / 2));
        EXPECT_NEAR(rms, 16384 / std::sqrt(2.0), 16384 * 0.1);
    }
}

// AMR through Debian's AMR encoders into a 3GP file: ffprobe reads a 3GP brand and the codec at
// its own rate, mono, with one 20 ms frame per sample; ffmpeg's own AMR decoders give the tone
// back at its length and about its level, from PCM at the codec's rate or another rate and
// channel count alike. Each row is a case of its own.
struct AmrCase {
    int wide;
    int rate;
    int channels;
    const char* codec;
    int codecRate;
};

class AvEncAmr : public AvEnc, public ::testing::WithParamInterface<AmrCase> { };

TEST_P(AvEncAmr, AmrKeepsLengthAndLevelInA3gpFile)
{
    const AmrCase& c = GetParam();
    const std::string path = dir_.file("speech.3gp");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    zjx_av_encoder* e = zjx_av_encoder_open_amr(c.wide, c.rate, c.channels, 48000);
    ASSERT_NE(e, nullptr);
    zjx_av_muxer* m = zjx_av_muxer_open(fd, 0, 1);
    ASSERT_NE(m, nullptr);
    close(fd);
    const int stream = add(e, m);
    ASSERT_EQ(stream, 0);
    const size_t frame = static_cast<size_t>(c.channels) * 2;
    std::vector<uint8_t> pcm(static_cast<size_t>(c.rate) * frame);
    for (int i = 0; i < c.rate; ++i) {
        const auto v = static_cast<int16_t>(8192 * std::sin(2 * M_PI * 440 * i / c.rate));
        for (int ch = 0; ch < c.channels; ++ch) {
            pcm[i * frame + 2 * ch] = static_cast<uint8_t>(v);
            pcm[i * frame + 2 * ch + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    int packets = 0;
    for (size_t at = 0; at < pcm.size();) {
        const size_t n = std::min<size_t>(pcm.size() - at, 1236);
        ASSERT_EQ(zjx_av_encoder_send(e, pcm.data() + at, n, 3000000), ZJX_AV_OK);
        drain(e, m, stream, &packets);
        at += n;
    }
    ASSERT_EQ(zjx_av_encoder_send(e, nullptr, 0, 0), ZJX_AV_OK);
    drain(e, m, stream, &packets);
    EXPECT_NEAR(packets, 50, 1); // one frame each 20 ms
    ASSERT_EQ(zjx_av_muxer_finish(m), ZJX_AV_OK);
    zjx_av_muxer_close(m);
    zjx_av_encoder_close(e);

    const std::string probed
        = probe(path, "stream=codec_name,sample_rate,channels:format_tags=major_brand");
    const std::string stream_part = "codec_name=" + std::string(c.codec)
        + "\nsample_rate=" + std::to_string(c.codecRate) + "\nchannels=1\n";
    EXPECT_EQ(probed.substr(0, stream_part.size()), stream_part) << probed;
    EXPECT_NE(probed.find("TAG:major_brand=3gp"), std::string::npos) << probed;
    const std::string decoded
        = output_of(ffmpeg_ + " -v error -i '" + path + "' -f s16le -ac 1 - 2>&1");
    const size_t samples = decoded.size() / 2;
    EXPECT_NEAR(static_cast<double>(samples), c.codecRate, c.codecRate * 0.05);
    // The middle half: its level (the wide-band codec pair gives a pure tone back some 4 dB
    // low) and its pitch, counted in sign changes (880 a second at 440 Hz).
    double sum = 0;
    int crossings = 0;
    int16_t last = 0;
    for (size_t i = samples / 4; i < samples * 3 / 4; ++i) {
        const auto v = static_cast<int16_t>(
            static_cast<uint8_t>(decoded[2 * i]) | (static_cast<uint8_t>(decoded[2 * i + 1]) << 8));
        sum += static_cast<double>(v) * v;
        crossings += i > samples / 4 && (v < 0) != (last < 0);
        last = v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples / 2));
    EXPECT_NEAR(rms, 8192 / std::sqrt(2.0) * (c.wide ? 0.62 : 1.0), 8192 * 0.2);
    EXPECT_NEAR(crossings, 440, 10);
}

INSTANTIATE_TEST_SUITE_P(Rows, AvEncAmr,
    ::testing::Values(AmrCase{0, 8000, 1, "amr_nb", 8000}, AmrCase{1, 16000, 1, "amr_wb", 16000},
        AmrCase{0, 44100, 2, "amr_nb", 8000}, AmrCase{1, 8000, 1, "amr_wb", 16000}),
    [](const ::testing::TestParamInfo<AmrCase>& info) {
        return std::string(info.param.codec) + "_from_" + std::to_string(info.param.rate) + "_"
            + std::to_string(info.param.channels);
    });

// What cannot be encoded is refused when opened; malformed stream records are refused by the
// muxer, which goes on with the streams it has.
TEST_F(AvEnc, RefusalsLoseNothing)
{
    EXPECT_EQ(zjx_av_encoder_open_video(3, 320, 240, 15, 192000, 1), nullptr); // not an H.263 size
    EXPECT_EQ(zjx_av_encoder_open_video(5, 176, 144, 15, 192000, 1), nullptr); // no encoder
    EXPECT_EQ(zjx_av_encoder_open_video(4, 175, 144, 15, 192000, 1), nullptr); // odd width
    EXPECT_EQ(zjx_av_encoder_open_audio(9000, 1, 48000), nullptr);
    EXPECT_EQ(zjx_av_encoder_open_audio(8000, 3, 48000), nullptr);
    EXPECT_EQ(zjx_av_encoder_open_amr(0, 8000, 3, 12200), nullptr);
    EXPECT_EQ(zjx_av_encoder_open_amr(1, 1000, 1, 12200), nullptr);

    const std::string path = dir_.file("kept.3gp");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    zjx_av_muxer* m = zjx_av_muxer_open(fd, 0, 1);
    ASSERT_NE(m, nullptr);
    close(fd);
    auto record = [](uint32_t codec, uint32_t rate, uint32_t channels, uint32_t w, uint32_t h,
                      uint32_t extra, size_t actual) {
        std::vector<uint8_t> r(ZJX_AV_CONFIG_HEADER + actual, 0);
        memcpy(r.data(), "ZJXC", 4);
        const uint32_t v[] = {codec, rate, channels, w, h, extra};
        for (int i = 0; i < 6; ++i) {
            for (int b = 0; b < 4; ++b) {
                r[4 + 4 * i + b] = static_cast<uint8_t>(v[i] >> (8 * b));
            }
        }
        return r;
    };
    const std::vector<uint8_t> bad[] = {
        {'Z', 'J', 'X', 'C', 4, 0, 0, 0},          // cut short
        record(4, 0, 0, 176, 144, 5, 2),           // extradata length beyond the record
        record(99999, 8000, 1, 0, 0, 0, 0),        // no such codec
        record(1, 0, 0, 176, 144, 0, 0),           // a codec 3GP does not carry (MPEG-1 video)
        record(86018, 5, 1, 0, 0, 0, 0),           // AAC at 5 Hz
        record(4, 0, 0, 8, 8, 0, 0),               // a picture too small
        record(4, 0, 0, 176, 144, 0xFFFFFFF0u, 0), // extradata length overflow
    };
    for (const auto& r : bad) {
        EXPECT_EQ(zjx_av_muxer_add_stream(m, r.data(), r.size()), ZJX_AV_ERROR);
    }
    uint8_t packet[16] = {};
    EXPECT_EQ(zjx_av_muxer_write(m, 0, packet, sizeof packet, 0, 1), ZJX_AV_ERROR); // no stream
    zjx_av_encoder* e = zjx_av_encoder_open_video(3, 176, 144, 10, 192000, 1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(add(e, m), 0);
    EXPECT_EQ(zjx_av_muxer_add_stream(m, bad[2].data(), bad[2].size()), ZJX_AV_ERROR);
    std::vector<uint8_t> picture(176 * 144 * 3 / 2, 90);
    EXPECT_EQ(zjx_av_encoder_send(e, picture.data(), picture.size() - 1, 0), ZJX_AV_ERROR);
    int packets = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(zjx_av_encoder_send(e, picture.data(), picture.size(), i * 100000), ZJX_AV_OK);
        drain(e, m, 0, &packets);
    }
    ASSERT_EQ(zjx_av_muxer_finish(m), ZJX_AV_OK);
    EXPECT_EQ(zjx_av_muxer_write(m, 0, packet, sizeof packet, 0, 1), ZJX_AV_ERROR); // finished
    zjx_av_muxer_close(m);
    zjx_av_encoder_close(e);
    EXPECT_EQ(
        probe(path, "stream=codec_name,nb_read_frames"), "codec_name=h263\nnb_read_frames=5\n");
}

} // namespace
