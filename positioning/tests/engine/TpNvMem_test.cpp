// The NV memory image: an image written and read back matches its MD5 digest (checked also
// with OpenSSL) and its unit id; damaged, truncated or over-long images are rejected, what they
// carried is discarded and a fresh image is written; skip flags and the no-time rules.
#include "TpNvMem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMem.h"
#include "TpPeTimeManager.h"

namespace {

// The platform's NV storage: written as one session, read back in small pieces.
class MemoryStore : public TpNvMemSource, public TpUtlSlogOutput {
public:
    std::string image;
    std::string session;
    int sessions = 0;
    uint32_t piece = 7;

    void ReadNv(TpNvMem* nv) override
    {
        for (size_t at = 0; at < image.size(); at += piece) {
            const std::string chunk = image.substr(at, piece);
            nv->FeedBytes(reinterpret_cast<const uint8_t*>(chunk.data()),
                static_cast<uint32_t>(chunk.size()));
        }
    }
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        if (phase == 0)
            session.clear();
        if (phase == 1)
            session.append(reinterpret_cast<const char*>(bytes), length);
        if (phase == 2) {
            image = session;
            ++sessions;
        }
    }
};

// Owners holding an almanac, an ionosphere and a UTC record; they write what they hold and
// keep what they read.
class FakeOwners : public TpNvMemOwners {
public:
    std::vector<uint32_t> held{TP_NV_REC_ALM, TP_NV_REC_IONO, TP_NV_REC_UTC};
    std::vector<uint32_t> read;
    int cleared = 0;

    void Write(uint32_t type, TpUtlSlogOutput* output) override
    {
        for (uint32_t t : held) {
            if (t != type)
                continue;
            TpUtlSlogCodec record;
            record.StartRecord(type, 1);
            for (uint32_t i = 0; i < 30; ++i)
                record.PutU32(type * 1000 + i);
            record.WriteRecord(output);
        }
    }
    void Read(TpUtlSlogCodec& record, bool) override
    {
        for (uint32_t i = 0; i < 30; ++i)
            EXPECT_EQ(record.GetU32(), record.Type() * 1000 + i);
        read.push_back(record.Type());
    }
    void ClearAfterIntegrityError() override
    {
        ++cleared;
        read.clear();
    }
};

std::vector<std::string> Lines(const std::string& image)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = image.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(image.substr(start, at - start));
    }
    return lines;
}

class NvMemTest : public ::testing::Test {
protected:
    void SetUp() override { TpMemInit(); }

    TpNvMemParts Parts()
    {
        TpNvMemParts parts;
        parts.time = &time_;
        parts.owners = &owners_;
        parts.source = &store_;
        parts.output = &store_;
        return parts;
    }
    void KnowTime() { time_.InitializeWithGpsTime(1000, 2200, 345600000, 100000); }
    bool Logged(const std::string& text) const
    {
        return log_.sink.Joined().find(text) != std::string::npos;
    }

    PublishedLog log_;
    TpPeTimeManager time_{nullptr, 0};
    FakeOwners owners_;
    MemoryStore store_;
};

TEST_F(NvMemTest, WrittenImageReadsBackWithItsDigestAndUnitId)
{
    KnowTime();
    TpNvMem writer(Parts());
    writer.Write();
    ASSERT_EQ(store_.sessions, 1);
    const std::vector<std::string> lines = Lines(store_.image);
    ASSERT_GE(lines.size(), 3u);
    // The last line is the digest record; the digest covers every line before it without its
    // line end, as an outside MD5 confirms.
    EXPECT_EQ(lines.back().substr(0, 5), "@^@md");
    std::string covered;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        covered += lines[i];
    uint8_t expected[16];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(covered.data(), covered.size(), expected, &size, EVP_md5(), nullptr), 1);
    EXPECT_EQ(std::memcmp(writer.GetWrittenDigest(), expected, 16), 0);
    EXPECT_EQ(time_.GetUnitId(), expected[0]);

    TpNvMem reader(Parts());
    EXPECT_TRUE(reader.Read());
    EXPECT_TRUE(reader.IsDigestMatched());
    EXPECT_TRUE(reader.IsUnitIdMatched());
    EXPECT_EQ(owners_.read, (std::vector<uint32_t>{TP_NV_REC_ALM, TP_NV_REC_IONO, TP_NV_REC_UTC}));
    EXPECT_EQ(owners_.cleared, 0);
    EXPECT_EQ(store_.sessions, 1); // nothing rewritten
    EXPECT_TRUE(Logged("NVRAM UnitId "));
}

TEST_F(NvMemTest, DamagedImagesAreDiscardedAndRewritten)
{
    struct Case {
        const char* name;
        void (*damage)(std::string& image);
    };
    const Case cases[] = {
        {"one character changed",
            [](std::string& image) { image[20] = image[20] == 'A' ? 'B' : 'A'; }},
        {"digest record missing", [](std::string& image) { image.erase(image.rfind("@^@md")); }},
        {"cut in the middle", [](std::string& image) { image.resize(image.size() / 2); }},
        {"a line too long",
            [](std::string& image) { image.insert(image.find('\n'), std::string(400, 'x')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnowTime();
        TpNvMem writer(Parts());
        writer.Write();
        const std::string good = store_.image;
        c.damage(store_.image);
        owners_.read.clear();
        owners_.cleared = 0;
        log_.sink.lines.clear();
        const int sessions = store_.sessions;

        TpNvMem reader(Parts());
        EXPECT_FALSE(reader.Read());
        EXPECT_FALSE(reader.IsDigestMatched());
        EXPECT_TRUE(Logged(" NVRAM integrity error detected\n"));
        // What was read is dropped, and a fresh image replaces the damaged one.
        EXPECT_EQ(owners_.cleared, 1);
        EXPECT_TRUE(owners_.read.empty());
        EXPECT_EQ(store_.sessions, sessions + 1);
        EXPECT_EQ(Lines(store_.image).back().substr(0, 5), "@^@md");
        TpNvMem again(Parts());
        EXPECT_TRUE(again.Read());
    }
}

TEST_F(NvMemTest, EmptyImageIsNoIntegrityError)
{
    TpNvMem reader(Parts());
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.GetBytesFed(), 0u);
    EXPECT_FALSE(Logged("integrity error"));
    EXPECT_EQ(store_.sessions, 0);
}

TEST_F(NvMemTest, OnlyATimeTheImageGaveIsDroppedWhenTheImageIsForeign)
{
    // No image at all (first start): the unit id cannot match. A time given as assistance
    // (no source bit) stays; a time that only the image's own record set (source 1) goes.
    struct Case {
        const char* name;
        bool fromImage;
        bool kept;
    };
    for (const Case& c : {Case{"assisted time", false, true}, Case{"image time", true, false}}) {
        SCOPED_TRACE(c.name);
        time_.Reset();
        if (c.fromImage)
            KnowTime();
        else
            EXPECT_TRUE(time_.SetAsstTime(345600000, 2200, 1000, 2));
        ASSERT_TRUE(time_.IsTimeKnown());
        store_.image.clear();
        TpNvMem reader(Parts());
        EXPECT_FALSE(reader.Read());
        EXPECT_FALSE(reader.IsUnitIdMatched());
        EXPECT_EQ(time_.IsTimeKnown(), c.kept);
    }
}

TEST_F(NvMemTest, LinesAfterTheDigestAreIgnoredAndCrLfEndsLines)
{
    KnowTime();
    TpNvMem writer(Parts());
    writer.Write();
    std::string crlf;
    for (const std::string& line : Lines(store_.image))
        crlf += line + "\r\n";
    store_.image = crlf + "@^@am0411AAAA\n";
    owners_.read.clear();
    TpNvMem reader(Parts());
    EXPECT_TRUE(reader.Read());
    EXPECT_TRUE(Logged("NVRAM err @^@am0411AAAA\n"));
    EXPECT_EQ(owners_.read.size(), 3u);
}

TEST_F(NvMemTest, SkipFlagsForReadingAndWriting)
{
    KnowTime();
    TpNvMem writer(Parts());
    writer.SetDataToIgnore(0x80000, false);
    EXPECT_TRUE(Logged("NVRAM SetDataToIgnore(0x80000[0x0])\n"));
    writer.Write();
    EXPECT_EQ(store_.image.find("@^@am"), std::string::npos);
    writer.SetDataToIgnore(0x80000, true);
    EXPECT_EQ(writer.GetDataToIgnore(), 0u);
    writer.Write();
    ASSERT_NE(store_.image.find("@^@am"), std::string::npos);

    owners_.read.clear();
    TpNvMem reader(Parts());
    reader.SetDataToIgnore(0x8, false);
    EXPECT_TRUE(reader.Read());
    EXPECT_TRUE(Logged(" Skip reading alm\n"));
    EXPECT_EQ(owners_.read, (std::vector<uint32_t>{TP_NV_REC_IONO, TP_NV_REC_UTC}));
}

TEST_F(NvMemTest, WithoutTimeTheTimeBoundRecordsAreSkipped)
{
    KnowTime();
    TpNvMem writer(Parts());
    writer.SetDataToIgnore(0x40000, false); // no time record: the reader starts without time
    writer.Write();
    time_.Reset();
    owners_.read.clear();
    TpNvMem reader(Parts());
    // Only the log of the skipped record matters here.
    (void)reader.Read();
    EXPECT_TRUE(Logged(" Skip reading iono\n"));
    EXPECT_TRUE(Logged(" Skip reading utc\n"));
    EXPECT_EQ(owners_.read, (std::vector<uint32_t>{TP_NV_REC_ALM}));
}

} // namespace
