// The installed video-call library as two phones use it: two real JVMs each load
// out/lib/libbrightane_videotelephony.so and drive it through its natives (the call
// application's steps), their modem data channels ("/dev/pts12", mapped by the installed device
// simulator) joined by the test as the network would. Each phone sends its live camera and then
// a still picture, and plays a tone into its microphone; what each one shows of the far end
// and plays from its loudspeaker is checked against ffmpeg's own renderings of what the far
// end sent: the camera's pictures and the picture file brought to RGB565 by ffmpeg (PSNR), and
// the tone ffmpeg made (its frequency and its level). Each phone also records the far end: a
// file ffprobe and ffmpeg read without a warning, both tracks as long as the recording ran.
// Then the library's C interface, looked up by name in the installed library loaded as the
// platform loads it, in a process with no call engine: what the call-engine application layer
// and the interface layer answer without a context, and the entries that need none at work
// (the memory accounting, the picture converters, the streaming names).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DHVSWVTIL_API.h"
#include "KBTVTELS_App.h"
#include "M4DEPACK_Depacketizer.h"
#include "M4OSA_Memory.h"
#include "M4RTSP_Context.h"
#include "M4STACK_Stack.h"
#include "M4VIFI_Feature.h"
#include "M4VPS_API.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

extern char** environ;

namespace {

constexpr int kW = 176, kH = 144;
constexpr size_t kRgbSize = size_t(kW) * kH * 2;

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A command's output line by line.
std::vector<std::string> run_lines(const std::string& command)
{
    std::vector<std::string> lines;
    const std::string out = zjx::testing::tool_output(command);
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// PSNR of two RGB565 pictures over their three channels brought to 8 bits (over every
// step-th pixel).
double psnr565(const uint8_t* a, const uint8_t* b, size_t step = 1)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < size_t(kW) * kH; i += step, ++count) {
        const unsigned p = a[2 * i] | a[2 * i + 1] << 8, q = b[2 * i] | b[2 * i + 1] << 8;
        const int d[3] = {int((p >> 11) << 3) - int((q >> 11) << 3),
            int(((p >> 5) & 0x3F) << 2) - int(((q >> 5) & 0x3F) << 2),
            int((p & 0x1F) << 3) - int((q & 0x1F) << 3)};
        for (int v : d)
            sum += double(v * v);
    }
    const double mse = sum / double(3 * count);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The pictures one phone showed of the far end, in the order shown, with their phase.
struct Shown {
    int at; // milliseconds since the call started
    std::string phase;
    std::vector<uint8_t> rgb;
};
std::vector<Shown> shown_in(const std::string& dir)
{
    std::vector<Shown> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            int at = 0;
            char phase[32] = {};
            if (std::sscanf(e->d_name, "remote-%d-%31[a-z].rgb", &at, phase) == 2) {
                std::vector<uint8_t> rgb = read_file(dir + "/" + e->d_name);
                if (rgb.size() == kRgbSize)
                    out.push_back({at, phase, std::move(rgb)});
            }
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.at < b.at; });
    return out;
}

std::vector<int16_t> read_pcm(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}
double rms(const int16_t* s, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}
// Goertzel power of one frequency over n samples at 8 kHz.
double tone_power(const int16_t* s, size_t n, double hz)
{
    const double w = 2 * M_PI * hz / 8000.0, k = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        const double c = double(s[i]) + k * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - k * a * b;
}
// The strongest frequency between 200 Hz and 3.5 kHz, in 10 Hz steps.
double strongest(const int16_t* s, size_t n)
{
    double best = 0, at = 0;
    for (double hz = 200; hz <= 3500; hz += 10) {
        const double p = tone_power(s, n, hz);
        if (p > best)
            best = p, at = hz;
    }
    return at;
}

// One phone: a JVM running the peer program on the installed library, its data channel mapped
// to a pty's slave, its microphone and loudspeaker the files given.
struct Phone {
    std::string name, out, mic, speaker, picture;
    pid_t pid = -1;
    int pidfd = -1;
    bool start(const std::string& java, const std::string& library, const std::string& devsim,
        const std::string& link, int phaseMs)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("ZJX_DEVSIM=", 0) != 0
                && v.rfind("VT_AUDIO_", 0) != 0)
                env.push_back(v);
        }
        env.push_back("LD_PRELOAD=" + devsim);
        env.push_back("ZJX_DEVSIM=/dev/pts12=file:" + link);
        env.push_back("VT_AUDIO_IN=" + mic);
        env.push_back("VT_AUDIO_OUT=" + speaker);
        std::vector<std::string> args = {java, "-Xss2m", "-Xshare:off", "-cp", VT_PEER_CLASSES,
            "com.brightane.videotelephony.VideoTelephonyPeer", library, out, name, picture,
            std::to_string(phaseMs)};
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = out + "/java.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int e = posix_spawn(&pid, java.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (e != 0)
            return false;
        pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        return pidfd >= 0;
    }
    // Waits (bounded) for the JVM to end; true when it ended with status 0.
    bool finish(std::chrono::milliseconds limit)
    {
        if (pid < 0)
            return false;
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) != 1)
            ::kill(pid, SIGKILL);
        int status = 0;
        (void)::waitpid(pid, &status, 0);
        ::close(pidfd);
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~Phone()
    {
        if (pid > 0)
            (void)finish(std::chrono::milliseconds(0));
    }
};

// Joins two pty masters as the network joins the two phones' modems.
struct Line {
    zjx::testing::PtyPair a, b;
    std::atomic<bool> done{false};
    std::thread thread;
    void start()
    {
        thread = std::thread([this] {
            uint8_t buf[512];
            ::fcntl(a.master(), F_SETFL, O_NONBLOCK);
            ::fcntl(b.master(), F_SETFL, O_NONBLOCK);
            while (!done) {
                for (auto [from, to] :
                    {std::pair{a.master(), b.master()}, std::pair{b.master(), a.master()}}) {
                    const ssize_t n = ::read(from, buf, sizeof buf);
                    for (ssize_t off = 0; n > 0 && off < n && !done;) {
                        const ssize_t w = ::write(to, buf + off, size_t(n - off));
                        if (w > 0) {
                            off += w;
                        } else {
                            pollfd out{to, POLLOUT, 0};
                            (void)::poll(&out, 1, 5);
                        }
                    }
                }
                pollfd fds[2] = {{a.master(), POLLIN, 0}, {b.master(), POLLIN, 0}};
                (void)::poll(fds, 2, 5);
            }
        });
    }
    ~Line()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
};

TEST(VideoCallAcceptance, TwoPhonesSeeAndHearEachOtherThroughTheInstalledLibrary)
{
    ZJX_REQUIRE_INSTALLED(library, "lib/libbrightane_videotelephony.so");
    ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
    ZJX_REQUIRE_TOOL(java, "java", "openjdk-17-jdk-headless");
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("vtaccept");
    Line line;
    ASSERT_TRUE(line.a.ok() && line.b.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
    const std::string f = ffmpeg + " -loglevel error -y ";

    // What each phone sends: a tone of its own and a picture of its own, made by ffmpeg.
    Phone phones[2];
    const char* names[2] = {"caller", "answerer"};
    const int tones[2] = {700, 1000};
    const char* scenes[2] = {"testsrc=size=176x144", "smptebars=size=176x144"};
    std::vector<uint8_t> pictureRef[2];
    for (int i = 0; i < 2; ++i) {
        Phone& p = phones[i];
        p.name = names[i];
        p.out = dir.file(p.name);
        ASSERT_TRUE(run("mkdir -p " + p.out));
        p.mic = dir.file(p.name + ".pcm");
        p.speaker = dir.file(p.name + "-speaker.pcm");
        p.picture = dir.file(p.name + ".png");
        ASSERT_TRUE(run(f + "-f lavfi -i sine=frequency=" + std::to_string(tones[i])
            + ":sample_rate=8000:duration=30 -f s16le -ac 1 " + p.mic));
        ASSERT_TRUE(run(f + "-f lavfi -i " + scenes[i] + " -frames:v 1 " + p.picture));
        const std::string ref = dir.file(p.name + ".rgb");
        ASSERT_TRUE(run(f + "-i " + p.picture + " -f rawvideo -pix_fmt rgb565le " + ref));
        pictureRef[i] = read_file(ref);
        ASSERT_EQ(pictureRef[i].size(), kRgbSize);
    }
    // The camera stand-in's picture n: luma n everywhere, chroma 128; ffmpeg renders each.
    std::string flat;
    for (int n = 0; n < 256; ++n) {
        flat.append(size_t(kW) * kH, char(n));
        flat.append(size_t(kW) * kH / 2, char(128));
    }
    const std::string flatYuv = dir.write("flat.yuv", flat), flatRgb = dir.file("flat.rgb");
    ASSERT_TRUE(run(f + "-f rawvideo -pix_fmt yuv420p -s 176x144 -i " + flatYuv
        + " -f rawvideo -pix_fmt rgb565le " + flatRgb));
    const std::vector<uint8_t> cameraRef = read_file(flatRgb);
    ASSERT_EQ(cameraRef.size(), 256 * kRgbSize);

    const std::string links[2] = {dir.file("line-a"), dir.file("line-b")};
    ASSERT_EQ(::symlink(line.a.slave_path().c_str(), links[0].c_str()), 0);
    ASSERT_EQ(::symlink(line.b.slave_path().c_str(), links[1].c_str()), 0);
    line.start();
    const int phaseMs = 1800;
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(phones[i].start(java, library, devsim, links[i], phaseMs)) << names[i];
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(phones[i].finish(std::chrono::seconds(25)))
            << names[i] << ":\n"
            << std::string([&] {
                   const std::vector<uint8_t> log = read_file(phones[i].out + "/java.log");
                   return std::string(log.begin(), log.end());
               }());

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const int far = 1 - i;
        const std::vector<Shown> shown = shown_in(phones[i].out);
        // The far end's camera: each picture shown is one of the camera's pictures as ffmpeg
        // renders it, and they move on.
        std::vector<int> cameraPictures;
        double worstCamera = 99;
        for (const Shown& s : shown) {
            if (s.phase != "camera")
                continue;
            double best = 0;
            int which = -1;
            for (int n = 0; n < 256; ++n) {
                const double q = psnr565(s.rgb.data(), cameraRef.data() + size_t(n) * kRgbSize, 61);
                if (q > best)
                    best = q, which = n;
            }
            best = psnr565(s.rgb.data(), cameraRef.data() + size_t(which) * kRgbSize);
            if (which <= 0)
                continue; // before the first picture came: the black screen
            worstCamera = std::min(worstCamera, best);
            if (cameraPictures.empty() || cameraPictures.back() != which)
                cameraPictures.push_back(which);
        }
        EXPECT_GE(cameraPictures.size(), 2u) << "the far end's camera moves";
        EXPECT_GE(worstCamera, 30.0) << "every camera picture as sent";
        // The far end's still picture: a picture shown once it was sent is it, as ffmpeg renders
        // the file, and not this phone's own.
        double mine = 0, theirs = 0;
        for (const Shown& s : shown)
            if (s.phase == "picture") {
                const double q = psnr565(s.rgb.data(), pictureRef[far].data());
                if (q > theirs)
                    theirs = q, mine = psnr565(s.rgb.data(), pictureRef[i].data());
            }
        EXPECT_GE(theirs, 24.0) << "the far end's picture";
        EXPECT_GT(theirs, mine + 6.0) << "not this phone's own picture";
        std::printf("%s: %zu camera pictures (worst %.1f dB), picture %.1f dB (own %.1f dB)\n",
            names[i], cameraPictures.size(), worstCamera, theirs, mine);

        // The far end's tone from the loudspeaker: its frequency and, within 3 dB, its level,
        // over the second of what was played that keeps the level best. (A steady 1100 Hz tone
        // is not played back at its level by an AMR-NB decoder that joins its stream a few
        // frames late; these tones are.)
        const std::vector<int16_t> heard = read_pcm(phones[i].speaker);
        const std::vector<int16_t> sent = read_pcm(phones[far].mic);
        ASSERT_GE(heard.size(), 8000u * 3) << "three seconds played at least";
        const double reference = rms(sent.data(), 8000);
        double best = 99;
        const int16_t* window = heard.data() + 4000;
        for (size_t at = 4000; at + 8000 + 4000 <= heard.size(); at += 2000) {
            const double dev = std::fabs(20 * std::log10(rms(heard.data() + at, 8000) / reference));
            if (dev < best)
                best = dev, window = heard.data() + at;
        }
        EXPECT_LE(best, 3.0) << "the far end's level, in dB from the tone sent";
        EXPECT_NEAR(strongest(window, 8000), tones[far], 10.0);
        EXPECT_GT(tone_power(window, 8000, tones[far]), 100 * tone_power(window, 8000, tones[i]))
            << "the far end's tone, not this phone's own";

        // The far end recorded through both phases: a file ffprobe and ffmpeg read without a
        // word, whose audio and video each last as long as the recording ran (from its start
        // event to its stop request), the pictures in increasing decoding times.
        const std::string recording = phones[i].out + "/recording.3gp";
        const std::vector<uint8_t> msText = read_file(phones[i].out + "/recording.ms");
        const double ran = std::atof(std::string(msText.begin(), msText.end()).c_str()) / 1000.0;
        ASSERT_GT(ran, 2.0 * phaseMs / 1000.0 - 0.1);
        double audio = -1, video = -1;
        std::string said;
        for (const std::string& line : run_lines(ffprobe + " -v warning -show_entries "
                 + "stream=codec_type,duration -of csv=p=0 " + recording + " 2>&1")) {
            char kind[16] = {};
            double seconds = 0;
            const bool stream = std::sscanf(line.c_str(), "%15[a-z],%lf", kind, &seconds) == 2;
            if (stream && std::string(kind) == "audio")
                audio = seconds;
            else if (stream && std::string(kind) == "video")
                video = seconds;
            else
                said += line + "\n";
        }
        EXPECT_EQ(said, "") << "ffprobe reads the recording without a warning";
        // Each track begins with the far end's first frame after the start and ends with its
        // last before the stop (a picture may be 200 ms apart from the next): both within
        // 0.45 s of the time the recording ran, and within 0.2 s of each other (the audio came
        // 0.7 s short: the last of it was still on its way when the video stopped).
        EXPECT_NEAR(audio, ran, 0.45) << "the recording's audio lasts as long as it ran";
        EXPECT_NEAR(video, ran, 0.45) << "the recording's video lasts as long as it ran";
        EXPECT_NEAR(audio, video, 0.2) << "the audio as long as the video";
        double last = -1;
        size_t pictures = 0, backwards = 0;
        for (const std::string& line : run_lines(ffprobe + " -v warning -select_streams v "
                 + "-show_entries packet=dts_time -of csv=p=0 " + recording + " 2>&1")) {
            const double dts = std::atof(line.c_str());
            backwards += dts <= last ? 1 : 0;
            last = dts;
            ++pictures;
        }
        EXPECT_GE(pictures, 10u);
        EXPECT_EQ(backwards, 0u) << "every picture after the one before it";
        const std::vector<std::string> decoded
            = run_lines(ffmpeg + " -nostdin -v warning -i " + recording + " -f null - 2>&1");
        EXPECT_TRUE(decoded.empty()) << "ffmpeg decodes the recording without a word: "
                                     << (decoded.empty() ? "" : decoded[0]);
        std::printf("%s: recorded %.2f s, audio %.2f s, video %.2f s in %zu pictures\n", names[i],
            ran, audio, video, pictures);
    }
}

// The installed library loaded by path; each entry a test names is looked up in it.
class VideoCallExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libbrightane_videotelephony.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        // Loaded for the rest of the process, as the platform keeps it: what its libraries set
        // up when they are loaded stays theirs.
        lib_->keep();
    }
    const zjx::testing::InstalledLibrary& lib() const { return *lib_; }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};

// `name` from the installed library, the test failing when the library does not export it.
#define VT_SYM(name)                                                                               \
    ZJX_INSTALLED_SYM(lib(), name);                                                                \
    ASSERT_NE(name, nullptr) << #name " is not exported"

// The library clock in milliseconds as the platform gives it: wall-clock seconds times 1000 plus
// the milliseconds, in 31 bits.
double wall_ms()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return double((uint32_t(tv.tv_sec) * 1000u + uint32_t(tv.tv_usec) / 1000u) & 0x7FFFFFFFu);
}

// No application context exists in this process: the operations that reach the library's own
// context answer for its absence (no pre-start called, session 0, a frame-rate quality outside
// 0 to 2 refused before anything else), every operation given no context refuses it with
// M4ERR_PARAMETER, and every engine callback given none returns 0, but the transmit-mode
// completion, which hands a failure back.
TEST_F(VideoCallExports, TheApplicationLayerAnswersWithoutAContext)
{
    VT_SYM(KBTVTELS_IsPreStartFnCalled);
    VT_SYM(KBTVTELS_AppGetSessionID);
    VT_SYM(KBTVTELS_AppSetTxVideoFrameRate);
    VT_SYM(KBTVTELS_firstWriteDoneInd);
    EXPECT_EQ(KBTVTELS_IsPreStartFnCalled(), 0);
    EXPECT_EQ(KBTVTELS_AppGetSessionID(), 0u);
    for (M4OSA_UInt32 quality : {3u, 7u, 0xFFFFFFFFu})
        EXPECT_EQ(KBTVTELS_AppSetTxVideoFrameRate(quality), M4ERR_PARAMETER) << quality;
    EXPECT_EQ(KBTVTELS_AppSetTxVideoFrameRate(1), M4ERR_PARAMETER) << "no engine to set it on";
    EXPECT_EQ(KBTVTELS_firstWriteDoneInd(), M4NO_ERROR);

    VT_SYM(KBTVTELS_AppInit);
    VT_SYM(KBTVTELS_AppSetEVTelSAppContext);
    VT_SYM(KBTVTELS_AppCallPreStart);
    VT_SYM(KBTVTELS_AppStartVTCall);
    VT_SYM(KBTVTELS_AppCallStart);
    VT_SYM(KBTVTELS_AppStopVTCall);
    VT_SYM(KBTVTELS_AppCallStop);
    VT_SYM(KBTVTELS_AppstartMedia);
    VT_SYM(KBTVTELS_AppSetTransmitMediaMode);
    VT_SYM(KBTVTELS_AppSetReceiveMediaMode);
    VT_SYM(KBTVTELS_AppGetTransmitMediaMode);
    VT_SYM(KBTVTELS_AppGetReceiveMediaMode);
    VT_SYM(KBTVTELS_AppSendTSTO);
    VT_SYM(KBTVTELS_AppSendUserInput);
    VT_SYM(KBTVTELS_AppReceiveUII);
    VT_SYM(KBTVTELS_AppGetRemoteVendorId);
    VT_SYM(KBTVTELS_AppgetCallInfo);
    VT_SYM(KBTVTELS_AppCaptureLocalFrame);
    VT_SYM(KBTVTELS_AppCaptureRemoteFrame);
    VT_SYM(KBTVTELS_AppTriggerIFrame);
    VT_SYM(KBTVTELS_AppSetVideoTelephonyOptions);
    VT_SYM(KBTVTELS_App_TxFeatureStarted);
    VT_SYM(KBTVTELS_AppEVTelSCleanUpCnf);
    VT_SYM(KBTVTELS_App_ExitVTThreads);
    VT_SYM(KBTVTELS_app_sendRTDRequest);
    VT_SYM(KBTVTELS_AppPauseIncomingVideo);
    VT_SYM(KBTVTELS_AppFreezeOutgoingVideo);
    VT_SYM(KBTVTELS_AppIsVideoCallConnected);
    VT_SYM(KBTVTELS_AppCSDConnClosed);
    VT_SYM(KBTVTELS_CSDDataSentIndiaction);
    M4OSA_UInt32 mode = 99;
    M4OSA_UInt8 connected = 99, frame[16] = {};
    DHVSWVTIL_CallPrefs prefs{};
    DHVSWVTIL_Options options{};
    DHVSWVTIL_UserInput input{};
    MKBTVTELS_vendorId_params vendor{};
    M4OSA_UInt32 info[16] = {};
    const std::pair<const char*, M4OSA_ERR> refused[] = {
        {"KBTVTELS_AppInit", KBTVTELS_AppInit(nullptr, nullptr, nullptr, 0)},
        {"KBTVTELS_AppSetEVTelSAppContext", KBTVTELS_AppSetEVTelSAppContext(nullptr, nullptr)},
        {"KBTVTELS_AppCallPreStart", KBTVTELS_AppCallPreStart(nullptr, &prefs)},
        {"KBTVTELS_AppStartVTCall", KBTVTELS_AppStartVTCall(nullptr, 255)},
        {"KBTVTELS_AppCallStart", KBTVTELS_AppCallStart(nullptr)},
        {"KBTVTELS_AppStopVTCall", KBTVTELS_AppStopVTCall(nullptr, 0)},
        {"KBTVTELS_AppCallStop", KBTVTELS_AppCallStop(nullptr, 1)},
        {"KBTVTELS_AppstartMedia", KBTVTELS_AppstartMedia(nullptr, 64)},
        {"KBTVTELS_AppSetTransmitMediaMode", KBTVTELS_AppSetTransmitMediaMode(nullptr, 17)},
        {"KBTVTELS_AppSetReceiveMediaMode", KBTVTELS_AppSetReceiveMediaMode(nullptr, 16)},
        {"KBTVTELS_AppGetTransmitMediaMode", KBTVTELS_AppGetTransmitMediaMode(nullptr, &mode)},
        {"KBTVTELS_AppGetReceiveMediaMode", KBTVTELS_AppGetReceiveMediaMode(nullptr, &mode)},
        {"KBTVTELS_AppSendTSTO", KBTVTELS_AppSendTSTO(nullptr, 11)},
        {"KBTVTELS_AppSendUserInput", KBTVTELS_AppSendUserInput(nullptr, &input)},
        {"KBTVTELS_AppReceiveUII", KBTVTELS_AppReceiveUII(nullptr, &input)},
        {"KBTVTELS_AppGetRemoteVendorId", KBTVTELS_AppGetRemoteVendorId(nullptr, &vendor)},
        {"KBTVTELS_AppgetCallInfo",
            KBTVTELS_AppgetCallInfo(nullptr, reinterpret_cast<KBTVTELS_callInfo*>(info))},
        {"KBTVTELS_AppCaptureLocalFrame", KBTVTELS_AppCaptureLocalFrame(nullptr, frame)},
        {"KBTVTELS_AppCaptureRemoteFrame", KBTVTELS_AppCaptureRemoteFrame(nullptr, frame)},
        {"KBTVTELS_AppTriggerIFrame", KBTVTELS_AppTriggerIFrame(nullptr, 0)},
        {"KBTVTELS_AppSetVideoTelephonyOptions",
            KBTVTELS_AppSetVideoTelephonyOptions(nullptr, &options)},
        {"KBTVTELS_App_TxFeatureStarted", KBTVTELS_App_TxFeatureStarted(nullptr)},
        {"KBTVTELS_AppEVTelSCleanUpCnf", KBTVTELS_AppEVTelSCleanUpCnf(nullptr)},
        {"KBTVTELS_App_ExitVTThreads", KBTVTELS_App_ExitVTThreads(nullptr)},
        {"KBTVTELS_app_sendRTDRequest", KBTVTELS_app_sendRTDRequest(nullptr)},
        {"KBTVTELS_AppPauseIncomingVideo", KBTVTELS_AppPauseIncomingVideo(1)},
        {"KBTVTELS_AppFreezeOutgoingVideo", KBTVTELS_AppFreezeOutgoingVideo(1)},
        {"KBTVTELS_AppIsVideoCallConnected", KBTVTELS_AppIsVideoCallConnected(&connected)},
        {"KBTVTELS_AppCSDConnClosed", KBTVTELS_AppCSDConnClosed()},
        {"KBTVTELS_CSDDataSentIndiaction", KBTVTELS_CSDDataSentIndiaction()},
    };
    for (const auto& [name, result] : refused)
        EXPECT_EQ(result, M4ERR_PARAMETER) << name;
    EXPECT_EQ(mode, 99u) << "the out values stay as they were";
    EXPECT_EQ(connected, 99);

    VT_SYM(KBTVTELS_App_CB_beginVidDecodeUpdate);
    VT_SYM(KBTVTELS_App_CB_recvTerminalType);
    VT_SYM(KBTVTELS_App_CB_PreStart);
    VT_SYM(KBTVTELS_App_CB_Start);
    VT_SYM(KBTVTELS_App_CB_Stop);
    VT_SYM(KBTVTELS_App_CB_SetTxMediaMode);
    VT_SYM(KBTVTELS_App_CB_SetRxMediaMode);
    VT_SYM(KBTVTELS_App_CB_UserInput);
    VT_SYM(KBTVTELS_App_CB_VendorId);
    VT_SYM(KBTVTELS_App_CB_FirstFrameRcvd);
    VT_SYM(KBTVTELS_App_CB_LCOpen);
    VT_SYM(KBTVTELS_App_CB_Start_T2);
    VT_SYM(KBTVTELS_App_CB_StopAllFeatures);
    VT_SYM(KBTVTELS_AppCB_RTDResponse);
    VT_SYM(KBTVTELS_App_CB_StartCamera);
    VT_SYM(KBTVTELS_App_CB_CaptureLocalFrame);
    VT_SYM(KBTVTELS_App_CB_CaptureRemoteFrame);
    const std::pair<const char*, M4OSA_ERR (*)(M4OSA_Context, M4OSA_UInt32)> callbacks[] = {
        {"KBTVTELS_App_CB_beginVidDecodeUpdate", KBTVTELS_App_CB_beginVidDecodeUpdate},
        {"KBTVTELS_App_CB_recvTerminalType", KBTVTELS_App_CB_recvTerminalType},
        {"KBTVTELS_App_CB_PreStart", KBTVTELS_App_CB_PreStart},
        {"KBTVTELS_App_CB_Start", KBTVTELS_App_CB_Start},
        {"KBTVTELS_App_CB_Stop", KBTVTELS_App_CB_Stop},
        {"KBTVTELS_App_CB_SetRxMediaMode", KBTVTELS_App_CB_SetRxMediaMode},
        {"KBTVTELS_App_CB_UserInput", KBTVTELS_App_CB_UserInput},
        {"KBTVTELS_App_CB_VendorId", KBTVTELS_App_CB_VendorId},
        {"KBTVTELS_App_CB_FirstFrameRcvd", KBTVTELS_App_CB_FirstFrameRcvd},
        {"KBTVTELS_App_CB_LCOpen", KBTVTELS_App_CB_LCOpen},
        {"KBTVTELS_App_CB_Start_T2", KBTVTELS_App_CB_Start_T2},
        {"KBTVTELS_App_CB_StopAllFeatures", KBTVTELS_App_CB_StopAllFeatures},
        {"KBTVTELS_AppCB_RTDResponse", KBTVTELS_AppCB_RTDResponse},
        {"KBTVTELS_App_CB_StartCamera", KBTVTELS_App_CB_StartCamera},
        {"KBTVTELS_App_CB_CaptureLocalFrame", KBTVTELS_App_CB_CaptureLocalFrame},
        {"KBTVTELS_App_CB_CaptureRemoteFrame", KBTVTELS_App_CB_CaptureRemoteFrame},
    };
    for (const auto& [name, callback] : callbacks)
        for (M4OSA_UInt32 value : {0u, 1u, 0x80000003u})
            EXPECT_EQ(callback(nullptr, value), M4NO_ERROR) << name << " with " << value;
    EXPECT_EQ(KBTVTELS_App_CB_SetTxMediaMode(nullptr, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_CB_SetTxMediaMode(nullptr, 0x80000003u), 0x80000003u);
}

// The engine's hooks: both clocks are the library clock in milliseconds, and the sleep hook
// returns at once, the engine's waits being the worker threads' ticks.
TEST_F(VideoCallExports, TheEngineHooksGiveTheLibraryClockAndDoNotSleep)
{
    VT_SYM(VTelSApp_systemClock);
    VT_SYM(VTelSApp_audioClock);
    VT_SYM(VTelSApp_sleepFunction);
    const double before = wall_ms();
    const double system = VTelSApp_systemClock(nullptr), audio = VTelSApp_audioClock(nullptr);
    const double after = wall_ms();
    EXPECT_LE(before, system);
    EXPECT_LE(system, audio);
    EXPECT_LE(audio, after);
    const auto start = std::chrono::steady_clock::now();
    VTelSApp_sleepFunction(nullptr, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The interface layer's exports: the worker threads' task parameters (priority levels 20, 30,
// 30 and stacks of 16384 bytes until set; a set takes the values that are not 0 and marks the
// record set), and the context operations refusing a missing context.
TEST_F(VideoCallExports, TheInterfaceLayerKeepsTheTaskParametersAndRefusesNoContext)
{
    VT_SYM(DHVSWVTIL_getTaskParams);
    VT_SYM(DHVSWVTIL_setTaskParams);
    DHVSWVTIL_TaskDetails d{};
    ASSERT_EQ(DHVSWVTIL_getTaskParams(&d), M4NO_ERROR);
    const DHVSWVTIL_TaskDetails initial = d;
    EXPECT_EQ(d.protoPriority, 20u);
    EXPECT_EQ(d.mediaPriority, 30u);
    EXPECT_EQ(d.featurePriority, 30u);
    EXPECT_EQ(d.protoStackSize, 16384u);
    EXPECT_EQ(d.mediaStackSize, 16384u);
    EXPECT_EQ(d.featureStackSize, 16384u);
    const DHVSWVTIL_TaskDetails change{0, 0, 40, 0, 0, 32768, 0};
    ASSERT_EQ(DHVSWVTIL_setTaskParams(&change), M4NO_ERROR);
    ASSERT_EQ(DHVSWVTIL_getTaskParams(&d), M4NO_ERROR);
    EXPECT_EQ(d.set, 1u);
    EXPECT_EQ(d.protoPriority, 20u);
    EXPECT_EQ(d.mediaPriority, 40u);
    EXPECT_EQ(d.featurePriority, 30u);
    EXPECT_EQ(d.protoStackSize, 16384u);
    EXPECT_EQ(d.mediaStackSize, 32768u);
    EXPECT_EQ(d.featureStackSize, 16384u);
    EXPECT_EQ(DHVSWVTIL_setTaskParams(&initial), M4NO_ERROR);

    VT_SYM(DHVSWVTIL_startStopSwitchCameraMode);
    VT_SYM(DHVSWVTIL_freezeOutGoingVideo);
    VT_SYM(DHVSWVTIL_sendTemporalSpatialTradeOff);
    VT_SYM(DHVSWVTIL_getCallInfo);
    VT_SYM(DHVSWVTIL_getCallState);
    VT_SYM(DHVSWVTIL_getVersion);
    VT_SYM(DHVSWVTIL_blockVTIL);
    VT_SYM(DHVSWVTIL_UnblockVTIL);
    M4OSA_UInt32 info[16] = {}, state = 99;
    M4OSA_Char version[16] = {};
    const std::pair<const char*, M4OSA_ERR> refused[] = {
        {"DHVSWVTIL_startStopSwitchCameraMode", DHVSWVTIL_startStopSwitchCameraMode(nullptr, 1)},
        {"DHVSWVTIL_freezeOutGoingVideo", DHVSWVTIL_freezeOutGoingVideo(nullptr, 1)},
        {"DHVSWVTIL_sendTemporalSpatialTradeOff",
            DHVSWVTIL_sendTemporalSpatialTradeOff(nullptr, 3)},
        {"DHVSWVTIL_getCallInfo", DHVSWVTIL_getCallInfo(nullptr, info)},
        {"DHVSWVTIL_getCallState", DHVSWVTIL_getCallState(nullptr, &state)},
        {"DHVSWVTIL_getVersion", DHVSWVTIL_getVersion(nullptr, version)},
        {"DHVSWVTIL_blockVTIL", DHVSWVTIL_blockVTIL(nullptr)},
        {"DHVSWVTIL_UnblockVTIL", DHVSWVTIL_UnblockVTIL(nullptr)},
        {"DHVSWVTIL_setTaskParams", DHVSWVTIL_setTaskParams(nullptr)},
        {"DHVSWVTIL_getTaskParams", DHVSWVTIL_getTaskParams(nullptr)},
    };
    for (const auto& [name, result] : refused)
        EXPECT_EQ(result, M4ERR_PARAMETER) << name;
    EXPECT_EQ(state, 99u);
    EXPECT_EQ(version[0], 0);
}

// The memory accounting a host turns on: its own table is not counted, so every counter reads
// 0 right after it is turned on, for the totals (id 0) and for an id nothing used; the calls
// nest, and the last free turns it off.
TEST_F(VideoCallExports, TheMemoryAccountingStartsFromNothingAndNests)
{
    VT_SYM(AMM_init);
    VT_SYM(AMM_free);
    VT_SYM(AMM_reset);
    VT_SYM(AMM_dumpMemory);
    VT_SYM(AMM_getCurrentAlloc);
    VT_SYM(AMM_getMaxAlloc);
    VT_SYM(AMM_getOverallAlloc);
    VT_SYM(AMM_resetMaxAlloc);
    ASSERT_EQ(AMM_init(), M4NO_ERROR);
    for (M4OSA_CoreID id : {0, 0x0123}) {
        EXPECT_EQ(AMM_getCurrentAlloc(id), 0u) << id;
        EXPECT_EQ(AMM_getMaxAlloc(id), 0u) << id;
        EXPECT_EQ(AMM_getOverallAlloc(id), 0u) << id;
    }
    EXPECT_EQ(AMM_init(), M4NO_ERROR);
    EXPECT_EQ(AMM_resetMaxAlloc(0), M4NO_ERROR);
    EXPECT_EQ(AMM_reset(), M4NO_ERROR);
    EXPECT_EQ(AMM_dumpMemory("exports"), M4NO_ERROR);
    EXPECT_EQ(AMM_free(), M4NO_ERROR);
    EXPECT_EQ(AMM_free(), M4NO_ERROR);
}

// A planar YUV 4:2:0 picture of w by h whose planes follow each other in one buffer.
struct Yuv {
    std::vector<M4OSA_UInt8> data;
    M4VIFI_ImagePlane planes[3];
    Yuv(M4OSA_UInt32 w, M4OSA_UInt32 h, M4OSA_UInt8 y = 0, M4OSA_UInt8 u = 0, M4OSA_UInt8 v = 0)
        : data(size_t(w) * h * 3 / 2)
    {
        const size_t luma = size_t(w) * h, chroma = luma / 4;
        std::fill(data.begin(), data.begin() + long(luma), y);
        std::fill(data.begin() + long(luma), data.begin() + long(luma + chroma), u);
        std::fill(data.begin() + long(luma + chroma), data.end(), v);
        planes[0] = {w, h, 0, w, data.data()};
        planes[1] = {w / 2, h / 2, 0, w / 2, data.data() + luma};
        planes[2] = {w / 2, h / 2, 0, w / 2, data.data() + luma + chroma};
    }
};
// One packed plane of w by h pixels of `size` bytes.
struct Packed {
    std::vector<M4OSA_UInt8> data;
    M4VIFI_ImagePlane plane;
    Packed(M4OSA_UInt32 w, M4OSA_UInt32 h, M4OSA_UInt32 size) : data(size_t(w) * h * size)
    {
        plane = {w, h, 0, w * size, data.data()};
    }
};

// The feature engine's converters. Towards YUV they give BT.601 studio swing (the levels the
// YUV to 24-bit converters and the video encoder take), computed by hand from the standard's
// weights: white 235, 128, 128; black 16, 128, 128; red (255, 0, 0) 81, 90, 240; blue
// (0, 0, 255) 41, 240, 110; an RGB 565 value widened to 8 bits first. Back to 24 bits, YUV 16,
// 128, 128 gives R, G, B 0, 0, 2 and YUV 235, 128, 128 gives 253, 251, 255. The resizers halve a
// picture into the means of its 2 by 2 blocks (rounded down) and copy one of the same size.
TEST_F(VideoCallExports, ThePictureConvertersGiveStudioSwingAndHalveByTheMeans)
{
    VT_SYM(M4VIFI_RGB565LEtoYUV420);
    VT_SYM(KBTEVTELS_RGB24toYUV420);
    VT_SYM(M4VIFI_RGB24toYUV420);
    VT_SYM(KBTEVTELS_M4VIFI_YUV420toRGB24);
    VT_SYM(KBTEVTELS_M4VIFI_YUV420toBGR24);
    VT_SYM(KBTEVTELS_M4VIFI_YUV420toYUV420);
    VT_SYM(M4VIFI_ResizeBilinearYUV420toYUV420);
    VT_SYM(ResizeBilinearBGR24toBGR24Interleaved);
    struct Level {
        M4OSA_UInt8 y, u, v;
    };
    const auto expect_flat = [](const Yuv& p, Level l, const char* what) {
        EXPECT_EQ(p.data[0], l.y) << what;
        EXPECT_EQ(p.data[3], l.y) << what;
        EXPECT_EQ(p.data[4], l.u) << what;
        EXPECT_EQ(p.data[5], l.v) << what;
    };
    const struct {
        uint16_t rgb565;
        Level level;
    } rgb565[] = {{0xFFFF, {235, 128, 128}}, {0x0000, {16, 128, 128}}, {0xF800, {81, 90, 240}},
        {0x001F, {41, 240, 110}}};
    for (const auto& c : rgb565) {
        Packed in(2, 2, 2);
        for (size_t i = 0; i < 4; ++i) {
            in.data[2 * i] = M4OSA_UInt8(c.rgb565);
            in.data[2 * i + 1] = M4OSA_UInt8(c.rgb565 >> 8);
        }
        Yuv out(2, 2);
        EXPECT_EQ(M4VIFI_RGB565LEtoYUV420(nullptr, &in.plane, out.planes), M4NO_ERROR);
        expect_flat(out, c.level, "RGB 565");
    }
    const struct {
        M4OSA_UInt8 r, g, b;
        Level level;
    } rgb24[] = {
        {255, 255, 255, {235, 128, 128}}, {255, 0, 0, {81, 90, 240}}, {0, 0, 255, {41, 240, 110}}};
    for (const auto& c : rgb24) {
        Packed rgb(2, 2, 3), bgr(2, 2, 3);
        for (size_t i = 0; i < 4; ++i) {
            rgb.data[3 * i] = bgr.data[3 * i + 2] = c.r;
            rgb.data[3 * i + 1] = bgr.data[3 * i + 1] = c.g;
            rgb.data[3 * i + 2] = bgr.data[3 * i] = c.b;
        }
        Yuv fromRgb(2, 2), fromBgr(2, 2);
        EXPECT_EQ(M4VIFI_RGB24toYUV420(nullptr, &rgb.plane, fromRgb.planes), M4NO_ERROR);
        EXPECT_EQ(KBTEVTELS_RGB24toYUV420(nullptr, &bgr.plane, fromBgr.planes), M4NO_ERROR);
        expect_flat(fromRgb, c.level, "R, G, B");
        expect_flat(fromBgr, c.level, "B, G, R");
    }
    const struct {
        Level level;
        M4OSA_UInt8 r, g, b;
    } back[] = {{{16, 128, 128}, 0, 0, 2}, {{235, 128, 128}, 253, 251, 255}};
    for (const auto& c : back) {
        Yuv in(2, 2, c.level.y, c.level.u, c.level.v);
        Packed rgb(2, 2, 3), bgr(2, 2, 3);
        EXPECT_EQ(KBTEVTELS_M4VIFI_YUV420toRGB24(nullptr, in.planes, &rgb.plane), M4NO_ERROR);
        EXPECT_EQ(KBTEVTELS_M4VIFI_YUV420toBGR24(nullptr, in.planes, &bgr.plane), M4NO_ERROR);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rgb.data[3 * i], c.r);
            EXPECT_EQ(rgb.data[3 * i + 1], c.g);
            EXPECT_EQ(rgb.data[3 * i + 2], c.b);
            EXPECT_EQ(bgr.data[3 * i], c.b);
            EXPECT_EQ(bgr.data[3 * i + 2], c.r);
        }
    }

    // 8 by 8 to 4 by 4: sample (x, y) of each plane is 7x + 13y + k, so each output sample is
    // the mean of its block, 7 (2x + 0.5) + 13 (2y + 0.5) + k = 14x + 26y + 10 + k.
    Yuv big(8, 8), half(4, 4), copy(8, 8);
    for (int k = 0; k < 3; ++k)
        for (M4OSA_UInt32 y = 0; y < big.planes[k].u_height; ++y)
            for (M4OSA_UInt32 x = 0; x < big.planes[k].u_width; ++x)
                big.planes[k].pac_data[y * big.planes[k].u_stride + x]
                    = M4OSA_UInt8(7 * x + 13 * y + k);
    const std::vector<M4OSA_UInt8> original = big.data;
    EXPECT_EQ(KBTEVTELS_M4VIFI_YUV420toYUV420(nullptr, big.planes, copy.planes), M4NO_ERROR);
    EXPECT_EQ(copy.data, original);
    Yuv same(8, 8);
    EXPECT_EQ(M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, big.planes, same.planes), M4NO_ERROR);
    EXPECT_EQ(same.data, original);
    EXPECT_EQ(M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, big.planes, half.planes), M4NO_ERROR);
    for (int k = 0; k < 3; ++k)
        for (M4OSA_UInt32 y = 0; y < half.planes[k].u_height; ++y)
            for (M4OSA_UInt32 x = 0; x < half.planes[k].u_width; ++x)
                EXPECT_EQ(int(half.planes[k].pac_data[y * half.planes[k].u_stride + x]),
                    int(14 * x + 26 * y + 10) + k)
                    << "plane " << k << " at " << x << ", " << y;
    // Interleaved 3-byte pixels: each byte the mean of the same byte of its block's four pixels.
    Packed pixels(4, 4, 3), halved(2, 2, 3);
    for (M4OSA_UInt32 y = 0; y < 4; ++y)
        for (M4OSA_UInt32 x = 0; x < 4; ++x)
            for (M4OSA_UInt32 c = 0; c < 3; ++c)
                pixels.data[(y * 4 + x) * 3 + c] = M4OSA_UInt8(20 * x + 40 * y + c);
    EXPECT_EQ(
        ResizeBilinearBGR24toBGR24Interleaved(nullptr, &pixels.plane, &halved.plane), M4NO_ERROR);
    for (M4OSA_UInt32 y = 0; y < 2; ++y)
        for (M4OSA_UInt32 x = 0; x < 2; ++x)
            for (M4OSA_UInt32 c = 0; c < 3; ++c)
                EXPECT_EQ(int(halved.data[(y * 2 + x) * 3 + c]), int(40 * x + 80 * y + 30 + c))
                    << x << ", " << y << " byte " << c;
}

// The streaming client's names: the RTSP month names, the depacketizers' encoding names in the
// order they are tested, and its session queries refusing a missing stack.
TEST_F(VideoCallExports, TheStreamingNamesAndQueries)
{
    VT_SYM(IntToMonth);
    const char* const months[]
        = {"Jan", "Feb", "March", "Apr", "May", "June", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
    for (M4OSA_UInt32 m = 1; m <= 12; ++m) {
        const M4OSA_Char* name = nullptr;
        ASSERT_EQ(IntToMonth(m, &name), M4NO_ERROR) << m;
        EXPECT_STREQ(name, months[m - 1]) << m;
    }
    for (M4OSA_UInt32 m : {0u, 13u}) {
        const M4OSA_Char* name = nullptr;
        EXPECT_EQ(IntToMonth(m, &name), M4ERR_PARAMETER) << m;
        EXPECT_EQ(name, nullptr);
    }

    const std::pair<const char*, const char*> names[] = {{"string_3016", "MP4V-ES"},
        {"string_SIMPLE", "mpeg4-generic"}, {"string_h263", "H263-2000"}, {"string_h264", "H264"},
        {"string_h263_1998", "H263-1998"}, {"string_AMR_WB", "AMR-WB"}, {"string_AMR", "AMR"},
        {"string_LATM", "MP4A-LATM"}};
    for (const auto& [symbol, text] : names) {
        const char* exported = lib().get<const char>(symbol);
        ASSERT_NE(exported, nullptr) << symbol << " is not exported";
        EXPECT_STREQ(exported, text) << symbol;
    }

    VT_SYM(M4STACK_getRTPInfoForSeqNumber);
    VT_SYM(M4STACK_getRTPInfoForSwitch);
    VT_SYM(M4STACK_internalGetPVart);
    VT_SYM(M4STACK_get3GppAssetFromSdp);
    M4OSA_UInt32 record[4] = {1, 0, 0, 0};
    M4STACK_Picture picture{};
    M4STACK_AssetInfo assets{};
    EXPECT_EQ(M4STACK_getRTPInfoForSeqNumber(nullptr, record), M4ERR_PARAMETER);
    EXPECT_EQ(M4STACK_getRTPInfoForSwitch(nullptr, record), M4ERR_PARAMETER);
    EXPECT_EQ(M4STACK_internalGetPVart(nullptr, &picture, &picture.size), M4ERR_PARAMETER);
    EXPECT_EQ(M4STACK_get3GppAssetFromSdp(nullptr, &assets), M4ERR_PARAMETER);
}

// The decoder's tuning entries, which the decoder options reach on a live instance, refuse a
// missing one.
TEST_F(VideoCallExports, TheDecoderTuningEntriesRefuseNoInstance)
{
    auto* set_post_filter
        = lib().get<M4OSA_ERR(M4OSA_Context, M4OSA_UInt8)>("KBTVTELS_M4_MPEG4VI_SetPostFilter");
    auto* enable_resilience
        = lib().get<M4OSA_ERR(M4OSA_Context)>("KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience");
    auto* is_vt_application
        = lib().get<M4OSA_ERR(M4OSA_Context)>("KBTVTELS_M4_MPEG4VI_IsVTApplication");
    ASSERT_NE(set_post_filter, nullptr);
    ASSERT_NE(enable_resilience, nullptr);
    ASSERT_NE(is_vt_application, nullptr);
    EXPECT_EQ(set_post_filter(nullptr, 3), M4ERR_PARAMETER);
    EXPECT_EQ(enable_resilience(nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(is_vt_application(nullptr), M4ERR_PARAMETER);
}

// The embedder's own file functions, over stdio, handed to the installed player.
namespace embedder_files {

M4OSA_ERR open_read(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32)
{
    FILE* f = std::fopen(reinterpret_cast<const char*>(path), "rb");
    *context = f;
    return f != nullptr ? M4NO_ERROR : M4ERR_FILE_NOT_FOUND;
}
M4OSA_ERR read_data(M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    const size_t n = std::fread(buffer, 1, *size, static_cast<FILE*>(context));
    const bool short_read = n < *size;
    *size = M4OSA_UInt32(n);
    return short_read ? M4WAR_FILE_EOF : M4NO_ERROR;
}
M4OSA_ERR seek(M4OSA_Context context, M4OSA_FileSeekAccessMode mode, M4OSA_Int32* position)
{
    auto* f = static_cast<FILE*>(context);
    const int whence = mode == M4OSA_kFileSeekEnd ? SEEK_END
        : mode == M4OSA_kFileSeekCurrent          ? SEEK_CUR
                                                  : SEEK_SET;
    if (std::fseek(f, *position, whence) != 0)
        return M4ERR_FILE_INVALID_POSITION;
    *position = M4OSA_Int32(std::ftell(f));
    return M4NO_ERROR;
}
M4OSA_ERR close_read(M4OSA_Context context)
{
    std::fclose(static_cast<FILE*>(context));
    return M4NO_ERROR;
}
M4OSA_ERR set_option(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption)
{
    return M4ERR_NOT_IMPLEMENTED;
}
M4OSA_ERR get_option(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* f = static_cast<FILE*>(context);
    switch (option) {
    case M4OSA_kFileReadGetFileSize: {
        const long at = std::ftell(f);
        std::fseek(f, 0, SEEK_END);
        *static_cast<M4OSA_UInt32*>(value) = M4OSA_UInt32(std::ftell(f));
        std::fseek(f, at, SEEK_SET);
        return M4NO_ERROR;
    }
    case M4OSA_kFileReadGetFilePosition:
        *static_cast<M4OSA_UInt32*>(value) = M4OSA_UInt32(std::ftell(f));
        return M4NO_ERROR;
    case M4OSA_kFileReadIsEOF:
        *static_cast<M4OSA_Bool*>(value) = std::feof(f) != 0;
        return M4NO_ERROR;
    default:
        return M4ERR_NOT_IMPLEMENTED;
    }
}
M4OSA_FileReaderOps ops{open_read, read_data, seek, close_read, set_option, get_option};

} // namespace embedder_files

// The player engine as an embedding application drives it: created with the application's own
// file functions, a tagged ffmpeg-made 3GP file typed and opened through its request ring, its
// streams and duration as ffprobe reads the file, its 3GPP asset texts as ffmpeg was told to
// write them through the metadata option (asked twice: collected once), the download-only
// options refused for a file and an unknown option refused, then closed and cleaned up.
TEST_F(VideoCallExports, ThePlayerOpensAFileAndGivesItsMetadata)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("vtplayer");
    const std::string clip = dir.file("clip.3gp");
    ASSERT_TRUE(run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=10:duration=2"
        + " -f lavfi -i sine=duration=2:sample_rate=16000 -c:v mpeg4 -c:a aac"
        + " -metadata title='Embedded Title' -metadata artist='Embedded Artist' -f 3gp '" + clip
        + "'"));
    const std::string probed = dir.file("duration.txt");
    ASSERT_TRUE(run(ffprobe + " -v error -show_entries format=duration -of csv=p=0 '" + clip
        + "' > '" + probed + "'"));
    const std::vector<uint8_t> text = read_file(probed);
    const double duration_ms = std::stod(std::string(text.begin(), text.end())) * 1000;

    VT_SYM(M4VPS_init);
    VT_SYM(M4VPS_getMediaType);
    VT_SYM(M4VPS_open);
    VT_SYM(M4VPS_runLoop);
    VT_SYM(M4VPS_getState);
    VT_SYM(M4VPS_hasVideo);
    VT_SYM(M4VPS_hasAudio);
    VT_SYM(M4VPS_getMovieDuration);
    VT_SYM(M4VPS_getOption);
    VT_SYM(M4VPS_close);
    VT_SYM(M4VPS_cleanUp);
    VT_SYM(M4CB_initCallback);

    M4OSA_Context player = nullptr;
    ASSERT_EQ(M4VPS_init(&player, &embedder_files::ops, nullptr, nullptr), M4NO_ERROR);
    M4VPS_MediaType type = -1;
    EXPECT_EQ(M4VPS_getMediaType(player, reinterpret_cast<const M4OSA_Char*>(clip.c_str()), &type),
        M4NO_ERROR);
    EXPECT_EQ(type, M4VPS_kMedia3GP);

    struct Outcome {
        bool done = false;
        M4OSA_ERR result = 0;
    } opened;
    M4CB_CallBackContext* record = nullptr;
    ASSERT_EQ(M4CB_initCallback(&record, &opened,
                  [](M4OSA_Context context, M4OSA_ERR result) -> M4OSA_ERR {
                      *static_cast<Outcome*>(context) = {true, result};
                      return result;
                  }),
        M4NO_ERROR);
    ASSERT_EQ(M4VPS_open(player, const_cast<char*>(clip.c_str()), M4VPS_kMedia3GP, record),
        M4WAR_VPS_PENDING);
    for (int step = 0; step < 20 && !opened.done; ++step)
        (void)M4VPS_runLoop(player);
    ASSERT_TRUE(opened.done);
    ASSERT_EQ(opened.result, M4NO_ERROR);
    M4OSA_UInt32 state = 99;
    EXPECT_EQ(M4VPS_getState(player, &state), M4NO_ERROR);
    EXPECT_EQ(state, M4OSA_UInt32(M4VPS_kStateOpened));
    M4OSA_Bool video = 0, audio = 0;
    EXPECT_EQ(M4VPS_hasVideo(player, &video), M4NO_ERROR);
    EXPECT_EQ(M4VPS_hasAudio(player, &audio), M4NO_ERROR);
    EXPECT_TRUE(video);
    EXPECT_TRUE(audio);
    double duration = 0;
    EXPECT_EQ(M4VPS_getMovieDuration(player, &duration), M4NO_ERROR);
    EXPECT_NEAR(duration, duration_ms, 100.0);

    M4VPS_MetaData md{};
    ASSERT_EQ(M4VPS_getOption(player, 0x41700028, &md), M4NO_ERROR);
    ASSERT_GE(md.count, 1u);
    const M4MDP_MetaDataFields& fields = md.entries[md.count - 1].fields;
    auto text_of = [](const M4MDP_MetaDataString& s) {
        return s.m_pString == nullptr
            ? std::string("<none>")
            : std::string(reinterpret_cast<const char*>(s.m_pString), s.m_length).c_str();
    };
    EXPECT_EQ(text_of(fields.m_pTitle), "Embedded Title");
    EXPECT_EQ(text_of(fields.m_pArtist), "Embedded Artist");
    M4VPS_MetaData again{};
    ASSERT_EQ(M4VPS_getOption(player, 0x41700028, &again), M4NO_ERROR);
    EXPECT_EQ(again.entries, md.entries) << "collected once for the medium";

    // Playable time and total size of a download, refused for a file; an unknown option.
    M4OSA_UInt32 value = 0;
    EXPECT_EQ(M4VPS_getOption(player, 0x8170000C, &value), M4ERR_PARAMETER);
    EXPECT_EQ(M4VPS_getOption(player, 0x8170000E, &value), M4ERR_PARAMETER);
    EXPECT_EQ(M4VPS_getOption(player, 0x817000FF, &value), M4ERR_BAD_OPTION_ID);

    EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
    EXPECT_EQ(M4VPS_getState(player, &state), M4NO_ERROR);
    EXPECT_EQ(state, M4OSA_UInt32(M4VPS_kStateIdle));
    EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR);
}

} // namespace
