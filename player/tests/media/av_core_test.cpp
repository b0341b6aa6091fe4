// Our demuxer and decoders (FFmpeg underneath) on files made with ffmpeg: what the demuxer
// tells the playback graph (codings, sizes, durations, profile and level, rotation, FourCC,
// sync points) and what the decoders make of its packets.
#include "zjx_av_core.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class AvCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ffmpeg_ = ffmpeg;
    }
    std::string make(const std::string& name, const std::string& args)
    {
        const std::string out = dir_.file(name);
        const std::string cmd = ffmpeg_ + " -loglevel error -y " + args + " " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }
    zjx::testing::ScratchDir dir_;
    std::string ffmpeg_;
};

TEST_F(AvCore, StreamsAsTheGraphSeesThem)
{
    struct Case {
        const char* name;
        const char* args;
        int audio;
        int video;
        int width;
        int height;
        uint32_t profile;
        uint32_t level;
        int rotation;
        const char* fourcc;
    };
    const Case cases[] = {
        {"a.mp3", "-f lavfi -i sine=duration=2 -c:a libmp3lame", 22, 0, 0, 0, 0, 0, 0, ""},
        {"a.3gp",
            "-f lavfi -i testsrc2=size=176x144:rate=10:duration=2 -f lavfi -i "
            "sine=sample_rate=16000:duration=2 -c:v h263 -c:a aac -ac 1",
            21, 3, 176, 144, 0, 0, 0, "s263"},
        {"b.mp4",
            "-f lavfi -i testsrc2=size=320x240:rate=10:duration=2 -c:v libx264 -profile:v "
            "baseline -level 3.0 -pix_fmt yuv420p",
            0, 7, 320, 240, 0x1, 0x100, 90, "avc1"},
        {"x.avi", "-f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -c:v mpeg4 -vtag xvid", 0,
            4, 160, 120, 0x1, 0, 0, "xvid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = make(c.name, c.args);
        if (c.rotation != 0) {
            // The display matrix goes in when the stream is copied with a rotation tag.
            file = make(std::string("r") + c.name,
                "-i " + file + " -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotation));
        }
        zjx_av_demuxer* d = zjx_av_demuxer_open(file.c_str());
        ASSERT_NE(d, nullptr);
        const zjx_av_stream_info* a = zjx_av_demuxer_stream(d, ZJX_AV_AUDIO);
        const zjx_av_stream_info* v = zjx_av_demuxer_stream(d, ZJX_AV_VIDEO);
        EXPECT_EQ(a->present ? a->omx_coding : 0, c.audio);
        EXPECT_EQ(v->present ? v->omx_coding : 0, c.video);
        if (c.video != 0) {
            EXPECT_EQ(v->width, c.width);
            EXPECT_EQ(v->height, c.height);
            EXPECT_EQ(v->profile, c.profile);
            if (c.level != 0) {
                EXPECT_EQ(v->level, c.level);
            }
            EXPECT_EQ(v->rotation, c.rotation);
            const std::string fourcc{static_cast<char>(v->fourcc),
                static_cast<char>(v->fourcc >> 8), static_cast<char>(v->fourcc >> 16),
                static_cast<char>(v->fourcc >> 24)};
            EXPECT_EQ(fourcc, c.fourcc);
        }
        const zjx_av_stream_info* s = a->present ? a : v;
        EXPECT_NEAR(static_cast<double>(s->duration_ms), 2000.0, 80.0);
        zjx_av_demuxer_close(d);
        // The fuzz target's bounded probe finds the same streams, so its inputs reach the same
        // decoders (it may leave unknown what only decoding tells, such as an H.263 picture's
        // size in 3GP).
        d = zjx_av_demuxer_open_with(file.c_str(), ZJX_AV_OPEN_BOUNDED_PROBE);
        ASSERT_NE(d, nullptr);
        a = zjx_av_demuxer_stream(d, ZJX_AV_AUDIO);
        v = zjx_av_demuxer_stream(d, ZJX_AV_VIDEO);
        EXPECT_EQ(a->present ? a->omx_coding : 0, c.audio);
        EXPECT_EQ(v->present ? v->omx_coding : 0, c.video);
        zjx_av_demuxer_close(d);
    }
}

// Sync points every half second (a key frame each 5 frames at 10 frames per second): the
// ones around a time, a seek lands on the earlier one, and packets decode from there.
TEST_F(AvCore, SyncPointsSeekAndDecode)
{
    const std::string file
        = make("g.mp4", "-f lavfi -i testsrc2=size=96x64:rate=10:duration=3 -c:v mpeg4 -g 5 -bf 0");
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string uri = "fd:" + std::to_string(fd) + ":0:0"; // to the end
    zjx_av_demuxer* d = zjx_av_demuxer_open(uri.c_str());
    ASSERT_NE(d, nullptr);
    int64_t previous = 0;
    int64_t next = 0;
    ASSERT_EQ(zjx_av_demuxer_sync_points(d, 1200, &previous, &next), ZJX_AV_OK);
    EXPECT_EQ(previous, 1000);
    EXPECT_EQ(next, 1500);

    std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + ZJX_AV_CONFIG_MAX_EXTRA);
    const int n = zjx_av_demuxer_config(d, ZJX_AV_VIDEO, config.data(), config.size());
    ASSERT_GT(n, ZJX_AV_CONFIG_HEADER);
    EXPECT_EQ(zjx_av_demuxer_config(d, ZJX_AV_VIDEO, config.data(), 10), ZJX_AV_TOO_SMALL);
    zjx_av_decoder* dec = zjx_av_decoder_open(ZJX_AV_VIDEO, config.data(), static_cast<size_t>(n));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(zjx_av_decoder_open(ZJX_AV_AUDIO, config.data(), static_cast<size_t>(n)), nullptr);
    config[24] ^= 1; // an extradata length that does not match the record
    EXPECT_EQ(zjx_av_decoder_open(ZJX_AV_VIDEO, config.data(), static_cast<size_t>(n)), nullptr);

    ASSERT_EQ(zjx_av_demuxer_seek(d, 1200), ZJX_AV_OK);
    std::vector<uint8_t> packet(1 << 20);
    std::vector<uint8_t> picture(96 * 64 * 3 / 2);
    size_t length = 0;
    int64_t pts = 0;
    int last = 0;
    ASSERT_EQ(
        zjx_av_demuxer_read(d, ZJX_AV_VIDEO, packet.data(), packet.size(), &length, &pts, &last),
        ZJX_AV_OK);
    EXPECT_EQ(pts, 1000000); // the sync point before 1.2 s
    ASSERT_EQ(zjx_av_decoder_send(dec, packet.data(), length, pts), ZJX_AV_OK);
    ASSERT_EQ(
        zjx_av_decoder_receive(dec, picture.data(), picture.size(), &length, &pts), ZJX_AV_OK);
    EXPECT_EQ(length, picture.size());
    EXPECT_EQ(pts, 1000000);
    int w = 0;
    int h = 0;
    zjx_av_decoder_format(dec, &w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    // The rest of the stream: its last packet is marked, then the stream ends.
    int packets = 1;
    while (zjx_av_demuxer_read(d, ZJX_AV_VIDEO, packet.data(), packet.size(), &length, &pts, &last)
        == ZJX_AV_OK) {
        ++packets;
        if (last) {
            break;
        }
    }
    EXPECT_EQ(last, 1);
    EXPECT_EQ(packets, 20); // 2.0 s to 3.0 s at 10 frames per second, from the sync point at 1 s
    EXPECT_EQ(
        zjx_av_demuxer_read(d, ZJX_AV_VIDEO, packet.data(), packet.size(), &length, &pts, &last),
        ZJX_AV_END);
    zjx_av_decoder_close(dec);
    zjx_av_demuxer_close(d);
    close(fd);
}

TEST_F(AvCore, SourcesThatAreNotMedia)
{
    EXPECT_EQ(zjx_av_demuxer_open(nullptr), nullptr);
    EXPECT_EQ(zjx_av_demuxer_open(dir_.file("missing.mp4").c_str()), nullptr);
    EXPECT_EQ(
        zjx_av_demuxer_open(dir_.write("junk.bin", std::string(5000, '\x42')).c_str()), nullptr);
    EXPECT_EQ(zjx_av_demuxer_open("fd:-1:0:0"), nullptr);
    EXPECT_EQ(zjx_av_decoder_open_coding(ZJX_AV_AUDIO, 2), nullptr); // PCM needs no decoder
    zjx_av_decoder* mp3 = zjx_av_decoder_open_coding(ZJX_AV_AUDIO, 22);
    ASSERT_NE(mp3, nullptr);
    const uint8_t garbage[64] = {0xFF, 0xFB, 0x90, 0x00};
    (void)zjx_av_decoder_send(mp3, garbage, sizeof garbage, 0); // no crash, no output promised
    zjx_av_decoder_close(mp3);
}

// Only the containers and codecs the player lists are opened. Content no container of the
// registry recognises is refused before any other demuxer of FFmpeg's reads it (a JPEG XL
// signature once reached that image decoder, which aborted); a listed container holding an
// unlisted codec opens with that stream as one nothing decodes, and no decoder opens for it,
// from its configuration record or from one naming any other unlisted codec.
TEST_F(AvCore, OnlyListedContainersAndCodecsAreOpened)
{
    const struct {
        const char* name;
        const char* args;
    } unlisted[] = {
        {"a.flac", "-f lavfi -i sine=duration=0.5 -c:a flac"},
        {"a.png", "-f lavfi -i testsrc2=size=32x32 -frames:v 1"},
        {"a.ts", "-f lavfi -i sine=duration=0.5 -c:a mp2 -f mpegts"},
    };
    for (const auto& u : unlisted) {
        SCOPED_TRACE(u.name);
        zjx_av_demuxer* d = zjx_av_demuxer_open(make(u.name, u.args).c_str());
        EXPECT_EQ(d, nullptr);
        zjx_av_demuxer_close(d);
    }
    const std::string jxl = dir_.write("sig.jxl", std::string("\xFF\x0A\xFA\x7F\x01\x90", 6));
    EXPECT_EQ(zjx_av_demuxer_open(jxl.c_str()), nullptr);

    zjx_av_demuxer* d = zjx_av_demuxer_open(
        make("flac.mka", "-f lavfi -i sine=duration=0.5 -c:a flac -f matroska").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zjx_av_demuxer_stream(d, ZJX_AV_AUDIO)->omx_coding, 1);
    std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + ZJX_AV_CONFIG_MAX_EXTRA);
    const int n = zjx_av_demuxer_config(d, ZJX_AV_AUDIO, config.data(), config.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(zjx_av_decoder_open(ZJX_AV_AUDIO, config.data(), static_cast<size_t>(n)), nullptr);
    zjx_av_demuxer_close(d);
    for (uint32_t id :
        {uint32_t{AV_CODEC_ID_JPEGXL}, uint32_t{AV_CODEC_ID_PNG}, uint32_t{AV_CODEC_ID_FLAC}}) {
        const zjx_av_config c{id, 8000, 1, 64, 64, nullptr, 0};
        uint8_t record[ZJX_AV_CONFIG_HEADER];
        ASSERT_EQ(zjx_av_config_write(&c, record, sizeof record), ZJX_AV_CONFIG_HEADER);
        for (int kind : {ZJX_AV_AUDIO, ZJX_AV_VIDEO}) {
            EXPECT_EQ(zjx_av_decoder_open(kind, record, sizeof record), nullptr) << id;
        }
    }
}

} // namespace
