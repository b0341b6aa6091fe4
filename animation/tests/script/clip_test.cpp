// Clip properties kept by the clip's object or the player (focus rectangle, sound buffer time,
// pointer position, hit area, lock root, drop target) and the MovieClip methods for masks and
// loaded sizes, read back through assembled scripts.
#include <algorithm>
#include <cstring>

#include "HNCore.h"
#include "YLDisplayNodeDynamicText.h"
#include "script_fixture.h"

namespace {

swfw::Bytes join(std::initializer_list<swfw::Bytes> parts)
{
    swfw::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Clips "a" at (10,20) px and "b" and "c" at the origin, each showing a 20 px square.
class ClipTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        sprite = swfw::defineSprite(2, 1,
            join({swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0)), swfw::showFrame(),
                swfw::endTag()}));
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(2, swfw::defineShape(3, 1, 400)));
        m.add(swfw::tag(39, sprite));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 200, 400, "a")));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 2, 0, 0, "b")));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 3, 0, 0, "c")));
        m.add(swfw::showFrame()).add(swfw::endTag());
        file = m.file();
        play(file);
        step();
    }
    YLDisplayNode* node(const char* path) const
    {
        HNProgram* p = hn_program_get_by_path(root(), path);
        return p != nullptr ? p->node : nullptr;
    }
    swfw::Bytes sprite, file;
};

TEST_F(ClipTest, FocusRectangleSoundBufferAndLockRoot)
{
    const auto lines = runNow(R"(
        push "a"
        getvariable
        push "_focusrect"
        getmember
        trace
        push "_root"
        getvariable
        push "_focusrect"
        getmember
        trace
        push "a"
        getvariable
        push "_focusrect", false
        setmember
        push "a"
        getvariable
        push "_focusrect"
        getmember
        trace
        push "a"
        getvariable
        push "_focusrect", 1
        setmember
        push "a"
        getvariable
        push "_focusrect"
        getmember
        trace
        push "a"
        getvariable
        push "_focusrect", undefined
        setmember
        push "a"
        getvariable
        push "_focusrect"
        getmember
        trace
        push "b"
        getvariable
        push "_soundbuftime", 12.7
        setmember
        push "c"
        getvariable
        push "_soundbuftime"
        getmember
        trace
        push "_root"
        getvariable
        push "_lockroot", true
        setmember
        push "_root"
        getvariable
        push "_lockroot"
        getmember
        trace
        push "a"
        getvariable
        push "_lockroot", 1
        setmember
        push "a"
        getvariable
        push "_lockroot"
        getmember
        trace
        push "a"
        getvariable
        push "_droptarget"
        getmember
        typeof
        trace
    )");
    EXPECT_EQ(lines,
        (std::vector<std::string>{
            "null", "true", "false", "true", "null", "12", "false", "true", "string"}));
    EXPECT_EQ(node("a")->focusRect, 0);
    EXPECT_EQ(player->soundBufferTime, 12);
    // A clip that locks its root is the root of what it holds.
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(hn_program_root(a), a);
    EXPECT_EQ(hn_program_root(hn_program_get_by_path(root(), "b")), root());
}

TEST_F(ClipTest, HitAreaKeepsItsValueAcrossCollections)
{
    const auto lines = runNow(R"(
        push "a"
        getvariable
        push "hitArea", 0, "Object"
        newobject
        storeregister 1
        setmember
        push r:1, "tag", "kept"
        setmember
        push 0
        storeregister 1
        pop
        push "a"
        getvariable
        push "hitArea"
        getmember
        push "tag"
        getmember
        trace
        push "b"
        getvariable
        push "hitArea"
        getmember
        typeof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "undefined"}));
    HNScript_collect(&player->vm);
    EXPECT_EQ(runNow("push \"a\"\ngetvariable\npush \"hitArea\"\ngetmember\npush \"tag\"\n"
                     "getmember\ntrace\n"),
        std::vector<std::string>{"kept"});
}

TEST_F(ClipTest, PointerPositionInTheClipsCoordinates)
{
    // The stage shows 1:1 on the test canvas: the pointer's pixel less the clip's position.
    HNCore* core = player->core;
    core->focus.pointer = 0;
    core->focus.pointerX[0] = 35;
    core->focus.pointerY[0] = 27;
    EXPECT_EQ(runNow(R"(
        push "a"
        getvariable
        push "_xmouse"
        getmember
        push "a"
        getvariable
        push "_ymouse"
        getmember
        push "_root"
        getvariable
        push "_xmouse"
        getmember
        trace
        trace
        trace
    )"),
        (std::vector<std::string>{"35", "7", "25"}));
}

TEST_F(ClipTest, SetMaskLinksOneMaskAndRemovesIt)
{
    YLDisplayNode* a = node("a");
    YLDisplayNode* b = node("b");
    YLDisplayNode* c = node("c");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    runNow(
        "push \"b\"\ngetvariable\npush 1, \"a\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n");
    EXPECT_EQ(a->maskNode, b);
    EXPECT_EQ(b->maskedNode, a);
    // b already masks a clip and a already has a mask: neither may take another part.
    runNow(
        "push \"b\"\ngetvariable\npush 1, \"c\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n"
        "push \"c\"\ngetvariable\npush 1, \"a\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n"
        "push \"a\"\ngetvariable\npush 1, \"a\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n");
    EXPECT_EQ(c->maskNode, nullptr);
    EXPECT_EQ(c->maskedNode, nullptr);
    EXPECT_EQ(a->maskNode, b);
    runNow("push null, 1, \"a\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n");
    EXPECT_EQ(a->maskNode, nullptr);
    EXPECT_EQ(b->maskedNode, nullptr);
    // A mask removed from the display leaves no link behind.
    runNow(
        "push \"b\"\ngetvariable\npush 1, \"c\"\ngetvariable\npush \"setMask\"\ncallmethod\npop\n"
        "push 10, 1, \"b\"\ngetvariable\npush \"swapDepths\"\ncallmethod\npop\n"
        "push 0, \"b\"\ngetvariable\npush \"removeMovieClip\"\ncallmethod\npop\n");
    step();
    EXPECT_EQ(c->maskNode, nullptr);
}

TEST_F(ClipTest, ARemovedClipKeepsNoVariables)
{
    // A reference kept to a clip that goes sees none of its variables any more.
    runNow(R"(
        push "keep", "a"
        getvariable
        setvariable
        push "a"
        getvariable
        push "v", 5
        setmember
        push 10, 1, "a"
        getvariable
        push "swapDepths"
        callmethod
        pop
        push 0, "a"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
    )");
    step();
    EXPECT_EQ(runNow(R"(
        push "keep"
        getvariable
        push "v"
        getmember
        typeof
        trace
    )"),
        std::vector<std::string>{"undefined"});
    // A clip that removes itself inside its own method runs the method to its end.
    EXPECT_EQ(runNow(R"(
        push "b"
        getvariable
        push "v", 1
        setmember
        push "b"
        getvariable
        push "f"
        function -
            push 10, 1, "this"
            getvariable
            push "swapDepths"
            callmethod
            pop
            push 0, "this"
            getvariable
            push "removeMovieClip"
            callmethod
            pop
            push "this"
            getvariable
            push "v"
            getmember
            typeof
            trace
        end
        setmember
        push 0, "b"
        getvariable
        push "f"
        callmethod
        pop
    )"),
        std::vector<std::string>{"undefined"});
}

TEST_F(ClipTest, LoadedSizesOfDefinitionsAndTheMainTimeline)
{
    EXPECT_EQ(runNow(R"(
        push 0, "a"
        getvariable
        push "getBytesLoaded"
        callmethod
        trace
        push 0, "a"
        getvariable
        push "getBytesTotal"
        callmethod
        trace
        push 0, "_root"
        getvariable
        push "getBytesTotal"
        callmethod
        trace
    )"),
        (std::vector<std::string>{std::to_string(sprite.size()), std::to_string(sprite.size()),
            std::to_string(file.size())}));
}

// Sizes set by script: a negative size changes nothing, nor does any size of a level's main
// clip; a positive one scales the clip to it.
TEST_F(ClipTest, SizesRefuseNegativeValuesAndTheLevelsMainClip)
{
    const struct {
        const char* target;
        const char* property;
        const char* value;
        const char* width;
        const char* height;
    } cases[] = {{"a", "_width", "-5", "20", "20"}, {"a", "_height", "-5", "20", "20"},
        {"a", "_width", "40", "40", "20"}, {"a", "_height", "10", "20", "10"},
        {"_root", "_width", "100", "30", "40"}, {"_root", "_height", "100", "30", "40"}};
    for (const auto& c : cases) {
        const std::string t = std::string("push \"") + c.target + "\"\ngetvariable\n";
        EXPECT_EQ(runNow(t + "push \"" + c.property + "\", " + c.value + "\nsetmember\n" + t
                      + "push \"_width\"\ngetmember\ntrace\n" + t
                      + "push \"_height\"\ngetmember\ntrace\n"),
            (std::vector<std::string>{c.width, c.height}))
            << c.target << "." << c.property << " = " << c.value;
        // Back to its own size for the next case.
        YLDisplayNode* n = node(c.target);
        ASSERT_NE(n, nullptr);
        YLMatrix m = n->matrix;
        m.a = m.d = 0x10000;
        n->setMatrix(&m, 1);
    }
}

// Alpha set by script marks the clip changed by script: the timeline's later placements of it
// are ignored, and an alpha back at 100 leaves an identity colour transform.
TEST_F(ScriptTest, ScriptAlphaKeepsTheTimelineOffTheClip)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(swfw::tag(39, swfw::defineSprite(2, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 200, 400, "a")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("stop"))));
    m.add(swfw::showFrame());
    m.add(swfw::tag(26, swfw::placeObject2Move(1, 1000, 1000)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    runNow("push \"a\"\ngetvariable\npush \"_alpha\", 50\nsetmember\nnextframe\n");
    step();
    ASSERT_EQ(main()->rootSprite != nullptr ? root()->node != nullptr : false, true);
    EXPECT_EQ(static_cast<YLDisplayNodeContainer*>(root()->node)->currentFrameIndex(), 1);
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->node, nullptr);
    EXPECT_EQ(a->node->matrix.tx, 200);
    EXPECT_EQ(a->node->cxform.multAlpha, 128);
    runNow("push \"a\"\ngetvariable\npush \"_alpha\", 100\nsetmember\n");
    EXPECT_EQ(a->node->cxform.multAlpha, 256);
    EXPECT_EQ(a->node->cxform.kind, 0);
}

// An instance name set by script is what paths and member lookups find, "this" among them; an
// empty name leaves the clip without one.
TEST_F(ClipTest, NamesSetByScriptAreFoundAndAnEmptyNameIsNone)
{
    HNProgram* c = hn_program_get_by_path(root(), "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(hn_program_get_by_path(root(), "this"), nullptr);
    runNow("push \"c\"\ngetvariable\npush \"_name\", \"this\"\nsetmember\n");
    EXPECT_EQ(hn_program_get_by_path(root(), "this"), c);
    EXPECT_EQ(hn_program_get_by_path(root(), "/this"), c);
    EXPECT_EQ(hn_program_get_by_path(c, "../a"), hn_program_get_by_path(root(), "a"));
    // The names a for-in loop over the root finds.
    const std::string names = "push \"_root\"\ngetvariable\nenumerate2\nnext:\npushduplicate\n"
                              "push null\nequals2\nif done\ntrace\njump next\ndone:\npop\n";
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(runNow(names)), (std::vector<std::string>{"$version", "a", "b", "this"}));
    runNow("push \"b\"\ngetvariable\npush \"_name\", \"\"\nsetmember\n");
    EXPECT_EQ(sorted(runNow(names)), (std::vector<std::string>{"$version", "a", "this"}));
    EXPECT_EQ(hn_program_get_by_path(root(), "b"), nullptr);
}

// The rotation turns both axes by the same angle, so a skewed clip stays skewed.
TEST_F(ClipTest, RotationKeepsTheSkew)
{
    YLDisplayNode* c = node("c");
    ASSERT_NE(c, nullptr);
    YLMatrix skewed = c->matrix;
    skewed.a = 0x10000;
    skewed.b = 0;
    skewed.c = 0x8000;
    skewed.d = 0x10000;
    c->setMatrix(&skewed, 1);
    const int32_t skew = c->yRotation - c->xRotation;
    runNow("push \"c\"\ngetvariable\npush \"_rotation\", 0\nsetmember\n");
    EXPECT_NEAR(c->matrix.c, 0x8000, 2);
    EXPECT_NEAR(c->matrix.a, 0x10000, 2);
    EXPECT_EQ(runNow("push \"c\"\ngetvariable\npush \"_rotation\", 90\nsetmember\n"
                     "push \"c\"\ngetvariable\npush \"_rotation\"\ngetmember\ntrace\n"),
        std::vector<std::string>{"90"});
    EXPECT_EQ(c->yRotation - c->xRotation, skew);
    EXPECT_NEAR(c->matrix.a, 0, 2);
    EXPECT_NEAR(c->matrix.b, 0x10000, 2);
    EXPECT_NEAR(c->matrix.c, -0x10000, 2);
    EXPECT_NEAR(c->matrix.d, 0x8000, 2);
}

// A block whose own clip goes away by an action that is no call keeps running without a clip:
// its With and Try blocks still run.
TEST_F(ClipTest, WithAndTryRunAfterTheBlocksClipIsRemoved)
{
    runNow("push 10, 1, \"c\"\ngetvariable\npush \"swapDepths\"\ncallmethod\npop\n");
    HNProgram* c = hn_program_get_by_path(root(), "c");
    ASSERT_NE(c, nullptr);
    HNObject_ref(c);
    host.debugLines.clear();
    const swfw::Bytes& block = blocks.emplace_back(swfw::actions(R"(
        push 0, "Object"
        newobject
        storeregister 1
        pop
        push "this"
        getvariable
        removesprite
        push "removed"
        trace
        push r:1
        with
            push "in with"
            trace
        end
        try e
            push "in try"
            trace
        end
    )"));
    const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
    (void)HNScript_runBlock(&record, c, player);
    EXPECT_EQ(c->node, nullptr);
    HNObject_unref(c);
    EXPECT_EQ(traces(), (std::vector<std::string>{"removed", "in with", "in try"}));
}

// `_highquality` reads 0 for low and medium, 1 for high, 2 for best, and leaves the value as it
// was for a quality beyond best.
TEST_F(ClipTest, HighQualityReadsEachQuality)
{
    const struct {
        int32_t quality;
        const char* read;
    } cases[] = {{0, "0"}, {1, "0"}, {2, "1"}, {3, "2"}, {4, "undefined"}};
    for (const auto& c : cases) {
        player->quality = c.quality;
        EXPECT_EQ(runNow("push \"a\"\ngetvariable\npush \"_highquality\"\ngetmember\ntrace\n"),
            std::vector<std::string>{c.read})
            << c.quality;
    }
    player->quality = 2;
}

} // namespace

namespace {

// A button under the pointer is a drop target too, and the EndDrag action ends a drag as
// stopDrag does.
TEST_F(ScriptTest, DropTargetOfADragEndedOverAButton)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(3, 1, 400)));
    m.add(swfw::tag(39, swfw::defineSprite(2, 1, [] {
        swfw::Bytes body = swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0));
        for (const auto& t : {swfw::showFrame(), swfw::endTag()})
            body.insert(body.end(), t.begin(), t.end());
        return body;
    }())));
    m.add(swfw::tag(34, swfw::defineButton2(4, 3, {})));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 3, 0, 0, "c")));
    m.add(swfw::tag(26, swfw::placeObject2At(4, 4, 2000, 2000, "btn")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    step();
    HNCore* core = player->core;
    core->focus.pointer = 0;
    const std::string drag = "push 0, 0, \"c\"\nstartdrag\nenddrag\n"
                             "push \"c\"\ngetvariable\npush \"_droptarget\"\ngetmember\ntrace\n";
    core->focus.pointerX[0] = 105; // pixels: over the button at (100, 100)
    core->focus.pointerY[0] = 105;
    EXPECT_EQ(runNow(drag), std::vector<std::string>{"/btn"});
    EXPECT_EQ(core->dragNode, nullptr);
    core->focus.pointerX[0] = 90;
    EXPECT_EQ(runNow(drag), std::vector<std::string>{""});
}

TEST_F(ClipTest, DropTargetIsTheClipUnderThePointerWhenTheDragEnds)
{
    HNCore* core = player->core;
    core->focus.pointer = 0;
    core->focus.pointerX[0] = 15;
    core->focus.pointerY[0] = 25;
    EXPECT_EQ(runNow(R"(
        push 0, "c"
        getvariable
        push "startDrag"
        callmethod
        pop
        push 0, "c"
        getvariable
        push "stopDrag"
        callmethod
        pop
        push "c"
        getvariable
        push "_droptarget"
        getmember
        trace
    )"),
        std::vector<std::string>{"/a"});
    // Over nothing but the stage the drop target is empty again.
    core->focus.pointerX[0] = 150;
    core->focus.pointerY[0] = 150;
    EXPECT_EQ(runNow("push 0, \"c\"\ngetvariable\npush \"startDrag\"\ncallmethod\npop\n"
                     "push 0, \"c\"\ngetvariable\npush \"stopDrag\"\ncallmethod\npop\n"
                     "push \"c\"\ngetvariable\npush \"_droptarget\"\ngetmember\ntrace\n"),
        std::vector<std::string>{""});
}

} // namespace

namespace {

// WaitForFrame tests the root's arrived frames (a frame beyond the last is the last): a whole
// movie has every frame, also when its header declared more frames than it holds, so nothing
// is skipped.
TEST_F(ScriptTest, WaitForFrameFindsTheFramesOfAWholeMovie)
{
    const std::string script = "waitforframe 1 2\npush \"late\"\ntrace\npush \"done\"\ntrace\n"
                               "waitforframe 9 1\npush \"clamped\"\ntrace\n";
    for (const int frames : {3, 1}) {
        swfw::Movie m;
        m.version = 7;
        m.frameCount = 3;
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
        for (int i = 0; i < frames; ++i)
            m.add(swfw::showFrame());
        m.add(swfw::endTag());
        EXPECT_EQ(play(m.file()), (std::vector<std::string>{"late", "done", "clamped"})) << frames;
    }
}

// WaitForFrame2 takes the frame as text, a frame of the target or of the clip a path names
// (number or label), and tests it against the root's arrived frames like WaitForFrame.
TEST_F(ScriptTest, WaitForFrame2NamesTheFrameByText)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 3;
    m.add(swfw::tag(39, swfw::defineSprite(2, 2, [] {
        swfw::Bytes body = swfw::showFrame();
        for (const auto& t :
            {swfw::tag(43, swfw::frameLabel("end")), swfw::showFrame(), swfw::endTag()})
            body.insert(body.end(), t.begin(), t.end());
        return body;
    }())));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "a")));
    m.add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    ASSERT_NE(main(), nullptr);
    ASSERT_EQ(main()->rootSprite->loadedFrames, 3);
    // As while a movie streams in: only the first frame has arrived.
    main()->rootSprite->loadedFrames = 1;
    const struct {
        const char* frame;
        bool skipped;
    } cases[] = {{"1", false}, {"2", true}, {"99", true}, {"a:end", true}, {"a:END", true},
        {"a:1", false}, {"a:7", true}, {"a:nolabel", true}, {"nosuch:1", false}};
    for (const auto& c : cases) {
        const auto lines = runNow(std::string("push \"") + c.frame
            + "\"\nwaitforframe2 2\npush \"in\"\ntrace\npush \"after\"\ntrace\n");
        const std::vector<std::string> expected = c.skipped
            ? std::vector<std::string>{"after"}
            : std::vector<std::string>{"in", "after"};
        EXPECT_EQ(lines, expected) << c.frame;
    }
    main()->rootSprite->loadedFrames = 3;
}

} // namespace

// A clip "d" showing two 20 px squares at (0,0) and (40,40) px, and "a" showing one at
// (10,20) px; "m" masks "a".
class ClipHitTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(2, swfw::defineShape(3, 1, 400)));
        m.add(swfw::tag(39,
            swfw::defineSprite(2, 1,
                join({swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0)), swfw::showFrame(),
                    swfw::endTag()}))));
        m.add(swfw::tag(39,
            swfw::defineSprite(4, 1,
                join({swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0)),
                    swfw::tag(26, swfw::placeObject2At(3, 2, 800, 800)), swfw::showFrame(),
                    swfw::endTag()}))));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 200, 400, "a")));
        m.add(swfw::tag(26, swfw::placeObject2At(4, 2, 0, 0, "d")));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 3, 200, 400, "m")));
        m.add(swfw::showFrame()).add(swfw::endTag());
        play(m.file());
        step();
        runNow("push \"m\"\ngetvariable\npush 1, \"a\"\ngetvariable\npush \"setMask\"\n"
               "callmethod\npop\n");
        step();
    }
};

// hitTest(x, y [, shapeFlag]) takes whole pixels; with shapeFlag the clip's shapes answer,
// and a clip masking another is never hit so.
TEST_F(ClipHitTest, PointsAreWholePixelsAndShapesAnswerWithTheFlag)
{
    const struct {
        const char* clip;
        const char* args;
        const char* hit;
    } cases[] = {{"a", "20.5, 30.9", "true"}, {"a", "20, 9.9", "false"}, {"a", "40.9, 20", "true"},
        {"d", "30, 30", "true"}, {"d", "true, 30, 30", "false"}, {"d", "true, 10, 10", "true"},
        {"d", "true, 50, 50", "true"}, {"m", "20, 20", "true"}, {"m", "true, 20, 20", "false"},
        {"a", "true, 25, 20", "true"}, {"a", "true, 25, 5", "false"}};
    for (const auto& c : cases) {
        const int args
            = 1 + static_cast<int>(std::count(c.args, c.args + std::strlen(c.args), ','));
        EXPECT_EQ(runNow(std::string("push ") + c.args + ", " + std::to_string(args) + ", \""
                      + c.clip + "\"\ngetvariable\npush \"hitTest\"\ncallmethod\ntrace\n"),
            std::vector<std::string>{c.hit})
            << c.clip << ".hitTest(" << c.args << ")";
    }
}

// localToGlobal and globalToLocal map whole twips and change nothing unless x and y are both
// numbers.
TEST_F(ClipHitTest, PointConversionsTakeWholeTwipsOfNumbers)
{
    const struct {
        const char* method;
        const char* x;
        const char* y;
        const char* out;
    } cases[] = {{"localToGlobal", "1.04", "2", "11 22"}, {"globalToLocal", "11.04", "22", "1 2"},
        {"localToGlobal", "\"1\"", "2", "1 2"},
        {"globalToLocal", "11", "undefined", "11 undefined"}};
    for (const auto& c : cases) {
        EXPECT_EQ(runNow(std::string("push \"p\", \"x\", ") + c.x + ", \"y\", " + c.y
                      + ", 2\ninitobject\nsetvariable\npush \"p\"\ngetvariable\npush 1, \"a\"\n"
                        "getvariable\npush \""
                      + c.method
                      + "\"\ncallmethod\npop\npush \"p\"\ngetvariable\npush \"x\"\ngetmember\n"
                        "push \" \"\nadd2\npush \"p\"\ngetvariable\npush \"y\"\ngetmember\nadd2\n"
                        "trace\n"),
            std::vector<std::string>{c.out})
            << c.method << "(" << c.x << ", " << c.y << ")";
    }
}

// The clip's rendering properties read back what was set, and set the node's state that the
// renderers read.
TEST_F(ClipTest, RenderingPropertiesSetTheNodesState)
{
    YLDisplayNode* a = node("a");
    ASSERT_NE(a, nullptr);
    const std::string clip = "push \"a\"\ngetvariable\n";
    auto set = [&](const char* property, const std::string& value) {
        runNow(clip + "push \"" + property + "\"\n" + value + "\nsetmember\n");
    };
    auto get = [&](const char* property) {
        const auto lines = runNow(clip + "push \"" + property + "\"\ngetmember\ntrace\n");
        return lines.size() == 1 ? lines[0] : "<lines>";
    };
    const std::string rectangle = "push 10, 20, 2, 1, 4, \"flash\"\ngetvariable\npush \"geom\"\n"
                                  "getmember\npush \"Rectangle\"\nnewmethod";
    EXPECT_EQ(get("opaqueBackground"), "undefined");
    EXPECT_EQ(get("scrollRect"), "undefined");
    EXPECT_EQ(get("cacheAsBitmap"), "false");
    set("opaqueBackground", "push 16711680");
    EXPECT_EQ(get("opaqueBackground"), "16711680");
    ASSERT_NE(a->supplement, nullptr);
    EXPECT_TRUE(a->transformFlags & kHNNodeOpaqueBackground);
    EXPECT_EQ(a->supplement->backgroundColour, 0xFF0000u);
    set("opaqueBackground", "push null");
    EXPECT_EQ(get("opaqueBackground"), "undefined");
    EXPECT_FALSE(a->transformFlags & kHNNodeOpaqueBackground);

    set("scrollRect", rectangle);
    EXPECT_EQ(get("scrollRect"), "(x=1, y=2, w=20, h=10)");
    EXPECT_TRUE(a->transformFlags & kHNNodeScrollRect);
    EXPECT_EQ(a->supplement->scrollRect.xmin, 20);
    EXPECT_EQ(a->supplement->scrollRect.ymax, 240);
    set("scrollRect", "push 5");
    EXPECT_EQ(get("scrollRect"), "undefined");
    EXPECT_FALSE(a->transformFlags & kHNNodeScrollRect);

    set("cacheAsBitmap", "push true");
    EXPECT_EQ(get("cacheAsBitmap"), "true");
    EXPECT_TRUE(a->stateFlags & kHNStateOnCachedChain);
    step();
    EXPECT_NE(a->bitmapCache, nullptr);
    set("cacheAsBitmap", "push false");
    step();
    EXPECT_EQ(get("cacheAsBitmap"), "false");
    EXPECT_EQ(a->bitmapCache, nullptr);

    const struct {
        const char* property;
        uint8_t YLDisplayNode::*flags;
        uint8_t bit;
    } bits[] = {{"forceSmoothing", &YLDisplayNode::stateFlags, kHNStateForceSmoothing},
        {"losingFocusDisabled", &YLDisplayNode::treeFlags, kHNTreeLosingFocusDisabled},
        {"mouseChildren", &YLDisplayNode::transformFlags, kHNNodeMouseChildren}};
    for (const auto& b : bits) {
        set(b.property, "push true");
        EXPECT_EQ(get(b.property), "true") << b.property;
        EXPECT_TRUE(a->*b.flags & b.bit) << b.property;
        set(b.property, "push \"\"");
        EXPECT_EQ(get(b.property), "false") << b.property;
        EXPECT_FALSE(a->*b.flags & b.bit) << b.property;
    }
}

// createTextField places the field at the depth, position and size; the field is the method's
// result from version 8 only.
TEST_F(ScriptTest, CreateTextFieldAnswersTheFieldFromVersionEight)
{
    const std::string script = R"(
        push 30, 100, 20.5, 10, 5, "t", 6, "_root"
        getvariable
        push "createTextField"
        callmethod
        trace
        push "t"
        getvariable
        pushduplicate
        push "_x"
        getmember
        trace
        pushduplicate
        push "_y"
        getmember
        trace
        pushduplicate
        push "_width"
        getmember
        trace
        pushduplicate
        push "_height"
        getmember
        trace
        push 0
        stackswap
        push "getDepth"
        callmethod
        trace
    )";
    for (const uint8_t version : {7, 8}) {
        EXPECT_EQ(run(script, version),
            (std::vector<std::string>{
                version == 8 ? "_level0.t" : "undefined", "10", "20.5", "100", "30", "5"}));
        HNProgram* field = hn_program_get_by_path(root(), "t");
        ASSERT_TRUE(field != nullptr && field->node != nullptr);
        const YLRect& r = static_cast<YLDisplayNodeDynamicText*>(field->node)->rich.bounds;
        EXPECT_EQ(r.xmax - r.xmin, 2000);
        EXPECT_EQ(r.ymax - r.ymin, 600);
    }
}

// MovieClip getURL asks the host to open every URL it is given, the clip's variables appended
// for a method of exactly GET; commands, phone schemes and levels are the actions' alone.
TEST_F(ScriptTest, ClipGetURLOpensThePageWithTheVariablesOfAGet)
{
    run(R"(
        push "k", "v1"
        setvariable
        push "GET", "_blank", "http://h.invalid/p", 3, "_root"
        getvariable
        push "getURL"
        callmethod
        pop
        push "get", "_blank", "http://h.invalid/q", 3, "_root"
        getvariable
        push "getURL"
        callmethod
        pop
        push "_level1", "http://h.invalid/r", 2, "_root"
        getvariable
        push "getURL"
        callmethod
        pop
        push "FSCommand:quit", 1, "_root"
        getvariable
        push "getURL"
        callmethod
        pop
        push "tel://123", 1, "_root"
        getvariable
        push "getURL"
        callmethod
        pop
    )");
    EXPECT_EQ(host.browserRequests,
        (std::vector<std::pair<std::string, std::string>>{
            {"http://h.invalid/p?k=v1&%24version=6.2.6", "_blank"},
            {"http://h.invalid/q", "_blank"}, {"http://h.invalid/r", "_level1"},
            {"FSCommand:quit", ""}, {"tel://123", ""}}));
    EXPECT_TRUE(host.fsCommands.empty());
    EXPECT_TRUE(host.httpRequests.empty());
}

// getBounds takes its space from a clip object only; getInstanceAtDepth answers the clip
// itself for a child that has no object of its own.
TEST_F(ClipTest, BoundsSpacesAndInstancesAtDepths)
{
    EXPECT_EQ(runNow(R"(
        push "_root"
        getvariable
        push 1, "a"
        getvariable
        push "getBounds"
        callmethod
        push "xMin"
        getmember
        trace
        push "_root", 1, "a"
        getvariable
        push "getBounds"
        callmethod
        trace
        push 0, "a"
        getvariable
        push "getBounds"
        callmethod
        push "xMax"
        getmember
        trace
        push -16383, 1, "a"
        getvariable
        push "getInstanceAtDepth"
        callmethod
        trace
        push -16382, 1, "_root"
        getvariable
        push "getInstanceAtDepth"
        callmethod
        trace
        push 7, 1, "_root"
        getvariable
        push "getInstanceAtDepth"
        callmethod
        trace
    )"),
        (std::vector<std::string>{"10", "undefined", "20", "_level0.a", "_level0.b", "undefined"}));
}

// A button's losingFocusDisabled reads and sets its node's bit; its getDepth reads the script
// depth.
TEST_F(ScriptTest, ButtonFocusBitAndDepth)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(3, 1, 400)));
    m.add(swfw::tag(34, swfw::defineButton2(4, 3, {})));
    m.add(swfw::tag(26, swfw::placeObject2At(4, 4, 0, 0, "btn")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    HNProgram* button = hn_program_get_by_path(root(), "btn");
    ASSERT_TRUE(button != nullptr && button->node != nullptr);
    EXPECT_EQ(runNow(R"(
        push "btn"
        getvariable
        push "losingFocusDisabled"
        getmember
        trace
        push "btn"
        getvariable
        push "losingFocusDisabled", true
        setmember
        push "btn"
        getvariable
        push "losingFocusDisabled"
        getmember
        trace
        push 0, "btn"
        getvariable
        push "getDepth"
        callmethod
        trace
    )"),
        (std::vector<std::string>{"false", "true", "-16380"}));
    EXPECT_TRUE(button->node->treeFlags & kHNTreeLosingFocusDisabled);
}
