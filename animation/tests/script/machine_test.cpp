// The machine: hostile scripts end with the runtime's abort codes or a bounded failure,
// the collector frees cycles and keeps what the display list and the global object reach,
// and getURL and fscommands reach the host's entries and nothing else.
#include <cstring>

#include "HNInput.h"
#include "HNView.h"
#include "script_fixture.h"

namespace {

TEST_F(ScriptTest, TwoJumpsToEachOtherAbortWithTheStepBudget)
{
    const auto lines = run(R"(
    a:
        jump b
    b:
        jump a
    )");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(player->aborted);
    EXPECT_EQ(player->abortReason, kHNAbortStepBudget);
}

TEST_F(ScriptTest, FramesThatGoToEachOtherAbortWithTheStepBudget)
{
    // Each frame's actions go to the other frame, whose actions the goto queues: every run is
    // short, but the queues never drain. The player aborts as for a loop inside one run.
    swfw::Movie m;
    m.frameCount = 2;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"0\"\ntrace\ngotoframe 1\n"))));
    m.add(swfw::showFrame());
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"1\"\ntrace\ngotoframe 0\n"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const auto lines = play(m.file());
    EXPECT_TRUE(player->aborted);
    EXPECT_EQ(player->abortReason, kHNAbortStepBudget);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "1");
}

TEST_F(ScriptTest, UnboundedRecursionIsCutAndTheCallersFinish)
{
    // function down(n) { return down(n + 1) + 1 } — every level adds one to what the level
    // below gives, and the deepest call is refused with undefined.
    const auto lines = run(R"(
        function2 down 0 n:1
            push r:1, 1
            add2
            push 1, "down"
            callfunction
            push 1
            add2
            return
        end
        push 0, 1, "down"
        callfunction
        typeof
        trace
        push "still running"
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"number", "still running"}));
    EXPECT_FALSE(player->aborted) << player->abortReason;
    EXPECT_EQ(player->vm.runDepth, 0);
}

// Frame actions that run their own frame's actions at once, twice, make a tree of runs each
// well inside its own budget; the records of the whole entry are bounded all the same, and the
// player aborts as for a loop long before the test's own bound of runs.
TEST_F(ScriptTest, FrameActionsThatRunTheirFrameTwiceAreBoundedAsOneEntry)
{
    player->vm.stepBudget = 1000;
    constexpr int32_t kOwnBound = 200000;
    int32_t runs = 0; // each run reports one unassigned code first
    host.onNotify = [&](int32_t notification) {
        if (notification == 6 && ++runs == kOwnBound)
            hn_player_abort(player, -1);
    };
    (void)run("raw 0x03\npush \"1\"\ncall\npush \"1\"\ncall\n");
    EXPECT_TRUE(player->aborted);
    EXPECT_EQ(player->abortReason, kHNAbortStepBudget);
    EXPECT_LT(runs, kOwnBound);
    EXPECT_GT(runs, 32); // the frame did run itself again, deeper than a run's budget alone
    EXPECT_EQ(player->vm.runDepth, 0);
}

// At most 257 runs nest: the frame's block and 256 calls below it; the 257th call is refused.
TEST_F(ScriptTest, CallsNestTwoHundredFiftySixDeep)
{
    const auto lines = run(R"(
        function2 down 0 n:1
            push "deepest", r:1
            setvariable
            push r:1, 1
            add2
            push 1, "down"
            callfunction
            pop
        end
        push 1, 1, "down"
        callfunction
        pop
        push "deepest"
        getvariable
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"256"});
    EXPECT_FALSE(player->aborted) << player->abortReason;
}

// One run reads at most 2097151 records: the 2097152nd, whatever it is, aborts the player.
TEST_F(ScriptTest, StepBudgetEndsAtItsLastRecord)
{
    // Three records, six per turn of the loop (349524 turns), the padding, then two more.
    const std::string loop = "push 0\nstoreregister 1\npop\n"
                             "turn:\npush r:1, 1\nadd2\nstoreregister 1\npush 349524\nless2\n"
                             "if turn\n";
    const struct {
        const char* padding;
        bool aborts;
    } cases[] = {{"push 1\npop\n", false}, {"push 1\npop\npush 1\npop\n", true}};
    for (const auto& c : cases) {
        const auto lines = run(loop + c.padding + "push \"done\"\ntrace\n");
        EXPECT_EQ(player->aborted != 0, c.aborts) << c.padding;
        EXPECT_EQ(lines.empty(), c.aborts) << c.padding;
        if (c.aborts) {
            EXPECT_EQ(player->abortReason, kHNAbortStepBudget);
        }
    }
}

TEST_F(ScriptTest, MalformedBlocksEndWithoutReadingPastThem)
{
    struct Case {
        const char* name;
        swfw::Bytes block;
        std::vector<std::string> traces;
    };
    const std::vector<Case> cases = {
        // A jump into the middle of the push: its data bytes run as actions (0x26 traces
        // the pushed string, the NUL after it ends the block).
        {"jump into data", swfw::actions(R"(
            push "&"
            raw 0x99 2 0 0xF9 0xFF
            push "y"
            trace
        )"),
            {"&"}},
        // A jump before the block ends it normally.
        {"jump before start", swfw::actions("jump -100\npush 1\ntrace"), {}},
        {"jump past the end", swfw::actions("jump 200\npush 1\ntrace"), {}},
        // A push whose length runs past the block stops before running.
        {"length past end", {0x96, 0x40, 0x00, 0x00, 'a'}, {}},
        // Pops of an empty stack read undefined.
        {"underflow", swfw::actions("add2\npop\npop\nstringadd\ntrace\ntrace"),
            {"undefined", "undefined"}},
        // A ConstantPool whose strings are cut short keeps those it read.
        {"short pool", {0x88, 0x05, 0x00, 0x03, 0x00, 'a', 0x00, 'b'}, {}},
    };
    for (const Case& c : cases) {
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(12, swfw::doAction(c.block)));
        m.add(swfw::showFrame()).add(swfw::endTag());
        EXPECT_EQ(play(m.file()), c.traces) << c.name;
        EXPECT_FALSE(player->aborted) << c.name;
        hn_player_close(player);
    }
}

TEST_F(ScriptTest, UnknownActionCodesAreTheHostsDecision)
{
    host.notifyAnswer = 1;
    EXPECT_EQ(run("push \"a\"\nraw 0x16\ntrace"), std::vector<std::string>{"a"});
    EXPECT_FALSE(player->aborted);
    hn_player_close(player);
    host.notifyAnswer = 0;
    EXPECT_TRUE(run("push \"a\"\nraw 0x16\ntrace").empty());
    EXPECT_EQ(player->abortReason, kHNAbortUnknownAction);
}

TEST_F(ScriptTest, HugeArrayLengthsStayBounded)
{
    const auto lines = run(R"(
        push 100000, 1, "Array"
        newobject
        push "length"
        getmember
        trace
        push "a", 3, 1, "Array"
        newobject
        setvariable
        push "a"
        getvariable
        push "length", 1000000000
        setmember
        push "a"
        getvariable
        push "length"
        getmember
        trace
        push "a"
        getvariable
        push "20000", 1
        setmember
        push "a"
        getvariable
        push "length"
        getmember
        trace
        push 2000000000
        initarray
        typeof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "3", "3", "undefined"}));
    EXPECT_LT(host.peakBytes, uint64_t{8} << 20);
}

// A script that makes `count` objects which each refer to themselves.
std::string cycles(int count)
{
    return "push 0\nstoreregister 1\npop\nloop:\npush r:1, " + std::to_string(count)
        + "\nless2\nnot\nif done\n"
          "push 0, \"Object\"\nnewobject\nstoreregister 2\npush \"me\", r:2\nsetmember\n"
          "push r:1\nincrement\nstoreregister 1\npop\njump loop\ndone:\n";
}

TEST_F(ScriptTest, CollectionFreesCyclesAndKeepsWhatIsReachable)
{
    run("push \"kept\", 0\ninitobject\nstoreregister 1\nsetvariable\n"
        "push r:1, \"me\", r:1\nsetmember\n"
        "push \"_global\"\ngetvariable\npush \"g\", 0\ninitobject\nstoreregister 2\nsetmember\n"
        "push r:2, \"me\", r:2\nsetmember\n");
    const uint32_t before = player->vm.objectCount;
    // More frames of the same movie make cycles nothing reaches.
    HNActionRecord record{nullptr, 0, nullptr};
    const swfw::Bytes block = swfw::actions(cycles(500));
    record.bytes = block.data();
    record.length = static_cast<uint32_t>(block.size());
    HNScript_runBlock(&record, root(), player);
    EXPECT_GE(player->vm.objectCount, before + 500);
    player->vm.gcRequested = 1;
    player->vm.tryGC();
    EXPECT_EQ(player->vm.objectCount, before);
    EXPECT_EQ(
        run("push \"kept\"\ngetvariable\npush \"me\"\ngetmember\ntypeof\ntrace", 7).size(), 1u);
}

// A script's collection request (HNExt.doGC) is served by the player's next drawing step, as
// the phone's timer runs it; without a request cycles stay until the machine stops.
TEST_F(ScriptTest, CollectionRequestIsServedByTheNextStep)
{
    run("");
    const uint32_t before = player->vm.objectCount;
    runNow(cycles(300));
    step();
    EXPECT_GE(player->vm.objectCount, before + 300) << "nothing asked for a collection";
    runNow("push 0, \"HNExt\"\ngetvariable\npush \"doGC\"\ncallmethod\npop\n");
    EXPECT_EQ(player->vm.gcRequested, 1);
    step();
    EXPECT_EQ(player->vm.gcRequested, 0);
    EXPECT_EQ(player->vm.objectCount, before);
}

TEST_F(ScriptTest, AllocatingInALoopStaysWithinABound)
{
    // 20000 plain objects in turn in one variable: each frees the one before.
    const std::string script = "push 0\nstoreregister 1\npop\nloop:\npush r:1, 20000\nless2\n"
                               "not\nif done\npush \"o\", 0, \"Object\"\nnewobject\nsetvariable\n"
                               "push r:1\nincrement\nstoreregister 1\npop\njump loop\ndone:\n"
                               "push \"done\"\ntrace\n";
    const uint32_t baseline = [&] {
        run("");
        const uint32_t n = player->vm.objectCount;
        hn_player_close(player);
        return n;
    }();
    EXPECT_EQ(run(script), std::vector<std::string>{"done"});
    EXPECT_LE(player->vm.objectCount, baseline + 1);
    EXPECT_LT(host.peakBytes, uint64_t{8} << 20);
}

TEST_F(ScriptTest, ShutDownUnlinksCyclesWithoutLeaks)
{
    run(cycles(50));
    hn_player_close(player);
    EXPECT_FALSE(player->aborted);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.find("Object Leak"), std::string::npos) << line;
}

TEST_F(ScriptTest, GetURLAndFSCommandsReachOnlyTheHost)
{
    host.enableNetwork();
    const int files = host.openFiles;
    run(R"(
        geturl "FSCommand:vibrate" "strong"
        geturl "FSCommand:setQuality" "low"
        geturl "http://example.invalid/page" "_blank"
        geturl "file:///etc/passwd" "_self"
        push "FSCommand:fromScript", "arg"
        geturl2 0
        push "FSCommand:getDate", "TIME"
        geturl2 0
    )");
    EXPECT_EQ(host.fsCommands,
        (std::vector<std::pair<std::string, std::string>>{
            {"vibrate", "strong"}, {"fromScript", "arg"}}));
    EXPECT_EQ(host.browserRequests,
        (std::vector<std::pair<std::string, std::string>>{
            {"http://example.invalid/page", "_blank"}, {"file:///etc/passwd", "_self"}}));
    EXPECT_EQ(player->quality, 0);
    EXPECT_TRUE(host.httpRequests.empty());
    EXPECT_EQ(host.openFiles, files);
    EXPECT_NE(variable("HN_HR"), "<none>");
    EXPECT_EQ(variable("HN_Y"), "<none>");
}

// setHighQuality takes the level as given, as a signed byte, except in the earliest contents
// (versions 0 and 1), where any positive level means HIGH.
TEST_F(ScriptTest, SetHighQualityMeansHighForTheEarliestContents)
{
    const struct {
        uint8_t version;
        const char* level;
        int32_t quality;
    } cases[] = {
        {0, "1", 2}, {1, "3", 2}, {1, "258", 2}, {1, "0", 0}, {2, "1", 1}, {6, "3", 3},
        {6, "258", 2}, // the low byte
    };
    for (const auto& c : cases) {
        player->quality = 1;
        run(std::string("geturl \"FSCommand:setHighQuality\" \"") + c.level + "\"\n", c.version);
        EXPECT_EQ(player->quality, c.quality) << int(c.version) << " " << c.level;
        EXPECT_TRUE(host.fsCommands.empty());
        hn_player_close(player);
    }
}

} // namespace

namespace {

swfw::Bytes join(std::initializer_list<swfw::Bytes> parts)
{
    swfw::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A movie with a clip "a" (sprite 2, three frames) holding a clip "b" (sprite 1), and root
// frame actions given by the script.
swfw::Bytes clipMovie(const std::string& script, uint16_t rootFrames = 1)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = rootFrames;
    m.add(swfw::tag(39, swfw::defineSprite(1, 1, join({swfw::showFrame(), swfw::endTag()}))));
    const swfw::Bytes inner = join({swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0, "b")),
        swfw::showFrame(), swfw::showFrame(), swfw::showFrame(), swfw::endTag()});
    m.add(swfw::tag(39, swfw::defineSprite(2, 3, inner)));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 200, 400, "a")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
    for (uint16_t i = 0; i < rootFrames; ++i)
        m.add(swfw::showFrame());
    m.add(swfw::endTag());
    return m.file();
}

TEST_F(ScriptTest, ClipPropertiesAndTargetPaths)
{
    play(clipMovie(""));
    step(); // the clips have shown their first frames
    const auto lines = runNow(R"(
        push "a", 0
        getproperty
        trace
        push "a", 0, 10.07
        setproperty
        push "a"
        getvariable
        push "_x"
        getmember
        trace
        push "a"
        getvariable
        push "_rotation", 540
        setmember
        push "a._rotation"
        getvariable
        trace
        push "a"
        getvariable
        push "_alpha", 50
        setmember
        push "a/b", 11
        getproperty
        trace
        push "a.b"
        getvariable
        targetpath
        trace
        push "a.b"
        getvariable
        push "_parent"
        getmember
        push "_name"
        getmember
        trace
        push "a", 5
        getproperty
        trace
        push "a"
        getvariable
        push "_x", undefined
        setmember
        push "a", 0
        getproperty
        trace
    )");
    EXPECT_EQ(lines,
        (std::vector<std::string>{"10", "10.05", "180", "/a/b", "_level0.a.b", "a", "3", "10.05"}));
    YLDisplayNode* a = player->core->display.root->firstChild->firstChild;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->matrix.tx, 201);
    EXPECT_EQ(a->cxform.multAlpha, 128);
}

TEST_F(ScriptTest, ClipMethodsDriveTheTimeline)
{
    const auto lines = play(clipMovie(R"(
        push 3, 1, "a"
        getvariable
        push "gotoAndStop"
        callmethod
        pop
        push "a", 4
        getproperty
        trace
        push 0, "a"
        getvariable
        push "prevFrame"
        callmethod
        pop
        push "a._currentframe"
        getvariable
        trace
        push 5, "copy", 2, "a"
        getvariable
        push "duplicateMovieClip"
        callmethod
        push "_name"
        getmember
        trace
        push 0, "copy"
        getvariable
        push "getDepth"
        callmethod
        trace
        push 0, "copy"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
        push "copy"
        getvariable
        typeof
        trace
    )"));
    EXPECT_EQ(lines, (std::vector<std::string>{"3", "2", "copy", "5", "undefined"}));
}

// Script depths reach past 16 bits: clips made, copied or moved far above the timeline's
// depths keep the depth they were given and stay removable by script.
TEST_F(ScriptTest, ScriptDepthsAboveSixteenBitsStayScriptDepths)
{
    const auto lines = play(clipMovie(R"(
        push 50000, "deep", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
        push 0, "deep"
        getvariable
        push "getDepth"
        callmethod
        trace
        push 60000, "copy", 2, "a"
        getvariable
        push "duplicateMovieClip"
        callmethod
        pop
        push 0, "copy"
        getvariable
        push "getDepth"
        callmethod
        trace
        push 2000000, 1, "copy"
        getvariable
        push "swapDepths"
        callmethod
        pop
        push 0, "copy"
        getvariable
        push "getDepth"
        callmethod
        trace
        push 0, "_root"
        getvariable
        push "getNextHighestDepth"
        callmethod
        trace
        push 0, "deep"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
        push 0, "copy"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
        push "deep"
        getvariable
        typeof
        push "copy"
        getvariable
        typeof
        push "a"
        getvariable
        typeof
        trace
        trace
        trace
    )"));
    EXPECT_EQ(lines,
        (std::vector<std::string>{
            "50000", "60000", "2000000", "2000001", "movieclip", "undefined", "undefined"}));
}

TEST_F(ScriptTest, EnterFrameHandlersRunEveryFrame)
{
    const auto lines = play(clipMovie(R"(
        push "ticks", 0
        setvariable
        push "onEnterFrame"
        function -
            push "ticks", "ticks"
            getvariable
            increment
            setvariable
        end
        setvariable
    )",
        2));
    EXPECT_TRUE(lines.empty());
    for (int i = 0; i < 3; ++i)
        step();
    EXPECT_EQ(variable("ticks"), "3");
}

} // namespace

namespace {

TEST_F(ScriptTest, IntervalsAndTimeoutsFireFromTheScheduledEvents)
{
    // An interval passing an argument, a timeout of an object's method, and an interval
    // without a delay that schedules nothing.
    const auto lines = run(R"(
        push "n", 0
        setvariable
        function2 tick 0 by:1
            push "n", "n"
            getvariable
            push r:1
            add2
            setvariable
        end
        push 5, 50, "tick"
        getvariable
        push 3, "setInterval"
        callfunction
        push "id"
        stackswap
        setvariable
        push "o", "ring"
        function -
            push "timeout"
            trace
        end
        push 1
        initobject
        setvariable
        push 10, "ring", "o"
        getvariable
        push 3, "setTimeout"
        callfunction
        trace
        push undefined, "tick"
        getvariable
        push 2, "setInterval"
        callfunction
        typeof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"2", "undefined"}));
    host.debugLines.clear();
    step();
    step();
    EXPECT_EQ(variable("n"), "10");
    EXPECT_EQ(traces(), std::vector<std::string>{"timeout"});
    runNow("push \"id\"\ngetvariable\npush 1, \"clearInterval\"\ncallfunction\npop");
    step();
    step();
    EXPECT_EQ(variable("n"), "10");
    EXPECT_EQ(player->core->timers, nullptr);
}

} // namespace

namespace {

// A host clock set 20 minutes ahead or back: the next step starts the frame clock, the
// timers and the script clock again from the new time instead of firing the intervals for
// the time that seemed to pass; they fire again one interval after the jump.
TEST_F(ScriptTest, AClockJumpRestartsTheTimersFromTheNewTime)
{
    constexpr uint32_t kJump = 20u * 60u * 1000u;
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "ahead" : "back");
        host.ticks = 10u * kJump; // room to go back
        run(R"(
            push "n", 0
            setvariable
            function2 tick 0
                push "n", "n"
                getvariable
                increment
                setvariable
            end
            push 1000, "tick"
            getvariable
            push 2, "setInterval"
            callfunction
            pop
        )");
        for (int i = 0; i < 10; ++i)
            step(); // 1000 ms
        ASSERT_EQ(variable("n"), "1");
        host.ticks = ahead ? host.ticks + kJump : host.ticks - kJump;
        step();
        EXPECT_EQ(variable("n"), "1");
        EXPECT_EQ(runNow("gettime\ntrace\n"), std::vector<std::string>{"0"});
        for (int i = 0; i < 9; ++i)
            step();
        EXPECT_EQ(variable("n"), "1");
        step(); // 1000 ms after the jump
        EXPECT_EQ(variable("n"), "2");
        EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    }
    // Time spent paused is no jump: the script clock goes on and the interval is due at once.
    ASSERT_EQ(hn_player_pause(player), 0);
    host.ticks += kJump;
    ASSERT_EQ(hn_player_play(player), 0);
    step();
    EXPECT_EQ(variable("n"), "3");
    EXPECT_EQ(runNow("gettime\ntrace\n"), std::vector<std::string>{std::to_string(1100 + kJump)});
}

TEST_F(ScriptTest, ButtonHandlersSetByScriptRunOnRelease)
{
    // A DefineButton2 (no actions of its own) at (100,200) px named "btn", with a handler
    // assigned by the frame script.
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(1, 1)));
    m.add(swfw::tag(34, swfw::defineButton2Records(2, false, {{0x0F, 1, 1, 0, 0}}, {})));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 2000, 4000, "btn")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        push "btn"
        getvariable
        push "onRelease"
        function -
            push "this"
            getvariable
            push "_name"
            getmember
            trace
        end
        setmember
        push "btn"
        getvariable
        typeof
        trace
    )"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    EXPECT_EQ(play(m.file()), std::vector<std::string>{"object"});
    host.debugLines.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 105, 205), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 105, 205), 0);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"btn"});
}

} // namespace

namespace {

TEST_F(ScriptTest, ClipWithButtonHandlersActsAsAButton)
{
    // A clip of a square at (100,200) px named "c", its frames labelled "_up" and "_down",
    // with press and release handlers assigned by the frame script.
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(1, 1)));
    m.add(swfw::tag(39,
        swfw::defineSprite(3, 2,
            join({swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0)),
                swfw::tag(43, swfw::frameLabel("_up")),
                swfw::tag(12, swfw::doAction(swfw::actions("stop"))), swfw::showFrame(),
                swfw::tag(43, swfw::frameLabel("_down")), swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2At(3, 1, 2000, 4000, "c")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        push "c"
        getvariable
        push "onPress"
        function -
            push "press "
            push "this"
            getvariable
            push "_name"
            getmember
            add2
            trace
        end
        setmember
        push "c"
        getvariable
        push "onRelease"
        function -
            push "release "
            push "this"
            getvariable
            push "_currentframe"
            getmember
            add2
            trace
        end
        setmember
    )"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    host.debugLines.clear();
    // Outside the clip nothing reacts; on it the press runs and the clip shows "_down".
    EXPECT_EQ(hn_player_mouse_press(player, 5, 5), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 5, 5), 0);
    step();
    EXPECT_TRUE(traces().empty());
    EXPECT_EQ(hn_player_mouse_press(player, 105, 205), 0);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"press c"});
    host.debugLines.clear();
    EXPECT_EQ(hn_player_mouse_release(player, 105, 205), 0);
    step();
    // Released over the clip: the over state has no label of its own, so frame 2 stays.
    EXPECT_EQ(traces(), std::vector<std::string>{"release 2"});
}

TEST_F(ScriptTest, ClipButtonTakesThePointerThroughItsHitAreaClip)
{
    // "c" at (100,200) px presses through "h" at (10,10) px, which is hidden.
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(1, 1)));
    m.add(swfw::tag(39,
        swfw::defineSprite(3, 1,
            join({swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0)), swfw::showFrame(),
                swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2At(3, 1, 2000, 4000, "c")));
    m.add(swfw::tag(26, swfw::placeObject2At(3, 2, 200, 200, "h")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        push "c"
        getvariable
        push "onPress"
        function -
            push "press"
            trace
        end
        setmember
        push "c"
        getvariable
        push "hitArea", "h"
        getvariable
        setmember
        push "h"
        getvariable
        push "_visible", false
        setmember
    )"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    host.debugLines.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 105, 205), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 105, 205), 0);
    step();
    EXPECT_TRUE(traces().empty());
    EXPECT_EQ(hn_player_mouse_press(player, 15, 15), 0);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"press"});
}

TEST_F(ScriptTest, QueuesHoldAtMost2048EntriesAndDiscardingRunsNothing)
{
    run("push \"calls\", 0\nsetvariable\nfunction f\npush \"calls\", \"calls\"\ngetvariable\n"
        "increment\nsetvariable\nend\n");
    YLActionQueue& q = player->core->mainQueue;
    YLDisplayNode* rootNode = root()->node;
    int added = 0;
    while (q.addFunc(rootNode, "f") != nullptr && added < 5000)
        ++added;
    EXPECT_EQ(added, 2048);
    q.runOne(1); // discarded: the call does not run
    EXPECT_NE(q.addFunc(rootNode, "f"), nullptr);
    q.runAction(0);
    EXPECT_EQ(variable("calls"), "2048");
}

} // namespace

namespace {

TEST_F(ScriptTest, ReplacedPrototypesOfBuiltInClassesStayUsable)
{
    const auto lines = run(R"(
        push "Array"
        getvariable
        push "prototype", null
        setmember
        push "Object"
        getvariable
        push "prototype", null
        setmember
        push 1, 2, 2
        initarray
        push "length"
        getmember
        trace
        push 0
        initobject
        typeof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"2", "object"}));
    player->vm.gcRequested = 1;
    player->vm.tryGC();
    EXPECT_EQ(runNow("push 3, 1\ninitarray\npush \"length\"\ngetmember\ntrace"),
        std::vector<std::string>{"1"});
}

} // namespace

namespace {

TEST_F(ScriptTest, ConstructorLinksOutliveTheirFunctions)
{
    // The prototype of a function that is gone, and an object whose constructor was a
    // temporary object, still answer their constructor safely.
    const auto lines = run(R"(
        function F
        end
        push "p", "F"
        getvariable
        push "prototype"
        getmember
        setvariable
        push "F", undefined
        setvariable
        push "p"
        getvariable
        push "constructor"
        getmember
        typeof
        trace
        push "o", 0
        initobject
        setvariable
        push "o"
        getvariable
        push "constructor", 0
        initobject
        setmember
        push "o"
        getvariable
        push "constructor"
        getmember
        typeof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"undefined", "object"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, FunctionsOfRemovedClipsRunNothing)
{
    // A function defined inside a clip made by script, kept in _global after the clip goes.
    play(clipMovie(""));
    step();
    const auto lines = runNow(R"(
        push 5, "copy", 2, "a"
        getvariable
        push "duplicateMovieClip"
        callmethod
        pop
        push "copy"
        settarget2
        function inner
            push "inside"
            trace
        end
        push ""
        settarget2
        push "_global"
        getvariable
        push "kept", "copy.inner"
        getvariable
        setmember
        push 0, "copy"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
        push 0, "kept"
        callfunction
        typeof
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"undefined"});
    player->vm.gcRequested = 1;
    player->vm.tryGC();
    EXPECT_EQ(runNow("push 0, \"kept\"\ncallfunction\ntypeof\ntrace"),
        std::vector<std::string>{"undefined"});
}

} // namespace

namespace {

// PlaceObject2 of a character at a depth with a name and onClipEvent handlers (version 6
// and later form: 32-bit event flags).
swfw::Bytes placeWithClipActions(uint16_t id, uint16_t depth, const std::string& name,
    const std::vector<std::pair<uint32_t, swfw::Bytes>>& handlers)
{
    swfw::ByteWriter w;
    w.u8(0x02 | 0x20 | 0x80).u16(depth).u16(id).text(name);
    uint32_t all = 0;
    for (const auto& h : handlers)
        all |= h.first;
    w.u16(0).u32(all);
    for (const auto& h : handlers) {
        const swfw::Bytes actions = swfw::doAction(h.second);
        w.u32(h.first).u32(static_cast<uint32_t>(actions.size())).raw(actions);
    }
    w.u32(0);
    return swfw::tag(26, w.bytes);
}

TEST_F(ScriptTest, ClipEventHandlersOfThePlacingRecord)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(swfw::tag(39, swfw::defineSprite(1, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(placeWithClipActions(1, 1, "c",
        {{0x1,
             swfw::actions("push \"load \"\npush \"this\"\ngetvariable\npush \"_name\"\n"
                           "getmember\nadd2\ntrace")},
            {0x2,
                swfw::actions("push \"_root.frames\", \"_root.frames\"\ngetvariable\n"
                              "increment\nsetvariable")},
            {0x10, swfw::actions("push \"down\"\ntrace")}}));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"frames\", 0\nsetvariable"))));
    m.add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::endTag());
    // The frame that places the clip runs its first frame: its load event, no enter-frame yet.
    EXPECT_EQ(play(m.file()), std::vector<std::string>{"load c"});
    EXPECT_EQ(variable("frames"), "0");
    step(); // later steps: one enter-frame event each
    step();
    EXPECT_EQ(variable("frames"), "2");
    host.debugLines.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"down"});
}

// A clip of one frame that has shown it does not start playing again: Play, the play bit of a
// frame jump, play and gotoAndPlay leave it stopped, so its frame actions do not run again.
TEST_F(ScriptTest, OneFrameClipsThatShowedTheirFrameStayStopped)
{
    const char* const starts[] = {
        "settarget \"c\"\nplay\nsettarget \"\"",
        "push \"c:1\"\ngotoframe2 1",
        "push 0, \"c\"\ngetvariable\npush \"play\"\ncallmethod\npop",
        "push 1, 1, \"c\"\ngetvariable\npush \"gotoAndPlay\"\ncallmethod\npop",
    };
    for (const char* start : starts) {
        swfw::Movie m;
        m.version = 7;
        m.frameCount = 3;
        m.add(swfw::tag(39,
            swfw::defineSprite(1, 1,
                join({swfw::tag(12, swfw::doAction(swfw::actions("push \"tick\"\ntrace"))),
                    swfw::showFrame(), swfw::endTag()}))));
        m.add(swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0, "c"))).add(swfw::showFrame());
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(start)))).add(swfw::showFrame());
        m.add(swfw::tag(12, swfw::doAction(swfw::actions("stop")))).add(swfw::showFrame());
        m.add(swfw::endTag());
        play(m.file());
        for (int i = 0; i < 4; ++i)
            step();
        EXPECT_EQ(traces(), std::vector<std::string>{"tick"}) << start;
        hn_player_close(player);
    }
}

// The load event calls a clip's onLoad unless the clip is a plain child: no onClipEvent
// handlers, the MovieClip class and a parent.
TEST_F(ScriptTest, PlainChildClipsAreNotToldOfTheirLoad)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(swfw::tag(39, swfw::defineSprite(1, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        push "MovieClip"
        getvariable
        push "prototype"
        getmember
        push "onLoad"
        function -
            push "load "
            push "this"
            getvariable
            push "_name"
            getmember
            add2
            trace
        end
        setmember
    )"))));
    m.add(swfw::showFrame());
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0, "plain")));
    m.add(placeWithClipActions(1, 2, "handled", {{0x2, swfw::actions("push 0\npop")}}));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("stop"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    step();
    // The root (no parent) and the clip with handlers hear it; the plain child does not.
    EXPECT_EQ(traces(), (std::vector<std::string>{"load ", "load handled"}));
}

// A duplicate takes the source's onClipEvent handlers, scroll rectangle and scale-9 grid, and
// the init object's members.
TEST_F(ScriptTest, DuplicatesCarryHandlersRectanglesAndTheInitObject)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(39, swfw::defineSprite(1, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(placeWithClipActions(1, 1, "c",
        {{0x1,
            swfw::actions("push \"load \"\npush \"this\"\ngetvariable\npush \"_name\"\n"
                          "getmember\nadd2\ntrace")}}));
    m.add(swfw::showFrame()).add(swfw::endTag());
    EXPECT_EQ(play(m.file()), std::vector<std::string>{"load c"});
    const std::string rectangle = "push 4, 3, 2, 1, 4, \"flash\"\ngetvariable\npush \"geom\"\n"
                                  "getmember\npush \"Rectangle\"\nnewmethod\n";
    const std::string c = "push \"c\"\ngetvariable\n", d = "push \"d\"\ngetvariable\n";
    EXPECT_EQ(
        runNow(c + "push \"scrollRect\"\n" + rectangle + "setmember\n" + c + "push \"scale9Grid\"\n"
            + rectangle + "setmember\n" + "push \"v\", 7, 1\ninitobject\npush 5, \"d\", 3\n" + c
            + "push \"duplicateMovieClip\"\ncallmethod\ntrace\n" + d
            + "push \"v\"\ngetmember\ntrace\n" + d + "push \"scrollRect\"\ngetmember\ntrace\n" + d
            + "push \"scale9Grid\"\ngetmember\ntrace\n"),
        (std::vector<std::string>{
            "_level0.d", "7", "(x=1, y=2, w=3, h=4)", "(x=1, y=2, w=3, h=4)"}));
    host.debugLines.clear();
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"load d"});
}

} // namespace

namespace {

TEST_F(ScriptTest, ClipsMadeMovedAndMeasuredByScript)
{
    // Clip "a" at (10,20) px shows a 20 px square (shape 3).
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(3, 1, 400)));
    m.add(swfw::tag(39,
        swfw::defineSprite(2, 1,
            join({swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0)), swfw::showFrame(),
                swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 200, 400, "a")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    step();
    const auto lines = runNow(R"(
        push 3, "e", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        push "_name"
        getmember
        trace
        push 3, 1, "_root"
        getvariable
        push "getInstanceAtDepth"
        callmethod
        push "_name"
        getmember
        trace
        push 7, 1, "e"
        getvariable
        push "swapDepths"
        callmethod
        pop
        push 0, "e"
        getvariable
        push "getDepth"
        callmethod
        trace
        push "_root"
        getvariable
        push 1, "a"
        getvariable
        push "getBounds"
        callmethod
        storeregister 1
        pop
        push r:1
        push "xMin"
        getmember
        push r:1
        push "yMax"
        getmember
        stringadd
        trace
        push "y", 1, "x", 2, 2
        initobject
        storeregister 2
        push 1, "a"
        getvariable
        push "localToGlobal"
        callmethod
        pop
        push r:2
        push "x"
        getmember
        push r:2
        push "y"
        getmember
        stringadd
        trace
        push 25, 15, 2, "a"
        getvariable
        push "hitTest"
        callmethod
        trace
        push 5, 15, 2, "a"
        getvariable
        push "hitTest"
        callmethod
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"e", "e", "7", "1040", "1221", "true", "false"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, RegisteredClassesConstructTheirClips)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(39, swfw::defineSprite(2, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(56, swfw::ByteWriter().u16(1).u16(2).text("Ball").bytes));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    runNow(R"(
        function Ball
            push "made "
            push "this"
            getvariable
            push "_name"
            getmember
            add2
            trace
        end
        push "Ball"
        getvariable
        push "prototype"
        getmember
        push "hit"
        function -
            push "hit"
            return
        end
        setmember
        push "Ball"
        getvariable
        push "Ball", 2, "Object"
        getvariable
        push "registerClass"
        callmethod
        trace
        push 1, "b1", "Ball", 3, "_root"
        getvariable
        push "attachMovie"
        callmethod
        pop
    )");
    step();
    EXPECT_EQ(traces(), (std::vector<std::string>{"true", "made b1"}));
    EXPECT_EQ(runNow("push 0, \"b1\"\ngetvariable\npush \"hit\"\ncallmethod\ntrace\n"
                     "push \"b1\"\ngetvariable\npush \"Ball\"\ngetvariable\ninstanceof\ntrace"),
        (std::vector<std::string>{"hit", "true"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, TextFieldsShowTheirVariables)
{
    std::vector<uint16_t> codes;
    for (uint16_t c = ' '; c <= 'z'; ++c)
        codes.push_back(c);
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)));
    m.add(swfw::tag(37, swfw::defineEditText(2, 1, "score", "none")));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "field")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    auto fieldText = [&] {
        step();
        const HNDrawItem* items = nullptr;
        uint32_t count = 0;
        if (hn_player_get_draw_list(player, &items, &count) != 0)
            return std::string("<no draw list>");
        for (uint32_t i = 0; i < count; ++i)
            if (items[i].characterId == 2)
                return std::string(items[i].text);
        return std::string("<no field>");
    };
    play(m.file());
    // The variable takes the field's initial text; assignments show in the field.
    EXPECT_EQ(variable("score"), "none");
    runNow("push \"score\", 42\nsetvariable");
    EXPECT_EQ(fieldText(), "42");
    runNow("push \"_root\"\ngetvariable\npush \"score\", \"high\"\nsetmember");
    EXPECT_EQ(fieldText(), "high");
    runNow("push \"score\"\ndelete2\npop\npush \"score\", 7\nsetvariable");
    EXPECT_EQ(fieldText(), "high");
}

} // namespace

namespace {

TEST_F(ScriptTest, ObjectsHeldOutsideTheMachineAreReportedAtShutDown)
{
    run("push 7, 8, 2\ninitarray\nstoreregister 1\npop\n");
    // Something outside the machine keeps an array alive past the shut-down.
    HNObjectArray* kept = HNObjectArray_new(2, &player->vm);
    ASSERT_NE(kept, nullptr);
    HNObject* bitmap = HNObjectBitmapData_new(3, 2, 0xFF000000u, 0, player);
    ASSERT_NE(bitmap, nullptr);
    // Closing clears the abort afterwards: the reason is read when the host hears of it.
    int32_t reason = 0;
    host.onNotify = [&](int32_t notification) {
        if (notification == kHNNotifyAborted)
            reason = player->abortReason;
    };
    hn_player_close(player);
    host.onNotify = nullptr;
    EXPECT_EQ(reason, kHNAbortObjectsLeft);
    // Newest first, each with what it is.
    std::vector<std::string> leaks;
    for (const auto& [level, line] : host.leveledDebugLines)
        if (line.rfind("Object Leak (0x", 0) == 0) {
            leaks.push_back(line.substr(line.find(')')));
            EXPECT_EQ(level, 32) << line;
        }
    EXPECT_EQ(leaks,
        (std::vector<std::string>{") : BitmapData of width=3, height=2", ") : Array of length=2"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, UnloadHandlersRunBeforeTheClipLeaves)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(swfw::tag(39, swfw::defineSprite(1, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(placeWithClipActions(1, 1, "c",
        {{0x4,
            swfw::actions("push \"bye \"\npush \"this\"\ngetvariable\npush \"_name\"\n"
                          "getmember\nadd2\ntrace")}}));
    m.add(swfw::showFrame());
    m.add(swfw::tag(28, swfw::removeObject2(1)));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("stop"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    step();
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"bye c"});
    EXPECT_EQ(player->core->display.root->firstChild->firstChild, nullptr);
}

// The phone's call and stored-message services of the older callback table, as a host gives
// them.
void hostGetSMF(HNPlayer*, const char* request, char* answer)
{
    if (std::strcmp(request, "box") == 0)
        std::strcpy(answer, "count=3&empty=&from=ann&last=x");
}
void hostGetCall(
    HNPlayer*, char* sent, uint16_t* sentCount, char* received, uint16_t* receivedCount)
{
    std::strcpy(sent, "0123");
    *sentCount = 2;
    std::strcpy(received, "987");
    *receivedCount = 65535;
}

class FSCommandTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        hn_player_delete(player);
        host.older.entries[kHNCBGetSMF] = reinterpret_cast<vzHALSpare>(hostGetSMF);
        host.older.entries[kHNCBGetCall] = reinterpret_cast<vzHALSpare>(hostGetCall);
        void* block = host.table()->memory->allocate(&host, 4u << 20);
        ASSERT_NE(block, nullptr);
        player = vzCore_newCommon(&host, 4u << 20, block, false, &host.older, host.table());
        ASSERT_NE(player, nullptr);
    }
};

// The runtime's own fscommands for calls, stored messages, the default button and cancelled
// downloads answer here; none reaches the host's fscommand entry.
TEST_F(FSCommandTest, CallsMessagesDefaultButtonAndCancelledDownloads)
{
    run(R"(
        geturl "FSCommand:getCall" ""
        geturl "FSCommand:getSMF" "box"
        push "field", 3, 20, 0, 0, 1, "t", 6, "_root"
        getvariable
        push "createTextField"
        callmethod
        pop
        push "t"
        getvariable
        push "type", "input"
        setmember
        geturl "FSCommand:setDefaultButton" "_root"
    )");
    EXPECT_TRUE(host.fsCommands.empty());
    EXPECT_EQ(variable("HN_CallSendNum"), "0123");
    EXPECT_EQ(variable("HN_CallSendCnt"), "2");
    EXPECT_EQ(variable("HN_CallReNum"), "987");
    EXPECT_EQ(variable("HN_CallReCnt"), "65535");
    EXPECT_EQ(variable("box_count"), "3");
    EXPECT_EQ(variable("box_from"), "ann");
    EXPECT_EQ(variable("box_empty"), "<none>");
    EXPECT_EQ(variable("box_last"), "<none>");
    HNProgram* field = hn_program_get_by_path(root(), "t");
    ASSERT_TRUE(field != nullptr && field->node != nullptr);
    EXPECT_EQ(player->core->focus.focus, field->node);
    // A load waiting for the next frame is cancelled.
    runNow("push \"http://h.invalid/v.txt\", 1, \"_root\"\ngetvariable\n"
           "push \"loadVariables\"\ncallmethod\npop\n");
    ASSERT_NE(player->core->downloads, nullptr);
    runNow("geturl \"FSCommand:cancelDownload\" \"\"\n"
           "geturl \"FSCommand:setDefaultButton\" \"nothing\"\n");
    EXPECT_EQ(player->core->downloads, nullptr);
    EXPECT_EQ(player->core->focus.focus, nullptr);
    EXPECT_TRUE(host.fsCommands.empty());
}

} // namespace

// Clips, buttons and fields placed without a name are named by their character and depth.
TEST_F(ScriptTest, UnnamedClipsAreNamedByCharacterAndDepth)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(39, swfw::defineSprite(12, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2(12, 3)));
    m.add(swfw::showFrame());
    m.add(swfw::endTag());
    play(m.file());
    step();
    EXPECT_EQ(runNow(R"(
        push "mc12_3", 13
        getproperty
        trace
    )"),
        (std::vector<std::string>{"mc12_3"}));
}

// A clip a script has scaled or turned is marked as moved by script (the timeline then leaves
// its transform alone), and its matrix is rebuilt from the kept scale and rotation.
TEST_F(ScriptTest, ScriptScaleAndRotationMarkTheClipMovedByScript)
{
    struct Case {
        const char* property;
        int32_t a, b;
    } cases[] = {{"_rotation", 0, 0x10000}, {"_xscale", 0xE666, 0}};
    for (const Case& c : cases) {
        play(clipMovie(
            std::string("push \"a\"\ngetvariable\npush \"") + c.property + "\", 90\nsetmember\n"));
        YLDisplayNode* a = player->core->display.root->firstChild->firstChild;
        ASSERT_NE(a, nullptr) << c.property;
        EXPECT_TRUE(a->transformFlags & kHNNodeScriptMoved) << c.property;
        EXPECT_EQ(a->matrix.a, c.a) << c.property;
        EXPECT_EQ(a->matrix.b, c.b) << c.property;
    }
}

// Every content gets built-in objects of its own: what one content's script changes in the
// classes and packages (a prototype's method replaced, a member added to a prototype and to a
// package class) is seen neither by another player alive beside it nor by the next content
// the same player opens.
TEST_F(ScriptTest, BuiltInObjectsAreEachContentsOwn)
{
    const std::string change = R"(
        push "Array"
        getvariable
        push "prototype"
        getmember
        push "push", "changed"
        setmember
        push "String"
        getvariable
        push "prototype"
        getmember
        push "added", 1
        setmember
        push "vz3d"
        getvariable
        push "geom"
        getmember
        push "Vector3"
        getmember
        push "prototype"
        getmember
        push "dot", 5
        setmember
    )";
    const std::string probe = R"(
        push "Array"
        getvariable
        push "prototype"
        getmember
        push "push"
        getmember
        typeof
        trace
        push "String"
        getvariable
        push "prototype"
        getmember
        push "added"
        getmember
        typeof
        trace
        push "vz3d"
        getvariable
        push "geom"
        getmember
        push "Vector3"
        getmember
        push "prototype"
        getmember
        push "dot"
        getmember
        typeof
        trace
    )";
    const std::vector<std::string> original{"function", "undefined", "function"};
    EXPECT_EQ(run(change + probe), (std::vector<std::string>{"string", "number", "number"}));

    // A second player on a host of its own, alive beside the first one.
    TestHost otherHost;
    otherHost.tickStep = 0;
    HNPlayer* other = vzCore_new(4u << 20, &otherHost, otherHost.table());
    ASSERT_NE(other, nullptr);
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(probe))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes file = m.file();
    EXPECT_EQ(
        hn_player_open_buffer(other, file.data(), static_cast<uint32_t>(file.size()), false), 0);
    otherHost.ticks += 100;
    (void)hn_player_process(other);
    std::vector<std::string> seenBeside;
    for (const std::string& line : otherHost.debugLines)
        if (line.rfind("<Trace> ", 0) == 0)
            seenBeside.push_back(line.substr(8));
    hn_player_delete(other);
    EXPECT_TRUE(otherHost.liveBlocks.empty());
    EXPECT_EQ(seenBeside, original);

    // The first player's next content.
    EXPECT_EQ(run(probe), original);
}
