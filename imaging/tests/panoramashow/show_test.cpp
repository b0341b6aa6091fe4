// The 360 viewer: the judge on the files the snapper and the panorama output write, decoding,
// the drum view beside a direct projection of the cylinder, and the flat slide show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exif_reader.h"
#include "exif_writer.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "pano_sweep.h"
#include "pas_context.h"
#include "pixmora/panoramashow.h"
#include "pixmora/snapper.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// A user comment: a marker and six values stored complemented, little-endian.
std::string comment(const std::string& marker, const MLong (&values)[6])
{
    std::string c = marker;
    for (MLong v : values) {
        const MDWord w = ~MDWord(v);
        for (int b = 0; b < 4; ++b) {
            c.push_back(char((w >> (8 * b)) & 0xFF));
        }
    }
    return c;
}

using Plane = std::function<MByte(int x, int y)>;

// A JPEG of w x h through the kit: luma, U and V from functions of the pixel (chroma columns
// halved, chroma rows halved for 4:2:0); with an EXIF block when exif is set, its user comment
// when the text is not empty. packed: 4:2:2 input.
void write_jpeg(const std::string& path, int w, int h, const Plane& y, const Plane& u,
    const Plane& v, bool exif, const std::string& text, bool packed = false)
{
    MByte* block = nullptr;
    MDWord block_size = 0;
    std::vector<MChar> text_buf(text.begin(), text.end());
    text_buf.resize(text.size() + 1, 0);
    if (exif) {
        EXIFINFO info{};
        info.dwKind = EXIF_RECORD_KIND_FULL;
        std::memcpy(info.ExifVersion, "0220", 4);
        info.UserComment = text.empty() ? nullptr : text_buf.data();
        ASSERT_EQ(MeMakeExifData(&info, MFalse, &block, &block_size), MOK);
    }
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    ASSERT_NE(s, nullptr);
    KJL_ENCODER_PARAM param{s, w, h, KJL_COMPONENT_YCBCR,
        packed ? KJL_SAMPLING_YUYV : KJL_SAMPLING_420, packed ? 0 : 1, KJL_MODE_PIXELS, nullptr,
        nullptr};
    MHandle enc = nullptr;
    ASSERT_EQ(kjlEncoderCreate(&param, &enc), MOK);
    if (block != nullptr) {
        ASSERT_EQ(kjlEncoderSetProp(enc, KJL_ENC_PROP_HEADER, block, MLong(block_size)), MOK);
        MeFreeExifData(block);
    }
    if (packed) {
        std::vector<MByte> px(size_t(w) * h * 2);
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; x += 2) {
                MByte* g = &px[(size_t(r) * w + x) * 2];
                g[0] = y(x, r), g[1] = u(x / 2, r), g[2] = y(x + 1, r), g[3] = v(x / 2, r);
            }
        }
        MByte* planes[3] = {px.data(), nullptr, nullptr};
        const MLong lb[3] = {2 * w, 0, 0};
        ASSERT_EQ(kjlEncoderScanlines(enc, planes, lb, h), MOK);
    } else {
        std::vector<MByte> yy(size_t(w) * h), uu(size_t(w / 2) * (h / 2)), vv(uu.size());
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                yy[size_t(r) * w + x] = y(x, r);
            }
        }
        for (int r = 0; r < h / 2; ++r) {
            for (int x = 0; x < w / 2; ++x) {
                uu[size_t(r) * (w / 2) + x] = u(x, r);
                vv[size_t(r) * (w / 2) + x] = v(x, r);
            }
        }
        MByte* planes[3] = {yy.data(), uu.data(), vv.data()};
        const MLong lb[3] = {w, w / 2, w / 2};
        ASSERT_EQ(kjlEncoderScanlines(enc, planes, lb, h), MOK);
    }
    ASSERT_EQ(kjlEncoderDestroy(enc), MOK);
    ASSERT_TRUE(MStreamClose(s));
}

MByte flat128(int, int) { return 128; }

class Viewer : public ::testing::Test {
protected:
    // A 360 panorama of w x h whose blue tells the column and whose red minus blue the row.
    std::string panorama(int w, int h, bool packed = false)
    {
        const std::string path = dir_.file("pano360_" + std::to_string(w) + ".jpg");
        const MLong words[6] = {0, w, h, 640, h, 6};
        write_jpeg(
            path, w, h, [w](int x, int) { return MByte(20 + x * 150 / w); }, flat128,
            [h, packed](int, int r) { return MByte(128 + (packed ? r : 2 * r) * 50 / h); }, true,
            comment("Tolvaranthe", words), packed);
        return path;
    }
    zjx::testing::ScratchDir dir_{"panoramashow"};
};

TEST_F(Viewer, JudgesTheFilesTheEnginesWrite)
{
    // A grid from the snapper itself, with its default EXIF description.
    std::vector<MByte> buffer(4 * 64 * 32 * 2 + 684416);
    const std::string grid_path = dir_.file("grid.jpg");
    KSS_PARAM p{};
    p.pBuffer = buffer.data();
    p.lBufferSize = MLong(buffer.size());
    p.lShotWidth = 64;
    p.lShotHeight = 32;
    p.pszResultPath = grid_path.c_str();
    p.lThumbWidth = 640;
    p.lThumbHeight = 480;
    p.rcCrop = {16, 0, 48, 32};
    p.lColumns = 2;
    p.lCount = 3;
    MHandle engine = nullptr;
    ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
    ASSERT_EQ(KSSGetResult(engine, nullptr, 0), KSS_OK);

    const MLong pano_words[6] = {1, 3000, 480, 640, 480, 5};
    const std::string pano = dir_.file("p360.jpg");
    write_jpeg(pano, 64, 32, flat128, flat128, flat128, true, comment("Tolvaranthe", pano_words));
    const std::string flat = dir_.file("flat.jpg");
    write_jpeg(
        flat, 64, 32, flat128, flat128, flat128, true, "xx" + comment("Panorama   ", pano_words));
    const std::string bare = dir_.file("bare.jpg");
    write_jpeg(bare, 64, 32, flat128, flat128, flat128, true, "");
    const std::string none = dir_.file("noexif.jpg");
    write_jpeg(none, 64, 32, flat128, flat128, flat128, false, "");
    // A marker at the comment's very end: no words follow, none are read.
    const std::string cut = dir_.file("cut.jpg");
    write_jpeg(cut, 64, 32, flat128, flat128, flat128, true, "abcTolvaranthe");
    const std::string text = dir_.write("text.jpg", "not a picture at all");

    struct Case {
        std::string path;
        MRESULT rc;
        MLong is360, grid;
        std::vector<MLong> info;
    };
    const Case cases[] = {
        {grid_path, MOK, 77, 1, {-2, 64, 64, 32, 32, 3}},
        {pano, MOK, 1, 0, {1, 3000, 480, 640, 480, 5}},
        {flat, MOK, 0, 0, {1, 3000, 480, 640, 480, 5}},
        {bare, MOK, 77, 77, {9, 9, 9, 9, 9, 9}},
        {none, MERR_EXIF_NO_SEGMENT, 77, 77, {9, 9, 9, 9, 9, 9}},
        {cut, MOK, 1, 0, {9, 9, 9, 9, 9, 9}},
        {dir_.file("missing.jpg"), KSS_ERR_OPEN, 77, 77, {9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        MLong is360 = 77;
        MLong grid = 77;
        KPS_COMMENTINFO info{{9, 9, 9, 9, 9, 9}};
        ASSERT_EQ(KPS360Judge(c.path.c_str(), &is360, &grid, &info), c.rc) << c.path;
        EXPECT_EQ(is360, c.is360) << c.path;
        EXPECT_EQ(grid, c.grid) << c.path;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(info.lValue[i], c.info[size_t(i)]) << c.path << " value " << i;
        }
    }
    MLong is360 = 77;
    MLong grid = 77;
    EXPECT_NE(KPS360Judge(text.c_str(), &is360, &grid, nullptr), MOK) << "not a JPEG";
    EXPECT_EQ(KPS360Judge(nullptr, &is360, &grid, nullptr), KSS_ERR_PARAM);

    // Init: no comment 5, flat 0 without a handle, a missing file 3.
    __tag_rect view{0, 0, 320, 240};
    MHandle show = reinterpret_cast<MHandle>(1);
    EXPECT_EQ(KPSShow360StitchInit(bare.c_str(), &view, &show, &is360, &grid, nullptr),
        KSS_ERR_NO_COMMENT);
    EXPECT_EQ(KPSShow360StitchInit(flat.c_str(), &view, &show, &is360, &grid, nullptr), MOK);
    EXPECT_EQ(show, nullptr);
    EXPECT_EQ(is360, 0);
    EXPECT_EQ(KPSShow360StitchInit(
                  dir_.file("missing.jpg").c_str(), &view, &show, &is360, &grid, nullptr),
        KSS_ERR_OPEN);
}

TEST_F(Viewer, JudgesThePanoramaEnginesOwnFile)
{
    // A six-frame preview sweep of the simulated camera stitched by the engine with its default
    // EXIF description: the viewer finds the marker and the result's size.
    const panotest::Scene scene = panotest::Scene::Load(PANORAMA_SCENE);
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    const std::string path = dir_.file("engine.jpg");
    std::vector<uint8_t> work(size_t(320) * 240 * 30);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_PREVIEW;
    param.lPreviewWidth = param.lPictureWidth = 320;
    param.lPreviewHeight = param.lPictureHeight = 240;
    param.pszResultPath = path.c_str();
    param.lThumbWidth = 160;
    param.lThumbHeight = 120;
    const KPS_LENS lens{560, 4740};
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
    panotest::Camera cam;
    cam.width = 320;
    cam.height = 240;
    cam.focal = 378;
    MLong count = 0, enough = 0;
    int frames = 0;
    for (int k = 0; k < 200 && frames < 6 && !enough; ++k) {
        const panotest::Frame f = panotest::Render(scene, cam, KPS_FMT_UYVY);
        MLong captured = 0, guide[2] = {0, 0};
        KPS_DIRECTION d{};
        ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
        if (captured)
            frames = KPSConformSelect(h);
        cam.yaw += 3.0 * M_PI / 180;
    }
    ASSERT_GE(frames, 6);
    ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
    const auto* ctx = static_cast<const KPS_CONTEXT*>(h);
    const MLong full = ctx->bFullCircle;
    const MLong rw = ctx->lResultWidth;
    const MLong rh = ctx->lResultHeight;
    (void)KPSUninitial(h);
    MLong is360 = 77;
    MLong grid = 77;
    KPS_COMMENTINFO info{};
    ASSERT_EQ(KPS360Judge(path.c_str(), &is360, &grid, &info), MOK);
    EXPECT_EQ(grid, 0);
    EXPECT_EQ(is360, full == 1 ? 1 : 0);
    EXPECT_EQ(info.lValue[1], rw);
    EXPECT_EQ(info.lValue[2], rh);
    EXPECT_EQ(info.lValue[3], 320);
    EXPECT_EQ(info.lValue[5], frames);
}

TEST_F(Viewer, UnsupportedSubsamplingAndTinyViewAreRefused)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    // A 4:4:4 file made by cjpeg, given the panorama's EXIF block after its start marker.
    const std::string ppm = dir_.file("p.ppm");
    {
        std::ofstream o(ppm, std::ios::binary);
        o << "P6\n64 32\n255\n" << std::string(64 * 32 * 3, char(100));
    }
    const std::string raw = dir_.file("raw.jpg");
    ASSERT_EQ(std::system((cjpeg + " -sample 1x1 -outfile " + raw + " " + ppm).c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const MLong words[6] = {0, 64, 32, 64, 32, 1};
    const std::string c = comment("Tolvaranthe", words);
    std::vector<MChar> text(c.begin(), c.end());
    text.push_back(0);
    EXIFINFO info{};
    info.dwKind = EXIF_RECORD_KIND_FULL;
    info.UserComment = text.data();
    MByte* block = nullptr;
    MDWord size = 0;
    ASSERT_EQ(MeMakeExifData(&info, MFalse, &block, &size), MOK);
    const std::string f444 = dir_.file("f444.jpg");
    {
        std::ofstream o(f444, std::ios::binary);
        o << bytes.substr(0, 2) << std::string(reinterpret_cast<char*>(block), size)
          << bytes.substr(2);
    }
    MeFreeExifData(block);
    __tag_rect view{0, 0, 320, 240};
    MHandle show = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    EXPECT_EQ(
        KPSShow360StitchInit(f444.c_str(), &view, &show, &is360, &grid, nullptr), KSS_ERR_PARAM);
    EXPECT_EQ(show, nullptr);
    // A view too small for any drum.
    const std::string pano = panorama(2000, 500);
    __tag_rect tiny{0, 0, 2, 2};
    EXPECT_EQ(
        KPSShow360StitchInit(pano.c_str(), &tiny, &show, &is360, &grid, nullptr), KSS_ERR_PARAM);
    EXPECT_EQ(show, nullptr);
}

TEST_F(Viewer, DecodesAtHalfSizeAndSetsUpTheDrum)
{
    const std::string path = panorama(4000, 1000);
    __tag_rect view{0, 0, 320, 240};
    MHandle h = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    KPS_COMMENTINFO info{};
    ASSERT_EQ(KPSShow360StitchInit(path.c_str(), &view, &h, &is360, &grid, &info), MOK);
    ASSERT_NE(h, nullptr);
    const auto* s = static_cast<const KPS_SHOW360*>(h);
    EXPECT_EQ(is360, 1);
    EXPECT_EQ(info.lValue[1], 4000);
    EXPECT_EQ(s->pPanorama->u.packed.i32Width, 2000);
    EXPECT_EQ(s->pPanorama->u.packed.i32Height, 500);
    EXPECT_EQ(s->pFlat->u.planar.i32Width[0], 2000);
    EXPECT_EQ(s->pFlat->u.planar.i32Height[0], 500);
    EXPECT_EQ(s->lJpegWidth, 4000);
    // 2000 x 500 in 320 x 240: D 93, t 31, F 147, centre 160, top rim row 47.
    EXPECT_NEAR(s->fScale, 0.2949, 0.0001);
    EXPECT_EQ(s->lRadiusH, 93);
    EXPECT_EQ(s->lRadiusV, 31);
    EXPECT_EQ(s->lHeight, 147);
    EXPECT_EQ(s->lCenterX, 160);
    EXPECT_EQ(s->lTopY, 47);
    EXPECT_EQ(view.left, 67);
    EXPECT_EQ(view.top, 16);
    EXPECT_EQ(view.right, 254);
    EXPECT_EQ(view.bottom, 226);
    KPSShow360StitchUninit(h);
}

// Column and row of the panorama that a drawn pixel shows, read back from its colour.
struct Seen {
    double column, row;
};
Seen seen(const MByte* rgb, int pw, int ph)
{
    const double b = rgb[2];
    const double r = rgb[0];
    return {(b - 20) * pw / 150.0, (r - b) / 1.402 * ph / 50.0};
}

TEST_F(Viewer, DrumMatchesTheCylinderSeenFromAbove)
{
    const std::string path = panorama(2000, 500);
    __tag_rect view{0, 0, 320, 240};
    MHandle h = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    ASSERT_EQ(KPSShow360StitchInit(path.c_str(), &view, &h, &is360, &grid, nullptr), MOK);
    const auto* s = static_cast<const KPS_SHOW360*>(h);
    const int pw = 1000;
    const int ph = 250;
    const int D = s->lRadiusH;
    const int F = s->lHeight;
    const int cx = s->lCenterX;
    std::vector<MByte> px(320 * 240 * 3, 0x55);
    KPS_OFFSCREEN out{};
    out.u32PixelArrayFormat = KSS_FMT_RGB24;
    out.u.packed = {320, 240, 960, px.data()};
    // Offset 0: the front wall shows columns 0 to pw/2 from left to right; the back wall,
    // mirrored, pw down to pw/2. Truth: a point at view column x lies at angle asin((x - cx) / D)
    // on the cylinder, panorama column pw/4 + angle * pw / (2 pi) in front. A start offset o
    // turns the drum to start column G = o / scale: every column moves on by G, round the
    // circle.
    // 24-bit outputs take the drawn rectangle at their top-left corner.
    const auto at
        = [&](int x, int y) { return &px[size_t(y - view.top) * 960 + 3 * (x - view.left)]; };
    // Distance round the circle of the panorama's columns; samples whose true column lies
    // within pw/50 of the panorama's seam (where the colour ramp starts again) are not scored.
    const auto round_error = [&](double seen_column, double truth, double* worst) {
        const double t = std::fmod(truth + 2.0 * pw, double(pw));
        if (t < pw / 50.0 || t > pw - pw / 50.0)
            return;
        double d = std::fabs(seen_column - t);
        d = std::min(d, pw - d);
        *worst = std::max(*worst, d);
    };
    for (const double turn : {0.0, 1.0 / 3.0, 3.0 / 4.0}) {
        const MLong offset = MLong(turn * pw * s->fScale);
        const double G = double(MLong(float(offset) / s->fScale));
        SCOPED_TRACE(testing::Message() << "offset " << offset << ", start column " << G);
        ASSERT_EQ(KPSShow360Stitch(h, offset, &out), MOK);
        double worst_front = 0;
        double worst_back = 0;
        double worst_row = 0;
        for (int x = cx - D * 9 / 10; x <= cx + D * 9 / 10; x += 3) {
            const double angle = std::asin(double(x - cx) / D);
            const double e = s->lRadiusV
                * std::sqrt(std::max(0.0, 1 - double(x - cx) * (x - cx) / (double(D) * D)));
            const int front_top = s->lTopY + int(e + 0.5);
            for (int k : {F / 4, F / 2, 3 * F / 4}) {
                const Seen f = seen(at(x, front_top + k), pw, ph);
                round_error(f.column, G + pw / 4.0 + angle * pw / (2 * M_PI), &worst_front);
                worst_row = std::max(worst_row, std::fabs(f.row - double(k) * ph / F));
            }
            // The back wall through the open top, right under the far rim.
            if (e > 4) {
                const Seen b = seen(at(x, s->lTopY - int(e + 0.5) + 2), pw, ph);
                round_error(b.column, G + 3 * pw / 4.0 - angle * pw / (2 * M_PI), &worst_back);
            }
        }
        EXPECT_LT(worst_front, pw / 50.0) << "front wall columns";
        EXPECT_LT(worst_back, pw / 50.0) << "back wall columns";
        EXPECT_LT(worst_row, ph / 50.0) << "front wall rows";
        std::printf("drum turned to column %.0f: front wall columns within %.1f, back wall %.1f, "
                    "rows %.1f of the direct projection (panorama %d x %d)\n",
            G, worst_front, worst_back, worst_row, pw, ph);
    }
    ASSERT_EQ(KPSShow360Stitch(h, 0, &out), MOK);
    // Outside the drawn rectangle nothing changes; inside, the corners beside the drum are 0.
    EXPECT_EQ(px[size_t(230) * 960 + 3 * 300], 0x55);
    EXPECT_EQ(*at(view.left, view.top), 0);

    // Start columns G and G + pw give the same frame.
    std::vector<MByte> again(px.size(), 0);
    bool compared = false;
    for (MLong o1 = 0; o1 < 60 && !compared; ++o1) {
        const MLong g1 = MLong(float(o1) / s->fScale);
        for (MLong o2 = o1 + MLong(pw * s->fScale) - 3; o2 < o1 + MLong(pw * s->fScale) + 4; ++o2) {
            if (MLong(float(o2) / s->fScale) == g1 + pw) {
                ASSERT_EQ(KPSShow360Stitch(h, o1, &out), MOK);
                KPS_OFFSCREEN out2 = out;
                out2.u.packed.pPixel = again.data();
                ASSERT_EQ(KPSShow360Stitch(h, o2, &out2), MOK);
                for (int y = 0; y < view.bottom - view.top; ++y) {
                    ASSERT_EQ(std::memcmp(&px[size_t(y) * 960], &again[size_t(y) * 960],
                                  3 * (view.right - view.left)),
                        0)
                        << "row " << y;
                }
                compared = true;
                break;
            }
        }
    }
    EXPECT_TRUE(compared);

    // 16-bit output: the drawn rectangle centred; code 51 swaps red and blue; other codes draw
    // nothing.
    std::vector<MByte> w16(400 * 300 * 2, 0xAB);
    KPS_OFFSCREEN o16{};
    o16.u32PixelArrayFormat = KSS_FMT_RGB565;
    o16.u.packed = {400, 300, 800, w16.data()};
    ASSERT_EQ(KPSShow360Stitch(h, 0, &o16), MOK);
    EXPECT_EQ(w16[0], 0xAB);
    const int orow = (300 + view.top - view.bottom) / 2;
    const int ocol = (400 + view.left - view.right) / 2;
    const int yy = orow + (s->lTopY + s->lRadiusV + F / 2) - view.top;
    const int xx = ocol + cx - view.left;
    MWord w50;
    std::memcpy(&w50, &w16[size_t(yy) * 800 + 2 * xx], 2);
    const MByte* ref = &px[0];
    (void)ref;
    MLong r5 = 0, g6 = 0, b5 = 0;
    rgb565_2_rgb888(w50, &r5, &g6, &b5);
    const Seen mid{(b5 * 8 + 4 - 20) * pw / 150.0, 0};
    EXPECT_NEAR(mid.column, pw / 4.0, pw / 25.0);
    o16.u32PixelArrayFormat = KSS_FMT_BGR565;
    ASSERT_EQ(KPSShow360Stitch(h, 0, &o16), MOK);
    MWord w51;
    std::memcpy(&w51, &w16[size_t(yy) * 800 + 2 * xx], 2);
    EXPECT_EQ(w51 >> 11, b5);
    EXPECT_EQ(w51 & 31, r5);
    std::vector<MByte> before = w16;
    o16.u32PixelArrayFormat = KPS_FMT_I420;
    EXPECT_EQ(KPSShow360Stitch(h, 0, &o16), MOK);
    EXPECT_EQ(w16, before);
    EXPECT_EQ(KPSShow360Stitch(h, 0, nullptr), KSS_ERR_PARAM);
    o16.u32PixelArrayFormat = KSS_FMT_RGB565;
    o16.u.packed.i32LineBytes = 799; // rows shorter than the width
    EXPECT_EQ(KPSShow360Stitch(h, 0, &o16), KSS_ERR_PARAM);
    EXPECT_EQ(KPS360_SlideShow(h, 0, &o16), KSS_ERR_PARAM);
    EXPECT_EQ(w16, before);
    EXPECT_EQ(KPSShow360Stitch(nullptr, 0, &o16), MOK);
    KPSShow360StitchUninit(h);
}

TEST_F(Viewer, SlideShowScrollsRoundTheCircle)
{
    // 1280 x 480 with a luma ramp every 320 columns: a 640 x 240 flat image, the ramp every 160
    // flat columns; a 320 x 240 view.
    const std::string path = dir_.file("slide.jpg");
    const MLong words[6] = {0, 1280, 480, 640, 480, 4};
    write_jpeg(
        path, 1280, 480, [](int x, int) { return MByte(30 + (x % 320) * 180 / 320); }, flat128,
        flat128, true, comment("Tolvaranthe", words));
    __tag_rect view{0, 0, 320, 240};
    MHandle h = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    ASSERT_EQ(KPSShow360StitchInit(path.c_str(), &view, &h, &is360, &grid, nullptr), MOK);
    std::vector<MWord> px(320 * 240, 0);
    KPS_OFFSCREEN out{};
    out.u32PixelArrayFormat = KSS_FMT_RGB565;
    out.u.packed = {320, 240, 640, reinterpret_cast<MByte*>(px.data())};
    // Green of output column X at row 100 names the flat column it shows, modulo the ramp's 160.
    const auto flat_column = [&](int X) {
        const MWord w = px[100 * 320 + X];
        return (((w >> 5) & 63) * 4 + 2 - 30) * 160 / 180.0;
    };
    const auto near = [](double got, double want) {
        const double d = std::fmod(std::fabs(got - std::fmod(want, 160.0)) + 80.0, 160.0) - 80.0;
        return std::fabs(d) <= 6;
    };
    ASSERT_EQ(KPS360_SlideShow(h, 0, &out), MOK);
    for (int X : {8, 100, 200, 310}) {
        EXPECT_TRUE(near(flat_column(X), X / 2.0)) << flat_column(X);
    }
    // Step 20 shifts by 16 and draws flat columns 160-167 at the right.
    ASSERT_EQ(KPS360_SlideShow(h, 20, &out), MOK);
    EXPECT_TRUE(near(flat_column(100), (100 + 16) / 2.0)) << flat_column(100);
    EXPECT_TRUE(near(flat_column(310), 160 + (310 - 304) / 2.0)) << flat_column(310);
    // 15 moves by 8, 7 by nothing.
    ASSERT_EQ(KPS360_SlideShow(h, 15, &out), MOK);
    EXPECT_TRUE(near(flat_column(100), (100 + 24) / 2.0)) << flat_column(100);
    const std::vector<MWord> before = px;
    ASSERT_EQ(KPS360_SlideShow(h, 7, &out), MOK);
    EXPECT_EQ(px, before);
    // Round the circle: after 1280 - 344 more pixels the right edge shows flat columns again
    // from 0 (the window wraps over the seam).
    const auto* s = static_cast<const KPS_SHOW360*>(h);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(KPS360_SlideShow(h, 240, &out), MOK);
    }
    EXPECT_EQ(s->lSlide, 344 + 960 - 1280);
    // The window ended at flat column (344 + 960) / 2 - 1 = 651, i.e. 11 past the seam.
    EXPECT_TRUE(near(flat_column(300), std::fmod(((344 + 960 - 20) / 2.0), 640.0)))
        << flat_column(300);
    out.u32PixelArrayFormat = KPS_FMT_UYVY;
    EXPECT_EQ(KPS360_SlideShow(h, 20, &out), KSS_ERR_PARAM);
    KPSShow360StitchUninit(h);
}

// A step whose work images cannot be had (an output of 2^29 x 4096 pixels needs a 3 TB
// rescaled window) ends in 2 with the output untouched, and the viewer goes on with a view it
// can draw.
TEST_F(Viewer, SlideStepOutOfMemoryReturnsTwo)
{
    const std::string path = dir_.file("slide.jpg");
    const MLong words[6] = {0, 1280, 480, 640, 480, 4};
    write_jpeg(
        path, 1280, 480, [](int x, int) { return MByte(30 + (x % 320) * 180 / 320); }, flat128,
        flat128, true, comment("Tolvaranthe", words));
    __tag_rect view{0, 0, 320, 240};
    MHandle h = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    ASSERT_EQ(KPSShow360StitchInit(path.c_str(), &view, &h, &is360, &grid, nullptr), MOK);
    std::vector<MWord> px(320 * 240, 0x1234);
    KPS_OFFSCREEN huge{};
    huge.u32PixelArrayFormat = KSS_FMT_RGB565;
    huge.u.packed = {1 << 29, 4096, 1 << 30, reinterpret_cast<MByte*>(px.data())};
    EXPECT_EQ(KPS360_SlideShow(h, 0, &huge), KSS_ERR_MEMORY);
    EXPECT_EQ(px[0], 0x1234);
    KPS_OFFSCREEN out{};
    out.u32PixelArrayFormat = KSS_FMT_RGB565;
    out.u.packed = {320, 240, 640, reinterpret_cast<MByte*>(px.data())};
    EXPECT_EQ(KPS360_SlideShow(h, 0, &out), MOK);
    EXPECT_NE(px[100 * 320 + 100], 0x1234);
    KPSShow360StitchUninit(h);
}

TEST_F(Viewer, PlanarFourTwoTwoFilesDecodeToo)
{
    // Packed 4:2:2 input gives a 4:2:2 file: the flat image keeps every second chroma row.
    const std::string path = panorama(1280, 480, true);
    __tag_rect view{0, 0, 320, 240};
    MHandle h = nullptr;
    MLong is360 = 0;
    MLong grid = 0;
    ASSERT_EQ(KPSShow360StitchInit(path.c_str(), &view, &h, &is360, &grid, nullptr), MOK);
    const auto* s = static_cast<const KPS_SHOW360*>(h);
    EXPECT_EQ(s->pFlat->u.planar.i32Height[1], 120);
    // Red minus blue still tells the row in the 24-bit image (V by row).
    const MByte* p = s->pPanorama->u.packed.pPixel
        + size_t(200) * s->pPanorama->u.packed.i32LineBytes + 3 * 300;
    EXPECT_NEAR(seen(p, 640, 240).row, 200, 12);
    KPSShow360StitchUninit(h);
}

} // namespace
