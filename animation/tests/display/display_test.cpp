// The display list through a player on the test host: the dirty list, the change walk and its
// areas, pixels of frames drawn into the canvas (hand-computed, quality 0), masks by clip depth
// and by script, placement and depth swaps, and hit tests through the nodes' edges.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "HNSoftwareRenderDriver.h"
#include "display_fixture.h"
#include "vzScriptAPI.h"

namespace {

YLRect px(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return YLRect{x0, y0, x1, y1}; }

} // namespace

TEST_F(DisplayTest, DirtyRectanglesAreWidenedClippedAndMergedToThree)
{
    YLDisplay& d = display();
    struct Case {
        const char* name;
        std::vector<YLRect> added;
        std::vector<YLRect> expected;
    } cases[] = {
        {"widened by two pixels and clipped to the canvas", {px(0, 5, 4, 9)}, {px(0, 3, 6, 11)}},
        {"outside the canvas adds nothing", {px(50, 50, 60, 60)}, {}},
        {"three apart stay three", {px(2, 2, 4, 4), px(20, 2, 22, 4), px(2, 20, 4, 22)},
            {px(0, 0, 6, 6), px(18, 0, 24, 6), px(0, 18, 6, 24)}},
        {"a fourth forces the cheapest pair together",
            {px(2, 2, 4, 4), px(20, 2, 22, 4), px(2, 20, 4, 22), px(30, 20, 32, 22)},
            // Two pairs grow by the same area: the later one (first and third) wins.
            {px(0, 0, 6, 24), px(18, 0, 24, 6), px(28, 18, 34, 24)}},
        {"one inside another merges without force", {px(10, 10, 20, 20), px(12, 12, 14, 14)},
            {px(8, 8, 22, 22)}},
    };
    for (const Case& c : cases) {
        d.dirtyCount = 0;
        d.redrawAll = 0;
        for (const YLRect& r : c.added)
            d.invalidateRect(&r);
        ASSERT_EQ(d.dirtyCount, c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(d.dirty[i].xmin, c.expected[i].xmin) << c.name << " " << i;
            EXPECT_EQ(d.dirty[i].ymin, c.expected[i].ymin) << c.name << " " << i;
            EXPECT_EQ(d.dirty[i].xmax, c.expected[i].xmax) << c.name << " " << i;
            EXPECT_EQ(d.dirty[i].ymax, c.expected[i].ymax) << c.name << " " << i;
        }
    }
    // While the whole canvas is due, single areas are not recorded.
    d.dirtyCount = 0;
    d.redrawAll = 1;
    const YLRect r = px(1, 1, 2, 2);
    d.invalidateRect(&r);
    EXPECT_EQ(d.dirtyCount, 0);
    d.redrawAll = 0;
}

TEST_F(DisplayTest, OverlappingDirtyRectanglesAreSplitIntoBands)
{
    YLDisplay& d = display();
    d.dirtyCount = 2;
    d.dirty[0] = px(0, 0, 20, 10);
    d.dirty[1] = px(10, 5, 30, 20);
    d.dirtyArea[0] = 200;
    d.dirtyArea[1] = 300;
    d.decomposeDirties();
    ASSERT_EQ(d.dirtyCount, 2);
    // Together they cover every pixel of the union of the two, without overlapping.
    const YLRect first = px(0, 0, 20, 10), second = px(10, 5, 30, 20);
    auto in = [](const YLRect& r, int x, int y) {
        return x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax;
    };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const int n = in(d.dirty[0], x, y) + in(d.dirty[1], x, y);
            EXPECT_LE(n, 1) << x << "," << y;
            if (in(first, x, y) || in(second, x, y)) {
                EXPECT_EQ(n, 1) << x << "," << y;
            }
        }
    d.dirtyCount = 0;
}

TEST_F(DisplayTest, AnOverlapLeftByTheFirstSplitGetsASecondSplitAndTheUpdateLimit)
{
    YLDisplay& d = display();
    // The first pass leaves the third area over the second one's new lower band; the second
    // pass parts them (worked by hand from the banding rule).
    const YLRect given[] = {px(13, 24, 20, 38), px(14, 6, 23, 18), px(21, 15, 37, 32)};
    const YLRect parted[] = {px(13, 15, 37, 32), px(14, 6, 23, 15), px(13, 32, 20, 38)};
    const YLMatrix keptMatrix = d.rasterMatrix;
    const YLRect keptLimit = d.extClipRect;
    HNMatrix_makeIdentity(&d.rasterMatrix);
    for (const bool limited : {false, true}) {
        if (limited)
            d.extClipRect = px(0, 0, 30, 40);
        else
            HNRect_setEmpty(&d.extClipRect);
        d.dirtyCount = 3;
        for (int i = 0; i < 3; ++i) {
            d.dirty[i] = given[i];
            d.dirtyArea[i]
                = uint32_t((given[i].xmax - given[i].xmin) * (given[i].ymax - given[i].ymin));
        }
        d.decomposeDirties();
        ASSERT_EQ(d.dirtyCount, 3) << limited;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.dirty[i].xmin, parted[i].xmin) << limited << " " << i;
            EXPECT_EQ(d.dirty[i].ymin, parted[i].ymin) << limited << " " << i;
            EXPECT_EQ(d.dirty[i].xmax, limited ? std::min(parted[i].xmax, 30) : parted[i].xmax)
                << limited << " " << i;
            EXPECT_EQ(d.dirty[i].ymax, parted[i].ymax) << limited << " " << i;
        }
    }
    d.rasterMatrix = keptMatrix;
    d.extClipRect = keptLimit;
    d.dirtyCount = 0;
}

TEST_F(DisplayTest, ChangeWalkRecomputesOnlyTheMovedSubtree)
{
    RectShape shape(900, {tw(0, 0, 4, 4)}, {255, 0, 0, 255});
    YLDisplayNode* a = place(&shape, 100, 20, 20);
    YLDisplayNode* b = place(&shape, 101, 400, 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    draw();
    EXPECT_EQ(a->bounds.xmin, 1);
    EXPECT_EQ(a->bounds.xmax, 5);
    EXPECT_EQ(b->bounds.xmin, 20);
    const YLRect rootBounds = display().root->bounds;
    EXPECT_EQ(rootBounds.xmin, 1);
    EXPECT_EQ(rootBounds.xmax, 24);

    // Marking twice is the same as once; only the moved node's transform changes.
    b->setModified();
    b->setModified();
    EXPECT_TRUE(display().root->treeFlags & kHNTreeChildModified);
    b->worldMatrix.tx = 12345; // recomputed by the walk
    a->worldMatrix.tx = 777;   // left alone by the walk
    b->setX(500);
    EXPECT_TRUE(b->transformFlags & kHNNodeScriptMoved);
    display().checkModified();
    EXPECT_EQ(b->worldMatrix.tx, 500);
    EXPECT_EQ(a->worldMatrix.tx, 777);
    EXPECT_EQ(b->bounds.xmin, 25);
    EXPECT_EQ(display().root->bounds.xmax, 29);
    // The old area (20..24) and the new one (25..29), each widened by two pixels, merge.
    ASSERT_EQ(display().dirtyCount, 1);
    EXPECT_EQ(display().dirty[0].xmin, 18);
    EXPECT_EQ(display().dirty[0].xmax, 31);
    EXPECT_EQ(display().dirty[0].ymin, 0);
    EXPECT_EQ(display().dirty[0].ymax, 7);
    a->worldMatrix.tx = 20;
    YLDisplay::removeObjectForce(&display(), a);
    YLDisplay::removeObjectForce(&display(), b);
}

TEST_F(DisplayTest, FramesDrawShapesAndRedrawOnlyWhatChanged)
{
    RectShape red(900, {tw(5, 5, 15, 15)}, {255, 0, 0, 255});
    YLDisplayNode* node = place(&red, 100);
    ASSERT_NE(node, nullptr);
    draw();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            ASSERT_EQ(at(x, y), inside ? kRed : kWhite) << x << "," << y;
        }
    const int buildsAfterFirst = red.builds;

    // Nothing changed: nothing is drawn and no edges are built again.
    fillAll(0x12345678);
    draw();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(at(x, y), 0x12345678u) << x << "," << y;
    EXPECT_EQ(red.builds, buildsAfterFirst);

    // A move by five pixels redraws the old and the new area with their margins: one
    // rectangle from (3, 3) to (22, 17), every other pixel untouched.
    node->setX(100);
    draw();
    int32_t count = 0;
    const YLRect* rects = nullptr;
    ASSERT_EQ(hn_player_get_dirty_rect(player, &count, &rects), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].xmin, 3);
    EXPECT_EQ(rects[0].xmax, 22);
    int written = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool dirty = x >= 3 && x < 22 && y >= 3 && y < 17;
            if (!dirty) {
                ASSERT_EQ(at(x, y), 0x12345678u) << x << "," << y;
                continue;
            }
            ++written;
            const bool inside = x >= 10 && x < 20 && y >= 5 && y < 15;
            ASSERT_EQ(at(x, y), inside ? kRed : kWhite) << x << "," << y;
        }
    EXPECT_EQ(written, 19 * 14);
    YLDisplay::removeObjectForce(&display(), node);

    // The removed node's area is redrawn in the background colour.
    draw();
    for (int x = 8; x < 22; ++x)
        EXPECT_EQ(at(x, 10), kWhite) << x;
}

// The frame's clip is offered to the host's background entry first: a host that fills it keeps
// its pixels, one that declines (or has no entry) gets the background colour. After a
// whole-display invalidation by host code (which drew into the canvas) the next pass leaves
// the background alone and does not ask; the pass after paints it again.
struct BackgroundHost {
    static inline std::vector<YLRect> offered;
    static inline int32_t answer = 0;
    static int32_t fill(void*, const YLRect* r)
    {
        offered.push_back(*r);
        return answer;
    }
};

TEST_F(DisplayTest, TheHostMayFillTheBackgroundUnlessTheCanvasIsKept)
{
    BackgroundHost::offered.clear();
    player->host.canvas.drawBackground = BackgroundHost::fill;
    const struct {
        const char* what;
        int32_t answer;
        bool invalidatedByHostCode;
        size_t offers;
        uint32_t pixel;
    } cases[] = {
        {"host fills", 1, false, 1, 0x12345678u},
        {"host declines", 0, false, 1, kWhite},
        {"canvas kept", 0, true, 0, 0x12345678u},
        {"kept only once", 0, false, 1, kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BackgroundHost::offered.clear();
        BackgroundHost::answer = c.answer;
        fillAll(0x12345678u);
        if (c.invalidatedByHostCode)
            HNS_InvalidateCanvas(player);
        ASSERT_EQ(hn_player_redraw_all(player), 0);
        ASSERT_EQ(BackgroundHost::offered.size(), c.offers);
        if (c.offers != 0) {
            const YLRect& r = BackgroundHost::offered[0];
            EXPECT_EQ(r.xmin, 0);
            EXPECT_EQ(r.ymin, 0);
            EXPECT_EQ(r.xmax, kWidth); // pixels
            EXPECT_EQ(r.ymax, kHeight);
        }
        EXPECT_EQ(at(0, 0), c.pixel);
        EXPECT_EQ(at(kWidth - 1, kHeight - 1), c.pixel);
    }
    player->host.canvas.drawBackground = nullptr;
}

TEST_F(DisplayTest, ColourTransformsAndTranslucentFillsBlendOverTheBackground)
{
    RectShape half(900, {tw(0, 0, 4, 4)}, {0, 0, 255, 128});
    YLDisplayNode* node = place(&half, 100, 20, 20);
    ASSERT_NE(node, nullptr);
    draw();
    // 50.2 % blue over white: red and green keep 255 - 128 * 255 / 255 rounded.
    const uint32_t p = at(2, 2);
    EXPECT_EQ(p >> 24, 0xFFu);
    EXPECT_EQ(p & 0xFF, 0xFFu);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 127, 1);
    EXPECT_EQ(at(0, 0), kWhite);
    YLDisplay::removeObjectForce(&display(), node);
}

TEST_F(DisplayTest, MaskLayersShowTheirSiblingsOnlyWhereTheyCover)
{
    RectShape left(901, {tw(0, 0, 10, 30)}, {0, 255, 0, 255});
    RectShape wide(902, {tw(0, 0, 40, 10)}, {255, 0, 0, 255});
    RectShape low(903, {tw(0, 20, 40, 30)}, {0, 0, 255, 255});
    // The mask at depth 2 with clip depth 3 masks depth 3, not depth 4; it is never painted.
    YLDisplayNode* mask = place(&left, 2, 0, 0, 3);
    YLDisplayNode* masked = place(&wide, 3);
    YLDisplayNode* free = place(&low, 4);
    ASSERT_NE(mask, nullptr);
    ASSERT_NE(masked, nullptr);
    ASSERT_NE(free, nullptr);
    // Hidden masks still mask.
    mask->visible = 0;
    display().invalidateAll();
    draw();
    EXPECT_EQ(at(5, 5), kRed);
    EXPECT_EQ(at(15, 5), kWhite);
    EXPECT_EQ(at(5, 15), kWhite); // mask alone shows nothing
    EXPECT_EQ(at(5, 25), kBlue);
    EXPECT_EQ(at(30, 25), kBlue);

    // Hit tests: the masked node only where the mask covers; elsewhere the walk goes on below.
    const HNPoint inMask{5, 5}, outOfMask{30, 5}, onLow{30, 25};
    EXPECT_EQ(display().root->hitTest(&inMask, 0, 0), masked);
    EXPECT_EQ(display().root->hitTest(&outOfMask, 0, 0), nullptr);
    EXPECT_EQ(display().root->hitTest(&onLow, 0, 0), free);
    YLDisplay::removeObjectForce(&display(), mask);
    YLDisplay::removeObjectForce(&display(), masked);
    YLDisplay::removeObjectForce(&display(), free);
}

TEST_F(DisplayTest, MasksInsideAMaskLayerAreClippedByItToo)
{
    RectShape leftHalf(901, {tw(0, 0, 20, 30)}, {0, 0, 0, 255});
    RectShape topBand(902, {tw(0, 0, 40, 10)}, {0, 0, 0, 255});
    RectShape lowBand(903, {tw(0, 20, 40, 30)}, {0, 0, 0, 255});
    RectShape redAll(904, {tw(0, 0, 40, 30)}, {255, 0, 0, 255});
    RectShape greenAll(905, {tw(0, 0, 40, 30)}, {0, 255, 0, 255});
    RectShape blueRight(906, {tw(30, 0, 40, 30)}, {0, 0, 255, 255});
    // Depth 2 masks depths 3 to 6; inside it depth 3 masks depth 4, and depth 5 has a script
    // mask (depth 8, drawn only as that mask). Depth 7 is beyond every mask.
    YLDisplayNode* outer = place(&leftHalf, 2, 0, 0, 6);
    YLDisplayNode* inner = place(&topBand, 3, 0, 0, 4);
    YLDisplayNode* red = place(&redAll, 4);
    YLDisplayNode* green = place(&greenAll, 5);
    YLDisplayNode* blue = place(&blueRight, 7);
    YLDisplayNode* scriptMask = place(&lowBand, 8);
    green->maskNode = scriptMask;
    scriptMask->maskedNode = green;
    display().invalidateAll();
    draw();
    EXPECT_EQ(at(5, 5), kRed);         // both layers cover it
    EXPECT_EQ(at(25, 5), kWhite);      // the inner layer alone
    EXPECT_EQ(at(5, 15), kWhite);      // the outer layer alone
    EXPECT_EQ(at(5, 25), 0xFF00FF00u); // the outer layer and the script mask
    EXPECT_EQ(at(25, 25), kWhite);     // the script mask alone
    EXPECT_EQ(at(35, 15), kBlue);
    green->maskNode = nullptr;
    scriptMask->maskedNode = nullptr;
    for (YLDisplayNode* n : {outer, inner, red, green, blue, scriptMask})
        YLDisplay::removeObjectForce(&display(), n);
}

TEST_F(DisplayTest, ScriptMasksAndScrollRectanglesClipTheirNodes)
{
    RectShape wide(902, {tw(0, 0, 40, 10)}, {255, 0, 0, 255});
    RectShape corner(904, {tw(30, 0, 40, 30)}, {0, 255, 0, 255});
    YLDisplayNode* content = place(&wide, 3);
    YLDisplayNode* mask = place(&corner, 4);
    content->maskNode = mask;
    mask->maskedNode = content;
    content->setModified();
    mask->setModified();
    display().invalidateAll();
    draw();
    EXPECT_EQ(at(5, 5), kWhite);
    EXPECT_EQ(at(35, 5), kRed);
    EXPECT_EQ(at(35, 20), kWhite); // the mask itself is not drawn
    const HNPoint p1{5, 5}, p2{35, 5};
    EXPECT_EQ(display().root->hitTest(&p1, 0, 0), nullptr);
    EXPECT_EQ(display().root->hitTest(&p2, 0, 0), content);
    content->maskNode = nullptr;
    mask->maskedNode = nullptr;
    YLDisplay::removeObjectForce(&display(), mask);

    // A scroll rectangle of 10 x 5 pixels starting at (20, 0) of the node's content shows
    // that part of it at the node's place.
    YLDisplayNodeSupplement* sup = content->getSupplement();
    ASSERT_NE(sup, nullptr);
    sup->scrollRect = tw(20, 0, 30, 5);
    content->transformFlags |= kHNNodeScrollRect;
    content->setX(100); // five pixels right
    display().invalidateAll();
    draw();
    EXPECT_EQ(content->bounds.xmin, 5);
    EXPECT_EQ(content->bounds.xmax, 15);
    EXPECT_EQ(content->bounds.ymax, 5);
    EXPECT_EQ(at(4, 2), kWhite);
    EXPECT_EQ(at(5, 2), kRed);
    EXPECT_EQ(at(14, 4), kRed);
    EXPECT_EQ(at(15, 2), kWhite);
    EXPECT_EQ(at(8, 6), kWhite);
    const HNPoint inside{8, 2}, outside{8, 7};
    EXPECT_EQ(display().root->hitTest(&inside, 0, 0), content);
    EXPECT_EQ(display().root->hitTest(&outside, 0, 0), nullptr);
    YLDisplay::removeObjectForce(&display(), content);
}

TEST_F(DisplayTest, DisplaysMadeWithoutARenderDriverDrawNothingButStillHitTest)
{
    struct Reinstall {
        ~Reinstall() { HNSoftwareRenderDriver_install(); }
    } reinstall;
    YLDisplay_installRenderDriver(nullptr);
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.add(swfw::showFrame()).add(swfw::endTag());
    start(m.file()); // a new display, made without a driver
    ASSERT_EQ(display().driver, nullptr);
    RectShape square(901, {tw(0, 0, 10, 10)}, {255, 0, 0, 255});
    YLDisplayNode* n = place(&square, 1);
    display().invalidateAll();
    draw();
    EXPECT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(player->aborted, 0);
    for (uint8_t byte : pixelBytes())
        ASSERT_EQ(byte, 0); // the canvas as the test left it
    const HNPoint inside{5, 5};
    EXPECT_EQ(display().root->hitTest(&inside, 0, 0), n);
    YLDisplay::removeObjectForce(&display(), n);
}

TEST_F(DisplayTest, HitTestsFollowTheFilledAreaAndVisibility)
{
    // A frame: 20 x 20 pixels with a 10 x 10 hole.
    RectShape frame(905, {tw(5, 5, 25, 25), tw(10, 10, 20, 20)}, {0, 0, 255, 255});
    YLDisplayNode* node = place(&frame, 100);
    draw();
    EXPECT_EQ(at(7, 7), kBlue);
    EXPECT_EQ(at(15, 15), kWhite);
    const HNPoint onFrame{7, 7}, inHole{15, 15}, outside{30, 28};
    EXPECT_EQ(display().root->hitTest(&onFrame, 0, 0), node);
    EXPECT_EQ(display().root->hitTest(&inHole, 0, 0), nullptr);
    EXPECT_EQ(display().root->hitTest(&outside, 0, 0), nullptr);
    node->visible = 0;
    EXPECT_EQ(display().root->hitTest(&onFrame, 0, 0), nullptr);
    EXPECT_EQ(display().root->hitTest(&onFrame, 1, 0), node);
    YLDisplay::removeObjectForce(&display(), node);
}

namespace {
std::vector<uint8_t> handedStates;
} // namespace

TEST_F(DisplayTest, ButtonStatesCombineThePointersAndPointerMinusOnePassesThrough)
{
    YLDisplayNodeInteractive node(&display(), nullptr);
    EXPECT_EQ(node.state, kHNStateUp);
    for (uint8_t s : node.pointerStates)
        EXPECT_EQ(s, kHNStateUp);
    // Without a state-change function nothing changes.
    node.changeState(kHNStateDown, 0);
    EXPECT_EQ(node.state, kHNStateUp);
    node.changeState(kHNStateUp, 0);

    node.stateChange = [](YLDisplayNode* n, uint8_t s) {
        handedStates.push_back(s);
        n->state = s;
    };
    struct Step {
        uint8_t state;
        int pointer;
        uint8_t handed;
    } steps[] = {
        {kHNStateDown, 0, kHNStateDown},
        {kHNStateOver, 1, kHNStateDown}, // pointer 0 still down
        {kHNStateUp, 0, kHNStateOver},   // pointer 1 still over
        {kHNStateOver, 1, kHNStateOver}, // unchanged, handed on all the same
        {kHNStateOutDown, 2, kHNStateOutDown},
        {kHNStateUp, -1, kHNStateUp},     // as it is; the pointers keep theirs
        {kHNStateUp, 3, kHNStateOutDown}, // pointer 2 is still pressed outside
        {kHNStateUp, 2, kHNStateOver},
        {kHNStateUp, 1, kHNStateUp},
    };
    handedStates.clear();
    for (const Step& st : steps) {
        node.changeState(st.state, st.pointer);
        ASSERT_FALSE(handedStates.empty());
        EXPECT_EQ(handedStates.back(), st.handed) << int(st.state) << " " << st.pointer;
    }
    EXPECT_EQ(handedStates.size(), std::size(steps));
}

TEST_F(DisplayTest, PlacementKeepsScriptMovesAndDepthSwapsRedrawBothAreas)
{
    RectShape red(900, {tw(0, 0, 4, 4)}, {255, 0, 0, 255});
    RectShape blue(906, {tw(0, 0, 4, 4)}, {0, 0, 255, 255});
    YLDisplayNode* a = place(&red, 10, 100, 100);
    YLDisplayNode* b = place(&blue, 11, 140, 100);
    draw();
    EXPECT_EQ(at(8, 8), kBlue); // b above a where they overlap
    // A timeline move of a node a script moved is ignored.
    a->setY(120);
    HNControlPlaceObject move{};
    move.flags = kHNPlaceMove | kHNPlaceMatrix;
    move.depth = 10;
    move.matrix = YLMatrix{0x10000, 0, 0, 0x10000, 0, 0};
    EXPECT_EQ(YLDisplay::placeObject(&display(), display().root, 3, &move, false, nullptr, player),
        nullptr);
    EXPECT_EQ(a->matrix.tx, 100);

    // Swapping depths puts the red one above; both areas are redrawn.
    a->swapDepths(b, 0);
    EXPECT_EQ(a->depth, 11);
    EXPECT_EQ(b->depth, 10);
    EXPECT_EQ(display().root->firstChild->nextSibling, b);
    draw();
    EXPECT_EQ(at(8, 8), kRed);
    // A script depth that hits no sibling only moves the node.
    b->swapDepths(nullptr, 16384 + 5);
    EXPECT_EQ(b->depth, 16389);
    YLDisplay::removeObjectForce(&display(), a);
    YLDisplay::removeObjectForce(&display(), b);
}

// Filter lists of place and button records are read past by the size each filter id gives.
TEST(FilterListTest, FiltersArePassedOverByTheirSizes)
{
    // One filter: its id, its first bytes, zeros up to `size` bytes after the id.
    auto filter = [](uint8_t id, size_t size, std::vector<uint8_t> first = {}) {
        std::vector<uint8_t> f{id};
        f.insert(f.end(), first.begin(), first.end());
        f.resize(1 + size, 0);
        return f;
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> tail{0xEE}; // must stay unread
    struct Case {
        const char* name;
        uint8_t count;
        std::vector<uint8_t> bytes;
        size_t read;
    } cases[] = {
        {"drop shadow", 1, join(filter(0, 23), tail), 24},
        {"blur then glow", 2, join(join(filter(1, 9), filter(2, 15)), tail), 26},
        {"bevel and colour matrix", 2, join(join(filter(3, 27), filter(6, 80)), tail), 109},
        {"convolution 3 by 3", 1, join(filter(5, 15 + 36, {3, 3}), tail), 1 + 15 + 36},
        {"gradient glow of two colours", 1, join(filter(4, 30, {2}), tail), 1 + 20 + 10},
        {"gradient bevel of one colour", 1, join(filter(7, 25, {1}), tail), 1 + 20 + 5},
        {"an unknown id is passed over alone", 2, join(join({9}, filter(1, 9)), tail), 11},
        {"a list cut short stops at the end", 1, {3, 0, 0}, 3},
        {"a gradient id as the last byte", 1, {4}, 1},
    };
    for (Case& c : cases) {
        YLSWFParser parser{};
        parser.init(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(YLFilterList::getFromParserSkip(&parser, c.count, nullptr), &parser) << c.name;
        EXPECT_EQ(static_cast<size_t>(parser.cur - c.bytes.data()), c.read) << c.name;
    }
}

TEST_F(DisplayTest, TheRasterUsesSubPixelsAtHigherQualities)
{
    display().setQuality(7);
    EXPECT_EQ(player->quality, 3);
    EXPECT_EQ(display().rasterShift(), 2);
    // One pixel is four raster units: (2^18 + 10) / 20 per twip without scaling.
    EXPECT_EQ(display().rasterMatrix.a, 13107);
    EXPECT_EQ(display().canvasRect.xmax, kWidth << 2);
    RectShape red(900, {tw(5, 5, 15, 15)}, {255, 0, 0, 255});
    YLDisplayNode* node = place(&red, 100);
    draw();
    // Edges on whole pixels stay sharp with anti-aliasing.
    EXPECT_EQ(at(5, 5), kRed);
    EXPECT_EQ(at(14, 14), kRed);
    EXPECT_EQ(at(4, 5), kWhite);
    EXPECT_EQ(at(15, 14), kWhite);
    YLDisplay::removeObjectForce(&display(), node);
}

TEST_F(DisplayTest, CachedNodesDrawTheirBitmapAndRedrawItOnlyWhenScaled)
{
    RectShape red(900, {tw(5, 5, 15, 15)}, {255, 0, 0, 255});
    YLDisplayNode* node = place(&red, 100);
    node->stateFlags |= kHNStateCacheAsBitmap;
    draw();
    ASSERT_NE(node->bitmapCache, nullptr);
    EXPECT_TRUE(node->stateFlags & kHNStateOnCachedChain);
    // 10 x 10 pixels with alpha get one more column and row.
    EXPECT_EQ(node->bitmapCache->bitmapType, kHNNodeCacheAlpha);
    EXPECT_EQ(node->bitmapCache->bitmap.decoded.width, 11);
    EXPECT_EQ(node->bitmapCache->bitmap.decoded.height, 11);
    EXPECT_EQ(node->bitmapCache->byteLength, 11u * 11u * 4u);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            ASSERT_EQ(at(x, y), inside ? kRed : kWhite) << x << "," << y;
        }
    const int builds = red.builds;
    const uint8_t* pixelsBefore = node->bitmapCache->bitmap.decoded.decodedData;

    // A move shows the same cached pixels elsewhere, without drawing the shape again.
    node->setX(100);
    draw();
    EXPECT_EQ(red.builds, builds);
    EXPECT_EQ(node->bitmapCache->bitmap.decoded.decodedData, pixelsBefore);
    EXPECT_EQ(at(9, 9), kWhite);
    EXPECT_EQ(at(10, 10), kRed);
    EXPECT_EQ(at(19, 14), kRed);
    EXPECT_EQ(at(20, 14), kWhite);

    // Twice as wide: the cache is drawn again at the new size.
    YLMatrix wide = node->matrix;
    wide.a = 0x20000;
    node->matrix = wide;
    node->setModified();
    draw();
    EXPECT_GT(red.builds, builds);
    EXPECT_EQ(node->bitmapCache->bitmap.decoded.width, 21);
    EXPECT_EQ(at(14, 10), kWhite); // pixels 5 to 15 of the shape scaled, then moved by 5
    EXPECT_EQ(at(15, 10), kRed);
    EXPECT_EQ(at(34, 14), kRed);
    EXPECT_EQ(at(35, 10), kWhite);

    // Without the flag the cache goes at the next refresh and vectors draw again.
    node->stateFlags &= uint8_t(~kHNStateCacheAsBitmap);
    node->setModified();
    draw();
    EXPECT_EQ(node->bitmapCache, nullptr);
    EXPECT_FALSE(node->stateFlags & kHNStateOnCachedChain);
    EXPECT_EQ(at(29, 10), kRed);
    YLDisplay::removeObjectForce(&display(), node);
}

TEST_F(DisplayTest, CacheFormatsFollowTheCacheTypeAndSizeLimit)
{
    RectShape red(900, {tw(0, 0, 30, 20)}, {255, 0, 0, 255});
    struct Case {
        uint8_t cacheType;
        uint8_t opaqueBackground;
        uint8_t type;
        int width, bytesPerPixel;
    } cases[] = {
        {2, 0, kHNNodeCache565, 30, 2},
        {1, 0, kHNNodeCacheOpaque, 30, 4},
        {0, 1, kHNNodeCacheOpaque, 30, 4},
        {0, 0, kHNNodeCacheAlpha, 31, 4},
    };
    for (const Case& c : cases) {
        display().cacheAsBitmapType = c.cacheType;
        YLDisplayNode* node = place(&red, 100);
        if (c.opaqueBackground) {
            node->getSupplement()->backgroundColour = 0x0000FF;
            node->transformFlags |= kHNNodeOpaqueBackground;
        }
        node->stateFlags |= kHNStateCacheAsBitmap;
        draw();
        ASSERT_NE(node->bitmapCache, nullptr) << int(c.cacheType);
        EXPECT_EQ(node->bitmapCache->bitmapType, c.type) << int(c.cacheType);
        EXPECT_EQ(node->bitmapCache->bitmap.decoded.width, c.width) << int(c.cacheType);
        EXPECT_EQ(node->bitmapCache->byteLength,
            uint32_t(c.width * (c.width == 31 ? 21 : 20) * c.bytesPerPixel))
            << int(c.cacheType);
        EXPECT_EQ(at(10, 10), kRed) << int(c.cacheType);
        YLDisplay::removeObjectForce(&display(), node);
    }
    display().cacheAsBitmapType = 0;
}

TEST_F(DisplayTest, TranslucentCachesBlendLikeTheirVectors)
{
    // Half-transparent green over opaque red, the green drawn through its cache: red and green
    // each about half (the cache keeps straight alpha, the fill reads premultiplied colour).
    RectShape red(900, {tw(0, 0, 20, 20)}, {255, 0, 0, 255});
    RectShape green(901, {tw(5, 5, 15, 15)}, {0, 255, 0, 128});
    YLDisplayNode* below = place(&red, 1);
    YLDisplayNode* node = place(&green, 2);
    node->stateFlags |= kHNStateCacheAsBitmap;
    draw();
    ASSERT_NE(node->bitmapCache, nullptr);
    ASSERT_EQ(node->bitmapCache->bitmapType, kHNNodeCacheAlpha);
    const uint32_t p = at(10, 10);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 127, 2);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 128, 2);
    EXPECT_EQ(p & 0xFF, 0u);
    EXPECT_EQ(at(2, 2), kRed);
    YLDisplay::removeObjectForce(&display(), node);
    YLDisplay::removeObjectForce(&display(), below);
}

TEST_F(DisplayTest, CachedNodeUnderCachedScriptMaskTakesTheMasksAlpha)
{
    // Red at 5..25 masked by a half-transparent mask at 15..40, both cached: the overlap shows
    // red at alpha 128 (colour 255 * 129 >> 8 = 128 over white: green and blue 127), the rest
    // of either nothing. Coverage masking would show the overlap solid red.
    RectShape red(900, {tw(5, 5, 25, 25)}, {255, 0, 0, 255});
    RectShape half(901, {tw(15, 0, 40, 30)}, {0, 0, 255, 128});
    YLDisplayNode* node = place(&red, 1);
    YLDisplayNode* mask = place(&half, 2);
    node->maskNode = mask;
    mask->maskedNode = node;
    node->stateFlags |= kHNStateCacheAsBitmap;
    mask->stateFlags |= kHNStateCacheAsBitmap;
    display().invalidateAll();
    draw();
    ASSERT_NE(node->bitmapCache, nullptr);
    ASSERT_NE(mask->bitmapCache, nullptr);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = at(x, y);
            if (x >= 15 && x < 25 && y >= 5 && y < 25) {
                ASSERT_EQ(p >> 16, 0xFFFFu) << x << "," << y;
                ASSERT_NEAR(int((p >> 8) & 0xFF), 127, 1) << x << "," << y;
                ASSERT_NEAR(int(p & 0xFF), 127, 1) << x << "," << y;
            } else {
                ASSERT_EQ(p, kWhite) << x << "," << y;
            }
        }
    // A move of the masked node moves the overlap with it.
    node->setX(-100);
    draw();
    EXPECT_EQ(at(14, 10), kWhite);
    EXPECT_NEAR(int((at(15, 10) >> 8) & 0xFF), 127, 1);
    EXPECT_NEAR(int((at(19, 10) >> 8) & 0xFF), 127, 1);
    EXPECT_EQ(at(20, 10), kWhite);
    node->maskNode = nullptr;
    mask->maskedNode = nullptr;
    YLDisplay::removeObjectForce(&display(), mask);
    YLDisplay::removeObjectForce(&display(), node);
}

TEST_F(DisplayTest, ScrollRectanglesInsideACacheClipInTheCachesPixels)
{
    // A cached group at (5, 5) pixels holding a clip whose scroll rectangle shows 10 x 5
    // pixels of a wide red shape: the cache shows exactly that rectangle.
    RectShape none(900, {}, {0, 0, 0, 0});
    RectShape red(901, {tw(0, 0, 40, 20)}, {255, 0, 0, 255});
    YLDisplayNode* group = place(&none, 10, 100, 100);
    YLDisplayNode* clip = place(&red, 1, 0, 0, 0, group);
    clip->getSupplement()->scrollRect = tw(0, 0, 10, 5);
    clip->transformFlags |= kHNNodeScrollRect;
    group->stateFlags |= kHNStateCacheAsBitmap;
    group->setModified();
    display().invalidateAll();
    draw();
    ASSERT_NE(group->bitmapCache, nullptr);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 10;
            ASSERT_EQ(at(x, y), inside ? kRed : kWhite) << x << "," << y;
        }
    YLDisplay::removeObjectForce(&display(), group);
}

TEST_F(DisplayTest, ScaleNineGridsKeepCornersAndStretchTheMiddle)
{
    // A 200 x 100 twip clip with a grid inset 20 twips on every side, at quality 2 (four
    // raster units per pixel, 20 twips per pixel).
    display().setQuality(2);
    RectShape box(907, {YLRect{0, 0, 200, 100}}, {255, 0, 0, 255});
    const YLRect grid{20, 20, 180, 80};
    struct Case {
        const char* name;
        int32_t xScale;
        int32_t at20, at100, at180, at200; // raster units of shape x positions
    } cases[] = {
        // Twice as wide: the side columns stay 20 twips, the middle grows from 160 to 360.
        {"twice", 0x20000, 4, 40, 76, 80},
        // A tenth: 20 twips shown, side columns of 10 twips, no middle.
        {"tenth", 0x1999, 2, 2, 2, 4},
    };
    for (const Case& c : cases) {
        YLDisplayNode* node = place(&box, 100);
        node->matrix.a = c.xScale;
        node->setModified();
        display().checkModified();
        HNScale9Grid cells{};
        ASSERT_EQ(node->makeScale9Grid(&grid, &cells), 1) << c.name;
        auto mapX = [&](int32_t x) {
            YLMatrix m = node->renderMatrix;
            const HNPoint p{x, 50};
            node->getScale9GridMatrix(&p, &cells, &m);
            return int32_t(((int64_t(m.a) * x + 0x8000) >> 16) + m.tx);
        };
        EXPECT_NEAR(mapX(0), 0, 1) << c.name;
        EXPECT_NEAR(mapX(20), c.at20, 1) << c.name;
        EXPECT_NEAR(mapX(100), c.at100, 1) << c.name;
        EXPECT_NEAR(mapX(180), c.at180, 1) << c.name;
        EXPECT_NEAR(mapX(200), c.at200, 1) << c.name;
        // Rotation or skew switches the grid off.
        node->renderMatrix.b = 100;
        EXPECT_EQ(node->makeScale9Grid(&grid, &cells), 0) << c.name;
        YLDisplay::removeObjectForce(&display(), node);
    }
}

TEST_F(DisplayTest, TheDisplayMatrixFollowsScaleModeAlignmentAndZoom)
{
    YLDisplay& d = display();
    struct Case {
        const char* name;
        uint16_t canvasWidth, canvasHeight;
        int32_t stageWidth, stageHeight; // twips
        int32_t mode;
        int32_t zoom;
        YLMatrix expected;
    } cases[] = {
        // 480 / 11000 and (800 - 8000 * a) / 2.
        {"show all, centred", 480, 800, 11000, 8000, 0, 0x10000, {2859, 0, 0, 2859, 0, 225}},
        {"no border fills and crops", 480, 800, 11000, 8000, 0x100, 0x10000,
            {6553, 0, 0, 6553, -310, 0}},
        {"exact fit stretches each axis", 480, 800, 11000, 8000, 0x101, 0x10000,
            {2859, 0, 0, 6553, 0, 0}},
        // The stage's bottom-right corner (400, 200) lands on the canvas corner (40, 30).
        {"no scale, bottom right", 40, 30, 400, 200, 0x001 | (9 << 4), 0x10000,
            {3277, 0, 0, 3277, 20, 20}},
        {"no scale, top left", 40, 30, 400, 200, 0x001 | (1 << 4), 0x10000,
            {3277, 0, 0, 3277, 0, 0}},
        {"zoom 5 acts as 3", 40, 30, 800, 600, 0, 0x50000, {9828, 0, 0, 9828, -40, -30}},
        {"a quarter turn stretches over the canvas", 40, 30, 800, 600, 4, 0x10000,
            {0, 2457, -4369, 0, 40, 0}},
        {"mirrored upright", 40, 30, 800, 600, 2, 0x10000, {-3276, 0, 0, 3276, 40, 0}},
    };
    const HNCanvas keep = d.canvas;
    const YLRect keepFrame = d.frameRect;
    for (const Case& c : cases) {
        d.canvas.width = c.canvasWidth;
        d.canvas.height = c.canvasHeight;
        d.frameRect = YLRect{0, 0, c.stageWidth, c.stageHeight};
        player->canvasMode = c.mode;
        player->zoom = c.zoom;
        d.updateDisplayMatrix();
        const YLMatrix& m = d.displayMatrix;
        EXPECT_EQ(m.a, c.expected.a) << c.name;
        EXPECT_EQ(m.b, c.expected.b) << c.name;
        EXPECT_EQ(m.c, c.expected.c) << c.name;
        EXPECT_EQ(m.d, c.expected.d) << c.name;
        EXPECT_EQ(m.tx, c.expected.tx) << c.name;
        EXPECT_EQ(m.ty, c.expected.ty) << c.name;
    }
    EXPECT_EQ(player->zoom, 0x10000);
    player->canvasMode = 0;
    player->zoom = 0x50000;
    d.updateDisplayMatrix();
    EXPECT_EQ(player->zoom, 0x30000); // stored as it acted
    player->zoom = 0x8000;
    d.updateDisplayMatrix();
    EXPECT_EQ(player->zoom, 0x10000);
    // Every change of the matrix asks for the whole canvas.
    EXPECT_EQ(d.redrawAll, 1);

    // Quality: stored clamped; the same level twice changes nothing.
    d.canvas = keep;
    d.frameRect = keepFrame;
    player->canvasMode = 1;
    d.setQuality(1);
    EXPECT_EQ(d.rasterShift(), 1);
    const YLMatrix atOne = d.rasterMatrix;
    d.redrawAll = 0;
    d.setQuality(1);
    EXPECT_EQ(d.redrawAll, 0);
    EXPECT_EQ(d.rasterMatrix.a, atOne.a);
    d.setQuality(-4);
    EXPECT_EQ(player->quality, 0);
    EXPECT_EQ(d.rasterShift(), 0);
}

TEST_F(DisplayTest, BoundsOfSubtreesInOwnAndParentCoordinates)
{
    RectShape a(1, {tw(0, 0, 5, 5)}, HNColor{255, 0, 0, 255});
    RectShape b(2, {tw(0, 0, 4, 2)}, HNColor{0, 0, 255, 255});
    RectShape none(3, {}, HNColor{0, 0, 0, 255});
    YLDisplayNode* clip = place(&none, 10); // a node holding the others
    ASSERT_NE(clip, nullptr);
    place(&a, 1, 20, 40, 0, clip);
    place(&b, 2, 200, 0, 0, clip);
    YLDisplayNode* empty = place(&none, 3, 0, 0, 0, clip);
    ASSERT_NE(empty, nullptr);
    YLRect r;
    empty->getBbox(&r, 0);
    EXPECT_TRUE(HNRect_isEmpty(&r));
    EXPECT_EQ(r.xmin, int32_t(0x80000000));

    clip->matrix = YLMatrix{0x20000, 0, 0, 0x10000, 1000, 0};
    clip->getBbox(&r, 0); // children only, in the clip's own twips
    EXPECT_EQ(r.xmin, 20);
    EXPECT_EQ(r.ymin, 0);
    EXPECT_EQ(r.xmax, 200 + 80);
    EXPECT_EQ(r.ymax, 40 + 100);
    clip->getRect(&r, 1); // through the clip's own matrix
    EXPECT_EQ(r.xmin, 1000 + 40);
    EXPECT_EQ(r.xmax, 1000 + 560);
    EXPECT_EQ(r.ymax, 140);
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
}

TEST_F(DisplayTest, BoundsOfTooDeepATreeStopThePlayer)
{
    RectShape a(1, {tw(0, 0, 5, 5)}, HNColor{255, 0, 0, 255});
    // 32 nodes nested, each 20 twips right of its parent: one more than the walk holds.
    YLDisplayNode* top = YLDisplayNode_new(&display(), &a);
    ASSERT_NE(top, nullptr);
    YLDisplayNode* last = top;
    for (int i = 1; i < 32; ++i) {
        YLDisplayNode* n = YLDisplayNode_new(&display(), &a);
        ASSERT_NE(n, nullptr);
        n->matrix.tx = 20;
        n->parent = last;
        last->firstChild = n;
        last = n;
    }
    YLRect r;
    top->getBbox(&r, 0);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -1);
    // What the first 31 levels hold.
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 30 * 20 + 100);
    YLDisplayNode_delete(top);
}

TEST_F(DisplayTest, SetWidthAndHeightScaleToTheShownSizeKeepingTheOtherSide)
{
    RectShape a(1, {tw(0, 0, 10, 10)}, HNColor{255, 0, 0, 255});
    RectShape none(2, {}, HNColor{0, 0, 0, 255});
    YLDisplayNode* n = place(&a, 1);
    ASSERT_NE(n, nullptr);
    n->matrix.d = 0x18000; // shown 15 pixels high
    EXPECT_EQ(n->setWidth(YLFixed2_fromInt(30)), 1);
    EXPECT_EQ(n->matrix.a, 0x30000);
    EXPECT_EQ(n->matrix.d, 0x18000);
    EXPECT_EQ(n->matrix.b, 0);
    EXPECT_EQ(n->matrix.c, 0);
    EXPECT_TRUE(n->transformFlags & kHNNodeScriptMoved);
    EXPECT_EQ(n->setHeight(YLFixed2_fromInt(5)), 1);
    EXPECT_EQ(n->matrix.a, 0x30000);
    EXPECT_EQ(n->matrix.d, 0x8000);
    draw();
    EXPECT_EQ(at(29, 4), kRed);
    EXPECT_EQ(at(30, 4), kWhite);
    EXPECT_EQ(at(5, 5), kWhite);

    YLDisplayNode* empty = place(&none, 2);
    const YLMatrix before = empty->matrix;
    EXPECT_EQ(empty->setWidth(YLFixed2_fromInt(10)), 0);
    EXPECT_EQ(std::memcmp(&before, &empty->matrix, sizeof before), 0);
}

// The scales and rotations kept beside the matrix: taken from a placed matrix, they rebuild its
// words, and a script's zero scale keeps the rotation for the next scale.
TEST_F(DisplayTest, KeptScalesAndRotationsRebuildTheMatrix)
{
    RectShape a(1, {tw(0, 0, 10, 10)}, HNColor{255, 0, 0, 255});
    YLDisplayNode* n = place(&a, 1);
    ASSERT_NE(n, nullptr);
    struct Case {
        const char* name;
        YLMatrix m;
        int32_t xScale, yScale, xRotation, yRotation; // rotations in whole degrees
    } cases[] = {
        {"identity", {0x10000, 0, 0, 0x10000, 7, 9}, 0x10000, 0x10000, 0, 0},
        {"a quarter turn", {0, 0x10000, -0x10000, 0, 0, 0}, 0x10000, 0x10000, 90, 90},
        {"mirrored", {-0x10000, 0, 0, 0x20000, 0, 0}, 0x10000, 0x20000, 180, 0},
        {"skewed", {0x10000, 0, -0x10000, 0x10000, 0, 0}, 0x10000, 92682, 0, 45},
    };
    for (const Case& c : cases) {
        n->setMatrix(&c.m, 1);
        EXPECT_EQ(n->xScale, c.xScale) << c.name;
        EXPECT_EQ(n->yScale, c.yScale) << c.name;
        EXPECT_EQ(n->xRotation, c.xRotation << 16) << c.name;
        EXPECT_EQ(n->yRotation, c.yRotation << 16) << c.name;
        n->matrix = YLMatrix{1, 2, 3, 4, c.m.tx, c.m.ty};
        n->_updateMatrix();
        EXPECT_NEAR(n->matrix.a, c.m.a, 1) << c.name;
        EXPECT_NEAR(n->matrix.b, c.m.b, 1) << c.name;
        EXPECT_NEAR(n->matrix.c, c.m.c, 1) << c.name;
        EXPECT_NEAR(n->matrix.d, c.m.d, 1) << c.name;
        EXPECT_EQ(n->matrix.tx, c.m.tx) << c.name;
    }
    const YLMatrix turned{0, 0x10000, -0x10000, 0, 0, 0};
    n->setMatrix(&turned, 1);
    n->xScale = 0;
    n->_updateMatrix();
    EXPECT_EQ(n->matrix.a, 0);
    EXPECT_EQ(n->matrix.b, 0);
    n->xScale = 0x20000;
    n->_updateMatrix();
    EXPECT_EQ(n->matrix.a, 0);
    EXPECT_EQ(n->matrix.b, 0x20000);
    EXPECT_TRUE(n->transformFlags & kHNNodeScriptMoved);

    // setXY marks the node only when it moves.
    draw();
    n->setXY(n->matrix.tx, n->matrix.ty);
    EXPECT_FALSE(n->stateFlags & kHNStateModified);
    n->setXY(40, 60);
    EXPECT_TRUE(n->stateFlags & kHNStateModified);
    EXPECT_EQ(n->matrix.tx, 40);
    EXPECT_EQ(n->matrix.ty, 60);
}

// Emptying a node deletes its children and redraws what they showed; the node itself stays.
TEST_F(DisplayTest, RemoveAllObjectsEmptiesTheNodeAndRedrawsItsArea)
{
    RectShape red(1, {tw(0, 0, 4, 4)}, HNColor{255, 0, 0, 255});
    RectShape blue(2, {tw(0, 0, 4, 4)}, HNColor{0, 0, 255, 255});
    YLDisplayNode* group = place(&red, 1);
    ASSERT_NE(group, nullptr);
    YLDisplayNode* first = place(&blue, 1, 200, 0, 0, group);
    YLDisplayNode* second = place(&blue, 2, 300, 0, 0, group);
    YLDisplayNode* third = place(&blue, 5, 200, 200, 0, group);
    EXPECT_EQ(first->getRealPrevSibling(), nullptr);
    EXPECT_EQ(second->getRealPrevSibling(), first);
    EXPECT_EQ(third->getRealPrevSibling(), second);
    EXPECT_EQ(display().root->getRealPrevSibling(), nullptr);
    draw();
    EXPECT_EQ(at(12, 2), kBlue);
    EXPECT_EQ(at(12, 12), kBlue);

    group->removeAllObjects();
    EXPECT_EQ(group->firstChild, nullptr);
    EXPECT_EQ(group->parent, display().root);
    draw();
    EXPECT_EQ(at(12, 2), kWhite);
    EXPECT_EQ(at(12, 12), kWhite);
    EXPECT_EQ(at(2, 2), kRed);
}

// Texts drawn from outlines anywhere below a node are given bitmap caches, inner ones chained
// before the caches that hold them; shapes are left alone.
TEST_F(DisplayTest, OutlineTextsOfASubtreeAreCached)
{
    RectShape shape(1, {tw(0, 0, 4, 4)}, HNColor{255, 0, 0, 255});
    RectShape text(2, {tw(0, 0, 4, 4)}, HNColor{0, 0, 255, 255});
    text.kind = kYLElementStaticText;
    YLDisplayNode* group = place(&shape, 1);
    YLDisplayNode* outer = place(&text, 2);
    YLDisplayNode* inner = place(&text, 1, 100, 0, 0, group);
    YLDisplayNode* deepest = place(&text, 1, 0, 0, 0, outer);
    YLDisplayNode* sibling = place(&shape, 2, 200, 0, 0, group);
    ASSERT_TRUE(group && outer && inner && deepest && sibling);
    display().root->setCacheOfShapeText();
    for (YLDisplayNode* n : {inner, outer, deepest})
        EXPECT_TRUE(n->stateFlags & kHNStateCacheAsBitmap);
    for (YLDisplayNode* n : {group, sibling})
        EXPECT_FALSE(n->stateFlags & (kHNStateCacheAsBitmap | kHNStateOnCachedChain));
    std::vector<YLDisplayNode*> chain;
    for (YLDisplayNode* n = display().cachedChain; n != nullptr; n = n->nextCached)
        chain.push_back(n);
    EXPECT_EQ(chain, (std::vector<YLDisplayNode*>{inner, deepest, outer}));
    draw();
    EXPECT_NE(inner->bitmapCache, nullptr);
    EXPECT_EQ(at(6, 2), kBlue);
}

// When either side of a script mask goes, the other is drawn anew: the content whole, the
// mask as an ordinary shape.
TEST_F(DisplayTest, RemovingEitherSideOfAScriptMaskRedrawsTheOther)
{
    RectShape wide(902, {tw(0, 0, 40, 10)}, {255, 0, 0, 255});
    RectShape corner(904, {tw(30, 0, 40, 30)}, {0, 255, 0, 255});
    for (bool removeMask : {true, false}) {
        YLDisplayNode* content = place(&wide, 3);
        YLDisplayNode* mask = place(&corner, 4);
        content->maskNode = mask;
        mask->maskedNode = content;
        display().invalidateAll();
        draw();
        ASSERT_EQ(at(5, 5), kWhite) << removeMask;
        ASSERT_EQ(at(35, 20), kWhite) << removeMask;
        YLDisplay::removeObjectForce(&display(), removeMask ? mask : content);
        draw();
        if (removeMask) {
            EXPECT_EQ(content->maskNode, nullptr);
            EXPECT_EQ(at(5, 5), kRed);
            YLDisplay::removeObjectForce(&display(), content);
        } else {
            EXPECT_EQ(mask->maskedNode, nullptr);
            EXPECT_EQ(at(35, 20), 0xFF00FF00u); // green
            YLDisplay::removeObjectForce(&display(), mask);
        }
    }
}

// The timeline removes a node only in a frame after the one that placed it, and never one a
// script placed; a script removes either.
TEST_F(DisplayTest, TimelineRemovalsSpareScriptNodesAndTheirOwnFrame)
{
    RectShape red(1, {tw(0, 0, 4, 4)}, HNColor{255, 0, 0, 255});
    YLDisplayNode* byScript = place(&red, 7);
    ASSERT_NE(byScript, nullptr);
    EXPECT_EQ(YLDisplay::removeObject(&display(), display().root, 40, 7, nullptr), 0);
    EXPECT_EQ(byScript->parent, display().root);

    HNControlPlaceObject p{};
    p.flags = kHNPlaceCharacter;
    p.character = &red;
    p.depth = 8;
    YLDisplayNode* byTimeline
        = YLDisplay::placeObject(&display(), display().root, 3, &p, false, nullptr, player);
    ASSERT_NE(byTimeline, nullptr);
    EXPECT_EQ(YLDisplay::removeObject(&display(), display().root, 3, 8, nullptr), 0);
    EXPECT_EQ(YLDisplay::removeObject(&display(), display().root, 4, 8, nullptr), 1);
    EXPECT_EQ(YLDisplay::removeObject(&display(), display().root, 0xFFFF, 7, nullptr), 1);
}
