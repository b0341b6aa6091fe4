// The tour's RTSP player (sim/vt_rtsp_play: the network reader over the streaming client, the
// player's video decoder shell) against GStreamer's RTSP server serving an ffmpeg-made clip:
// every picture it draws is ffmpeg's decoding of the source at the picture's time, and none is
// missing. The MPEG-4 visual clip is coded coarsely, so that the server packs several of its
// small pictures into one packet.
#include "child_process.h"

#include <gtest/gtest.h>
#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

using videocall_test::Child;
using videocall_test::read_port;

namespace {

// Runs a program to its end; its standard output in `out`. Empty when it ended well, else its
// error output.
std::string run(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    Child c(argv);
    std::string seen, err;
    Child::read_until(c.out, "\x01", seen, 30); // its end closes the pipe
    Child::read_until(c.err, "\x01", err, 1);
    if (out != nullptr) {
        *out = seen;
    }
    return c.finish(0) == 0 ? std::string() : err + " (failed)";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PlayCase {
    const char* codec; // the server's --codec
    std::vector<std::string> encoder;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.codec; }

class TourPlayer : public ::testing::TestWithParam<PlayCase> { };

TEST_P(TourPlayer, DrawsEveryPictureAsFfmpegDecodesTheSource)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    const PlayCase& c = GetParam();
    zjx::testing::ScratchDir dir("rtspplay");
    const std::string media = dir.file("clip.mp4"), raw = dir.file("ref.yuv");
    std::vector<std::string> make = {ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc=size=176x144:rate=15", "-t", "2"};
    make.insert(make.end(), c.encoder.begin(), c.encoder.end());
    make.push_back(media);
    ASSERT_EQ(run(make), "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-f", "rawvideo",
                  "-pix_fmt", "yuv420p", raw}),
        "");
    const std::string reference = read_file(raw);
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(reference.size(), 30 * frame);

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", c.codec});
    std::string port, why;
    ASSERT_TRUE(read_port(server, &port, &why)) << why;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(std::stoi(port)) + "/stream";
    const std::string played = dir.file("played.yuv"), units = dir.file("units.txt");
    std::string out;
    ASSERT_EQ(run({VT_RTSP_PLAY, url, "30", played, units}, &out), "") << out;

    // "picture K: T ms, W x H", one line per picture drawn, in order.
    const std::regex line(R"(picture (\d+): ([\d.]+) ms, 176 x 144)");
    std::vector<double> times;
    for (auto m = std::sregex_iterator(out.begin(), out.end(), line); m != std::sregex_iterator();
         ++m) {
        EXPECT_EQ(std::stoul((*m)[1]), times.size());
        times.push_back(std::stod((*m)[2]));
    }
    ASSERT_EQ(times.size(), 30u) << out;
    const std::string pictures = read_file(played);
    ASSERT_EQ(pictures.size(), times.size() * frame);
    for (size_t k = 0; k < times.size(); k++) {
        SCOPED_TRACE(k);
        // Each picture at its own time (whole ms), in turn.
        EXPECT_EQ(std::lround(times[k] * 15 / 1000), long(k));
        EXPECT_TRUE(pictures.compare(k * frame, frame, reference, k * frame, frame) == 0);
    }
    if (std::string(c.codec) == "mpeg4") {
        // The server packed pictures together: fewer units than pictures came.
        const std::string listed = read_file(units);
        const auto count = std::count(listed.begin(), listed.end(), '\n');
        EXPECT_LT(count, 30) << listed;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TourPlayer,
    ::testing::Values(PlayCase{"mpeg4", {"-c:v", "mpeg4", "-g", "15", "-q:v", "31"}},
        PlayCase{"h264",
            {"-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-g", "15", "-pix_fmt",
                "yuv420p"}}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.codec); });

} // namespace
