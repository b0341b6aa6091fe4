// Acceptance of the installed media engine (out/lib/libtarselplayer.so), loaded the way the
// phone's media framework loads it: the library is opened by path, the framework asks it which
// sources it plays and constructs its player and recorder through their exported constructors,
// then drives them through the framework's interfaces alone. Every format the engine claims
// plays to an audio sink and a surface of the test's own, the PCM checked against ffmpeg's
// decoding of the same file (exactly for linear PCM, within the codecs' rounding otherwise) and
// the first picture against ffmpeg's; a recording is read back by ffprobe.
#include "adif_reference.h"
#include "pcm_compare.h"
#include "private_system.h"
#include "tarsel_player.h"
#include "tarsel_recorder.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <tuple>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBellagio = "/usr/lib/x86_64-linux-gnu/libomxil-bellagio0";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string output_of(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// The installed library and what the framework takes from it by name.
struct Engine {
    std::unique_ptr<zjx::testing::InstalledLibrary> library; // loaded for the whole program
    const void* handle = nullptr; // set once the library and its symbols were found
    void (*newPlayer)(void*) = nullptr;
    void (*newRecorder)(void*) = nullptr;
    int (*usesFd)(const void*, int, int64_t, int64_t) = nullptr;
    const void* mediaTypeVtable = nullptr;
    uint64_t (*soundReadUs)() = nullptr; // the microphone stand-in the library records from
};
Engine g_engine;

// The private root with the installed configuration, the OMX registry of Bellagio's components
// and the installed ones, and the library opened: once, before the first test.
class InstalledEngine : public ::testing::Environment {
public:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/libtarselplayer.so");
        ZJX_REQUIRE_INSTALLED(components, "lib/omx/libzjxomx.so");
        ZJX_REQUIRE_INSTALLED(etc, "etc/tarselgraph_component.cfg");
        ZJX_REQUIRE_TOOL(omxregister, "omxregister-bellagio", "libomxil-bellagio-bin");
        const std::string error = enter_private_system();
        ASSERT_TRUE(error.empty()) << "private mount namespace: " << error;
        const std::string etcDir = etc.substr(0, etc.rfind('/'));
        for (const char* name :
            {"tarsel_omxcore.cfg", "tarselgraph_component.cfg", "tarselgraph_connect_pcmonly.cfg",
                "tarselgraph_connect_audioonly.cfg", "tarselgraph_connect_videoonly.cfg",
                "tarselgraph_connect_audiovideo.cfg", "tarselgraph_connect_pcmvideo.cfg",
                "tarselgraph_connect_recorder.cfg", "tarselgraph_connect_recorder_audioonly.cfg",
                "tarselgraph_connect_recorder_videoonly.cfg"}) {
            const std::string content = read_file(etcDir + "/" + name);
            ASSERT_FALSE(content.empty()) << name << " is not installed in " << etcDir;
            ASSERT_TRUE(write_private_file(std::string("/system/etc/") + name, content)) << name;
        }
        static zjx::testing::ScratchDir registryDir("omx-registry");
        const std::string registry = registryDir.file("bellagio-registry");
        const std::string cmd = "env -u LD_PRELOAD OMX_BELLAGIO_REGISTRY=" + registry + " "
            + omxregister + " " + kBellagio + ":" + components.substr(0, components.rfind('/'))
            + " > /dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        ASSERT_NE(read_file(registry).find("OMX.zjx.av.demuxer"), std::string::npos);
        setenv("OMX_BELLAGIO_REGISTRY", registry.c_str(), 1);
        // The core and its component libraries stay mapped after the engine closes them, so
        // what they keep to the end is reported (and suppressed) under their names.
        for (const std::string& lib : {std::string("libomxil-bellagio.so.0"),
                 std::string(kBellagio) + "/libomxaudio_effects.so",
                 std::string(kBellagio) + "/libomxclocksrc.so",
                 std::string(kBellagio) + "/libomxvideosched.so", components}) {
            (void)dlopen(lib.c_str(), RTLD_NOW | RTLD_NODELETE);
        }
        g_engine.library = std::make_unique<zjx::testing::InstalledLibrary>(
            library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        ASSERT_TRUE(g_engine.library->loaded()) << g_engine.library->error();
        g_engine.library->keep();
        g_engine.handle = g_engine.library->handle();
        auto find = [](const char* symbol) {
            void* at = g_engine.library->get<void>(symbol);
            EXPECT_NE(at, nullptr) << symbol;
            return at;
        };
        g_engine.newPlayer
            = reinterpret_cast<void (*)(void*)>(find("_ZN7android12TarselPlayerC1Ev"));
        g_engine.newRecorder
            = reinterpret_cast<void (*)(void*)>(find("_ZN7android14TarselRecorderC1Ev"));
        g_engine.usesFd = reinterpret_cast<int (*)(const void*, int, int64_t, int64_t)>(
            find("_ZN15TarselMediaType16bUseTarselPlayerEill"));
        g_engine.mediaTypeVtable = find("_ZTV15TarselMediaType");
        g_engine.soundReadUs = reinterpret_cast<uint64_t (*)()>(
            dlsym(RTLD_DEFAULT, "_ZN7android11AudioRecord11soundReadUsEv"));
        ASSERT_NE(g_engine.soundReadUs, nullptr) << "the installed stand-in's microphone";
    }
};

const ::testing::Environment* const kInstalled
    = ::testing::AddGlobalTestEnvironment(new InstalledEngine());

// The framework's question before it makes a player: does this engine play the range?
bool engine_takes(int fd)
{
    // TarselMediaType keeps no fields: an object is its table pointer, as the library lays it.
    const void* object[1] = {static_cast<const char* const*>(g_engine.mediaTypeVtable) + 2};
    const int64_t length = lseek(fd, 0, SEEK_END);
    return g_engine.usesFd(object, fd, 0, length) != 0;
}

sp<MediaPlayerInterface> new_player()
{
    void* memory = ::operator new(sizeof(TarselPlayer));
    g_engine.newPlayer(memory);
    return static_cast<TarselPlayer*>(memory);
}

std::unique_ptr<MediaRecorderBase> new_recorder()
{
    void* memory = ::operator new(sizeof(TarselRecorder));
    g_engine.newRecorder(memory);
    return std::unique_ptr<MediaRecorderBase>(static_cast<TarselRecorder*>(memory));
}

// The framework's side: notifications, an audio sink that keeps what it is given, a surface
// that keeps the first picture.
struct Notes {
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
    static void notify(void* cookie, int msg, int a, int b)
    {
        auto* self = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->notes.emplace_back(msg, a, b);
    }
};

class KeptSink : public MediaPlayerBase::AudioSink {
public:
    bool ready() const override { return opened; }
    int open(uint32_t r, int c, int, int, AudioCallback, void*) override
    {
        std::lock_guard<std::mutex> lock(m);
        rate = r;
        channels = c;
        opened = true;
        return 0;
    }
    void start() override { }
    ssize_t write(const void* buffer, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m);
        pcm.append(static_cast<const char*>(buffer), size);
        return static_cast<ssize_t>(size);
    }
    void stop() override { }
    void flush() override { }
    void pause() override { }
    void close() override { opened = false; }

    std::mutex m;
    std::string pcm;
    uint32_t rate = 0;
    int channels = 0;
    bool opened = false;
};

class KeptSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap& buffers) override
    {
        std::lock_guard<std::mutex> lock(m);
        heap = buffers;
        return 0;
    }
    void postBuffer(ssize_t offset) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (frames++ == 0 && heap.heap != nullptr) {
            const auto* base = static_cast<const char*>(heap.heap->getBase()) + offset;
            first.assign(base, base + size_t{heap.w} * heap.h * 2);
        }
    }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }

    std::mutex m;
    BufferHeap heap;
    size_t frames = 0;
    std::string first;
};

// The largest difference of one 5/6/5 channel between two RGB565 pictures.
int worst_channel(const std::string& a, const std::string& b)
{
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const int p = static_cast<uint8_t>(a[i]) | (static_cast<uint8_t>(a[i + 1]) << 8);
        const int q = static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
        for (int d : {abs((p >> 11) - (q >> 11)), abs(((p >> 5) & 63) - ((q >> 5) & 63)),
                 abs((p & 31) - (q & 31))}) {
            worst = std::max(worst, d);
        }
    }
    return worst;
}

// One file of each format the engine plays, made with ffmpeg (or written, for AMR, which
// Debian's ffmpeg cannot encode).
struct Format {
    const char* name;
    const char* args; // ffmpeg's arguments; nullptr for the written AMR file
    uint32_t rate;
    int channels;
    bool exact;   // linear PCM: ffmpeg's decoding sample for sample
    size_t width; // 0: no video
    size_t height;
    size_t frames;
};
const Format kFormats[] = {
    {"u8.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a pcm_u8", 8000, 1,
        true, 0, 0, 0},
    {"s16.wav", "-f lavfi -i sine=frequency=500:sample_rate=44100:duration=1 -ac 2 -c:a pcm_s16le",
        44100, 2, true, 0, 0, 0},
    {"s24.wav", "-f lavfi -i sine=frequency=700:sample_rate=16000:duration=1 -c:a pcm_s24le", 16000,
        1, true, 0, 0, 0},
    {"tone.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a libmp3lame", 44100,
        2, false, 0, 0, 0},
    {"tone.aac", "-f lavfi -i sine=frequency=700:sample_rate=48000:duration=1 -c:a aac -f adts",
        48000, 1, false, 0, 0, 0},
    {"tone.m4a", "-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 -c:a aac", 22050, 1,
        false, 0, 0, 0},
    {"speech.amr", nullptr, 8000, 1, false, 0, 0, 0},
    {"clip.3gp",
        "-f lavfi -i testsrc2=size=176x144:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=500:sample_rate=16000:duration=1 -c:v h263 -c:a aac -shortest",
        16000, 1, false, 176, 144, 10},
    {"clip.mp4", "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4", 0, 0, false,
        160, 120, 10},
    {"avc.mp4",
        "-f lavfi -i testsrc2=size=128x96:rate=12:duration=1 -f lavfi -i "
        "sine=frequency=300:sample_rate=44100:duration=1 -c:v libx264 -profile:v baseline -bf 0 "
        "-pix_fmt yuv420p -c:a aac -ac 2 -shortest",
        44100, 2, false, 128, 96, 12},
    {"pcm.avi",
        "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=600:sample_rate=16000:duration=1 -c:v mpeg4 -c:a pcm_s16le -shortest",
        16000, 1, true, 160, 120, 10},
};

class PlayerAcceptance : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ffmpeg_ = ffmpeg;
        ASSERT_NE(g_engine.handle, nullptr);
    }
    std::string make(const std::string& name, const std::string& args)
    {
        const std::string out = dir_.file(name);
        const std::string cmd = ffmpeg_ + " -nostdin -loglevel error -y " + args + " " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }

    zjx::testing::ScratchDir dir_;
    std::string ffmpeg_;
};

TEST_P(PlayerAcceptance, PlaysAsFfmpegDecodes)
{
    const Format& f = GetParam();
    std::string file;
    if (f.args != nullptr) {
        file = make(f.name, f.args);
    } else {
        std::string amr = "#!AMR\n"; // fifty 12.2 kbit/s frames of a fixed pattern
        for (int i = 0; i < 50; ++i) {
            amr.push_back('\x3c');
            for (int j = 0; j < 31; ++j) {
                amr.push_back(static_cast<char>((i * 37 + j * 11 + 5) & 0xFF));
            }
        }
        file = dir_.write(f.name, amr);
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(engine_takes(fd)) << "the engine does not take " << f.name;

    Notes notes;
    sp<KeptSink> sink = new KeptSink();
    sp<KeptSurface> surface = new KeptSurface();
    sp<MediaPlayerInterface> player = new_player();
    ASSERT_EQ(player->initCheck(), 0);
    player->setNotifyCallback(&notes, &Notes::notify);
    player->setAudioSink(sink);
    ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd);
    ASSERT_EQ(player->setVideoSurface(surface), 0);
    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return notes.has(MEDIA_PREPARED) || notes.has(MEDIA_ERROR); }, 20s));
    ASSERT_FALSE(notes.has(MEDIA_ERROR));
    int duration = -1;
    EXPECT_EQ(player->getDuration(&duration), 0);
    EXPECT_NEAR(duration, 1000, 150);
    ASSERT_EQ(player->start(), 0);
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return notes.has(MEDIA_PLAYBACK_COMPLETE) || notes.has(MEDIA_ERROR); }, 30s));
    EXPECT_FALSE(notes.has(MEDIA_ERROR));
    EXPECT_EQ(player->stop(), 0);
    EXPECT_EQ(player->reset(), 0);
    player.clear();

    if (f.channels > 0) {
        std::lock_guard<std::mutex> lock(sink->m);
        EXPECT_EQ(sink->rate, f.rate);
        EXPECT_EQ(sink->channels, f.channels);
        const std::string want = read_file(make("ref.pcm",
            "-i " + file + " -vn -f s16le -acodec pcm_s16le -ac " + std::to_string(f.channels)));
        ASSERT_FALSE(want.empty());
        if (f.exact) {
            EXPECT_TRUE(sink->pcm == want) << "played " << sink->pcm.size() << " bytes of "
                                           << want.size() << ", not ffmpeg's samples";
        } else {
            // Within two codec frames of the length, and the same samples up to the
            // decoders' rounding once aligned (the encoders' delay may be kept or dropped).
            const std::vector<int16_t> got = as_samples(sink->pcm);
            const std::vector<int16_t> ref = as_samples(want);
            const long slack = 2 * 2048 * f.channels;
            EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(ref.size()),
                static_cast<double>(slack));
            EXPECT_LT(aligned_error(got, ref, ref.size() / 3, 2000, slack), 2.0);
        }
    }
    std::lock_guard<std::mutex> lock(surface->m);
    EXPECT_EQ(surface->frames, f.frames);
    if (f.width > 0) {
        EXPECT_EQ(surface->heap.w, f.width);
        EXPECT_EQ(surface->heap.h, f.height);
        const std::string yuv
            = make("ref.yuv", "-i " + file + " -frames:v 1 -f rawvideo -pix_fmt yuv420p");
        const std::string rgb = read_file(make("ref.rgb",
            "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(f.width) + "x"
                + std::to_string(f.height) + " -i " + yuv
                + " -sws_flags neighbor+accurate_rnd+bitexact -pix_fmt rgb565le -f rawvideo"));
        ASSERT_EQ(surface->first.size(), rgb.size());
        EXPECT_LE(worst_channel(surface->first, rgb), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerAcceptance, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<Format>& info) {
        std::string id;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            id += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return id;
    });

// Content the engine does not play is left to another player: the framework's question is
// answered no (Ogg), or the engine refuses it at prepare without a sound (a WAV of float
// samples), never playing noise.
TEST_F(PlayerAcceptance, RefusesWhatItDoesNotPlay)
{
    const std::string ogg = make("tone.ogg", "-f lavfi -i sine=duration=0.5 -c:a libvorbis");
    int fd = open(ogg.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(engine_takes(fd));
    close(fd);

    const std::string f32
        = make("f32.wav", "-f lavfi -i sine=sample_rate=8000:duration=0.5 -c:a pcm_f32le");
    fd = open(f32.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(engine_takes(fd)); // a WAV by its header
    Notes notes;
    sp<KeptSink> sink = new KeptSink();
    sp<MediaPlayerInterface> player = new_player();
    player->setNotifyCallback(&notes, &Notes::notify);
    player->setAudioSink(sink);
    ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd);
    EXPECT_NE(player->prepare(), 0);
    EXPECT_EQ(player->reset(), 0);
    player.clear();
    std::lock_guard<std::mutex> lock(sink->m);
    EXPECT_TRUE(sink->pcm.empty());
}

// A recording through the recorder the framework makes: a second of the microphone as a raw
// AMR file of each band, which ffprobe reads as such, as long as the recording ran.
TEST(RecorderAcceptance, RecordsAmrFilesFfprobeReads)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ASSERT_NE(g_engine.handle, nullptr);
    const struct {
        int format, encoder; // the framework's output format and audio encoder
        const char* head;
        const char* codec;
        const char* rate;
    } bands[] = {
        {3, 1, "#!AMR\n", "amr_nb", "8000"},
        {4, 2, "#!AMR-WB\n", "amr_wb", "16000"},
    };
    zjx::testing::ScratchDir dir("recording");
    for (const auto& b : bands) {
        SCOPED_TRACE(b.codec);
        const std::string path = dir.file(std::string("voice.") + b.codec);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::unique_ptr<MediaRecorderBase> r = new_recorder();
        ASSERT_EQ(r->init(), 0);
        ASSERT_EQ(r->setAudioSource(1), 0); // microphone
        ASSERT_EQ(r->setOutputFormat(b.format), 0);
        ASSERT_EQ(r->setAudioEncoder(b.encoder), 0);
        ASSERT_EQ(r->setOutputFile(fd, 0, 0), 0);
        ASSERT_EQ(r->prepare(), 0);
        const uint64_t from = g_engine.soundReadUs();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(r->start(), 0);
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return g_engine.soundReadUs() >= from + 1000000; }, 20s));
        ASSERT_EQ(r->stop(), 0);
        const double recorded
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r->reset(), 0);
        r.reset();
        close(fd);

        EXPECT_EQ(read_file(path).substr(0, strlen(b.head)), b.head);
        const std::string probed = output_of(ffprobe
            + " -v error -show_entries stream=codec_name,sample_rate,channels:format=format_name,"
              "duration -of default=nw=1 '"
            + path + "'");
        EXPECT_NE(probed.find("codec_name=" + std::string(b.codec) + "\n"), std::string::npos)
            << probed;
        EXPECT_NE(probed.find("sample_rate=" + std::string(b.rate) + "\n"), std::string::npos)
            << probed;
        EXPECT_NE(probed.find("channels=1\n"), std::string::npos) << probed;
        EXPECT_NE(probed.find("format_name=amr\n"), std::string::npos) << probed;
        const size_t at = probed.find("duration=");
        ASSERT_NE(at, std::string::npos) << probed;
        const double duration = atof(probed.c_str() + at + 9);
        EXPECT_GE(duration, 1.0 - 0.4);
        EXPECT_LE(duration, recorded + 0.4);
    }
}

// The same recorder writing the AAC ADIF format: an ADIF file whose header states the
// microphone's rate and channel, constant rate at the encoder's 48000 bits per second, and
// whose blocks FFmpeg's AAC decoder (set up from that header, as no FFmpeg tool reads ADIF)
// decodes to as long as the recording ran.
TEST(RecorderAcceptance, RecordsAnAdifFile)
{
    ASSERT_NE(g_engine.handle, nullptr);
    zjx::testing::ScratchDir dir("recording");
    const std::string path = dir.file("voice.aac");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::unique_ptr<MediaRecorderBase> r = new_recorder();
    ASSERT_EQ(r->init(), 0);
    ASSERT_EQ(r->setAudioSource(1), 0);
    ASSERT_EQ(r->setOutputFormat(5), 0); // AAC ADIF
    ASSERT_EQ(r->setAudioEncoder(3), 0); // AAC
    ASSERT_EQ(r->setOutputFile(fd, 0, 0), 0);
    ASSERT_EQ(r->prepare(), 0);
    const uint64_t from = g_engine.soundReadUs();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return g_engine.soundReadUs() >= from + 1000000; }, 20s));
    ASSERT_EQ(r->stop(), 0);
    const double recorded
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r->reset(), 0);
    r.reset();
    close(fd);

    const zjx::testing::AdifHeader h = zjx::testing::read_adif_header(path);
    ASSERT_TRUE(h.ok) << h.error;
    EXPECT_EQ(h.samplingIndex, 11); // 8000 Hz
    EXPECT_EQ(h.bitstreamType, 0);
    EXPECT_EQ(h.bitRate, 48000u);
    EXPECT_EQ(h.profile, 1); // LC
    EXPECT_EQ(h.frontElements, 1);
    EXPECT_FALSE(h.frontIsPair);
    const zjx::testing::AdifDecoded d = zjx::testing::decode_adif(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.sampleRate, 8000);
    EXPECT_EQ(d.channels, 1);
    const double seconds = static_cast<double>(d.pcm.size()) / 8000;
    EXPECT_GE(seconds, 1.0 - 0.4);
    EXPECT_LE(seconds, recorded + 0.4);
}

// The installed demo host (out/sim/player_demo_host) run as a developer runs it, recording one
// second in each output format with the encoders and settings given on its command line; ffprobe
// says what was written: the container (a 3GP file by its "3gp" major brand, an MPEG-4 file by
// another), each stream's codec, the picture size and the sound's rate and channels. FFmpeg
// reads no ADIF: that file's header is read by the tests' own reader.
TEST(RecorderAcceptance, DemoHostWritesTheOutputFormatAsked)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_INSTALLED(host, "sim/player_demo_host");
    ZJX_REQUIRE_INSTALLED(etc, "etc/tarselgraph_component.cfg");
    ASSERT_NE(g_engine.handle, nullptr) << "the OMX registry is made with the engine";
    const struct {
        const char* arguments;
        const char* format; // ffprobe's format name
        const char* brand;  // "3gp" for a 3GP file, "" for MPEG-4 or none
        const char* video;  // "codec WxH", or "" for none
        const char* audio;  // "codec rate channels"
    } cases[] = {
        {"--output-format 3gpp --video-encoder h263", "mov,mp4,m4a,3gp,3g2,mj2", "3gp",
            "h263 176x144", "aac 8000 1"},
        {"--output-format default --audio-encoder amr_nb --video-encoder mpeg4_sp --size 352x288",
            "mov,mp4,m4a,3gp,3g2,mj2", "3gp", "mpeg4 352x288", "amr_nb 8000 1"},
        {"--output-format mpeg4 --video-encoder h264 --size 320x240 --frame-rate 10 "
         "--sample-rate 16000 --video-bit-rate 256000",
            "mov,mp4,m4a,3gp,3g2,mj2", "", "h264 320x240", "aac 16000 1"},
        {"--output-format 2 --audio-encoder none --video-encoder 2", "mov,mp4,m4a,3gp,3g2,mj2", "",
            "h264 176x144", ""},
        {"--output-format 1 --audio-encoder none --video-encoder 1", "mov,mp4,m4a,3gp,3g2,mj2",
            "3gp", "h263 176x144", ""},
        {"--output-format amr_nb", "amr", "", "", "amr_nb 8000 1"},
        {"--output-format amr_wb --audio-bit-rate 23850", "amr", "", "", "amr_wb 16000 1"},
        {"--output-format aac_adts --sample-rate 16000 --channels 2", "aac", "", "", "aac 16000 2"},
    };
    const std::string etcDir = etc.substr(0, etc.rfind('/'));
    zjx::testing::ScratchDir dir("demo-recording");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string clip = dir.file("clip" + std::to_string(n++));
        const std::string run = "ZJX_BUILD_DIR='" + dir.path() + "' timeout 120 '" + host
            + "' --record-only " + c.arguments + " '" + etcDir + "' '" + clip + "' 1 2>'"
            + dir.file("stderr") + "'; echo status=$?";
        const std::string out = output_of(run);
        ASSERT_NE(out.find("status=0"), std::string::npos)
            << out << read_file(dir.file("stderr")).substr(0, 4000);
        const std::string probed = output_of(ffprobe
            + " -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,"
              "channels:format=format_name:format_tags=major_brand -of compact=p=0:nk=0 '"
            + clip + "'");
        EXPECT_NE(probed.find("format_name=" + std::string(c.format)), std::string::npos) << probed;
        const size_t brand = probed.find("major_brand=");
        if (c.brand[0] != '\0') {
            EXPECT_EQ(probed.substr(brand == std::string::npos ? 0 : brand + 12, 3), c.brand)
                << probed;
        } else if (brand != std::string::npos) {
            EXPECT_NE(probed.substr(brand + 12, 3), "3gp") << probed;
        }
        std::string video;
        std::string audio;
        std::istringstream lines(probed);
        for (std::string line; std::getline(lines, line);) {
            auto field = [&](const char* key) {
                const size_t at = line.find(std::string(key) + "=");
                return at == std::string::npos ? std::string()
                                               : line.substr(at + strlen(key) + 1,
                                                   line.find('|', at) == std::string::npos
                                                       ? std::string::npos
                                                       : line.find('|', at) - at - strlen(key) - 1);
            };
            if (field("codec_type") == "video") {
                video = field("codec_name") + " " + field("width") + "x" + field("height");
            } else if (field("codec_type") == "audio") {
                audio = field("codec_name") + " " + field("sample_rate") + " " + field("channels");
            }
        }
        EXPECT_EQ(video, c.video) << probed;
        EXPECT_EQ(audio, c.audio) << probed;
    }

    // ADIF: no FFmpeg tool reads it; its header (ISO 14496-3) read here.
    const std::string adif = dir.file("clip.adif");
    const std::string out = output_of("ZJX_BUILD_DIR='" + dir.path() + "' timeout 120 '" + host
        + "' --record-only --output-format aac_adif '" + etcDir + "' '" + adif
        + "' 1 2>/dev/null; echo status=$?");
    ASSERT_NE(out.find("status=0"), std::string::npos) << out;
    const zjx::testing::AdifHeader h = zjx::testing::read_adif_header(adif);
    ASSERT_TRUE(h.ok) << h.error;
    EXPECT_EQ(h.samplingIndex, 11); // 8000 Hz
    EXPECT_EQ(h.profile, 1);        // LC
}

// What the demo host refuses: a format that cannot hold the codec named ends the recording at
// prepare with status 1 and nothing recorded; bad arguments give the usage and status 2.
TEST(RecorderAcceptance, DemoHostRefusesWhatItCannotRecord)
{
    ZJX_REQUIRE_INSTALLED(host, "sim/player_demo_host");
    ZJX_REQUIRE_INSTALLED(etc, "etc/tarselgraph_component.cfg");
    ASSERT_NE(g_engine.handle, nullptr);
    const std::string etcDir = etc.substr(0, etc.rfind('/'));
    zjx::testing::ScratchDir dir("demo-recording");
    // Raw AMR holds no AAC; an MPEG-4 file no H.263 (only 3GP has its sample entry).
    for (const char* refused : {"--output-format amr_nb --audio-encoder aac",
             "--output-format mpeg4 --video-encoder h263"}) {
        const std::string clip = dir.file("clip");
        const std::string out = output_of("ZJX_BUILD_DIR='" + dir.path() + "' timeout 120 '" + host
            + "' --record-only " + refused + " '" + etcDir + "' '" + clip + "' 1 2>'"
            + dir.file("stderr") + "'; echo status=$?");
        EXPECT_NE(out.find("status=1"), std::string::npos) << refused << ": " << out;
        EXPECT_NE(read_file(dir.file("stderr")).find("prepare answered"), std::string::npos)
            << refused;
        EXPECT_EQ(read_file(clip).size(), 0u) << refused;
    }
    for (const char* bad : {"--output-format mkv", "--audio-encoder opus", "--size 176",
             "--frame-rate x", "--audio-encoder none --video-encoder none", ""}) {
        const std::string run = output_of("'" + host + "' --record-only " + bad + " '" + etcDir
            + "' 2>'" + dir.file("usage") + "'; echo status=$?");
        EXPECT_NE(run.find("status=2"), std::string::npos) << bad << ": " << run;
        const std::string usage = read_file(dir.file("usage"));
        for (const char* option :
            {"--output-format", "--audio-encoder", "--video-encoder", "--sample-rate", "--channels",
                "--audio-bit-rate", "--video-bit-rate", "--size", "--frame-rate", "SECONDS"}) {
            EXPECT_NE(usage.find(option), std::string::npos) << bad << ": " << option;
        }
    }
}

} // namespace
