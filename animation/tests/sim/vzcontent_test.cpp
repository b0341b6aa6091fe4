// vzcontent render on a movie written here: a stage of 80 x 60 pixels in 0xE0F0FF with a
// 20 pixel square of 0x204060 at (10, 5) in frame 1 and at (40, 30) in frame 2. Each frame's
// PNG, software and GL, must show the stage colour and the square's exact pixel rectangle;
// refused files fail with their reason in words.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../raster/png_io.h"
#include "swf_writer.h"
#include "zjx/testing/scratch_dir.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome vzcontent(const std::string& arguments)
{
    Outcome r;
    const std::string command = std::string(VZCONTENT) + " " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        r.output += buffer;
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

std::string writeFile(const zjx::testing::ScratchDir& dir, const char* name, const swfw::Bytes& b)
{
    return dir.write(name, std::string(b.begin(), b.end()));
}

// The bounding box of the pixels within 4 of the colour in every channel, and whether it is
// filled whole: "x,y WxH".
std::string box(const std::vector<uint8_t>& rgba, int width, int height, uint32_t colour)
{
    int left = width, top = height, right = -1, bottom = -1, count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            bool near = true;
            for (int c = 0; c < 3; ++c)
                near &= std::abs(int(p[c]) - int((colour >> (16 - 8 * c)) & 0xFF)) <= 4;
            if (!near)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            ++count;
        }
    if (count == 0)
        return "none";
    const int w = right - left + 1, h = bottom - top + 1;
    return std::to_string(left) + "," + std::to_string(top) + " " + std::to_string(w) + "x"
        + std::to_string(h) + (count == w * h ? "" : " with holes");
}

} // namespace

TEST(VzcontentRender, FramesInSoftwareAndOnGLShowTheMoviesPixels)
{
    zjx::testing::ScratchDir dir("vzrender");
    swfw::Movie m;
    m.frameCount = 2;
    m.width = 80 * 20;
    m.height = 60 * 20;
    m.add(swfw::tag(9, {0xE0, 0xF0, 0xFF}));
    m.add(swfw::tag(2, swfw::defineShape(1, 1, 400)));
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, 10 * 20, 5 * 20)));
    m.add(swfw::showFrame());
    m.add(swfw::tag(26, swfw::placeObject2Move(1, 40 * 20, 30 * 20)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const std::string movie = writeFile(dir, "square.swf", m.file());
    const Outcome r = vzcontent("render " + movie + " " + dir.path() + " 2");
    ASSERT_EQ(r.status, 0) << r.output;
    const char* squares[2] = {"10,5 20x20", "40,30 20x20"};
    for (const char* renderer : {"software", "gl"})
        for (int frame = 1; frame <= 2; ++frame) {
            SCOPED_TRACE(std::string(renderer) + " frame " + std::to_string(frame));
            int w = 0, h = 0;
            std::vector<uint8_t> rgba;
            ASSERT_TRUE(
                readPng(dir.file("frame-00" + std::to_string(frame) + "-" + renderer + ".png"), &w,
                    &h, &rgba));
            ASSERT_EQ(w, 80);
            ASSERT_EQ(h, 60);
            EXPECT_EQ(box(rgba, w, h, 0x204060), squares[frame - 1]);
            EXPECT_EQ(box(rgba, w, h, 0xE0F0FF).substr(0, 10), "0,0 80x60 ") << "the stage";
        }
}

TEST(VzcontentRender, RefusedFilesAreNamedWithTheirReason)
{
    zjx::testing::ScratchDir dir("vzrefuse");
    // Version 12 with file attributes that ask for the version 3 script machine.
    swfw::Movie v12;
    v12.version = 12;
    v12.add(swfw::tag(69, {0x08, 0, 0, 0})).add(swfw::showFrame()).add(swfw::endTag());
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {writeFile(dir, "v12.swf", v12.file()),
            "refused (content version 12): it is written for the version 3 script machine"},
        {dir.write("text.swf", "not a movie at all"), "refused: the file is not content"},
        {dir.file("missing.swf"), "refused: the file could not be opened or read"},
    };
    for (const auto& c : cases) {
        const Outcome r = vzcontent("render " + c.file + " " + dir.path());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// The script 3D library's movie: its triangle drawn by the library's own method in software
// (0xFF0000) and by the runtime's native scene on GL (the material's 0xC00000) lands on the
// same pixels.
TEST(VzcontentRender, Scene3DMovieShowsItsTriangleInSoftwareAndOnGL)
{
    zjx::testing::ScratchDir dir("vzscene");
    const std::string movie = dir.file("scene.swf");
    Outcome r = vzcontent("make " + movie + " scene3d");
    ASSERT_EQ(r.status, 0) << r.output;
    r = vzcontent("render " + movie + " " + dir.path() + " 2");
    ASSERT_EQ(r.status, 0) << r.output;
    // The corners (-15, -10), (15, -10), (0, 12) at zoom 2 and depth 100 from a focus of 100,
    // around (40, 30): x 25.01 .. 54.99, y 20.01 .. 41.99.
    const int inside[][2] = {{40, 28}, {30, 21}, {50, 21}, {40, 39}};
    const int outside[][2] = {{28, 38}, {52, 38}, {40, 18}, {40, 44}};
    for (const char* renderer : {"software", "gl"}) {
        SCOPED_TRACE(renderer);
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(
            readPng(dir.file(std::string("frame-002-") + renderer + ".png"), &w, &h, &rgba));
        ASSERT_EQ(w, 80);
        const auto rgb = [&](const int* p) {
            const uint8_t* q = &rgba[(size_t(p[1]) * size_t(w) + size_t(p[0])) * 4];
            return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        };
        const uint32_t fill = std::string(renderer) == "gl" ? 0xC00000u : 0xFF0000u;
        for (const auto& p : inside)
            EXPECT_EQ(rgb(p), fill) << p[0] << "," << p[1];
        for (const auto& p : outside)
            EXPECT_EQ(rgb(p), 0xE0F0FFu) << p[0] << "," << p[1];
    }
}
