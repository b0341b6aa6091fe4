// The media registry: sources by URI form (the ranges they give, what they refuse), containers
// found by name, MIME type and extension, probes checked on files ffmpeg makes (the registry's
// choice must be the container ffmpeg wrote, and our demuxer must open it), every entry naming
// a demuxer or muxer Debian's FFmpeg has, and the muxer writing the container asked for.
#include "adif_reference.h"
#include "zjx_adif.h"
#include "zjx_av_core.h"
#include "zjx_av_enc.h"
#include "zjx_media_registry.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string output_of(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    return out;
}

TEST(MediaSource, RangesOfDescriptorsAndFiles)
{
    zjx::testing::ScratchDir dir;
    const std::string path = dir.write("content", "0123456789");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Range {
        std::string uri;
        std::string content; // what reading the whole source gives
    } ranges[] = {
        {path, "0123456789"}, {"fd:" + std::to_string(fd) + ":2:5", "23456"},
        {"fd:" + std::to_string(fd) + ":2:0", "23456789"}, // no length: to the end
        {"fd:" + std::to_string(fd) + ":7:99", "789"},     // past the end: cut there
        {"fd:" + std::to_string(fd) + ":10:-1", ""},       // at the end: empty
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.uri);
        zjx_media_source source;
        ASSERT_EQ(zjx_media_source_open(r.uri.c_str(), &source), ZJX_MEDIA_OK);
        std::string got(32, '\0');
        const ssize_t n = zjx_media_source_read(&source, 0, got.data(), got.size());
        ASSERT_GE(n, 0);
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, r.content);
        // A read from the middle stays inside the range.
        if (r.content.size() > 1) {
            char tail[32];
            EXPECT_EQ(zjx_media_source_read(&source, 1, tail, sizeof tail),
                static_cast<ssize_t>(r.content.size() - 1));
        }
        zjx_media_source_close(&source);
    }
    // The caller's descriptor is still its own after the sources closed.
    char one;
    EXPECT_EQ(pread(fd, &one, 1, 0), 1);

    const std::string refused[] = {
        dir.file("missing"),
        "fd:" + std::to_string(fd) + ":11:1", // starts past the end
        "fd:" + std::to_string(fd) + ":-1:1", "fd:" + std::to_string(fd) + ":0:5junk", "fd:x:0:0",
        "fd:-1:0:0",
        "fd:999:0:0", // no such descriptor
    };
    for (const std::string& uri : refused) {
        zjx_media_source source;
        EXPECT_EQ(zjx_media_source_open(uri.c_str(), &source), ZJX_MEDIA_ERROR) << uri;
    }
    close(fd);

    char uri[24];
    EXPECT_EQ(zjx_media_source_uri(uri, sizeof uri, 7, 100, -1), 11);
    EXPECT_STREQ(uri, "fd:7:100:-1");
    char small[8];
    EXPECT_EQ(zjx_media_source_uri(small, sizeof small, 7, 100, -1), -1);
}

TEST(MediaRegistry, FindsContainersByNameMimeTypeAndExtension)
{
    struct Lookup {
        const char* key;
        const char* reader; // expected entry, or nullptr
        const char* writer;
    } lookups[] = {
        {"mp4", "mp4", "mp4"},
        {"3gp", "mp4", "3gp"},
        {"video/3gpp", nullptr, "3gp"},
        {"audio/mpeg", "mp3", nullptr},
        {"VIDEO/MP4", "mp4", "mp4"},
        {".M4A", "mp4", "mp4"},
        {"/sdcard/music/a.song.ogg", "ogg", nullptr},
        {"clip.awb", "amr", "awb"},
        {"adif", nullptr, "adif"},
        {"audio/aac", "aac", "aac"}, // the MIME type still names ADTS
        {"audio/x-wav", "wav", nullptr},
        {"xyz", nullptr, nullptr},
        {"audio/unknown", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.key);
        const zjx_media_container* r = zjx_media_find_reader(l.key);
        const zjx_media_container* w = zjx_media_find_writer(l.key);
        EXPECT_STREQ(r != nullptr ? r->name : nullptr, l.reader);
        EXPECT_STREQ(w != nullptr ? w->name : nullptr, l.writer);
    }
    EXPECT_EQ(zjx_media_find_reader(nullptr), nullptr);
}

TEST(MediaRegistry, EveryEntryNamesADemuxerOrMuxerFfmpegHas)
{
    for (int i = 0; zjx_media_reader_at(i) != nullptr; i++) {
        const zjx_media_container* c = zjx_media_reader_at(i);
        EXPECT_NE(av_find_input_format(c->ffmpeg_name), nullptr) << c->name;
        EXPECT_NE(c->probe, nullptr) << c->name;
        EXPECT_EQ(zjx_media_find_reader(c->name), c);
    }
    for (int i = 0; zjx_media_writer_at(i) != nullptr; i++) {
        const zjx_media_container* c = zjx_media_writer_at(i);
        // ADIF alone is written by our own code: FFmpeg has no muxer for it.
        if (c->ffmpeg_name == nullptr) {
            EXPECT_STREQ(c->name, "adif");
            EXPECT_EQ(zjx_media_find_writer(c->name), c);
            continue;
        }
        EXPECT_NE(av_guess_format(c->ffmpeg_name, nullptr, nullptr), nullptr) << c->name;
        EXPECT_EQ(zjx_media_find_writer(c->name), c);
    }
    EXPECT_NE(zjx_media_source_form_at(0), nullptr);
}

// Files ffmpeg makes in each container the registry reads: the probe must pick that container,
// our demuxer must open the file, and FFmpeg's demuxer must be the one the entry names.
TEST(MediaRegistry, ProbesPickTheContainerFfmpegWrote)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    // One ffmpeg run writes every file (a start of ffmpeg costs more than its work here), each
    // from one of three sources: a tone, and test pictures of two sizes.
    const char* sources = "-f lavfi -i sine=d=0.3 -f lavfi -i testsrc=s=176x144:d=0.3"
                          " -f lavfi -i testsrc=s=64x48:d=0.3";
    struct Made {
        const char* file;
        int source;
        const char* arguments; // how ffmpeg writes it
        const char* container;
    } made[] = {
        {"a.mp4", 0, "-c:a aac", "mp4"},
        {"a.3gp", 1, "-c:v h263", "mp4"},
        {"a.mp3", 0, "-c:a libmp3lame -id3v2_version 0", "mp3"},
        {"tagged.mp3", 0, "-c:a libmp3lame -metadata title=T", "mp3"},
        {"a.aac", 0, "-c:a aac -f adts", "aac"},
        {"a.ogg", 0, "-c:a libvorbis", "ogg"},
        {"a.wav", 0, "", "wav"},
        {"a.avi", 2, "-c:v mpeg4", "avi"},
        {"a.mkv", 0, "-c:a libvorbis", "matroska"},
        {"a.flv", 0, "-c:a aac", "flv"},
    };
    std::string command = ffmpeg + " -v error -y " + sources;
    for (const Made& m : made) {
        command += " -map " + std::to_string(m.source) + " " + m.arguments + " '" + dir.file(m.file)
            + "'";
    }
    const std::string ffmpeg_said = output_of(command + " 2>&1");
    for (const Made& m : made) {
        SCOPED_TRACE(m.file);
        const std::string path = dir.file(m.file);
        zjx_media_source source;
        ASSERT_EQ(zjx_media_source_open(path.c_str(), &source), ZJX_MEDIA_OK)
            << "ffmpeg did not write it: " << ffmpeg_said;
        const zjx_media_container* c = zjx_media_probe_source(&source);
        zjx_media_source_close(&source);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, m.container);

        zjx_av_demuxer* d = zjx_av_demuxer_open(path.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(zjx_media_reader_of_ffmpeg(zjx_av_demuxer_format_name(d)), c);
        zjx_av_demuxer_close(d);
    }

    // AMR-NB, which FFmpeg does not encode: the file header and fifteen 12.2 kbit/s frames.
    std::string amr = "#!AMR\n";
    for (int i = 0; i < 15; ++i) {
        amr += '\x3c' + std::string(31, '\0');
    }
    {
        SCOPED_TRACE("a.amr");
        const std::string path = dir.write("a.amr", amr);
        zjx_media_source source;
        ASSERT_EQ(zjx_media_source_open(path.c_str(), &source), ZJX_MEDIA_OK);
        const zjx_media_container* c = zjx_media_probe_source(&source);
        zjx_media_source_close(&source);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, "amr");
        zjx_av_demuxer* d = zjx_av_demuxer_open(path.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(zjx_media_reader_of_ffmpeg(zjx_av_demuxer_format_name(d)), c);
        zjx_av_demuxer_close(d);
    }

    // AAC behind an ID3 tag: the probe looks past the tag.
    std::string tagged = "ID3";
    tagged += std::string("\x04\x00\x00\x00\x00\x00\x0a", 7) + std::string(10, '\0');
    FILE* in = fopen(dir.file("a.aac").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
        tagged.append(chunk, n);
    }
    fclose(in);
    const std::string path = dir.write("tagged.aac", tagged);
    zjx_media_source source;
    ASSERT_EQ(zjx_media_source_open(path.c_str(), &source), ZJX_MEDIA_OK);
    const zjx_media_container* c = zjx_media_probe_source(&source);
    zjx_media_source_close(&source);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "aac");

    // Bytes of no container: nothing recognises them, and the demuxer refuses them.
    const std::string noise = dir.write("noise.bin", std::string(4096, '\x5a'));
    ASSERT_EQ(zjx_media_source_open(noise.c_str(), &source), ZJX_MEDIA_OK);
    EXPECT_EQ(zjx_media_probe_source(&source), nullptr);
    zjx_media_source_close(&source);
    EXPECT_EQ(zjx_av_demuxer_open(noise.c_str()), nullptr);
}

// The muxer writes the container asked for: ffprobe reads its brand back.
TEST(MediaRegistry, TheMuxerWritesTheContainerAskedFor)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir;
    struct Written {
        const char* key;
        const char* brand;
    } written[] = {{"3gp", "3gp"}, {"video/mp4", "isom"}, {"clip.m4a", "isom"}};
    for (const Written& w : written) {
        SCOPED_TRACE(w.key);
        const std::string path = dir.file("out");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        zjx_av_muxer* m = zjx_av_muxer_open_container(fd, 0, 1, w.key);
        ASSERT_NE(m, nullptr);
        zjx_av_encoder* e = zjx_av_encoder_open_audio(8000, 1, 32000);
        ASSERT_NE(e, nullptr);
        std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + 4096);
        const int length = zjx_av_encoder_config(e, config.data(), config.size());
        ASSERT_GT(length, 0);
        ASSERT_EQ(zjx_av_muxer_add_stream(m, config.data(), static_cast<size_t>(length)), 0);
        auto drain = [&] {
            std::vector<uint8_t> packet(1 << 16);
            size_t size = 0;
            int64_t pts = 0;
            int key = 0;
            while (zjx_av_encoder_receive(e, packet.data(), packet.size(), &size, &pts, &key)
                == ZJX_AV_OK) {
                ASSERT_EQ(zjx_av_muxer_write(m, 0, packet.data(), size, pts, key), ZJX_AV_OK);
            }
        };
        const std::vector<uint8_t> pcm(1000, 0); // silence, a second of it in all
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(zjx_av_encoder_send(e, pcm.data(), pcm.size(), 0), ZJX_AV_OK);
            drain();
        }
        ASSERT_EQ(zjx_av_encoder_send(e, nullptr, 0, 0), ZJX_AV_OK);
        drain();
        EXPECT_EQ(zjx_av_muxer_finish(m), ZJX_AV_OK);
        zjx_av_muxer_close(m);
        zjx_av_encoder_close(e);
        close(fd);
        EXPECT_NE(output_of(ffprobe
                      + " -v error -show_entries format_tags=major_brand -of "
                        "default=nw=1:nk=1 '"
                      + path + "'")
                      .find(w.brand),
            std::string::npos);
    }
    // Raw AMR and ADTS carry their one codec alone: AAC is refused in either AMR file, a second
    // stream in an ADTS one.
    {
        zjx_av_encoder* e = zjx_av_encoder_open_audio(8000, 1, 32000);
        ASSERT_NE(e, nullptr);
        std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + 4096);
        const int length = zjx_av_encoder_config(e, config.data(), config.size());
        ASSERT_GT(length, 0);
        zjx_av_muxer* amr = zjx_av_muxer_open_container(1, 0, 1, "amr");
        ASSERT_NE(amr, nullptr);
        EXPECT_EQ(
            zjx_av_muxer_add_stream(amr, config.data(), static_cast<size_t>(length)), ZJX_AV_ERROR);
        zjx_av_muxer_close(amr);
        zjx_av_muxer* awb = zjx_av_muxer_open_container(1, 0, 1, "awb");
        ASSERT_NE(awb, nullptr);
        EXPECT_EQ(
            zjx_av_muxer_add_stream(awb, config.data(), static_cast<size_t>(length)), ZJX_AV_ERROR);
        zjx_av_muxer_close(awb);
        zjx_av_muxer* adts = zjx_av_muxer_open_container(1, 0, 2, "aac");
        ASSERT_NE(adts, nullptr);
        EXPECT_EQ(zjx_av_muxer_add_stream(adts, config.data(), static_cast<size_t>(length)), 0);
        EXPECT_EQ(zjx_av_muxer_add_stream(adts, config.data(), static_cast<size_t>(length)),
            ZJX_AV_ERROR);
        zjx_av_muxer_close(adts);
        zjx_av_encoder_close(e);
    }
    EXPECT_EQ(zjx_av_muxer_open_container(1, 0, 1, "mkv"), nullptr); // not a container we write
    EXPECT_EQ(zjx_av_muxer_open_container(1, 0, 1, "mp3"), nullptr);
}

// The bit writer puts fields most significant bit first across bytes, pads with zeros, and
// refuses to go past its buffer.
TEST(AdifHeader, BitWriterPacksFieldsAndStopsAtItsEnd)
{
    uint8_t out[3];
    zjx_bit_writer w;
    zjx_bits_init(&w, out, sizeof out);
    zjx_bits_put(&w, 0x5, 3);   // 101
    zjx_bits_put(&w, 0x1FF, 9); // 1 1111 1111
    zjx_bits_align(&w);
    ASSERT_EQ(zjx_bits_length(&w), 2u);
    EXPECT_EQ(out[0], 0xBF);
    EXPECT_EQ(out[1], 0xF0);
    zjx_bits_put(&w, 0xAB, 8);
    EXPECT_EQ(out[2], 0xAB);
    zjx_bits_put(&w, 1, 1); // a fourth byte it has not
    EXPECT_EQ(zjx_bits_length(&w), 0u);
}

// The header of each program the recorder writes, read back by a reader of its own: the
// fields asked for, one front element (a pair for stereo), the blocks on a byte. Fields no
// header can state are refused.
TEST(AdifHeader, StatesTheStreamsProgram)
{
    struct Case {
        uint8_t asc[2];
        int index, channels;
        uint32_t bit_rate;
    } cases[] = {
        {{0x15, 0x88}, 11, 1, 48000},  // LC 8 kHz mono
        {{0x12, 0x10}, 4, 2, 128000},  // LC 44.1 kHz stereo
        {{0x11, 0x88}, 3, 1, 8388607}, // LC 48 kHz mono, the largest bit rate
    };
    zjx::testing::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        zjx_adif_stream s{};
        ASSERT_EQ(zjx_adif_stream_from_config(c.asc, 2, &s), 0);
        EXPECT_EQ(s.object_type, 2);
        EXPECT_EQ(s.sampling_index, c.index);
        EXPECT_EQ(s.channels, c.channels);
        s.bit_rate = c.bit_rate;
        uint8_t header[ZJX_ADIF_HEADER_MAX];
        const int length = zjx_adif_header(&s, header, sizeof header);
        ASSERT_GT(length, 0);
        const std::string path
            = dir.write("h.aac", std::string(reinterpret_cast<char*>(header), length));
        const zjx::testing::AdifHeader h = zjx::testing::read_adif_header(path);
        ASSERT_TRUE(h.ok) << h.error;
        EXPECT_FALSE(h.copyright);
        EXPECT_EQ(h.bitstreamType, 0);
        EXPECT_EQ(h.bitRate, c.bit_rate);
        EXPECT_EQ(h.programs, 1);
        EXPECT_EQ(h.profile, 1); // LC
        EXPECT_EQ(h.samplingIndex, c.index);
        EXPECT_EQ(h.frontElements, 1);
        EXPECT_EQ(h.sideElements + h.backElements + h.lfeElements, 0);
        EXPECT_EQ(h.frontIsPair, c.channels == 2);
        EXPECT_EQ(h.frontTag, 0);
        EXPECT_EQ(h.length, static_cast<size_t>(length));
    }
    zjx_adif_stream s{};
    const uint8_t he_aac[2] = {0x2B, 0x88};        // object type 5
    const uint8_t explicit_rate[2] = {0x17, 0x88}; // sampling index 15
    const uint8_t six_channels[2] = {0x15, 0xB0};
    EXPECT_EQ(zjx_adif_stream_from_config(he_aac, 2, &s), -1);
    EXPECT_EQ(zjx_adif_stream_from_config(explicit_rate, 2, &s), -1);
    EXPECT_EQ(zjx_adif_stream_from_config(six_channels, 2, &s), -1);
    EXPECT_EQ(zjx_adif_stream_from_config(he_aac, 1, &s), -1);
    s = {2, 11, 1, 1u << 23};
    uint8_t header[ZJX_ADIF_HEADER_MAX];
    EXPECT_EQ(zjx_adif_header(&s, header, sizeof header), -1); // 24 bits of bit rate
    s.bit_rate = 48000;
    EXPECT_EQ(zjx_adif_header(&s, header, 8), -1);
}

// The same encoder's packets muxed as ADTS and as ADIF: FFmpeg's decoder, set up from the ADIF
// header's own program, makes the same PCM of both, sample for sample. ADIF takes one AAC
// stream and nothing else.
TEST(AdifHeader, AdifHoldsWhatAdtsHolds)
{
    zjx::testing::ScratchDir dir;
    const int rates[] = {8000, 44100};
    for (const int rate : rates) {
        for (int channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(channels));
            const std::string adts_path = dir.file("a.aac");
            const std::string adif_path = dir.file("a.adif");
            const int adts_fd
                = open(adts_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int adif_fd
                = open(adif_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(adts_fd, 0);
            ASSERT_GE(adif_fd, 0);
            zjx_av_muxer* adts = zjx_av_muxer_open_container(adts_fd, 0, 1, "aac");
            zjx_av_muxer* adif = zjx_av_muxer_open_container(adif_fd, 0, 1, "adif");
            ASSERT_NE(adts, nullptr);
            ASSERT_NE(adif, nullptr);
            EXPECT_EQ(zjx_av_muxer_set_bit_rate(adif, 64000), ZJX_AV_OK);
            zjx_av_encoder* e = zjx_av_encoder_open_audio(rate, channels, 64000);
            ASSERT_NE(e, nullptr);
            std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + 4096);
            const int length = zjx_av_encoder_config(e, config.data(), config.size());
            ASSERT_GT(length, 0);
            ASSERT_EQ(zjx_av_muxer_add_stream(adts, config.data(), static_cast<size_t>(length)), 0);
            ASSERT_EQ(zjx_av_muxer_add_stream(adif, config.data(), static_cast<size_t>(length)), 0);
            EXPECT_EQ(zjx_av_muxer_add_stream(adif, config.data(), static_cast<size_t>(length)),
                ZJX_AV_ERROR);
            int packets = 0;
            auto drain = [&] {
                std::vector<uint8_t> packet(1 << 16);
                size_t size = 0;
                int64_t pts = 0;
                int key = 0;
                while (zjx_av_encoder_receive(e, packet.data(), packet.size(), &size, &pts, &key)
                    == ZJX_AV_OK) {
                    ASSERT_EQ(
                        zjx_av_muxer_write(adts, 0, packet.data(), size, pts, key), ZJX_AV_OK);
                    ASSERT_EQ(
                        zjx_av_muxer_write(adif, 0, packet.data(), size, pts, key), ZJX_AV_OK);
                    ++packets;
                }
            };
            // Half a second of a 440 Hz tone.
            std::vector<uint8_t> pcm;
            for (int i = 0; i < rate / 2; ++i) {
                const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * i / rate));
                for (int c = 0; c < channels; ++c) {
                    pcm.push_back(static_cast<uint8_t>(v & 0xFF));
                    pcm.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
                }
            }
            ASSERT_EQ(zjx_av_encoder_send(e, pcm.data(), pcm.size(), 0), ZJX_AV_OK);
            drain();
            ASSERT_EQ(zjx_av_encoder_send(e, nullptr, 0, 0), ZJX_AV_OK);
            drain();
            EXPECT_EQ(zjx_av_muxer_finish(adts), ZJX_AV_OK);
            EXPECT_EQ(zjx_av_muxer_finish(adif), ZJX_AV_OK);
            zjx_av_muxer_close(adts);
            zjx_av_muxer_close(adif);
            zjx_av_encoder_close(e);
            close(adts_fd);
            close(adif_fd);

            const zjx::testing::AdifHeader h = zjx::testing::read_adif_header(adif_path);
            ASSERT_TRUE(h.ok) << h.error;
            EXPECT_EQ(h.bitRate, 64000u);
            const zjx::testing::AdifDecoded from_adts = zjx::testing::decode_adts(adts_path);
            const zjx::testing::AdifDecoded from_adif = zjx::testing::decode_adif(adif_path);
            ASSERT_TRUE(from_adts.ok) << from_adts.error;
            ASSERT_TRUE(from_adif.ok) << from_adif.error;
            EXPECT_EQ(from_adif.sampleRate, rate);
            EXPECT_EQ(from_adif.channels, channels);
            EXPECT_EQ(from_adif.pcm.size(), static_cast<size_t>(packets) * 1024 * channels);
            EXPECT_TRUE(from_adif.pcm == from_adts.pcm);
        }
    }
    // One AAC stream only: an AMR stream is refused.
    zjx_av_encoder* amr = zjx_av_encoder_open_amr(0, 8000, 1, 12200);
    ASSERT_NE(amr, nullptr);
    std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + 4096);
    const int length = zjx_av_encoder_config(amr, config.data(), config.size());
    ASSERT_GT(length, 0);
    zjx_av_muxer* m = zjx_av_muxer_open_container(1, 0, 1, "adif");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(zjx_av_muxer_add_stream(m, config.data(), static_cast<size_t>(length)), ZJX_AV_ERROR);
    EXPECT_EQ(zjx_av_muxer_finish(m), ZJX_AV_ERROR); // no stream: nothing written
    zjx_av_muxer_close(m);
    zjx_av_encoder_close(amr);
}

} // namespace
