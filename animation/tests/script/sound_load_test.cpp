// Sound.loadSound through movies whose scripts load MP3 files made by ffmpeg from a loopback
// HTTP server: the PCM the mixer hands the audio device against ffmpeg's own decode of the
// file, the duration against ffprobe, the id3 members against the ID3v2 and ID3v1 tags set
// when the file was made, onLoad for a good file and for a 404, the byte counts, a streaming
// sound heard while the server still holds the rest of the file, and a non-streaming one that
// waits for start.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "../net/loopback_http.h"
#include "HNCore.h"
#include "HNDownload.h"
#include "HNDownloader.h"
#include "HNEmbed.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"
#include "script_fixture.h"
#include "script_text.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using namespace script_text;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string runTool(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// obj.name = function(params) { body }
std::string method(const std::string& object, const std::string& name, const std::string& params,
    const std::string& body)
{
    return "push \"" + object + "\"\ngetvariable\npush \"" + name + "\"\nfunction - " + params
        + "\n" + body + "end\nsetmember\n";
}

// Traces the words and values joined by spaces: a value is script text leaving it on the stack.
std::string traceJoined(const std::string& word, const std::vector<std::string>& values)
{
    std::string out = "push \"" + word + "\"\n";
    for (const std::string& v : values)
        out += "push \" \"\nstringadd\n" + v + "stringadd\n";
    return out + trace;
}

std::string id3(const std::string& member)
{
    return get("s", "id3") + "push \"" + member + "\"\ngetmember\n";
}

// s = new Sound() with handlers that trace what it hears; then s.loadSound(url, streaming).
std::string loadScript(const std::string& url, bool streaming)
{
    return "push \"s\"\npush 0\npush \"Sound\"\nnewobject\nsetvariable\n"
        + method("s", "onLoad", "ok",
            traceJoined("load",
                {"push \"ok\"\ngetvariable\n", call("s", "getBytesLoaded", {}),
                    call("s", "getBytesTotal", {}), get("s", "duration")}))
        + method("s", "onID3", "",
            traceJoined("id3",
                {id3("songname"), id3("artist"), id3("album"), id3("year"), id3("track"),
                    id3("genre"), id3("comment"), id3("COMM") + "push 0\ngetmember\n"}))
        + method("s", "onSoundComplete", "", "push \"done\"\ntrace\n")
        + call("s", "getBytesTotal", {}) + trace
        + call("s", "loadSound", {"\"" + url + "\"", streaming ? "true" : "false"}) + "pop\n";
}

constexpr uint32_t kBufferFrames = 2560; // the test host's device: 4 buffers of 10240 bytes

class SoundLoadTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_NE(server.port(), 0);
    }

    // An MP3 file of 1.5 s of two tones (left 440 Hz, right 660 Hz) made by ffmpeg's LAME
    // encoder with the given tag options (`stripV2`: the leading ID3v2 tag cut off, leaving
    // the ID3v1 tag at the end; `comment`: a comment frame added to the ID3v2 tag); ffmpeg's decode of it as 16-bit stereo frames, and ffprobe's
    // duration and start (the encoder's delay, which ffmpeg's decode leaves out) in frames.
    struct Mp3 {
        std::string bytes;
        std::vector<int16_t> pcm;
        long durationMs = -1;
        long frames = -1;
        long delay = -1;
    };
    Mp3 makeMp3(const std::string& name, const std::string& tags, bool stripV2 = false,
        const std::string& comment = "")
    {
        Mp3 out;
        const std::string made = dir.file(name + ".made.mp3"), file = dir.file(name + ".mp3"),
                          raw = dir.file(name + ".raw");
        const std::string cmd = ffmpeg + " -loglevel error -y -f lavfi -i "
            + "'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=1.5' "
            + "-c:a libmp3lame -b:a 128k " + tags + " " + made;
        if (std::system(cmd.c_str()) != 0)
            return out;
        std::string bytes = readFile(made);
        const auto b = [&](size_t i) { return static_cast<uint32_t>(bytes[i] & 0x7F); };
        if (bytes.size() > 10 && bytes.compare(0, 3, "ID3") == 0) {
            const uint32_t tag = b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9);
            if (stripV2) {
                bytes.erase(0, tag + 10);
            } else if (!comment.empty()) {
                // ffmpeg writes no comment frame: one is added at the front of the tag
                // (Latin-1, language "eng", empty description).
                const std::string body = std::string("\0eng\0", 5) + comment;
                std::string frame = "COMM";
                for (int shift = 24; shift >= 0; shift -= 8)
                    frame += static_cast<char>((body.size() >> shift) & 0xFF);
                frame += std::string(2, '\0') + body;
                bytes.insert(10, frame);
                const uint32_t grown = tag + static_cast<uint32_t>(frame.size());
                for (int i = 0; i < 4; ++i)
                    bytes[static_cast<size_t>(6 + i)]
                        = static_cast<char>((grown >> (21 - 7 * i)) & 0x7F);
            }
        }
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        const std::string decode
            = ffmpeg + " -loglevel error -y -i " + file + " -f s16le -ac 2 -ar 44100 " + raw;
        if (std::system(decode.c_str()) != 0)
            return out;
        out.bytes = bytes;
        const std::string pcm = readFile(raw);
        out.pcm.resize(pcm.size() / 2);
        std::memcpy(out.pcm.data(), pcm.data(), out.pcm.size() * 2);
        const std::string probe = runTool(ffprobe
            + " -v error -show_entries stream=start_time,duration -of "
              "default=noprint_wrappers=1:nokey=1 "
            + file);
        double start = 0, duration = 0;
        if (std::sscanf(probe.c_str(), "%lf %lf", &start, &duration) == 2) {
            out.durationMs = std::lround(duration * 1000);
            out.frames = std::lround(duration * 44100);
            out.delay = std::lround(start * 44100);
        }
        return out;
    }

    bool listed(TestHost::Connection* c) const
    {
        return std::find(host.connections.begin(), host.connections.end(), c)
            != host.connections.end();
    }
    // Steps the player and reports socket events until `done` or five seconds passed; with
    // `audio`, the device also finishes one buffer each round and the mixer makes the next.
    bool drive(const std::function<bool()>& done, bool audio = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            step();
            if (audio) {
                (void)hn_player_sound_play_buffer_finish(player);
                (void)hn_player_poll_sound(player);
            }
            std::vector<TestHost::Connection*> snapshot = host.connections;
            std::vector<pollfd> fds;
            for (auto* c : snapshot)
                fds.push_back(
                    {c->fd.get(), static_cast<short>(POLLIN | (c->reported ? 0 : POLLOUT)), 0});
            if (fds.empty() || ::poll(fds.data(), fds.size(), audio ? 0 : 20) <= 0)
                continue;
            for (size_t i = 0; i < snapshot.size(); ++i) {
                TestHost::Connection* c = snapshot[i];
                if (listed(c) && !c->reported && (fds[i].revents & POLLOUT)) {
                    c->reported = true;
                    (void)hn_player_net_connected(player, c);
                }
                if (listed(c) && c->reported && (fds[i].revents & (POLLIN | POLLHUP))) {
                    int ready = 0;
                    if (firstRead > 0 && !(fds[i].revents & POLLHUP)
                        && (::ioctl(c->fd.get(), FIONREAD, &ready) != 0
                            || static_cast<size_t>(ready) < firstRead))
                        continue; // the first block is still arriving
                    std::vector<uint8_t> buffer(firstRead > 0 ? firstRead : 1500);
                    firstRead = 0;
                    const ssize_t n
                        = ::recv(c->fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0)
                        (void)hn_player_net_received_data(
                            player, c, buffer.data(), static_cast<uint32_t>(n));
                    else if (n == 0)
                        (void)hn_player_net_finish(player, c);
                }
            }
        }
        return true;
    }
    bool traced(const std::string& prefix) const
    {
        for (const std::string& line : traces())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::string tracedLine(const std::string& prefix) const
    {
        for (const std::string& line : traces())
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "<none>";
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
    bool soundDownloadPending() const
    {
        for (const HNDownload* d = player->core->downloads; d != nullptr; d = d->next)
            if (d->kind == kHNDownloadSound)
                return true;
        return false;
    }
    // Every sample the device was handed, in order.
    std::vector<int16_t> heard() const
    {
        std::vector<int16_t> out;
        for (const auto& b : host.playedBuffers)
            for (size_t i = 0; i + 1 < b.size(); i += 2)
                out.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
        return out;
    }
    // The device's samples against ffmpeg's. The host's decoder gives every frame of the
    // file, the encoder's delay first, where ffmpeg's decode starts after it: ffmpeg's sample
    // i is heard at frame i + delay. A stream's first buffer is faded in by the mixer (a
    // straight ramp from 0 to full over its 2560 frames). Both decoders round floating-point
    // synthesis to 16 bits, so a sample may differ by one step. After the file's last frame
    // (ffprobe's duration) the device hears silence.
    void expectSamePcm(const Mp3& mp3, bool faded)
    {
        expectSamePcm(mp3, heard(), faded ? kBufferFrames : 0);
    }
    void expectSamePcm(const Mp3& mp3, const std::vector<int16_t>& got, uint32_t fadedFrames)
    {
        const std::vector<int16_t>& ref = mp3.pcm;
        ASSERT_GT(mp3.delay, 0);
        ASSERT_LE(fadedFrames, kBufferFrames);
        const auto delay = static_cast<size_t>(mp3.delay);
        ASSERT_GE(got.size(), ref.size() + 2 * delay) << "the whole sound reaches the device";
        size_t worst = 0, mismatches = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            int32_t want = ref[i];
            const auto frame = static_cast<uint32_t>(i / 2 + delay);
            if (frame < fadedFrames) {
                const int64_t level = int64_t{frame} * ((int64_t{0x8000} << 15) / kBufferFrames);
                want = static_cast<int32_t>(want * (level >> 15) >> 15);
            }
            const int16_t sample = got[i + 2 * delay];
            const auto diff = static_cast<size_t>(std::abs(sample - want));
            worst = std::max(worst, diff);
            if (diff > 1 && mismatches++ < 5)
                ADD_FAILURE() << "ffmpeg's sample " << i << " (heard at frame " << frame
                              << "): " << sample << ", ffmpeg " << want;
        }
        EXPECT_LE(worst, 1u);
        for (size_t i = 2 * static_cast<size_t>(mp3.frames); i < got.size(); ++i)
            if (got[i] != 0) {
                ADD_FAILURE() << "sample " << i << " after the end: " << got[i];
                break;
            }
    }

    // The first answer bytes are handed to the player in one block of this size.
    size_t firstRead = 0;
    zjx::testing::ScratchDir dir{"soundload"};
    std::string ffmpeg = zjx::testing::find_tool("ffmpeg");
    std::string ffprobe = zjx::testing::find_tool("ffprobe");
    LoopbackHTTP server;
};

const char* const kTagsV2 = "-id3v2_version 3 -write_id3v1 0 -metadata title='Night Tune' "
                            "-metadata artist='The Testers' -metadata album=Loopback "
                            "-metadata date=2011 -metadata track=7 -metadata genre=Ambient";
const char* const kTagsV1 = "-id3v2_version 3 -write_id3v1 1 -metadata title='Night Tune' "
                            "-metadata artist='The Testers' -metadata album=Loopback "
                            "-metadata date=2011 -metadata comment='made here' "
                            "-metadata track=7 -metadata genre=Ambient";

TEST_F(SoundLoadTest, AStreamingSoundPlaysWhileTheRestOfTheFileIsHeld)
{
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("stream", kTagsV2, false, "made here");
    ASSERT_GT(mp3.bytes.size(), 20000u);
    ASSERT_FALSE(mp3.pcm.empty());
    // The server sends the head and the first 12000 bytes of the body (which reach the player
    // in one block), then holds the rest.
    const std::string head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mp3.bytes.size()) + "\r\n\r\n";
    server.onHeld("/s.mp3", head + mp3.bytes.substr(0, 12000), mp3.bytes.substr(12000));

    firstRead = head.size() + 12000;
    EXPECT_EQ(joined(run(loadScript(server.base() + "/s.mp3", true))), "undefined");
    // Playback begins with the first data, before the download completes.
    ASSERT_TRUE(drive([&] { return playingChannels() == 1; }));
    EXPECT_TRUE(soundDownloadPending());
    EXPECT_FALSE(host.playedBuffers.empty());
    EXPECT_EQ(joined(runNow(call("s", "getBytesLoaded", {}) + trace + call("s", "getBytesTotal", {})
                  + trace)),
        "12000|" + std::to_string(mp3.bytes.size()));
    EXPECT_FALSE(traced("load"));
    server.release();
    ASSERT_TRUE(drive([&] { return traced("load"); }));
    const std::string size = std::to_string(mp3.bytes.size());
    EXPECT_EQ(tracedLine("load"),
        "load true " + size + " " + size + " " + std::to_string(mp3.durationMs));
    // The comment frame sets "comment" and the one-element array "COMM".
    EXPECT_EQ(tracedLine("id3"),
        "id3 Night Tune The Testers Loopback 2011 7 Ambient made here made here");
    // The device plays it to the end: what it heard is ffmpeg's decode.
    ASSERT_TRUE(drive([&] { return traced("done"); }, true));
    expectSamePcm(mp3, true);
    EXPECT_EQ(playingChannels(), 0);
}

TEST_F(SoundLoadTest, AStreamThatRunsDryWaitsInSilenceAndGoesOnWhereItStopped)
{
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("dry", kTagsV2);
    ASSERT_FALSE(mp3.pcm.empty());
    // The first block holds the tag and three frames (the encoder's header frame and two of
    // sound); the device then plays six buffers of waiting.
    const std::string head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mp3.bytes.size()) + "\r\n\r\n";
    server.onHeld("/d.mp3", head + mp3.bytes.substr(0, 1500), mp3.bytes.substr(1500));
    firstRead = head.size() + 1500;
    run(loadScript(server.base() + "/d.mp3", true));
    ASSERT_TRUE(drive([&] { return playingChannels() == 1; }));
    int rounds = 0;
    ASSERT_TRUE(drive([&] { return rounds++ == 6; }, true));
    server.release();
    ASSERT_TRUE(drive([&] { return traced("load true"); }));
    ASSERT_TRUE(drive([&] { return traced("done"); }, true));
    // The wait is the one long run of silence after the sound began; without it the device
    // heard ffmpeg's decode.
    std::vector<int16_t> got = heard();
    const size_t frames = got.size() / 2;
    size_t gapStart = 0, gapLength = 0;
    for (size_t f = 300, run = 0; f < frames; ++f) {
        run = got[2 * f] == 0 && got[2 * f + 1] == 0 ? run + 1 : 0;
        if (run > gapLength && f + 1 < static_cast<size_t>(mp3.frames)) {
            gapLength = run;
            gapStart = f + 1 - run;
        }
    }
    ASSERT_GE(gapLength, 4 * kBufferFrames) << "the device waited in silence";
    ASSERT_LT(gapStart, kBufferFrames);
    got.erase(got.begin() + static_cast<long>(2 * gapStart),
        got.begin() + static_cast<long>(2 * (gapStart + gapLength)));
    expectSamePcm(mp3, got, static_cast<uint32_t>(gapStart));
}

TEST_F(SoundLoadTest, ANonStreamingSoundWaitsForStartAndReadsID3v1)
{
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("event", kTagsV1, true);
    ASSERT_FALSE(mp3.pcm.empty());
    server.on("/e.mp3", {LoopbackHTTP::ok(mp3.bytes)});
    run(loadScript(server.base() + "/e.mp3", false));
    ASSERT_TRUE(drive([&] { return traced("load"); }));
    const std::string size = std::to_string(mp3.bytes.size());
    EXPECT_EQ(tracedLine("load"),
        "load true " + size + " " + size + " " + std::to_string(mp3.durationMs));
    // ID3v1.1: the track in byte 126, the genre as its number (Ambient is 26).
    EXPECT_EQ(
        tracedLine("id3"), "id3 Night Tune The Testers Loopback 2011 7 26 made here undefined");
    EXPECT_EQ(playingChannels(), 0);
    EXPECT_TRUE(host.playedBuffers.empty());
    host.debugLines.clear();
    runNow(call("s", "start", {}) + "pop\n");
    EXPECT_EQ(playingChannels(), 1);
    ASSERT_TRUE(drive([&] { return traced("done"); }, true));
    expectSamePcm(mp3, false);
}

TEST_F(SoundLoadTest, AFailedLoadCallsOnLoadFalseAndLeavesNoSound)
{
    // Nothing is served at /missing.mp3: the server answers 404. The Sound had a sound from
    // an earlier load; the new load drops it.
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("first", kTagsV1, true);
    server.on("/e.mp3", {LoopbackHTTP::ok(mp3.bytes)});
    run(loadScript(server.base() + "/e.mp3", false));
    ASSERT_TRUE(drive([&] { return traced("load true"); }));
    for (bool streaming : {false, true}) {
        host.debugLines.clear();
        runNow(call("s", "loadSound",
                   {"\"" + server.base() + "/missing.mp3\"", streaming ? "true" : "false"})
            + "pop\n");
        ASSERT_TRUE(drive([&] { return traced("load"); })) << streaming;
        // The counts stay those of the last good load.
        EXPECT_EQ(tracedLine("load"),
            "load false " + std::to_string(mp3.bytes.size()) + " "
                + std::to_string(mp3.bytes.size()) + " 0")
            << streaming;
        runNow(call("s", "start", {}) + "pop\n");
        EXPECT_EQ(playingChannels(), 0) << streaming;
        EXPECT_FALSE(soundDownloadPending());
    }
}

TEST_F(SoundLoadTest, ASecondLoadEndsTheFirstUnheardAndClosingMidLoadLeavesNothing)
{
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("second", kTagsV2);
    const std::string head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mp3.bytes.size()) + "\r\n\r\n";
    server.onHeld("/held.mp3", head + mp3.bytes.substr(0, 12000), mp3.bytes.substr(12000));
    server.on("/s.mp3", {LoopbackHTTP::ok(mp3.bytes)});
    firstRead = head.size() + 12000;
    run(loadScript(server.base() + "/held.mp3", true));
    ASSERT_TRUE(drive([&] { return playingChannels() == 1; }));
    // The second load stops the first's stream and ends its download without onLoad.
    runNow(call("s", "loadSound", {"\"" + server.base() + "/s.mp3\"", "false"}) + "pop\n");
    EXPECT_EQ(playingChannels(), 0);
    server.release(); // the server answers the second request once the first is done
    ASSERT_TRUE(drive([&] { return traced("load"); }));
    EXPECT_EQ(joined(traces()),
        "id3 Night Tune The Testers Loopback 2011 7 Ambient  undefined|load true "
            + std::to_string(mp3.bytes.size()) + " " + std::to_string(mp3.bytes.size()) + " "
            + std::to_string(mp3.durationMs));
    EXPECT_FALSE(soundDownloadPending());
    // A stream whose download is still open when the player closes (the sanitizer watches).
    runNow(call("s", "loadSound", {"\"" + server.base() + "/held.mp3\"", "true"}) + "pop\n");
    firstRead = head.size() + 12000;
    ASSERT_TRUE(drive([&] { return playingChannels() == 1; }));
    EXPECT_TRUE(soundDownloadPending());
    EXPECT_EQ(hn_player_close(player), 0);
}

TEST_F(SoundLoadTest, TheLoadedSoundTakesTheClipsTransformAndKeepsItsOwn)
{
    // b addresses clip c until it loads; then its own clip, which starts with c's transform.
    const std::string url = server.base() + "/none.mp3";
    const auto lines = run(call("_root", "createEmptyMovieClip", {"\"c\"", "1"}) + "pop\n"
        + "push \"a\"\npush \"c\"\npush 1\npush \"Sound\"\nnewobject\nsetvariable\n"
        + "push \"b\"\npush \"c\"\npush 1\npush \"Sound\"\nnewobject\nsetvariable\n"
        + call("a", "setVolume", {"40"}) + "pop\n" + call("a", "setPan", {"30"}) + "pop\n"
        + call("b", "loadSound", {"\"" + url + "\""}) + "pop\n" + call("b", "getVolume", {}) + trace
        + call("b", "getPan", {}) + trace + call("b", "setVolume", {"70"}) + "pop\n"
        + call("b", "getVolume", {}) + trace + call("a", "getVolume", {}) + trace);
    EXPECT_EQ(joined(lines), "40|30|70|40");
}

TEST_F(SoundLoadTest, AStoppedStreamWaitsForStart)
{
    ZJX_REQUIRE_TOOL(ffmpegTool, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobeTool, "ffprobe", "ffmpeg");
    const Mp3 mp3 = makeMp3("stopped", kTagsV2);
    server.on("/s.mp3", {LoopbackHTTP::ok(mp3.bytes)});
    run(loadScript(server.base() + "/s.mp3", true) + call("s", "stop", {}) + "pop\n");
    ASSERT_TRUE(drive([&] { return traced("load true"); }));
    EXPECT_EQ(playingChannels(), 0);
    runNow(call("s", "start", {}) + "pop\n");
    EXPECT_EQ(playingChannels(), 1);
    ASSERT_TRUE(drive([&] { return traced("done"); }, true));
    expectSamePcm(mp3, true);
}

} // namespace
