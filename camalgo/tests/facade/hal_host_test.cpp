// A host that plays the camera HAL: it links libcamvolt by name (as the HAL does) and finds the
// library's exported entry points there, creates the facade and drives it as the HAL does: parameters, preview start,
// preview frames (packed UYVY built from the astronaut photograph of python3-skimage over a
// textured background), stills, extension data and preview stop.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "CameraAlgoEffects.h"
#include "algo_records.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

// The wall clock as the facade reads it: readings a test queues are handed out one a call, in
// order; with none queued the call reads the real clock.
struct WallClock {
    std::mutex mutex;
    std::deque<timeval> readings;
    int taken = 0;
};

WallClock& wallClock()
{
    static WallClock clock;
    return clock;
}

} // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept
{
    {
        WallClock& clock = wallClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (!clock.readings.empty()) {
            *tv = clock.readings.front();
            clock.readings.pop_front();
            ++clock.taken;
            return 0;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
    return 0;
}

namespace {

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
constexpr int kFaceLeft = 168, kFaceTop = 60, kFaceSide = 97; // the photograph's face box

struct Rgb {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
};

const Rgb& Photo()
{
    static Rgb photo;
    if (photo.px.empty()) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, kPhoto)) {
            image.format = PNG_FORMAT_RGB;
            photo.px.resize(PNG_IMAGE_SIZE(image));
            if (png_image_finish_read(&image, nullptr, photo.px.data(), 0, nullptr)) {
                photo.w = static_cast<int>(image.width);
                photo.h = static_cast<int>(image.height);
            }
        }
    }
    return photo;
}

// A textured background with the photograph's head pasted so that the face box is `side`
// pixels wide at (x, y); the truth box goes to *face.
Rgb Scene(int w, int h, int side, int x, int y, int seed, FaceRectangle* face)
{
    Rgb s;
    s.w = w;
    s.h = h;
    s.px.resize(size_t(w) * h * 3);
    uint32_t r = seed * 2654435761u + 1;
    for (size_t i = 0; i < s.px.size(); i += 3) {
        r = r * 1664525u + 1013904223u;
        const int n = int((r >> 24) & 15);
        s.px[i] = uint8_t(70 + n);
        s.px[i + 1] = uint8_t(100 + n);
        s.px[i + 2] = uint8_t(120 + n);
    }
    const Rgb& p = Photo();
    const int margin = kFaceSide / 3, src = kFaceSide + 2 * margin;
    const int out = src * side / kFaceSide, ox = x - margin * side / kFaceSide,
              oy = y - margin * side / kFaceSide;
    for (int j = 0; j < out; ++j)
        for (int i = 0; i < out; ++i) {
            const int tx = ox + i, ty = oy + j;
            const int sx = kFaceLeft - margin + i * src / out,
                      sy = kFaceTop - margin + j * src / out;
            if (tx < 0 || ty < 0 || tx >= w || ty >= h || sx < 0 || sy < 0 || sx >= p.w
                || sy >= p.h)
                continue;
            std::memcpy(&s.px[(size_t(ty) * w + tx) * 3], &p.px[(size_t(sy) * p.w + sx) * 3], 3);
        }
    *face = {};
    face->x = uint32_t(x);
    face->y = uint32_t(y);
    face->width = face->height = uint32_t(side);
    return s;
}

std::vector<uint8_t> Uyvy(const Rgb& s)
{
    std::vector<uint8_t> out(size_t(2) * s.w * s.h);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; x += 2) {
            const uint8_t* a = &s.px[(size_t(y) * s.w + x) * 3];
            const uint8_t* b = a + 3;
            auto Y = [](const uint8_t* c) {
                return uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8);
            };
            uint8_t* d = &out[size_t(y) * 2 * s.w + 2 * x];
            d[0] = uint8_t(std::clamp(((-43 * a[0] - 85 * a[1] + 128 * a[2]) >> 8) + 128, 0, 255));
            d[1] = Y(a);
            d[2] = uint8_t(std::clamp(((128 * a[0] - 107 * a[1] - 21 * a[2]) >> 8) + 128, 0, 255));
            d[3] = Y(b);
        }
    return out;
}

double IoU(const FaceRectangle& a, const FaceRectangle& b)
{
    const double ix = std::min(a.x + a.width, b.x + b.width) - double(std::max(a.x, b.x));
    const double iy = std::min(a.y + a.height, b.y + b.height) - double(std::max(a.y, b.y));
    if (ix <= 0 || iy <= 0)
        return 0;
    return ix * iy / (double(a.width) * a.height + double(b.width) * b.height - ix * iy);
}

// The HAL's view: the library it links by name, and one facade it creates and destroys.
class Hal {
public:
    Hal()
    {
        const std::string path = std::string(CAMVOLT_DIR) + "/libcamvolt.so";
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        algo_ = new CameraAlgo;
    }
    ~Hal()
    {
        delete algo_; // through the table's deleting destructor
        if (lib_ != nullptr)
            dlclose(lib_);
    }
    void* lib() const { return lib_; }
    CameraAlgoBase* algo() const { return algo_; }

private:
    void* lib_ = nullptr;
    CameraAlgoBase* algo_ = nullptr;
};

} // namespace

TEST(CameraHalHostTest, LibraryLoadsByNameAndFansOutInRegistrationOrder)
{
    zjx::testing::LogCapture log;
    {
        Hal hal;
        ASSERT_NE(hal.lib(), nullptr) << "libcamvolt.so is not the library in use";
        for (const char* symbol :
            {"_ZN7android10CameraAlgoC1Ev", "_ZN7android10CameraAlgoD1Ev", "FaceTracking_Create",
                "ObjectTracking_SetObjectRectStr", "FaceDetect_DetectFaces"})
            EXPECT_NE(dlsym(hal.lib(), symbol), nullptr) << symbol;
        ASSERT_NE(hal.algo(), nullptr);
        CameraAlgoBase& a = *hal.algo();
        EXPECT_EQ(a.startVideo(), 0);
        // Extension data: routed by key, OR of the owners, -22 for keys nobody owns.
        // Both owners of "GPS_DATA" refuse a record of the wrong length.
        EXPECT_EQ(a.setExtData("GPS_DATA", "x", 1), int32_t(0x80000001u));
        EXPECT_EQ(a.setExtData("UNKNOWN", "x", 1), 0);
        uint8_t buf[4] = {9, 9, 9, 9};
        EXPECT_EQ(a.getExtData("UNKNOWN", buf, 4), -22);
        EXPECT_EQ(a.getExtData("PANORAMA_DONE", buf, 4), 0);
        EXPECT_EQ(buf[0], 0) << "no panorama finished";
        EXPECT_EQ(a.setExtParam("face-tracking", String8("3")), 0);
        EXPECT_EQ(a.getExtParam("face-tracking").size(), 0u);
        EXPECT_EQ(a.stopVideo(), 0);
    }
    std::vector<std::string> started, destroyed;
    for (const zjx::testing::LogLine& l : log.withTag("Algo")) {
        if (l.message.rfind("Start video mode on algo", 0) == 0)
            started.push_back(l.message);
        if (l.message.rfind("Destroying algo", 0) == 0)
            destroyed.push_back(l.message);
    }
    const char* keys[] = {"PANORAMA", "SNAPPER", "DEBLUR", "FACETRACKING", "REDEYE", "FACEBEAUTY",
        "FUNNYFACE", "SOFTFOCUS", "DYNAMICLIGHT", "LOMO", "LF"};
    ASSERT_EQ(started.size(), 11u);
    ASSERT_EQ(destroyed.size(), 11u);
    for (unsigned i = 0; i < 11; ++i) {
        EXPECT_EQ(
            started[i], "Start video mode on algo " + std::to_string(i) + " \"" + keys[i] + "\"");
        EXPECT_EQ(destroyed[i], "Destroying algo " + std::to_string(i) + " \"" + keys[i] + "\"");
    }
    EXPECT_FALSE(log.contains("CameraAlgoFaceTracking::setExtParam")) << "ext params reach nobody";
}

TEST(CameraHalHostTest, PreviewFacesObjectAndStillsAsTheHalSeesThem)
{
    ASSERT_FALSE(Photo().px.empty())
        << "needs " << kPhoto << " from the Debian package python3-skimage";
    zjx::testing::LogCapture log;
    Hal hal;
    ASSERT_NE(hal.algo(), nullptr);
    CameraAlgoBase& a = *hal.algo();
    const int W = 640, H = 480;
    CameraParameters p;
    p.setPreviewSize(W, H);
    p.setPictureSize(W, H);
    p.set("face-tracking", 2);
    p.set("draw-rect", 1);
    EXPECT_EQ(a.setParameters(p), 0);
    // The object key on a second set: the tracker starts with the preview size now known.
    p.set("object-tracking", "110x110+200+150");
    EXPECT_EQ(a.setParameters(p), 0);
    a.initDefaultParameters();
    ASSERT_EQ(a.startVideo(), 0);

    int found = 0, close = 0, objectFrames = 0;
    FaceRectangle truth{};
    std::vector<uint8_t> frame;
    for (int n = 0; n < 24; ++n) {
        const Rgb scene = Scene(W, H, 110, 200 + 2 * n, 150 + n, n, &truth);
        frame = Uyvy(scene);
        EXPECT_EQ(a.detectVideo(frame.data()), 0);
        EXPECT_EQ(a.processVideo(frame.data()), 0);
        FaceArray faces{};
        ASSERT_EQ(a.getExtData("FT", &faces, sizeof faces), 0);
        EXPECT_EQ(faces.imageWidth, uint32_t(W));
        if (faces.faceCount > 0) {
            ++found;
            close += IoU(faces.faces[0], truth) >= 0.4 ? 1 : 0;
        }
        ObjectRectangle object{};
        ASSERT_EQ(a.getExtData("OT", &object, sizeof object), 0);
        objectFrames += object.width > 0 ? 1 : 0;
    }
    EXPECT_GE(found, 16);
    EXPECT_GE(close, found * 8 / 10);
    EXPECT_GE(objectFrames, 20);
    // The last frame carries the drawn face outline (plain face: Y 77) and the object's (Y 150).
    FaceArray faces{};
    EXPECT_EQ(a.getExtData("FT", &faces, sizeof faces), 0);
    ASSERT_GT(faces.faceCount, 0);
    const FaceRectangle& f = faces.faces[0];
    EXPECT_EQ(frame[size_t(f.y) * 2 * W + 2 * (f.x & ~1u) + 1], 77);
    EXPECT_EQ(faces.changeCount, 0u) << "the previous read cleared it";
    CameraParameters back;
    EXPECT_EQ(a.getParameters(back), 0);
    EXPECT_EQ(back.getInt("face-tracking"), 2);
    EXPECT_NE(std::string(back.get("face-array")).find("/0"), std::string::npos);
    EXPECT_NE(std::string(back.get("object-tracking")), "");

    // A still: detected, then drawn in the still-face colour, and reported at the picture size.
    const Rgb& photo = Photo();
    Rgb still;
    still.w = W;
    still.h = H;
    still.px.assign(size_t(W) * H * 3, 90);
    for (int y = 0; y < photo.h && y < H; ++y)
        std::memcpy(
            &still.px[size_t(y) * W * 3], &photo.px[size_t(y) * photo.w * 3], size_t(photo.w) * 3);
    std::vector<uint8_t> image = Uyvy(still);
    EXPECT_EQ(a.detectStill(image.data(), W, H), 0);
    EXPECT_EQ(a.processStill(image.data(), W, H), 0);
    EXPECT_EQ(a.getParameters(back), 0);
    const std::string stillText = back.get("face-array-still");
    EXPECT_EQ(stillText.rfind(" 0: ", 0), 0u) << "[" << stillText << "]";
    EXPECT_TRUE(log.contains("Process still image  buffer"));
    bool drawn = false;
    for (int y = kFaceTop - 20; y < kFaceTop + 40 && !drawn; ++y)
        for (int x = kFaceLeft - 20; x < kFaceLeft + 60 && !drawn; ++x)
            drawn = image[size_t(y) * 2 * W + 2 * x + 1] == 106
                && image[size_t(y) * 2 * W + (2 * x & ~3)] == 165;
    EXPECT_TRUE(drawn) << "the still's face outline";
    // Before the effects ran, the facade handed that still's faces to the two face effects.
    const auto& facade = *static_cast<CameraAlgo*>(hal.algo());
    const FaceArray& beauty
        = static_cast<CameraAlgoFaceBeauty*>(facade.algorithm("FACEBEAUTY"))->imageFaceArray();
    const FaceArray& fun
        = static_cast<CameraAlgoFaceFun*>(facade.algorithm("FUNNYFACE"))->imageFaceArray();
    ASSERT_EQ(beauty.faceCount, 1);
    FaceRectangle photoFace{};
    photoFace.x = kFaceLeft;
    photoFace.y = kFaceTop;
    photoFace.width = photoFace.height = kFaceSide;
    EXPECT_GE(IoU(beauty.faces[0], photoFace), 0.4);
    EXPECT_EQ(std::memcmp(&beauty, &fun, sizeof beauty), 0);
    // "CC_RESET" empties the still store.
    EXPECT_EQ(a.setExtData("CC_RESET", nullptr, 0), 0);
    EXPECT_EQ(a.getParameters(back), 0);
    EXPECT_STREQ(back.get("face-array-still"), "");
    // Dropping the object key stops object tracking; stopping preview publishes no faces.
    p.remove("object-tracking");
    EXPECT_EQ(a.setParameters(p), 0);
    EXPECT_EQ(a.stopVideo(), 0);
    EXPECT_EQ(a.getExtData("FT", &faces, sizeof faces), 0);
    EXPECT_EQ(faces.faceCount, 0);
}

// Each algorithm's time on a still is logged in whole milliseconds: the seconds' difference
// times 1000 plus the microseconds' difference divided by 1000, that quotient truncated toward
// zero (so 1.999 ms across a second's turn is 1000 - 998 = 2). Two wall-clock readings around
// each algorithm, scripted here, give one case an algorithm.
TEST(CameraHalHostTest, StillTimesAreTruncatedMilliseconds)
{
    struct Case {
        timeval before, after;
        int ms;
    };
    const Case cases[11] = {
        {{100, 0}, {100, 1999}, 1}, // rounding would give 2
        {{100, 0}, {100, 1000}, 1}, // exactly one millisecond
        {{100, 0}, {100, 999}, 0},  // just below it
        {{100, 0}, {100, 1500}, 1}, // half way: no rounding up
        {{100, 0}, {100, 2000}, 2}, {{100, 500}, {100, 500}, 0},
        {{100, 999000}, {101, 0}, 1},    // one millisecond across the second's turn
        {{100, 999500}, {101, 1499}, 2}, // 1000 + (-998001 / 1000 = -998)
        {{100, 0}, {102, 500}, 2000},    // whole seconds
        {{100, 500}, {100, 0}, 0},       // the clock set back by 0.5 ms: -0.5 toward zero
        {{100, 0}, {99, 999000}, -1},    // and by 1 ms
    };
    const char* keys[] = {"PANORAMA", "SNAPPER", "DEBLUR", "FACETRACKING", "REDEYE", "FACEBEAUTY",
        "FUNNYFACE", "SOFTFOCUS", "DYNAMICLIGHT", "LOMO", "LF"};
    Hal hal;
    ASSERT_NE(hal.algo(), nullptr);
    CameraAlgoBase& a = *hal.algo();
    const int W = 64, H = 48;
    std::vector<uint8_t> image(size_t(2) * W * H, 0x80);
    char pointer[32];
    snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(image.data()));
    for (const char* stage : {"Detect", "Process"}) {
        SCOPED_TRACE(stage);
        zjx::testing::LogCapture log;
        {
            std::lock_guard<std::mutex> lock(wallClock().mutex);
            wallClock().readings.clear();
            wallClock().taken = 0;
            for (const Case& c : cases) {
                wallClock().readings.push_back(c.before);
                wallClock().readings.push_back(c.after);
            }
        }
        if (std::string(stage) == "Detect")
            EXPECT_EQ(a.detectStill(image.data(), W, H), 0);
        else
            EXPECT_EQ(a.processStill(image.data(), W, H), 0);
        {
            std::lock_guard<std::mutex> lock(wallClock().mutex);
            EXPECT_EQ(wallClock().taken, 22) << "two readings an algorithm";
            wallClock().readings.clear();
        }
        std::vector<std::string> completed;
        for (const zjx::testing::LogLine& l : log.withTag("Algo"))
            if (l.message.find(" completed in ") != std::string::npos)
                completed.push_back(l.message);
        ASSERT_EQ(completed.size(), 11u);
        for (unsigned i = 0; i < 11; ++i)
            EXPECT_EQ(completed[i],
                std::string(stage) + " still image  buffer " + pointer + " on algo "
                    + std::to_string(i) + " \"" + keys[i] + "\" completed in "
                    + std::to_string(cases[i].ms) + " ms");
    }
}

TEST(CameraHalHostTest, UnusablePreviewSizesAreRefusedWithoutReadingFrames)
{
    struct Case {
        int w, h;
    } cases[] = {{0, 0}, {641, 480}, {100000, 100000}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        zjx::testing::LogCapture log;
        Hal hal;
        ASSERT_NE(hal.algo(), nullptr);
        CameraAlgoBase& a = *hal.algo();
        CameraParameters p;
        p.setPreviewSize(c.w, c.h);
        p.set("face-tracking", 1);
        EXPECT_EQ(a.setParameters(p), 0);
        p.set("object-tracking", "50x50+10+10");
        EXPECT_EQ(a.setParameters(p), 0);
        EXPECT_EQ(a.startVideo(), 0);
        EXPECT_TRUE(log.contains("in KMFPAF_InitialFaceEngine()"));
        std::vector<uint8_t> tiny(16, 0);
        EXPECT_EQ(a.detectVideo(tiny.data()), 0); // nothing runs: no engine was created
        EXPECT_EQ(a.processVideo(tiny.data()), 0);
        FaceArray faces{};
        EXPECT_EQ(a.getExtData("FT", &faces, sizeof faces), 0);
        EXPECT_EQ(faces.faceCount, 0);
        EXPECT_EQ(a.stopVideo(), 0);
    }
}

TEST(CameraHalHostTest, LomoStillsGetTheVignetteAndLooksThroughTheFacade)
{
    Hal hal;
    ASSERT_NE(hal.algo(), nullptr);
    CameraAlgoBase& a = *hal.algo();
    const int W = 640, H = 480;
    // A flat still (luma 200, U 90, V 170) shows the engine's numbers directly: the vignette
    // keeps 18/256 of the luma in the corners and 254/256 in the centre, chroma untouched.
    auto flat = [&] {
        std::vector<uint8_t> s(size_t(2) * W * H);
        for (size_t i = 0; i < s.size(); i += 4) {
            s[i] = 90;
            s[i + 1] = 200;
            s[i + 2] = 170;
            s[i + 3] = 200;
        }
        return s;
    };
    auto luma = [&](const std::vector<uint8_t>& s, int x, int y) {
        return int(s[size_t(y) * 2 * W + 2 * x + 1]);
    };
    struct Case {
        int lomo, strength;
        int corner, centre, u, v;
    } cases[] = {
        {1, 50, 200 * 18 / 256, 200 * 254 / 256, 90, 170}, // vignette alone
        {4, 50, -1, -1, 128, 128},                         // black and white: grey chroma
        {0, 50, 200, 200, 90, 170},                        // LOMO off: the still is unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lomo " << c.lomo);
        CameraParameters p;
        p.setPictureSize(W, H);
        p.set("lomo", c.lomo);
        p.set("lomo-strength", c.strength);
        ASSERT_EQ(a.setParameters(p), 0);
        std::vector<uint8_t> still = flat();
        ASSERT_EQ(a.processStill(still.data(), W, H), 0);
        if (c.corner >= 0) {
            EXPECT_EQ(luma(still, 0, 0), c.corner);
            EXPECT_EQ(luma(still, W / 2, H / 2), c.centre);
        } else {
            EXPECT_LT(luma(still, 0, 0), luma(still, W / 2, H / 2) / 4);
        }
        int wrongChroma = 0;
        for (size_t i = 0; i < still.size(); i += 4)
            wrongChroma += still[i] != c.u || still[i + 2] != c.v;
        EXPECT_EQ(wrongChroma, 0);
    }
}

TEST(CameraHalHostTest, LiveFilterStillsGetTheCartoonThroughTheFacade)
{
    Hal hal;
    ASSERT_NE(hal.algo(), nullptr);
    CameraAlgoBase& a = *hal.algo();
    const int W = 640, H = 480;
    FaceRectangle face{};
    const Rgb scene = Scene(W, H, 160, 240, 120, 7, &face);
    const std::vector<uint8_t> original = Uyvy(scene);
    auto processed = [&](int type) {
        CameraParameters p;
        p.setPictureSize(W, H);
        p.set("lf-type", type);
        p.set("lf-cartoon-depth", 6);
        p.set("lf-cartoon-thre", 6);
        EXPECT_EQ(a.setParameters(p), 0);
        std::vector<uint8_t> still = original;
        EXPECT_EQ(a.processStill(still.data(), W, H), 0);
        return still;
    };
    // The cartoon look: the face's outlines turn dark, no pixel gets lighter, chroma is kept.
    const std::vector<uint8_t> cartoon = processed(1);
    int darker = 0, lighter = 0, chroma = 0, black = 0;
    for (size_t i = 0; i < cartoon.size(); i += 2) {
        darker += cartoon[i + 1] < original[i + 1];
        lighter += cartoon[i + 1] > original[i + 1];
        chroma += cartoon[i] != original[i];
        black += cartoon[i + 1] == 0;
    }
    EXPECT_GT(darker, 1000);
    EXPECT_EQ(lighter, 0);
    EXPECT_EQ(chroma, 0);
    EXPECT_GT(black, 500);
    // Outlines lie on the pasted head, not on the flat textured background.
    int outlinesOnFace = 0;
    for (uint32_t y = face.y; y < face.y + face.height; ++y)
        for (uint32_t x = face.x; x < face.x + face.width; ++x)
            outlinesOnFace
                += cartoon[size_t(y) * 2 * W + 2 * x + 1] < original[size_t(y) * 2 * W + 2 * x + 1];
    EXPECT_GT(outlinesOnFace, darker / 10);
    // Effects without an item in the engine, and the filter off, leave the still alone.
    EXPECT_EQ(processed(2), original);
    EXPECT_EQ(processed(0), original);
}
