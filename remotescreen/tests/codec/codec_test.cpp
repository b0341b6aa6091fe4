// The screen codec through its exported entry points, its frames read back by a PC-side
// reader written from the frame format (frame_decoder.h): Huffman codes against the canonical
// codes of their lists, lossless frames decoded exactly, wavelet low bands against block
// means computed here, and the choice of full, difference, refinement or no frame.
#include "frame_decoder.h"
#include "rvq_encode.h"
#include "rvq_haar.h"
#include "rvq_huff.h"
#include "rvq_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using rvqtest::Bytes;
constexpr int W = 240;
constexpr int H = 400;
constexpr int N = W * H;

int posted = 0;
uint32_t fake_tick = 1000;

struct Frame {
    int32_t result = -1;
    Bytes data;
};

void on_frame(int32_t result, int32_t length, uint32_t, void* argument)
{
    auto* frame = static_cast<Frame*>(argument);
    frame->result = result;
    frame->data.resize(static_cast<size_t>(length));
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RvqCodecHost host{};
        host.post_proceed = [] { return ++posted; };
        host.tick = [] { return fake_tick; };
        host.connected = [] { return true; };
        host.source_format = RVQ_IMAGE_YCBCR420;
        host.trace = [](const char*) {};
        rvq_codec_set_host(host);
        RVQ_Image_Initialize();
        RVQ_Encode_CreateTables();
        ASSERT_EQ(RVQ_Encode_Initialize(W, H), 1);
        source_ = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
        output_.assign(144000, 0);
    }

    void TearDown() override
    {
        RVQ_Image_Destroy(source_);
        RVQ_Encode_Terminate();
        RVQ_Encode_DestroyTables();
        RVQ_Image_Terminate();
    }

    // Runs one frame's step chain the way the command task does.
    Frame encode(bool with_source = true)
    {
        Frame frame;
        posted = 0;
        // The frame's end arrives through the callback the test waits on.
        (void)RVQ_Encode_PutFrame(with_source ? source_ : nullptr, output_.data(),
            static_cast<int32_t>(output_.size()), on_frame, &frame);
        for (int guard = 0; posted > 0 && frame.result < 0 && guard < 100; guard++) {
            posted--;
            rvq_proceed_encode();
        }
        frame.data.assign(output_.begin(), output_.begin() + static_cast<long>(frame.data.size()));
        return frame;
    }

    void paint(const std::function<uint8_t(int, int)>& luma, uint8_t cb = 63, uint8_t cr = 63)
    {
        uint8_t* y = RVQ_Image_GetY(source_);
        for (int r = 0; r < H; r++) {
            for (int c = 0; c < W; c++) {
                y[r * W + c] = luma(c, r);
            }
        }
        memset(RVQ_Image_GetCb(source_), cb, N / 4);
        memset(RVQ_Image_GetCr(source_), cr, N / 4);
    }

    RvqImage* source_ = nullptr;
    Bytes output_;
};

// Screens of the table: flat, text-like, photo-like.
uint8_t flat(int, int) { return 90; }

uint8_t text_like(int x, int y)
{
    bool stroke = (x % 9 < 2 && y % 16 < 11) || (y % 16 == 5 && x % 9 < 6);
    return stroke ? 5 : 120;
}

uint8_t photo_like(int x, int y)
{
    return static_cast<uint8_t>((x * 37 / W + y * 53 / H + ((x * 7 + y * 13) % 5)) & 127);
}

// The mean of 2 x 2 blocks as the split computes it: vertical averages, then their mean.
Bytes halve(const Bytes& plane, int w, int h, int shift)
{
    Bytes out(static_cast<size_t>(w / 2 * h / 2));
    for (int r = 0; r < h; r += 2) {
        for (int c = 0; c < w; c += 2) {
            int m0 = (plane[r * w + c] + plane[(r + 1) * w + c]) >> 1;
            int m1 = (plane[r * w + c + 1] + plane[(r + 1) * w + c + 1]) >> 1;
            out[(r / 2) * (w / 2) + c / 2] = static_cast<uint8_t>((m0 + m1) >> (shift + 1));
        }
    }
    return out;
}

TEST(RvqHuff, CodesAreTheCanonicalCodesOfTheirLists)
{
    RVQ_Huff_Initialize();
    for (int n = 0; n < 10; n++) {
        SCOPED_TRACE(n);
        RvqHuffTable* table = RVQ_Huff_Create(n, 1);
        ASSERT_NE(table, nullptr);
        rvqtest::CodeBook book = rvqtest::canonical_codes(RVQ_Huff_GetTable(n));
        std::map<uint8_t, std::pair<int, uint32_t>> last; // the later code of a symbol wins
        for (const auto& [code, symbol] : book) {
            auto& kept = last[symbol];
            if (code.first >= kept.first) {
                kept = code;
            }
        }
        for (const auto& [symbol, code] : last) {
            uint32_t word = table->codes[symbol];
            ASSERT_EQ(static_cast<int>(word >> 16), code.first) << int{symbol};
            uint32_t reversed = 0; // first code bit in bit 0
            for (int i = 0; i < code.first; i++) {
                reversed |= ((code.second >> (code.first - 1 - i)) & 1u) << i;
            }
            EXPECT_EQ(word & 0xFFFF, reversed) << int{symbol};
        }
        RVQ_Huff_Destroy(table);
    }
    EXPECT_EQ(RVQ_Huff_GetTable(10), nullptr);
}

TEST(RvqHuff, RepeatedF0KeepsTheOnlyCodeThatFits)
{
    // Tables 6 and 8 list F0 at length 1 (or 2) and again at 16, past a full code space: the
    // short code is the one a reader can tell apart, and the one emitted.
    RVQ_Huff_Initialize();
    for (int n : {6, 8}) {
        RvqHuffTable* table = RVQ_Huff_Create(n, 1);
        EXPECT_EQ(table->codes[0xF0] >> 16, n == 6 ? 1u : 2u);
        RVQ_Huff_Destroy(table);
    }
}

TEST(RvqHuff, CategoriesRunsAndPadding)
{
    RVQ_Huff_Initialize();
    const uint32_t* categories = RVQ_Huff_GetTableBits();
    struct {
        uint8_t d;
        uint32_t size, extra;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {0xFF, 1, 0}, {3, 2, 3}, {0xFD, 2, 0}, {64, 7, 64},
        {0x81, 7, 0}, {127, 7, 127}, {128, 8, 0}, {0xC0, 7, 63}};
    for (const auto& c : cases) {
        EXPECT_EQ(categories[c.d] & 0xFFFF, c.size) << int{c.d};
        EXPECT_EQ(categories[c.d] >> 16, c.extra) << int{c.d};
        EXPECT_EQ(rvqtest::value_of(static_cast<int>(c.size), c.extra), c.d);
    }
    RvqHuffTable* table = RVQ_Huff_Create(3, 1);
    rvqtest::CodeBook book = rvqtest::canonical_codes(RVQ_Huff_GetTable(3));
    uint8_t out[64] = {};
    // Sixteen zeros are one F0 (code of length 1), and the stream pads to four bytes.
    Bytes values(16, 0);
    EXPECT_EQ(RVQ_Huff_EncodeAC(table, out, values.data(), 16), 4);
    EXPECT_EQ(out[0] & 1, 0);
    // A run still open at the end costs one F0 more; a stream ending on a value has none.
    Bytes tail = {5, 0, 0, 0, 0xFB};
    int32_t n = RVQ_Huff_EncodeAC(table, out, tail.data(), 5);
    auto decoded = rvqtest::decode_ac(Bytes(out, out + n), book, 5);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, tail);
    RVQ_Huff_Destroy(table);
}

TEST_F(CodecTest, LosslessFramesDecodeExactly)
{
    RVQ_Encode_SetResolutionMode(1);
    for (auto screen : {flat, text_like, photo_like}) {
        paint(screen, 40, 90);
        uint8_t* cb = RVQ_Image_GetCb(source_);
        for (int i = 0; i < N / 4; i++) {
            cb[i] = static_cast<uint8_t>(i % 128);
        }
        Frame frame = encode();
        ASSERT_EQ(frame.result, RVQ_FRAME_FULL);
        auto segments = rvqtest::split_segments(frame.data.data(), frame.data.size(), {});
        ASSERT_TRUE(segments.ok);
        ASSERT_EQ(segments.streams.size(), 2u);
        auto luma = rvqtest::decode_ac(
            segments.streams[0], rvqtest::canonical_codes(RVQ_Huff_GetTable(8)), N);
        ASSERT_TRUE(luma.has_value());
        EXPECT_TRUE(
            rvqtest::undo_prediction(*luma, W) == Bytes(source_->pixels, source_->pixels + N));
        auto chroma = rvqtest::decode_ac(
            segments.streams[1], rvqtest::canonical_codes(RVQ_Huff_GetTable(9)), N / 2);
        ASSERT_TRUE(chroma.has_value());
        Bytes expected(source_->pixels + N, source_->pixels + N + N / 2);
        for (auto& sample : expected) {
            sample >>= 2; // chroma keeps its upper six bits
        }
        EXPECT_TRUE(rvqtest::undo_prediction(*chroma, W / 2) == expected);
    }
    EXPECT_EQ(encode(false).result, RVQ_FRAME_NONE);
}

TEST_F(CodecTest, FullFrameCarriesTheLowBandsOfTheScreen)
{
    for (auto screen : {flat, text_like, photo_like}) {
        RVQ_Encode_Flush();
        paint(screen, 30, 100);
        Bytes luma(source_->pixels, source_->pixels + N);
        Frame frame = encode();
        ASSERT_EQ(frame.result, RVQ_FRAME_FULL);
        auto segments = rvqtest::split_segments(frame.data.data(), frame.data.size(), {});
        ASSERT_TRUE(segments.ok);
        ASSERT_EQ(segments.streams.size(), 6u);
        for (int band = 0; band < 3; band++) {
            EXPECT_TRUE(rvqtest::decode_ac(
                segments.streams[band], rvqtest::canonical_codes(RVQ_Huff_GetTable(2)), N / 16)
                            .has_value());
        }
        auto low = rvqtest::decode_dc_differences(
            segments.streams[3], rvqtest::canonical_codes(RVQ_Huff_GetTable(0)), N / 16);
        ASSERT_TRUE(low.has_value());
        Bytes expected = halve(halve(luma, W, H, 0), W / 2, H / 2, 0);
        EXPECT_TRUE(rvqtest::undo_prediction(*low, W / 4) == expected);
        auto cb_low = rvqtest::decode_dc_differences(
            segments.streams[4], rvqtest::canonical_codes(RVQ_Huff_GetTable(1)), N / 16);
        ASSERT_TRUE(cb_low.has_value());
        EXPECT_EQ(rvqtest::undo_prediction(*cb_low, W / 4), Bytes(N / 16, 30 / 4));
    }
}

TEST_F(CodecTest, StillScreenIsRefinedOnceThenNothingIsSent)
{
    paint(text_like);
    EXPECT_EQ(encode().result, RVQ_FRAME_FULL);
    EXPECT_EQ(encode().result, RVQ_FRAME_NONE); // within 250 ms of the last frame
    fake_tick += 300;
    Frame refined = encode();
    ASSERT_EQ(refined.result, RVQ_FRAME_REFINEMENT);
    auto segments = rvqtest::split_segments(refined.data.data(), refined.data.size(), {});
    ASSERT_TRUE(segments.ok);
    EXPECT_EQ(segments.streams.size(), 9u);
    fake_tick += 300;
    EXPECT_EQ(encode().result, RVQ_FRAME_NONE);
    EXPECT_EQ(encode(false).result, RVQ_FRAME_NONE);
}

TEST_F(CodecTest, SmallChangeSendsOnlyTheChangedRegion)
{
    paint(photo_like);
    ASSERT_EQ(encode().result, RVQ_FRAME_FULL);
    fake_tick += 300;
    ASSERT_EQ(encode().result, RVQ_FRAME_REFINEMENT);
    // A bright box over 2 % of the screen.
    uint8_t* y = RVQ_Image_GetY(source_);
    for (int r = 100; r < 140; r++) {
        for (int c = 40; c < 80; c++) {
            y[r * W + c] = 127;
        }
    }
    Frame frame = encode();
    ASSERT_EQ(frame.result, RVQ_FRAME_DIFFERENCE);
    // Refined before: five segments, a count and three, a count and six, then the low band.
    auto segments = rvqtest::split_segments(frame.data.data(), frame.data.size(), {5, 8});
    ASSERT_TRUE(segments.ok);
    ASSERT_EQ(segments.streams.size(), 15u);
    ASSERT_EQ(segments.counts.size(), 2u);
    EXPECT_GT(segments.counts[0], 0u);
    EXPECT_LT(segments.counts[0], static_cast<uint32_t>(N / 4 / 10));
    auto low = rvqtest::decode_ac(
        segments.streams[14], rvqtest::canonical_codes(RVQ_Huff_GetTable(3)), N / 16);
    ASSERT_TRUE(low.has_value());
    for (int k = 0; k < N / 16; k++) {
        int r = k / (W / 4) * 4;
        int c = k % (W / 4) * 4;
        bool inside = r + 4 > 100 && r < 140 && c + 4 > 40 && c < 80;
        if (!inside) {
            ASSERT_EQ((*low)[k], 0) << "change outside the box at " << k;
        }
    }
    // The frame is far smaller than a full one.
    EXPECT_LT(frame.data.size(), 144000u / 10);
}

TEST_F(CodecTest, ProbeSamplesAreKeptFromTheLastSession)
{
    // A black screen equals the flushed reference, so only the probe rule can make it a
    // difference frame; the next session's first black frame finds the same probe samples.
    paint([](int, int) { return uint8_t{0}; }, 0, 0);
    (void)encode();
    RVQ_Encode_Terminate();
    ASSERT_EQ(RVQ_Encode_Initialize(W, H), 1);
    RVQ_Encode_Flush();
    EXPECT_EQ(encode().result, RVQ_FRAME_FULL);
}

TEST_F(CodecTest, RefinedStateIsClearedOnlyByAFullFrame)
{
    paint(text_like);
    ASSERT_EQ(encode().result, RVQ_FRAME_FULL);
    fake_tick += 300;
    ASSERT_EQ(encode().result, RVQ_FRAME_REFINEMENT);
    RVQ_Encode_Terminate();
    ASSERT_EQ(RVQ_Encode_Initialize(W, H), 1);
    RVQ_Encode_Flush();
    // A black first frame matches the flushed reference and its probe samples moved: a
    // difference frame, still carrying the changed detail of the refined state.
    paint([](int, int) { return uint8_t{0}; }, 0, 0);
    Frame frame = encode();
    ASSERT_EQ(frame.result, RVQ_FRAME_DIFFERENCE);
    auto segments = rvqtest::split_segments(frame.data.data(), frame.data.size(), {5, 8});
    ASSERT_TRUE(segments.ok);
    EXPECT_EQ(segments.streams.size(), 15u);
    EXPECT_EQ(segments.counts.size(), 2u);
    // The next one is the full frame the first-frame rule asks for; it ends the refined state.
    ASSERT_EQ(encode().result, RVQ_FRAME_FULL);
    paint(text_like);
    frame = encode();
    ASSERT_EQ(frame.result, RVQ_FRAME_FULL);
    EXPECT_EQ(encode().result, RVQ_FRAME_NONE);
}

TEST_F(CodecTest, LargeChangeSendsAFullFrame)
{
    paint(text_like);
    ASSERT_EQ(encode().result, RVQ_FRAME_FULL);
    paint(photo_like);
    EXPECT_EQ(encode().result, RVQ_FRAME_FULL);
    EXPECT_EQ(RVQ_Encode_Initialize(W, H), 0); // already initialised
}

TEST(RvqImage, PlanesConversionAndSizes)
{
    RVQ_Image_Initialize();
    RvqImage* small = RVQ_Image_Create(4, 2, RVQ_IMAGE_YCBCR420);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(
        Bytes(small->pixels, small->pixels + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 63, 63, 63, 63}));
    RvqImage* rgb565 = RVQ_Image_Create(4, 2, RVQ_IMAGE_RGB565);
    memset(rgb565->pixels, 0xFF, 8); // white on the top row
    memset(rgb565->pixels + 8, 0x00, 8);
    ASSERT_EQ(RVQ_Image_Convert(small, rgb565), 0);
    EXPECT_EQ(small->pixels[0], 125);
    EXPECT_EQ(small->pixels[4], 0);
    EXPECT_EQ(RVQ_Image_GetCb(small)[0], 63);
    RvqImage* back = RVQ_Image_Create(4, 2, RVQ_IMAGE_RGB);
    small->pixels[0] = 127;
    ASSERT_EQ(RVQ_Image_Convert(back, small), 0);
    EXPECT_EQ(Bytes(back->pixels, back->pixels + 3), (Bytes{127, 127, 127}));
    RvqImage* tall = RVQ_Image_Create(2, 4, RVQ_IMAGE_YCBCR420);
    EXPECT_EQ(RVQ_Image_Convert(tall, rgb565), -1);
    EXPECT_EQ(RVQ_Image_Copy(tall, small), -1);
    EXPECT_EQ(RVQ_Image_GetY(back), nullptr);
    for (RvqImage* image : {small, rgb565, back, tall}) {
        RVQ_Image_Destroy(image);
    }
    RVQ_Image_Terminate();
}

} // namespace
