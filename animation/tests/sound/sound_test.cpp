// Sound decoding: ADPCM blocks checked against an outside decoder and against hand-worked
// codes, the uncompressed decoder's skipping and padding, the envelope's ramp, MPEG audio
// frame headers, ID3 tags and sound transforms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "YLSoundDecoder.h"
#include "player_fixture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// Most-significant-bit-first bits.
struct Bits {
    std::vector<uint8_t> bytes;
    // Counts the bits taken in the last byte. Starting at 8, as if a byte were full, makes the
    // first put append one, so bytes.back() is not reached on an empty vector.
    int used = 8;
    // Writes the low n bits of value, highest first, and drops those above. On an empty writer
    // put(2, 2) sets bit 7 and leaves bit 6 clear, so the byte is 0x80. Bits not yet written in
    // the last byte stay 0.
    void put(uint32_t n, uint32_t value)
    {
        for (int b = static_cast<int>(n) - 1; b >= 0; --b) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> b) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

// Owns each decoder that a test asks for, so tests can leave early on a failed ASSERT without
// releasing anything.
class SoundTest : public PlayerTest {
protected:
    YLSoundDecoder* decoder(int32_t type, uint16_t rate, uint8_t bytes, bool stereo)
    {
        const HNWaveInfo info{rate, bytes, static_cast<uint8_t>(stereo)};
        YLSoundDecoder* d = YLSoundDecoder::newInstance(player, type, &info);
        // ASSERT needs a function returning void, so a null decoder is only recorded here and the
        // test goes on with the pointer.
        EXPECT_NE(d, nullptr);
        decoders.push_back(d);
        return d;
    }
    void TearDown() override
    {
        // Decoders were made with the player, so they go before the base class takes its fixture
        // down.
        for (YLSoundDecoder* d : decoders)
            YLSoundDecoder::deleteInstance(d);
        PlayerTest::TearDown();
    }
    std::vector<YLSoundDecoder*> decoders;
};

// Checks the sample arithmetic, the packet border and skipping on blocks built bit by bit. A code
// adds the step shifted right once per magnitude bit, plus the step itself where the magnitude is
// set, and its top bit gives the sign.
TEST_F(SoundTest, AdpcmCodesAndPacketsByHand)
{
    // 2-bit codes: code 2 (sign, no magnitude) at index 0 subtracts the step 7 halved once.
    Bits b;
    // The field holds the code width less 2, so 0 means 2-bit codes and the 2 further down means
    // 4-bit codes.
    b.put(2, 0);    // 2 bits per code
    b.put(16, 100); // first sample
    b.put(6, 0);    // step index
    b.put(2, 2);    // -3, index stays 0
    b.put(2, 3);    // -(7 + 3) = -10, index 0 + 2
    b.put(2, 1);    // + (step 9: 9 + 4 = 13)
    YLSoundDecoder* d = decoder(kHNAudioADPCM, 22050, 2, false);
    // 24 header bits and three 2-bit codes make 30 bits, so the fourth byte ends in two zero bits
    // that the decoder can't tell from a code.
    d->setupData(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
    int16_t out[6];
    // Five samples come from the block, yet the count is 6: the silent frame is counted as
    // delivered.
    ASSERT_EQ(d->decode(out, 6), 6);
    // The block's last two padding bits read as one more code (+ step 11 halved); then the
    // block is spent and frames are silent.
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{100, 97, 87, 100, 105, 0}));

    // 4-bit mono: 4096 samples a packet, each packet starting with its header's sample.
    Bits p;
    p.put(2, 2);
    p.put(16, 1000);
    p.put(6, 0);
    // The header's sample is the packet's first, so 4095 codes complete the 4096. Each adds 7 >> 3
    // = 0 and the index can't fall below 0, so the level stays 1000.
    for (int i = 0; i < 4095; ++i)
        p.put(4, 0); // +0 at step 7
    // The second packet starts with its sample and index; the code width stands only once, at the
    // head of the block. As 16 bits, -500 is 0xFE0C.
    p.put(16, static_cast<uint32_t>(-500) & 0xFFFF);
    p.put(6, 10);
    p.put(4, 0);
    d->setupData(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    std::vector<int16_t> all(4098);
    ASSERT_EQ(d->decode(all.data(), 4098), 4098);
    EXPECT_EQ(all[0], 1000);
    EXPECT_EQ(all[4095], 1000);
    EXPECT_EQ(all[4096], -500);
    EXPECT_EQ(all[4097], -500 + (19 >> 3)); // step 19 at index 10

    // Skipping leaves the decoder where decoding would have.
    d->setupData(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    // A null output skips frames. 4097 of them cross the packet border and take the second
    // header's sample, so the next frame depends on the new sample and index: -500 + 2 = -498.
    EXPECT_EQ(d->decode(nullptr, 4097), 4097);
    int16_t last = 0;
    ASSERT_EQ(d->decode(&last, 1), 1);
    EXPECT_EQ(last, all[4097]);
}

// Blocks of an FLV file's audio tags.
std::vector<std::vector<uint8_t>> flvAudioBlocks(const std::string& bytes)
{
    std::vector<std::vector<uint8_t>> blocks;
    // Reads n bytes, highest first, with no bounds check; the size tests around the calls keep the
    // reads inside the string.
    auto u = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    if (bytes.size() < 13 || bytes.compare(0, 3, "FLV") != 0)
        return blocks;
    // The header's own length stands at offset 5, and a 4-byte previous-tag size follows the
    // header: a length of 9 puts the first tag at 13.
    size_t at = u(5, 4) + 4;
    while (at + 11 <= bytes.size()) {
        const uint32_t type = u(at, 1), size = u(at + 1, 3);
        // A tag cut short ends the walk, and the blocks found before it are still returned.
        if (at + 11 + size > bytes.size())
            break;
        // Type 8 is audio. The body's first byte describes the format and isn't part of the sound
        // block, hence the start at 12 and the demand for more than one byte.
        if (type == 8 && size > 1)
            blocks.emplace_back(bytes.begin() + at + 12, bytes.begin() + at + 11 + size);
        // Steps over the 11-byte tag header, the body and the 4-byte size that follows each tag.
        at += 11 + size + 4;
    }
    return blocks;
}

TEST_F(SoundTest, AdpcmMatchesAnOutsideDecoder)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    for (const char* layout : {"mono", "stereo"}) {
        const std::string flv = dir.file(std::string(layout) + ".flv");
        const std::string raw = dir.file(std::string(layout) + ".raw");
        const std::string make = ffmpeg
            + " -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=22050:duration=0.6\" -ac "
            + (layout[0] == 's' ? "2" : "1") + " -c:a adpcm_swf -f flv " + flv;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const std::string decodeCmd = ffmpeg + " -v error -y -i " + flv + " -f s16le " + raw;
        ASSERT_EQ(std::system(decodeCmd.c_str()), 0);
        std::ifstream f1(flv, std::ios::binary), f2(raw, std::ios::binary);
        const std::string flvBytes((std::istreambuf_iterator<char>(f1)), {});
        const std::string rawBytes((std::istreambuf_iterator<char>(f2)), {});
        const uint32_t channels = layout[0] == 's' ? 2 : 1;
        const size_t expectedFrames = rawBytes.size() / (2 * channels);
        const auto blocks = flvAudioBlocks(flvBytes);
        ASSERT_FALSE(blocks.empty());
        YLSoundDecoder* d = decoder(kHNAudioADPCM, 22050, 2, channels == 2);
        std::vector<int16_t> ours;
        for (const auto& block : blocks) {
            d->setupData(block.data(), static_cast<uint32_t>(block.size()));
            const uint32_t codeBits = (block[0] >> 6) + 2;
            // The division counts whole codes per channel after the headers, and the 1 is the
            // header's sample. The cap matters: a full 4-bit mono packet takes 16404 bits, stored
            // as 2051 bytes or 16408 bits, which would give 16384 / 4 + 1 = 4097 frames.
            const uint64_t frames = std::min<uint64_t>(
                4096, (block.size() * 8 - 2 - 22 * channels) / (codeBits * channels) + 1);
            const size_t at = ours.size();
            // Resizing can move the samples, so the write position is kept as an index and the
            // pointer is taken afterwards.
            ours.resize(at + frames * channels);
            ASSERT_EQ(d->decode(ours.data() + at, static_cast<int32_t>(frames)),
                static_cast<int32_t>(frames));
        }
        // Our side may hold more frames than the reference, since every code that fits in a block
        // is decoded; the comparison stops at the reference's end.
        ASSERT_GE(ours.size() / channels, expectedFrames) << layout;
        size_t differences = 0;
        for (size_t i = 0; i < expectedFrames * channels; ++i) {
            const auto ref = static_cast<int16_t>(static_cast<uint8_t>(rawBytes[2 * i])
                | static_cast<uint8_t>(rawBytes[2 * i + 1]) << 8);
            // Differences are counted, not asserted one by one, so a mismatch gives one report
            // with its extent.
            differences += ours[i] != ref;
        }
        EXPECT_EQ(differences, 0u) << layout << " of " << expectedFrames << " frames";
    }
}

TEST_F(SoundTest, Mp3DecodesThroughTheHostDecoderLikeAnOutsideDecoder)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    const std::string mp3 = dir.file("tone.mp3");
    const std::string raw = dir.file("tone.raw");
    // The switches leave out the Xing information frame and the ID3v2 tag, so the file starts
    // directly with sound frames.
    const std::string make = ffmpeg
        + " -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=22050:duration=0.5\""
          " -ac 1 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 "
        + mp3;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string decodeCmd = ffmpeg + " -v error -y -i " + mp3 + " -f s16le " + raw;
    ASSERT_EQ(std::system(decodeCmd.c_str()), 0);
    std::ifstream f1(mp3, std::ios::binary), f2(raw, std::ios::binary);
    const std::string mp3Bytes((std::istreambuf_iterator<char>(f1)), {});
    const std::string rawBytes((std::istreambuf_iterator<char>(f2)), {});
    const size_t expectedFrames = rawBytes.size() / 2;
    // Half a second at 22050 Hz is about 11025 samples; far fewer would make the comparison below
    // prove little.
    ASSERT_GT(expectedFrames, 10000u);

    // The stream is handed over in pieces, as a streaming sound's blocks are.
    YLSoundDecoder* d = decoder(kHNAudioMP3, 22050, 2, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(host.decodersMade, 1);
    std::vector<int16_t> ours;
    // At 64 kbit/s and 22050 Hz a frame takes 208 or 209 bytes, so pieces of 1000 cut through
    // frames, and what is left of one must be joined to the next piece.
    const size_t piece = 1000;
    for (size_t at = 0; at < mp3Bytes.size(); at += piece) {
        const size_t n = std::min(piece, mp3Bytes.size() - at);
        d->setupData(
            reinterpret_cast<const uint8_t*>(mp3Bytes.data()) + at, static_cast<uint32_t>(n));
        for (;;) {
            int16_t out[576];
            const int32_t got = d->decode(out, 576);
            ours.insert(ours.end(), out, out + got);
            // A short count means this piece can give no more for now, so the next one is due.
            if (got < 576)
                break;
        }
    }
    // Both decoders put out whole frames of 576 samples; they may disagree on the final
    // padding, so the common length is compared within one frame.
    ASSERT_GE(ours.size() + 1152, expectedFrames);
    // The check above allows our output to be up to 1152 samples short, added on the left because
    // an unsigned subtraction could wrap.
    const size_t common = std::min(ours.size(), expectedFrames);
    int worst = 0;
    double energy = 0;
    for (size_t i = 0; i < common; ++i) {
        const auto ref = static_cast<int16_t>(
            static_cast<uint8_t>(rawBytes[2 * i]) | static_cast<uint8_t>(rawBytes[2 * i + 1]) << 8);
        worst = std::max(worst, std::abs(ours[i] - ref));
        energy += double(ref) * ref;
    }
    // The mean square must pass 1e6, a root mean square of 1000. Without this, two silent outputs
    // would agree perfectly.
    EXPECT_GT(energy / double(common), 1e6); // a tone, not silence
    EXPECT_LE(worst, 2) << "over " << common << " samples";
    // With the stream used up, the frames the host cannot give are silence, never what the
    // output held before.
    std::vector<int16_t> tail(576, 0x5A5A);
    // The 0x5A5A filling would show through wherever the decoder left the output untouched. Unlike
    // the uncompressed and ADPCM decoders, this one leaves the silent frames out of its count.
    const int32_t got = d->decode(tail.data(), 576);
    ASSERT_LT(got, 576);
    EXPECT_EQ(std::count(tail.begin() + got, tail.end(), 0), 576 - got);
}

TEST_F(SoundTest, UncompressedFramesSkipAndPad)
{
    const std::vector<int16_t> samples = {1, -1, 2, -2, 3, -3, 4, -4}; // 4 stereo frames
    YLSoundDecoder* d = decoder(kHNAudioPCM, 44100, 2, true);
    d->setupData(reinterpret_cast<const uint8_t*>(samples.data()), 16);
    // Skips the frame {1, -1}; three frames remain for the four asked for next, so the last is
    // padded with silence and still counted.
    EXPECT_EQ(d->decode(nullptr, 1), 1);
    int16_t out[8];
    ASSERT_EQ(d->decode(out, 4), 4);
    EXPECT_EQ(
        std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{2, -2, 3, -3, 4, -4, 0, 0}));
    d->reset();
    ASSERT_EQ(d->decode(out, 1), 1);
    // The call before left 2 in out[0], so a 0 shows that the decode wrote silence.
    EXPECT_EQ(out[0], 0);
}

TEST_F(SoundTest, EnvelopeRampsThenHolds)
{
    // Two points: level 0 at frame 0 and 0x8000, full level, at frame 1000. Frame 500 is therefore
    // 10000 x 500 / 1000 = 5000, and past the last point its level holds.
    YLSoundEnvelope e{2, {0, 1000}, {0, 0x8000}, {0, 0x8000}};
    const HNWaveInfo info{44100, 2, 1};
    std::vector<int16_t> frames(2560 * 2, 10000);
    e.apply(frames.data(), 2560, 0, &info);
    EXPECT_EQ(frames[0], 0);
    EXPECT_NEAR(frames[2 * 500], 5000, 10);
    EXPECT_NEAR(frames[2 * 999 + 1], 9990, 10);
    for (size_t f = 1000; f < 2560; ++f)
        ASSERT_EQ(frames[2 * f], 10000) << f;
    // Mono 8-bit at 22.05 kHz: a constant zero level is silence (128).
    YLSoundEnvelope quiet{1, {0}, {0}, {0}};
    const HNWaveInfo narrow{22050, 1, 0};
    std::vector<uint8_t> bytes(100, 200);
    // The length is counted at 44.1 kHz whatever the format, so 200 covers the 100 samples at half
    // that rate.
    quiet.apply(bytes.data(), 200, 0, &narrow);
    EXPECT_EQ(bytes, std::vector<uint8_t>(100, 128));
}

TEST_F(SoundTest, MpegFrameHeaders)
{
    // Frame lengths include the header and round down: 144 x 128000 / 44100 gives 417, and padding
    // adds one. The MPEG-2 row has half the samples, so 72 x 64000 / 22050 gives 208.
    struct Case {
        uint8_t header[4];
        int32_t usable, bytes, samples;
        uint32_t flags;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x40}, 1, 417, 1152, 15}, // MPEG-1 III 128k 44.1k joint stereo
        {{0xFF, 0xFB, 0x92, 0xC0}, 1, 418, 1152, 14}, // padded, single channel
        {{0xFF, 0xF3, 0x80, 0x00}, 1, 208, 576, 11},  // MPEG-2 III 64k 22.05k
        {{0xFF, 0xFB, 0x94, 0x00}, 0, 0, 0, 0},       // 48 kHz
        {{0xFF, 0xFB, 0xF0, 0x00}, 0, 0, 0, 0},       // bitrate index 15
        {{0xFF, 0xFB, 0x00, 0x00}, 0, 0, 0, 0},       // free format: no frame length
        {{0xFF, 0xEB, 0x90, 0x00}, 0, 0, 0, 0},       // reserved version
        {{0xFE, 0xFB, 0x90, 0x00}, 0, 0, 0, 0},       // no sync
    };
    for (const Case& c : cases) {
        int32_t bytes = 0, samples = 0;
        uint32_t flags = 0;
        EXPECT_EQ(hn_decode_mp3_header(c.header, &bytes, &samples, &flags), c.usable);
        // For a refused header only the return value is checked; the zeros in those rows are not
        // compared.
        if (!c.usable)
            continue;
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(flags, c.flags);
    }
}

std::map<std::string, std::string> readId3(const std::string& file)
{
    std::map<std::string, std::string> fields;
    // The lambda captures nothing, so it can serve as a plain callback, and the map travels
    // through the user pointer. The text is taken by its length, not up to a zero.
    const int32_t rc = HNId3_read(
        reinterpret_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()),
        [](void* user, const char* name, const uint8_t* text, uint32_t n) {
            (*static_cast<std::map<std::string, std::string>*>(user))[name]
                = std::string(reinterpret_cast<const char*>(text), n);
        },
        &fields);
    if (rc == 0)
        fields["<none>"] = "";
    return fields;
}

TEST_F(SoundTest, Id3Tags)
{
    std::string v1 = std::string(500, '\x55') + "TAG";
    v1 += std::string("Song") + std::string(26, '\0');
    v1 += std::string(30, ' '); // artist of spaces: skipped
    v1 += std::string("Album") + std::string(25, '\0');
    v1 += "1999";
    // A zero at the comment's 29th byte marks the 30th as the track number, so the comment proper
    // has only 28 bytes.
    v1 += std::string("Nice") + std::string(24, '\0') + '\0' + '\x07';
    v1 += '\x11';
    ASSERT_EQ(v1.size(), 628u);
    const auto one = readId3(v1);
    EXPECT_EQ(one.at("songname"), "Song");
    // The field is still reported, with its spaces trimmed away; at() would throw if the name were
    // absent.
    EXPECT_EQ(one.at("artist"), "");
    EXPECT_EQ(one.at("album"), "Album");
    EXPECT_EQ(one.at("year"), "1999");
    EXPECT_EQ(one.at("comment"), "Nice");
    EXPECT_EQ(one.at("track"), "7");
    EXPECT_EQ(one.at("genre"), "17");

    // Builds a version 2.3 frame: id, 4-byte size of the body alone, two flag bytes, body. Only
    // the low two size bytes are filled, enough for bodies under 65536 bytes.
    auto frame = [](const std::string& id, const std::string& body) {
        const auto n = static_cast<uint32_t>(body.size());
        return id + std::string{0, 0, static_cast<char>(n >> 8), static_cast<char>(n)}
        + std::string(2, '\0') + body;
    };
    // The explicit lengths keep the zeros inside the literals. Each text starts with an encoding
    // byte; COMM then has a language and a description ended by a zero before its words.
    const std::string frames = frame("TIT2", std::string("\0Title", 6))
        + frame("COMM", std::string("\0engdesc\0Words", 14)) + frame("XXXX", "skip")
        + frame("TPE1", std::string("\0Artist\0junk", 12));
    const auto size = static_cast<uint32_t>(frames.size());
    // The tag size carries 7 bits per byte. The four frames take 16 + 24 + 14 + 22 = 76 bytes, and
    // the sound bytes after them lie outside the tag.
    std::string v2 = std::string("ID3\x03\x00\x00", 6)
        + std::string{0, 0, static_cast<char>(size >> 7), static_cast<char>(size & 0x7F)} + frames
        + "audio bytes";
    const auto two = readId3(v2);
    EXPECT_EQ(two.at("TIT2"), "Title");
    EXPECT_EQ(two.at("songname"), "Title");
    EXPECT_EQ(two.at("comment"), "Words");
    EXPECT_EQ(two.at("COMM"), "Words");
    EXPECT_EQ(two.at("TPE1"), "Artist");
    EXPECT_EQ(two.at("artist"), "Artist");
    // The unknown frame is stepped over by its size, which is why the artist frame behind it is
    // still found.
    EXPECT_EQ(two.count("XXXX"), 0u);
    EXPECT_EQ(readId3("short, untagged").count("<none>"), 1u);
}

TEST_F(SoundTest, SoundTransforms)
{
    YLSoundXform pan; // everything to the left, at half volume
    pan.volume = 50;
    pan.ll = 100;
    pan.lr = 100;
    pan.rl = 0;
    pan.rr = 0;
    int16_t stereo[4] = {1000, 3000, 30000, 30000};
    pan.apply(stereo, 2, true);
    // The second frame sums to 60000 before the volume halves it to 30000, so saturating the sum
    // first would give a wrong 16383.
    EXPECT_EQ(std::vector<int16_t>(stereo, stereo + 4), (std::vector<int16_t>{2000, 0, 30000, 0}));
    YLSoundXform loud;
    loud.volume = 300;
    int16_t mono[2] = {20000, -20000};
    loud.apply(mono, 2, false);
    EXPECT_EQ(mono[0], 32767);
    EXPECT_EQ(mono[1], -32768);
    YLSoundXform swap;
    swap.ll = 0;
    swap.lr = 100;
    swap.rl = 100;
    swap.rr = 0;
    YLSoundXform twice = swap;
    // Swapping the sides twice restores them. The copy keeps the argument separate from the
    // transform being changed.
    twice.combine(swap);
    EXPECT_TRUE(twice.identity());
    YLSoundXform half;
    half.volume = 50;
    half.combine(loud);
    // Volumes multiply as percentages without a ceiling at 100: 50 x 300 / 100 = 150.
    EXPECT_EQ(half.volume, 150);
}

} // namespace
