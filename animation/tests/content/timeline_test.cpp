// Movie clip timelines and button nodes played through the player: frame stepping with wrap
// and stop, control tags placing, moving and removing children, jumps by frame and label,
// frame actions and the button state machine with its actions.
#include <gtest/gtest.h>

#include "YLDisplayNodeSprite.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"
#include "playback_fixture.h"

namespace {

using swfw::Bytes;
using swfw::tag;

constexpr uint32_t kFrame = 50; // 20 frames per second

// A marker action record: a unique first byte that the interpreter passes over.
Bytes marker(uint8_t code) { return swfw::doAction({code}); }

TEST_F(PlaybackTest, ClipOfTenFramesWrapsAndRemovesChildrenPlacedAfterFrameZero)
{
    std::vector<std::vector<Bytes>> clipFrames(10);
    clipFrames[0] = {tag(26, swfw::placeObject2At(1, 1, 0, 0))};
    clipFrames[3] = {tag(26, swfw::placeObject2At(2, 2, 100, 0))};
    clipFrames[6] = {tag(28, swfw::removeObject2(1))};
    const Bytes movie = movieOfFrames({{tag(26, swfw::placeObject2At(10, 1, 0, 0))}}, 6, 20 << 8,
        {tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
            tag(39, swfw::defineSprite(10, 10, spriteFrames(clipFrames)))});
    ASSERT_EQ(open(movie), 0);
    ASSERT_EQ(step(0), 0); // root frame 0 places the clip
    YLDisplayNode* clip = child(rootClip(), 1);
    ASSERT_NE(clip, nullptr);
    auto* sprite = static_cast<YLDisplayNodeSprite*>(clip);
    // The one-frame root stops after its only frame; the clip shows its own first frame in the
    // step that placed it, and plays on from the next step.
    EXPECT_FALSE(static_cast<YLDisplayNodeContainer*>(rootClip())->isTimelineRunning());
    struct Expect {
        uint16_t frame;
        std::vector<uint16_t> depths;
    };
    const Expect expected[] = {{0, {1}}, {1, {1}}, {2, {1}}, {3, {1, 2}}, {4, {1, 2}}, {5, {1, 2}},
        {6, {2}}, {7, {2}}, {8, {2}}, {9, {2}}, {0, {1}}, {1, {1}}};
    bool first = true;
    for (const Expect& e : expected) {
        if (!first)
            ASSERT_EQ(step(kFrame), 0);
        first = false;
        EXPECT_EQ(sprite->currentFrame, e.frame);
        EXPECT_EQ(childDepths(clip), e.depths) << "frame " << e.frame;
    }
}

TEST_F(PlaybackTest, JumpsByFrameAndLabel)
{
    std::vector<std::vector<Bytes>> frames(10);
    frames[0] = {tag(26, swfw::placeObject2At(1, 1, 0, 0))};
    frames[2] = {tag(43, swfw::frameLabel("middle"))};
    frames[5] = {tag(26, swfw::placeObject2At(1, 5, 0, 0))};
    ASSERT_EQ(open(movieOfFrames(frames, 6, 20 << 8, {tag(2, swfw::defineShape(1))})), 0);
    ASSERT_EQ(step(0), 0);
    auto* root = static_cast<YLDisplayNodeSprite*>(rootClip());
    const YLElementSprite* s = root->sprite();

    struct Search {
        const char* text;
        bool labelsOnly;
        uint16_t frame;
    };
    const Search searches[]
        = {{"3", false, 2}, {"3", true, 0xFFFF}, {"0", false, 0xFFFF}, {"-4", false, 0xFFFF},
            {"99", false, 9}, {"MIDDLE", true, 2}, {"Middle", false, 2}, {"end", false, 0xFFFF}};
    for (const Search& c : searches)
        EXPECT_EQ(YLElementSprite_searchFrameByLabel(s, c.text, c.labelsOnly), c.frame) << c.text;

    root->gotoByFrame(200, player); // past the end: the last frame
    EXPECT_EQ(root->currentFrame, 9);
    EXPECT_EQ(childDepths(root), (std::vector<uint16_t>{1, 5}));
    EXPECT_FALSE(root->isTimelineRunning());
    EXPECT_EQ(root->gotoByLabel("middle", true, player), 1);
    EXPECT_EQ(root->currentFrame, 2);
    EXPECT_EQ(childDepths(root), (std::vector<uint16_t>{1})); // placed after frame 2: gone
    EXPECT_EQ(root->gotoByLabel("nowhere", true, player), 0);
    EXPECT_EQ(root->currentFrame, 2);
    // A stopped clip stays put.
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(root->currentFrame, 2);
}

TEST_F(PlaybackTest, FrameActionsAreQueuedForTheTargetOfAJumpOnly)
{
    std::vector<std::vector<Bytes>> frames(4);
    frames[1] = {tag(12, marker(0x0A))};
    frames[2] = {tag(12, marker(0x0B))};
    ASSERT_EQ(open(movieOfFrames(frames)), 0);
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(step(i == 0 ? 0 : kFrame), 0);
    EXPECT_EQ(actionsRun(0x0A), 1);
    EXPECT_EQ(actionsRun(0x0B), 1);
    auto* root = static_cast<YLDisplayNodeSprite*>(rootClip());
    root->gotoByFrame(3, player); // the current frame: nothing runs
    root->gotoByFrame(2, player); // backwards: frame 1 replays without its actions
    player->core->runQueuedAction(0);
    EXPECT_EQ(actionsRun(0x0A), 1);
    EXPECT_EQ(actionsRun(0x0B), 2);
}

TEST_F(PlaybackTest, ClipsPlacedByAJumpLoadBeforeTheTargetActions)
{
    std::vector<std::vector<Bytes>> frames(3);
    frames[1] = {tag(26, swfw::placeObject2At(10, 3, 0, 0))};
    frames[2] = {tag(12, marker(0x0B))};
    ASSERT_EQ(open(movieOfFrames(
                  frames, 6, 20 << 8, {tag(39, swfw::defineSprite(10, 1, spriteFrames({{}})))})),
        0);
    ASSERT_EQ(step(0), 0);
    script.clear();
    auto* root = static_cast<YLDisplayNodeSprite*>(rootClip());
    root->gotoByFrame(2, player);
    player->core->runQueuedAction(0);
    const std::vector<ScriptEvent> work = forNodes();
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[0].kind, kHNQueueClipEvent); // the new clip's load
    EXPECT_EQ(work[0].depth, 3);
    EXPECT_EQ(work[1].kind, kHNQueueActions); // then the target frame's actions
    EXPECT_EQ(work[1].bytes.at(0), 0x0B);
    EXPECT_EQ(work[2].kind, kHNQueueLoadInit);
}

TEST_F(PlaybackTest, ARemovedClipWithItsUnloadHandledLeavesAfterTheQueuesRun)
{
    // Frame 1 removes the clip at depth 1 and the one at depth 2, with a frame action.
    std::vector<std::vector<Bytes>> frames(2);
    frames[0]
        = {tag(26, swfw::placeObject2At(10, 1, 0, 0)), tag(26, swfw::placeObject2At(10, 2, 0, 0))};
    frames[1]
        = {tag(28, swfw::removeObject2(1)), tag(28, swfw::removeObject2(2)), tag(12, marker(0x0C))};
    ASSERT_EQ(open(movieOfFrames(frames, 6, 20 << 8,
                  {tag(39, swfw::defineSprite(10, 2, spriteFrames({{}, {}})))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* waiting = static_cast<YLDisplayNodeSprite*>(child(rootClip(), 1));
    ASSERT_NE(waiting, nullptr);
    waiting->clipFlags |= kHNClipUnloaded; // its unload event is already on its way
    auto* root = static_cast<YLDisplayNodeSprite*>(rootClip());
    root->gotoByFrame(1, player);
    EXPECT_EQ(childDepths(rootClip()), std::vector<uint16_t>{1}); // depth 2 left at once
    EXPECT_EQ(player->core->clipsToRemove, 1);
    EXPECT_EQ(actionsRun(0x0C), 0);
    player->core->runQueuedAction(0);
    EXPECT_EQ(actionsRun(0x0C), 1);
    EXPECT_TRUE(childDepths(rootClip()).empty());
    EXPECT_EQ(player->core->clipsToRemove, 0);
    for (YLDisplayNodeContainer* c = player->core->clips; c != nullptr; c = c->nextClip)
        EXPECT_NE(c, waiting);
}

TEST_F(PlaybackTest, TimelineActionsControlTheClip)
{
    // Frame 1 stops the root; frame 3 would jump back to the label but is never reached.
    std::vector<std::vector<Bytes>> frames(4);
    frames[0] = {tag(43, swfw::frameLabel("start"))};
    frames[1] = {tag(12, swfw::doAction(swfw::actionStop()))};
    frames[3] = {tag(12, swfw::doAction(swfw::actionGotoLabel("start")))};
    ASSERT_EQ(open(movieOfFrames(frames)), 0);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(step(i == 0 ? 0 : kFrame), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 1);
    EXPECT_EQ(hn_player_is_playing(player), 0);
}

TEST_F(PlaybackTest, PlaceObject3FlagsFollowTheContentVersion)
{
    // Version 7 reads one flag byte (the PlaceObject2 layout); version 8 two, with the
    // cache-as-bitmap byte after the place fields.
    const Bytes asVersion7 = swfw::placeObject2At(1, 3, 0, 0);
    ASSERT_EQ(
        open(movieOfFrames({{tag(70, asVersion7)}}, 7, 20 << 8, {tag(2, swfw::defineShape(1))})),
        0);
    ASSERT_EQ(step(0), 0);
    ASSERT_NE(child(rootClip(), 3), nullptr);
    EXPECT_EQ(child(rootClip(), 3)->stateFlags & 0x08, 0);
    hn_player_close(player);

    ASSERT_EQ(open(movieOfFrames({{tag(70, swfw::placeObject3Cached(1, 4))}}, 8, 20 << 8,
                  {tag(2, swfw::defineShape(1))})),
        0);
    ASSERT_EQ(step(0), 0);
    ASSERT_NE(child(rootClip(), 4), nullptr);
    EXPECT_EQ(child(rootClip(), 4)->stateFlags & 0x08, 0x08);
}

TEST_F(PlaybackTest, StartSoundOfAShapeAbortsAndStopsTheFrame)
{
    ASSERT_EQ(open(movieOfFrames(
                  {{tag(15, swfw::startSound(1)), tag(26, swfw::placeObject2At(1, 1, 0, 0))}}, 6,
                  20 << 8, {tag(2, swfw::defineShape(1))})),
        0);
    EXPECT_EQ(step(0), kHNErrMalformed);
    EXPECT_EQ(hn_player_get_aborted_reason(player), kHNErrMalformed);
    EXPECT_EQ(step(kFrame), kHNErrAborted);
}

Bytes stereo16(uint32_t frames, int16_t left, int16_t right)
{
    swfw::ByteWriter w;
    for (uint32_t f = 0; f < frames; ++f)
        w.u16(static_cast<uint16_t>(left)).u16(static_cast<uint16_t>(right));
    return w.bytes;
}

int16_t sampleAt(const std::vector<uint8_t>& buffer, size_t index)
{
    return static_cast<int16_t>(buffer[2 * index] | (buffer[2 * index + 1] << 8));
}

TEST_F(PlaybackTest, StartedSoundsMixIntoTheDeviceBuffers)
{
    // Uncompressed 16-bit stereo at 44.1 kHz (format byte 0x3F): two sounds started together.
    ASSERT_EQ(open(movieOfFrames({{tag(15, swfw::startSound(1)), tag(15, swfw::startSound(2))}}, 6,
                  20 << 8,
                  {tag(14, swfw::defineSound(1, 0x3F, stereo16(13000, 1000, 20000))),
                      tag(14, swfw::defineSound(2, 0x3F, stereo16(3000, -300, 15000)))})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(host.deviceOpens, 1);
    ASSERT_FALSE(host.playedBuffers.empty());
    // The first sound filled the device's four buffers as it opened; the second joins in the
    // buffer made once the host finished one.
    ASSERT_EQ(host.playedBuffers.size(), 4u);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 0), 1000);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 1), 20000);
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    EXPECT_EQ(hn_player_poll_sound(player), 1);
    ASSERT_EQ(host.playedBuffers.size(), 5u);
    const std::vector<uint8_t>& both = host.playedBuffers[4];
    ASSERT_EQ(both.size(), 4u * 2560);
    for (size_t f = 0; f < 2560; ++f) {
        ASSERT_EQ(sampleAt(both, 2 * f), 700) << f;
        ASSERT_EQ(sampleAt(both, 2 * f + 1), 32767) << f; // saturated
    }
    // Closing drops the channels before the sound data go.
    EXPECT_EQ(hn_player_close(player), 0);
    EXPECT_GE(host.deviceCloses, 1);
}

TEST_F(PlaybackTest, AnEndedEventSoundCompletesThroughTheNextStep)
{
    ASSERT_EQ(open(movieOfFrames({{tag(15, swfw::startSound(1))}, {}}, 6, 20 << 8,
                  {tag(14, swfw::defineSound(1, 0x3F, stereo16(1000, 500, 500)))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* channels = static_cast<YLSoundMixer2*>(player->mixer->channels);
    ASSERT_NE(channels, nullptr);
    YLSoundChannel* c = channels->channels;
    ASSERT_NE(c, nullptr);
    // The sound ended inside the first buffer: one event, holding its own reference, waits
    // however many buffers follow.
    ASSERT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    ASSERT_EQ(hn_player_poll_sound(player), 1);
    const HNCoreEvent* e = player->core->events;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kHNEventSoundComplete);
    EXPECT_EQ(e->object, c);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(c->refCount, 2); // the mixer list's and the event's
    EXPECT_EQ(c->finished, 0);
    static int completions;
    completions = 0;
    c->completion = [](YLSoundChannel* channel, void*) {
        ++completions;
        channel->stopped = 1;
    };
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(player->core->events, nullptr);
    EXPECT_EQ(channels->channels, nullptr); // stopped and purged
}

TEST_F(PlaybackTest, EventsHoldingAnObjectReleaseItWhenRunOrDropped)
{
    ASSERT_EQ(open(movieOfFrames({{}, {}})), 0);
    ASSERT_EQ(step(0), 0);
    struct Counts {
        int handled = 0, released = 0;
    };
    static Counts ran, dropped;
    ran = dropped = Counts{};
    player->core->addEvent(
        kHNEventSoundComplete, &ran, [](void* o) { ++static_cast<Counts*>(o)->handled; },
        [](void* o) { ++static_cast<Counts*>(o)->released; });
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(ran.handled, 1);
    EXPECT_EQ(ran.released, 1);
    // Still queued when the content closes: released, never run.
    player->core->addEvent(
        kHNEventSoundComplete, &dropped, [](void* o) { ++static_cast<Counts*>(o)->handled; },
        [](void* o) { ++static_cast<Counts*>(o)->released; });
    EXPECT_EQ(hn_player_close(player), 0);
    EXPECT_EQ(dropped.handled, 0);
    EXPECT_EQ(dropped.released, 1);
}

// Once a sound has ended and its channel is gone, the device closes after more silent
// buffers than the device has (four by default), whether the host polls the sound or the
// player's steps do.
TEST_F(PlaybackTest, SilenceClosesTheDevice)
{
    for (const bool hostPolls : {true, false}) {
        SCOPED_TRACE(hostPolls ? "the host polls" : "the steps poll");
        ASSERT_EQ(open(movieOfFrames({{tag(15, swfw::startSound(1))}, {}}, 6, 20 << 8,
                      {tag(14, swfw::defineSound(1, 0x3F, stereo16(1000, 500, 500)))})),
            0);
        host.deviceOpens = host.deviceCloses = 0;
        ASSERT_EQ(step(0), 0);
        ASSERT_EQ(host.deviceOpens, 1);
        // The sound ends inside the first of the four buffers made at the opening.
        int buffers = 4;
        const auto next = [&] {
            ASSERT_EQ(hn_player_sound_play_buffer_finish(player), 0);
            if (hostPolls) {
                (void)hn_player_poll_sound(player);
            } else {
                ASSERT_EQ(step(1), 0);
            }
            ++buffers;
        };
        // The ended channel is mixed until its completion has run in a step.
        next();
        if (hostPolls) {
            ASSERT_EQ(step(1), 0);
        }
        ASSERT_EQ(host.deviceCloses, 0);
        while (host.deviceCloses == 0 && buffers < 16)
            next();
        EXPECT_EQ(host.deviceCloses, 1);
        EXPECT_EQ(buffers, 10) << "the fifth silent buffer after the channel went closes it";
        EXPECT_EQ(hn_player_poll_sound(player), 0);
        EXPECT_EQ(hn_player_close(player), 0);
        EXPECT_EQ(host.deviceCloses, 1);
    }
}

TEST_F(PlaybackTest, TheHostSetsTheDeviceFormat)
{
    // As the record: mono 16-bit at 22.05 kHz in two buffers of 2048 bytes. In parts: stereo
    // 16-bit at 22.05 kHz in three buffers of 1024 bytes.
    const HNSoundDeviceInfo device{{22050, 2, 0}, 2, 2048};
    const HNWaveInfo stereo{22050, 2, 1};
    for (const bool parts : {false, true}) {
        SCOPED_TRACE(parts ? "in parts" : "as the record");
        ASSERT_EQ(open(movieOfFrames({{tag(15, swfw::startSound(1))}}, 6, 20 << 8,
                      {tag(14, swfw::defineSound(1, 0x3F, stereo16(8000, 1000, 3000)))})),
            0);
        host.playedBuffers.clear();
        EXPECT_EQ(parts ? vzCore_setSoundDeviceInfo(player, &stereo, 3, 1024)
                        : hn_player_sound_set_device_info(player, &device),
            0);
        ASSERT_EQ(step(0), 0);
        ASSERT_EQ(host.playedBuffers.size(), parts ? 3u : 2u);
        EXPECT_EQ(host.playedBuffers[0].size(), parts ? 1024u : 2048u);
        if (parts) {
            EXPECT_EQ(sampleAt(host.playedBuffers[1], 100), 1000);
            EXPECT_EQ(sampleAt(host.playedBuffers[1], 101), 3000);
        } else {
            // Both channels of the sound meet in the one of the device.
            EXPECT_EQ(sampleAt(host.playedBuffers[1], 100), 2000);
        }
    }
    // The parts' form refuses a player it cannot use.
    EXPECT_EQ(vzCore_setSoundDeviceInfo(nullptr, &stereo, 2, 2048), kHNErrNoPlayer);
    hn_player_abort(player, kHNErrMalformed);
    EXPECT_EQ(vzCore_setSoundDeviceInfo(player, &stereo, 2, 2048), kHNErrAborted);
    ASSERT_EQ(hn_player_close(player), 0);
    EXPECT_EQ(vzCore_setSoundDeviceInfo(player, &stereo, 2, 2048), kHNErrNoCore);
}

TEST_F(PlaybackTest, StreamSoundFeedsTheMixerFrameByFrame)
{
    // Uncompressed 16-bit stereo at 44.1 kHz in blocks of 2205 frames (one per frame at 20
    // frames per second): 100, then 200, then 300.
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(2205).bytes;
    ASSERT_EQ(open(movieOfFrames({{tag(18, head), tag(19, stereo16(2205, 100, -100))},
                  {tag(19, stereo16(2205, 200, -200))}, {tag(19, stereo16(2205, 300, -300))}})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(host.deviceOpens, 1);
    // The device's first four buffers are made as it opens; the second one is past the
    // stream's fade-in: frames 2560 to 5119.
    ASSERT_GE(host.playedBuffers.size(), 3u);
    const std::vector<uint8_t>& second = host.playedBuffers[1];
    ASSERT_EQ(second.size(), 4u * 2560);
    EXPECT_EQ(sampleAt(second, 0), 200);
    EXPECT_EQ(sampleAt(second, 2 * 1849), 200);
    EXPECT_EQ(sampleAt(second, 2 * 1850), 300);
    EXPECT_EQ(sampleAt(second, 2 * 1850 + 1), -300);
    // After the last block: silence.
    const std::vector<uint8_t>& third = host.playedBuffers[2];
    EXPECT_EQ(sampleAt(third, 2 * (6614 - 5120)), 300);
    EXPECT_EQ(sampleAt(third, 2 * (6615 - 5120)), 0);
    // Stopping the clip ends its stream.
    static_cast<YLDisplayNodeSprite*>(rootClip())->stop();
    EXPECT_EQ(static_cast<YLDisplayNodeSprite*>(rootClip())->streamChannel, nullptr);
}

TEST_F(PlaybackTest, StreamSoundPlaysUnderItsClipsSoundTransform)
{
    // A steady stream of 1000 left, 2000 right; once the clip is at volume 50 and panned 30 to
    // the right, the next buffer holds 1000 x 70% x 50% = 350 and 2000 x 50% = 1000.
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(2205).bytes;
    std::vector<std::vector<Bytes>> frames(20);
    frames[0] = {tag(18, head), tag(19, stereo16(2205, 1000, 2000))};
    for (size_t i = 1; i < frames.size(); ++i)
        frames[i] = {tag(19, stereo16(2205, 1000, 2000))};
    ASSERT_EQ(open(movieOfFrames(frames)), 0);
    ASSERT_EQ(step(0), 0);
    ASSERT_EQ(host.playedBuffers.size(), 4u);
    EXPECT_EQ(sampleAt(host.playedBuffers[1], 0), 1000);
    EXPECT_EQ(sampleAt(host.playedBuffers[1], 1), 2000);
    int32_t* t = rootClip()->soundTransform;
    t[0] = 50;  // volume
    t[1] = 70;  // left to left
    t[4] = 100; // right to right
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    EXPECT_EQ(hn_player_poll_sound(player), 1);
    ASSERT_EQ(host.playedBuffers.size(), 5u);
    EXPECT_EQ(sampleAt(host.playedBuffers[4], 0), 350);
    EXPECT_EQ(sampleAt(host.playedBuffers[4], 1), 1000);
}

TEST_F(PlaybackTest, AClipPlayingItsStreamStartsNoEventSound)
{
    // The frame starts the stream (blocks of 1) and then asks for an event sound of 5000.
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(2205).bytes;
    ASSERT_EQ(open(movieOfFrames(
                  {{tag(18, head), tag(19, stereo16(2205, 1, 1)), tag(15, swfw::startSound(1))},
                      {tag(19, stereo16(2205, 1, 1))}},
                  6, 20 << 8, {tag(14, swfw::defineSound(1, 0x3F, stereo16(13000, 5000, 5000)))})),
        0);
    ASSERT_EQ(step(0), 0);
    ASSERT_EQ(host.playedBuffers.size(), 4u); // made as the stream opened the device
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    EXPECT_EQ(hn_player_poll_sound(player), 1);
    ASSERT_EQ(host.playedBuffers.size(), 5u);
    const std::vector<uint8_t>& next = host.playedBuffers[4];
    for (size_t i = 0; i < next.size() / 2; ++i)
        ASSERT_LE(sampleAt(next, i), 1) << i; // the stream alone
}

TEST_F(PlaybackTest, StreamSoundSetsThePaceOfTheTimeline)
{
    // Blocks of 2205 frames, one per frame: once the device has played two buffers (5120
    // frames, two blocks and a bit), one step runs the timeline to frame 2.
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(2205).bytes;
    std::vector<std::vector<Bytes>> frames(20); // longer than the device's buffers hold
    frames[0] = {tag(18, head), tag(19, stereo16(2205, 1, 1))};
    for (size_t i = 1; i < frames.size(); ++i)
        frames[i] = {tag(19, stereo16(2205, 1, 1))};
    ASSERT_EQ(open(movieOfFrames(frames)), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 0);
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    ASSERT_EQ(step(1), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 2);
    EXPECT_EQ(host.lastTimer, 5u); // the pace is polled
    // Nothing more played: the next step runs no frame.
    ASSERT_EQ(step(1), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 2);
}

// While the stream sets the pace, a host clock set 20 minutes back or ahead starts the timers
// again from the new time, as in normal steps: the interval fires one interval after the jump,
// neither waiting out the jump nor firing for it.
TEST_F(PlaybackTest, StreamPacedStepsRestartTheTimersAfterAClockJump)
{
    constexpr uint32_t kJump = 20u * 60u * 1000u;
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(2205).bytes;
    std::vector<std::vector<Bytes>> frames(20);
    frames[0]
        = {tag(18, head), tag(19, stereo16(2205, 1, 1)), tag(12, swfw::doAction(swfw::actions(R"(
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
        )")))};
    for (size_t i = 1; i < frames.size(); ++i)
        frames[i] = {tag(19, stereo16(2205, 1, 1))};
    host.ticks = 10u * kJump;
    ASSERT_EQ(open(movieOfFrames(frames)), 0);
    ASSERT_EQ(step(0), 0);
    const auto n = [&] {
        YLString* s = HNVariablePool_getString(main()->mainProgram()->members, "n");
        std::string out = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    };
    ASSERT_EQ(n(), "0");
    // Each step follows a buffer the device played, so that the stream lets a frame run.
    const auto playedStep = [&](int64_t ms) {
        host.ticks = static_cast<uint32_t>(int64_t{host.ticks} + ms);
        EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
        EXPECT_EQ(hn_player_process(player), 0);
        EXPECT_EQ(host.lastTimer, 5u); // still paced by the stream
    };
    const struct {
        int64_t ms;
        const char* n;
    } steps[] = {{-int64_t{kJump}, "0"}, {1000, "1"}, {kJump, "1"}, {1000, "2"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        playedStep(s.ms);
        EXPECT_EQ(n(), s.n);
    }
}

TEST_F(PlaybackTest, StreamBlocksWithoutSamplesAbort)
{
    const Bytes head = swfw::ByteWriter().u8(0x3F).u8(0x3F).u16(0).bytes;
    ASSERT_EQ(open(movieOfFrames({{tag(18, head), tag(19, stereo16(10, 1, 1))}, {}})), 0);
    EXPECT_EQ(step(0), kHNErrMalformed);
}

// ---- buttons ----

// A button at depth 1 of a two-frame root: record 1 shows in up and over, record 2 only in
// over, record 3 is the hit area (a 400-twip square at the origin, 20 x 20 pixels on the
// 240 x 320 canvas of a 4800 x 6400 stage).
std::vector<swfw::ButtonRecord> buttonRecords()
{
    return {{0x03, 1, 1, 0, 0}, {0x02, 2, 2, 0, 0}, {0x08, 1, 3, 0, 0}};
}

TEST_F(PlaybackTest, ButtonMovesSharedRecordsAndPlacesNewOnes)
{
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 0, 0))}, {}}, 6, 20 << 8,
                  {tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
                      tag(34, swfw::defineButton2Records(5, false, buttonRecords(), {}))})),
        0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* button = child(rootClip(), 1);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->state, kHNStateUp);
    EXPECT_EQ(childDepths(button), (std::vector<uint16_t>{1}));
    YLDisplayNode* shared = child(button, 1);
    EXPECT_EQ(hn_player_mouse_move(player, 10, 10), 0);
    EXPECT_EQ(button->state, kHNStateOver);
    EXPECT_EQ(childDepths(button), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(child(button, 1), shared); // kept and moved, not placed again
    EXPECT_EQ(hn_player_mouse_move(player, 100, 100), 0);
    EXPECT_EQ(button->state, kHNStateUp);
    EXPECT_EQ(childDepths(button), (std::vector<uint16_t>{1}));
    EXPECT_EQ(player->core->focus.cursorType, 0);
}

TEST_F(PlaybackTest, HoveringAButtonPlaysItsRollOverSound)
{
    // DefineButtonSound: no sound leaving over, sound 7 entering over, none for press and
    // release.
    const Bytes sounds = swfw::ByteWriter().u16(5).u16(0).u16(7).u8(0).u16(0).u16(0).bytes;
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 0, 0))}}, 6, 20 << 8,
                  {tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
                      tag(14, swfw::defineSound(7, 0x3F, stereo16(3000, 1234, -1234))),
                      tag(34, swfw::defineButton2Records(5, false, buttonRecords(), {})),
                      tag(17, sounds)})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_TRUE(host.playedBuffers.empty());
    EXPECT_EQ(hn_player_mouse_move(player, 10, 10), 0);
    ASSERT_FALSE(host.playedBuffers.empty());
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 0), 1234);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 1), -1234);
    const size_t buffers = host.playedBuffers.size();
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    EXPECT_EQ(host.playedBuffers.size(), buffers);
}

TEST_F(PlaybackTest, FirstFormButtonRunsItsActionsOnPressOnly)
{
    // The button's action stops the root timeline.
    ASSERT_EQ(
        open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 0, 0))}, {}, {}, {}}, 6, 20 << 8,
            {tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
                tag(7, swfw::defineButtonRecords(5, buttonRecords(), swfw::actionStop()))})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    EXPECT_EQ(actionsRun(0x07), 1);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateDown);
    EXPECT_EQ(hn_player_mouse_release(player, 10, 10), 0);
    EXPECT_EQ(actionsRun(0x07), 1);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateOver);
    ASSERT_EQ(step(kFrame), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), 0);
}

TEST_F(PlaybackTest, ConditionActionsRunOnTheirTransitionBeforeTheHandler)
{
    const std::vector<std::pair<uint16_t, Bytes>> conditions
        = {{0x0004, {0x0C}}, {0x0008, {0x0D}}, {0x0040, {0x0E}}};
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(5, 1, 0, 0))}}, 6, 20 << 8,
                  {tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
                      tag(34, swfw::defineButton2Records(5, false, buttonRecords(), conditions))})),
        0);
    ASSERT_EQ(step(0), 0);
    script.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    EXPECT_EQ(actionsRun(0x0C), 1);
    script.clear();
    EXPECT_EQ(hn_player_mouse_release(player, 10, 10), 0); // down to over: release
    const std::vector<ScriptEvent> work = forNodes();
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].bytes.at(0), 0x0D);
    EXPECT_EQ(work[0].depth, 0); // for the parent timeline (the level root)
    EXPECT_EQ(work[1].name, "onRelease");
    EXPECT_EQ(work[1].depth, 1); // the button's own object
    // Pressed, dragged off and released outside.
    script.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 10, 10), 0);
    EXPECT_EQ(hn_player_mouse_move(player, 200, 200), 0);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateOutDown);
    EXPECT_EQ(hn_player_mouse_release(player, 200, 200), 0);
    EXPECT_EQ(child(rootClip(), 1)->state, kHNStateUp);
    EXPECT_EQ(actionsRun(0x0E), 1);
    EXPECT_EQ(forNodes().back().name, "onReleaseOutside");
}

} // namespace
