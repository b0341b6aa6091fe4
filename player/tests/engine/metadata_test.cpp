// The metadata retriever with its engine library in the private /system/lib: texts, album art
// and frames of files made with ffmpeg, checked against what ffprobe and ffmpeg report.
#include "omx_fixture.h"
#include "private_system.h"
#include "tarsel_metadata_retriever.h"

#include "zjx/testing/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace android;

namespace {

class Metadata : public OmxGraphTest {
protected:
    void SetUp() override
    {
        OmxGraphTest::SetUp();
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
        ffmpeg_ = ffmpeg;
        ffprobe_ = ffprobe;
        installEngine();
    }

    void installEngine()
    {
        const char* build = getenv("ZJX_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        mkdir("/system/lib", 0755);
        ASSERT_TRUE(
            write_private_file(kLibrary, readFile(std::string(build) + "/out/vo/libvoAndroid.so")));
    }

    std::string make(const std::string& name, const std::string& args)
    {
        const std::string out = dir_.file(name);
        const std::string cmd = ffmpeg_ + " -loglevel error -y " + args + " " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }

    // One value as ffprobe prints it (entries such as "format_tags=title", or "stream=width"
    // of the first video stream), without the line end.
    std::string probe(const std::string& file, const std::string& entries)
    {
        const std::string select
            = entries.rfind("stream=", 0) == 0 ? " -select_streams v:0" : std::string();
        const std::string cmd = ffprobe_ + " -v error" + select + " -show_entries " + entries
            + " -of default=nw=1:nk=1 " + file;
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) {
            return out;
        }
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }

    static std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

    static constexpr const char* kLibrary = "/system/lib/libvoAndroid.so";
    std::string ffmpeg_;
    std::string ffprobe_;
};

// An MP3 with tags and a cover: every text is what ffprobe reads, the duration is ffprobe's
// within a frame, the album art is the cover file's bytes and there is no video frame.
TEST_F(Metadata, AudioTagsDurationAndAlbumArtMatchFfprobe)
{
    const std::string cover = make("cover.png", "-f lavfi -i testsrc2=size=32x32 -frames:v 1");
    const std::string mp3 = make("tagged.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -i " + cover
            + " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 -metadata title=Tide "
              "-metadata artist=Wave -metadata album=Shore -metadata genre=Ambient -metadata "
              "date=2009 -metadata track=3 -metadata album_artist=Sea -metadata:s:v "
              "comment=\"Cover (front)\"");
    sp<TarselMetadataRetriever> retriever = new TarselMetadataRetriever();
    ASSERT_EQ(retriever->setDataSource(mp3.c_str()), 0);
    struct Case {
        int key;
        const char* tag;
    };
    const Case cases[] = {{METADATA_KEY_TITLE, "title"}, {METADATA_KEY_ARTIST, "artist"},
        {METADATA_KEY_ALBUM, "album"}, {METADATA_KEY_GENRE, "genre"},
        {METADATA_KEY_CD_TRACK_NUMBER, "track"}, {METADATA_KEY_ALBUMARTIST, "album_artist"}};
    for (const Case& c : cases) {
        const std::string want = probe(mp3, std::string("format_tags=") + c.tag);
        ASSERT_FALSE(want.empty()) << c.tag;
        EXPECT_EQ(text(retriever->extractMetadata(c.key)), want) << c.tag;
    }
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_YEAR)), "2009");
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_MIMETYPE)), "audio/mpeg");
    EXPECT_EQ(retriever->extractMetadata(METADATA_KEY_COMPOSER), nullptr);
    const double seconds = atof(probe(mp3, "format=duration").c_str());
    EXPECT_NEAR(
        atoi(text(retriever->extractMetadata(METADATA_KEY_DURATION)).c_str()), seconds * 1000, 30);

    std::unique_ptr<MediaAlbumArt> art(retriever->extractAlbumArt());
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(art->mData), art->mSize), readFile(cover));
    EXPECT_EQ(retriever->getFrameAtTime(-1, 0), nullptr);
}

// A video: size, frame rate, track count and duration as ffprobe reports them; the frame for
// any time is ffmpeg's first picture and the frame at 1.2 s comes from the sync point at 1 s,
// both as RGB565 within one step of each channel.
TEST_F(Metadata, VideoFramesAndSizeMatchFfmpeg)
{
    const std::string mp4 = make("clip.mp4",
        "-f lavfi -i testsrc2=size=96x64:rate=10:duration=2 -f lavfi -i "
        "sine=sample_rate=8000:duration=2 -c:v mpeg4 -g 5 -c:a aac -metadata title=Clip");
    sp<TarselMetadataRetriever> retriever = new TarselMetadataRetriever();
    const int fd = open(mp4.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(retriever->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd); // the engine keeps its own descriptor
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_TITLE)), "Clip");
    EXPECT_EQ(
        text(retriever->extractMetadata(METADATA_KEY_VIDEO_WIDTH)), probe(mp4, "stream=width"));
    EXPECT_EQ(
        text(retriever->extractMetadata(METADATA_KEY_VIDEO_HEIGHT)), probe(mp4, "stream=height"));
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_FRAME_RATE)), "10");
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_NUM_TRACKS)), "2");
    EXPECT_EQ(text(retriever->extractMetadata(METADATA_KEY_MIMETYPE)), "video/mp4");
    EXPECT_NEAR(atoi(text(retriever->extractMetadata(METADATA_KEY_DURATION)).c_str()),
        atof(probe(mp4, "format=duration").c_str()) * 1000, 30);

    struct Case {
        int64_t us;
        const char* seek;
    };
    for (const Case& c : {Case{-1, "0"}, Case{1200000, "1.0"}}) {
        SCOPED_TRACE(c.us);
        std::unique_ptr<VideoFrame> frame(retriever->getFrameAtTime(c.us, 0));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->mWidth, 96u);
        EXPECT_EQ(frame->mHeight, 64u);
        ASSERT_EQ(frame->mSize, 96u * 64 * 2);
        const std::string want = readFile(make("ref.rgb",
            std::string("-ss ") + c.seek + " -i " + mp4
                + " -frames:v 1 -sws_flags neighbor+accurate_rnd+bitexact -pix_fmt rgb565le -f "
                  "rawvideo"));
        ASSERT_EQ(want.size(), frame->mSize);
        int worst = 0;
        for (size_t i = 0; i + 1 < want.size(); i += 2) {
            const int p = frame->mData[i] | (frame->mData[i + 1] << 8);
            const int q = static_cast<uint8_t>(want[i]) | (static_cast<uint8_t>(want[i + 1]) << 8);
            for (int d : {abs((p >> 11) - (q >> 11)), abs(((p >> 5) & 63) - ((q >> 5) & 63)),
                     abs((p & 31) - (q & 31))}) {
                worst = d > worst ? d : worst;
            }
        }
        EXPECT_LE(worst, 1);
    }
}

// The request a time becomes, a retriever with no source, content the engine cannot read and
// an engine library that is not there.
TEST_F(Metadata, RequestsAndFailures)
{
    const auto any = TarselMetadataRetrieverVisualOn::frameRequest(-1);
    EXPECT_EQ(any.ms, -1);
    EXPECT_EQ(any.flags, 0x200u);
    const auto at = TarselMetadataRetrieverVisualOn::frameRequest(1500000);
    EXPECT_EQ(at.ms, 1500);
    EXPECT_EQ(at.flags, 0u);

    sp<TarselMetadataRetriever> none = new TarselMetadataRetriever();
    EXPECT_EQ(none->extractMetadata(METADATA_KEY_TITLE), nullptr);
    EXPECT_EQ(none->extractAlbumArt(), nullptr);
    EXPECT_EQ(none->getFrameAtTime(-1, 0), nullptr);

    const std::string junk = dir_.write("junk.bin", std::string(4096, '\x11'));
    sp<TarselMetadataRetriever> bad = new TarselMetadataRetriever();
    EXPECT_EQ(bad->setDataSource(junk.c_str()), -1);
    EXPECT_EQ(bad->extractMetadata(METADATA_KEY_TITLE), nullptr);

    // Without the library (no retriever keeps it loaded any more).
    bad.clear();
    none.clear();
    ASSERT_EQ(unlink(kLibrary), 0);
    const std::string mp3
        = make("plain.mp3", "-f lavfi -i sine=duration=1 -c:a libmp3lame -metadata title=T");
    sp<TarselMetadataRetriever> missing = new TarselMetadataRetriever();
    EXPECT_EQ(missing->setDataSource(mp3.c_str()), -1);
    EXPECT_EQ(missing->extractMetadata(METADATA_KEY_TITLE), nullptr);
    installEngine();
    EXPECT_EQ(missing->setDataSource(mp3.c_str()), 0); // a new source: a new engine
    EXPECT_EQ(text(missing->extractMetadata(METADATA_KEY_TITLE)), "T");
}

} // namespace
