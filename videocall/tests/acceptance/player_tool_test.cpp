// The installed media player tool, out/sim/vt_play, run as a developer runs it: an ffmpeg-made
// 3GP clip (H.263 pictures with a sync picture every 10, AAC sound) played from a file, and
// from an http:// URL on loop-back through each of the player's two progressive-download
// readers (the installed test server out/sim/pdl_server.py sending it at a paced rate, so that
// play starts before the download is whole; and Python's own http.server), with a seek and a
// saved picture on each path. What it shows is checked against ffmpeg's decoding of the same
// file: every picture listed equals ffmpeg's picture at the time the tool gives it (within 2
// levels a sample, two decoders of one library); after a seek to T play goes on from the sound's
// unit at or before T and the first picture shown is ffmpeg's picture due there, decoded from the
// sync picture before T (a decoding that started elsewhere would not equal ffmpeg's), with none
// of the pictures decoded to catch up shown; a saved picture is a PPM file that ffprobe reads
// and ffmpeg decodes to ffmpeg's own RGB rendering of its picture (at least 40 dB, and closer to
// it than to the pictures beside it). The usage names every option with its unit and default.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

constexpr int kW = 176, kH = 144, kRate = 15;
constexpr size_t kYuvSize = size_t(kW) * kH * 3 / 2, kRgbSize = size_t(kW) * kH * 3;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// A command's exit status (-1 when it did not exit).
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The largest difference of two pictures' samples.
int largest_difference(const std::string& a, size_t at, const std::string& b, size_t bt, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; i++)
        worst = std::max(worst, std::abs(int(uint8_t(a[at + i])) - int(uint8_t(b[bt + i]))));
    return worst;
}

double psnr(const std::string& a, size_t at, const std::string& b, size_t bt, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = double(uint8_t(a[at + i])) - double(uint8_t(b[bt + i]));
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// ffmpeg's picture index of a presentation time in ms.
size_t index_of(double ms) { return size_t(std::lround(ms * kRate / 1000.0)); }

struct Shown {
    double time, play;
};

// What the tool said: the pictures shown in order, the seek's lines and the saves.
struct Said {
    std::vector<Shown> pictures;
    std::vector<size_t> seekAfter; // how many pictures were listed before each "seek: done"
    std::vector<double> seekFrom;  // the play time each seek went on from
    struct Saved {
        std::string file;
        double time;
        size_t after; // pictures listed before it
    };
    std::vector<Saved> saved;
    std::string text;
};

Said parse(const std::string& text)
{
    Said s;
    s.text = text;
    static const std::regex picture(
        R"(^picture (\d+): ([\d.]+) ms, (\d+) x (\d+) \(play time ([\d.]+) ms\)$)");
    static const std::regex seek(R"(^seek: done, play goes on from ([\d.]+) ms$)");
    static const std::regex saved(R"(^saved (\S+): .*, the picture of ([\d.]+) ms, 176 x 144$)");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, picture)) {
            EXPECT_EQ(std::stoul(m[1]), s.pictures.size()) << line;
            EXPECT_EQ(m[3], "176");
            EXPECT_EQ(m[4], "144");
            s.pictures.push_back({std::stod(m[2]), std::stod(m[5])});
        } else if (std::regex_match(line, m, seek)) {
            s.seekAfter.push_back(s.pictures.size());
            s.seekFrom.push_back(std::stod(m[1]));
        } else if (std::regex_match(line, m, saved)) {
            s.saved.push_back({m[1], std::stod(m[2]), s.pictures.size()});
        }
    }
    return s;
}

class PlayerTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tool.empty()) << "sim/vt_play is not installed in " << zjx::testing::out_dir()
                                   << " (make test installs the release build there)";
        ASSERT_FALSE(ffmpeg.empty()) << "needs ffmpeg (Debian package ffmpeg)";
        ASSERT_FALSE(ffprobe.empty()) << "needs ffprobe (Debian package ffmpeg)";
        // 4 s of ffmpeg's test picture, a sync picture every 10 (every 666.7 ms), and a tone;
        // the movie box after the media data (ffmpeg's default), and a copy with it first.
        clip = dir.file("clip.3gp");
        fast = dir.file("fast.3gp");
        ASSERT_EQ(run(ffmpeg
                      + " -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f "
                        "lavfi -i sine=frequency=1000:sample_rate=8000 -t 4 -c:v h263 -g 10 "
                        "-bf 0 -c:a aac -b:a 24k -ar 8000 -ac 1 "
                      + quote(clip)),
            0);
        ASSERT_EQ(run(ffmpeg + " -nostdin -v error -y -i " + quote(clip)
                      + " -c copy -movflags +faststart " + quote(fast)),
            0);
        yuv = zjx::testing::tool_output(
            ffmpeg + " -nostdin -v error -i " + quote(clip) + " -f rawvideo -pix_fmt yuv420p -");
        rgb = zjx::testing::tool_output(
            ffmpeg + " -nostdin -v error -i " + quote(clip) + " -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(yuv.size(), 60 * kYuvSize);
        ASSERT_EQ(rgb.size(), 60 * kRgbSize);
    }

    // Runs the installed tool with the arguments; its standard output parsed, the status kept.
    Said play(const std::string& name, const std::string& args, int* status)
    {
        const std::string out = dir.file(name + ".out"), err = dir.file(name + ".err");
        *status = run(quote(tool) + " " + args + " > " + quote(out) + " 2> " + quote(err));
        Said s = parse(read_file(out));
        s.text += read_file(err);
        return s;
    }

    // Every picture listed is ffmpeg's at its time, in order; the pictures written to the YUV
    // file are those listed.
    void check_pictures(const Said& s, const std::string& yuvFile)
    {
        const std::string played = read_file(yuvFile);
        ASSERT_EQ(played.size(), s.pictures.size() * kYuvSize) << s.text;
        for (size_t k = 0; k < s.pictures.size(); k++) {
            const size_t i = index_of(s.pictures[k].time);
            ASSERT_LT(i, 60u) << s.pictures[k].time;
            EXPECT_LE(largest_difference(played, k * kYuvSize, yuv, i * kYuvSize, kYuvSize), 2)
                << "picture " << k << " at " << s.pictures[k].time << " ms";
            if (k > 0) {
                EXPECT_GT(s.pictures[k].time, s.pictures[k - 1].time) << "picture " << k;
            }
        }
    }

    // Played from the start with a seek from about `from` to `to` ms, to the end: the pictures
    // before the seek follow from 0 (the tool plays in real time and a tick shows at most one picture, so
    // a loaded machine passes some over: at most a quarter), play goes
    // on from the sound's unit at or before `to` (AAC units of 128 ms at 8 kHz) and the first
    // picture after it is the one due there; the pictures decoded to catch up from the sync
    // picture before `to` are not shown.
    void check_seek(const Said& s, double from, double to)
    {
        ASSERT_EQ(s.seekAfter.size(), 1u) << s.text;
        const size_t k = s.seekAfter[0];
        ASSERT_GT(k, 2u);
        ASSERT_LT(k, s.pictures.size());
        EXPECT_EQ(s.pictures[0].time, 0.0);
        EXPECT_GE(k * 4, index_of(from) * 3) << "pictures before the seek";
        EXPECT_LE(s.pictures[k - 1].time, from + 400.0);
        EXPECT_LE(s.seekFrom[0], to);
        EXPECT_GE(s.seekFrom[0], to - 128.0);
        // The first picture after the seek: the one due one tick after the play time it goes
        // on from (its picture, decoded from the sync picture at 2000 ms, equals ffmpeg's).
        const double first = s.pictures[k].time;
        EXPECT_GT(first, s.seekFrom[0]) << s.text;
        EXPECT_LE(first, s.seekFrom[0] + 1000.0 / kRate + 1000.0 / kRate + 1.0) << s.text;
        // To the end, with at most a quarter passed over.
        EXPECT_EQ(index_of(s.pictures.back().time), 59u);
        EXPECT_GE((s.pictures.size() - k) * 4, (60 - index_of(first)) * 3);
    }

    // A saved picture: a PPM file ffprobe reads as 176 x 144, which ffmpeg decodes to ffmpeg's own
    // RGB rendering of the picture of the time the tool named (at least 40 dB, and at least 3 dB
    // closer to it than to the pictures beside it).
    void check_saved(const std::string& file, double time)
    {
        const std::string probe = zjx::testing::tool_output(ffprobe
            + " -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + quote(file));
        EXPECT_EQ(probe, "ppm,176,144\n") << file;
        const std::string picture = zjx::testing::tool_output(
            ffmpeg + " -nostdin -v error -i " + quote(file) + " -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(picture.size(), kRgbSize) << file;
        const size_t i = index_of(time);
        ASSERT_LT(i, 60u);
        const double own = psnr(picture, 0, rgb, i * kRgbSize, kRgbSize);
        EXPECT_GE(own, 40.0) << file << " against ffmpeg's picture " << i;
        for (size_t j : {i - 1, i + 1}) {
            if (j < 60) {
                EXPECT_GT(own, psnr(picture, 0, rgb, j * kRgbSize, kRgbSize) + 3.0)
                    << file << " beside picture " << j;
            }
        }
        std::printf("%s: the picture of %.1f ms, %.1f dB against ffmpeg's RGB rendering\n",
            file.c_str(), time, own);
    }

    // The whole play of one source: a seek at 1000 ms to 2500 ms and a save at 3000 ms.
    void play_with_seek_and_save(
        const std::string& name, const std::string& source, const std::string& options, Said* out)
    {
        const std::string played = dir.file(name + ".yuv"), saved = dir.file(name + ".ppm");
        int status = -1;
        Said s = play(name,
            options + " --yuv " + quote(played) + " --seek 1000:2500 --save 3000:" + quote(saved)
                + " " + quote(source),
            &status);
        EXPECT_EQ(status, 0) << s.text;
        EXPECT_NE(s.text.find("end: the end of the media"), std::string::npos) << s.text;
        check_pictures(s, played);
        check_seek(s, 1000.0, 2500.0);
        // The save while playing: the picture shown last before the pause, drawn again.
        const auto during = std::find_if(
            s.saved.begin(), s.saved.end(), [&](const Said::Saved& x) { return x.file == saved; });
        ASSERT_NE(during, s.saved.end()) << s.text;
        ASSERT_GT(during->after, 0u);
        EXPECT_EQ(during->time, s.pictures[during->after - 1].time);
        EXPECT_GE(during->time, 3000.0);
        EXPECT_LE(during->time, 3000.0 + 400.0) << "late on a loaded machine at most";
        check_saved(saved, during->time);
        *out = s;
    }

    const std::string tool = zjx::testing::installed_path("sim/vt_play");
    const std::string server = zjx::testing::installed_path("sim/pdl_server.py");
    const std::string ffmpeg = zjx::testing::find_tool("ffmpeg");
    const std::string ffprobe = zjx::testing::find_tool("ffprobe");
    zjx::testing::ScratchDir dir{"vt-play"};
    std::string clip, fast, yuv, rgb;
};

TEST_F(PlayerTool, TheUsageNamesEveryOptionWithItsUnitAndDefault)
{
    int status = -1;
    const Said none = play("usage", "", &status);
    EXPECT_EQ(status, 2);
    const Said help = play("help", "--help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(none.text.find("usage: vt_play [OPTION]... SOURCE"), std::string::npos);
    for (const char* word : {"SOURCE", "--reader KIND", "3gphttp (default", "pvhttp",
             "--download FILE", "(default: a file", "--buffering MS", "in ms", "default: none",
             "--yuv FILE", "--picture-at T:FILE", "--seek AT:TO", "--save AT:FILE", "--until MS",
             "--timeout S", "(default: 60)", ".ppm", "Exit status"}) {
        EXPECT_NE(help.text.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(play("bad", "--seek 1000 " + quote(dir.file("x")), &status).pictures.size(), 0u);
    EXPECT_EQ(status, 2) << "a seek without its target";
}

// A file: every picture, a picture taken by direct decoding before play, a seek, a save.
TEST_F(PlayerTool, AFilePlaysSeeksAndSavesItsPicturesAsFfmpegDecodesThem)
{
    const std::string before = dir.file("before.ppm");
    Said s;
    play_with_seek_and_save("file", clip, "--picture-at 1600:" + quote(before), &s);
    // The picture at 1600 ms by the engine's direct decoding (from the sync picture at
    // 1333 ms), saved before play started from the start.
    ASSERT_EQ(s.saved.size(), 2u);
    const std::regex direct(R"(saved (\S+): picture at 1600\.0 ms, the picture of ([\d.]+) ms)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s.text, m, direct)) << s.text;
    EXPECT_EQ(m[1], before);
    EXPECT_EQ(std::stod(m[2]), 1600.0);
    check_saved(before, 1600.0);
}

// An http:// URL through the 3GP download reader over the HTTP download engine: the movie box
// first, sent at 50 kB/s; play starts from what is present (1 s ahead asked), before the
// download is whole.
TEST_F(PlayerTool, AnHttpDownloadPlaysWhileItArrivesSeeksAndSaves)
{
    ASSERT_FALSE(server.empty()) << "sim/pdl_server.py is not installed";
    const std::string log = dir.file("requests.log");
    videocall_test::Child http({"/usr/bin/python3", server, fast, "--log", log});
    std::string port, why;
    ASSERT_TRUE(videocall_test::read_port(http, &port, &why)) << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(std::stoi(port)) + "/fast.3gp";
    Said s;
    play_with_seek_and_save("http", url, "--buffering 1000", &s);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        s.text, m, std::regex(R"(play started: (\d+) of (\d+) bytes downloaded)")))
        << s.text;
    EXPECT_LT(std::stoul(m[1]), std::stoul(m[2])) << "played before the download was whole";
    const std::string size = std::to_string(read_file(fast).size());
    EXPECT_EQ(m[2], size);
    EXPECT_NE(s.text.find("download: " + size + " of " + size + " bytes"), std::string::npos);
    EXPECT_EQ(read_file(log), "GET /fast.3gp HTTP/1.1\n");
}

// The same clip, its movie box after the media data, through the progressive reader over the
// byte-range engine: the server describes it in SDP, then sends the movie box first.
TEST_F(PlayerTool, AProgressiveByteRangeDownloadPlaysSeeksAndSaves)
{
    ASSERT_FALSE(server.empty()) << "sim/pdl_server.py is not installed";
    const std::string log = dir.file("requests.log");
    videocall_test::Child http({"/usr/bin/python3", server, clip, "--log", log});
    std::string port, why;
    ASSERT_TRUE(videocall_test::read_port(http, &port, &why)) << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(std::stoi(port)) + "/clip.3gp";
    Said s;
    play_with_seek_and_save("pvhttp", url, "--reader pvhttp --buffering 1000", &s);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        s.text, m, std::regex(R"(play started: (\d+) of (\d+) bytes downloaded)")))
        << s.text;
    EXPECT_LT(std::stoul(m[1]), std::stoul(m[2])) << "played before the download was whole";
    // The description request and the media request, each with the URL as the engine sends it.
    EXPECT_EQ(read_file(log), "GET " + url + " HTTP/1.1\nGET " + url + " HTTP/1.1\n");
}

// Python's own HTTP server: the 3GP download reader waits for a movie box that comes last,
// then plays to the end; direct decoding is the files' alone.
TEST_F(PlayerTool, AStockHttpServerServesTheDownloadReader)
{
    videocall_test::Child http({"/usr/bin/python3", "-u", "-m", "http.server", "--bind",
        "127.0.0.1", "--directory", dir.path(), "0"});
    std::string line;
    ASSERT_TRUE(videocall_test::Child::read_until(http.out, ") ...\n", line)) << line;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(port (\d+))"))) << line;
    const std::string url = "http://127.0.0.1:" + std::string(m[1]) + "/clip.3gp";
    const std::string played = dir.file("stock.yuv");
    int status = -1;
    const Said s = play("stock", "--yuv " + quote(played) + " " + quote(url), &status);
    EXPECT_EQ(status, 0) << s.text;
    check_pictures(s, played);
    ASSERT_FALSE(s.pictures.empty());
    EXPECT_EQ(s.pictures[0].time, 0.0);
    EXPECT_EQ(index_of(s.pictures.back().time), 59u);
    EXPECT_GE(s.pictures.size(), 45u) << "at most a quarter passed over";
    const Said refused = play(
        "refused", "--picture-at 1000:" + quote(dir.file("no.ppm")) + " " + quote(url), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(refused.text.find("no picture at 1000"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("0x41700006"), std::string::npos) << refused.text;
}

} // namespace
