// The engine's MD5 against OpenSSL's, over the RFC 1321 suite and over inputs fed in uneven
// chunks; and the dump of a signal measurement block.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMd5.h"
#include "TpMePeRecords.h"

namespace {

// Reference digest for the chunk test. EVP_Digest returns 1 on success. EXPECT_EQ does not stop
// the run, so if MD5 is refused the test is marked failed and the caller still gets 16 bytes.
std::vector<uint8_t> OpensslMd5(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(16);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_md5(), nullptr), 1);
    return out;
}

// Reads exactly 16 bytes, high nibble first and in lower case to match the expected strings: 0xd4
// becomes "d4".
std::string Hex(const uint8_t* bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(Md5Test, RfcSuite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        TpMd5 md5;
        md5.Init();
        // Final takes the last piece of the message itself, so a whole message needs no Update.
        // The 80-digit case also carries it past one 64-byte block.
        md5.Final(
            reinterpret_cast<const uint8_t*>(c.first), static_cast<uint32_t>(strlen(c.first)));
        EXPECT_EQ(Hex(md5.digest), c.second) << c.first;
    }
}

TEST(Md5Test, MatchesOpensslWhateverTheChunks)
{
    // A fixed seed gives the same bytes and chunk sizes on every run, so a failing length can be
    // reproduced.
    std::mt19937 random(12345);
    // Lengths around the block and padding boundaries, and a long one.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 70000u}) {
        std::vector<uint8_t> data(length);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        const std::vector<uint8_t> expected = OpensslMd5(data);
        TpMd5 md5;
        md5.Init();
        size_t done = 0;
        while (done < length) {
            // Chunks of 1 to 150 bytes end inside a block or span several. The min cuts the last
            // one, so done lands exactly on length.
            const size_t chunk = std::min<size_t>(length - done, 1 + random() % 150);
            md5.Update(data.data() + done, static_cast<uint32_t>(chunk));
            done += chunk;
        }
        // All the data went through Update, so this call only closes the digest.
        md5.Final(nullptr, 0);
        EXPECT_EQ(std::memcmp(md5.digest, expected.data(), 16), 0) << length;
    }
}

TpMePeSigMeas Measurement(uint16_t id, bool codeLock)
{
    TpMePeSigMeas m;
    m.sigId = id;
    if (codeLock)
        m.flags.Set(1);
    m.flags.Set(8);
    m.epochCount = 17;
    // 38.6f has no exact binary form, hence 38.599998 in the summary line and a truncated SS=38 in
    // the dump.
    m.ss = 38.6f;
    m.rstBias = 2.0625; // exact in binary: 2 s 062 ms 500 us 000 ns
    m.rstBiasErr = 2e-6;
    m.cph = 12.5;
    // The dump shows this as 9999999.000000 rather than a number of some 300 digits.
    m.cphErr = DBL_MAX;
    m.dop = 1.5e-9;
    m.dopErr = 0.25e-9;
    return m;
}

// Five lines are one header and two for each of signals 3 and 9. Signal 9 lacks code lock, so it
// is dumped but left out of NumSigMeas.
TEST(MePeRecordsTest, BlockLogCountsCodeLockedAndDumpsUpToTheMarker)
{
    PublishedLog log;
    TpMePeSigMeasBlock block;
    block.timeLms = 4242;
    block.meas[0] = Measurement(3, true);
    block.meas[1] = Measurement(9, false);
    block.meas[2].sigId = TP_SIG_ID_END;
    block.meas[3] = Measurement(11, true); // behind the marker: not read
    block.Log();
    ASSERT_EQ(log.sink.lines.size(), 5u) << log.sink.Joined();
    // The first 9 characters are a prefix ahead of the message and are not compared.
    EXPECT_EQ(log.sink.lines[0].substr(9), "<iDbgSig><PE> <TIMElms = 4242><NumSigMeas = 1>\n");
    EXPECT_EQ(
        log.sink.lines[1].substr(9), "UnitTest 3 12.500000 2.0625000000 38.599998 1.500000\n");
    EXPECT_EQ(log.sink.lines[2].substr(9),
        "<iDbgSig3><PE> <SS=38> <DOP(ppb)=1.500000,err=0.250000> "
        "<CPH(m)=12.500000,err=9999999.000000> <RSTbias(sec)=2.062.500.000,err=2.000000> "
        "<EP=17> <CL|sl|bl|fl|stl|csp|EP|ss|dly|xcor|adr>\n");
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(MePeRecordsTest, EmptyBlockAndFullBlock)
{
    PublishedLog log;
    TpMePeSigMeasBlock empty;
    empty.Log();
    ASSERT_EQ(log.sink.lines.size(), 1u);
    EXPECT_NE(log.sink.lines[0].find("<NumSigMeas = 0>"), std::string::npos);
    log.sink.lines.clear();
    TpMePeSigMeasBlock full;
    // Every slot is filled and no end marker is set, so Log has to stop at the array's end.
    for (int i = 0; i < TpMePeSigMeasBlock::kMaxMeas; ++i)
        full.meas[i] = Measurement(i + 1, true);
    full.Log();
    EXPECT_EQ(log.sink.lines.size(), 1u + 2u * 24u);
    EXPECT_NE(log.sink.lines[0].find("<NumSigMeas = 24>"), std::string::npos);
}

TEST(MePeRecordsTest, HeaderClearAndAssign)
{
    TpMeasHeader a;
    for (int i = 0; i < 5; ++i)
        a.field[i] = static_cast<int16_t>(i + 1);
    a.word = 0xDEADBEEF;
    TpMeasHeader b;
    b.Assign(a);
    EXPECT_EQ(b.field[4], 5);
    EXPECT_EQ(b.word, 0xDEADBEEFu);
    // Clearing after Assign, when the fields are known to be non-zero, shows that the zeros come
    // from Clear.
    b.Clear();
    EXPECT_EQ(b.field[0], 0);
    EXPECT_EQ(b.word, 0u);
}

} // namespace
