// Acceptance: the screen codec's C entries of the installed libzjrvqs-jni (out/lib), loaded with
// dlopen, on small planes whose splits, quantised bands and coded streams are worked out here
// by hand from the codec's rules: the Haar split of 2 x 2 blocks, the quantiser maps, the JPEG
// magnitude categories with their extra bits, and the canonical codes of the code-length lists
// (codes written out below for the symbols the fixtures use); and the library's unloading entry
// against a stand-in for the virtual machine's interface.
#include "rvq_huff.h"
#include "rvq_image.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The codec's wavelet and difference entries as their C callers declare them: a Haar context
// (one allocation: this header, the work area of width x height bytes, the 256-byte quantiser
// map) and the output record of the band coders (up to six streams and their byte lengths).
struct RvqHaarContext {
    int32_t width;
    int32_t height;
    uint8_t* work;
    int32_t level;
    void* allocation;
    int32_t q;
    int32_t half_width;
    int32_t half_height;
    int32_t size;
    int32_t half_size;
    int32_t quarter_size;
    uint8_t* qmap;
};
struct RvqStreams {
    uint8_t* data[6];
    int32_t length[6];
};
extern "C" {
void RVQ_Haar_Initialize(void);
void RVQ_Haar_Terminate(void);
RvqHaarContext* RVQ_Haar_Prepare(int32_t width, int32_t height, int32_t level, int32_t q);
void RVQ_Haar_Unprepare(RvqHaarContext* context);
void RVQ_Haar_ChangeParameter(RvqHaarContext* context, int32_t level, int32_t q);
void RVQ_Haar_ChangeHighQLevel(
    int32_t width, int32_t height, int32_t old_q, int32_t new_q, uint8_t* plane);
void RVQ_Haar_Decompose_Low(RvqHaarContext* context, uint8_t* plane);
void RVQ_Haar_Decompose_High(RvqHaarContext* context, uint8_t* plane);
int32_t RVQ_Haar_Decompose_Low_Subtract(RvqHaarContext* half, uint8_t* plane, uint8_t* difference,
    const uint8_t* previous, const uint8_t* threshold);
void RVQ_Haar_Decompose_Low2(
    RvqHaarContext* cb_context, uint8_t* cb, RvqHaarContext* cr_context, uint8_t* cr);
void RVQ_Haar_Decompose_High_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, RvqStreams* out);
void RVQ_Haar_Decompose_High_Encode_Save(
    RvqHaarContext* context, const RvqHuffTable* table, uint8_t* plane, RvqStreams* out);
void RVQ_Haar_Decompose_High_Subtract_Encode(RvqHaarContext* context, const RvqHuffTable* table,
    uint8_t* plane, const uint8_t* previous, const uint8_t* low_difference, uint8_t* mask,
    RvqStreams* out);
int32_t RVQ_Haar_Decompose_High_WithHalfMask_Encode(
    RvqHaarContext* context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out);
void RVQ_Haar_Decompose_High2_Encode(RvqHaarContext* cb_context, RvqHaarContext* cr_context,
    const RvqHuffTable* table, RvqStreams* out);
int32_t RVQ_Haar_Decompose_High2_WithFullMask_Encode(RvqHaarContext* cb_context,
    RvqHaarContext* cr_context, const RvqHuffTable* table, const uint8_t* mask, RvqStreams* out);
void RVQ_Haar_Decompose_Low2_Subtract_Encode(RvqHaarContext* cb_context, uint8_t* cb,
    const uint8_t* previous_cb, RvqHaarContext* cr_context, uint8_t* cr, const uint8_t* previous_cr,
    const RvqHuffTable* table, RvqStreams* out);
void RVQ_Diff_Initialize(void);
void RVQ_Diff_Terminate(void);
const uint8_t* RVQ_Diff_GetThresholdTable(void);
int32_t RVQ_Diff_Subtract(
    int32_t count, uint8_t* out, const uint8_t* reference, const uint8_t* current);
void RVQ_Diff_Subtract2(int32_t count, uint8_t* out1, uint8_t* out2, const uint8_t* reference1,
    const uint8_t* reference2, const uint8_t* current1, const uint8_t* current2);
void RVQ_Diff_Xor(int32_t count, uint8_t* out, const uint8_t* a, const uint8_t* b);
int32_t RVQ_Diff_Encode(uint8_t* out, const uint8_t* in, int32_t row_bytes, int32_t rows);
}

namespace {

using Bytes = std::vector<uint8_t>;

// A stream as the coders write it from the bits in emission order ("1" and "0"): packed from
// bit 0 upward into 32-bit words stored little-endian, the last word padded with zero bits.
Bytes packed(const std::string& bits)
{
    Bytes out((bits.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < bits.size(); i++) {
        if (bits[i] == '1')
            out[i / 32 * 4 + i % 32 / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return out;
}

Bytes bytes_of(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// An 8 x 4 luma plane of eight 2 x 2 blocks, A B C D over E F G H, each block's top row above
// its bottom row. Per block (m0, m1 the column means, e0, e1 the half-differences toward zero):
//   A 10 10 / 10 10      m 10 10     e 0 0       low 10
//   B 100 20 / 100 20    m 100 20    e 0 0       low 60, m0 - m1 = 80
//   C 0 0 / 15 16        m 7 8       e -7 -8     low 7
//   D 60 127 / 20 100    m 40 113    e 20 13     low 76, m0 - m1 = -73, e0 + e1 = 33, e0 - e1 = 7
//   E 50 50 / 10 10      m 30 30     e 20 20     low 30, e0 + e1 = 40
//   F 30 30 / 90 30      m 60 30     e -30 0     low 45, m0 - m1 = 30, e0 + e1 = e0 - e1 = -30
//   G 127 0 / 127 0      m 127 0     e 0 0       low 63, m0 - m1 = 127
//   H 5 5 / 5 5          m 5 5       e 0 0       low 5
const Bytes kPlane = bytes_of({10, 10, 100, 20, 0, 0, 60, 127, 10, 10, 100, 20, 15, 16, 20, 100, 50,
    50, 30, 30, 127, 0, 5, 5, 10, 10, 90, 30, 127, 0, 5, 5});
// The low band at level 0 (block means) and at level 2 (a quarter of them).
const Bytes kLow0 = bytes_of({10, 60, 7, 76, 30, 45, 63, 5});
const Bytes kLow2 = bytes_of({2, 15, 1, 19, 7, 11, 15, 1});
// Quantiser 1 (5 levels) maps a band value x by its half toward zero h: h <= -24 to -2,
// -23..-8 to -1, -7..7 to 0, 8..23 to 1, 24 and above to 2. Quantiser 0 (3 levels): h <= -8 to
// -1, h >= 8 to 1, else 0.
const Bytes kBand1Q1 = bytes_of({0, 2, 0, -2, 0, 1, 2, 0}); // 80, -73, 30, 127
const Bytes kBand2Q1 = bytes_of({0, 0, 0, 1, 1, -1, 0, 0}); // 33, 40, -30
const Bytes kBand3Q1 = bytes_of({0, 0, 0, 0, 0, -1, 0, 0}); // -30
const Bytes kBand1Q0 = bytes_of({0, 1, 0, -1, 0, 1, 1, 0});

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Canonical codes (first bit first) of the symbols the fixtures code, from the code-length
// lists. Table 2: F0 000, 01 101, 02 010 (length 3); 11 110000, 12 110010 (6); 31 1101110 (7);
// 51 11100011 (8). Table 4: F0 0; 13 111111001 (9); 42 1111110101 (10). Table 5: F0 0; 01 1000,
// 02 1010 (4); 11 11010 (5); 31 1110010 (7); 51 11101011 (8); 33 111100101 (9). Table 7: F0 0;
// 01 100 (3); 02 1010, 11 1011 (4); 31 110010, 51 110101 (6); 12 1111011 (7). A symbol is its
// code, then the category's extra bits from the lowest: 1 "1", -1 "0", 2 "01", -2 "10",
// -4 "110" (-4 + 7 = 3), -5 "010" (2), 3 "11".

class JniCodecAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libzjrvqs-jni.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    void TearDown() override
    {
        for (RvqHaarContext* c : contexts_)
            unprepare_(c);
        for (RvqHuffTable* t : tables_)
            destroy_(t);
    }
    // A context that goes with the fixture.
    RvqHaarContext* context(int32_t w, int32_t h, int32_t level, int32_t q)
    {
        ZJX_INSTALLED_SYM(*lib_, RVQ_Haar_Prepare);
        ZJX_INSTALLED_SYM(*lib_, RVQ_Haar_Unprepare);
        EXPECT_NE(nullptr, RVQ_Haar_Prepare);
        unprepare_ = RVQ_Haar_Unprepare;
        RvqHaarContext* c = RVQ_Haar_Prepare(w, h, level, q);
        EXPECT_NE(nullptr, c);
        contexts_.push_back(c);
        return c;
    }
    // Code table n with its categories (dropping the build tree, as the encoder does).
    const RvqHuffTable* table(int32_t n)
    {
        ZJX_INSTALLED_SYM(*lib_, RVQ_Huff_Initialize);
        ZJX_INSTALLED_SYM(*lib_, RVQ_Huff_Create);
        ZJX_INSTALLED_SYM(*lib_, RVQ_Huff_Destroy);
        destroy_ = RVQ_Huff_Destroy;
        RVQ_Huff_Initialize();
        RvqHuffTable* t = RVQ_Huff_Create(n, 1);
        EXPECT_NE(nullptr, t);
        tables_.push_back(t);
        return t;
    }
    // Streams in buffers of this test, lengths -1 until a coder sets them.
    struct Streams {
        Streams()
        {
            for (int i = 0; i < 6; i++) {
                buffers[i].assign(64, 0xAA);
                record.data[i] = buffers[i].data();
                record.length[i] = -1;
            }
        }
        Bytes stream(int i) const
        {
            if (record.length[i] < 0)
                return {};
            return Bytes(buffers[i].begin(), buffers[i].begin() + record.length[i]);
        }
        Bytes buffers[6];
        RvqStreams record{};
    };

    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;

private:
    std::vector<RvqHaarContext*> contexts_;
    std::vector<RvqHuffTable*> tables_;
    decltype(&RVQ_Haar_Unprepare) unprepare_ = nullptr;
    decltype(&RVQ_Huff_Destroy) destroy_ = nullptr;
};

#define RVQ_SYM(name)                                                                              \
    ZJX_INSTALLED_SYM(*lib_, name);                                                                \
    ASSERT_NE(nullptr, name) << #name " is not exported"

// The image record's size and pixel pointer: a new format-1 (4:2:0) image is black, luma 0 and
// both chroma planes 63.
TEST_F(JniCodecAcceptance, ImagesReportTheirSizeAndPixels)
{
    RVQ_SYM(RVQ_Image_Create);
    RVQ_SYM(RVQ_Image_Destroy);
    RVQ_SYM(RVQ_Image_GetWidth);
    RVQ_SYM(RVQ_Image_GetHeight);
    RVQ_SYM(RVQ_Image_GetPix);
    RVQ_SYM(RVQ_Image_GetY);
    const struct {
        int32_t width, height, format;
        Bytes pixels;
    } cases[] = {
        {4, 2, RVQ_IMAGE_YCBCR420, concat({Bytes(8, 0), Bytes(4, 63)})},
        {4, 2, RVQ_IMAGE_RGB, Bytes(24, 0)},
        {2, 6, RVQ_IMAGE_RGB565, Bytes(24, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        RvqImage* image = RVQ_Image_Create(c.width, c.height, c.format);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(c.width, RVQ_Image_GetWidth(image));
        EXPECT_EQ(c.height, RVQ_Image_GetHeight(image));
        uint8_t* pixels = RVQ_Image_GetPix(image);
        ASSERT_NE(nullptr, pixels);
        EXPECT_EQ(image->pixels, pixels);
        EXPECT_EQ(static_cast<int32_t>(c.pixels.size()), image->size);
        EXPECT_EQ(c.pixels, Bytes(pixels, pixels + c.pixels.size()));
        EXPECT_EQ(c.format == RVQ_IMAGE_YCBCR420 ? pixels : nullptr, RVQ_Image_GetY(image));
        RVQ_Image_Destroy(image);
    }
    EXPECT_EQ(nullptr, RVQ_Image_GetPix(nullptr));
}

// The difference helpers on bytes modulo 256, and the threshold table that marks |d| > 15.
TEST_F(JniCodecAcceptance, DifferencesWrapAndCountWhatTheThresholdMarks)
{
    RVQ_SYM(RVQ_Diff_Initialize);
    RVQ_SYM(RVQ_Diff_Terminate);
    RVQ_SYM(RVQ_Diff_GetThresholdTable);
    RVQ_SYM(RVQ_Diff_Subtract);
    RVQ_SYM(RVQ_Diff_Subtract2);
    RVQ_SYM(RVQ_Diff_Xor);
    RVQ_SYM(RVQ_Diff_Encode);
    RVQ_Diff_Initialize();
    const uint8_t* threshold = RVQ_Diff_GetThresholdTable();
    ASSERT_NE(nullptr, threshold);
    for (int d = -128; d < 128; d++)
        EXPECT_EQ(d > 15 || d < -15 ? 1 : 0, threshold[static_cast<uint8_t>(d)]) << d;

    // Twenty bytes; out[i] = current[i] - reference[i] modulo 256. The scene kind is 2 when no
    // difference is marked, 1 when at most 15 % are (3 of 20), else 0.
    const Bytes reference
        = bytes_of({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 127, 0, 1, 2, 3, 4, 250, 5});
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changes; // index, new current value
        int32_t kind;
    } const cases[] = {
        {"the same", {}, 2},
        {"small ones, wrapping (5 - 250 = 11)", {{0, 25}, {3, 25}, {18, 5}, {19, 0}}, 2},
        {"3 of 20 marked", {{0, 26}, {5, 44}, {13, 16}, {1, 21}}, 1},
        {"4 of 20 marked", {{0, 26}, {5, 44}, {13, 16}, {12, 111}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes current = reference;
        for (auto [at, value] : c.changes)
            current[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
        Bytes out(20, 0xAA);
        EXPECT_EQ(c.kind, RVQ_Diff_Subtract(20, out.data(), reference.data(), current.data()));
        for (size_t i = 0; i < 20; i++)
            EXPECT_EQ(static_cast<uint8_t>(current[i] - reference[i]), out[i]) << i;
    }

    const Bytes a = bytes_of({0x0F, 0xF0, 0x55, 0x00, 0xFF});
    const Bytes b = bytes_of({0xFF, 0xF0, 0xAA, 0x01, 0x80});
    Bytes out1(5, 0xAA), out2(5, 0xAA), x(6, 0xAA);
    RVQ_Diff_Subtract2(5, out1.data(), out2.data(), a.data(), b.data(), b.data(), a.data());
    EXPECT_EQ(bytes_of({0xF0, 0x00, 0x55, 0x01, 0x81}), out1); // b - a
    EXPECT_EQ(bytes_of({0x10, 0x00, 0xAB, 0xFF, 0x7F}), out2); // a - b
    RVQ_Diff_Xor(5, x.data(), a.data(), b.data());
    EXPECT_EQ(bytes_of({0xF0, 0x00, 0xFF, 0x01, 0x7F, 0xAA}), x) << "five bytes, no more";

    // The residual of a 4 x 3 plane: a row's first byte against the first byte of the row
    // above (0 above the first row), every other byte against its left neighbour.
    const Bytes plane = bytes_of({5, 7, 7, 2, 9, 9, 10, 0, 4, 200, 0, 1});
    Bytes residual(12, 0xAA);
    EXPECT_EQ(12, RVQ_Diff_Encode(residual.data(), plane.data(), 4, 3));
    EXPECT_EQ(bytes_of({5, 2, 0, -5, 4, 0, 1, -10, -5, 196, 56, 1}), residual);

    RVQ_Diff_Terminate(); // nothing to release: the table stays
    EXPECT_EQ(threshold, RVQ_Diff_GetThresholdTable());
    EXPECT_EQ(1, threshold[16]);
}

// The DC coder on a 3 x 2 plane with table 0 (categories; codes 0 "0", 1 "100", 2 "1110",
// 3 "1101", 7 "11111"): 5 (from 0), 7 - 5 = 2, 197 - 7 = -66 (category 7, extra -66 + 127 = 61),
// then 4 - 5 = -1 (the row above's first sample), 0, 0.
TEST_F(JniCodecAcceptance, DcCoderPredictsFromTheLeftAndTheRowAbove)
{
    RVQ_SYM(RVQ_Huff_EncodeDC);
    RVQ_SYM(RVQ_Huff_Terminate);
    const RvqHuffTable* luma = table(0);
    ASSERT_NE(nullptr, luma);
    const Bytes plane = bytes_of({5, 7, 197, 4, 4, 4});
    const Bytes expected = packed("1101"
                                  "101"
                                  "1110"
                                  "01"
                                  "11111"
                                  "1011110"
                                  "100"
                                  "0"
                                  "0"
                                  "0");
    Bytes out(16, 0xAA);
    ASSERT_EQ(4, RVQ_Huff_EncodeDC(luma, out.data(), plane.data(), 3, 2));
    EXPECT_EQ(expected, Bytes(out.begin(), out.begin() + 4));
    EXPECT_EQ(0xAA, out[4]) << "one word";
    RVQ_Huff_Terminate(); // nothing to release: the categories stay
    ASSERT_EQ(4, RVQ_Huff_EncodeDC(luma, out.data(), plane.data(), 3, 2));
    EXPECT_EQ(expected, Bytes(out.begin(), out.begin() + 4));
}

// The split of the fixture: the low band packed at the plane's start, then bands 1, 2, 3 of
// w/2 x h/2 each. A context's level and quantiser are what ChangeParameter last gave it, and
// re-quantising the bands from quantiser 1 to 0 maps each value v to Q0[D1[v]] (D1: -2 -44,
// -1 -15, 1 15, 2 44), so 2 and 1 become 1, -1 and -2 become -1.
TEST_F(JniCodecAcceptance, SplitAndQuantiseTheDetailBands)
{
    RVQ_SYM(RVQ_Haar_Initialize);
    RVQ_SYM(RVQ_Haar_Terminate);
    RVQ_SYM(RVQ_Haar_ChangeParameter);
    RVQ_SYM(RVQ_Haar_Decompose_Low);
    RVQ_SYM(RVQ_Haar_Decompose_High);
    RVQ_SYM(RVQ_Haar_ChangeHighQLevel);
    RVQ_Haar_Initialize();
    RvqHaarContext* c = context(8, 4, 2, 0);
    ASSERT_NE(nullptr, c);
    RVQ_Haar_ChangeParameter(c, 0, 1);
    EXPECT_EQ(0, c->level);
    EXPECT_EQ(1, c->q);
    Bytes plane = kPlane;
    RVQ_Haar_Decompose_Low(c, plane.data());
    EXPECT_EQ(kLow0, Bytes(plane.begin(), plane.begin() + 8));
    RVQ_Haar_Decompose_High(c, plane.data());
    const Bytes bands = concat({kLow0, kBand1Q1, kBand2Q1, kBand3Q1});
    EXPECT_EQ(bands, plane);

    Bytes requantised = plane;
    RVQ_Haar_ChangeHighQLevel(8, 4, 1, 0, requantised.data());
    EXPECT_EQ(concat({kLow0, kBand1Q0, kBand2Q1, kBand3Q1}), requantised)
        << "the low band as it was, the bands on three levels";

    // Quantiser 0 straight from the split gives the same bands; level 2 a quarter of the means.
    RVQ_Haar_ChangeParameter(c, 2, 0);
    plane = kPlane;
    RVQ_Haar_Decompose_Low(c, plane.data());
    RVQ_Haar_Decompose_High(c, plane.data());
    EXPECT_EQ(concat({kLow2, kBand1Q0, kBand2Q1, kBand3Q1}), plane);

    // The tables hold nothing to release; built again they split the same way.
    RVQ_Haar_Terminate();
    RVQ_Haar_Initialize();
    RVQ_Haar_ChangeParameter(c, 0, 1);
    plane = kPlane;
    RVQ_Haar_Decompose_Low(c, plane.data());
    RVQ_Haar_Decompose_High(c, plane.data());
    EXPECT_EQ(bands, plane);
}

// The second-level split against the previous frame's low band: the new low band in place, the
// differences modulo 256, and the scene kind by how many of the 8 the threshold marks.
TEST_F(JniCodecAcceptance, LowBandAgainstThePreviousFrameGivesTheSceneKind)
{
    RVQ_SYM(RVQ_Haar_Initialize);
    RVQ_SYM(RVQ_Diff_Initialize);
    RVQ_SYM(RVQ_Diff_GetThresholdTable);
    RVQ_SYM(RVQ_Haar_Decompose_Low_Subtract);
    RVQ_Haar_Initialize();
    RVQ_Diff_Initialize();
    RvqHaarContext* half = context(8, 4, 0, 1);
    ASSERT_NE(nullptr, half);
    struct Case {
        const char* name;
        Bytes previous;
        int32_t kind;
    } const cases[] = {
        {"no difference", kLow0, 2},
        {"differences up to 15", bytes_of({25, 45, 7, 76, 30, 45, 63, 250}), 2},
        {"1 of 8 marked (12 %)", bytes_of({26, 60, 7, 76, 30, 45, 63, 5}), 1},
        {"2 of 8 marked (25 %)", bytes_of({26, 60, 7, 76, 30, 45, 63, 127}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plane = kPlane;
        Bytes difference(8, 0xAA);
        EXPECT_EQ(c.kind,
            RVQ_Haar_Decompose_Low_Subtract(half, plane.data(), difference.data(),
                c.previous.data(), RVQ_Diff_GetThresholdTable()));
        EXPECT_EQ(kLow0, Bytes(plane.begin(), plane.begin() + 8));
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(static_cast<uint8_t>(kLow0[i] - c.previous[i]), difference[i]) << i;
    }
}

// The luma band coders over the fixture's split (quantiser 1), each band its own stream.
TEST_F(JniCodecAcceptance, LumaBandCodersCodeEachBandAsRunsAndSizes)
{
    RVQ_SYM(RVQ_Haar_Initialize);
    RVQ_SYM(RVQ_Haar_Decompose_Low);
    RVQ_SYM(RVQ_Haar_Decompose_High_Encode);
    RVQ_SYM(RVQ_Haar_Decompose_High_Encode_Save);
    RVQ_SYM(RVQ_Haar_Decompose_High_Subtract_Encode);
    RVQ_SYM(RVQ_Haar_Decompose_High_WithHalfMask_Encode);
    RVQ_Haar_Initialize();
    RvqHaarContext* c = context(8, 4, 0, 1);
    const RvqHuffTable* t2 = table(2);
    const RvqHuffTable* t5 = table(5);
    ASSERT_TRUE(c != nullptr && t2 != nullptr && t5 != nullptr);
    Bytes plane = kPlane;
    RVQ_Haar_Decompose_Low(c, plane.data());

    // Table 2. Band 1, 0 2 0 -2 | 0 1 2 0: (run 1, 2), (run 1, -2), (run 1, 1), (2), and the
    // open run of one zero as F0. Band 2, 0 0 0 1 | 1 -1 0 0: (run 3, 1), (1), (-1), F0. Band 3,
    // five zeros then -1 and two zeros: (run 5, -1), F0.
    const Bytes band1 = packed("110010"
                               "01"
                               "110010"
                               "10"
                               "110000"
                               "1"
                               "010"
                               "01"
                               "000");
    const Bytes band2 = packed("1101110"
                               "1"
                               "101"
                               "1"
                               "101"
                               "0"
                               "000");
    const Bytes band3 = packed("11100011"
                               "0"
                               "000");
    {
        Streams out;
        RVQ_Haar_Decompose_High_Encode(c, t2, &out.record);
        EXPECT_EQ(band1, out.stream(0));
        EXPECT_EQ(band2, out.stream(1));
        EXPECT_EQ(band3, out.stream(2));
        EXPECT_EQ(kLow0, Bytes(plane.begin(), plane.begin() + 8)) << "the plane is not written";
    }
    {
        // The same streams, and the bands kept after the low band as the reference.
        Streams out;
        RVQ_Haar_Decompose_High_Encode_Save(c, t2, plane.data(), &out.record);
        EXPECT_EQ(band1, out.stream(0));
        EXPECT_EQ(band2, out.stream(1));
        EXPECT_EQ(band3, out.stream(2));
        EXPECT_EQ(concat({kLow0, kBand1Q1, kBand2Q1, kBand3Q1}), plane);
    }
    {
        // Against a previous frame whose band 1 held 2 at positions 1 and 3 (the other bands
        // 0) and a low-band difference of 3 at position 0: band 1 codes 0 0 0 -4 | 0 1 2 0
        // ((run 3, -4), (run 1, 1), (2), F0), bands 2 and 3 code themselves (table 5). The mask
        // is the OR of the four differences at each position.
        const Bytes previous = concat(
            {Bytes(8, 0x77), bytes_of({0, 2, 0, 2, 0, 0, 0, 0}), Bytes(8, 0), Bytes(8, 0)});
        const Bytes low_difference = bytes_of({3, 0, 0, 0, 0, 0, 0, 0});
        Bytes current = concat({kLow0, Bytes(24, 0x55)});
        Bytes mask(8, 0xAA);
        Streams out;
        RVQ_Haar_Decompose_High_Subtract_Encode(c, t5, current.data(), previous.data(),
            low_difference.data(), mask.data(), &out.record);
        EXPECT_EQ(packed("111100101"
                         "110"
                         "11010"
                         "1"
                         "1010"
                         "01"
                         "0"),
            out.stream(0));
        EXPECT_EQ(packed("1110010"
                         "1"
                         "1000"
                         "1"
                         "1000"
                         "0"
                         "0"),
            out.stream(1));
        EXPECT_EQ(packed("11101011"
                         "0"
                         "0"),
            out.stream(2));
        EXPECT_EQ(concat({kLow0, kBand1Q1, kBand2Q1, kBand3Q1}), current) << "the new bands kept";
        EXPECT_EQ(bytes_of({3, 0, 0, 0xFC | 0x01, 0x01, 0x01 | 0xFF | 0xFF, 0x02, 0}), mask);
    }
    {
        // The full context's mask has a byte per 2 x 2 band samples (2 x 1 here): only the right
        // half, positions 2 3 6 7, is coded. Band 1 0 -2 2 0, band 2 0 1 0 0, band 3 zeros.
        const Bytes mask = bytes_of({0, 5});
        Streams out;
        EXPECT_EQ(4, RVQ_Haar_Decompose_High_WithHalfMask_Encode(c, t2, mask.data(), &out.record));
        EXPECT_EQ(packed("110010"
                         "10"
                         "010"
                         "01"
                         "000"),
            out.stream(0));
        EXPECT_EQ(packed("110000"
                         "1"
                         "000"),
            out.stream(1));
        EXPECT_EQ(packed("000"), out.stream(2));
    }
}

// The chroma pair: the fixture as Cb and a flat plane of 64 as Cr, level 2 (low band a quarter
// of the block mean: 16 for Cr), quantiser 1, table 7 for the bands and table 4 for the low-band
// differences. Contexts that differ leave everything as it was.
TEST_F(JniCodecAcceptance, ChromaPairIsSplitAndCodedCbFirst)
{
    RVQ_SYM(RVQ_Haar_Initialize);
    RVQ_SYM(RVQ_Haar_Decompose_Low2);
    RVQ_SYM(RVQ_Haar_Decompose_High2_Encode);
    RVQ_SYM(RVQ_Haar_Decompose_High2_WithFullMask_Encode);
    RVQ_SYM(RVQ_Haar_Decompose_Low2_Subtract_Encode);
    RVQ_Haar_Initialize();
    RvqHaarContext* cb_context = context(8, 4, 2, 1);
    RvqHaarContext* cr_context = context(8, 4, 2, 1);
    RvqHaarContext* other_level = context(8, 4, 0, 1);
    RvqHaarContext* other_q = context(8, 4, 2, 0);
    const RvqHuffTable* t7 = table(7);
    const RvqHuffTable* t4 = table(4);
    ASSERT_TRUE(cb_context && cr_context && other_level && other_q && t7 && t4);
    const Bytes flat(32, 64);
    const Bytes zeros = packed("0"); // an F0 for a band of zeros

    Bytes cb = kPlane, cr = flat;
    RVQ_Haar_Decompose_Low2(cb_context, cb.data(), other_level, cr.data());
    EXPECT_EQ(kPlane, cb) << "contexts of two levels split nothing";
    EXPECT_EQ(flat, cr);
    RVQ_Haar_Decompose_Low2(cb_context, cb.data(), cr_context, cr.data());
    EXPECT_EQ(kLow2, Bytes(cb.begin(), cb.begin() + 8));
    EXPECT_EQ(Bytes(8, 16), Bytes(cr.begin(), cr.begin() + 8));
    {
        // Cb: band 1 (run 1, 2) (run 1, -2) (run 1, 1) (2) F0; band 2 (run 3, 1) (1) (-1) F0;
        // band 3 (run 5, -1) F0. Cr: zeros.
        Streams out;
        RVQ_Haar_Decompose_High2_Encode(cb_context, cr_context, t7, &out.record);
        EXPECT_EQ(packed("1111011"
                         "01"
                         "1111011"
                         "10"
                         "1011"
                         "1"
                         "1010"
                         "01"
                         "0"),
            out.stream(0));
        EXPECT_EQ(packed("110010"
                         "1"
                         "100"
                         "1"
                         "100"
                         "0"
                         "0"),
            out.stream(1));
        EXPECT_EQ(packed("110101"
                         "0"
                         "0"),
            out.stream(2));
        for (int i = 3; i < 6; i++)
            EXPECT_EQ(zeros, out.stream(i)) << i;
        Streams untouched;
        RVQ_Haar_Decompose_High2_Encode(cb_context, other_q, t7, &untouched.record);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(-1, untouched.record.length[i]) << "quantisers differ";
    }
    {
        // A mask byte per band sample: positions 1, 3 and 6. Cb band 1 2 -2 2, band 2 0 1 0,
        // band 3 zeros.
        const Bytes mask = bytes_of({0, 1, 0, 1, 0, 0, 1, 0});
        Streams out;
        EXPECT_EQ(3,
            RVQ_Haar_Decompose_High2_WithFullMask_Encode(
                cb_context, cr_context, t7, mask.data(), &out.record));
        EXPECT_EQ(packed("1010"
                         "01"
                         "1010"
                         "10"
                         "1010"
                         "01"),
            out.stream(0));
        EXPECT_EQ(packed("1011"
                         "1"
                         "0"),
            out.stream(1));
        EXPECT_EQ(zeros, out.stream(2));
        for (int i = 3; i < 6; i++)
            EXPECT_EQ(zeros, out.stream(i)) << i;
        Streams untouched;
        EXPECT_EQ(0,
            RVQ_Haar_Decompose_High2_WithFullMask_Encode(
                cb_context, other_q, t7, mask.data(), &untouched.record));
        EXPECT_EQ(-1, untouched.record.length[0]);
    }
    {
        // Fresh planes split again; Cb's low band against a previous one with 20 at 1 and 12
        // at 6: 0 -5 0 0 | 0 0 3 0, coded (run 1, -5) (run 4, 3) F0; Cr the same as before.
        Bytes cb2 = kPlane, cr2 = flat;
        Bytes previous_cb = kLow2;
        previous_cb[1] = 20;
        previous_cb[6] = 12;
        const Bytes previous_cr(8, 16);
        Streams out;
        RVQ_Haar_Decompose_Low2_Subtract_Encode(cb_context, cb2.data(), previous_cb.data(),
            cr_context, cr2.data(), previous_cr.data(), t4, &out.record);
        EXPECT_EQ(packed("111111001"
                         "010"
                         "1111110101"
                         "11"
                         "0"),
            out.stream(0));
        EXPECT_EQ(zeros, out.stream(1));
        EXPECT_EQ(kLow2, Bytes(cb2.begin(), cb2.begin() + 8)) << "the new low bands in place";
        EXPECT_EQ(Bytes(8, 16), Bytes(cr2.begin(), cr2.begin() + 8));

        Bytes cb3 = kPlane, cr3 = flat;
        Streams untouched;
        RVQ_Haar_Decompose_Low2_Subtract_Encode(cb_context, cb3.data(), previous_cb.data(),
            other_level, cr3.data(), previous_cr.data(), t4, &untouched.record);
        EXPECT_EQ(-1, untouched.record.length[0]) << "contexts of two levels code nothing";
        EXPECT_EQ(kPlane, cb3);
    }
}

// The library's unloading entry against a stand-in for the virtual machine: it unregisters the
// service's natives when it has an environment and the class, and does nothing more otherwise.
struct FakeVm {
    JNIInvokeInterface_ invoke{};
    JavaVM vm{};
    JNINativeInterface_ native{};
    JNIEnv env{};
    jint env_result = JNI_OK;
    bool class_found = true;
    jint unregister_result = 0;
    std::vector<std::string> calls;
};
FakeVm* g_vm = nullptr;

TEST_F(JniCodecAcceptance, UnloadingUnregistersTheServicesNatives)
{
    RVQ_SYM(JNI_OnUnload);
    static int service_class = 0;
    const struct {
        const char* name;
        jint env_result;
        bool class_found;
        jint unregister_result;
        std::vector<std::string> calls;
    } cases[] = {
        {"no environment", JNI_EDETACHED, true, 0, {"GetEnv 65542"}},
        {"no service class", JNI_OK, false, 0,
            {"GetEnv 65542", "FindClass com/zjx/rvq/RVQService", "ExceptionClear"}},
        {"natives unregistered", JNI_OK, true, 0,
            {"GetEnv 65542", "FindClass com/zjx/rvq/RVQService", "UnregisterNatives service"}},
        {"unregistering fails", JNI_OK, true, -1,
            {"GetEnv 65542", "FindClass com/zjx/rvq/RVQService", "UnregisterNatives service"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVm fake;
        fake.env_result = c.env_result;
        fake.class_found = c.class_found;
        fake.unregister_result = c.unregister_result;
        fake.invoke.GetEnv = [](JavaVM*, void** env, jint version) -> jint {
            g_vm->calls.push_back("GetEnv " + std::to_string(version));
            *env = g_vm->env_result == JNI_OK ? &g_vm->env : nullptr;
            return g_vm->env_result;
        };
        fake.native.FindClass = [](JNIEnv*, const char* name) -> jclass {
            g_vm->calls.push_back(std::string("FindClass ") + name);
            return g_vm->class_found ? reinterpret_cast<jclass>(&service_class) : nullptr;
        };
        fake.native.ExceptionClear = [](JNIEnv*) { g_vm->calls.push_back("ExceptionClear"); };
        fake.native.UnregisterNatives = [](JNIEnv*, jclass which) -> jint {
            g_vm->calls.push_back(std::string("UnregisterNatives ")
                + (which == reinterpret_cast<jclass>(&service_class) ? "service" : "other"));
            return g_vm->unregister_result;
        };
        fake.vm.functions = &fake.invoke;
        fake.env.functions = &fake.native;
        g_vm = &fake;
        JNI_OnUnload(&fake.vm, nullptr);
        g_vm = nullptr;
        EXPECT_EQ(c.calls, fake.calls);
    }
}

} // namespace
