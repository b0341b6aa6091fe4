// The player driven through the embedding interface alone, as a host drives it: frame timing
// on the host timer, what each frame would draw, pointer and key input reaching buttons and
// focus, the re-entrancy rule, the drawing protocol and the view transforms.
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback_fixture.h"

namespace {

using swfw::Bytes;
using swfw::tag;

constexpr uint32_t kFrame = 50; // 20 frames per second

// A 400-twip square (shape 1) placed at (100, 200) twips, moved in frame 1 and removed in
// frame 2 of a three-frame movie on a 4800 x 6400 stage.
Bytes movingSquare()
{
    return movieOfFrames(
        {{tag(26, swfw::placeObject2At(1, 1, 100, 200))},
            {tag(26, swfw::placeObject2Move(1, 2000, 200))}, {tag(28, swfw::removeObject2(1))}},
        6, 20 << 8, {tag(2, swfw::defineShape(1))});
}

TEST_F(PlaybackTest, FramesRunAtTheContentRateAndReportWhatTheyDraw)
{
    ASSERT_EQ(open(movingSquare()), 0);
    EXPECT_EQ(vzCore_getContentFrameRate(player), 20);
    EXPECT_EQ(hn_player_get_main_frame_count(player), 3);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(host.lastTimer, kFrame);
    // The stage fills the 240 x 320 canvas: a twip is a twentieth of a pixel.
    std::vector<HNDrawItem> items = drawList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].characterId, 1);
    EXPECT_EQ(items[0].depthPath[0], 0); // the level
    EXPECT_EQ(items[0].depthPath[1], 1);
    EXPECT_EQ(items[0].deviceBounds.xmin, 5);
    EXPECT_EQ(items[0].deviceBounds.ymin, 10);
    EXPECT_EQ(items[0].deviceBounds.xmax, 25);
    EXPECT_EQ(items[0].deviceBounds.ymax, 30);
    ASSERT_FALSE(host.refreshes.empty());
    EXPECT_EQ(host.refreshes.back().xmax, 240);

    // Steps every 10 ms advance the timeline every fifth step.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(step(10), 0);
        EXPECT_EQ(hn_player_get_main_current_frame(player), 0);
        EXPECT_EQ(host.lastTimer, kFrame - 10u * (i + 1));
    }
    ASSERT_EQ(step(10), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 1);
    items = drawList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].deviceBounds.xmin, 100);
    EXPECT_EQ(items[0].deviceBounds.xmax, 120);

    // A step 120 ms late runs one frame only; the frame clock moves by one interval.
    ASSERT_EQ(step(120), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 2);
    EXPECT_TRUE(drawList().empty());
    EXPECT_EQ(host.lastTimer, 1u);
}

TEST_F(PlaybackTest, EventsBeforeTheFirstStepAreIgnored)
{
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 0, 0))}}, 6, 20 << 8,
                  {tag(2, swfw::defineShape(1)),
                      tag(34,
                          swfw::defineButton2Records(
                              5, false, {{0x0F, 1, 1, 0, 0}}, {{0x0004, {0x0C}}}))})),
        0);
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    EXPECT_EQ(hn_player_key_down(player, kTelvaneEnter), 0);
    const char* args[] = {"hello"};
    EXPECT_EQ(vzCore_sendEvent(player, 1, args), 0);
    EXPECT_TRUE(script.empty());
    // A canvas reset waits for the first step too: the host's canvas is not read.
    int canvasGets = 0;
    host.onCanvasGet = [&](HNCanvas*) { ++canvasGets; };
    EXPECT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(canvasGets, 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(canvasGets, 1);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateUp);
}

TEST_F(PlaybackTest, NestedProcessFromAHostCallbackIsRefused)
{
    ASSERT_EQ(open(movingSquare()), 0);
    int32_t nested = 0;
    host.onSetTimer = [&] { nested = vzCore_process(player); };
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(nested, kHNErrReentered);
}

// Four buttons around a centre one, each a 400-twip hit square:
//   centre (2000, 2000), right (3000, 2000), also right but further (4000, 2000),
//   up-left and three times as far sideways as up (1100, 1700), down (2000, 3000).
Bytes fiveButtons()
{
    const Bytes button = tag(34, swfw::defineButton2Records(5, false, {{0x0F, 1, 1, 0, 0}}, {}));
    return movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 2000, 2000)),
                             tag(26, swfw::placeObject2At(5, 2, 3000, 2000)),
                             tag(26, swfw::placeObject2At(5, 3, 4000, 2000)),
                             tag(26, swfw::placeObject2At(5, 4, 1100, 1700)),
                             tag(26, swfw::placeObject2At(5, 5, 2000, 3000))}},
        6, 20 << 8, {tag(2, swfw::defineShape(1)), button});
}

TEST_F(PlaybackTest, ArrowKeysMoveTheFocusToTheNearestButtonInTheirCone)
{
    ASSERT_EQ(open(fiveButtons()), 0);
    ASSERT_EQ(step(0), 0);
    HNCoreFocus& focus = player->core->focus;
    // Nothing focused: an arrow focuses the first button in walk order.
    EXPECT_EQ(hn_player_key_down(player, kTelvaneDown), 0);
    ASSERT_NE(focus.focus, nullptr);
    EXPECT_EQ(focus.focus->depth, 1);
    EXPECT_EQ(focus.focus->state, kHNStateOver);
    EXPECT_EQ(focus.focusMark, 1);
    struct Move {
        uint8_t key;
        uint16_t depth;
        int32_t answer; // 1: the key moved nothing and is left to the host
    };
    const Move moves[] = {
        {kTelvaneRight, 2, 0}, // the nearer of the two to the right
        {kTelvaneLeft, 1, 0},
        {kTelvaneUp, 1, 1}, // up and three times as far sideways: outside the cone
        {kTelvaneDown, 5, 0},
        {kTelvaneDown, 5, 1},
    };
    for (const Move& m : moves) {
        EXPECT_EQ(hn_player_key_down(player, m.key), m.answer) << int(m.key);
        ASSERT_NE(focus.focus, nullptr);
        EXPECT_EQ(focus.focus->depth, m.depth) << int(m.key);
        EXPECT_EQ(hn_player_key_up(player, m.key), 0);
    }
    // Enter presses and releases the focused button.
    EXPECT_EQ(hn_player_key_down(player, kTelvaneEnter), 0);
    EXPECT_EQ(focus.focus->state, kHNStateDown);
    EXPECT_EQ(hn_player_key_up(player, kTelvaneEnter), 0);
    EXPECT_EQ(focus.focus->state, kHNStateOver);
    // Pressing a button that is not a text field drops the keyboard focus.
    EXPECT_EQ(hn_player_mouse_press(player, 160, 100), 0);
    EXPECT_EQ(focus.focus, nullptr);
}

TEST_F(PlaybackTest, EqualDistancesKeepTheFirstButtonInWalkOrder)
{
    const Bytes button = tag(34, swfw::defineButton2Records(5, false, {{0x0F, 1, 1, 0, 0}}, {}));
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 2000, 2000)),
                                     tag(26, swfw::placeObject2At(5, 2, 3000, 1500)),
                                     tag(26, swfw::placeObject2At(5, 3, 3000, 2500))}},
                  6, 20 << 8, {tag(2, swfw::defineShape(1)), button})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_key_down(player, kTelvaneDown), 0);
    EXPECT_EQ(hn_player_key_down(player, kTelvaneRight), 0);
    EXPECT_EQ(player->core->focus.focus->depth, 2);
}

TEST_F(PlaybackTest, TooDeepDisplayTreeStopsThePlayer)
{
    // Sprites 10..49, each placing the next: 40 nested clips under the level root.
    std::vector<Bytes> definitions{tag(2, swfw::defineShape(1))};
    definitions.push_back(tag(39,
        swfw::defineSprite(49, 1, spriteFrames({{tag(26, swfw::placeObject2At(1, 1, 0, 0))}}))));
    for (uint16_t id = 48; id >= 10; --id)
        definitions.push_back(tag(39,
            swfw::defineSprite(id, 1,
                spriteFrames(
                    {{tag(26, swfw::placeObject2At(static_cast<uint16_t>(id + 1), 1, 0, 0))}}))));
    ASSERT_EQ(open(movieOfFrames(
                  {{tag(26, swfw::placeObject2At(10, 1, 0, 0))}}, 6, 20 << 8, definitions)),
        0);
    // Each clip shows its first frame in the frame that places it, so the first frame builds
    // the whole tree; its change walk reaches the 32nd level and stops the player.
    EXPECT_EQ(step(kFrame), -1);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -1);
}

TEST_F(PlaybackTest, ASpriteThatPlacesItselfStopsThePlayer)
{
    // Sprite 10's only frame places sprite 10: placing runs each first frame at once, and the
    // nesting goes no deeper than the tree walks take before the change walk stops the player.
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(10, 1, 0, 0))}}, 6, 20 << 8,
                  {tag(39,
                      swfw::defineSprite(
                          10, 1, spriteFrames({{tag(26, swfw::placeObject2At(10, 1, 0, 0))}})))})),
        0);
    EXPECT_EQ(step(kFrame), -1);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -1);
}

TEST_F(PlaybackTest, InputCallsCheckTheirArguments)
{
    ASSERT_EQ(open(fiveButtons()), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press_multi(player, 1, 1, 5), -1);
    EXPECT_EQ(hn_player_mouse_release_multi(player, 1, 1, 5), -1);
    EXPECT_EQ(hn_player_mouse_move_multi(player, 1, 1, 5), -1);
    EXPECT_EQ(hn_player_mouse_wheel_multi(player, 1, 1, 3, 5), -1);
    EXPECT_EQ(hn_player_mouse_leave_multi(player, 5), -1);
    EXPECT_EQ(hn_player_mouse_press_multi(nullptr, 1, 1, 0), kHNErrNoPlayer);
    EXPECT_EQ(hn_player_key_down(player, kTelvaneNone), 0);
    EXPECT_EQ(player->lastKey, 0);
    // A move to the recorded position sends nothing.
    EXPECT_EQ(hn_player_mouse_move(player, 110, 110), 0);
    script.clear();
    EXPECT_EQ(hn_player_mouse_move(player, 110, 110), 0);
    EXPECT_TRUE(script.empty());

    // A release while paused answers -5 but lets go of the pointer and the focused button.
    EXPECT_EQ(hn_player_mouse_press(player, 110, 110), 0); // inside button 1 (100 to 120)
    ASSERT_EQ(child(rootClip(), 1)->state, kHNStateDown);
    player->core->focus.setKeyboardFocus(child(rootClip(), 1), true);
    EXPECT_EQ(hn_player_pause(player), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 110, 110), kHNErrNotPlaying);
    EXPECT_EQ(player->core->focus.pressed[0], 0);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateOver);
}

TEST_F(PlaybackTest, AllKeysUpReleasesHeldKeysAndThePointer)
{
    ASSERT_EQ(open(fiveButtons()), 0);
    ASSERT_EQ(step(0), 0);
    player->keyState[209] = 1; // right shift held alone
    EXPECT_EQ(hn_player_key_down(player, 'a'), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 100, 100), 0);
    EXPECT_EQ(hn_player_all_keys_up(player, 0), 0);
    EXPECT_EQ(player->keyState[static_cast<unsigned char>('a')], 0);
    EXPECT_EQ(player->keyState[208], 0);
    EXPECT_EQ(player->keyState[209], 0);
    EXPECT_EQ(player->lastKey, 209);
    EXPECT_EQ(player->core->focus.pressed[0], 0);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateUp);
}

// A pause leaves the whole canvas to be drawn again: the first step after play redraws and
// refreshes all of it, although nothing on stage changed.
TEST_F(PlaybackTest, TheStepAfterAPauseRedrawsTheWholeCanvas)
{
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(1, 1, 100, 200))}}, 6, 20 << 8,
                  {tag(2, swfw::defineShape(1))})),
        0);
    ASSERT_EQ(step(0), 0);
    host.refreshes.clear();
    ASSERT_EQ(step(kFrame), 0);
    ASSERT_TRUE(host.refreshes.empty()); // a still stage refreshes nothing
    ASSERT_EQ(hn_player_pause(player), 0);
    ASSERT_EQ(hn_player_play(player), 0);
    ASSERT_EQ(step(kFrame), 0);
    ASSERT_EQ(host.refreshes.size(), 1u);
    const YLRect& r = host.refreshes[0];
    EXPECT_EQ((std::vector<int32_t>{r.xmin, r.ymin, r.xmax, r.ymax}),
        (std::vector<int32_t>{0, 0, 240, 320}));
}

TEST_F(PlaybackTest, SettingTheQualityRedrawsTheWholeStageAtOnce)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    host.refreshes.clear();
    ASSERT_EQ(hn_player_set_quality(player, 1), 0);
    ASSERT_EQ(host.refreshes.size(), 1u);
    EXPECT_EQ(host.refreshes[0].xmax, 240);
    EXPECT_EQ(host.refreshes[0].ymax, 320);
    EXPECT_EQ(hn_player_get_quality(player), 1);
}

TEST_F(PlaybackTest, TwoPhaseDrawingRefreshesFirstAndDrawsOnRequest)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(hn_player_set_config(player, 1), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(host.refreshes.size(), 1u);
    EXPECT_TRUE(drawList().empty()); // published, not drawn
    int32_t count = 0;
    const YLRect* rects = nullptr;
    EXPECT_EQ(vzCore_getDirtyRect(player, &count, &rects), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].xmax, 240);
    EXPECT_EQ(vzCore_draw(player), 0);
    EXPECT_EQ(drawList().size(), 1u);
    EXPECT_EQ(host.refreshes.size(), 1u); // no second refresh
}

// A software frame is drawn between the host's canvas lock and unlock, before the refresh; a
// lock the host refuses skips the frame, which is drawn at the next chance.
TEST_F(PlaybackTest, SoftwareFramesAreDrawnUnderTheCanvasLock)
{
    ASSERT_EQ(open(movingSquare()), 0);
    host.canvasLocks.clear();
    std::vector<size_t> locksAtRefresh;
    host.onCanvasRefresh = [&] { locksAtRefresh.push_back(host.canvasLocks.size()); };
    ASSERT_EQ(step(0), 0);
    ASSERT_EQ(host.canvasLocks, (std::vector<bool>{true, false}));
    EXPECT_EQ(locksAtRefresh, std::vector<size_t>{2}); // unlocked before the refresh
    EXPECT_EQ(drawList().size(), 1u);
    // Refused: nothing drawn or refreshed, and no unlock.
    host.canvasLocks.clear();
    host.refreshes.clear();
    host.canvasLockAnswer = 0;
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    EXPECT_EQ(host.canvasLocks, std::vector<bool>{true});
    EXPECT_TRUE(host.refreshes.empty());
    host.canvasLockAnswer = 1;
    host.canvasLocks.clear();
    ASSERT_EQ(vzCore_draw(player), 0);
    EXPECT_EQ(host.canvasLocks, (std::vector<bool>{true, false}));
    ASSERT_EQ(host.refreshes.size(), 1u);
    EXPECT_EQ(host.refreshes[0].xmax, 240); // what the refused frame would have drawn
}

TEST_F(PlaybackTest, WholeStageRedrawsSetTheExtensionClipAsideAndRestoreIt)
{
    ASSERT_EQ(open(movingSquare()), 0);
    YLRect& clip = player->core->display.extClipRect;
    const YLRect narrow{20, 40, 200, 400};
    clip = narrow;
    std::vector<YLRect> seen; // the clip while the host is asked to refresh
    host.onCanvasRefresh = [&] { seen.push_back(clip); };
    // Before the first step the step runs as it is, under the clip.
    ASSERT_EQ(hn_player_process_and_redraw_all(player), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].xmax, 200);
    const auto expectWhole = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(HNRect_isEmpty(&seen[0]));
        EXPECT_EQ(seen[0].xmax, INT32_MIN);
        EXPECT_EQ(host.refreshes.back().xmax, 240); // the whole canvas
        EXPECT_EQ(host.refreshes.back().ymax, 320);
        EXPECT_EQ(std::memcmp(&clip, &narrow, sizeof clip), 0);
    };
    seen.clear();
    host.ticks += kFrame;
    ASSERT_EQ(hn_player_process_and_redraw_all(player), 0);
    expectWhole("process and redraw all");
    seen.clear();
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    expectWhole("redraw all");
    // A plain step keeps the clip.
    seen.clear();
    host.ticks += kFrame;
    ASSERT_EQ(step(0), 0);
    for (const YLRect& r : seen)
        EXPECT_EQ(r.xmax, 200);
}

TEST_F(PlaybackTest, NarrowDirtyAreasAreReportedEmpty)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    const size_t refreshes = host.refreshes.size();
    const YLRect thin{5, 5, 5, 10};
    EXPECT_EQ(hn_player_redraw(player, &thin), 0);
    int32_t count = 0;
    const YLRect* rects = nullptr;
    ASSERT_EQ(hn_player_get_dirty_rect(player, &count, &rects), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].xmin, 0);
    EXPECT_EQ(rects[0].xmax, 0);
    EXPECT_EQ(rects[0].ymax, 0);
    EXPECT_EQ(host.refreshes.size(), refreshes);
    // One refresh so far counts against the empty entries of the ring.
    EXPECT_FLOAT_EQ(hn_player_get_fps(player), 9000.0f / static_cast<float>(host.ticks));
}

TEST_F(PlaybackTest, ViewTransformsChangeTheDisplayMatrix)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    YLMatrix m{};
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.a, 0x10000 / 20);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(hn_player_zoom_in(player), 0);
    EXPECT_EQ(player->zoom, 0x24000); // 2.25 stored
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.a, 7371); // 2.25 times the stage scale (3276)
    EXPECT_EQ(hn_player_zoom_max(player), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hn_player_zoom_in(player), 0);
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.a, 9828); // at most 3.0
    EXPECT_EQ(hn_player_set_canvas_geometry(player, 0.5f, 0, 0), 0);
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.a, 3276); // at least 1.0
    // The user matrix: a translation of 10.5 pixels moves by its whole part.
    EXPECT_EQ(hn_player_translate(player, 0xA8000, 0), 1);
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.tx, 10);
    EXPECT_EQ(player->zoom, 0x10000);
    EXPECT_EQ(vzCore_resetTransform(player), 0);
    ASSERT_EQ(hn_player_get_display_matrix(player, &m), 0);
    EXPECT_EQ(m.tx, 0);
    // A quarter turn about the origin.
    EXPECT_EQ(hn_player_rotate(player, 90 << 16, 0, 0), 1);
    EXPECT_EQ(player->userMatrix.a, 0);
    EXPECT_EQ(player->userMatrix.b, 0x10000);
    EXPECT_EQ(player->userMatrix.c, -0x10000);
    hn_player_close(player);
    EXPECT_EQ(vzCore_translate(player, 0, 0), -1);
}

TEST_F(PlaybackTest, LeavingFullScreenRestoresTheViewBeforeIt)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_set_canvas_mode(player, 0x100), 0);
    EXPECT_EQ(hn_player_translate(player, 5 << 16, 0), 1);
    const YLRect stage{10, 20, 110, 220};
    EXPECT_EQ(hncb_SetFullScreen(player, 1, &stage), 1);
    EXPECT_TRUE(host.fullScreen);
    EXPECT_EQ(player->canvasMode, 17);
    EXPECT_EQ(player->userMatrix.tx, -10);
    EXPECT_EQ(hncb_SetFullScreen(player, 1, &stage), 0); // already there
    EXPECT_EQ(hncb_SetFullScreen(player, 0, nullptr), 1);
    EXPECT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(player->canvasMode, 0x100);
    EXPECT_EQ(player->userMatrix.tx, 5);
    // A host that refuses leaves the view as it was.
    host.acceptFullScreen = false;
    EXPECT_EQ(hncb_SetFullScreen(player, 1, &stage), 0);
    EXPECT_EQ(player->canvasMode, 0x100);
    EXPECT_EQ(player->savedViewValid, 0);
    // A host that cannot tell its state counts as not in full screen and is asked all the same.
    host.acceptFullScreen = true;
    player->host.canvas.getFullScreen = nullptr;
    host.fullScreenRequests.clear();
    EXPECT_EQ(hncb_SetFullScreen(player, 1, nullptr), 1);
    EXPECT_EQ(host.fullScreenRequests.size(), 1u);
}

TEST_F(PlaybackTest, ContentsByLevelAndTheirDeletion)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    HNCore* core = player->core;
    YLContent* main = core->mainContent;
    // A movie in level 1, and one more in level 0, which goes before the main one.
    auto load = [&](int32_t level) {
        const Bytes bytes = movieOfFrames({{}});
        auto* data
            = static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(bytes.size())));
        std::memcpy(data, bytes.data(), bytes.size());
        YLContent* c = YLContent::createMovie(
            core, level, nullptr, data, static_cast<uint32_t>(bytes.size()), true);
        EXPECT_NE(c, nullptr);
        core->addContent(c);
        return c;
    };
    YLContent* level1 = load(1);
    level1->parse(0);
    ASSERT_FALSE(player->aborted);
    YLContent* second0 = load(0);
    EXPECT_EQ(core->contents, second0);
    EXPECT_EQ(second0->next, main);
    EXPECT_EQ(main->next, level1);
    EXPECT_EQ(childDepths(core->display.root), (std::vector<uint16_t>{0, 1}));

    core->markContentDeletedByLevel(1);
    EXPECT_EQ(childDepths(core->display.root), (std::vector<uint16_t>{0}));
    EXPECT_EQ(main->next, level1); // still listed until the purge
    second0->flags |= 1;
    second0->useCount = 1;                      // in use: kept
    ASSERT_EQ(hn_player_redraw_all(player), 0); // drawing purges as the step does
    EXPECT_EQ(main->next, nullptr);
    EXPECT_EQ(core->contents, second0);
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(main->next, nullptr);
    EXPECT_EQ(core->contents, second0);
    second0->useCount = 0;
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(core->contents, main);
}

TEST_F(PlaybackTest, EmbeddingQueries)
{
    swfw::Movie m;
    m.frameRate = 0x1880; // 24.5
    m.width = 4810;
    m.add(swfw::showFrame()).add(swfw::endTag());
    EXPECT_EQ(vzCore_getContentFrameRate(player), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), -1);
    ASSERT_EQ(open(m.file()), 0);
    EXPECT_EQ(vzCore_getContentFrameRate(player), 24);
    int32_t w = 0, h = 0;
    hn_player_get_movie_size(&w, &h, player);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);
    EXPECT_EQ(hn_player_get_movie_version(player), 6);
    EXPECT_STREQ(hn_player_get_engine_version(), "6.2.6");
    EXPECT_EQ(hn_player_set_language(player, 42), 0);
    EXPECT_STREQ(player->language, "xu");
    EXPECT_EQ(hn_player_set_language(player, 15), 0);
    EXPECT_STREQ(player->language, "zh-CN");
    EXPECT_EQ(hn_player_set_variable(player, "answer", "42"), 0);
    char* value = hn_player_get_variable(player, "answer");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "42");
    hncb_MemFree(player, value);
    // The UTF-16 forms convert through the content's encoding (UTF-8 from version 6).
    EXPECT_EQ(hn_player_set_variable_w(player, "word", u"\u00e9t\u00e9"), 0);
    char* word = hn_player_get_variable(player, "word");
    ASSERT_NE(word, nullptr);
    EXPECT_STREQ(word, "\xc3\xa9t\xc3\xa9");
    hncb_MemFree(player, word);
    char16_t* wide = hn_player_get_variable_w(player, "word");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
    hncb_MemFree(player, wide);
    EXPECT_EQ(hn_player_is_paused(player), 0);
    EXPECT_EQ(hn_player_pause(player), 0);
    EXPECT_EQ(hn_player_is_paused(player), 1);
}

TEST_F(PlaybackTest, VariablesByPathFlashVarsAndRewind)
{
    const Bytes clip = tag(39, swfw::defineSprite(10, 1, spriteFrames({{}})));
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(10, 1, 0, 0, "box"))}, {}, {}}, 6,
                  20 << 8, {clip})),
        0);
    ASSERT_EQ(step(0), 0);
    auto utf8 = [](const char* text) {
        return _vzString{kVZStringUTF8, 0, static_cast<uint16_t>(std::strlen(text)), text};
    };
    // A path through the clip named "box" sets its member; one name sets the root's.
    const _vzString boxPath = utf8("/box:score"), rootPath = utf8("score");
    const _vzString seven = utf8("7"), eight = utf8("8");
    EXPECT_EQ(vzCore_setVariable(player, &boxPath, &seven), 0);
    EXPECT_EQ(vzCore_setVariable(player, &rootPath, &eight), 0);
    YLString* inBox = HNVariablePool_getString(child(rootClip(), 1)->program->members, "score");
    ASSERT_NE(inBox, nullptr);
    EXPECT_STREQ(YLString_text(inBox), "7");
    YLString_unref(inBox);
    // The value comes back as an owned UTF-8 descriptor (version 6 content).
    auto read = [&](const _vzString& path) {
        _vzString value{};
        EXPECT_EQ(vzCore_getVariable(player, &path, &value), 0);
        std::string text;
        if (value.kind == kVZStringUTF8 && value.owned == 1 && value.data != nullptr) {
            text.assign(static_cast<const char*>(value.data), value.length);
            YLMemoryManager::free(const_cast<void*>(value.data));
        }
        return text;
    };
    EXPECT_EQ(read(rootPath), "8");
    // A path that names no clip takes the member on the root clip.
    EXPECT_EQ(read(utf8("nothing.here:score")), "8");

    const _vzString vars = utf8("name=a+b%21&empty=&=skipped");
    EXPECT_EQ(vzCore_setFlashVars(player, &vars), 0);
    char* name = hn_player_get_variable(player, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "a b!");
    hncb_MemFree(player, name);

    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 1);
    EXPECT_EQ(hn_player_rewind(player), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 0);
    EXPECT_EQ(hn_player_get_variable(player, "name"), nullptr); // a fresh start
}

// Content of version 5 keeps its texts in the host code page (Latin-1 here): the host's
// variable calls and flash variables cross it in UTF-8, the UTF-16 forms in UTF-16.
TEST_F(PlaybackTest, OldContentVariablesCrossTheHostCodePage)
{
    struct Latin1 {
        static int32_t toUnits(void*, const char* text, int32_t length, char16_t* out, int32_t* n)
        {
            for (int32_t i = 0; i < length; ++i)
                out[i] = static_cast<uint8_t>(text[i]);
            *n = length;
            return 0;
        }
        static int32_t toBytes(void*, const char16_t* text, int32_t length, char* out, int32_t* n)
        {
            for (int32_t i = 0; i < length; ++i)
                out[i] = static_cast<char>(text[i] < 0x100 ? text[i] : '?');
            *n = length;
            return 0;
        }
    };
    ASSERT_EQ(open(movieOfFrames({{}}, 5)), 0);
    ASSERT_EQ(step(0), 0);
    // Without the host's conversion the UTF-16 form has no answer.
    ASSERT_TRUE(HNVariablePool_assignCString(main()->mainProgram()->members, "word", "caf"));
    EXPECT_EQ(hn_player_get_variable_w(player, "word"), nullptr);
    player->host.unicode.nativeToUTF16 = Latin1::toUnits;
    player->host.unicode.UTF16ToNative = Latin1::toBytes;
    HNVariablePool* pool = main()->mainProgram()->members;
    const auto stored = [&](const char* name) {
        YLString* s = HNVariablePool_getString(pool, name);
        std::string out = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    };
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "word", "caf\xE9"));
    char* read = hn_player_get_variable(player, "word");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, "caf\xC3\xA9");
    hncb_MemFree(player, read);
    char16_t* wide = hn_player_get_variable_w(player, "word");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    hncb_MemFree(player, wide);
    EXPECT_EQ(hn_player_set_variable(player, "set", "\xC3\xA9t\xC3\xA9"), 0);
    EXPECT_EQ(stored("set"), "\xE9t\xE9");
    EXPECT_EQ(hn_player_set_variable_w(player, "wide", u"\u00e0"), 0);
    EXPECT_EQ(stored("wide"), "\xE0");
    EXPECT_EQ(hn_player_set_flashvars(player, "fv=gr\xC3\xBC%DF"), 0);
    EXPECT_EQ(stored("fv"), "gr\xFC\xDF");
}

TEST_F(PlaybackTest, VariablesTheHeapCannotHoldAreReportedAsOutOfMemory)
{
    const std::string big(2u << 20, 'x'); // more than the player's heap and the host allow
    const std::string bigPair = "name=" + big;
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"variable", [&] { return hn_player_set_variable(player, "name", big.c_str()); }},
        {"flash vars", [&] { return hn_player_set_flashvars(player, bigPair.c_str()); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(open(movieOfFrames({{}})), 0) << c.name;
        ASSERT_EQ(step(0), 0) << c.name;
        host.allocLimit = host.allocatedBytes;
        EXPECT_EQ(c.call(), kHNErrNoMemory) << c.name;
        EXPECT_EQ(hn_player_get_aborted_reason(player), kHNErrNoMemory) << c.name;
        host.allocLimit = UINT64_MAX;
        hn_player_close(player);
    }
}

// The drag tests' movie: an empty sprite placed as "box" at depth 1 of a one-frame movie;
// the box once the first frame has run, or null.
class DragTest : public PlaybackTest {
protected:
    YLDisplayNode* openDragBox()
    {
        const Bytes clip = tag(39, swfw::defineSprite(10, 1, spriteFrames({{}})));
        if (open(movieOfFrames(
                {{tag(26, swfw::placeObject2At(10, 1, 0, 0, "box"))}}, 6, 20 << 8, {clip}))
                != 0
            || step(0) != 0)
            return nullptr;
        return child(rootClip(), 1);
    }
};

TEST_F(DragTest, ConstrainedDragStopsAtTheBoundAndWaitsForThePointer)
{
    YLDisplayNode* box = openDragBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(hn_player_mouse_move(player, 10, 10), 0);
    player->core->startDrag(box, false, true, 0, 0, 100, 100); // pixels
    struct Move {
        int32_t x;
        int32_t clipX; // twips
    };
    const Move moves[] = {
        {60, 1000},  // follows the pointer, keeping the grab offset
        {200, 2000}, // pushed past the right bound: stays on it
        {150, 2000}, // back, but not yet past the grab point
        {100, 1800}, // past it: follows again
    };
    for (const Move& m : moves) {
        EXPECT_EQ(hn_player_mouse_move(player, m.x, 10), 0);
        EXPECT_EQ(box->matrix.tx, m.clipX) << m.x;
        EXPECT_EQ(box->matrix.ty, 0) << m.x;
    }
    player->core->endDrag();
    EXPECT_EQ(hn_player_mouse_move(player, 20, 10), 0);
    EXPECT_EQ(box->matrix.tx, 1800);
    // Locked to the centre: the clip's origin goes to the pointer.
    player->core->startDrag(box, true, false, 0, 0, 0, 0);
    EXPECT_EQ(box->matrix.tx, 400);
    EXPECT_EQ(box->matrix.ty, 200);
}

TEST_F(DragTest, ADraggedClipNoLongerFollowsItsTimeline)
{
    // Frame 2 moves the box to (3000, 3000); once dragged, the box stays where the pointer
    // left it, as after a script moved it.
    const Bytes clip = tag(39, swfw::defineSprite(10, 1, spriteFrames({{}})));
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(10, 1, 0, 0, "box"))},
                                     {tag(26, swfw::placeObject2Move(1, 3000, 3000))}},
                  6, 20 << 8, {clip})),
        0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* box = child(rootClip(), 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(hn_player_mouse_move(player, 10, 10), 0);
    player->core->startDrag(box, false, false, 0, 0, 0, 0);
    EXPECT_EQ(hn_player_mouse_move(player, 20, 15), 0);
    player->core->endDrag();
    EXPECT_EQ(box->matrix.tx, 200);
    EXPECT_EQ(box->matrix.ty, 100);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(step(50), 0);
    EXPECT_EQ(box->matrix.tx, 200);
    EXPECT_EQ(box->matrix.ty, 100);
}

TEST_F(DragTest, DragFollowsThePointerAcrossTheWrapOfItsCoordinates)
{
    // Pointer deltas are 32-bit differences that wrap as the phone's do: a drag started
    // before any pointer report measures from the "no pointer" coordinate (INT32_MIN), and a
    // pointer that crosses from the top of the range to its bottom has moved a few pixels.
    YLDisplayNode* box = openDragBox();
    ASSERT_NE(box, nullptr);
    // The first: a delta of INT32_MIN + 10 pixels, scaled through the clip's matrix; what
    // matters is that the subtraction wraps (the sanitizer build traps one that overflows).
    player->core->startDrag(box, false, false, 0, 0, 0, 0);
    EXPECT_EQ(hn_player_mouse_move(player, 10, 10), 0);
    player->core->endDrag();

    struct Drag {
        int32_t grabX, moveX;
        int32_t clipMove; // twips
    };
    const Drag drags[] = {
        {INT32_MAX - 5, INT32_MIN + 4, 200},  // +10 pixels across the wrap
        {INT32_MIN + 4, INT32_MAX - 5, -200}, // and back
        {-7, 3, 200},
    };
    for (const Drag& d : drags) {
        EXPECT_EQ(hn_player_mouse_move(player, d.grabX, 10), 0);
        const int32_t before = box->matrix.tx;
        player->core->startDrag(box, false, false, 0, 0, 0, 0);
        EXPECT_EQ(hn_player_mouse_move(player, d.moveX, 10), 0);
        EXPECT_EQ(box->matrix.tx - before, d.clipMove) << d.grabX;
        player->core->endDrag();
    }
}

TEST_F(PlaybackTest, DiagnosticKeySequencesShowTheOverlays)
{
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    for (const char* c = "*#512090815#*"; *c != '\0'; ++c)
        EXPECT_EQ(hn_player_key_down(player, *c), 0); // with focus moving on, keys count used
    ASSERT_EQ(step(10), 0);
    EXPECT_EQ(player->versionOverlayStart, host.ticks);
    // While it shows, every step redraws the whole canvas.
    host.refreshes.clear();
    ASSERT_EQ(step(10), 0);
    ASSERT_EQ(host.refreshes.size(), 1u);
    EXPECT_EQ(host.refreshes[0].xmax, 240);
    EXPECT_EQ(host.refreshes[0].ymax, 320);
    ASSERT_EQ(step(2500), 0);
    EXPECT_EQ(player->versionOverlayStart, 0u);
    // A wrong key starts the sequence over.
    for (const char* c = "*#2051x528#q"; *c != '\0'; ++c)
        EXPECT_EQ(hn_player_key_down(player, *c), 0);
    EXPECT_EQ(player->fpsOverlay, 0);
    for (const char* c = "*#2051528#*"; *c != '\0'; ++c)
        EXPECT_EQ(hn_player_key_down(player, *c), 0);
    EXPECT_EQ(player->fpsOverlay, 1);
}

// The overlays are the host's text: the version in blue across the middle 40 pixels, the frame
// rate (nine intervals over the ten latest refreshes) across the top 50.
TEST_F(PlaybackTest, DiagnosticOverlaysDrawTheirTextThroughTheHost)
{
    remakeWithOlderTable();
    ASSERT_EQ(open(movingSquare()), 0);
    ASSERT_EQ(step(0), 0);
    for (const char* c = "*#512090815#*"; *c != '\0'; ++c)
        EXPECT_EQ(hn_player_key_down(player, *c), 0);
    host.textRuns.clear();
    ASSERT_EQ(step(10), 0);
    ASSERT_EQ(host.textRuns.size(), 1u);
    const TestHost::TextRun& version = host.textRuns[0];
    EXPECT_EQ(version.text, u"6.2.6");
    EXPECT_EQ(version.face.name, "Unknown");
    EXPECT_EQ(version.face.bold, 1);
    EXPECT_EQ(version.face.italic, 0);
    EXPECT_EQ(version.fontPixels, 35);
    EXPECT_EQ(version.target, nullptr);
    EXPECT_EQ((std::array<int32_t, 4>{
                  version.clip.xmin, version.clip.ymin, version.clip.xmax, version.clip.ymax}),
        (std::array<int32_t, 4>{0, 140, 240, 180}));
    EXPECT_EQ(version.ymin, 140);
    EXPECT_EQ((std::array<int, 4>{version.red, version.green, version.blue, version.alpha}),
        (std::array<int, 4>{0, 0, 255, 255}));
    // Two seconds on, it is gone.
    ASSERT_EQ(step(2500), 0);
    host.textRuns.clear();
    ASSERT_EQ(step(10), 0);
    EXPECT_TRUE(host.textRuns.empty());

    for (const char* c = "x*#2051528#*"; *c != '\0'; ++c)
        EXPECT_EQ(hn_player_key_down(player, *c), 0);
    ASSERT_EQ(player->fpsOverlay, 1);
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(step(10), 0); // every step refreshes the whole canvas, 10 ms apart
    host.textRuns.clear();
    ASSERT_EQ(step(10), 0);
    ASSERT_EQ(host.textRuns.size(), 1u);
    const TestHost::TextRun& fps = host.textRuns[0];
    EXPECT_EQ(fps.text, u"100.00"); // 9 intervals of 10 ms
    EXPECT_EQ(fps.face.name, "Unknown");
    EXPECT_EQ(fps.fontPixels, 35);
    EXPECT_EQ((std::array<int32_t, 4>{fps.clip.xmin, fps.clip.ymin, fps.clip.xmax, fps.clip.ymax}),
        (std::array<int32_t, 4>{0, 0, 240, 50}));
    // The host font goes back to the pool: one face serves every frame.
    EXPECT_EQ(host.fontsMade, 1);
}

TEST_F(PlaybackTest, OldHostMessagesRunTheLabelledFrameActions)
{
    std::vector<std::vector<Bytes>> frames(4);
    frames[2] = {tag(43, swfw::frameLabel("event@ping")), tag(12, swfw::doAction({0x0A}))};
    // The content's labels are in the host code page (Latin-1 here), the host's text UTF-8.
    frames[3] = {tag(43, swfw::frameLabel("event@caf\xE9")), tag(12, swfw::doAction({0x0B}))};
    ASSERT_EQ(open(movieOfFrames(frames, 5)), 0);
    ASSERT_EQ(step(0), 0);
    player->host.unicode.nativeToUTF16
        = [](void*, const char* text, int32_t length, char16_t* out, int32_t* n) {
              for (int32_t i = 0; i < length; ++i)
                  out[i] = static_cast<uint8_t>(text[i]);
              *n = length;
              return 0;
          };
    player->host.unicode.UTF16ToNative
        = [](void*, const char16_t* text, int32_t length, char* out, int32_t* n) {
              for (int32_t i = 0; i < length; ++i)
                  out[i] = static_cast<char>(text[i] < 0x100 ? text[i] : '?');
              *n = length;
              return 0;
          };
    const char* ping[] = {"ping"};
    const char* pong[] = {"pong"};
    const char* cafe[] = {"caf\xC3\xA9"};
    EXPECT_EQ(hn_player_send_event(player, 1, ping), 0);
    EXPECT_EQ(actionsRun(0x0A), 1);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 0); // no jump
    EXPECT_EQ(hn_player_send_event(player, 1, pong), 3);
    EXPECT_EQ(hn_player_send_event(player, 1, cafe), 0);
    EXPECT_EQ(actionsRun(0x0B), 1);
}

} // namespace
