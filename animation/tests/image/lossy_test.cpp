// The runtime's own lossy codec: streams made by a small encoder on this side (the standard
// JPEG luminance codes typed from the code table, DC prediction by macroblock), decoded and
// checked against hand-computed pixels and a floating-point inverse DCT.
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HNLossy.h"

namespace {

// Most significant bit first, padded with zero bits.
struct BitWriter {
    // used counts the bits taken in the last byte. It starts at 8, "full", so the first bit
    // appends a byte and an unused writer stays empty.
    std::vector<uint8_t> bytes;
    int used = 8;
    void bit(int b)
    {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (b)
            bytes.back() |= uint8_t(0x80 >> used);
        ++used;
    }
    // With n = 0 nothing is written. putValue depends on that for the value 0, which has a size
    // code but no value bits.
    void bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void code(const std::string& s)
    {
        for (char c : s)
            bit(c == '1');
    }
};

// The number of bits in the magnitude, which is the JPEG size category: 0 gives 0, 5 gives 3 and
// -200 gives 8.
int sizeOf(int v)
{
    int n = 0;
    for (int a = std::abs(v); a; a >>= 1)
        ++n;
    return n;
}
// The value bits: positive values as they are, negative ones as v + 2^n - 1.
void putValue(BitWriter& w, int v)
{
    // For -5 the size is 3 and the bits are -5 + 7 = 2, "010"; a leading zero marks a negative
    // value. For 5 they are "101".
    int n = sizeOf(v);
    w.bits(uint32_t(v > 0 ? v : v + (1 << n) - 1), n);
}

// Luminance DC size codes and the luminance AC codes this file needs, from the code tables.
const char* const kDCCodes[12] = {"00", "010", "011", "100", "101", "110", "1110", "11110",
    "111110", "1111110", "11111110", "111111110"};
// The key is the number of zeros skipped and the size of the value after them. {0, 0} ends a block
// and {15, 0} stands for sixteen zeros. Only some pairs are listed, and at() throws for others, so
// a test with new coefficients may need its codes added here.
const std::map<std::pair<int, int>, std::string> kACCodes = {{{0, 0}, "1010"},
    {{15, 0}, "11111111001"}, {{0, 1}, "00"}, {{0, 2}, "01"}, {{0, 3}, "100"}, {{0, 4}, "1011"},
    {{0, 5}, "11010"}, {{0, 6}, "1111000"}, {{1, 1}, "1100"}, {{1, 2}, "11011"}, {{2, 1}, "11100"},
    {{3, 1}, "111010"}, {{1, 3}, "1111001"}, {{5, 1}, "1111010"}, {{0, 7}, "11111000"},
    {{2, 2}, "11111001"}, {{4, 1}, "111011"}, {{6, 1}, "1111011"}, {{7, 1}, "11111010"},
    {{8, 1}, "111111000"}, {{9, 1}, "111111001"}, {{3, 2}, "111110111"}, {{2, 3}, "1111110111"},
    {{0, 8}, "1111110110"}, {{13, 1}, "11111111000"}, {{7, 2}, "111111110111"}};

// Maps a scan position to the index row * 8 + column: position 2 is index 8, row 1 and column 0,
// and position 40 is index 29, row 3 and column 5.
const uint8_t kZigZag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// AC coefficients of a block (natural order, before the shifts) as run/value pairs and EOB.
void putAC(BitWriter& w, const std::vector<int>& natural)
{
    // The scan starts at position 1 because the DC value is sent separately, by putDC or in the
    // binDCT table.
    int run = 0;
    for (int pos = 1; pos < 64; ++pos) {
        int v = natural.empty() ? 0 : natural[kZigZag[pos]];
        if (v == 0) {
            ++run;
            continue;
        }
        // Runs of sixteen zeros are written only when a value follows; zeros at the end of the
        // block are covered by the end code. A value at position 40 with nothing before it has 39
        // zeros in front: two runs of sixteen, then the code for run 7.
        for (; run > 15; run -= 16)
            w.code(kACCodes.at({15, 0}));
        w.code(kACCodes.at({run, sizeOf(v)}));
        putValue(w, v);
        run = 0;
    }
    // Written even when position 63 holds a value, where standard JPEG leaves the end code out.
    // The zigzag test sends such a block and checks a later one, which would be misread if the
    // decoder didn't consume this code.
    w.code(kACCodes.at({0, 0}));
}

void putDC(BitWriter& w, int diff)
{
    // The table ends at size 11, so the difference must lie within -2047 to 2047. That limits the
    // difference from the predictor, not the DC value itself.
    w.code(kDCCodes[sizeOf(diff)]);
    putValue(w, diff);
}

// One block: absolute DC and the AC coefficients in natural order (empty: none).
struct Block {
    // Quantised, before the decoder's shifts. The DCT form sends differences of these values; the
    // binDCT form stores the low byte as it is.
    int dc = 0;
    std::vector<int> ac;
};
using Macroblock = std::array<Block, 6>;

// Thirteen bytes, numbers high byte first: magic, width, height, the offset of the alpha runs from
// the start of the data, and the quality byte. The offset 0xFFFFFFFF means that there are no alpha
// runs.
std::vector<uint8_t> header(
    const char* magic, uint16_t w, uint16_t h, uint32_t alphaOffset, uint8_t byte12)
{
    return {uint8_t(magic[0]), uint8_t(magic[1]), uint8_t(magic[2]), uint8_t(magic[3]),
        uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h), uint8_t(alphaOffset >> 24),
        uint8_t(alphaOffset >> 16), uint8_t(alphaOffset >> 8), uint8_t(alphaOffset), byte12};
}

// The DCT form: blocks 1, 5 and 6 are predicted from the previous macroblock of the row, or
// at a row start from the first macroblock of the row above; blocks 2-4 from block 1.
std::vector<uint8_t> encodeDct(uint16_t w, uint16_t h, int quality,
    const std::vector<Macroblock>& mbs, const std::vector<uint8_t>& alphaRuns = {})
{
    // Rounded up, so a width of 17 needs two macroblocks. The caller must pass them row by row in
    // this layout, or the row starts below fall on the wrong ones.
    int cols = (w + 15) / 16;
    BitWriter bits;
    // Indexed by component: 0 for block 1 and 1 and 2 for the chroma blocks. prev follows the row,
    // while rowFirst keeps the first macroblock of the latest row for the start of the next one.
    int prev[3] = {0, 0, 0}, rowFirst[3] = {0, 0, 0};
    for (size_t i = 0; i < mbs.size(); ++i) {
        const Macroblock& mb = mbs[i];
        bool rowStart = i % size_t(cols) == 0;
        for (int b = 0; b < 6; ++b) {
            int diff;
            if (b == 0 || b >= 4) {
                int p = b == 0 ? 0 : b - 3;
                // The first block DCs 40, -200, 300, -4 in a 2 x 2 layout are sent as 40, -240,
                // 260 and -304: 300 is predicted from the 40 above it, not from the -200 sent just
                // before.
                int predictor = i == 0 ? 0 : (rowStart ? rowFirst[p] : prev[p]);
                diff = mb[b].dc - predictor;
                prev[p] = mb[b].dc;
                // Replaced only after the predictor was taken, since a row start still needs the
                // value of the row above.
                if (rowStart)
                    rowFirst[p] = mb[b].dc;
            } else {
                // Relative to the first block of the same macroblock: luma 40, -60, 100, 8 sends
                // -100, 60 and -32 for the last three.
                diff = mb[b].dc - mb[0].dc;
            }
            putDC(bits, diff);
            putAC(bits, mb[b].ac);
        }
    }
    // The bit writer has filled up its last byte with zeros, so the alpha runs begin on a whole
    // byte right behind the stream.
    uint32_t alphaOffset = alphaRuns.empty() ? 0xFFFFFFFF : uint32_t(13 + bits.bytes.size());
    // The quality sits in bits 4 to 6. The other bits are set on purpose: quality 0 gives 0x8F,
    // and the decoder has to pick out the three bits to find the right shifts.
    auto out = header("TEST", w, h, alphaOffset, uint8_t(quality << 4 | 0x8F));
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    out.insert(out.end(), alphaRuns.begin(), alphaRuns.end());
    return out;
}

// The binDCT form: DC bytes in a table, then a 16-bit field, then the AC stream.
std::vector<uint8_t> encodeBin(uint16_t w, uint16_t h, int quality,
    const std::vector<Macroblock>& mbs, const std::vector<uint8_t>& alphaRuns = {})
{
    // The DC bytes of all blocks come first, six for each macroblock, without prediction. The AC
    // codes of all blocks share one bit stream with no alignment between blocks.
    std::vector<uint8_t> dcTable;
    BitWriter bits;
    for (const Macroblock& mb : mbs)
        for (const Block& b : mb) {
            dcTable.push_back(uint8_t(b.dc));
            putAC(bits, b.ac);
        }
    // Where the stream ends and the alpha runs begin: header, DC table, the two bytes of the
    // 16-bit field, then the AC bytes. Unlike in the DCT form, byte 12 holds the quality as a
    // plain number.
    uint32_t body = uint32_t(13 + dcTable.size() + 2 + bits.bytes.size());
    auto out = header("YLI\1", w, h, alphaRuns.empty() ? 0xFFFFFFFF : body, uint8_t(quality));
    out.insert(out.end(), dcTable.begin(), dcTable.end());
    out.insert(out.end(), {0xAB, 0xCD});
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    out.insert(out.end(), alphaRuns.begin(), alphaRuns.end());
    return out;
}

// Each test gets a fresh heap and one bitmap, bm, which the pixel helpers read. A test that
// decodes more than once frees bm before the next decode.
class LossyCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer.resize(4u << 20);
        heap = YLMemoryManager::create(buffer.data(), uint32_t(buffer.size()));
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        // The bitmap goes first because its pixels were allocated from the heap. This also runs
        // for tests whose last decode was refused, so freeing an empty bitmap has to work.
        HNDecodedBitmap_free(&bm);
        YLMemoryManager::destroy(heap);
    }
    uint16_t rgb565(uint32_t x, uint32_t y) const
    {
        // Rows are found by rowBytes, not by the width. There are no bounds checks here, so
        // callers must stay within the picture and have checked decodedData.
        const uint8_t* p = bm.decodedData + y * bm.rowBytes + x * 2;
        return uint16_t(p[0] | p[1] << 8);
    }
    const uint8_t* rgba(uint32_t x, uint32_t y) const
    {
        return bm.decodedData + y * bm.rowBytes + x * 4;
    }
    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
    HNDecodedBitmap bm{};
};

// Nearby greys share a word: 96 to 99 all become 12, 24, 12. Checks through this function
// therefore miss small errors; tests that need exact levels use the 32-bit output.
uint16_t grey565(int v) { return uint16_t((v >> 3) << 11 | (v >> 2) << 5 | (v >> 3)); }

// A DC-only block's samples are its dequantised DC / 8, rounded.
int dcSample(int dequantised) { return int(std::floor(dequantised / 8.0 + 0.5)); }

// The arguments are the top left, top right, bottom left and bottom right blocks. The chroma
// blocks stay at 0, which is neutral in the DCT form, so the result is grey.
Macroblock greyMb(int tl, int tr, int bl, int br)
{
    Macroblock mb{};
    mb[0].dc = tl;
    mb[1].dc = tr;
    mb[2].dc = bl;
    mb[3].dc = br;
    return mb;
}

TEST_F(LossyCodec, DctMacroblocksPredictAndCoverOnlyTheImage)
{
    // 17 x 17: 2 x 2 macroblocks at quality 7 (every shift 1), distinct quadrant greys.
    std::vector<Macroblock> mbs = {greyMb(40, -60, 100, 8), greyMb(-200, -200, -200, -200),
        greyMb(300, 300, 300, 300), greyMb(-4, -4, -4, -4)};
    auto data = encodeDct(17, 17, 7, mbs);
    hn_image_decoder_yl_lossy(heap, data.data(), uint32_t(data.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.width, 17);
    EXPECT_EQ(bm.height, 17);
    EXPECT_EQ(bm.pixelFormat, kHNBitmapRGB565);
    // 17 * 2 bytes: rows of this decoder are not padded to a multiple of 4.
    EXPECT_EQ(bm.rowBytes, 34u);
    EXPECT_EQ(bm.hasAlpha, 0);
    // At quality 7 the DC is doubled, divided by 8 and raised by 128: 40 gives 80, 10 and then
    // 138; -60 gives -120, -15 and then 113.
    auto expectGrey = [&](uint32_t x, uint32_t y, int dc) {
        int v = std::clamp(dcSample(dc * 2) + 128, 0, 255);
        EXPECT_EQ(rgb565(x, y), grey565(v)) << "pixel " << x << "," << y << " dc " << dc;
    };
    expectGrey(0, 0, 40);
    expectGrey(7, 7, 40);
    expectGrey(8, 0, -60);
    expectGrey(15, 7, -60);
    expectGrey(0, 8, 100);
    expectGrey(15, 15, 8);
    // The picture is one pixel larger than a macroblock each way, so the second macroblock shows
    // one column, the third one row and the fourth a single pixel.
    expectGrey(16, 0, -200);
    expectGrey(16, 15, -200);
    expectGrey(0, 16, 300);
    expectGrey(15, 16, 300);
    expectGrey(16, 16, -4);
}

TEST_F(LossyCodec, DctChromaTransformByHand)
{
    // Quality 7, luma DC 0 (Y 128), chroma block 5 DC 128 (sample 32), block 6 DC -64 (-16).
    // first = 128 + ((31*32 - 20*16) >> 5) = 149, second = 128 - ((288 - 336) >> 5) = 130,
    // third = 128 + ((-880 - 1120) >> 5) = 65.
    Macroblock mb{};
    mb[4].dc = 128;
    mb[5].dc = -64;
    // Alpha 255 over all 256 pixels: width 15, count 256.
    std::vector<uint8_t> opaque = {0xFF, 0xF0, 0x02, 0x00};
    // A stream with alpha is delivered as 32-bit pixels, which lets the test compare full 8-bit
    // channels instead of the 5 or 6 bits of RGB565.
    auto data = encodeDct(16, 16, 7, {mb}, opaque);
    hn_image_decoder_yl_lossy(heap, data.data(), uint32_t(data.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.pixelFormat, kHNBitmap32);
    EXPECT_EQ(bm.hasAlpha, 1);
    // With DC values only, every block is flat, and each chroma block covers the whole macroblock,
    // so the choice of pixel doesn't matter.
    const uint8_t* p = rgba(5, 9);
    EXPECT_EQ(p[0], 149);
    // The shifts round down, also for negative numbers: -48 >> 5 is -2, which gives 130 and not
    // 129, and for the third channel -2000 >> 5 is -63, which gives 65.
    EXPECT_EQ(p[1], 130);
    EXPECT_EQ(p[2], 65);
    EXPECT_EQ(p[3], 255);
}

// A reference 8 x 8 inverse DCT in floating point.
std::vector<double> floatIdct(const int16_t* c)
{
    std::vector<double> out(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // The zero frequencies weigh sqrt(0.5) in each direction. A lone DC thus gives
                    // dc * 0.5 / 4 = dc / 8, the same rule as dcSample. The result is neither
                    // rounded nor clipped; callers do that.
                    double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    s += cu * cv * c[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16)
                        * std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[size_t(y * 8 + x)] = s / 4;
        }
    return out;
}

TEST_F(LossyCodec, IntegerIdctStaysWithinOneOfTheExactTransform)
{
    // A fixed seed makes every run use the same blocks, so a trial number in a failure message can
    // be reproduced.
    uint32_t seed = 12345;
    auto rnd = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, since the low bits of such a generator repeat quickly. The
        // remainder, 0 to 2 * range, is moved down to -range to range.
        return int((seed >> 16) % uint32_t(2 * range + 1)) - range;
    };
    for (int trial = 0; trial < 200; ++trial) {
        int16_t block[64] = {};
        // Odd trials use large coefficients that can push samples past the clipping limits; even
        // ones stay small.
        int range = trial % 2 ? 300 : 40;
        for (int k = 0; k < 64; ++k)
            block[k] = int16_t(k < 20 || trial % 3 == 0 ? rnd(range) : 0);
        // The reference has to be computed first, because IDCT replaces the coefficients in block
        // with the samples.
        auto want = floatIdct(block);
        IDCT(block);
        for (int k = 0; k < 64; ++k) {
            // The integer transform limits its samples to -256 to 255, so the exact result is
            // clipped the same way before comparing.
            double clipped = std::clamp(want[size_t(k)], -256.0, 255.0);
            ASSERT_LE(std::abs(block[k] - clipped), 1.0) << "trial " << trial << " sample " << k;
        }
    }
}

TEST_F(LossyCodec, DctAcCoefficientsGoThroughZigZagAndShifts)
{
    // Quality 0 luma shifts: 5 at (0, 1) becomes 20, -3 at (1, 0) -12, 1 at (2, 2) 8 and 1 at
    // (7, 7) 64 (after three runs of 16 zeros); in block 4, -1 at scan position 40.
    Macroblock mb{};
    mb[0].dc = 50;
    mb[0].ac.assign(64, 0);
    mb[0].ac[1] = 5;
    mb[0].ac[8] = -3;
    mb[0].ac[18] = 1;
    mb[0].ac[63] = 1;
    mb[3].dc = 50;
    mb[3].ac.assign(64, 0);
    // Natural index 29, where the shift is 5, so the coefficient becomes -32.
    mb[3].ac[kZigZag[40]] = -1;
    auto data = encodeDct(16, 16, 0, {mb}, {0xFF, 0xF0, 0x02, 0x00});
    hn_image_decoder_yl_lossy(heap, data.data(), uint32_t(data.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    // The expected shift of each coefficient at quality 0, in natural order. The first entry, 3,
    // belongs to the DC: 50 becomes 400.
    const uint8_t lumaShift0[64] = {3, 2, 2, 3, 3, 4, 4, 5, 2, 2, 2, 3, 3, 4, 5, 4, 2, 2, 3, 3, 4,
        4, 5, 4, 2, 3, 3, 4, 5, 5, 5, 5, 3, 3, 4, 4, 5, 6, 6, 5, 3, 4, 4, 5, 5, 6, 6, 6, 4, 5, 5, 5,
        6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6};
    for (int b : {0, 3}) {
        int16_t c[64] = {};
        // Multiplies instead of shifting because the coefficients can be negative, and a left
        // shift of a negative value is undefined before C++20.
        for (int k = 0; k < 64; ++k)
            c[k] = int16_t(mb[size_t(b)].ac[size_t(k)] * (1 << lumaShift0[k]));
        c[0] = int16_t(50 << 3);
        auto want = floatIdct(c);
        // Block index 3 is the bottom right quarter of the macroblock, so its samples start at
        // pixel (8, 8).
        int ox = b == 3 ? 8 : 0, oy = b == 3 ? 8 : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Chroma is neutral here, so the red channel alone carries the luma sample.
                int v = int(rgba(uint32_t(ox + x), uint32_t(oy + y))[0]);
                double ref = std::clamp(want[size_t(y * 8 + x)] + 128, 0.0, 255.0);
                EXPECT_LE(std::abs(v - ref), 1.0) << "block " << b << " at " << x << "," << y;
            }
    }
}

TEST_F(LossyCodec, BadDcCodeSkipsOnlyThatBlock)
{
    // Block 1's DC size code is nine ones: its value is 0 and its AC list is not read; the
    // blocks after it decode from the next bit.
    BitWriter w;
    // The longest code in the DC table is eight ones and a zero, so nine ones match none of them.
    w.code("111111111");
    for (int b = 1; b < 6; ++b) {
        putDC(w, b == 1 ? 64 : 0); // block 2 = 0 + 64
        putAC(w, {});
    }
    // Quality 7 doubles the DC: block 2 gets 64 * 2 = 128, a sample of 16 and the grey 144.
    auto data = header("TEST", 16, 16, 0xFFFFFFFF, 7 << 4);
    data.insert(data.end(), w.bytes.begin(), w.bytes.end());
    hn_image_decoder_yl_lossy(heap, data.data(), uint32_t(data.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(rgb565(0, 0), grey565(128));
    EXPECT_EQ(rgb565(8, 0), grey565(128 + dcSample(128)));
    // Block 4 has difference 0 and comes out at 128, so it is predicted from the 0 of block 1, not
    // from the 64 of block 2, and the bits in between were read in step.
    EXPECT_EQ(rgb565(8, 8), grey565(128));
}

TEST_F(LossyCodec, AlphaRunsLimitColoursAndCoverInOrder)
{
    // (200, n 4, count 10), then (0, n 8, count 6) over 4 x 4.
    BitWriter runs;
    // A run is the 8-bit alpha, a 4-bit width n and the count in n bits. The second run uses eight
    // bits for a count of 6, so the width needn't be the shortest one. The counts 10 + 6 add up to
    // the 16 pixels.
    runs.bits(200, 8);
    runs.bits(4, 4);
    runs.bits(10, 4);
    runs.bits(0, 8);
    runs.bits(8, 4);
    runs.bits(6, 8);
    // 1000 doubles to 2000, a sample of 250, and 250 + 128 is clipped to 255.
    Macroblock white = greyMb(1000, 1000, 1000, 1000);
    auto data = encodeDct(4, 4, 7, {white}, runs.bytes);
    hn_image_decoder_yl_lossy(heap, data.data(), uint32_t(data.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    for (uint32_t i = 0; i < 16; ++i) {
        // Runs go on across row ends: index 9, the last pixel of the first run, is (1, 2), and the
        // second run starts beside it at (2, 2).
        const uint8_t* p = rgba(i % 4, i / 4);
        uint8_t a = i < 10 ? 200 : 0;
        EXPECT_EQ(p[3], a) << i;
        EXPECT_EQ(p[0], a) << i; // white limited to its alpha
        EXPECT_EQ(p[2], a) << i;
    }
}

// In the binDCT form these are plain bytes from 0 to 255, and neutral chroma is 128 instead of 0.
Macroblock binMb(int y, int u, int v)
{
    Macroblock mb{};
    for (int b = 0; b < 4; ++b)
        mb[size_t(b)].dc = y;
    mb[4].dc = u;
    mb[5].dc = v;
    return mb;
}

// Valid for neutral chroma only. 19072 is 1192 * 16, so luma 16 becomes black, and 1192 / 1024
// stretches the rest: 50 gives 40528 >> 10 = 39.
int bt601(int y) { return std::clamp((1192 * y - 19072) >> 10, 0, 255); }

TEST_F(LossyCodec, BinDctDcByteIsTheSampleAtEveryQuality)
{
    for (int q = 0; q < 8; ++q) {
        // Each round decodes into the same bm, so the picture of the round before has to be
        // released first.
        HNDecodedBitmap_free(&bm);
        auto data = encodeBin(16, 16, q, {binMb(100, 128, 128)});
        hn_image_decoder_yl_lossy_bindct(heap, data.data(), uint32_t(data.size()), &bm, false);
        ASSERT_NE(bm.decodedData, nullptr) << q;
        EXPECT_EQ(rgb565(3, 11), grey565(97)) << q; // (1192 * 100 - 19072) >> 10
    }
    // Colour: Y 81, U 90, V 240 -> R (77480 + 183008) >> 10 = 254,
    // G (77480 - 93184 + 15200) >> 10 = -1 -> 0, B (77480 - 78508) >> 10 = -2 -> 0.
    HNDecodedBitmap_free(&bm);
    auto data = encodeBin(16, 16, 3, {binMb(81, 90, 240)}, {0xFF, 0xF0, 0x02, 0x00});
    hn_image_decoder_yl_lossy_bindct(heap, data.data(), uint32_t(data.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(rgba(15, 15)[0], 254);
    EXPECT_EQ(rgba(15, 15)[1], 0);
    EXPECT_EQ(rgba(15, 15)[2], 0);
}

TEST_F(LossyCodec, BinDctOneAcCoefficientByHand)
{
    // Quality 0: DC byte 100 -> 6400, coefficient 4 at (0, 1) shifted by 5 -> 128. Columns:
    // 3200 in column 0, 64 in column 1. Each row then gives 104 103 102 100 99 98 96 96.
    Macroblock mb = binMb(100, 128, 128);
    mb[0].ac.assign(64, 0);
    mb[0].ac[1] = 4;
    auto data = encodeBin(16, 16, 0, {mb});
    hn_image_decoder_yl_lossy_bindct(heap, data.data(), uint32_t(data.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    // The coefficient varies only from left to right, so all eight rows of the block must show
    // these same values.
    const int row[8] = {104, 103, 102, 100, 99, 98, 96, 96};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(rgb565(x, y), grey565(bt601(row[x]))) << x << "," << y;
    EXPECT_EQ(rgb565(8, 0), grey565(bt601(100))); // block 2 untouched
}

TEST_F(LossyCodec, DamagedStreamsAreRefusedOrDecodedAsFarAsTheyGo)
{
    // Two macroblocks give twelve DC bytes at 13 to 24, then the field at 25 and 26; the cuts
    // below are counted from this layout.
    auto good = encodeBin(32, 16, 2, {binMb(100, 128, 128), binMb(50, 128, 128)});
    auto dct = encodeDct(32, 16, 2, {greyMb(10, 10, 10, 10), greyMb(20, 20, 20, 20)});
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool bin;
        bool decodes;
    };
    // Takes the vector by value, so the original streams stay whole for the later cases.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    auto badQuality = good;
    badQuality[12] = 0x88; // -120 as a signed byte
    // A cut in the header or in the DC table, an unknown quality or a zero size gives no bitmap at
    // all. Once those parts are complete, a stream that is short or full of bad codes still gives
    // a picture.
    std::vector<Case> cases = {
        {"dct header cut", cut(dct, 12), false, false},
        {"bin header cut", cut(good, 12), true, false},
        {"bin DC table cut", cut(good, 13 + 11), true, false},
        {"bin quality has no row", badQuality, true, false},
        {"bin stream cut after the field", cut(good, 13 + 12 + 2), true, true},
        {"dct stream cut", cut(dct, 14), false, true},
        {"zero size", header("TEST", 0, 9, 0xFFFFFFFF, 0), false, false},
        {"all ones stream",
            [] {
                // 40 x 40 needs nine macroblocks, 54 blocks. Each DC code read from these bytes is
                // nine ones, the bad code from the test above, so blocks are skipped one after
                // another.
                auto v = header("TEST", 40, 40, 0xFFFFFFFF, 0);
                v.resize(200, 0xFF);
                return v;
            }(),
            false, true},
    };
    for (const Case& c : cases) {
        // The check below looks only at decodedData, so a picture left from the case before would
        // make a refusal look like a success.
        HNDecodedBitmap_free(&bm);
        if (c.bin)
            hn_image_decoder_yl_lossy_bindct(
                heap, c.data.data(), uint32_t(c.data.size()), &bm, false);
        else
            hn_image_decoder_yl_lossy(heap, c.data.data(), uint32_t(c.data.size()), &bm);
        EXPECT_EQ(bm.decodedData != nullptr, c.decodes) << c.what;
    }
    // A stream cut after the DC table still shows the DC of every block.
    HNDecodedBitmap_free(&bm);
    // Keeps the header, the twelve DC bytes and the 16-bit field, but not a single byte of AC
    // codes.
    auto shortBin = cut(good, 13 + 12 + 2);
    hn_image_decoder_yl_lossy_bindct(heap, shortBin.data(), uint32_t(shortBin.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    // Pixel (20, 5) lies in the second macroblock, whose DC byte is 50, so even the last blocks
    // keep their table value when the AC stream is empty.
    EXPECT_EQ(rgb565(20, 5), grey565(bt601(50)));
}

} // namespace
