// Acceptance: the installed out/lib/libzjrvq-util.so, loaded with dlopen and called through its
// exported interface. Its results are checked against outside references: OpenSSL's MD5,
// glibc's iconv for UTF-8/UTF-16, the byte order the network functions give, a plain queue for
// the ring buffer, and an HDLC framing worked here from RFC 1662 (flag 0x7E, escape 0x7D then
// the byte XOR 0x20, FCS-16 polynomial 0x8408 from 0xFFFF, complemented, low byte first).
#include "rvq_util.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstring>
#include <deque>
#include <random>
#include <memory>
#include <string>
#include <vector>

namespace {

class UtilAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/libzjrvq-util.so");
        library_ = std::make_unique<zjx::testing::InstalledLibrary>(library);
        ASSERT_TRUE(library_->loaded()) << library_->error();
    }
    // The exported function `name`, typed as its declaration; fails the test when missing.
    template <typename F> F* get(const char* name)
    {
        F* function = library_->get<F>(name);
        EXPECT_NE(function, nullptr) << name << " is not exported";
        return function;
    }
#define RVQ_SYM(name) get<decltype(name)>(#name)
    std::unique_ptr<zjx::testing::InstalledLibrary> library_;
};

std::vector<uint8_t> openssl_md5(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> digest(16);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr), 1);
    return digest;
}

TEST_F(UtilAcceptance, Md5MatchesOpenSslForAnySplitAndManyRecordsAtOnce)
{
    auto start = RVQ_SYM(RVQ_MD5_Start);
    auto update = RVQ_SYM(RVQ_MD5_Update);
    auto finish = RVQ_SYM(RVQ_MD5_Finish);
    ASSERT_FALSE(HasFailure());
    std::mt19937 random(7);
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u, 100000u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        RvqMd5Context context;
        start(&context);
        size_t at = 0;
        while (at < size) { // pieces of 1..97 bytes
            const size_t piece = std::min<size_t>(size - at, 1 + random() % 97);
            update(&context, data.data() + at, static_cast<uint32_t>(piece));
            at += piece;
        }
        std::vector<uint8_t> digest(16);
        finish(digest.data(), &context);
        EXPECT_EQ(digest, openssl_md5(data)) << size << " bytes";
    }
    // Forty records open at once (the library reuses its contexts): each keeps its own digest.
    std::vector<RvqMd5Context> records(40);
    for (size_t i = 0; i < records.size(); i++) {
        start(&records[i]);
        const std::string text = "record " + std::to_string(i);
        update(&records[i], reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint32_t>(text.size()));
    }
    for (size_t i = 32; i < records.size(); i++) {
        const std::string text = "record " + std::to_string(i);
        std::vector<uint8_t> digest(16);
        finish(digest.data(), &records[i]);
        EXPECT_EQ(digest, openssl_md5(std::vector<uint8_t>(text.begin(), text.end()))) << i;
    }
}

// RFC 1662's FCS-16 over the bytes, complemented as it is sent.
uint16_t rfc1662_fcs(const std::vector<uint8_t>& data)
{
    uint16_t fcs = 0xFFFF;
    for (uint8_t b : data) {
        fcs ^= b;
        for (int bit = 0; bit < 8; bit++)
            fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
    }
    return static_cast<uint16_t>(~fcs);
}

// RFC 1662 asynchronous framing, written from the RFC: the frame without its leading flag.
std::vector<uint8_t> rfc1662_frame(const std::vector<uint8_t>& data)
{
    const uint16_t fcs = rfc1662_fcs(data);
    std::vector<uint8_t> raw = data;
    raw.push_back(static_cast<uint8_t>(fcs & 0xFF));
    raw.push_back(static_cast<uint8_t>(fcs >> 8));
    std::vector<uint8_t> out;
    for (uint8_t b : raw) {
        if (b == 0x7E || b == 0x7D) {
            out.push_back(0x7D);
            out.push_back(b ^ 0x20);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
    return out;
}

TEST_F(UtilAcceptance, HdlcFramesAsRfc1662AndDecodesBack)
{
    auto reset = RVQ_SYM(RVQ_HDLC_ResetCRC);
    auto encode = RVQ_SYM(RVQ_HDLC_Encode);
    auto decode = RVQ_SYM(RVQ_HDLC_Decode);
    auto check = RVQ_SYM(RVQ_HDLC_CheckCRC);
    ASSERT_FALSE(HasFailure());
    // The check value of this FCS (CRC-16/X.25) over "123456789" is 0x906E.
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(check(digits.data(), 9), 0x906E);
    EXPECT_EQ(rfc1662_fcs(digits), 0x906E) << "the test's own framing";
    const std::vector<std::vector<uint8_t>> payloads = {{}, {0x7E}, {0x7D, 0x7E, 0x20, 0x5D, 0x5E},
        {0x00, 0x11, 0x13, 0xFF, 0x7D}, digits, std::vector<uint8_t>(300, 0x7E)};
    for (const auto& payload : payloads) {
        const std::vector<uint8_t> expected = rfc1662_frame(payload);
        // Framed in two calls: the running FCS carries over to the final one.
        std::vector<uint8_t> frame(2 * payload.size() + 8);
        uint16_t crc;
        reset(&crc);
        uint32_t first = 0, second = 0;
        const uint32_t half = static_cast<uint32_t>(payload.size() / 2);
        encode(payload.data(), half, frame.data(), &first, &crc, 0);
        encode(payload.data() + half, static_cast<uint32_t>(payload.size()) - half,
            frame.data() + first, &second, &crc, 1);
        frame.resize(first + second);
        EXPECT_EQ(frame, expected) << payload.size() << " bytes";

        // The RFC's frame decodes to the payload, its FCS reported apart.
        std::vector<uint8_t> decoded(expected.size());
        uint32_t consumed = 0, length = 0;
        uint16_t fcs = 0;
        EXPECT_EQ(decode(expected.data(), static_cast<uint32_t>(expected.size()), &consumed,
                      decoded.data(), &length, &fcs),
            1);
        EXPECT_EQ(consumed, expected.size());
        EXPECT_EQ(fcs, rfc1662_fcs(payload));
        ASSERT_LE(length, decoded.size());
        decoded.resize(length);
        EXPECT_EQ(decoded, payload);
    }
}

TEST_F(UtilAcceptance, BigEndianFieldsAndUtfMatchTheSystemConversions)
{
    auto put16 = RVQ_SYM(rvq_put16);
    auto put32 = RVQ_SYM(rvq_put32);
    auto get32 = RVQ_SYM(rvq_get32);
    auto to16 = RVQ_SYM(rvq_conv_utf8_to_utf16);
    auto to8 = RVQ_SYM(rvq_conv_utf16_to_utf8);
    ASSERT_FALSE(HasFailure());
    for (uint32_t value : {0u, 1u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        uint8_t field[4];
        EXPECT_EQ(put32(field, value), field + 4);
        const uint32_t network = htonl(value);
        EXPECT_EQ(memcmp(field, &network, 4), 0) << std::hex << value;
        uint32_t back = 0;
        EXPECT_EQ(get32(field, &back), field + 4);
        EXPECT_EQ(back, value);
        uint8_t half[2];
        put16(half, static_cast<uint16_t>(value));
        const uint16_t network16 = htons(static_cast<uint16_t>(value));
        EXPECT_EQ(memcmp(half, &network16, 2), 0);
    }

    const std::string text = "Gr\xc3\xbc\xc3\x9f"
                             "e \xe4\xb8\xad\xe6\x96\x87 \xe2\x82\xac!";
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<char> wide(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out = wide.data();
    size_t out_left = wide.size();
    ASSERT_NE(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    iconv_close(cd);
    const size_t units = (wide.size() - out_left) / 2;
    std::vector<uint16_t> expected(units);
    for (size_t i = 0; i < units; i++)
        expected[i] = static_cast<uint16_t>(
            static_cast<uint8_t>(wide[2 * i]) | (static_cast<uint8_t>(wide[2 * i + 1]) << 8));

    std::vector<uint16_t> converted(64, 0xAAAA);
    const int32_t written = to16(reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<int32_t>(text.size()), converted.data(), 64);
    ASSERT_GE(written, static_cast<int32_t>(units));
    converted.resize(units);
    EXPECT_EQ(converted, expected);
    std::vector<uint8_t> narrow(64);
    const int32_t bytes = to8(expected.data(), static_cast<int32_t>(units), narrow.data(), 64);
    ASSERT_GE(bytes, static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(narrow.begin(), narrow.begin() + static_cast<long>(text.size())), text);
}

TEST_F(UtilAcceptance, RingBufferKeepsOrderAcrossTheWrapLikeAQueue)
{
    auto init = RVQ_SYM(rvqbuf_init);
    auto put = RVQ_SYM(rvqbuf_put);
    auto take = RVQ_SYM(rvqbuf_get);
    auto size = RVQ_SYM(rvqbuf_get_size);
    ASSERT_FALSE(HasFailure());
    uint8_t area[100];
    rvqbuf ring;
    init(&ring, area, sizeof(area));
    std::deque<uint8_t> model;
    std::mt19937 random(11);
    uint8_t next = 0;
    for (int step = 0; step < 500; step++) {
        uint8_t bytes[64];
        const int32_t n = static_cast<int32_t>(random() % 64);
        if (random() % 2) {
            for (int32_t i = 0; i < n; i++)
                bytes[i] = next++;
            const int32_t kept = put(&ring, bytes, n);
            const int32_t room = static_cast<int32_t>(sizeof(area) - model.size());
            EXPECT_EQ(kept, std::min(n, room));
            for (int32_t i = 0; i < kept; i++)
                model.push_back(bytes[i]);
            next = static_cast<uint8_t>(next - (n - kept));
        } else {
            const int32_t got = take(&ring, bytes, n);
            ASSERT_EQ(got, std::min<int32_t>(n, static_cast<int32_t>(model.size())));
            for (int32_t i = 0; i < got; i++) {
                EXPECT_EQ(bytes[i], model.front()) << "step " << step;
                model.pop_front();
            }
        }
        ASSERT_EQ(size(&ring), static_cast<int32_t>(model.size()));
    }
}

} // namespace
