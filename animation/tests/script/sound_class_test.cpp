// The script class Sound through movies: exported sounds attached by their linkage name, the
// transforms of a clip and of the whole player (read back by scripts, and heard in the
// device buffers the host receives: samples worked out from the percentages), start with its
// offset and loop count, stop, completion reported to onSoundComplete, duration and position,
// the objects of other classes, and a sound whose content goes while a Sound plays it.
#include "HNEmbed.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"
#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

// 16-bit stereo frames at 44.1 kHz, the same left and right sample in every frame.
swfw::Bytes stereo16(uint32_t frames, int16_t left, int16_t right)
{
    swfw::ByteWriter w;
    for (uint32_t f = 0; f < frames; ++f)
        w.u16(static_cast<uint16_t>(left)).u16(static_cast<uint16_t>(right));
    return w.bytes;
}

// A DefineSound body of 16-bit stereo 44.1 kHz frames (format byte 0x3F) with its frame count.
swfw::Bytes soundOf(uint16_t id, const swfw::Bytes& frames)
{
    return swfw::ByteWriter()
        .u16(id)
        .u8(0x3F)
        .u32(static_cast<uint32_t>(frames.size() / 4))
        .raw(frames)
        .bytes;
}

int16_t sampleAt(const std::vector<uint8_t>& buffer, size_t index)
{
    return static_cast<int16_t>(buffer[2 * index] | (buffer[2 * index + 1] << 8));
}

// name = new Sound(args...)
std::string sound(const std::string& name, const std::vector<std::string>& args)
{
    return "push \"" + name + "\"\n" + pushArgs(args) + "push \"Sound\"\nnewobject\nsetvariable\n";
}

std::string callPop(
    const std::string& name, const std::string& method, const std::vector<std::string>& args)
{
    return call(name, method, args) + "pop\n";
}

// Traces ll, lr, rl and rr of name.getTransform() in one line.
std::string traceTransform(const std::string& name)
{
    std::string out = keep("t", call(name, "getTransform", {}));
    out += get("t", "ll");
    for (const char* k : {"lr", "rl", "rr"})
        out += "push \" \"\nstringadd\n" + get("t", k) + "stringadd\n";
    return out + trace;
}

const std::string kClip = callPop("_root", "createEmptyMovieClip", {"\"c\"", "1"});

class SoundClassTest : public ScriptTest {
protected:
    // A movie exporting "tone" (sound 1: `frames` frames of 1000 left, 2000 right) and "tail"
    // (sound 2: the first 88200 frames 1, then 777 left and -777 right), running the script.
    std::vector<std::string> runWithSounds(const std::string& script, uint32_t frames = 22050)
    {
        swfw::Bytes tail = stereo16(88200, 1, 1);
        const swfw::Bytes end = stereo16(4000, 777, -777);
        tail.insert(tail.end(), end.begin(), end.end());
        return run(script, 7,
            {swfw::tag(14, soundOf(1, stereo16(frames, 1000, 2000)), true),
                swfw::tag(14, soundOf(2, tail), true),
                swfw::tag(
                    56, swfw::ByteWriter().u16(2).u16(1).text("tone").u16(2).text("tail").bytes)});
    }
    YLSoundMixer2* channels() const
    {
        return player->mixer != nullptr ? static_cast<YLSoundMixer2*>(player->mixer->channels)
                                        : nullptr;
    }
    int playingChannels() const
    {
        int n = 0;
        if (const YLSoundMixer2* m = channels())
            for (const YLSoundChannel* c = m->channels; c != nullptr; c = c->next)
                n += c->stopped ? 0 : 1;
        return n;
    }
};

TEST_F(SoundClassTest, VolumePanAndTransformOfAClipAndOfThePlayer)
{
    struct Case {
        const char* what;
        std::string script;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a new Sound of the player: the identity",
            sound("s", {}) + call("s", "getVolume", {}) + trace + call("s", "getPan", {}) + trace
                + traceTransform("s"),
            "100|0|100 0 0 100"},
        {"setPan 30",
            sound("s", {}) + callPop("s", "setPan", {"30"}) + traceTransform("s")
                + call("s", "getPan", {}) + trace,
            "70 0 0 100|30"},
        {"setPan -30",
            sound("s", {}) + callPop("s", "setPan", {"-30"}) + traceTransform("s")
                + call("s", "getPan", {}) + trace,
            "100 0 0 70|-30"},
        {"setVolume takes any integer",
            sound("s", {}) + callPop("s", "setVolume", {"250"}) + call("s", "getVolume", {}) + trace
                + callPop("s", "setVolume", {"-5"}) + call("s", "getVolume", {}) + trace,
            "250|-5"},
        {"setTransform sets only members that are there and not null",
            sound("s", {}) + callPop("s", "setPan", {"-30"})
                + object("o", {{"ll", "20"}, {"lr", "30"}, {"rr", "null"}})
                + callPop("s", "setTransform", {"o"}) + traceTransform("s"),
            "20 30 0 70"},
        {"a clip's Sound addresses the clip, the player's stays",
            kClip + sound("a", {"\"c\""}) + sound("p", {}) + callPop("a", "setVolume", {"40"})
                + call("a", "getVolume", {}) + trace + call("p", "getVolume", {}) + trace
                + sound("b", {"c"}) + call("b", "getVolume", {}) + trace,
            "40|100|40"},
        {"the target of another class: the transform methods do nothing",
            object("o", {}) + sound("s", {"o"}) + callPop("s", "setVolume", {"5"})
                + call("s", "getVolume", {}) + trace + call("s", "getTransform", {}) + trace
                + call("s", "getPan", {}) + trace,
            "undefined|undefined|undefined"},
        {"methods on objects of other classes give undefined",
            object("o", {}) + "push \"o\"\ngetvariable\npush 1\npush \"Sound\"\ngetvariable\n"
                + "push \"prototype\"\ngetmember\npush \"getVolume\"\ngetmember\n"
                + "push \"call\"\ncallmethod\ntrace\n",
            "undefined"},
        {"called as a function it makes nothing", "push 0\npush \"Sound\"\ncallfunction\ntrace\n",
            "undefined"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(joined(runWithSounds(cases[i].script)), cases[i].expected)
            << cases[i].what << "\n"
            << cases[i].script;
        hn_player_close(player);
    }
}

TEST_F(SoundClassTest, AttachedSoundsPlayThroughTheMixerUnderTheirTransforms)
{
    // The player's volume at 50 and a clip panned 30 to the right with volume 80: the left
    // sample is 1000 x 70% x 80% x 50% = 280, the right 2000 x 100% x 80% x 50% = 800.
    const auto lines = runWithSounds(kClip + sound("p", {}) + callPop("p", "setVolume", {"50"})
        + sound("s", {"c"}) + callPop("s", "attachSound", {"\"tone\""})
        + callPop("s", "setPan", {"30"}) + callPop("s", "setVolume", {"80"}) + get("s", "duration")
        + trace + call("s", "getBytesTotal", {}) + trace + callPop("s", "start", {}));
    EXPECT_EQ(joined(lines), "500|undefined"); // 22050 frames at 44.1 kHz
    ASSERT_FALSE(host.playedBuffers.empty());
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 0), 280);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 1), 800);
    EXPECT_EQ(playingChannels(), 1);

    // The player's own Sound, no clip: 1000 and 2000 at 50%.
    hn_player_close(player);
    host.playedBuffers.clear();
    runWithSounds(sound("p", {}) + callPop("p", "setVolume", {"50"})
        + callPop("p", "attachSound", {"\"tone\""}) + callPop("p", "start", {}));
    ASSERT_FALSE(host.playedBuffers.empty());
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 0), 500);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 1), 1000);
}

TEST_F(SoundClassTest, StartOffsetsStopAndNamesThatAreNoSound)
{
    // start(2) begins 88200 frames in, where "tail" turns to 777 / -777.
    runWithSounds(sound("s", {}) + callPop("s", "attachSound", {"\"tail\""})
        + callPop("s", "start", {"2", "1"}));
    ASSERT_FALSE(host.playedBuffers.empty());
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 0), 777);
    EXPECT_EQ(sampleAt(host.playedBuffers[0], 1), -777);
    ASSERT_EQ(playingChannels(), 1);
    // A name that is no sound leaves the attached one; stop ends its channels.
    runNow(callPop("s", "attachSound", {"\"nothing\""}) + get("s", "duration") + trace);
    EXPECT_EQ(joined(runNow(get("s", "duration") + trace)), "2091"); // 92200 frames
    runNow(callPop("s", "stop", {}));
    EXPECT_EQ(playingChannels(), 0);
    // stop with a sound's name stops that sound's channels whichever Sound started them, and
    // tells the host.
    host.soundsStopped.clear();
    runNow(sound("t", {}) + callPop("t", "attachSound", {"\"tone\""}) + callPop("t", "start", {})
        + callPop("s", "stop", {"\"tone\""}));
    EXPECT_EQ(playingChannels(), 0);
    ASSERT_FALSE(host.soundsStopped.empty());
    EXPECT_EQ(host.soundsStopped.back().first, 1);
    // Without a sound, start does nothing.
    runNow(sound("u", {}) + callPop("u", "start", {}));
    EXPECT_EQ(playingChannels(), 0);
}

TEST_F(SoundClassTest, TheEndOfTheSoundCallsOnSoundCompleteOnce)
{
    // 1000 frames end inside the first device buffer.
    const auto lines = runWithSounds(sound("s", {}) + callPop("s", "attachSound", {"\"tone\""})
            + "push \"s\"\ngetvariable\npush \"onSoundComplete\"\nfunction -\npush \"done \"\n"
              "push \"s\"\ngetvariable\npush \"position\"\ngetmember\nstringadd\ntrace\nend\n"
              "setmember\n"
            + callPop("s", "start", {"0", "1"}) + get("s", "position") + trace,
        1000);
    // 0 frames played plus half the four buffers of 2560, at most the 1000 there are: 23 ms.
    EXPECT_EQ(joined(lines), "23");
    host.debugLines.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(hn_player_sound_play_buffer_finish(player), 0);
        (void)hn_player_poll_sound(player);
        step();
    }
    EXPECT_EQ(joined(traces()), "done 23");
    EXPECT_EQ(playingChannels(), 0);
}

TEST_F(SoundClassTest, ASoundOutlivesTheContentAndTheMovieOutlivesASound)
{
    // A Sound playing when the player closes, and one dropped by the collector while it plays:
    // neither touches freed memory (the sanitizer watches).
    runWithSounds(sound("s", {}) + callPop("s", "attachSound", {"\"tone\""})
        + callPop("s", "start", {"0", "5"}));
    ASSERT_EQ(playingChannels(), 1);
    runNow("push \"s\"\npush null\nsetvariable\n");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(hn_player_sound_play_buffer_finish(player), 0);
        (void)hn_player_poll_sound(player);
        step();
    }
    // Held by the global object, the Sound lives on after the movie's elements are gone.
    runWithSounds(sound("s", {}) + callPop("s", "attachSound", {"\"tone\""})
        + callPop("s", "start", {}) + "push \"_global\"\ngetvariable\npush \"keep\"\n"
        + "push \"s\"\ngetvariable\nsetmember\n");
    EXPECT_EQ(hn_player_close(player), 0);
}

} // namespace
