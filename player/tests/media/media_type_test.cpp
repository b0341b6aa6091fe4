// Container sniffing on real files made here with ffmpeg, files that lie about their type,
// hand-made headers for the edge cases, and the marker file that turns the engine off.
#include "tarsel_media_type.h"

#include "private_system.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks how TarselMediaType turns a file's content or path into a numeric type and a decision
// whether the player takes it. Content cases, from ffmpeg, sox or hand-built bytes, go through
// classify_file, which asks both questions on one descriptor and returns the answers as a pair for
// the tables to compare. Path cases call the class directly and need no file. Two tests touch
// state that outlives them, a static flag and a marker file, so what ran earlier in the process or
// was left on disk matters to them.
struct Classified {
    int type;
    int accepted;
};

// Returns -100 in both fields when the file cannot be opened, a value no table expects, so a
// missing file shows up as a mismatch instead of passing as a refusal.
Classified classify_file(const std::string& path, int64_t offset = 0)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {-100, -100};
    }
    TarselMediaType mt;
    int type = mt.getFileType(fd, offset, 0);
    // Moves the descriptor to 7, which is none of the offsets used here (0 and 100), so
    // bUseTarselPlayer must itself bring the position back to the start of the media.
    lseek(fd, 7, SEEK_SET);
    int accepted = mt.bUseTarselPlayer(fd, offset, 0);
    off_t pos = lseek(fd, 0, SEEK_CUR);
    close(fd);
    // The position is part of the contract: after the decision the descriptor must stand at the
    // media's offset. Otherwise accepted becomes -200, which fails the caller's comparison while
    // type is still reported.
    if (pos != offset) {
        return {type, -200};
    }
    return {type, accepted};
}

// Pads to pad_to bytes so that a few magic bytes become a header long enough to sniff. The max
// keeps a longer list whole, since resize alone would cut it.
std::string bytes(std::initializer_list<int> values, size_t pad_to = 64)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    s.resize(std::max(pad_to, s.size()), '\x11');
    return s;
}

TEST(TarselMediaType, RealFilesMadeWithFfmpeg)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    struct Case {
        const char* name;
        const char* args;
        int type;
        int accepted;
    };
    const Case cases[] = {
        {"a.3gp", "-c:a aac -f 3gp", 15, 1},
        {"a.mp4", "-c:a aac", 15, 1},
        {"a.aac", "-c:a aac -f adts", 4, 1},
        {"a.mp3", "-c:a libmp3lame", 2, 1},
        {"a.wav", "-c:a pcm_s16le", 37, 1},
        {"a.ogg", "-c:a libvorbis", 3, 0},
        // Names that lie: the content decides.
        {"wav_named.mp3", "-c:a pcm_s16le -f wav", 37, 1},
        {"ogg_named.wav", "-c:a libvorbis -f ogg", 3, 0},
        {"mp3_named.mp4", "-c:a libmp3lame -f mp3", 2, 1},
    };
    for (const Case& c : cases) {
        std::string out = dir.file(c.name);
        // The codec and format options stand after the input and before the output name, so ffmpeg
        // applies them to the output. An explicit -f there overrides the container the extension
        // would select.
        std::string cmd = ffmpeg + " -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 "
            + c.args + " " + out;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        Classified got = classify_file(out);
        EXPECT_EQ(got.type, c.type) << c.name;
        EXPECT_EQ(got.accepted, c.accepted) << c.name;
    }
    // ffmpeg has no AMR-NB encoder here; sox writes the AMR file.
    ZJX_REQUIRE_TOOL(sox, "sox", "sox");
    std::string amr = dir.file("a.amr");
    std::string cmd = sox + " -n -r 8000 -c 1 -t amr-nb " + amr + " synth 1 sine 440";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    Classified got = classify_file(amr);
    EXPECT_EQ(got.type, 5);
    EXPECT_EQ(got.accepted, 1);
}

TEST(TarselMediaType, HandMadeHeaders)
{
    zjx::testing::ScratchDir dir;
    // An MPEG audio frame header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz).
    const std::string frame = bytes({0xFF, 0xFB, 0x90, 0x64});
    // Builds a whole tag: ten header bytes, then size bytes of filler. The size is stored seven
    // bits to a byte, so 300 becomes 0, 0, 2, 44 (2 * 128 + 44), and the audio frame after it
    // starts at byte 310.
    auto id3 = [](int version, int size) {
        std::string tag = "ID3";
        tag += static_cast<char>(version);
        // The explicit length is needed, because a string built from the bare literal would end at
        // its first zero.
        tag += std::string("\0\0", 2);
        tag += static_cast<char>((size >> 21) & 0x7F);
        tag += static_cast<char>((size >> 14) & 0x7F);
        tag += static_cast<char>((size >> 7) & 0x7F);
        tag += static_cast<char>(size & 0x7F);
        tag += std::string(static_cast<size_t>(size), 'T');
        return tag;
    };
    struct Case {
        const char* name;
        std::string content;
        int type;
        int accepted;
    };
    const std::string riff = std::string("RIFF") + std::string(4, '\x24');
    // In id3_padding the tag claims 20 bytes and so ends at 30, but the frame only comes at 70,
    // after 40 zeros the tag does not count. The short row skips bytes() because padding would
    // make it longer than its five characters.
    const Case cases[] = {
        {"id3v23", id3(3, 300) + frame, 2, 1},
        {"id3v25", id3(5, 30) + frame, 39, 0},
        {"id3_padding", id3(4, 20) + std::string(40, '\0') + frame, 2, 1},
        {"two_tags", id3(3, 20) + id3(4, 20) + frame, 2, 1},
        {"riff_wave", riff + bytes({'W', 'A', 'V', 'E'}), 37, 1},
        {"riff_avi", riff + bytes({'A', 'V', 'I', ' '}), 17, 1},
        {"riff_qlcm", riff + bytes({'Q', 'L', 'C', 'M'}), 7, 1},
        {"adts", bytes({0xFF, 0xF1, 0x50, 0x80}), 4, 1},
        {"mkv", bytes({0x1A, 0x45, 0xDF, 0xA3}), 20, 1},
        {"midi", bytes({'M', 'T', 'h', 'd', 0, 1}), 31, 0},
        {"midi_odd", bytes({'M', 'T', 'h', 'd', 0, 6}), 0, 0},
        {"zero_then_amr", std::string(12, '\0') + "#!AMR\n" + std::string(30, 'x'), 5, 1},
        {"short", "#!AMR", 39, 0},
        {"text", std::string(64, 'a'), 38, 0},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.content);
        Classified got = classify_file(dir.file(c.name));
        EXPECT_EQ(got.type, c.type) << c.name;
        EXPECT_EQ(got.accepted, c.accepted) << c.name;
    }
    // A range inside a bigger file: the offset is where the media starts.
    dir.write("embedded", std::string(100, 'z') + riff + bytes({'W', 'A', 'V', 'E'}));
    Classified inside = classify_file(dir.file("embedded"), 100);
    EXPECT_EQ(inside.type, 37);
    EXPECT_EQ(inside.accepted, 1);
}

TEST(TarselMediaType, PathsByPrefixAndExtension)
{
    struct Case {
        const char* path;
        int type;
    };
    // Here 39 goes to paths with nothing to judge by, such as a bare scheme, an empty extension or
    // none, while 38 goes to an extension that is not known. A .wav path gives 6, though WAV
    // content read through a descriptor gives 37.
    const Case cases[] = {
        {"rtsp://a", 21},
        {"rtsp://", 39},
        {"http://host/x.mp4", 22},
        {"/sdcard/mediaplayertmp123", 22},
        {"sdp.x", 23},
        {"/a/b.OGG", 3},
        {"/a/b.3gpp2", 14},
        {"/a/b.MP4", 15},
        {"/a/b.", 39},
        {"/a/noext", 39},
        {"/a/b.xyz", 38},
        {"/a/b.wav", 6},
        {"/a/b.awb", 5},
        {"/a/b.mov", 29},
    };
    TarselMediaType mt;
    for (const Case& c : cases) {
        EXPECT_EQ(mt.getFileType(c.path), c.type) << c.path;
    }
    EXPECT_EQ(mt.getFileType(static_cast<const char*>(nullptr)), 39);
    // Being recognised is not being accepted: the .ogg path has type 3 and is still refused.
    EXPECT_EQ(mt.bUseTarselPlayer("/a/b.ogg"), 0);
    EXPECT_EQ(mt.bUseTarselPlayer("/a/b.mp3"), 1);
}

TEST(TarselMediaType, MatroskaPathSetsTheFrameRateFlag)
{
    TarselMediaType mt;
    // The flag is static and outlives mt, so this holds only if nothing earlier in the process has
    // set it.
    EXPECT_EQ(TarselMediaType::blockHigh_fps_MKV, 0);
    EXPECT_EQ(mt.bUseTarselPlayer("/x/film.mkv"), 1);
    EXPECT_EQ(TarselMediaType::blockHigh_fps_MKV, 1);
}

TEST(TarselMediaType, MarkerFileTurnsTheEngineOff)
{
    zjx::testing::ScratchDir dir;
    dir.write("a.wav", std::string("RIFF") + std::string(4, '\x24') + bytes({'W', 'A', 'V', 'E'}));
    // Shows the file is accepted without the marker, so the refusal below can be put down to the
    // marker alone.
    EXPECT_EQ(classify_file(dir.file("a.wav")).accepted, 1);
    ASSERT_TRUE(write_private_file(kTarselPlayerOffMarker, ""));
    TarselMediaType mt;
    int fd = open(dir.file("a.wav").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(mt.bUseTarselPlayer(fd, 0, 0), 0);
    close(fd);
    EXPECT_EQ(mt.bUseTarselPlayer("/a/b.mp3"), 0);
    // The marker would turn the engine off for later tests too. The checks above are EXPECTs,
    // which do not leave the test on failure, so this line is still reached.
    unlink(kTarselPlayerOffMarker);
}

TEST(TarselMediaType, Mp3HeaderRules)
{
    struct Case {
        uint32_t header;
        int valid;
    };
    // Apart from the ADTS row, each refused header changes a single field of the valid 0xFFFB9064.
    // For example, 9C in place of 90 sets both sampling rate bits.
    const Case cases[] = {
        {0xFFFB9064u, 1}, // MPEG-1 layer III
        {0xFFF15080u, 0}, // ADTS: layer 0
        {0xFFEB9064u, 0}, // reserved version
        {0xFFFB0064u, 0}, // free bit rate
        {0xFFFBF064u, 0}, // bad bit rate
        {0xFFFB9C64u, 0}, // reserved sampling rate
        {0xFFFB9066u, 0}, // reserved emphasis
        {0x7FFB9064u, 0}, // no sync
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TarselMediaType::parser_IsValidMP3Header(c.header), c.valid)
            << std::hex << c.header;
    }
    const uint8_t tag[4] = {0x01, 0x7F, 0x00, 0x05};
    // Each byte carries seven bits, so the shifts are 21, 14, 7 and 0: 2097152 + 2080768 + 0 + 5 =
    // 4177925.
    EXPECT_EQ(TarselMediaType::BE_32_synchsafe(tag), (1u << 21) | (0x7Fu << 14) | 5u);
}

} // namespace
