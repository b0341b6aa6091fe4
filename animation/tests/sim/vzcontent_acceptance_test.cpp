// The installed out/sim/vzcontent on content an outside SWF writer made: a 6 px stroked line
// from about (167, 138) to (303, 221), then a rounded rectangle stroked 4 px in 0xFF9614 (its
// ring between [178, 242] x [148, 192] and [182, 238] x [152, 188]), both written as filled
// outlines. Drawn in software and on GL, each picture shows the line and the ring where the
// file puts them, and the two agree.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../raster/png_io.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

int channelDistance(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

} // namespace

TEST(VzcontentAcceptance, OutsideAuthoredStrokeThenFillDrawsInSoftwareAndOnGL)
{
    ZJX_REQUIRE_INSTALLED(vzcontent, "sim/vzcontent");
    zjx::testing::ScratchDir dir("vzaccept");
    const std::string command = vzcontent + " render " + VZ_FIXTURE + " " + dir.path() + " 1 both";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    Picture pictures[2];
    const char* names[2] = {"frame-001-software.png", "frame-001-gl.png"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(readPng(dir.path() + "/" + names[i], &pictures[i].width, &pictures[i].height,
            &pictures[i].rgba))
            << names[i];
        EXPECT_EQ(pictures[i].width, 320);
        EXPECT_EQ(pictures[i].height, 240);
    }
    ASSERT_EQ(pictures[0].width, pictures[1].width);
    ASSERT_EQ(pictures[0].height, pictures[1].height);

    // Points of the file's geometry, away from any edge by 1.5 px or more.
    const struct {
        int x, y;
        uint32_t colour;
        const char* what;
    } points[] = {
        {194, 155, 0x000000, "the line inside the ring's hole"},
        {275, 204, 0x000000, "the line beyond the ring"},
        {180, 170, 0xFF9614, "the ring's left side"},
        {240, 170, 0xFF9614, "the ring's right side"},
        {210, 150, 0xFF9614, "the ring's top"},
        {220, 190, 0xFF9614, "the ring's bottom"},
        {230, 160, 0xFFFFFF, "the hole, clear of the line"},
        {200, 184, 0xFFFFFF, "the hole's other corner"},
        {100, 100, 0xFFFFFF, "the stage"},
        {300, 120, 0xFFFFFF, "the stage beside the line"},
    };
    for (int i = 0; i < 2; ++i)
        for (const auto& p : points)
            EXPECT_LE(channelDistance(pictures[i].at(p.x, p.y), p.colour), 40)
                << names[i] << ": " << p.what << " at " << p.x << "," << p.y << " is " << std::hex
                << pictures[i].at(p.x, p.y);

    // The renderers differ only along edges (the GL path does not smooth them): at most 1 % of
    // the pixels by more than a quarter of the scale.
    int apart = 0;
    for (int y = 0; y < pictures[0].height; ++y)
        for (int x = 0; x < pictures[0].width; ++x)
            apart += channelDistance(pictures[0].at(x, y), pictures[1].at(x, y)) > 64 ? 1 : 0;
    EXPECT_LE(apart * 100, pictures[0].width * pictures[0].height) << apart << " pixels apart";
}
