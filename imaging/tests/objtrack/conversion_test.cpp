// The object tracker's conversion family against OpenCV on the same pixels: every member runs on
// a window of scikit-image's astronaut in its source layout (the layouts made by cv2.cvtColor),
// and conversion_reference.py works each output out with cv2.cvtColor / cv2.resize at the
// member's sample positions; the table holds each member's allowed worst and mean difference.
// Then the refusals: a crop larger than its frame or a null pointer gives 2 and writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mmem.h"
#include "ot_records.h"
#include "pixmora/object_convert.h"
#include "../common/test_arena.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using Bytes = std::vector<MByte>;

// The frame is 96 x 72 so that both sides are even, as 4:2:0 chroma needs, and a BGR24 row is 96 *
// 3 = 288 bytes, already a multiple of four. Whole-picture cases can therefore use kW * 3 as their
// pitch with no padding to allow for.
constexpr MLong kW = 96, kH = 72;

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// size.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Runs the reference script and returns what it printed on standard output. A non-zero exit puts
// "FAILED " in front of that text, so callers can tell a failed run from its printed figures.
std::string Python(const std::string& args)
{
    std::string out;
    // SOURCE_DIR must be a string literal, since it is joined to its neighbours at compile time.
    // The shell splits args on spaces, which is how one string carries both the command and the
    // directory.
    FILE* pipe
        = popen(("/usr/bin/python3 " SOURCE_DIR "/conversion_reference.py " + args).c_str(), "r");
    if (pipe == nullptr)
        return "";
    char buf[512];
    // fgets returns at most 511 characters at a time, so a longer line arrives in pieces and is
    // joined again here.
    while (fgets(buf, sizeof buf, pipe) != nullptr)
        out += buf;
    return pclose(pipe) == 0 ? out : "FAILED " + out;
}

// A window case: the member on its input, the crop's geometry for the reference.
struct Case {
    // name is the stem of the output file and the key that ties a printed figure back to its case.
    // kind goes to the script as the manifest's second word, and input is a key into the inputs
    // map.
    std::string name, kind, input;
    // In order: frame size, crop size, crop origin, reduced frame size and output bytes per row.
    // The origin is counted in the reduced frame, which equals the frame itself when nothing is
    // scaled. Forward conversions carry a pitch of 0.
    MLong w, h, cw, ch, left, top, rw, rh, pitch;
    // Closes the manifest line, so it may hold no words or several: gain and ceiling as "900 54",
    // or another case's name as in ext_hsv.
    std::string extra;
    // Inclusive limits on the difference from the reference; 0 and 0 demand an exact match.
    double worst, mean;
    // Has the geometry bound in already, so that members with different signatures can be run by
    // one loop; it must return 0.
    std::function<MRESULT(const MByte* src, MByte* dst)> run;
};

} // namespace

// Works in two passes: every member first writes its output to the scratch directory, then a
// single script run compares them all through the manifest. Starting Python once per case would be
// much slower.
TEST(ObjectConversionFamilyTest, EveryMemberMatchesOpenCvOnThePhotograph)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    zjx::testing::ScratchDir dir("otconv");
    // The script prints nothing when it succeeds, so any output here counts as a failure and
    // becomes the message.
    const std::string made = Python("make " + dir.path());
    ASSERT_EQ(made, "") << "needs python3-opencv, python3-numpy and python3-skimage: " << made;
    // The script gets the library's own 256-entry table from this file, so both sides work from
    // the same values.
    WriteFile(dir.file("uvenhance.raw"), Bytes(UVEnhance, UVEnhance + 256));
    std::map<std::string, Bytes> inputs;
    for (const char* n : {"bgr", "yuyv", "uyvy", "nv21", "nv12", "p422", "p420", "rgb565", "bgra"})
        inputs[n] = ReadFile(dir.file(std::string(n) + ".raw"));
    // Catches a picture that was not written, which ReadFile returns as empty: 96 * 72 * 3 = 20736
    // bytes are expected.
    ASSERT_EQ(inputs["bgr"].size(), size_t(kW * kH * 3));

    // Full-resolution windows start at an odd corner (13, 9); reduced ones sit in a 55 x 41
    // reduced frame.
    const MLong ew = 40, eh = 30, el = 13, et = 9;
    // The crop ends at 11 + 30 = 41 of 55 columns and 7 + 24 = 31 of 41 rows, so it lies inside
    // the reduced frame. The steps, 96 / 55 and 72 / 41, are not whole numbers, so sample
    // positions fall between source pixels.
    const MLong zw = 30, zh = 24, zl = 11, zt = 7, rw = 55, rh = 41;
    // Row pitches come from the helper that also fills the tracker's crop record below, so the
    // script looks for each row where the members put it.
    const MLong ep = ot_CropLineBytes(ew), zp = ot_CropLineBytes(zw);
    // These two go both to the boosting zooms and, as text, to the script; changing them in one
    // place only would make the comparison meaningless.
    const MLong g = 900, f = 54;
    const std::string boostArgs = std::to_string(g) + " " + std::to_string(f);
    // Adapts a full-resolution window member to Case::run. The inner lambda captures by value
    // because it is called long after win has returned and its parameters are gone.
    auto win = [](auto fn, MLong cw, MLong ch, MLong l, MLong t) {
        return [=](const MByte* s, MByte* d) { return fn(s, d, kW, kH, cw, ch, l, t, 0, 0); };
    };
    // The same for members that also take the reduced frame size, which they receive last.
    auto zoom = [](auto fn, MLong cw, MLong ch, MLong l, MLong t, MLong rw_, MLong rh_) {
        return [=](const MByte* s, MByte* d) {
            return fn(s, d, kW, kH, cw, ch, l, t, 0, 0, rw_, rh_);
        };
    };
    auto whole = [](auto fn, MLong w, MLong h) {
        return [=](const MByte* s, MByte* d) { return fn(s, d, w, h); };
    };
    // Forward conversions of an odd 95 x 71 picture take the top-left of the photograph.
    const MLong ow = 95, oh = 71;
    // Forward chroma is the pair's (or block's) mean of per-pixel rounded differences, halved
    // with a floor: up to 1.5 levels from the exact mean.
    // clang-format off
    std::vector<Case> cases = {
        {"ext_uyvy", "ext_packed", "uyvy", kW, kH, ew, eh, el, et, kW, kH, ep, "", 1, 0.3, win(EXTRACT_UYV4222BGR, ew, eh, el, et)},
        {"ext_yuyv", "ext_packed", "yuyv", kW, kH, ew, eh, el, et, kW, kH, ep, "", 1, 0.3, win(EXTRACT_YUV4222BGR, ew, eh, el, et)},
        {"ext_nv21", "ext_semi", "nv21", kW, kH, ew, eh, el, et, kW, kH, ep, "", 1, 0.3, win(EXTRACT_YVU420LPToBGR, ew, eh, el, et)},
        {"ext_enh", "ext_enh", "yuyv", kW, kH, ew, eh, el, et, kW, kH, ep, "", 1, 0.3, win(EXTRACT_YUV422Planar2BGR, ew, eh, el, et)},
        {"ext_hsv", "hsv", "yuyv", kW, kH, ew, eh, el, et, kW, kH, ep, "ext_yuyv", 1, 0.3, win(EXTRACT_YUV4222HSV, ew, eh, el, et)},
        {"zoom_uyvy", "zoom_packed", "uyvy", kW, kH, zw, zh, zl, zt, rw, rh, zp, boostArgs, 1, 0.3,
         [&](const MByte* s, MByte* d) { return PMR_UYV422CHUNKY2RGB(s, d, kW, kH, zw, zh, zl, zt, 0, 0, rw, rh, g, f); }},
        {"zoom_yuyv", "zoom_packed", "yuyv", kW, kH, zw, zh, zl, zt, rw, rh, zp, boostArgs, 1, 0.3,
         [&](const MByte* s, MByte* d) { return PMR_YUV422CHUNKY2RGB(s, d, kW, kH, zw, zh, zl, zt, 0, 0, rw, rh, g, f); }},
        {"zoom_nv21", "zoom_semi", "nv21", kW, kH, zw, zh, zl, zt, rw, rh, zp, boostArgs, 1, 0.3,
         [&](const MByte* s, MByte* d) { return Zoom_YVU420LPToBGR(s, d, kW, kH, zw, zh, zl, zt, 0, 0, rw, rh, g, f, nullptr); }},
        {"zoom_p422", "zoom_planar", "p422", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 1, 0.3,
         [&](const MByte* s, MByte* d) { return PMR_YUV422PLANAR2RGB(s, d, kW, kH, zw, zh, zl, zt, 0, 0, rw, rh, nullptr); }},
        {"zoom_p420", "zoom_planar", "p420", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 1, 0.3,
         [&](const MByte* s, MByte* d) { return Zoom_YVU420PlanarToBGR(s, d, kW, kH, zw, zh, zl, zt, 0, 0, rw, rh, nullptr); }},
        {"p422_scale1", "zoom_planar", "p422", kW, kH, ew, eh, el, et, kW, kH, ep, "", 1, 0.3,
         [&](const MByte* s, MByte* d) { return PMR_YUV422PLANAR2RGB(s, d, kW, kH, ew, eh, el, et, 0, 0, kW, kH, nullptr); }},
        {"bgr322", "bgr322", "bgra", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 4, 0.6, zoom(ZoomBGR322, zw, zh, zl, zt, rw, rh)},
        {"uyv_decimal", "q10", "uyvy", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 2, 0.6, zoom(PMR_UYV4222RGB, zw, zh, zl, zt, rw, rh)},
        {"nv21_q11", "q11semi", "nv21", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 1, 0.3, zoom(PMR_YVU420LPToRGB, zw, zh, zl, zt, rw, rh)},
        {"nv12_q11", "q11semi", "nv12", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 1, 0.3, zoom(PMR_YUV420LPToRGB, zw, zh, zl, zt, rw, rh)},
        {"p422_rgb", "q10rgb", "p422", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 1, 0.3, zoom(PMR_YCbCr422PlanarToRGB, zw, zh, zl, zt, rw, rh)},
        {"rgb565", "rgb565", "rgb565", kW, kH, zw, zh, zl, zt, rw, rh, zp, "", 0, 0, zoom(PMR_RGB5652RGB, zw, zh, zl, zt, rw, rh)},
        {"whole_nv21", "whole", "nv21", kW, kH, kW, kH, 0, 0, kW, kH, kW * 3, "", 1, 0.3, whole(YVU420LPToBGR, kW, kH)},
        {"whole_nv12", "whole", "nv12", kW, kH, kW, kH, 0, 0, kW, kH, kW * 3, "", 1, 0.3, whole(YUV420LPToRGB, kW, kH)},
        {"whole_nv12_1", "whole", "nv12", kW, kH, kW, kH, 0, 0, kW, kH, kW * 3, "", 1, 0.3, whole(YUV420LPToRGB1, kW, kH)},
        {"fwd_uyvy", "fwd_uyvy", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToUYVY, kW, kH)},
        {"fwd_yuyv", "fwd_yuyv", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYUYV, kW, kH)},
        {"fwd_422lp", "fwd_422lp", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYCbCr422LP, kW, kH)},
        {"fwd_422p", "fwd_422p", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYCbCr422Planar, kW, kH)},
        {"fwd_nv21", "fwd_nv21_420", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYVU420LP, kW, kH)},
        {"fwd_nv12", "fwd_nv12_420", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYUV420LP, kW, kH)},
        {"fwd_yv12", "fwd_yvu_420p", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, 0, "", 1.5, 0.4, whole(BGRToYVU420Planar, kW, kH)},
        {"fwd_422p_odd", "fwd_422p", "bgr_odd", ow, oh, ow, oh, 0, 0, ow, oh, 0, "", 1.5, 0.4, whole(BGRToYCbCr422Planar, ow, oh)},
        {"fwd_nv12_odd", "fwd_nv12_420", "bgr_odd", ow, oh, ow, oh, 0, 0, ow, oh, 0, "", 1.5, 0.4, whole(BGRToYUV420LP, ow, oh)},
        {"resize_bgr", "resize_bgr", "bgr", kW, kH, 64, 48, 0, 0, 64, 48, 64 * 3, "", 0, 0,
         [](const MByte* s, MByte* d) { return ZoomBGR24(s, kW, kH, d, 64, 48); }},
        {"resize_chunky", "resize_chunky", "yuyv", kW, kH, 64, 48, 0, 0, 64, 48, 128, "", 0, 0,
         [](const MByte* s, MByte* d) { return ZoomYUV422CHUNKY(s, kW, kH, d, 64, 48); }},
        {"resize_chunky1", "resize_chunky1", "yuyv", kW, kH, 64, 48, 0, 0, 64, 48, 128, "", 0, 0,
         [](const MByte* s, MByte* d) { return ZoomYUV422CHUNKY1(s, kW, kH, d, 64, 48); }},
        {"bgr32", "bgr32", "bgr", kW, kH, kW, kH, 0, 0, kW, kH, kW * 4, "", 0, 0, whole(BGR24ToBGR32, kW, kH)},
    };
    // clang-format on
    {
        // The odd picture: rows of 95 pixels padded to 288 bytes.
        Bytes odd(size_t((ow * 3 + 3) & ~3) * oh, 0);
        // Each row takes 95 * 3 = 285 bytes and leaves three zero bytes, as (285 + 3) & ~3 = 288.
        // The source step is also 288, but there it is 96 full pixels.
        for (MLong y = 0; y < oh; ++y)
            std::copy_n(&inputs["bgr"][size_t(y) * kW * 3], ow * 3, &odd[size_t(y) * 288]);
        inputs["bgr_odd"] = odd;
    }

    // The tracker's own BGR members read its record: a window of a BGR24 / BGR32 frame.
    imagingtest::Arena<> arena(2000000);
    // The lambdas below capture this pointer by reference, so the tracker has to stay alive until
    // every case has run.
    ObjectTracker* t = nullptr;
    ASSERT_EQ(KSOT_Initial(arena.get(), &t, 320, 240), 0);
    // Fills in the record just before each call, so no tracker case depends on what the previous
    // one left there. The destination travels in the crop, because these members take no output
    // argument.
    auto tracker = [&](MLong lineBytes, MLong w, MLong h, MLong l, MLong tp, MByte* dst) {
        t->frameWidth = kW;
        t->frameHeight = kH;
        t->sourceLineBgr = lineBytes;
        t->winLeft = l;
        t->winTop = tp;
        t->crop = {w, h, 1, ot_CropLineBytes(w), dst};
        t->reducedWidth = rw;
        t->reducedHeight = rh;
        // A 10-bit fixed-point step, rounded to nearest: (96 * 1024 + 27) / 55 = 1787 across and
        // (72 * 1024 + 20) / 41 = 1798 down.
        t->hScale = (kW * 1024 + rw / 2) / rw;
        t->vScale = (kH * 1024 + rh / 2) / rh;
        t->boostGain = 388;
        t->boostCeiling = 54;
    };
    // Repeats the tracker's scales, gain and ceiling for the script, giving "1787 1798 388 54";
    // keep it in step with the lambda above.
    const std::string bgrZoomArgs = std::to_string((kW * 1024 + rw / 2) / rw) + " "
        + std::to_string((kH * 1024 + rh / 2) / rh) + " 388 54";
    std::vector<Case> trackerCases = {
        {"block24", "block", "bgr", kW, kH, ew, eh, el, et, kW, kH, ep, "", 0, 0,
            [&](const MByte* s, MByte* d) {
                tracker(kW * 3, ew, eh, el, et, d);
                return ExtractBlockBGR24(t, s);
            }},
        {"block32", "block", "bgra", kW, kH, ew, eh, el, et, kW, kH, ep, "", 0, 0,
            [&](const MByte* s, MByte* d) {
                tracker(kW * 4, ew, eh, el, et, d);
                return ExtractBlockBGR32(t, s);
            }},
        {"zoom24", "zoom_bgr", "bgr", kW, kH, zw, zh, zl, zt, rw, rh, zp, bgrZoomArgs, 0, 0,
            [&](const MByte* s, MByte* d) {
                tracker(kW * 3, zw, zh, zl, zt, d);
                return ZoomBGR242(t, s, 0, 0, 0);
            }},
        {"zoom32", "zoom_bgr", "bgra", kW, kH, zw, zh, zl, zt, rw, rh, zp, bgrZoomArgs, 0, 0,
            [&](const MByte* s, MByte* d) {
                tracker(kW * 4, zw, zh, zl, zt, d);
                return ZoomBGR321(t, s, 0, 0, 0);
            }},
    };
    // Has to come before the loop: byName keeps pointers into this vector, and growing it later
    // could leave them dangling.
    cases.insert(cases.end(), trackerCases.begin(), trackerCases.end());

    std::string manifest;
    std::map<std::string, const Case*> byName;
    for (const Case& c : cases) {
        // Far larger than the biggest output, 96 * 72 * 4 = 27648 bytes. The whole buffer is
        // saved, so the script must rely on the geometry and not on the file's length.
        Bytes out(200000, 0);
        ASSERT_EQ(c.run(inputs.at(c.input).data(), out.data()), 0) << c.name;
        WriteFile(dir.file(c.name + ".out"), out);
        char line[256];
        // The odd picture is listed as "bgr" with a size of 95 x 71, because the script has only
        // the full photograph and takes its top-left part.
        std::snprintf(line, sizeof line, "%s %s %s %d %d %d %d %d %d %d %d %d %s\n", c.name.c_str(),
            c.kind.c_str(), c.input == "bgr_odd" ? "bgr" : c.input.c_str(), c.w, c.h, c.cw, c.ch,
            c.left, c.top, c.rw, c.rh, c.pitch, c.extra.c_str());
        manifest += line;
        byName[c.name] = &c;
    }
    WriteFile(dir.file("manifest"), Bytes(manifest.begin(), manifest.end()));
    const std::string figures = Python("check " + dir.path());
    // rfind with position 0 tests only the start of the text, so it is a prefix check.
    ASSERT_EQ(figures.rfind("FAILED", 0), std::string::npos) << figures;
    size_t checked = 0;
    char name[64];
    double worst = 0, mean = 0;
    // Reads one "name worst mean" line per turn. Parsing ends at the first line that does not fit
    // or at the end of the text, and %63s keeps the name within its 64 bytes.
    for (const char* p = figures.c_str(); std::sscanf(p, "%63s %lf %lf", name, &worst, &mean) == 3;
         p = std::strchr(p, '\n') + 1) {
        const Case* c = byName.at(name);
        EXPECT_LE(worst, c->worst) << name;
        EXPECT_LE(mean, c->mean) << name;
        ++checked;
        // Leaves before the loop's step, which would otherwise add 1 to a null pointer when the
        // last line has no newline.
        if (std::strchr(p, '\n') == nullptr)
            break;
    }
    // Without this count, a case the script left out, or a line that stopped the parsing early,
    // would pass unnoticed.
    EXPECT_EQ(checked, cases.size()) << figures;
    KSOT_Uninitial(arena.get(), t);
}

// All calls share one destination filled with 5, so a single scan at the end shows whether any
// refused call wrote to it. The source has four bytes per pixel, enough for the widest layout.
TEST(ObjectConversionFamilyTest, CropsLargerThanTheFrameAndNullPointersAreRefused)
{
    Bytes src(size_t(kW) * kH * 4, 77), dst(200000, 5);
    using Window
        = MRESULT (*)(const MByte*, MByte*, MLong, MLong, MLong, MLong, MLong, MLong, MLong, MLong);
    using Zoomed = MRESULT (*)(
        const MByte*, MByte*, MLong, MLong, MLong, MLong, MLong, MLong, MLong, MLong, MLong, MLong);
    for (Window fn : {EXTRACT_UYV4222BGR, EXTRACT_YUV4222BGR, EXTRACT_YVU420LPToBGR,
             EXTRACT_YUV422Planar2BGR, EXTRACT_YUV4222HSV}) {
        // One column too many, 97 against 96, and then one row too many, each at origin 0 so that
        // only the size can be the cause.
        EXPECT_EQ(fn(src.data(), dst.data(), kW, kH, kW + 1, 10, 0, 0, 0, 0), 2);
        EXPECT_EQ(fn(src.data(), dst.data(), kW, kH, 10, kH + 1, 0, 0, 0, 0), 2);
        // A 10 x 10 crop fits, which leaves the null pointer as the only reason to refuse.
        EXPECT_EQ(fn(nullptr, dst.data(), kW, kH, 10, 10, 0, 0, 0, 0), 2);
        EXPECT_EQ(fn(src.data(), nullptr, kW, kH, 10, 10, 0, 0, 0, 0), 2);
    }
    for (Zoomed fn : {ZoomBGR322, PMR_UYV4222RGB, PMR_YVU420LPToRGB, PMR_YUV420LPToRGB,
             PMR_YCbCr422PlanarToRGB, PMR_RGB5652RGB}) {
        // The limit here is the reduced frame: 56 columns would fit the 96-wide source but not the
        // 55-wide reduced picture.
        EXPECT_EQ(fn(src.data(), dst.data(), kW, kH, 56, 10, 0, 0, 0, 0, 55, 41), 2);
        EXPECT_EQ(fn(nullptr, dst.data(), kW, kH, 10, 10, 0, 0, 0, 0, 55, 41), 2);
    }
    EXPECT_EQ(
        PMR_UYV422CHUNKY2RGB(src.data(), dst.data(), kW, kH, 56, 10, 0, 0, 0, 0, 55, 41, 900, 54),
        2);
    // Tests the height instead, with 42 rows against 41.
    EXPECT_EQ(Zoom_YVU420LPToBGR(
                  src.data(), dst.data(), kW, kH, 10, 42, 0, 0, 0, 0, 55, 41, 900, 54, nullptr),
        2);
    EXPECT_EQ(
        PMR_YUV422PLANAR2RGB(src.data(), dst.data(), kW, kH, 56, 10, 0, 0, 0, 0, 55, 41, nullptr),
        2);
    // Semi-planar resampling needs an even width.
    EXPECT_EQ(PMR_YUV420LPToRGB(src.data(), dst.data(), 95, kH, 10, 10, 0, 0, 0, 0, 55, 41), 2);
    EXPECT_EQ(BGRToUYVY(nullptr, dst.data(), kW, kH), 2);
    EXPECT_EQ(ZoomBGR24(src.data(), kW, kH, nullptr, 10, 10), 2);
    // Packed 4:2:2 shares one chroma pair between two pixels, so a source width of 95 would leave
    // half a pair.
    EXPECT_EQ(ZoomYUV422CHUNKY(src.data(), 95, kH, dst.data(), 10, 10), 2);
    // ASSERT stops at the first changed byte instead of reporting up to 200000 of them.
    for (MByte b : dst)
        ASSERT_EQ(b, 5);
}

// The expected hues put 42 steps in each 60 degrees, so a full turn is 252. For the last row, blue
// 100, green 50 and red 200 span 150: lightness is (200 + 50) / 2 = 125, saturation 255 * 150 /
// 250 = 153, and hue 42 * (50 - 100) / 150 = -14, which wraps to 238.
TEST(ObjectConversionFamilyTest, PixelHueSaturationLightnessOnWorkedColours)
{
    struct {
        MByte b, g, r, h, s, l;
    } cases[] = {
        {0, 0, 255, 0, 255, 128},     // red
        {0, 255, 0, 84, 255, 128},    // green
        {255, 0, 0, 168, 255, 128},   // blue
        {0, 255, 255, 42, 255, 128},  // yellow
        {255, 0, 255, 210, 255, 128}, // magenta
        {90, 90, 90, 0, 0, 90},       // grey: no hue, no saturation
        {100, 50, 200, 238, 153, 125},
    };
    for (const auto& c : cases) {
        MByte hsl[3] = {};
        PxlBGR2HSV(c.b, c.g, c.r, hsl);
        // The casts make the stream print numbers; an MByte would come out as a character.
        EXPECT_EQ(hsl[0], c.h) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(hsl[1], c.s) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(hsl[2], c.l) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
    // Starting from 0 makes a call that writes nothing fail the check. The second call expects
    // values other than 1024, so results left from the first cannot pass either.
    MDWord sx = 0, sy = 0;
    GetZoomScale1(20, 20, 640, 480, &sx, &sy);
    EXPECT_EQ(sx, 1024u);
    EXPECT_EQ(sy, 1024u);
    GetZoomScale1(40, 60, 640, 240, &sx, &sy); // q = 40 and 120, the height limited to 8 x 240
    EXPECT_EQ(sx, 41u << 5);
    EXPECT_EQ(sy, 1920u);
}
