// The media stand-ins as the video-call library's glue uses them: a surface found by its
// handle keeps the last picture, the camera delivers numbered frames until its preview stops,
// the recorder plays a file out in 320-byte chunks and then silence, the player appends.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vtandroid/vtandroid.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

TEST(VtAndroid, SurfacesAreFoundByHandleAndKeepTheLastPicture)
{
    int h = vtandroid::Surface::create();
    ASSERT_NE(h, 0);
    auto s = vtandroid::Surface::fromHandle(h);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> picture(4 * 2 * 2, 7);
    s->post(4, 2, 2, picture.data(), picture.size());
    s->post(4, 2, 2, picture.data(), 3); // a short buffer keeps what came
    EXPECT_EQ(s->framesPosted(), 2u);
    EXPECT_EQ(s->lastFrame().size(), 3u);
    vtandroid::Surface::destroy(h);
    EXPECT_EQ(vtandroid::Surface::fromHandle(h), nullptr);
    EXPECT_EQ(vtandroid::Surface::fromHandle(0), nullptr);
}

TEST(VtAndroid, TheCameraDeliversNumberedFramesUntilThePreviewStops)
{
    EXPECT_EQ(vtandroid::Camera::open(4), nullptr);
    auto cam = vtandroid::Camera::open(1);
    ASSERT_NE(cam, nullptr);
    std::atomic<int> frames{0};
    std::atomic<int> lastLuma{-1};
    std::atomic<bool> wrongSize{false};
    cam->setPreviewCallback([&](const uint8_t* f, size_t n) {
        if (n != vtandroid::Camera::kFrameSize)
            wrongSize = true;
        lastLuma = f[0];
        ++frames;
    });
    ASSERT_TRUE(cam->startPreview(1));
    ASSERT_TRUE(zjx::testing::wait_until([&] { return frames >= 3; }));
    cam->stopPreview();
    const int stopped = frames;
    EXPECT_FALSE(cam->previewing());
    EXPECT_FALSE(wrongSize);
    EXPECT_EQ(lastLuma, (stopped - 1) & 0xFF);
    EXPECT_EQ(static_cast<int>(cam->framesDelivered()), stopped);
}

TEST(VtAndroid, AudioComesFromAFileInChunksAndGoesToAFile)
{
    zjx::testing::ScratchDir dir;
    std::string pcm(400, '\x11');
    dir.write("in.pcm", pcm);
    vtandroid::AudioRecord rec(dir.file("in.pcm"));
    std::vector<uint8_t> a = rec.read(), b = rec.read(), c = rec.read();
    ASSERT_EQ(a.size(), 320u);
    EXPECT_EQ(a[319], 0x11);
    EXPECT_EQ(b[79], 0x11);
    EXPECT_EQ(b[80], 0); // the file ended
    EXPECT_EQ(c[0], 0);

    vtandroid::AudioTrack track(dir.file("out.pcm"));
    track.write(a.data(), a.size());
    track.write(b.data(), 10);
    EXPECT_EQ(track.bytesWritten(), 330u);
    FILE* f = std::fopen(dir.file("out.pcm").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 330);
    std::fclose(f);
}

} // namespace
