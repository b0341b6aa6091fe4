// The audio renderer against a file-writing audio sink, and the video renderers against a
// recording surface and an overlay whose buffers are real shared memory.
#include "tarsel_audio_render.h"
#include "tarsel_video_render.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace android;

namespace {

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// ---- audio ------------------------------------------------------------------------------

TEST(TarselAudioRender, SampleSizesReachTheSinkAs16Bit)
{
    zjx::testing::ScratchDir dir;
    const std::string out = dir.file("pcm.raw");
    sp<FileAudioSink> sink = new FileAudioSink(out);
    {
        TarselAudioRender render;
        EXPECT_EQ(render.SetAudioSink(sink), 0);
        ASSERT_EQ(render.SetAudioFormat(8000, 1, 8), 0);
        unsigned char eight[3] = {0x80, 0x00, 0xff};
        ASSERT_EQ(render.Render(eight, 3), 0);
        // Same rate and channels, other sample size: only the conversion changes.
        const size_t calls = sink->calls().size();
        ASSERT_EQ(render.SetAudioFormat(8000, 1, 24), 0);
        EXPECT_EQ(sink->calls().size(), calls);
        unsigned char twentyFour[7] = {0x00, 0x00, 0x80, 0x11, 0x34, 0x12, 0x99};
        ASSERT_EQ(render.Render(twentyFour, 7), 0); // two whole samples
        ASSERT_EQ(render.SetAudioFormat(8000, 1, 16), 0);
        unsigned char sixteen[2] = {0xcd, 0xab};
        ASSERT_EQ(render.Render(sixteen, 2), 0);
    }
    const std::vector<int16_t> expected
        = {0, -32768, 32512, -32768, 0x1234, static_cast<int16_t>(0xabcd)};
    EXPECT_EQ(samples(read_all(out)), expected);
    const std::vector<std::string> calls = sink->calls();
    const std::vector<std::string> want
        = {"open 8000 1 1 4", "start", "write 6", "write 4", "write 2", "stop", "close"};
    EXPECT_EQ(calls, want);
}

TEST(TarselAudioRender, SinkLifecycle)
{
    zjx::testing::ScratchDir dir;
    sp<FileAudioSink> sink = new FileAudioSink(dir.file("pcm.raw"));
    TarselAudioRender render;
    ASSERT_EQ(render.SetAudioSink(sink), 0);
    // Nothing started: stop and pause do nothing, flush always reaches the sink.
    EXPECT_EQ(render.Stop(), 0);
    EXPECT_EQ(render.Pause(), 0);
    EXPECT_EQ(render.Flush(), 0);
    EXPECT_EQ(sink->calls(), std::vector<std::string>{"flush"});
    EXPECT_EQ(render.SetAudioFormat(88200, 2, 16), 0);
    EXPECT_EQ(render.SetAudioFormat(88201, 2, 16), 1);
    EXPECT_EQ(sink->sampleRate(), 88200u);
    ASSERT_EQ(render.Start(), 0);
    ASSERT_EQ(render.Start(), 0);
    EXPECT_EQ(render.Pause(), 0);
    // The sink is still open: a buffer restarts it without opening again.
    unsigned char pcm[4] = {1, 2, 3, 4};
    ASSERT_EQ(render.Render(pcm, 4), 0);
    // A new format while running stops, closes and reopens the sink.
    ASSERT_EQ(render.SetAudioFormat(48000, 1, 16), 0);
    const std::vector<std::string> want = {"flush", "open 88200 2 1 4", "start", "pause", "start",
        "write 4", "stop", "close", "open 48000 1 1 4"};
    EXPECT_EQ(sink->calls(), want);
}

TEST(TarselAudioRender, Failures)
{
    zjx::testing::LogCapture log;
    zjx::testing::ScratchDir dir;
    unsigned char pcm[4] = {};
    TarselAudioRender none;
    EXPECT_EQ(none.Start(), 1);
    EXPECT_EQ(none.Render(pcm, 4), 1);
    EXPECT_TRUE(log.contains("PTR is NULL"));
    // Without a sink only a new rate or channel count fails (the sink must be opened anew);
    // the sample size of the format the renderer starts with is taken and used once a sink
    // comes.
    EXPECT_EQ(none.SetAudioFormat(48000, 2, 8), 1);
    EXPECT_EQ(none.SetAudioFormat(44100, 2, 8), 0);
    sp<FileAudioSink> late = new FileAudioSink(dir.file("late.raw"));
    ASSERT_EQ(none.SetAudioSink(late), 0);
    EXPECT_EQ(none.Render(pcm, 4), 0);
    EXPECT_EQ(late->bytesWritten(), 8u); // 8-bit samples widened to 16 bits

    sp<FileAudioSink> sink = new FileAudioSink(dir.file("pcm.raw"));
    TarselAudioRender render;
    ASSERT_EQ(render.SetAudioSink(sink), 0);
    sink->failOpen(true);
    EXPECT_EQ(render.Start(), -1);
    EXPECT_EQ(render.Render(pcm, 4), -1);
    EXPECT_TRUE(log.contains("[Render : FATAL] Cannot get audiotrack"));
    sink->failOpen(false);
    sink->failWrite(true);
    EXPECT_EQ(render.Render(pcm, 4), -1);
    EXPECT_TRUE(log.contains("[Render] Cannot write to audiotrack"));
    sink->failWrite(false);
    EXPECT_EQ(render.SetAudioFormat(44100, 2, 12), 0);
    EXPECT_EQ(render.Render(pcm, 4), -5);
    EXPECT_EQ(sink->bytesWritten(), 0u);
}

// ---- video ------------------------------------------------------------------------------

// A shared-memory overlay of n buffers that records what is queued.
class FakeOverlay : public Overlay {
public:
    // Overlay buffers start on page boundaries, as the display driver hands them out.
    FakeOverlay(int count, size_t length)
        : length_(length), step_((length + 4095) & ~static_cast<size_t>(4095))
    {
        fd_ = memfd_create("overlay", MFD_CLOEXEC);
        if (ftruncate(fd_, static_cast<off_t>(step_ * static_cast<size_t>(count))) != 0) {
            abort();
        }
        for (int i = 0; i < count; ++i) {
            buffers_.push_back({fd_, length, static_cast<uint32_t>(step_ * i)});
        }
    }
    ~FakeOverlay() override { close(fd_); }
    int getBufferCount() const override { return static_cast<int>(buffers_.size()); }
    overlay_buffer_t* getBufferAddress(int index) override { return &buffers_[index]; }
    int setCrop(uint32_t, uint32_t, uint32_t w, uint32_t h) override
    {
        crop_w = w;
        crop_h = h;
        return 0;
    }
    int queueBuffer(int index) override
    {
        queued.push_back(index);
        std::vector<uint8_t> content(length_);
        if (pread(fd_, content.data(), length_, static_cast<off_t>(step_ * index)) < 0) {
            abort();
        }
        contents.push_back(content);
        return 0;
    }
    int dequeueBuffer() override { return 0; }
    void destroy() override { destroyed = true; }

    std::vector<int> queued;
    std::vector<std::vector<uint8_t>> contents;
    uint32_t crop_w = 0, crop_h = 0;
    bool destroyed = false;

private:
    int fd_;
    size_t length_;
    size_t step_;
    std::vector<overlay_buffer_t> buffers_;
};

// A surface that keeps each posted frame and the overlays it was asked for.
class FakeSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap& buffers) override
    {
        registered = buffers;
        ++registrations;
        return 0;
    }
    void postBuffer(ssize_t offset) override
    {
        offsets.push_back(offset);
        const uint8_t* base = static_cast<const uint8_t*>(registered.heap->getBase());
        frames.emplace_back(base + offset, base + offset + registered.w * registered.h * 2);
    }
    void unregisterBuffers() override { ++unregistrations; }
    sp<Overlay> createOverlay(uint32_t w, uint32_t h, int32_t format, int32_t orientation) override
    {
        overlay_format = format;
        overlay_orientation = orientation;
        overlay = new FakeOverlay(overlay_buffers, w * h * 2);
        return overlay;
    }

    BufferHeap registered;
    int registrations = 0;
    int unregistrations = 0;
    std::vector<ssize_t> offsets;
    std::vector<std::vector<uint8_t>> frames;
    int overlay_buffers = 4;
    int32_t overlay_format = -1;
    int32_t overlay_orientation = -1;
    sp<FakeOverlay> overlay;
};

TEST(TarselVideoRender, FactoryByColourFormat)
{
    zjx::testing::LogCapture log;
    TarselVideoRender_Factory factory;
    struct Case {
        uint32_t type;
        int kind; // 0 none, 1 RGB565, 2 overlay
    };
    const Case cases[] = {{6, 1}, {1, 2}, {19, 2}, {27, 2}, {39, 2}, {0x7fa30c00, 2},
        {0x7fa30c03, 2}, {0x15, 0}, {0x7fffffff, 0}};
    for (const Case& c : cases) {
        std::unique_ptr<TarselVideoRender> r(factory.CreateVideoRenderer(c.type));
        const int kind = r == nullptr                                    ? 0
            : dynamic_cast<TarselRGB565VideoRender*>(r.get()) != nullptr ? 1
                                                                         : 2;
        EXPECT_EQ(kind, c.kind) << c.type;
    }
    EXPECT_TRUE(log.contains("CreateVideoRenderer Can't make TarselVideoRender"));
}

TEST(TarselVideoRender, Rgb565FramesMatchFfmpegAndAlternateHalves)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    constexpr int w = 64, h = 48;
    const std::string yuv = dir.file("in.yuv");
    const std::string rgb = dir.file("out.rgb");
    ASSERT_EQ(system((ffmpeg
                  + " -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 "
                    "-pix_fmt yuv420p -f rawvideo "
                  + yuv)
                         .c_str()),
        0);
    ASSERT_EQ(system((ffmpeg + " -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 64x48 -i " + yuv
                  + " -sws_flags neighbor+accurate_rnd+bitexact -pix_fmt rgb565le "
                    "-f rawvideo "
                  + rgb)
                         .c_str()),
        0);
    std::vector<uint8_t> picture = read_all(yuv);
    const std::vector<uint8_t> reference = read_all(rgb);
    ASSERT_EQ(picture.size(), static_cast<size_t>(w * h * 3 / 2));

    sp<FakeSurface> surface = new FakeSurface();
    TarselRGB565VideoRender render;
    render.SetVideoSurface(surface);
    render.SetRotation(270);
    render.SetVideoSize(w, h);
    TARSEL_BUFFERTYPE buffer{};
    buffer.pY = picture.data();
    buffer.colorType = TARSEL_COLOR_YUV420Planar;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(render.Render(&buffer), 1);
    }
    EXPECT_EQ(surface->registrations, 1);
    EXPECT_EQ(surface->registered.format, PIXEL_FORMAT_RGB_565);
    EXPECT_EQ(surface->registered.transform, 7u);
    EXPECT_EQ(surface->registered.heap->getSize(), static_cast<size_t>(2 * w * h * 2));
    EXPECT_EQ(surface->offsets, (std::vector<ssize_t>{0, w * h * 2, 0}));
    EXPECT_EQ(render.stride(), w * 12 / 8);
    // Nearest-neighbour chroma in ffmpeg too: within one step of each 5/6/5 channel.
    ASSERT_EQ(surface->frames[0].size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i < reference.size() / 2; ++i) {
        const int p = surface->frames[0][2 * i] | (surface->frames[0][2 * i + 1] << 8);
        const int q = reference[2 * i] | (reference[2 * i + 1] << 8);
        for (int d : {abs((p >> 11) - (q >> 11)), abs(((p >> 5) & 63) - ((q >> 5) & 63)),
                 abs((p & 31) - (q & 31))}) {
            worst = d > worst ? d : worst;
        }
    }
    EXPECT_LE(worst, 1);

    // A new size releases the heap; the next frame registers a new one.
    render.SetVideoSize(318, 239);
    EXPECT_EQ(surface->unregistrations, 1);
    EXPECT_EQ(render.width(), 320);
    EXPECT_EQ(render.height(), 240);
    EXPECT_EQ(render.frameSize(), 153600);
    std::vector<uint8_t> big(320 * 240 * 3 / 2, 16);
    buffer.pY = big.data();
    ASSERT_EQ(render.Render(&buffer), 1);
    EXPECT_EQ(surface->registered.heap->getSize(), 307200u);
}

TEST(TarselVideoRender, Rgb565DroppedFrames)
{
    zjx::testing::LogCapture log;
    TARSEL_BUFFERTYPE buffer{};
    std::vector<uint8_t> picture(320 * 240 * 2, 0x77);
    buffer.pY = picture.data();
    buffer.colorType = TARSEL_COLOR_YUV420PackedSemiPlanar;

    TarselRGB565VideoRender noSurface;
    EXPECT_EQ(noSurface.Render(&buffer), 0);

    // A format without a valid conversion posts the heap as it is (cleared).
    sp<FakeSurface> surface = new FakeSurface();
    TarselRGB565VideoRender render;
    render.SetVideoSurface(surface);
    render.SetVideoSize(320, 240);
    EXPECT_EQ(render.Render(nullptr), 0);
    ASSERT_EQ(render.Render(&buffer), 1);
    EXPECT_FALSE(render.hasConverter());
    EXPECT_EQ(surface->frames[0], std::vector<uint8_t>(320 * 240 * 2, 0));
    buffer.colorType = 0x15;
    EXPECT_EQ(render.Render(&buffer), 0);
    EXPECT_TRUE(log.contains("SetInputColorType Can't support this format[21]"));

    // A heap that cannot be made drops this frame and every later one.
    TarselRGB565VideoRender starved;
    starved.SetVideoSurface(surface);
    starved.SetVideoSize(320, 240);
    buffer.colorType = TARSEL_COLOR_16bitRGB565;
    MemoryHeapBase::failNextAllocations(1);
    EXPECT_EQ(starved.Render(&buffer), 0);
    EXPECT_EQ(starved.Render(&buffer), 0);
    EXPECT_TRUE(log.contains("TarselRGB565VideoRender Render Mem Error was occured!! Return!"));
}

TEST(TarselVideoRender, OverlayFormatsBuffersAndRotation)
{
    zjx::testing::LogCapture log;
    // No converter library on this machine's /system/lib path: planar frames still queue.
    TarselTIVideoRender::s_converterLibrary = "/nonexistent/libvoConv420To422.so";
    struct Case {
        uint32_t type;
        int rotation;
        int offered;
        int32_t format;
        int32_t orientation;
        int used;
    };
    const Case cases[] = {
        {TARSEL_COLOR_CbYCrY, 0, 8, 0x16, 0, 6},
        {TARSEL_COLOR_YUV420Planar, 270, 3, 0x14, 7, 3},
        {TARSEL_COLOR_YUV420PackedSemiPlanar, 90, 3, -1, -1, 0},
    };
    for (const Case& c : cases) {
        sp<FakeSurface> surface = new FakeSurface();
        surface->overlay_buffers = c.offered;
        TarselTIVideoRender render;
        render.SetVideoSurface(surface);
        render.SetRotation(c.rotation);
        render.SetVideoSize(8, 2);
        std::vector<uint8_t> picture(8 * 2 * 2);
        TARSEL_BUFFERTYPE buffer{};
        buffer.pY = picture.data();
        buffer.colorType = c.type;
        for (int i = 0; i < 8; ++i) {
            picture.assign(picture.size(), static_cast<uint8_t>(i + 1));
            EXPECT_EQ(render.Render(&buffer), c.used > 0 ? 1 : 0);
        }
        EXPECT_EQ(surface->overlay_format, c.format) << c.type;
        EXPECT_EQ(surface->overlay_orientation, c.orientation) << c.type;
        EXPECT_EQ(render.bufferCount(), c.used) << c.type;
        if (c.used == 0) {
            EXPECT_TRUE(log.contains("create overlay failed!!!!"));
            continue;
        }
        EXPECT_EQ(surface->overlay->crop_w, 8u);
        std::vector<int> order;
        for (int i = 0; i < 8; ++i) {
            order.push_back(i % c.used);
        }
        EXPECT_EQ(surface->overlay->queued, order) << c.type;
        if (c.type == TARSEL_COLOR_CbYCrY) {
            // Interleaved pictures are copied as they are.
            EXPECT_EQ(surface->overlay->contents[7], std::vector<uint8_t>(32, 8));
        }
    }
}

TEST(TarselVideoRender, OverlayFollowsANewPictureSize)
{
    // The engine gives the renderer it keeps each new size the stream reports; the overlay of
    // the old size cannot hold the larger pictures that follow.
    TarselTIVideoRender::s_converterLibrary = "/nonexistent/libvoConv420To422.so";
    sp<FakeSurface> surface = new FakeSurface();
    TarselTIVideoRender render;
    render.SetVideoSurface(surface);
    render.SetVideoSize(8, 2);
    std::vector<uint8_t> small(8 * 2 * 2, 1);
    TARSEL_BUFFERTYPE buffer{};
    buffer.colorType = TARSEL_COLOR_CbYCrY;
    buffer.pY = small.data();
    ASSERT_EQ(render.Render(&buffer), 1);
    sp<FakeOverlay> first = surface->overlay;

    render.SetVideoSize(16, 4);
    std::vector<uint8_t> large(16 * 4 * 2, 2);
    buffer.pY = large.data();
    ASSERT_EQ(render.Render(&buffer), 1);
    EXPECT_TRUE(first->destroyed);
    ASSERT_NE(surface->overlay, first);
    EXPECT_EQ(surface->overlay->crop_w, 16u);
    EXPECT_EQ(surface->overlay->crop_h, 4u);
    ASSERT_EQ(surface->overlay->contents.size(), 1u);
    EXPECT_EQ(surface->overlay->contents[0], large);
}

} // namespace
