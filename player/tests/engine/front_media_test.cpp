// Compressed files made with ffmpeg play through the media player front on the real OMX core
// (our demuxer and decoders over FFmpeg): the PCM that reaches the audio sink and the RGB565
// pictures that reach the surface are checked against ffmpeg's own decoding of the same file.
#include "omx_fixture.h"
#include "pcm_compare.h"
#include "tarsel_player.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <tuple>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

struct Framework {
    std::mutex m;
    std::vector<std::tuple<int, int, int>> notes;
    bool has(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& n : notes) {
            if (std::get<0>(n) == msg) {
                return true;
            }
        }
        return false;
    }
    std::tuple<int, int, int> first(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& n : notes) {
            if (std::get<0>(n) == msg) {
                return n;
            }
        }
        return {0, 0, 0};
    }
    static void notify(void* cookie, int msg, int a, int b)
    {
        auto* self = static_cast<Framework*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->notes.emplace_back(msg, a, b);
    }
};

// A surface that keeps a copy of every posted RGB565 picture.
class RecordingSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap& buffers) override
    {
        std::lock_guard<std::mutex> lock(m);
        registered = buffers;
        return 0;
    }
    void postBuffer(ssize_t offset) override
    {
        std::lock_guard<std::mutex> lock(m);
        const uint8_t* base = static_cast<const uint8_t*>(registered.heap->getBase());
        frames.emplace_back(base + offset, base + offset + registered.w * registered.h * 2);
        width = registered.w;
        height = registered.h;
    }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return frames.size();
    }

    std::mutex m;
    BufferHeap registered;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Whether the whole reference is in the played PCM sample for sample, from a shift of at most
// `slack` samples (the decoder's priming output, which ffmpeg's tool drops).
bool holds_exactly(
    const std::vector<int16_t>& played, const std::vector<int16_t>& reference, size_t slack)
{
    for (size_t shift = 0; shift <= slack && shift + reference.size() <= played.size(); ++shift) {
        if (std::equal(reference.begin(), reference.end(), played.begin() + shift)) {
            return true;
        }
    }
    return false;
}

// The largest difference of one 5/6/5 channel between two RGB565 pictures.
int worst_channel(const std::vector<uint8_t>& a, const std::string& b)
{
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const int p = a[i] | (a[i + 1] << 8);
        const int q = static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
        for (int d : {abs((p >> 11) - (q >> 11)), abs(((p >> 5) & 63) - ((q >> 5) & 63)),
                 abs((p & 31) - (q & 31))}) {
            worst = d > worst ? d : worst;
        }
    }
    return worst;
}

class FrontMedia : public OmxGraphTest {
protected:
    void SetUp() override
    {
        OmxGraphTest::SetUp();
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ffmpeg_ = ffmpeg;
    }

    // Runs ffmpeg with the arguments; the output file's path.
    std::string make(const std::string& name, const std::string& args)
    {
        const std::string out = dir_.file(name);
        const std::string cmd = ffmpeg_ + " -loglevel error -y " + args + " " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }

    // What ffmpeg decodes: s16le PCM, or the first picture as RGB565 (nearest-neighbour
    // chroma, as the engine's converter).
    std::string referencePcm(const std::string& file, int channels)
    {
        return readFile(make("ref.pcm",
            "-i " + file + " -vn -f s16le -acodec pcm_s16le -ac " + std::to_string(channels)));
    }
    std::string referencePicture(const std::string& file, int w, int h)
    {
        const std::string yuv
            = make("ref.yuv", "-i " + file + " -frames:v 1 -f rawvideo -pix_fmt yuv420p");
        return readFile(make("ref.rgb",
            "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h)
                + " -i " + yuv
                + " -sws_flags neighbor+accurate_rnd+bitexact -pix_fmt rgb565le -f rawvideo"));
    }

    struct Played {
        std::string pcm;
        uint32_t rate = 0;
        int channels = 0;
        int duration = -1;
        std::vector<std::vector<uint8_t>> frames;
        uint32_t width = 0;
        uint32_t height = 0;
        std::tuple<int, int, int> size;
    };

    // Prepares, plays to the end and stops, as the framework does.
    void play(const std::string& file, Played* out)
    {
        const std::string pcm = dir_.file("played" + std::to_string(++plays_) + ".pcm");
        Framework framework;
        sp<RecordingSurface> surface = new RecordingSurface();
        sp<TarselPlayer> player = new TarselPlayer();
        ASSERT_EQ(player->initCheck(), 0);
        player->setNotifyCallback(&framework, &Framework::notify);
        sp<FileAudioSink> sink = new FileAudioSink(pcm);
        player->setAudioSink(sink);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
        close(fd);
        ASSERT_EQ(player->setVideoSurface(surface), 0);
        ASSERT_EQ(player->prepareAsync(), 0);
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return framework.has(MEDIA_PREPARED) || framework.has(MEDIA_ERROR); }, 20s));
        ASSERT_FALSE(framework.has(MEDIA_ERROR));
        EXPECT_EQ(player->getDuration(&out->duration), 0);
        ASSERT_EQ(player->start(), 0);
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return framework.has(MEDIA_PLAYBACK_COMPLETE) || framework.has(MEDIA_ERROR); },
            30s));
        EXPECT_FALSE(framework.has(MEDIA_ERROR));
        EXPECT_EQ(player->stop(), 0);
        EXPECT_EQ(player->reset(), 0);
        out->pcm = readFile(pcm);
        out->rate = sink->sampleRate();
        out->channels = sink->channelCount();
        std::lock_guard<std::mutex> lock(surface->m);
        out->frames = surface->frames;
        out->width = surface->width;
        out->height = surface->height;
        out->size = framework.first(MEDIA_SET_VIDEO_SIZE);
    }

    // A player of the file with the sink, prepared as the framework prepares it; null (and a
    // failure) when it could not be.
    sp<TarselPlayer> preparedPlayer(
        const std::string& file, const sp<MediaPlayerBase::AudioSink>& sink, Framework* framework)
    {
        sp<TarselPlayer> player = new TarselPlayer();
        player->setNotifyCallback(framework, &Framework::notify);
        player->setAudioSink(sink);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << file;
        const bool set = fd >= 0 && player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)) == 0;
        if (fd >= 0) {
            close(fd);
        }
        const bool prepared = set && player->prepareAsync() == 0
            && zjx::testing::wait_until(
                [&] { return framework->has(MEDIA_PREPARED) || framework->has(MEDIA_ERROR); }, 20s)
            && !framework->has(MEDIA_ERROR);
        EXPECT_TRUE(prepared) << file;
        return prepared ? player : nullptr;
    }

    std::string ffmpeg_;
    int plays_ = 0;
};

// Audio alone: the PCM at the sink is ffmpeg's decoding of the file (up to the encoder's delay
// and padding, which ffmpeg's tool may drop), at the stream's rate and channel count. Each file
// is a case of its own.
struct AudioCase {
    const char* name;
    const char* args;
    uint32_t rate;
    int channels;
};
const AudioCase kAudioCases[] = {
    {"tone.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 "
        "-c:a libmp3lame -b:a 128k",
        44100, 2},
    {"tone.m4a",
        "-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 -ac 1 "
        "-c:a aac -b:a 64k",
        22050, 1},
    {"tone.aac",
        "-f lavfi -i sine=frequency=700:sample_rate=48000:duration=1 -ac 2 "
        "-c:a aac -f adts",
        48000, 2},
};

// A case name of a row: its file name with the dot as an underscore.
template <typename Row> std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    std::string id;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        id += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    }
    return id;
}

class FrontMediaAudio : public FrontMedia, public ::testing::WithParamInterface<AudioCase> { };

TEST_P(FrontMediaAudio, CompressedAudioReachesTheSinkAsFfmpegDecodesIt)
{
    {
        const AudioCase& c = GetParam();
        const std::string file = make(c.name, c.args);
        Played played;
        play(file, &played);
        EXPECT_EQ(played.rate, c.rate);
        EXPECT_EQ(played.channels, c.channels);
        EXPECT_NEAR(played.duration, 1000, 100);
        const std::vector<int16_t> got = as_samples(played.pcm);
        const std::vector<int16_t> want = as_samples(referencePcm(file, c.channels));
        // One second of sound, give or take two codec frames of delay and padding.
        const long slack = 2 * 2048 * c.channels;
        EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()),
            static_cast<double>(slack));
        EXPECT_LT(aligned_error(got, want, want.size() / 3, 4096, slack), 2.0)
            << "the played PCM is not ffmpeg's decoding";
        // To the last sample: nothing lost while the graph takes the stream's format (the
        // decoder's first output waits for it), nor at the end of the stream.
        EXPECT_TRUE(holds_exactly(got, want, static_cast<size_t>(slack)))
            << "ffmpeg's decoding is not all in the played PCM (" << got.size()
            << " samples played, " << want.size() << " decoded by ffmpeg)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FrontMediaAudio, ::testing::ValuesIn(kAudioCases), row_name<AudioCase>);

// AMR narrow-band in 3GP (no AMR encoder ships with Debian's ffmpeg: the frames are written
// here, 12.2 kbit/s mode with a fixed bit pattern, and ffmpeg puts them in the container).
TEST_F(FrontMedia, AmrNarrowBandReachesTheSinkAsFfmpegDecodesIt)
{
    std::string amr = "#!AMR\n";
    for (int i = 0; i < 50; ++i) {
        amr.push_back('\x3c'); // frame type 7 (12.2 kbit/s), quality bit set
        for (int j = 0; j < 31; ++j) {
            amr.push_back(static_cast<char>((i * 37 + j * 11 + 5) & 0xFF));
        }
    }
    const std::string raw = dir_.write("frames.amr", amr);
    const std::string file = make("speech.3gp", "-i " + raw + " -c copy");
    Played played;
    play(file, &played);
    EXPECT_EQ(played.rate, 8000u);
    EXPECT_EQ(played.channels, 1);
    EXPECT_NEAR(played.duration, 1000, 40);
    const std::vector<int16_t> got = as_samples(played.pcm);
    const std::vector<int16_t> want = as_samples(referencePcm(file, 1));
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 320.0);
    EXPECT_LT(aligned_error(got, want, want.size() / 3, 2000, 320), 2.0);
}

// Linear PCM in WAV (8-bit unsigned, 16-bit and 24-bit little-endian, what the audio render
// takes) plays its samples and nothing else: the PCM at the sink is ffmpeg's decoding to 16 bits
// sample for sample (no header bytes), at the stream's rate and channel count, for as long as
// the file states. A raw AMR file (also read by the demuxer of every other container) plays as
// ffmpeg decodes it.
struct PcmCase {
    const char* name;
    const char* args;
    uint32_t rate;
    int channels;
    int duration;
};
const PcmCase kPcmCases[] = {
    {"u8.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1.5 -ac 1 -c:a pcm_u8",
        8000, 1, 1500},
    {"s16.wav",
        "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=1.5 -ac 2 -c:a pcm_s16le "
        "-metadata title=Shore",
        44100, 2, 1500},
    {"s24.wav",
        "-f lavfi -i sine=frequency=1000:sample_rate=16000:duration=1.5 -ac 1 -c:a pcm_s24le",
        16000, 1, 1500},
};

class FrontMediaPcm : public FrontMedia, public ::testing::WithParamInterface<PcmCase> { };

TEST_P(FrontMediaPcm, LinearPcmReachesTheSinkAsFfmpegDecodesIt)
{
    const PcmCase& c = GetParam();
    const std::string file = make(c.name, c.args);
    Played played;
    play(file, &played);
    EXPECT_EQ(played.rate, c.rate);
    EXPECT_EQ(played.channels, c.channels);
    EXPECT_EQ(played.duration, c.duration);
    const std::string want = referencePcm(file, c.channels);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(played.pcm.size(), want.size());
    EXPECT_TRUE(played.pcm == want) << "the played PCM is not ffmpeg's decoding";
}

INSTANTIATE_TEST_SUITE_P(Files, FrontMediaPcm, ::testing::ValuesIn(kPcmCases), row_name<PcmCase>);

TEST_F(FrontMedia, RawAmrFileReachesTheSinkAsFfmpegDecodesIt)
{
    std::string amr = "#!AMR\n";
    for (int i = 0; i < 50; ++i) {
        amr.push_back('\x3c'); // frame type 7 (12.2 kbit/s), quality bit set
        for (int j = 0; j < 31; ++j) {
            amr.push_back(static_cast<char>((i * 37 + j * 11 + 5) & 0xFF));
        }
    }
    const std::string file = dir_.write("frames.amr", amr);
    Played played;
    play(file, &played);
    EXPECT_EQ(played.rate, 8000u);
    EXPECT_EQ(played.channels, 1);
    EXPECT_NEAR(played.duration, 1000, 40);
    const std::vector<int16_t> got = as_samples(played.pcm);
    const std::vector<int16_t> want = as_samples(referencePcm(file, 1));
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 320.0);
    EXPECT_LT(aligned_error(got, want, want.size() / 3, 2000, 320), 2.0);
}

// PCM the audio render cannot take is never played as noise. 32-bit integer samples reach the
// render, which refuses them (its unsupported-sample-size error, -5, as a media error) and
// writes nothing; float, big-endian (here in Matroska) and companded samples are refused at prepare with the
// builder's unsupported-audio code.
TEST_F(FrontMedia, PcmTheRenderCannotTakeIsRefused)
{
    const std::string s32
        = make("s32.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -ac 1 -c:a pcm_s32le");
    {
        const std::string pcm = dir_.file("s32.pcm");
        Framework framework;
        sp<TarselPlayer> player = preparedPlayer(s32, new FileAudioSink(pcm), &framework);
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->start(), 0);
        ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_ERROR); }, 20s));
        EXPECT_EQ(std::get<2>(framework.first(MEDIA_ERROR)), -5);
        EXPECT_EQ(player->reset(), 0);
        EXPECT_EQ(readFile(pcm).size(), 0u) << "32-bit samples were played";
    }
    const struct {
        const char* name;
        const char* args;
    } refused[] = {
        {"f32.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -ac 1 -c:a pcm_f32le"},
        {"be.mka", "-f lavfi -i sine=sample_rate=8000:duration=1 -ac 1 -c:a pcm_s16be -f matroska"},
        {"alaw.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -ac 1 -c:a pcm_alaw"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string file = make(r.name, r.args);
        zjx::testing::LogCapture log;
        Framework framework;
        sp<TarselPlayer> player = new TarselPlayer();
        player->setNotifyCallback(&framework, &Framework::notify);
        const std::string pcm = dir_.file(std::string(r.name) + ".pcm");
        player->setAudioSink(new FileAudioSink(pcm));
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
        close(fd);
        ASSERT_EQ(player->prepareAsync(), 0);
        EXPECT_TRUE(log.wait_for("audio codec 1 fail", 20s));
        EXPECT_EQ(player->reset(), 0);
        EXPECT_FALSE(framework.has(MEDIA_PREPARED));
        EXPECT_EQ(readFile(pcm).size(), 0u);
    }
}

// Video with and without sound: every picture reaches the surface as RGB565, the first equals
// ffmpeg's decoding converted to RGB565 within one step of each channel, and the sound is
// ffmpeg's. Each file is a case of its own.
struct VideoCase {
    const char* name;
    const char* args;
    int w;
    int h;
    size_t frames;
    bool audio;
    bool linearPcm; // the sound is linear PCM: ffmpeg's decoding sample for sample
};
const VideoCase kVideoCases[] = {
    {"clip.3gp",
        "-f lavfi -i testsrc2=size=176x144:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=500:sample_rate=16000:duration=1 -c:v h263 -c:a aac -ac 1 "
        "-shortest",
        176, 144, 10, true, false},
    {"clip.mp4", "-f lavfi -i testsrc2=size=160x120:rate=15:duration=1 -c:v mpeg4 -an", 160, 120,
        15, false, false},
    {"avc.mp4",
        "-f lavfi -i testsrc2=size=128x96:rate=12:duration=1 -f lavfi -i "
        "sine=frequency=300:sample_rate=44100:duration=1 -c:v libx264 -profile:v "
        "baseline -bf 0 -pix_fmt yuv420p -c:a aac -ac 2 -shortest",
        128, 96, 12, true, false},
    {"clip.avi",
        "-f lavfi -i testsrc2=size=176x144:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=440:sample_rate=22050:duration=1 -c:v mpeg4 -c:a libmp3lame -ac 1 "
        "-shortest",
        176, 144, 10, true, false},
    {"pcm.avi",
        "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=600:sample_rate=16000:duration=1 -c:v mpeg4 -c:a pcm_s16le -ac 1 "
        "-shortest",
        160, 120, 10, true, true},
};

class FrontMediaVideo : public FrontMedia, public ::testing::WithParamInterface<VideoCase> { };

TEST_P(FrontMediaVideo, VideoPicturesReachTheSurfaceAsFfmpegDecodesThem)
{
    {
        const VideoCase& c = GetParam();
        const std::string file = make(c.name, c.args);
        Played played;
        play(file, &played);
        EXPECT_EQ(played.frames.size(), c.frames);
        EXPECT_EQ(played.width, static_cast<uint32_t>(c.w));
        EXPECT_EQ(played.height, static_cast<uint32_t>(c.h));
        EXPECT_EQ(played.size, std::make_tuple(int(MEDIA_SET_VIDEO_SIZE), c.w, c.h));
        EXPECT_NEAR(played.duration, 1000, 150);
        ASSERT_FALSE(played.frames.empty());
        const std::string want = referencePicture(file, c.w, c.h);
        ASSERT_EQ(played.frames[0].size(), want.size());
        EXPECT_LE(worst_channel(played.frames[0], want), 1);
        if (c.audio) {
            const int channels = played.channels;
            const std::vector<int16_t> got = as_samples(played.pcm);
            const std::vector<int16_t> ref = as_samples(referencePcm(file, channels));
            EXPECT_LT(aligned_error(got, ref, ref.size() / 3, 2048, 2 * 2048 * channels), 2.0);
            if (c.linearPcm) {
                EXPECT_TRUE(got == ref) << "the played PCM is not the file's samples";
            }
        } else {
            EXPECT_TRUE(played.pcm.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FrontMediaVideo, ::testing::ValuesIn(kVideoCases), row_name<VideoCase>);

} // namespace

namespace {

// Bad input: a file cut before its index cannot be prepared and says so (no hang); a stream
// with garbage in its middle still plays to its end.
TEST_F(FrontMedia, TruncatedAndCorruptFilesEndCleanly)
{
    const std::string whole
        = make("whole.mp4", "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4 -an");
    std::string bytes = readFile(whole);
    const std::string cut = dir_.write("cut.mp4", bytes.substr(0, bytes.size() / 2));
    {
        Framework framework;
        sp<TarselPlayer> player = new TarselPlayer();
        player->setNotifyCallback(&framework, &Framework::notify);
        player->setAudioSink(new FileAudioSink(dir_.file("cut.pcm")));
        const int fd = open(cut.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
        close(fd);
        ASSERT_EQ(player->prepareAsync(), 0);
        EXPECT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_ERROR); }, 20s));
        EXPECT_FALSE(framework.has(MEDIA_PREPARED));
        EXPECT_NE(player->start(), 0);
        EXPECT_EQ(player->reset(), 0);
    }

    const std::string mp3 = make("noisy.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 1 -c:a libmp3lame");
    bytes = readFile(mp3);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 600; ++i) {
        bytes[i] = static_cast<char>((i * 131) & 0xFF);
    }
    const std::string noisy = dir_.write("noisy2.mp3", bytes);
    Played played;
    play(noisy, &played);
    EXPECT_EQ(played.rate, 44100u);
    // Most of the second survives the damaged frames.
    EXPECT_GT(played.pcm.size(), 44100u * 2 / 2);
}

// A stream no decoder of the graphs takes (FLAC audio in MP4) is refused at prepare with the
// builder's unsupported-audio code, which the engine reports to no one (the framework may try
// another player); a reset then ends the prepare without a hang.
TEST_F(FrontMedia, UnsupportedAudioCodingIsRefusedAtPrepare)
{
    const std::string file
        = make("flac.mp4", "-f lavfi -i sine=duration=1 -c:a flac -strict -2 -f mp4");
    zjx::testing::LogCapture log;
    Framework framework;
    sp<TarselPlayer> player = new TarselPlayer();
    player->setNotifyCallback(&framework, &Framework::notify);
    player->setAudioSink(new FileAudioSink(dir_.file("flac.pcm")));
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd);
    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_TRUE(log.wait_for("audio codec 1 fail", 20s));
    EXPECT_EQ(player->reset(), 0); // waits for the refused prepare to finish
    EXPECT_FALSE(framework.has(MEDIA_PREPARED));
    EXPECT_FALSE(framework.has(MEDIA_ERROR));
}

// The threads of the process that the kernel shows running or ready to run, the caller aside.
std::vector<std::string> runnable_threads()
{
    std::vector<std::string> out;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return {"(no /proc/self/task)"};
    }
    const std::string self = std::to_string(gettid());
    while (dirent* e = readdir(tasks)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        std::ifstream in("/proc/self/task/" + tid + "/stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R') {
            out.push_back(stat.substr(0, end + 1));
        }
    }
    closedir(tasks);
    return out;
}

// An audio sink that holds the player's first write until the test lets it go, as a device
// that is not ready holds its writer (bounded: it lets go by itself after 20 s).
class HeldSink : public MediaPlayerBase::AudioSink {
public:
    bool ready() const override { return true; }
    int open(uint32_t, int, int, int, AudioCallback, void*) override { return 0; }
    void start() override { }
    ssize_t write(const void*, size_t size) override
    {
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        c.notify_all();
        c.wait_for(lock, 20s, [&] { return released; });
        return static_cast<ssize_t>(size);
    }
    void stop() override { }
    void flush() override { }
    void pause() override { }
    void close() override { }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        c.notify_all();
    }
    bool held()
    {
        std::lock_guard<std::mutex> lock(m);
        return holding;
    }

    std::mutex m;
    std::condition_variable c;
    bool holding = false;
    bool released = false;
};

// While the audio device holds the player's write, every buffer is out of the demuxer's hands
// and its buffer thread waits for one to come back: it must sleep, also once its bounded wait
// has run out (the core's own timed wait leaves its semaphore below zero then, and a thread
// waiting on it again spins).
TEST_F(FrontMedia, DemuxerSleepsWhileTheSinkHoldsTheStream)
{
    const std::string file = make("held.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a libmp3lame");
    Framework framework;
    sp<HeldSink> sink = new HeldSink();
    sp<TarselPlayer> player = preparedPlayer(file, sink, &framework);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->start(), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return sink->held(); }, 20s));
    // The demuxer's wait runs out after 20 ms: a spinning thread stays runnable from then on,
    // a sleeping one shows asleep at once.
    std::vector<std::string> busy;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            busy = runnable_threads();
            return busy.empty() && std::chrono::steady_clock::now() - start > 200ms;
        },
        5s))
        << "still running: " << (busy.empty() ? "" : busy.front());
    sink->release();
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return framework.has(MEDIA_PLAYBACK_COMPLETE) || framework.has(MEDIA_ERROR); }, 30s));
    EXPECT_FALSE(framework.has(MEDIA_ERROR));
    EXPECT_EQ(player->stop(), 0);
    EXPECT_EQ(player->reset(), 0);
}

// A file inside a larger one (as an application's packaged media is handed over): the range
// alone is played.
TEST_F(FrontMedia, DescriptorRangeInsideALargerFilePlaysOnlyThatRange)
{
    const std::string mp3 = make("inner.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a libmp3lame");
    const std::string inner = readFile(mp3);
    const std::string outer
        = dir_.write("outer.bin", std::string(4000, '\x5a') + inner + std::string(3000, '\0'));
    Framework framework;
    const std::string pcm = dir_.file("range.pcm");
    sp<FileAudioSink> sink = new FileAudioSink(pcm);
    sp<TarselPlayer> player = new TarselPlayer();
    player->setNotifyCallback(&framework, &Framework::notify);
    player->setAudioSink(sink);
    const int fd = open(outer.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(player->setDataSource(fd, 4000, static_cast<int64_t>(inner.size())), 0);
    close(fd);
    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_PREPARED); }, 20s));
    ASSERT_EQ(player->start(), 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return framework.has(MEDIA_PLAYBACK_COMPLETE); }, 20s));
    EXPECT_EQ(player->reset(), 0);
    const std::vector<int16_t> got = as_samples(readFile(pcm));
    const std::vector<int16_t> want = as_samples(referencePcm(mp3, 2));
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 8192.0);
    EXPECT_LT(aligned_error(got, want, want.size() / 3, 4096, 8192), 2.0);
}

// A seek while playing lands where asked and the stream still ends once.
TEST_F(FrontMedia, SeekWhilePlayingCompletesAndPlaysOn)
{
    const std::string file = make("long.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a libmp3lame");
    Framework framework;
    const std::string pcm = dir_.file("seek.pcm");
    sp<FileAudioSink> sink = new FileAudioSink(pcm);
    sp<TarselPlayer> player = preparedPlayer(file, sink, &framework);
    ASSERT_NE(player, nullptr);
    int duration = 0;
    EXPECT_EQ(player->getDuration(&duration), 0);
    EXPECT_NEAR(duration, 3000, 100);
    ASSERT_EQ(player->start(), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return sink->bytesWritten() > 0; }, 10s));
    ASSERT_EQ(player->seekTo(2500), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_SEEK_COMPLETE); }, 10s));
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return framework.has(MEDIA_PLAYBACK_COMPLETE); }, 20s));
    int position = 0;
    EXPECT_EQ(player->getCurrentPosition(&position), 0);
    EXPECT_GE(position, 2500);
    EXPECT_LE(position, 3100);
    // Less than the whole three seconds was played: the seek skipped ahead.
    EXPECT_LT(sink->bytesWritten(), 3u * 44100 * 4);
    EXPECT_FALSE(framework.has(MEDIA_ERROR));
    EXPECT_EQ(player->reset(), 0);
}

} // namespace
