// The smile engine through its exported interface: creation, settings and release in a real
// arena, parameter checks, the face memory of preview frames, stills and a real photograph.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>

#include "pixmora/smile_detection.h"
#include "smile_engine.h"
#include "smile_frames.h"
#include "smile_test_util.h"

using namespace smile_test;

namespace {

// The largest block the arena can still give (found by halving), to see that nothing leaks.
MLong Largest(MHandle arena, MLong limit)
{
    // The search keeps two bounds: a block of lo bytes can be had (0 trivially so) and no more
    // than hi is still possible. Rounding mid up is what makes the loop end: with lo 4 and hi 5 it
    // tries 5, and either lo or hi moves, whereas rounding down would try 4 again and again after
    // each success.
    MLong lo = 0, hi = limit;
    while (lo < hi) {
        MLong mid = lo + (hi - lo + 1) / 2;
        MPVoid p = MMemAlloc(arena, mid);
        if (p != nullptr) {
            // The probe goes back before the next one is tried, so each size is asked of the same
            // arena and the measurement leaves nothing allocated.
            MMemFree(arena, p);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

SmileEngine* EngineOf(MHandle h) { return static_cast<SmileEngine*>(h); }

// Owns an arena and an engine created in it. The destructor body runs before the members are
// destroyed, so the engine is released while its arena still exists.
struct Engine {
    Arena arena{4 << 20};
    MHandle handle = nullptr;
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. The children's model is set explicitly since types 0 to 3 come out of the
    // creation call with it switched on; tests that want the plain search rely on the default of 0
    // here.
    explicit Engine(MLong type = 0, MLong kids = 0)
    {
        EXPECT_EQ(KSSD_InitSmileEngine(arena.handle, &handle, type), MOK);
        EXPECT_EQ(KSSD_SetKidsPriority(handle, kids), MOK);
    }
    ~Engine() { EXPECT_EQ(KSSD_UninitSmileEngine(arena.handle, &handle), MOK); }
    SmileEngine* operator->() { return EngineOf(handle); }
};

TEST(SmileEngineApi, CreateSettingsAndReleaseLeaveTheArenaWhole)
{
    Arena arena(4 << 20);
    const MLong whole = Largest(arena.handle, 4 << 20);
    // A recognisable non-null value, so that the refused creation below can be seen to leave the
    // caller's handle unwritten.
    MHandle h = reinterpret_cast<MHandle>(0x1);
    EXPECT_EQ(KSSD_InitSmileEngine(arena.handle, &h, 5), MERR_INVALID_PARAM);
    EXPECT_EQ(h, reinterpret_cast<MHandle>(0x1));
    EXPECT_EQ(KSSD_InitSmileEngine(arena.handle, nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(Largest(arena.handle, 4 << 20), whole);
    // Type 5 was refused above, so this loop runs over the accepted types up to the last one. Each
    // pass creates and releases an engine in the same arena, and the size check after the loop
    // therefore covers all five.
    for (MLong type = 0; type <= 4; type++) {
        h = nullptr;
        ASSERT_EQ(KSSD_InitSmileEngine(arena.handle, &h, type), MOK) << type;
        SmileEngineState* state = EngineOf(h)->state;
        EXPECT_EQ(state->type, type);
        // Type 4 is the one that starts with the children's model off.
        EXPECT_EQ(state->kidsPriority, type == 4 ? 0 : 1);
        EXPECT_EQ(state->smileThreshold, 3);
        EXPECT_EQ(state->kidsThreshold, type == 0 ? 3 : 4);
        // Types 0 and 4 run one stage fewer than the smile cascade holds, which makes them more
        // lenient; the other types use the full cascade.
        EXPECT_EQ(
            state->smileStages, EngineOf(h)->smile->stageCount - (type == 0 || type == 4 ? 1 : 0));
        // Switched off first so that the reset has something to change: for types 0 to 3 the value
        // was already 1, and a reset that did nothing would otherwise go unnoticed.
        EXPECT_EQ(KSSD_SetKidsPriority(h, 0), MOK);
        EXPECT_EQ(KSSD_ResestEngine(h), MOK);
        EXPECT_EQ(state->kidsPriority, 1)
            << "reset switches the children's model on for every type";
        EXPECT_EQ(KSSD_UninitSmileEngine(arena.handle, &h), MOK);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(KSSD_UninitSmileEngine(arena.handle, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(Largest(arena.handle, 4 << 20), whole);
    // An arena too small for the models: 4, and nothing of the attempt stays behind.
    Arena small(200000);
    const MLong smallWhole = Largest(small.handle, 200000);
    h = nullptr;
    EXPECT_EQ(KSSD_InitSmileEngine(small.handle, &h, 0), MERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Largest(small.handle, 200000), smallWhole);
    EXPECT_STREQ(Pixmora_Blink_Detection_GetVersion()->version, "1.5.1230.97");
    EXPECT_EQ(Pixmora_Smile_Detection_GetVersion()->build, 1230);
}

TEST(SmileEngineApi, ParameterChecksRefuseBeforeAnythingChanges)
{
    Engine e;
    const MLong W = 120, H = 100;
    Frame f = MakeFrame(8, W, H, std::vector<MByte>(W * H, 90));
    // The arrays have 21 entries so that the 21-face case describes real memory; the cases below
    // overwrite entry 0 and leave the others valid.
    SmileRect rects[21];
    MLong orientations[21];
    for (int i = 0; i < 21; i++) {
        rects[i] = {10, 10, 60, 60};
        orientations[i] = 1;
    }
    // Each row spoils one property of an otherwise acceptable call. The edge rows show that
    // rectangle sides are pixel positions inside the frame: with a width of 120, a right side of
    // 120 is refused, so 119 is the largest allowed. Format 8 takes two bytes per pixel, so 240
    // bytes per line is the least for this width and 238 is too short.
    struct Case {
        const char* what;
        MLong count;
        SmileRect rect;
        MLong orientation;
        MLong width, height, format, lineBytes;
    } cases[] = {
        {"no faces", 0, {10, 10, 60, 60}, 1, W, H, 8, 2 * W},
        {"21 faces", 21, {10, 10, 60, 60}, 1, W, H, 8, 2 * W},
        {"orientation 0", 1, {10, 10, 60, 60}, 0, W, H, 8, 2 * W},
        {"orientation 4", 1, {10, 10, 60, 60}, 4, W, H, 8, 2 * W},
        {"right edge", 1, {10, 10, W, 60}, 1, W, H, 8, 2 * W},
        {"bottom edge", 1, {10, 10, 60, H}, 1, W, H, 8, 2 * W},
        {"left of 0", 1, {-1, 10, 60, 60}, 1, W, H, 8, 2 * W},
        {"empty", 1, {10, 10, 10, 60}, 1, W, H, 8, 2 * W},
        {"upside down", 1, {10, 60, 60, 10}, 1, W, H, 8, 2 * W},
        {"empty image", 1, {10, 10, 60, 60}, 1, 0, H, 8, 2 * W},
        {"format 0", 1, {10, 10, 60, 60}, 1, W, H, 0, 2 * W},
        {"format 22", 1, {10, 10, 60, 60}, 1, W, H, 22, 2 * W},
        {"short lines", 1, {10, 10, 60, 60}, 1, W, H, 8, 2 * W - 2},
    };
    // The 7s here and the 99 and 98 in the result are marker values; the count and the rectangle
    // pointer are compared afterwards to see that a refused call did not write them.
    MLong flags[1] = {7};
    SmileRect out[1] = {{7, 7, 7, 7}};
    for (const Case& c : cases) {
        rects[0] = c.rect;
        orientations[0] = c.orientation;
        // A fresh copy of the valid record for each case, so one case's bad width or format does
        // not carry over into the next.
        OFFSCREEN image = f.record;
        image.i32Width = c.width;
        image.i32Height = c.height;
        image.u32PixelArrayFormat = c.format;
        image.pixelArray.chunky.lLineBytes = c.lineBytes;
        SmileFaceList faces{rects, orientations, c.count};
        SmileResult result{out, flags, 99, 98};
        EXPECT_EQ(
            KSSD_SmileDetect(e.arena.handle, e.handle, &image, &faces, &result, nullptr, nullptr),
            MERR_INVALID_PARAM)
            << c.what;
        EXPECT_EQ(KSSD_SmileDetect_STATICIMG(
                      e.arena.handle, e.handle, &image, &faces, &result, nullptr, nullptr),
            MERR_INVALID_PARAM)
            << c.what;
        EXPECT_EQ(result.faceCount, 99) << c.what;
        EXPECT_EQ(result.rects, out);
    }
    SmileFaceList noArrays{nullptr, orientations, 1};
    SmileResult result{};
    EXPECT_EQ(
        KSSD_SmileDetect(e.arena.handle, e.handle, &f.record, &noArrays, &result, nullptr, nullptr),
        MERR_INVALID_PARAM);
    EXPECT_EQ(
        KSSD_SmileDetect(e.arena.handle, nullptr, &f.record, &noArrays, &result, nullptr, nullptr),
        MERR_INVALID_PARAM);
    // None of the refused preview calls got as far as recording a face in the engine's memory.
    EXPECT_EQ(e->history->previousCount, 0);
}

TEST(SmileEngineApi, TinyWholeAndEdgeFacesAreHandledInsideTheFrame)
{
    Engine e(4, 1); // the loosest model, children's model on: the most searching
    const MLong W = 97, H = 61;
    std::vector<MByte> grey(W * H);
    // A repeatable texture: stepping by 7919 modulo 251 gives 0, 138, 25 and so on, so
    // neighbouring pixels differ strongly. The values stay below 251 and fit a byte.
    for (MLong i = 0; i < W * H; i++)
        grey[i] = static_cast<MByte>((i * 7919) % 251);
    // The extremes of size and position: a minimal square in the top left corner, another against
    // the bottom right one, the whole frame, a sliver one step wide, a sliver one step high, and a
    // face touching two edges. The largest sides are W - 1 and H - 1, since W or H itself would be
    // refused.
    const SmileRect faces[] = {{0, 0, 1, 1}, {W - 3, H - 3, W - 1, H - 1}, {0, 0, W - 1, H - 1},
        {5, 0, 6, H - 1}, {0, 30, W - 1, 31}, {60, 20, W - 1, H - 1}};
    for (MLong format : {1, 3, 8, 9, 12, 21}) {
        Frame f = MakeFrame(format, W, H, grey);
        for (const SmileRect& face : faces)
            for (MLong orientation : {1, 2, 3}) {
                SmileRect rect = face;
                SmileFaceList list{&rect, &orientation, 1};
                SmileResult result{};
                ASSERT_EQ(KSSD_SmileDetect(e.arena.handle, e.handle, &f.record, &list, &result,
                              nullptr, nullptr),
                    MOK);
                // The still search runs right after the preview on the same engine and fills the
                // same result, so the bounds checked below are those of the still; the preview is
                // checked for its status.
                ASSERT_EQ(KSSD_SmileDetect_STATICIMG(e.arena.handle, e.handle, &f.record, &list,
                              &result, nullptr, nullptr),
                    MOK);
                // The rectangle is examined only when the face is flagged as smiling. Its right
                // and bottom may equal W and H, one more than a face rectangle given as input may
                // have.
                if (result.flags[0] != 0) {
                    const SmileRect& s = result.rects[0];
                    EXPECT_TRUE(s.left >= 0 && s.top >= 0 && s.right <= W && s.bottom <= H
                        && s.left <= s.right && s.top <= s.bottom)
                        << format << " " << orientation;
                }
            }
    }
}

// A flat grey frame on which no smile can be found, with two faces that do not overlap (the first
// ends at column 80, the second starts at 90). The tests change the rectangles between calls to
// move the faces.
struct Scene {
    static constexpr MLong W = 160, H = 140;
    Frame frame = MakeFrame(8, W, H, std::vector<MByte>(W* H, 120));
    SmileRect rects[2] = {{20, 20, 80, 80}, {90, 30, 150, 90}};
    MLong orientations[2] = {1, 1};
    SmileResult result{};
    // Passes the first count faces as one preview frame. The result member is reused from call to
    // call, so it describes the latest frame.
    MRESULT Preview(Engine& e, MLong count)
    {
        SmileFaceList faces{rects, orientations, count};
        return KSSD_SmileDetect(
            e.arena.handle, e.handle, &frame.record, &faces, &result, nullptr, nullptr);
    }
};

TEST(SmileEngineMemory, FacesWithoutSmileCycleThroughTheScales)
{
    Engine plain(0, 0);
    Scene s;
    std::vector<MLong> scales;
    for (int i = 0; i < 6; i++) {
        // Read before the call, so the first entry is the untouched slot and is left out of the
        // comparison; entry i is what frame i left behind for the next one.
        scales.push_back(plain->history->scaleIndex[0]);
        ASSERT_EQ(s.Preview(plain, 1), MOK);
        EXPECT_EQ(s.result.flags[0], 0) << "a flat grey face does not smile";
        EXPECT_EQ(s.result.smileCount, 0);
    }
    // The slot is written after the first frame: first search at 4, then 3, 2, 1, 0, 4.
    EXPECT_EQ(
        std::vector<MLong>(scales.begin() + 1, scales.end()), (std::vector<MLong>{3, 2, 1, 0, 4}));

    // Here the slot is read after each call. Frame 1 leaves mode 1 and scale 4: the ordinary
    // search ran and the scale stayed. Frame 2 runs the children's search at that same scale, then
    // leaves mode 0 and scale 3. Each scale thus takes two frames, and a full round of five scales
    // takes ten.
    Engine kids(0, 1);
    std::vector<MLong> modes;
    scales.clear();
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(s.Preview(kids, 1), MOK);
        scales.push_back(kids->history->scaleIndex[0]);
        modes.push_back(kids->history->kidsMode[0]);
    }
    EXPECT_EQ(modes, (std::vector<MLong>{1, 0, 1, 0, 1}))
        << "the children's model on alternate frames";
    EXPECT_EQ(scales, (std::vector<MLong>{4, 3, 3, 2, 2}))
        << "the scale moves after the children's search";
}

TEST(SmileEngineMemory, SlotsFollowFacesAndTheMissCounterClearsHistories)
{
    Engine e(0, 0);
    Scene s;
    ASSERT_EQ(s.Preview(e, 2), MOK);
    EXPECT_EQ(e->history->previousCount, 2);
    EXPECT_EQ(e->history->rects[1].left, 90);
    // Two faces on the first one's place: the first in input order takes the slot, the second
    // is a new face.
    s.rects[1] = {22, 22, 80, 80};
    // The second face of the previous frame, at column 90, has no counterpart now, and its slot is
    // taken by the new face.
    ASSERT_EQ(s.Preview(e, 2), MOK);
    EXPECT_EQ(e->history->rects[0].left, 20);
    EXPECT_EQ(e->history->scaleIndex[0], 2) << "the matched face went on from 3";
    EXPECT_EQ(e->history->rects[1].left, 22);
    EXPECT_EQ(e->history->scaleIndex[1], 3) << "the new face started at 4";
    // Kept candidates that never reach the threshold are dropped after the fifth miss.
    SmileFaceHistory* h = e->history;
    // The history is planted by hand: one kept candidate, below the smile threshold of 3 for type
    // 0, and three misses already counted. It survives into the next call because face 0 is still
    // in the same place and so keeps slot 0.
    h->smileHistory[0] = SmileHistoryRect{1, 1, 31, 22};
    h->smileCount[0] = 1;
    h->smileMiss[0] = 3;
    // The grey face yields no candidate, so this is the fourth miss, which still keeps the
    // history; the next call is the fifth, which clears the candidate, its count and the miss
    // counter together.
    ASSERT_EQ(s.Preview(e, 1), MOK);
    EXPECT_EQ(h->smileMiss[0], 4);
    EXPECT_EQ(h->smileCount[0], 1);
    ASSERT_EQ(s.Preview(e, 1), MOK);
    EXPECT_EQ(h->smileMiss[0], 0);
    EXPECT_EQ(h->smileCount[0], 0);
    EXPECT_EQ(h->smileHistory[0].right, 0);
    EXPECT_EQ(KSSD_ResestEngine(e.handle), MOK);
    EXPECT_EQ(h->previousCount, 0);
    // A reset slot holds scale 0, but that is not where the next search begins: a face new to the
    // slot starts at 4.
    EXPECT_EQ(h->scaleIndex[0], 0);
}

TEST(SmileEngineMemory, ResultsAreReplacedByEveryCallAndCancelsStopAtOnce)
{
    Engine e(0, 0);
    Scene s;
    ASSERT_EQ(s.Preview(e, 2), MOK);
    // Measured after a first call, because the results of the latest call stay allocated in the
    // arena. The last calls of the loop again have two faces, so the same amount should be held at
    // both measurements.
    const MLong settled = Largest(e.arena.handle, 4 << 20);
    SmileFaceList faces{s.rects, s.orientations, 2};
    // Alternating between one and two faces changes the size of the results from call to call, so
    // their release is exercised with differing sizes.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(s.Preview(e, 1 + i % 2), MOK);
        ASSERT_EQ(KSSD_SmileDetect_STATICIMG(e.arena.handle, e.handle, &s.frame.record, &faces,
                      &s.result, nullptr, nullptr),
            MOK);
    }
    EXPECT_EQ(Largest(e.arena.handle, 4 << 20), settled)
        << "each call releases the previous results";
    EXPECT_EQ(s.result.faceCount, 2);

    // The callback counts its calls through the user pointer and asks to stop only on the first
    // one. If the engine ignored that answer and went on, later calls would return 0 and push the
    // count past 1.
    MLong asked = 0;
    auto cancel
        = [](MLong, MPVoid user) -> MLong { return ++*static_cast<MLong*>(user) == 1 ? 1 : 0; };
    EXPECT_EQ(KSSD_SmileDetect(
                  e.arena.handle, e.handle, &s.frame.record, &faces, &s.result, cancel, &asked),
        SMILE_CANCELLED);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(e->history->inUse[0], 1) << "a cancelled call leaves its marks for the next one";
    // Back to 0, since the callback cancels only when the counter reaches 1; without this the
    // still search would never be told to stop.
    asked = 0;
    EXPECT_EQ(KSSD_SmileDetect_STATICIMG(
                  e.arena.handle, e.handle, &s.frame.record, &faces, &s.result, cancel, &asked),
        SMILE_CANCELLED);
}

// A width of 0 means the picture could not be loaded.
struct Photo {
    MLong w = 0, h = 0;
    std::vector<MByte> grey;
};

Photo Astronaut()
{
    Photo p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const char* path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (png_image_begin_read_from_file(&image, path)) {
        // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE depends on it,
        // and the second call converts to it. The stride of 0 asks for packed rows, so pixel (x,
        // y) is at y * w + x.
        image.format = PNG_FORMAT_GRAY;
        p.grey.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.grey.data(), 0, nullptr)) {
            // The size is filled in only after the pixels were read completely, so a width above 0
            // vouches for the whole buffer.
            p.w = static_cast<MLong>(image.width);
            p.h = static_cast<MLong>(image.height);
        }
    }
    return p;
}

TEST(SmileEnginePhoto, TheAstronautSmilesInEveryLayoutAndOnEveryPath)
{
    Photo photo = Astronaut();
    ASSERT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
    // The face as the face engine reports it, and the mouth drawn by hand around (222, 150).
    SmileRect face{165, 40, 275, 170};
    MLong orientation = 1;
    SmileFaceList faces{&face, &orientation, 1};
    for (MLong format : {1, 5, 8, 12, 21}) {
        Frame f = MakeFrame(format, photo.w, photo.h, photo.grey);
        // A new engine for each layout, so a smile remembered from one cannot help the next.
        Engine e(0, 0);
        SmileResult result{};
        ASSERT_EQ(KSSD_SmileDetect_STATICIMG(
                      e.arena.handle, e.handle, &f.record, &faces, &result, nullptr, nullptr),
            MOK);
        ASSERT_EQ(result.flags[0], 1) << format;
        EXPECT_EQ(result.smileCount, 1);
        const SmileRect& s = result.rects[0];
        EXPECT_TRUE(s.left < 222 && 222 < s.right && s.top < 150 && 150 < s.bottom)
            << format << ": " << s.left << "," << s.top << "," << s.right << "," << s.bottom;
        // Preview frames find it too, within the five frames that cover the scales.
        bool seen = false;
        // With the children's model off, each preview without a smile moves on to the next scale,
        // so five frames try every one of them; the loop stops at the first hit.
        for (int i = 0; i < 5 && !seen; i++) {
            ASSERT_EQ(KSSD_SmileDetect(
                          e.arena.handle, e.handle, &f.record, &faces, &result, nullptr, nullptr),
                MOK);
            seen = result.flags[0] == 1;
        }
        EXPECT_TRUE(seen) << format;
    }
    // Turned a quarter either way, the face given with its orientation: the engine cuts the
    // same mouth patch as from the upright photograph.
    Frame upright = MakeFrame(5, photo.w, photo.h, photo.grey);
    Engine e(0, 0);
    SmileResult result{};
    ASSERT_EQ(KSSD_SmileDetect_STATICIMG(
                  e.arena.handle, e.handle, &upright.record, &faces, &result, nullptr, nullptr),
        MOK);
    // Copied because the next call cuts its patch into the same engine image. The patch is 72 by
    // 57, which gives 4104 samples to compare.
    const std::vector<MByte> reference(e->patch->pixels, e->patch->pixels + 72 * 57);
    ASSERT_EQ(result.flags[0], 1);
    // Taken by value, since the engine replaces the result rectangles on the next call.
    const SmileRect up = result.rects[0];
    // The loop value serves both as the way the picture is turned and as the orientation passed
    // with the face.
    for (MLong turn : {2, 3}) {
        // Pixel (x, y) moves to column y, row w - 1 - x for turn 2, and to column h - 1 - y, row x
        // for turn 3. The turned rows are photo.h long, hence the factor photo.h in the index. For
        // turn 2 the mouth centre (222, 150) lands in column 150, row w - 1 - 222.
        std::vector<MByte> turned(photo.grey.size());
        for (MLong y = 0; y < photo.h; y++)
            for (MLong x = 0; x < photo.w; x++) {
                // 2: top to the left, mouth toward the right edge; 3: the other way.
                size_t to
                    = turn == 2 ? (photo.w - 1 - x) * photo.h + y : x * photo.h + (photo.h - 1 - y);
                turned[to] = photo.grey[y * photo.w + x];
            }
        Frame f = MakeFrame(5, photo.h, photo.w, turned);
        // The face's corners under the same mapping. Where an axis is reversed the opposite sides
        // swap roles: for turn 2 the old right side, 275, gives the new top, because w - 1 - 275
        // is smaller than w - 1 - 165. Without the swap the rectangle would be upside down and
        // refused.
        SmileRect side = turn == 2 ? SmileRect{40, photo.w - 1 - 275, 170, photo.w - 1 - 165}
                                   : SmileRect{photo.h - 1 - 170, 165, photo.h - 1 - 40, 275};
        SmileFaceList sideFaces{&side, &turn, 1};
        ASSERT_EQ(KSSD_SmileDetect_STATICIMG(
                      e.arena.handle, e.handle, &f.record, &sideFaces, &result, nullptr, nullptr),
            MOK);
        // The mean absolute difference per sample. The bytes are promoted to int before
        // subtracting, so a darker sample gives a negative number and does not wrap.
        double difference = 0;
        for (size_t i = 0; i < reference.size(); i++)
            difference += std::abs(reference[i] - e->patch->pixels[i]);
        // Orientation 3 lands one pixel off the upright region by the rounding of its own formula,
        // which on this texture costs about 7 levels; a wrongly turned patch costs several tens.
        EXPECT_LT(difference / reference.size(), 12.0) << "orientation " << turn;
        // The smile found is reported in the turned frame's pixels: the upright smile turned
        // the same way, within the rounding of the two regions and the few pixels by which the
        // turned patch's grouping may differ (a wrong mapping lands tens of pixels away).
        ASSERT_EQ(result.flags[0], 1) << "orientation " << turn;
        SmileRect want = turn == 2
            ? SmileRect{up.top, photo.w - 1 - up.right, up.bottom, photo.w - 1 - up.left}
            : SmileRect{photo.h - 1 - up.bottom, up.left, photo.h - 1 - up.top, up.right};
        const SmileRect& got = result.rects[0];
        EXPECT_TRUE(std::abs(got.left - want.left) <= 8 && std::abs(got.top - want.top) <= 8
            && std::abs(got.right - want.right) <= 8 && std::abs(got.bottom - want.bottom) <= 8)
            << "orientation " << turn << ": " << got.left << "," << got.top << "," << got.right
            << "," << got.bottom << " for " << want.left << "," << want.top << "," << want.right
            << "," << want.bottom;
    }
}

} // namespace

namespace {

// The patch of a still read back on ramps: a picture whose pixels hold their own column (or
// row) tells which columns (rows) of the frame the engine cut as the mouth region.
TEST(SmileEngineRegion, TheFaceIsWidenedByAFortiethOnEverySideWhenItFits)
{
    // At most 256, so that every column and row number fits a byte and a patch pixel names exactly
    // one position; here they run from 0 to 249.
    constexpr MLong W = 250, H = 250;
    // The first face is 200 wide and high, so it grows by 5 to 15..225 across and 5..215 down; a
    // tenth below is 236, inside 250, so the region starts at 5 + 63 = 68 and is 168 high. The
    // second grows by 4 to end at 244, and a tenth more would be 260, so it starts at 76 + 33 =
    // 109. The third would begin at -5 and is left unwidened on all sides.
    struct Case {
        const char* what;
        SmileRect face;
        MLong x0, w, y0, h; // the mouth region expected in frame pixels
    };
    // Widened face: left/top less g/40 (h/40), right/bottom more; then the lower 4/5 of it,
    // from 3/10 down, or from 1/5 down when a tenth below the face leaves the frame.
    const Case cases[] = {
        {"inside, widened by 5", {20, 10, 220, 210}, 15, 210, 5 + 210 * 3 / 10, 210 * 4 / 5},
        {"low, widened by 4", {40, 80, 200, 240}, 36, 168, 76 + 168 / 5, 168 * 4 / 5},
        {"touching the left edge, kept", {0, 10, 200, 210}, 0, 200, 10 + 200 * 3 / 10, 160},
    };
    for (const Case& c : cases) {
        // One run measures the horizontal cut and the other the vertical one, since a single ramp
        // can encode only one coordinate.
        for (bool across : {true, false}) {
            std::vector<MByte> ramp(static_cast<size_t>(W) * H);
            for (MLong y = 0; y < H; y++)
                for (MLong x = 0; x < W; x++)
                    ramp[static_cast<size_t>(y) * W + x] = static_cast<MByte>(across ? x : y);
            Frame f = MakeFrame(5, W, H, ramp);
            Engine e(0, 0);
            SmileRect face = c.face;
            MLong orientation = 1;
            SmileFaceList faces{&face, &orientation, 1};
            SmileResult result{};
            ASSERT_EQ(KSSD_SmileDetect_STATICIMG(
                          e.arena.handle, e.handle, &f.record, &faces, &result, nullptr, nullptr),
                MOK);
            const afImage* patch = e->patch;
            // The first and last sample of the patch along the ramp.
            MLong first = patch->pixels[0];
            // Across, this is the end of the first row; down, it is the start of the last of the
            // 57 rows, reached through the image's own row length.
            MLong last = across ? patch->pixels[71] : patch->pixels[56 * patch->rowBytes];
            MLong start = across ? c.x0 : c.y0, size = across ? c.w : c.h;
            MLong samples = across ? 72 : 57;
            EXPECT_NEAR(first, start, 1) << c.what << (across ? " across" : " down");
            // Sample i of n is taken at start + i * size / n, so the last one lies short of the
            // region's end. In the first case across that is 15 + 71 * 210 / 72 = 222, not 225;
            // down it is 68 + 56 * 168 / 57 = 233. One level of tolerance allows for rounding.
            EXPECT_NEAR(last, start + (samples - 1) * size / samples, 1)
                << c.what << (across ? " across" : " down");
        }
    }
}

} // namespace
