// The installed video-call library as two phones use it: two real JVMs each load
// out/lib/libbrightane_videotelephony.so and drive it through its natives (the call
// application's steps), their modem data channels ("/dev/pts12", mapped by the installed device
// simulator) joined by the test as the network would. Each phone sends its live camera and then
// a still picture, and plays a tone into its microphone; what each one shows of the far end
// and plays from its loudspeaker is checked against ffmpeg's own renderings of what the far
// end sent: the camera's pictures and the picture file brought to RGB565 by ffmpeg (PSNR), and
// the tone ffmpeg made (its frequency and its level).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    }
}

} // namespace
