// MD5 against the RFC 1321 test suite, the change-mask dilation, and HDLC framing checked
// against the RFC 1662 rules (the FCS over data plus its own FCS is the good value 0xF0B8).
#include "rvq_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string md5_hex(const std::string& message, size_t piece)
{
    RvqMd5Context context;
    RVQ_MD5_Start(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
        size_t n = std::min(piece, message.size() - at);
        RVQ_MD5_Update(&context, reinterpret_cast<const uint8_t*>(message.data() + at),
            static_cast<uint32_t>(n));
    }
    uint8_t digest[16];
    RVQ_MD5_Finish(digest, &context);
    char hex[33];
    for (int i = 0; i < 16; i++) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

TEST(RvqMd5, Rfc1321TestSuiteInWholeAndInPieces)
{
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : suite) {
        EXPECT_EQ(md5_hex(message, message.size() + 1), digest) << message;
        EXPECT_EQ(md5_hex(message, 7), digest) << message;
    }
}

TEST(RvqMd5, FinishZeroesTheContext)
{
    RvqMd5Context context;
    RVQ_MD5_Start(&context);
    RVQ_MD5_Update(&context, reinterpret_cast<const uint8_t*>("secret"), 6);
    uint8_t digest[16];
    RVQ_MD5_Finish(digest, &context);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
    for (size_t i = 0; i < sizeof(context); i++) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

// Records are independent: two digests fed in turns, and records started and never finished
// (more of them than the library keeps contexts for) spoil no digest that is finished.
TEST(RvqMd5, InterleavedAndAbandonedRecordsKeepEveryDigestRight)
{
    auto hex = [](const uint8_t digest[16]) {
        char text[33];
        for (int i = 0; i < 16; i++) {
            snprintf(text + 2 * i, 3, "%02x", digest[i]);
        }
        return std::string(text);
    };
    const std::string a
        = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string b = "abcdefghijklmnopqrstuvwxyz";
    RvqMd5Context first;
    RvqMd5Context second;
    RVQ_MD5_Start(&first);
    std::vector<RvqMd5Context> abandoned(100);
    for (RvqMd5Context& record : abandoned) {
        RVQ_MD5_Start(&record);
        RVQ_MD5_Update(&record, reinterpret_cast<const uint8_t*>("x"), 1);
        RVQ_MD5_Update(&first, reinterpret_cast<const uint8_t*>(a.data()), 0);
    }
    RVQ_MD5_Start(&second);
    for (size_t at = 0; at < a.size(); at += 10) {
        RVQ_MD5_Update(&first, reinterpret_cast<const uint8_t*>(a.data() + at), 10);
        if (at < b.size()) {
            RVQ_MD5_Update(&second, reinterpret_cast<const uint8_t*>(b.data() + at),
                static_cast<uint32_t>(std::min<size_t>(10, b.size() - at)));
        }
    }
    uint8_t digest[16];
    RVQ_MD5_Finish(digest, &second);
    EXPECT_EQ(hex(digest), "c3fcd3d76192e4007dfb496cca67e13b");
    RVQ_MD5_Finish(digest, &first);
    EXPECT_EQ(hex(digest), "57edf4a22be3c955ac49da2e2107b67a");
    EXPECT_EQ(md5_hex("abc", 1), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RvqDilate, OneSetByteMarksItsFourNeighboursOnly)
{
    constexpr int W = 8;
    constexpr int H = 4;
    uint8_t mask[W * H] = {};
    uint8_t out[W * H];
    mask[1 * W + 0] = 1; // first column, second row
    mask[3 * W + 5] = 1; // last row
    RVQ_Util_Dilate(out, mask, W, H);
    std::vector<int> set;
    for (int i = 0; i < W * H; i++) {
        if (out[i] != 0) {
            set.push_back(i);
        }
    }
    // Not the previous row's last column (index 7) for the byte at the start of row 1.
    EXPECT_EQ(set, (std::vector<int>{0, 8, 9, 16, 2 * W + 5, 3 * W + 4, 3 * W + 5, 3 * W + 6}));
}

TEST(RvqHdlc, EncodedFrameDecodesBackAndCarriesAGoodFcs)
{
    const uint8_t header[] = {0x7E, 0x01};
    const uint8_t body[] = {0x7D, 0x41, 0x00, 0x4D};
    uint8_t frame[32];
    uint32_t frame_length = 0;
    uint16_t crc;
    RVQ_HDLC_ResetCRC(&crc);
    RVQ_HDLC_Encode2(header, 2, body, 4, frame, &frame_length, &crc, 1);
    EXPECT_EQ(frame[0], 0x7D);
    EXPECT_EQ(frame[1], 0x5E);
    EXPECT_EQ(frame[frame_length - 1], 0x7E);
    EXPECT_EQ(RVQ_HDLC_IsFinished(frame, frame_length), 1);
    EXPECT_EQ(RVQ_HDLC_CalcDecodedSize(frame, frame_length), 6u);

    // Decoded in two calls, split right after an escape byte.
    uint8_t decoded[32];
    uint32_t consumed = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    uint16_t fcs = 0;
    EXPECT_EQ(RVQ_HDLC_Decode(frame, 1, &consumed, decoded, &first, &fcs), 0);
    EXPECT_EQ(
        RVQ_HDLC_Decode(frame + 1, frame_length - 1, &consumed, decoded + first, &second, &fcs), 1);
    EXPECT_EQ(consumed, frame_length - 1);
    const uint8_t plain[] = {0x7E, 0x01, 0x7D, 0x41, 0x00, 0x4D};
    ASSERT_EQ(first + second, 6u);
    EXPECT_EQ(0, memcmp(decoded, plain, 6));
    EXPECT_EQ(fcs, RVQ_HDLC_CheckCRC(plain, 6));
    uint8_t with_fcs[8];
    memcpy(with_fcs, plain, 6);
    with_fcs[6] = static_cast<uint8_t>(fcs);
    with_fcs[7] = static_cast<uint8_t>(fcs >> 8);
    EXPECT_EQ(static_cast<uint16_t>(~RVQ_HDLC_CheckCRC(with_fcs, 8)), 0xF0B8);
}

TEST(RvqHdlc, SecondVariantEscapesWith4D)
{
    const uint8_t wire[] = {0x01, 0x4D, 0x3D, 0x02, 0x4D};
    const uint8_t tail[] = {0x0D};
    uint8_t out[8];
    uint32_t n = 0;
    uint32_t m = 0;
    RVQ_HDLC2_Decode(wire, 5, out, &n);
    RVQ_HDLC2_Decode(tail, 1, out + n, &m);
    const uint8_t expected[] = {0x01, 0x7D, 0x02, 0x4D};
    ASSERT_EQ(n + m, 4u);
    EXPECT_EQ(0, memcmp(out, expected, 4));
    EXPECT_EQ(RVQ_HDLC2_CalcEncodedSize(expected, 4), 6u);
}

} // namespace
