// The panorama and the snapper through the facade, as the camera HAL drives them: a simulated
// sweep of preview frames to the saved panorama JPEG, and a burst of stills to the grid JPEG,
// both read back by djpeg and exiftool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "exif_description.h"
#include "pano_sweep.h"
#include "pixmora/panoramashow.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

using namespace android;

namespace {

using zjx::testing::tool_output;

// An empty file counts as missing, so a result that was created but never written does not pass.
bool exists(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Width and height of a JPEG as djpeg decodes it.
std::pair<int, int> size_of(const std::string& djpeg, const std::string& path)
{
    // The -grayscale option makes djpeg emit a P5 file for colour JPEGs too, which the header
    // pattern below relies on; output without such a header gives 0 x 0.
    const std::string pgm = tool_output(djpeg + " -grayscale -pnm " + path);
    int w = 0, h = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d", &w, &h) != 2)
        return {0, 0};
    return {w, h};
}

EXIFCARRIER Carrier()
{
    EXIFCARRIER c{};
    std::strcpy(c.maker, "Zjx");
    std::strcpy(c.model, "Phone one");
    std::strcpy(c.dateTime, "2026:12:19 10:00:00");
    // The aperture is a fraction, numerator first: 28 / 10 is f/2.8.
    c.fNumber[0] = 28;
    c.fNumber[1] = 10;
    return c;
}

gps_data Gps()
{
    gps_data g{};
    // Positions are in decimal degrees; the half degree comes back from exiftool as 30 minutes in
    // the checks below.
    g.latitude = 48.5;
    g.longitude = 9.25;
    g.altitude = 300;
    return g;
}

const panotest::Scene& TheScene()
{
    // The scene is loaded on first use and then shared, unchanged, by all frames; a width of 0
    // marks a failed load, which the sweep asserts before rendering.
    static const panotest::Scene scene = panotest::Scene::Load(PANORAMA_SCENE);
    return scene;
}

int32_t ReadInt(const CameraAlgoBase& a, const char* key)
{
    // The start value -7 is neither of the states 0 and 1 that the tests expect, so a read that
    // leaves v alone cannot pass for a real one.
    int32_t v = -7;
    EXPECT_EQ(a.getExtData(key, &v, 4), 0) << key;
    return v;
}

} // namespace

TEST(CaptureHalTest, PanoramaSweepToTheSavedJpeg)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    zjx::testing::ScratchDir dir("panorama-hal");
    const std::string path = dir.file("pano.jpg");
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    CameraParameters p;
    p.setPreviewSize(320, 240);
    p.set("panorama", 1);
    p.set("panorama-filename", path.c_str());
    p.set("draw-rect", 1);
    ASSERT_EQ(a.setParameters(p), 0);
    const EXIFCARRIER carrier = Carrier();
    const gps_data gps = Gps();
    ASSERT_EQ(a.setExtData("EXIF_PANORAMA", &carrier, sizeof(carrier)), 0);
    ASSERT_EQ(a.setExtData("GPS_DATA", &gps, sizeof(gps)), 0);
    ASSERT_EQ(a.setExtData("SHUTTER", &carrier, 4), 0);
    CameraParameters before;
    ASSERT_EQ(a.getParameters(before), 0);
    // The direction text is present but empty before the sweep starts. EXPECT_STREQ tells a null
    // pointer from an empty string, so a missing key would fail here.
    EXPECT_STREQ(before.get("panorama-dir"), "");

    // The camera turns 3 degrees a frame, focal length 378 (the glue's lens gives 378 too).
    panotest::Camera cam;
    cam.width = 320;
    cam.height = 240;
    cam.focal = 378;
    cam.noise = 1.0;
    int frames = 0;
    bool guide = false;
    // The limit of 200 only ends a sweep that never gathers its frames; the usual way out is the
    // break below.
    for (int k = 0; k < 200; ++k) {
        panotest::Frame f = panotest::Render(TheScene(), cam, KPS_FMT_UYVY);
        ASSERT_EQ(a.detectVideo(f.pixels.data()), 0);
        // The guide is checked once, on the first frame after which the direction text holds its
        // six numbers. Until then the text is empty and sscanf matches nothing.
        if (!guide) {
            CameraParameters q;
            ASSERT_EQ(a.getParameters(q), 0);
            int flags[4], dx, dy;
            if (std::sscanf(q.get("panorama-dir"), "%d %d %d %d %d %d", &flags[0], &flags[1],
                    &flags[2], &flags[3], &dx, &dy)
                == 6) {
                // The guide: the top border at row 16 in green (flag 1) or red (flag 0).
                ASSERT_EQ(a.processVideo(f.pixels.data()), 0);
                // A row of 320 pixels is 640 bytes, so this is row 16, column 40. The column is
                // even, so u[0] is the U sample and u[1] the luma.
                const uint8_t* u = &f.pixels[size_t(16) * 640 + 2 * 40];
                EXPECT_EQ(u[1], flags[0] ? 150 : 77);
                EXPECT_EQ(u[0], flags[0] ? 91 : 109);
                guide = true;
            }
        }
        CameraParameters q;
        ASSERT_EQ(a.getParameters(q), 0);
        frames = q.getInt("panorama-frames");
        // Leaving before the camera turns keeps the pose of the last frame, which is rendered once
        // more after the loop.
        if (frames >= 6 || ReadInt(a, "PANORAMA_DONE") == 1)
            break;
        // At focal length 378 a turn of 3 degrees moves the image centre by 378 x tan 3, about 20
        // pixels, so neighbouring frames share most of their 320 columns.
        cam.yaw += 3.0 * M_PI / 180;
        cam.seed = uint32_t(k + 2);
    }
    EXPECT_TRUE(guide);
    // The loop can also end through PANORAMA_DONE or its limit, so the count is asserted before
    // the result is judged.
    ASSERT_GE(frames, 6);
    // No file may exist during the sweep; this proves that the one found below comes from ending
    // it.
    ASSERT_FALSE(exists(path));
    // Turning the feature off ends the sweep with a result.
    p.set("panorama", 0);
    ASSERT_EQ(a.setParameters(p), 0);
    panotest::Frame last = panotest::Render(TheScene(), cam, KPS_FMT_UYVY);
    // The result is looked for only after one more preview frame has followed the key change.
    ASSERT_EQ(a.detectVideo(last.pixels.data()), 0);
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(ReadInt(a, "PANORAMA_DONE"), 1);
    // Writing to this key acknowledges the result: the flag reads 1 before the call and 0 after
    // it.
    ASSERT_EQ(a.setExtData("PANORAMA_DONE", &carrier, 4), 0);
    EXPECT_EQ(ReadInt(a, "PANORAMA_DONE"), 0);
    CameraParameters after;
    ASSERT_EQ(a.getParameters(after), 0);
    EXPECT_STREQ(after.get("panorama-dir"), "");

    const auto [w, h] = size_of(djpeg, path);
    EXPECT_GT(w, 2 * 320) << "six frames stitch wider than two";
    EXPECT_GT(h, 100);
    // The -S option prints one "Tag: value" line per tag, so plain substring searches are enough.
    const std::string tags
        = tool_output(exiftool + " -S -Make -Model -GPSLatitude -FNumber " + path);
    EXPECT_NE(tags.find("Make: Zjx"), std::string::npos) << tags;
    EXPECT_NE(tags.find("GPSLatitude: 48 deg 30"), std::string::npos) << tags;
    // The HAL's EXIF record has no user-comment buffer: the file carries no panorama marker,
    // and the viewer's judge leaves its flags alone.
    MLong is360 = -1, grid = -1;
    ASSERT_EQ(KPS360Judge(path.c_str(), &is360, &grid, nullptr), 0);
    EXPECT_EQ(is360, -1);
    EXPECT_EQ(grid, -1);
}

TEST(CaptureHalTest, PanoramaKeysAndStopWithoutResult)
{
    zjx::testing::ScratchDir dir("panorama-keys");
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    // The panorama algorithm is asked directly here, so the codes in the table are its own answers
    // and not those of the facade.
    CameraAlgoBase* pano = algo.algorithm("PANORAMA");
    ASSERT_NE(pano, nullptr);
    const EXIFCARRIER carrier = Carrier();
    // Null data, a size one byte below the 364 of the first row and an unknown key each have their
    // own code. As a signed value, 0x80000001 is -2147483647.
    struct Case {
        const char* key;
        const void* data;
        uint32_t size;
        int32_t rc;
    } cases[] = {
        {"EXIF_PANORAMA", nullptr, 364, -61},
        {"EXIF_PANORAMA", &carrier, 363, int32_t(0x80000001u)},
        {"GPS_DATA", &carrier, 31, int32_t(0x80000001u)},
        {"NO_SUCH_KEY", &carrier, 4, -22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pano->setExtData(c.key, c.data, c.size), c.rc) << c.key << " " << c.size;
    // The flag is a 4-byte value: a request for 8 bytes fails and must leave the destination at
    // 77.
    int64_t wide = 77;
    EXPECT_EQ(a.getExtData("PANORAMA_DONE", &wide, 8), -1);
    EXPECT_EQ(wide, 77);

    // Capturing, then stopVideo: no file, no result.
    const std::string path = dir.file("none.jpg");
    CameraParameters p;
    p.setPreviewSize(64, 48);
    p.set("panorama", 1);
    p.set("panorama-filename", path.c_str());
    ASSERT_EQ(a.setParameters(p), 0);
    // detectVideo takes no size, so the buffer has to match the preview size set above: 64 x 48 x
    // 2 = 6144 bytes.
    std::vector<uint8_t> frame(64 * 48 * 2, 128);
    ASSERT_EQ(a.detectVideo(frame.data()), 0);
    ASSERT_EQ(a.detectVideo(frame.data()), 0);
    // Stopping the video throws the capture away, whereas clearing the "panorama" key finishes it
    // and sets PANORAMA_DONE.
    ASSERT_EQ(a.stopVideo(), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(ReadInt(a, "PANORAMA_DONE"), 0);
    // With "auto-preview" false a finished capture stays done until stopVideo.
    p.set("auto-preview", "false");
    ASSERT_EQ(a.setParameters(p), 0);
    ASSERT_EQ(a.detectVideo(frame.data()), 0);
    p.set("panorama", 0);
    ASSERT_EQ(a.setParameters(p), 0);
    ASSERT_EQ(a.detectVideo(frame.data()), 0);
    EXPECT_EQ(ReadInt(a, "PANORAMA_DONE"), 1);
    // Setting the key again would normally begin a capture; here the finished state has to block
    // it, which shows as a direction text that stays empty.
    p.set("panorama", 1);
    ASSERT_EQ(a.setParameters(p), 0);
    ASSERT_EQ(a.detectVideo(frame.data()), 0);
    CameraParameters q;
    ASSERT_EQ(a.getParameters(q), 0);
    EXPECT_STREQ(q.get("panorama-dir"), "") << "done: no new capture";
    // stopVideo is what leaves the finished state, and it clears the flag with it.
    ASSERT_EQ(a.stopVideo(), 0);
    EXPECT_EQ(ReadInt(a, "PANORAMA_DONE"), 0);
}

TEST(CaptureHalTest, SnapperBurstToTheGridJpeg)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    zjx::testing::ScratchDir dir("snapper-hal");
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    CameraParameters p;
    p.setPictureSize(320, 240);
    p.setPreviewSize(320, 240);
    // Four shots in two columns make two rows. Each cell keeps half the width of a still, so the
    // grid measures 320 x 480.
    p.set("burst-capture", 4);
    p.set("snapper-col", 2);
    p.set("snapper", 1);
    // The %d is filled with a running number that starts at 0 and goes on across bursts:
    // grid0.jpg, then grid1.jpg.
    const std::string pattern = dir.file("grid%d.jpg");
    p.set("snapper-filename", pattern.c_str());
    ASSERT_EQ(a.setParameters(p), 0);
    CameraParameters back;
    ASSERT_EQ(a.getParameters(back), 0);
    EXPECT_EQ(back.getInt("snapper-col"), 2);
    const EXIFCARRIER carrier = Carrier();
    const gps_data gps = Gps();
    ASSERT_EQ(a.setExtData("EXIF_SNAPPER", &carrier, sizeof(carrier)), 0);
    ASSERT_EQ(a.setExtData("GPS_DATA", &gps, sizeof(gps)), 0);
    const uint32_t qv = 0;
    // The size has to be refused before the data is read, because qv holds only 4 bytes.
    EXPECT_EQ(a.setExtData("SNAPPER_SNAPSHOT", &qv, 8), int32_t(0x80000001u));
    ASSERT_EQ(a.setExtData("SNAPPER_SNAPSHOT", &qv, 4), 0);
    EXPECT_EQ(ReadInt(a, "SNAPPER_STATUS"), 1) << "snapper armed";

    // The lumas are 60 apart, so the tolerance of 2 for JPEG loss cannot mistake one cell for
    // another.
    const uint8_t lumas[4] = {40, 100, 160, 220};
    const auto still = [](uint8_t luma) {
        std::vector<uint8_t> s(320 * 240 * 2);
        for (size_t i = 0; i < s.size(); i += 2) {
            s[i] = 128;
            s[i + 1] = luma;
        }
        return s;
    };
    for (int grid = 0; grid < 2; ++grid) {
        // The reset opens a burst; without it the stills would be ignored, as the fifth still
        // further down is.
        ASSERT_EQ(a.setExtData("CC_RESET", nullptr, 0), 0);
        for (uint8_t luma : lumas) {
            std::vector<uint8_t> s = still(luma);
            // The still's buffer is freed at the end of each pass, so the snapper must have taken
            // what it needs by the time the call returns.
            ASSERT_EQ(a.detectStill(s.data(), 320, 240), 0);
        }
        const std::string path = dir.file("grid" + std::to_string(grid) + ".jpg");
        // The file is expected as soon as the fourth still has been handed over, with no waiting
        // and no further call.
        ASSERT_TRUE(exists(path)) << path;
        // 2 x 2 cells of the central 160 x 240 strips.
        const std::string pgm = tool_output(djpeg + " -grayscale -pnm " + path);
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d", &w, &h), 2);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 480);
        // The raster is the last w * h bytes of the output, 320 x 480 = 153600 here, so whatever
        // comes before it is the header.
        const size_t header = pgm.size() - size_t(w) * h;
        for (int k = 0; k < 4; ++k) {
            // Cells fill row by row and are sampled at their centres: shot 3 is in column 1, row
            // 1, at x = 240 and y = 360.
            const int x = (k % 2) * 160 + 80, y = (k / 2) * 240 + 120;
            // The cast matters where char is signed: a luma of 220 would otherwise read as -36.
            EXPECT_NEAR(uint8_t(pgm[header + size_t(y) * w + x]), lumas[k], 2) << k;
        }
        const std::string tags
            = tool_output(exiftool + " -S -Make -GPSLatitude -ThumbnailImage -UserComment " + path);
        EXPECT_NE(tags.find("Make: Zjx"), std::string::npos) << tags;
        EXPECT_NE(tags.find("GPSLatitude: 48 deg 30"), std::string::npos) << tags;
        EXPECT_NE(tags.find("ThumbnailImage"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("Qelvorn"), std::string::npos) << "the HAL's record has no comment";
    }
    // A fifth still while idle is ignored; a cancel while idle changes nothing.
    std::vector<uint8_t> s = still(10);
    // Both bursts are complete and no reset has followed, so this still must not begin a third
    // grid.
    ASSERT_EQ(a.detectStill(s.data(), 320, 240), 0);
    ASSERT_EQ(a.setExtData("CC_CANCEL", nullptr, 0), 0);
    EXPECT_FALSE(exists(dir.file("grid2.jpg")));
    p.set("snapper", 0);
    ASSERT_EQ(a.setParameters(p), 0);
    EXPECT_EQ(ReadInt(a, "SNAPPER_STATUS"), 0);
    EXPECT_EQ(ReadInt(a, "SNAPPER_HAVE_QV"), 0);
    // Burst 1: a reset changes nothing.
    p.set("snapper", 1);
    p.set("burst-capture", 1);
    ASSERT_EQ(a.setParameters(p), 0);
    ASSERT_EQ(a.setExtData("CC_RESET", nullptr, 0), 0);
    // Since the reset opened no burst, this still produces no grid and the next file name stays
    // unused.
    ASSERT_EQ(a.detectStill(s.data(), 320, 240), 0);
    EXPECT_FALSE(exists(dir.file("grid2.jpg")));
    // "snapper-col" missing: as many columns as shots.
    CameraParameters c;
    c.setPictureSize(320, 240);
    c.set("burst-capture", 6);
    ASSERT_EQ(a.setParameters(c), 0);
    CameraParameters got;
    ASSERT_EQ(a.getParameters(got), 0);
    EXPECT_EQ(got.getInt("snapper-col"), 6);
}
