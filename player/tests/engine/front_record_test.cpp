// The media recorder front on the real OMX core, end to end: the simulated camera and
// microphone recorded through our sources, encoders and muxer, the file checked with ffprobe
// (streams, codecs, sizes, rates, duration) and decoded by ffmpeg without an error.
#include "adif_reference.h"
#include "omx_fixture.h"
#include "tarsel_recorder.h"

#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <camera/Camera.h>
#include <media/AudioRecord.h>
#include <surface/ISurface.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

class NoSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap&) override { return 0; }
    void postBuffer(ssize_t) override { }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
};

// Output of a command (stdout and stderr) and its exit status.
struct Ran {
    std::string out;
    int status = -1;
};

Ran run(const std::string& command)
{
    Ran r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        r.out.append(chunk.data(), n);
    }
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What ffprobe tells of a file: one map per stream and the container's duration.
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    double duration = -1;
    std::string brand;
    std::string format; // ffprobe's demuxer names
    const std::map<std::string, std::string>* stream(const std::string& type) const
    {
        for (const auto& s : streams) {
            if (s.count("codec_type") != 0 && s.at("codec_type") == type) {
                return &s;
            }
        }
        return nullptr;
    }
};

Probe probe(const std::string& ffprobe, const std::string& path)
{
    Probe p;
    Ran r = run(ffprobe + " -v error -show_entries "
        + "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames,"
        + "start_time:" + "format=format_name,duration:format_tags=major_brand -count_frames "
        + "-of default=nw=0 '" + path + "'");
    std::map<std::string, std::string>* current = nullptr;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        end = end == std::string::npos ? r.out.size() : end;
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line == "[STREAM]") {
            p.streams.emplace_back();
            current = &p.streams.back();
        } else if (line == "[/STREAM]") {
            current = nullptr;
        } else if (line.rfind("duration=", 0) == 0 && current == nullptr) {
            p.duration = atof(line.c_str() + 9);
        } else if (line.rfind("format_name=", 0) == 0 && current == nullptr) {
            p.format = line.substr(12);
        } else if (line.rfind("TAG:major_brand=", 0) == 0 && current == nullptr) {
            p.brand = line.substr(16);
        } else if (current != nullptr && line.find('=') != std::string::npos) {
            (*current)[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return p;
}

// The framework's values for one recording.
struct RecordSetup {
    bool audio = true;
    bool video = true;
    int format = 1;
    int audioEncoder = 3;
    int videoEncoder = 1;
    int width = 176;
    int height = 144;
    int fps = 15;
    const char* parameters = nullptr;
};

class FrontRecord : public OmxGraphTest {
protected:
    void SetUp() override
    {
        OmxGraphTest::SetUp();
        ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ffprobe_ = ffprobe;
        ffmpeg_ = ffmpeg;
    }

    using Setup = RecordSetup;

    // Configures a recording into fd, up to prepare; false (with a failure) when a step did
    // not answer 0.
    bool configure(MediaRecorderBase& r, const Setup& s, const sp<Camera>& camera, int fd)
    {
        bool ok = true;
        auto step = [&](const char* what, int result) {
            EXPECT_EQ(result, 0) << what;
            ok = ok && result == 0;
        };
        step("init", r.init());
        if (s.video) {
            step("setCamera", r.setCamera(camera->remote()));
            step("setVideoSource", r.setVideoSource(1));
            step("setPreviewSurface", r.setPreviewSurface(new NoSurface()));
        }
        if (s.audio) {
            step("setAudioSource", r.setAudioSource(1));
        }
        step("setOutputFormat", r.setOutputFormat(s.format));
        if (s.audio) {
            step("setAudioEncoder", r.setAudioEncoder(s.audioEncoder));
        }
        if (s.video) {
            step("setVideoEncoder", r.setVideoEncoder(s.videoEncoder));
            step("setVideoSize", r.setVideoSize(s.width, s.height));
            step("setVideoFrameRate", r.setVideoFrameRate(s.fps));
        }
        step("setOutputFile", r.setOutputFile(fd, 0, 0));
        if (s.parameters != nullptr) {
            step("setParameters", r.setParameters(String8(s.parameters)));
        }
        return ok;
    }

    // Configures, prepares and starts a recording into fd.
    bool begin(MediaRecorderBase& r, const Setup& s, const sp<Camera>& camera, int fd)
    {
        if (!configure(r, s, camera, fd)) {
            return false;
        }
        const int prepared = r.prepare();
        EXPECT_EQ(prepared, 0) << "prepare";
        const int started = r.start();
        EXPECT_EQ(started, 0) << "start";
        return prepared == 0 && started == 0;
    }

    // Lets the recording run: with a camera until it delivered this many frames (its own clock
    // paces them), without one until the microphone gave this much sound (paced likewise).
    static void record(const sp<Camera>& camera, int frames, std::chrono::milliseconds sound)
    {
        if (camera != nullptr) {
            ASSERT_TRUE(
                zjx::testing::wait_until([&] { return camera->framesDelivered() >= frames; }, 20s));
            return;
        }
        const uint64_t until = AudioRecord::soundReadUs()
            + static_cast<uint64_t>(std::chrono::microseconds(sound).count());
        ASSERT_TRUE(
            zjx::testing::wait_until([&] { return AudioRecord::soundReadUs() >= until; }, 20s));
    }

    // ffmpeg decodes the whole file without a complaint.
    void expectDecodes(const std::string& path)
    {
        Ran r = run(ffmpeg_ + " -nostdin -v error -xerror -i '" + path
            + "' -fps_mode passthrough -enc_time_base -1 -f null -");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
    }

    // An ADIF file of one mono AAC stream at this rate: the header states the rate's index, one
    // single channel element, constant rate at the bit rate the recording graph gives the AAC
    // encoder (48000, whatever the audio bit rate parameter), and FFmpeg's decoder, set up from
    // that header, decodes every block to as long as the recording ran.
    static void expectAdif(const std::string& path, int rate, double asked, double recorded)
    {
        const zjx::testing::AdifHeader h = zjx::testing::read_adif_header(path);
        ASSERT_TRUE(h.ok) << h.error;
        const int indexes[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000,
            11025, 8000, 7350};
        ASSERT_GE(h.samplingIndex, 0);
        ASSERT_LT(h.samplingIndex, 13);
        EXPECT_EQ(indexes[h.samplingIndex], rate);
        EXPECT_EQ(h.bitstreamType, 0);
        EXPECT_EQ(h.bitRate, 48000u);
        EXPECT_EQ(h.profile, 1); // LC
        EXPECT_EQ(h.frontElements, 1);
        EXPECT_FALSE(h.frontIsPair);
        const zjx::testing::AdifDecoded d = zjx::testing::decode_adif(path);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.sampleRate, rate);
        EXPECT_EQ(d.channels, 1);
        const double seconds = static_cast<double>(d.pcm.size()) / rate;
        EXPECT_GE(seconds, asked - 0.4);
        EXPECT_LE(seconds, recorded + 0.4);
    }

    std::string ffprobe_;
    std::string ffmpeg_;
};

// Every output format and encoder the front lets the framework choose, recorded for about a
// second: the streams ffprobe finds, their parameters, and the duration within 0.4 s of the time
// recorded (sources start and stop a little apart), and the container asked for: 3GP (also for
// the default and the formats the recorder passes on as no container), MP4, raw AMR files
// ("#!AMR\n" first for narrow band, "#!AMR-WB\n" for wide band), ADTS AAC and ADIF AAC (which no
// FFmpeg tool reads: its header is read by a reader of the tests' own and its blocks decoded by
// FFmpeg's decoder, see adif_reference.h). AMR is recorded as
// asked (narrow band at 8 kHz, wide band at 16 kHz whatever the microphone's rate), by the encoder
// component the configuration names for it. Each row is a case of its own.
struct FormatCase {
    const char* name;
    const char* container; // "3gp", "mp4", "amr", "awb", "adts" or "adif"
    RecordSetup setup;
    const char* audioCodec; // nullptr: no audio stream
    const char* audioRate;
    const char* videoCodec; // nullptr: no video stream
};
const FormatCase kFormatCases[] = {
    {"3gpp amr-nb h263", "3gp", {true, true, 1, 1, 1, 176, 144, 15, nullptr}, "amr_nb", "8000",
        "h263"},
    {"mpeg4 aac mpeg4-sp 16 kHz", "mp4",
        {true, true, 2, 3, 3, 320, 240, 30, "audio-param-sampling-rate=16000"}, "aac", "16000",
        "mpeg4"},
    {"default default h264", "3gp", {true, true, 0, 0, 2, 352, 288, 15, nullptr}, "aac", "8000",
        "h264"},
    {"3gpp amr-wb mpeg4 vga", "3gp", {true, true, 1, 2, 0, 640, 480, 10, nullptr}, "amr_wb",
        "16000", "mpeg4"},
    {"amr-wb audio alone from 44.1 kHz", "awb",
        {true, false, 4, 2, 0, 0, 0, 0, "audio-param-sampling-rate=44100"}, "amr_wb", "16000",
        nullptr},
    {"amr-nb audio alone from 16 kHz", "amr",
        {true, false, 3, 1, 0, 0, 0, 0, "audio-param-sampling-rate=16000"}, "amr_nb", "8000",
        nullptr},
    {"aac adts audio alone 44.1 kHz", "adts",
        {true, false, 6, 3, 0, 0, 0, 0, "audio-param-sampling-rate=44100"}, "aac", "44100",
        nullptr},
    {"aac adif audio alone", "adif", {true, false, 5, 3, 0, 0, 0, 0, nullptr}, "aac", "8000",
        nullptr},
    {"aac adif audio alone 44.1 kHz", "adif",
        {true, false, 5, 0, 0, 0, 0, 0, "audio-param-sampling-rate=44100"}, "aac", "44100",
        nullptr},
    {"mpeg4 container audio alone", "mp4", {true, false, 2, 3, 0, 0, 0, 0, nullptr}, "aac", "8000",
        nullptr},
    {"video alone h263 cif", "3gp", {false, true, 1, 0, 1, 352, 288, 15, nullptr}, nullptr, nullptr,
        "h263"},
    // The size and duration limits are kept, not enforced: the recording runs its course.
    {"limits kept", "3gp",
        {true, true, 1, 3, 3, 176, 144, 15, "max-filesize=2048;max-duration=200"}, "aac", "8000",
        "mpeg4"},
};

class FrontRecordFormats : public FrontRecord, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(FrontRecordFormats, FormatsAndEncodersGiveTheStreamsAsked)
{
    const FormatCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const Setup& s = c.setup;
    const std::string path = dir_.file("rec.3gp");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    sp<Camera> camera = s.video ? Camera::connect(0) : nullptr;
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    ASSERT_TRUE(begin(*r, s, camera, fd));
    const auto started = std::chrono::steady_clock::now();
    record(camera, s.fps, 1000ms);
    const double asked
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r->stop(), 0);
    const double recorded
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int delivered = camera != nullptr ? camera->framesDelivered() : 0;
    EXPECT_EQ(r->reset(), 0);
    r.reset();
    close(fd);

    const std::string container = c.container;
    if (container == "adif") {
        expectAdif(path, atoi(c.audioRate), asked, recorded);
        return;
    }
    const Probe p = probe(ffprobe_, path);
    EXPECT_EQ(p.streams.size(), size_t(c.audioCodec != nullptr) + (c.videoCodec != nullptr));
    if (c.audioCodec != nullptr) {
        const auto* a = p.stream("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->at("codec_name"), c.audioCodec);
        EXPECT_EQ(a->at("sample_rate"), c.audioRate);
        EXPECT_EQ(a->at("channels"), "1");
    }
    if (c.videoCodec != nullptr) {
        const auto* v = p.stream("video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->at("codec_name"), c.videoCodec);
        EXPECT_EQ(v->at("width"), std::to_string(s.width));
        EXPECT_EQ(v->at("height"), std::to_string(s.height));
        // The pictures the camera delivered while recording, stop draining the encoder; on a
        // loaded machine the encoder, still busy with one picture, lets the next go (one
        // buffer between camera and encoder, as on the phone), so some may be missing.
        const int read = atoi(v->at("nb_read_frames").c_str());
        EXPECT_LE(read, delivered);
        EXPECT_GE(read, delivered / 2);
    }
    // The file lasts as long as the recording ran: from the start to the stop asked, up to the
    // stop's return (a loaded machine may take a while to stop).
    EXPECT_GE(p.duration, asked - 0.4);
    EXPECT_LE(p.duration, recorded + 0.4);
    const std::string head = readFile(path).substr(0, 9);
    if (container == "3gp" || container == "mp4") {
        EXPECT_EQ(p.format.rfind("mov,mp4", 0), 0u) << p.format;
        EXPECT_EQ(p.brand.rfind(container == "3gp" ? "3gp" : "isom", 0), 0u) << p.brand;
    } else if (container == "amr") {
        EXPECT_EQ(p.format, "amr");
        EXPECT_EQ(head.substr(0, 6), "#!AMR\n");
    } else if (container == "awb") {
        EXPECT_EQ(p.format, "amr");
        EXPECT_EQ(head, "#!AMR-WB\n");
    } else {
        EXPECT_EQ(p.format, "aac"); // ffprobe's name of its ADTS reader
        ASSERT_GE(head.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(head[0]), 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(head[1]) & 0xF6, 0xF0); // sync, layer 0
    }
    if (c.audioCodec != nullptr && c.videoCodec != nullptr) {
        // Both sources stamp with the same clock: the streams start together, apart from
        // the camera's first frame interval and its start-up under a loaded machine (0.36 s
        // seen at 10 frames/s); a clock mix-up would put them seconds apart.
        EXPECT_NEAR(atof(p.stream("audio")->at("start_time").c_str()),
            atof(p.stream("video")->at("start_time").c_str()), 0.6);
    }
    if (std::string(c.name) == "limits kept") {
        EXPECT_GT(readFile(path).size(), 2048u);
    }
    expectDecodes(path);
}

INSTANTIATE_TEST_SUITE_P(Rows, FrontRecordFormats, ::testing::ValuesIn(kFormatCases),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        std::string id;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            id += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return id;
    });

} // namespace

namespace {

// One front records, stops, resets and records again, three times over: each reset removes the
// graph, each new recording builds and prepares one anew, and every file is whole.
TEST_F(FrontRecord, RecordsAgainAfterReset)
{
    sp<Camera> camera = Camera::connect(0);
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    const Setup s{true, true, 2, 3, 3, 176, 144, 15, nullptr};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir_.file("again-" + std::to_string(round) + ".3gp");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const int before = camera->framesDelivered();
        ASSERT_TRUE(begin(*r, s, camera, fd));
        record(camera, before + 10, 0ms);
        ASSERT_EQ(r->stop(), 0);
        close(fd);
        EXPECT_EQ(r->reset(), 0);
        const Probe p = probe(ffprobe_, path);
        ASSERT_NE(p.stream("video"), nullptr);
        ASSERT_NE(p.stream("audio"), nullptr);
        EXPECT_EQ(p.stream("video")->at("codec_name"), "mpeg4");
        EXPECT_GT(p.duration, 0.4);
        expectDecodes(path);
    }
}

} // namespace

namespace {

// Calls out of turn are refused with -20 (1 while there is no graph at all) and leave the
// recording whole: a refused call while recording does not stop frames and chunks reaching
// the file.
TEST_F(FrontRecord, CallsOutOfTurnAreRefused)
{
    sp<Camera> camera = Camera::connect(0);
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    const std::string path = dir_.file("turns.3gp");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(r->start(), 1); // no graph yet
    EXPECT_EQ(r->prepare(), 1);
    Setup s{true, true, 1, 3, 3, 176, 144, 15, nullptr};
    EXPECT_EQ(r->setVideoSize(176, 144), 1); // no camera source yet
    EXPECT_EQ(r->setAudioSource(1), 0);
    EXPECT_EQ(r->start(), -20); // configured, not prepared
    EXPECT_EQ(r->reset(), 0);
    const int before = camera->framesDelivered();
    ASSERT_TRUE(begin(*r, s, camera, fd)); // prepared and started
    record(camera, before + 5, 0ms);
    EXPECT_EQ(r->start(), -20);
    EXPECT_EQ(r->prepare(), -20);
    EXPECT_EQ(r->setAudioSource(1), -20);
    EXPECT_EQ(r->setVideoSize(352, 288), -20);
    EXPECT_EQ(r->init(), 1);
    record(camera, camera->framesDelivered() + 20, 0ms);
    EXPECT_EQ(r->stop(), 0);
    const int delivered = camera->framesDelivered() - before;
    EXPECT_EQ(r->start(), -20); // stopped: sources first
    EXPECT_EQ(r->prepare(), -20);
    EXPECT_EQ(r->reset(), 0);
    close(fd);
    const Probe p = probe(ffprobe_, path);
    EXPECT_EQ(p.streams.size(), 2u);
    ASSERT_NE(p.stream("video"), nullptr);
    EXPECT_GE(atoi(p.stream("video")->at("nb_read_frames").c_str()), delivered - 3);
    EXPECT_GT(p.duration, 1.2);
    expectDecodes(path);
}

// A recording stopped (and closed, or not: a case each) and configured again without a reset
// records into its new file: the finished graph is not prepared again.
class FrontRecordAgain : public FrontRecord, public ::testing::WithParamInterface<bool> { };

TEST_P(FrontRecordAgain, ConfiguredAgainAfterStopRecordsAnew)
{
    {
        const bool closeFirst = GetParam();
        sp<Camera> camera = Camera::connect(0);
        std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
        const Setup s{true, true, 2, 3, 3, 176, 144, 15, nullptr};
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string path = dir_.file("anew-" + std::to_string(round) + ".3gp");
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(begin(*r, s, camera, fd));
            record(camera, camera->framesDelivered() + 10, 0ms);
            EXPECT_EQ(r->stop(), 0);
            if (closeFirst) {
                EXPECT_EQ(r->close(), 0);
            }
            close(fd);
            const Probe p = probe(ffprobe_, path);
            EXPECT_NE(p.stream("video"), nullptr);
            EXPECT_NE(p.stream("audio"), nullptr);
            EXPECT_GT(p.duration, 0.4);
        }
        EXPECT_EQ(r->reset(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FrontRecordAgain, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "StopThenClose" : "StopOnly");
    });

// A start with a stop right behind it, audio alone, before the engine's scheduler came to the
// capture loop: the stop still ends that capture. Stop answers once the queued loop has run
// (it opened the platform record) and left it, so no microphone keeps capturing afterwards.
TEST_F(FrontRecord, StopRightAfterStartEndsTheCapture)
{
    const Setup s{true, false, 1, 3, 0, 0, 0, 0, nullptr};
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // Marks the last record opened, so that the recording's own shows.
            AudioRecord marker(99, 8000, 1, 0x10, 6400, 7, nullptr, nullptr, 0, 0);
        }
        const std::string path = dir_.file("quick-" + std::to_string(round) + ".3gp");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(configure(*r, s, nullptr, fd));
        ASSERT_EQ(r->prepare(), 0);
        ASSERT_EQ(r->start(), 0);
        EXPECT_EQ(r->stop(), 0);
        EXPECT_NE(AudioRecord::lastOpened().inputSource, 99);
        EXPECT_EQ(AudioRecord::recordsCapturing(), 0);
        EXPECT_EQ(r->reset(), 0);
        close(fd);
    }
}

// The audio file formats hold one stream of their own codec: raw AMR narrow and wide band,
// ADTS and ADIF AAC. A recording with the camera in one, or with another audio encoder, fails
// prepare and writes nothing.
TEST_F(FrontRecord, AudioFileFormatsRefuseWhatTheyCannotHold)
{
    const struct {
        const char* name;
        RecordSetup setup;
    } cases[] = {
        {"amr with video", {true, true, 3, 1, 1, 176, 144, 15, nullptr}},
        {"adts with video", {true, true, 6, 3, 1, 176, 144, 15, nullptr}},
        {"amr of aac", {true, false, 3, 3, 0, 0, 0, 0, nullptr}},
        {"amr of amr-wb", {true, false, 3, 2, 0, 0, 0, 0, nullptr}},
        {"awb with video", {true, true, 4, 2, 1, 176, 144, 15, nullptr}},
        {"awb of amr-nb", {true, false, 4, 1, 0, 0, 0, 0, nullptr}},
        {"awb of aac", {true, false, 4, 3, 0, 0, 0, 0, nullptr}},
        {"adts of amr-nb", {true, false, 6, 1, 0, 0, 0, 0, nullptr}},
        {"adif with video", {true, true, 5, 3, 1, 176, 144, 15, nullptr}},
        {"adif of amr-wb", {true, false, 5, 2, 0, 0, 0, 0, nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sp<Camera> camera = c.setup.video ? Camera::connect(0) : nullptr;
        std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
        const std::string path = dir_.file(std::string(c.name) + ".out");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(configure(*r, c.setup, camera, fd));
        EXPECT_NE(r->prepare(), 0);
        EXPECT_EQ(r->reset(), 0);
        r.reset();
        camera.clear();
        close(fd);
        EXPECT_EQ(readFile(path), "");
    }
}

// Settings an encoder cannot take fail prepare (the stream would be missing from the file).
// Nothing hangs, nothing is written, and reset takes the recorder out of its error: the same
// recorder, configured again with settings that work, records (camera and components free).
// Each setting is a case of its own.
struct RefusedCase {
    const char* name;
    RecordSetup setup;
};
const RefusedCase kRefusedCases[] = {
    {"h263 at 320x240 alone", {false, true, 1, 0, 1, 320, 240, 15, nullptr}},
    {"aac at 9 kHz alone", {true, false, 1, 3, 0, 0, 0, 0, "audio-param-sampling-rate=9000"}},
    {"h263 at 320x240 with aac", {true, true, 1, 3, 1, 320, 240, 15, nullptr}},
};

class FrontRecordRefused : public FrontRecord,
                           public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(FrontRecordRefused, SettingsNoEncoderTakesFailPrepare)
{
    {
        const RefusedCase& c = GetParam();
        sp<Camera> camera = c.setup.video ? Camera::connect(0) : nullptr;
        std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
        const std::string path = dir_.file("refused.3gp");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(configure(*r, c.setup, camera, fd));
        EXPECT_NE(r->prepare(), 0);
        EXPECT_EQ(r->start(), -20); // the failed prepare left the recorder in error
        EXPECT_EQ(r->prepare(), -20);
        EXPECT_EQ(r->reset(), 0);
        EXPECT_EQ(readFile(path), "");

        Setup fine = c.setup;
        fine.width = 176;
        fine.height = 144;
        fine.parameters = nullptr;
        ASSERT_TRUE(begin(*r, fine, camera, fd));
        record(camera, camera != nullptr ? camera->framesDelivered() + 10 : 0, 700ms);
        EXPECT_EQ(r->stop(), 0);
        EXPECT_EQ(r->reset(), 0);
        r.reset();
        close(fd);
        const Probe p = probe(ffprobe_, path);
        EXPECT_EQ(p.streams.size(), size_t(c.setup.audio) + size_t(c.setup.video));
        expectDecodes(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FrontRecordRefused, ::testing::ValuesIn(kRefusedCases),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
        std::string id;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            id += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return id;
    });

} // namespace

namespace {

// What the microphone captured is what the file holds: a 2 s capture of a 440 Hz tone at half
// scale comes back from ffmpeg's decoding at its length, its last frames included, silent for
// the recorder's first 900 ms and at the tone's level after.
TEST_F(FrontRecord, MicrophoneCaptureArrivesWhole)
{
    const int rate = 8000;
    std::string tone;
    for (int i = 0; i < 2 * rate; ++i) {
        const auto v = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 440 * i / rate));
        tone.push_back(static_cast<char>(v & 0xFF));
        tone.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    AudioRecord::setCaptureFile(dir_.write("tone.pcm", tone));
    sp<Camera> camera = Camera::connect(0);
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    const std::string path = dir_.file("tone.3gp");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool began = begin(*r, Setup{true, true, 1, 3, 1, 176, 144, 15, nullptr}, camera, fd);
    // The capture is read at once; the camera's frames pace the rest of the recording.
    if (began) {
        record(camera, camera->framesDelivered() + 30, 0ms);
    }
    EXPECT_EQ(r->stop(), 0);
    AudioRecord::setCaptureFile(""); // the record opens it when its capture loop starts
    ASSERT_TRUE(began);
    EXPECT_EQ(r->reset(), 0);
    r.reset();
    close(fd);

    Ran decoded = run(ffmpeg_ + " -nostdin -v error -i '" + path + "' -map 0:a -f s16le -ac 1 -");
    ASSERT_EQ(decoded.status, 0);
    const std::string& pcm = decoded.out;
    const size_t samples = pcm.size() / 2;
    // Stop ends the stream at the source and the encoder drains into the file: the tone comes
    // back at its length, within one AAC frame.
    EXPECT_NEAR(static_cast<double>(samples), 2.0 * rate, 1024.0);
    auto rms = [&](double from, double to) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = static_cast<size_t>(from * rate);
             i < static_cast<size_t>(to * rate) && i < samples; ++i, ++n) {
            const auto v = static_cast<int16_t>(
                static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
            sum += static_cast<double>(v) * v;
        }
        return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : -1.0;
    };
    EXPECT_LT(rms(0.0, 0.8), 300.0);
    EXPECT_NEAR(rms(1.1, 1.9), 16384 / std::sqrt(2.0), 16384 * 0.1);
}

} // namespace

namespace {

// The same capture recorded as ADIF (output format 5) and as ADTS (format 6), audio alone:
// FFmpeg's decoder makes the same PCM of both files, sample for sample (the ADIF one set up
// from its own header, the ADTS one from its frames' headers).
TEST_F(FrontRecord, AdifHoldsWhatAdtsHolds)
{
    const int rate = 8000;
    std::string tone;
    for (int i = 0; i < rate; ++i) {
        const auto v = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 440 * i / rate));
        tone.push_back(static_cast<char>(v & 0xFF));
        tone.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    const std::string capture = dir_.write("tone.pcm", tone);
    std::vector<zjx::testing::AdifDecoded> decoded;
    for (const int format : {5, 6}) {
        SCOPED_TRACE(format);
        AudioRecord::setCaptureFile(capture);
        std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
        const std::string path = dir_.file("tone-" + std::to_string(format) + ".aac");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const uint64_t before = AudioRecord::soundReadUs();
        const bool began
            = begin(*r, Setup{true, false, format, 3, 0, 0, 0, 0, nullptr}, nullptr, fd);
        // The capture is read at once, to its end.
        if (began) {
            EXPECT_TRUE(zjx::testing::wait_until(
                [&] { return AudioRecord::soundReadUs() >= before + 1000000; }, 20s));
        }
        EXPECT_EQ(r->stop(), 0);
        AudioRecord::setCaptureFile("");
        ASSERT_TRUE(began);
        EXPECT_EQ(r->reset(), 0);
        r.reset();
        close(fd);
        decoded.push_back(
            format == 5 ? zjx::testing::decode_adif(path) : zjx::testing::decode_adts(path));
        ASSERT_TRUE(decoded.back().ok) << decoded.back().error;
        EXPECT_EQ(decoded.back().sampleRate, rate);
        EXPECT_EQ(decoded.back().channels, 1);
    }
    const std::vector<int16_t>& adif = decoded[0].pcm;
    const std::vector<int16_t>& adts = decoded[1].pcm;
    ASSERT_GT(adif.size(), static_cast<size_t>(rate));
    // The recordings may stop a frame or two apart; what both hold is the same.
    const size_t common = std::min(adif.size(), adts.size());
    EXPECT_NEAR(static_cast<double>(adif.size()), static_cast<double>(adts.size()), 4 * 1024.0);
    EXPECT_TRUE(
        std::equal(adif.begin(), adif.begin() + static_cast<std::ptrdiff_t>(common), adts.begin()));
}

} // namespace
