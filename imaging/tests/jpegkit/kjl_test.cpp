// The JPEG codec kit against the system's JPEG tools: what the encoder writes is decoded by
// djpeg and read by exiftool, the decoder's pixels equal djpeg's (also scaled and cropped), the
// coefficient path equals jpegtran's lossless crop, and the editor's turns equal jpegtran's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kjl.h"
#include "mstream.h"
#include "zjx/testing/find_tool.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// Holds a 4:2:0 picture as three tightly packed planes, so a row of y is w bytes and a row of u or
// v is cw() bytes. The encoder calls below use these widths as line bytes.
struct Planar {
    MLong w = 0;
    MLong h = 0;
    std::vector<MByte> y, u, v;
    // Chroma sizes round up, so an odd last column or row still has a sample: 333 gives 167, and a
    // 1x1 picture has 1x1 chroma.
    MLong cw() const { return (w + 1) / 2; }
    MLong ch() const { return (h + 1) / 2; }
};

// A picture with smooth shading, edges and texture, so that errors show.
Planar make_picture(MLong w, MLong h, int seed)
{
    Planar p;
    p.w = w;
    p.h = h;
    p.y.resize(static_cast<size_t>(w) * h);
    p.u.resize(static_cast<size_t>(p.cw()) * p.ch());
    p.v.resize(p.u.size());
    for (MLong r = 0; r < h; ++r) {
        for (MLong c = 0; c < w; ++c) {
            // The waves give 128 plus or minus 60 and the 24-pixel checks add or take 30, so
            // values stay between 38 and 218. The clamp below matters only if these constants
            // grow. The seed shifts the wave and swaps the checks, so different seeds give
            // different pictures.
            double value = 128 + 60 * std::sin((c + seed * 13) * 0.05) * std::cos(r * 0.04)
                + ((c / 24 + r / 24 + seed) % 2 ? 30 : -30);
            p.y[static_cast<size_t>(r) * w + c]
                = static_cast<MByte>(std::lround(std::fmin(255, std::fmax(0, value))));
        }
    }
    for (MLong r = 0; r < p.ch(); ++r) {
        for (MLong c = 0; c < p.cw(); ++c) {
            // U climbs by 3 a column within 96 to 159, and V falls by 2 a row from 160 to 98
            // before starting again. Swapped planes or mixed-up rows and columns would therefore
            // show.
            p.u[static_cast<size_t>(r) * p.cw() + c] = static_cast<MByte>(96 + (c * 3 + seed) % 64);
            p.v[static_cast<size_t>(r) * p.cw() + c] = static_cast<MByte>(160 - (r * 2) % 64);
        }
    }
    return p;
}

// A file that cannot be opened gives an empty string, not an error, so callers find out when they
// search the content.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A binary PGM (P5) read into its size and samples; false when it is not one.
bool parse_pgm(const std::string& data, MLong* w, MLong* h, std::vector<MByte>* pixels)
{
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> *w >> *h >> maxval;
    // A maximum of 255 means one byte a sample, which the size computed below depends on. Empty
    // tool output ends here as well, since no magic was read.
    if (magic != "P5" || maxval != 255) {
        return false;
    }
    // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
    // general would also swallow leading samples with values such as 10 or 32.
    in.get();
    pixels->resize(static_cast<size_t>(*w) * *h);
    in.read(reinterpret_cast<char*>(pixels->data()), static_cast<std::streamsize>(pixels->size()));
    // Fewer samples than the header promises also count as a failure.
    return in.gcount() == static_cast<std::streamsize>(pixels->size());
}

// The luminance djpeg decodes from a file (optionally scaled), or fails the test.
std::vector<MByte> djpeg_luma(const std::string& djpeg, const std::string& path, MLong* w, MLong* h,
    const std::string& options = "")
{
    std::vector<MByte> pixels;
    // With -grayscale the output is the luminance alone, so the chroma does not affect
    // comparisons. Messages go to /dev/null and a failed decode shows up as output that does not
    // parse.
    const std::string out = zjx::testing::tool_output(
        djpeg + " -grayscale -pnm " + options + " " + path + " 2>/dev/null");
    // The check is not fatal: the caller goes on with whatever size and pixels were read, so
    // callers compare the sizes as well where they matter.
    EXPECT_TRUE(parse_pgm(out, w, h, &pixels)) << "djpeg could not decode " << path;
    return pixels;
}

double psnr(const std::vector<MByte>& a, const std::vector<MByte>& b)
{
    // Pictures of different sizes, or empty ones, score 0 and so miss any positive minimum.
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal pictures would divide by zero, so they score 99. As a measure, a mean squared error of
    // 65 gives 10 * log10(65025 / 65), about 30 dB.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// Encodes a planar picture into a file in chunks of `chunk` rows.
MRESULT encode_file(const std::string& path, const Planar& p, MLong declared_height, MLong chunk,
    MLong quality = 85, const std::vector<MByte>& header = {})
{
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    if (s == nullptr) {
        return -1;
    }
    // A declared height of 0 means the height is not known yet. The encoder then learns it from
    // the rows it has received by the time it is destroyed.
    KJL_ENCODER_PARAM param{s, p.w, declared_height, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1,
        KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle enc = nullptr;
    MRESULT rc = kjlEncoderCreate(&param, &enc);
    if (rc == MOK) {
        // Quality and header data are set before the first row is sent.
        rc = kjlEncoderSetProp(enc, KJL_ENC_PROP_QUALITY, &quality, sizeof(quality));
    }
    if (rc == MOK && !header.empty()) {
        rc = kjlEncoderSetProp(
            enc, KJL_ENC_PROP_HEADER, const_cast<MByte*>(header.data()), MLong(header.size()));
    }
    // The last chunk is cut to the rows left: 257 rows in chunks of 7 end with one of 5. The first
    // error stops the loop, but the encoder is still destroyed and the stream still closed.
    for (MLong row = 0; rc == MOK && row < p.h; row += chunk) {
        const MLong n = std::min(chunk, p.h - row);
        // Two luminance rows share a chroma row, so a chunk that starts at row 7 points at chroma
        // row 3, which row 6 uses too. The encoder's interface takes non-const pointers, hence the
        // casts.
        MByte* planes[3] = {const_cast<MByte*>(p.y.data()) + row * p.w,
            const_cast<MByte*>(p.u.data()) + row / 2 * p.cw(),
            const_cast<MByte*>(p.v.data()) + row / 2 * p.cw()};
        const MLong lb[3] = {p.w, p.cw(), p.cw()};
        rc = kjlEncoderScanlines(enc, planes, lb, n);
    }
    if (enc != nullptr) {
        // Destroying the encoder finishes the file, so its result counts, though an earlier error
        // takes precedence. It has to come before the stream is closed.
        const MRESULT end = kjlEncoderDestroy(enc);
        rc = rc == MOK ? end : rc;
    }
    EXPECT_TRUE(MStreamClose(s));
    return rc;
}

// Googletest builds a new fixture for each test, so each has its own dir object and file names are
// only reused within a test.
class JpegKit : public ::testing::Test {
protected:
    zjx::testing::ScratchDir dir{"jpegkit"};
};

TEST_F(JpegKit, PlanarRowsEncodeToFilesDjpegDecodes)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    struct Case {
        MLong w, h, declared, chunk, quality;
        double min_psnr;
    } cases[] = {
        {320, 240, 240, 16, 85, 30}, // whole groups
        {333, 257, 257, 7, 95, 36},  // odd sizes, odd chunks
        {64, 17, 0, 1, 90, 33},      // height unknown, one row at a time
        {1, 1, 1, 1, 85, 20},        // smallest picture
        {250, 100, 0, 100, 85, 30},  // height unknown, all rows at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.w) + "x" + std::to_string(c.h) + " chunk " + std::to_string(c.chunk));
        const Planar p = make_picture(c.w, c.h, 1);
        const std::string path = dir.file("out.jpg");
        ASSERT_EQ(encode_file(path, p, c.declared, c.chunk, c.quality), MOK);
        MLong w = 0, h = 0;
        const std::vector<MByte> luma = djpeg_luma(djpeg, path, &w, &h);
        ASSERT_EQ(w, c.w);
        // Where the declared height is 0, the file must still state the number of rows sent, 17 or
        // 100.
        ASSERT_EQ(h, c.h);
        EXPECT_GE(psnr(luma, p.y), c.min_psnr);
    }
}

TEST_F(JpegKit, PackedRowsInBothByteOrders)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    // The width is even because packed 4:2:2 stores pixels in pairs, each sharing one U and one V.
    const Planar p = make_picture(98, 40, 2);
    for (MLong sampling : {KJL_SAMPLING_UYVY, KJL_SAMPLING_YUYV}) {
        std::vector<MByte> packed(static_cast<size_t>(p.w) * 2 * p.h);
        for (MLong r = 0; r < p.h; ++r) {
            for (MLong x = 0; x < p.w; ++x) {
                // Two bytes a pixel: a pair is stored as U Y V Y in one order and Y U Y V in the
                // other. The flat chroma values, 90 and 170, lie far apart, so an exchange of U
                // and V could not go unnoticed.
                MByte* px = &packed[(static_cast<size_t>(r) * p.w + x) * 2];
                const MByte chroma = (x % 2 == 0) ? 90 : 170; // U at even, V at odd places
                if (sampling == KJL_SAMPLING_UYVY) {
                    px[0] = chroma;
                    px[1] = p.y[static_cast<size_t>(r) * p.w + x];
                } else {
                    px[0] = p.y[static_cast<size_t>(r) * p.w + x];
                    px[1] = chroma;
                }
            }
        }
        const std::string path = dir.file("packed.jpg");
        HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
        KJL_ENCODER_PARAM param{
            s, p.w, p.h, KJL_COMPONENT_YCBCR, sampling, 0, KJL_MODE_PIXELS, nullptr, nullptr};
        MHandle enc = nullptr;
        ASSERT_EQ(kjlEncoderCreate(&param, &enc), MOK);
        // Packed data uses the first plane only, with 98 * 2 = 196 bytes a row. The other two
        // pointers are null and their line bytes 0.
        MByte* planes[3] = {packed.data(), nullptr, nullptr};
        const MLong lb[3] = {p.w * 2, 0, 0};
        ASSERT_EQ(kjlEncoderScanlines(enc, planes, lb, p.h), MOK);
        ASSERT_EQ(kjlEncoderDestroy(enc), MOK);
        ASSERT_TRUE(MStreamClose(s));
        MLong w = 0, h = 0;
        EXPECT_GE(psnr(djpeg_luma(djpeg, path, &w, &h), p.y), 30);
        // The chroma came through: decode and look at U and V of the middle.
        HMSTREAM in = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
        KJL_DECODER_PARAM dp{in, -1, KJL_MODE_PIXELS, {0, 0, 0}};
        MHandle dec = nullptr;
        ASSERT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
        MLong sub = 0;
        ASSERT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_SUBSAMPLING, &sub, sizeof(sub)), MOK);
        EXPECT_EQ(sub, KJL_SAMPLING_422);
        // At 4:2:2 the chroma is halved across but not down, so U and V are 49 wide and keep all
        // 40 rows.
        std::vector<MByte> y(98 * 40), u(49 * 40), v(49 * 40);
        MByte* out[3] = {y.data(), u.data(), v.data()};
        const MLong olb[3] = {98, 49, 49};
        MLong done = 0;
        ASSERT_EQ(kjlDecoderScanlines(dec, out, olb, &done, 40), MOK);
        EXPECT_EQ(done, 40);
        // Reads the sample at column 20 of chroma row 20, away from the edges. The tolerance of 3
        // allows for the loss in JPEG coding.
        EXPECT_NEAR(u[20 * 49 + 20], 90, 3);
        EXPECT_NEAR(v[20 * 49 + 20], 170, 3);
        kjlDecoderDestroy(dec);
        ASSERT_TRUE(MStreamClose(in));
    }
}

// An APP1 segment with a TIFF block holding one ImageDescription entry.
std::vector<MByte> exif_segment(const std::string& description)
{
    std::vector<MByte> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0E, 0x01, 2, 0};
    // The count of a TIFF text includes its closing zero byte, which is appended after the text
    // below.
    const uint32_t count = static_cast<uint32_t>(description.size() + 1);
    for (int i = 0; i < 4; ++i)
        tiff.push_back(static_cast<MByte>(count >> (8 * i)));
    // The text follows the 8-byte header, the 2-byte entry count, one 12-byte entry and the 4-byte
    // link to the next directory, so it starts at 26. Offsets count from the start of the TIFF
    // block, not of the segment.
    const uint32_t offset = 8 + 2 + 12 + 4;
    for (int i = 0; i < 4; ++i)
        tiff.push_back(static_cast<MByte>(offset >> (8 * i)));
    // A link of zero ends the chain of directories.
    for (int i = 0; i < 4; ++i)
        tiff.push_back(0);
    tiff.insert(tiff.end(), description.begin(), description.end());
    tiff.push_back(0);
    std::vector<MByte> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The segment length covers its own two bytes but not the two marker bytes, and is stored high
    // byte first, unlike the numbers in the TIFF block. For "kit header" the segment has 47 bytes
    // and the length is 45. Two bytes limit a segment's length to 65535.
    const size_t length = seg.size() - 2;
    seg[2] = static_cast<MByte>(length >> 8);
    seg[3] = static_cast<MByte>(length & 0xFF);
    return seg;
}

TEST_F(JpegKit, HeaderDataBecomesTheFilesExifBlock)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    const Planar p = make_picture(48, 32, 3);
    const std::string path = dir.file("exif.jpg");
    ASSERT_EQ(encode_file(path, p, p.h, p.h, 85, exif_segment("kit header")), MOK);
    const std::string text
        = zjx::testing::tool_output(exiftool + " -S -ImageDescription -ImageWidth " + path);
    EXPECT_NE(text.find("ImageDescription: kit header"), std::string::npos) << text;
    EXPECT_NE(text.find("ImageWidth: 48"), std::string::npos) << text;
    // Header data that is not whole APP segments is refused before any row.
    HMSTREAM s = MStreamOpenFromFileS(dir.file("x.jpg").c_str(), MSTREAM_MODE_WRITE);
    KJL_ENCODER_PARAM param{
        s, 8, 8, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle enc = nullptr;
    ASSERT_EQ(kjlEncoderCreate(&param, &enc), MOK);
    std::vector<MByte> bad = exif_segment("x");
    // The segment for "x" has 38 bytes and a length of 36. The changed length, 41, claims five
    // bytes more than the block has.
    bad[3] += 5; // the length runs past the block
    EXPECT_EQ(
        kjlEncoderSetProp(enc, KJL_ENC_PROP_HEADER, bad.data(), MLong(bad.size())), KJL_ERR_PARAM);
    // This segment's length is consistent, as 2 covers just the length field, but it is a table
    // segment and not an APP one. Only its kind can cause the refusal.
    MByte dqt[] = {0xFF, 0xDB, 0, 2};
    EXPECT_EQ(kjlEncoderSetProp(enc, KJL_ENC_PROP_HEADER, dqt, 4), KJL_ERR_PARAM);
    MLong quality = 0;
    EXPECT_EQ(kjlEncoderSetProp(enc, KJL_ENC_PROP_QUALITY, &quality, 4), KJL_ERR_PARAM);
    // The result is not checked, since this encoder never received a row.
    kjlEncoderDestroy(enc);
    ASSERT_TRUE(MStreamClose(s));
}

TEST_F(JpegKit, RowCountsOutsideTheDeclaredHeight)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const Planar p = make_picture(40, 40, 4);
    const std::string path = dir.file("short.jpg");
    // 40 rows into a 50-row file: reported, and the file is still complete.
    EXPECT_EQ(encode_file(path, p, 50, 40), KJL_ERR_STATE);
    MLong w = 0, h = 0;
    djpeg_luma(djpeg, path, &w, &h);
    // Only the height matters here: the file keeps the declared 50 rows although 40 were sent, and
    // djpeg can still decode it.
    EXPECT_EQ(h, 50);
    // 40 rows into a 30-row file: the call that passes the height is refused.
    EXPECT_EQ(encode_file(path, p, 30, 40), KJL_ERR_STATE);
    // Creation records the kit cannot take.
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    MHandle enc = nullptr;
    // Each record has one fault. In turn: width 0, a component value of 3, planar 4:2:0 with the
    // sixth field at 0 as packed input has it, coefficient mode without a height, no stream, and a
    // width above the 65535 a JPEG frame can state.
    const KJL_ENCODER_PARAM bad[] = {
        {s, 0, 8, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr},
        {s, 8, 8, 3, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr},
        {s, 8, 8, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 0, KJL_MODE_PIXELS, nullptr, nullptr},
        {s, 8, 0, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_COEFFICIENTS, nullptr,
            nullptr},
        {nullptr, 8, 8, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr,
            nullptr},
        {s, 70000, 8, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr},
    };
    for (const auto& param : bad) {
        EXPECT_EQ(kjlEncoderCreate(&param, &enc), KJL_ERR_PARAM);
        // A refused creation leaves no handle, so there is nothing to destroy.
        EXPECT_EQ(enc, nullptr);
    }
    ASSERT_TRUE(MStreamClose(s));
}

// The rows in y are packed, w bytes each. A decoder that could not be created leaves both sizes 0
// and y empty.
struct Delivery {
    MLong w = 0, h = 0;
    std::vector<MByte> y;
};

// Decodes the region of a file at a scale through the kit, luminance only, in bands.
Delivery kit_luma(const std::string& path, MLong scale, const MLong* region, MLong band)
{
    Delivery out;
    HMSTREAM in = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
    KJL_DECODER_PARAM dp{in, -1, KJL_MODE_PIXELS, {0, 0, 0}};
    MHandle dec = nullptr;
    EXPECT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
    if (dec == nullptr) {
        EXPECT_TRUE(MStreamClose(in));
        return out;
    }
    // Scale and region come before the sizes are asked for, because sizes and line bytes describe
    // the delivery that results from both.
    EXPECT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_SCALE, &scale, sizeof(scale)), MOK);
    if (region != nullptr) {
        // SetProp takes a pointer to non-const data, so the caller's region is copied first.
        MLong r[4] = {region[0], region[1], region[2], region[3]};
        EXPECT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, r, sizeof(r)), MOK);
    }
    MLong sizes[6] = {};
    MLong lb[3] = {};
    EXPECT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZES, sizes, sizeof(sizes)), MOK);
    EXPECT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_LINEBYTES, lb, sizeof(lb)), MOK);
    out.w = sizes[0];
    out.h = sizes[1];
    // Luminance is delivered straight into its place in out.y, which relies on the decoder's line
    // bytes being equal to the delivered width.
    out.y.resize(static_cast<size_t>(out.w) * out.h);
    // sizes[3] is the chroma height. Every band writes its chroma to the start of these buffers
    // again, since it is not kept. The extra 16 bytes keep them from being empty.
    std::vector<MByte> u(static_cast<size_t>(lb[1]) * sizes[3] + 16);
    std::vector<MByte> v(u.size());
    for (MLong row = 0; row < out.h;) {
        MByte* planes[3] = {out.y.data() + row * out.w, u.data(), v.data()};
        MLong done = 0;
        // A call may deliver fewer rows than the band asks for, as at the region's end, so the
        // position moves on by done. Stopping at 0 keeps a decoder that delivers nothing from
        // looping for ever.
        EXPECT_EQ(kjlDecoderScanlines(dec, planes, lb, &done, band), MOK);
        if (done <= 0) {
            break;
        }
        row += done;
    }
    // Once the region is complete, another call must succeed and report 0 rows. Starting at -1
    // shows that the call really wrote the count.
    MLong done = -1;
    MByte* planes[3] = {out.y.data(), u.data(), v.data()};
    EXPECT_EQ(kjlDecoderScanlines(dec, planes, lb, &done, band), MOK);
    EXPECT_EQ(done, 0) << "rows delivered past the region";
    kjlDecoderDestroy(dec);
    EXPECT_TRUE(MStreamClose(in));
    return out;
}

// Copies cw by ch pixels from column x0 and row y0 of a picture w pixels wide. Nothing is checked,
// so the rectangle must lie inside the picture.
std::vector<MByte> crop(
    const std::vector<MByte>& pixels, MLong w, MLong x0, MLong y0, MLong cw, MLong ch)
{
    std::vector<MByte> out;
    for (MLong r = 0; r < ch; ++r) {
        const MByte* row = pixels.data() + static_cast<size_t>(y0 + r) * w + x0;
        out.insert(out.end(), row, row + cw);
    }
    return out;
}

TEST_F(JpegKit, DecoderPixelsEqualDjpegScaledAndCropped)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const Planar p = make_picture(300, 200, 5);
    const std::string path = dir.file("src.jpg");
    ASSERT_EQ(encode_file(path, p, p.h, p.h, 92), MOK);
    for (MLong scale : {1, 2, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        MLong w = 0, h = 0;
        const std::vector<MByte> ref = djpeg_luma(
            djpeg, path, &w, &h, scale == 1 ? "" : "-scale 1/" + std::to_string(scale));
        // Bands of 5 rows do not line up with the 8-row blocks of a JPEG, so the decoder has to
        // carry on in the middle of a block row.
        const Delivery whole = kit_luma(path, scale, nullptr, 5);
        ASSERT_EQ(whole.w, w);
        ASSERT_EQ(whole.h, h);
        // The comparison is exact: every pixel must be the one djpeg gives.
        EXPECT_EQ(whole.y, ref);
        // A region, given in picture pixels.
        const MLong region[4] = {40, 24, 280, 120};
        const Delivery part = kit_luma(path, scale, region, 16);
        // Right and bottom are exclusive here. All four edges divide by 4, so at scale 4 the
        // region is exactly 60 by 24 pixels, starting at column 10 and row 6 of the scaled
        // picture.
        ASSERT_EQ(part.w, (280 - 40) / scale);
        ASSERT_EQ(part.h, (120 - 24) / scale);
        EXPECT_EQ(part.y, crop(ref, w, 40 / scale, 24 / scale, part.w, part.h));
    }
}

TEST_F(JpegKit, DamagedAndLyingFilesAreRefused)
{
    const Planar p = make_picture(256, 256, 6);
    const std::string path = dir.file("ok.jpg");
    ASSERT_EQ(encode_file(path, p, p.h, p.h), MOK);
    const std::string good = read_file(path);
    // A start-of-frame that claims 65000 x 65000: refused before any allocation of that size.
    std::string huge = good;
    // In a baseline frame header the marker and length take four bytes and the sample precision
    // one. The height follows at offset 5 and the width at 7, high byte first, and 0xFDE8 is
    // 65000.
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = char(0xFD);
    huge[sof + 6] = char(0xE8);
    huge[sof + 7] = char(0xFD);
    huge[sof + 8] = char(0xE8);
    const struct {
        const char* name;
        std::string bytes;
        MRESULT expected;
    } cases[] = {
        {"empty", "", KJL_ERR_FORMAT},
        {"not a JPEG", "hello, this is text and not a picture", KJL_ERR_FORMAT},
        {"only the start", good.substr(0, 20), KJL_ERR_FORMAT},
        {"huge frame", huge, KJL_ERR_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes must refuse the file at creation, with the same code and without leaving a
        // handle.
        for (MLong mode : {KJL_MODE_PIXELS, KJL_MODE_COEFFICIENTS}) {
            std::string bytes = c.bytes;
            HMSTREAM in = MStreamOpenFromMemoryBlock(bytes.data(), MLong(bytes.size()));
            KJL_DECODER_PARAM dp{in, -1, mode, {0, 0, 0}};
            MHandle dec = nullptr;
            EXPECT_EQ(kjlDecoderCreate(&dp, &dec), c.expected);
            EXPECT_EQ(dec, nullptr);
            EXPECT_TRUE(MStreamClose(in));
        }
    }
    // A file cut in the middle of its entropy data decodes what is there (a warning), without
    // reading past the bytes.
    std::string cut = good.substr(0, good.size() / 2);
    HMSTREAM in = MStreamOpenFromMemoryBlock(cut.data(), MLong(cut.size()));
    KJL_DECODER_PARAM dp{in, -1, KJL_MODE_PIXELS, {0, 0, 0}};
    MHandle dec = nullptr;
    ASSERT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
    std::vector<MByte> y(256 * 256), u(128 * 128), v(128 * 128);
    MByte* planes[3] = {y.data(), u.data(), v.data()};
    const MLong lb[3] = {256, 128, 128};
    MLong done = 0;
    // All 256 rows are delivered although half the file is missing. The call reports success, so
    // its result does not tell a caller that data was lacking.
    EXPECT_EQ(kjlDecoderScanlines(dec, planes, lb, &done, 256), MOK);
    EXPECT_EQ(done, 256);
    // Regions outside the picture, and line bytes too small for the delivery.
    MLong outside[4] = {270, 0, 290, 10};
    EXPECT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, outside, sizeof(outside)), KJL_ERR_PARAM);
    MLong scale = 3;
    EXPECT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_SCALE, &scale, sizeof(scale)), KJL_ERR_PARAM);
    // A region may be set again after rows have been delivered, and the refusals before it leave
    // the decoder usable.
    MLong region[4] = {0, 0, 64, 64}; // 64 luminance bytes a row
    ASSERT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, region, sizeof(region)), MOK);
    // Only the luminance entry is wrong, 10 bytes for rows of 64. The chroma entries, 32, fit the
    // region, so the call has to check the first plane on its own.
    const MLong small[3] = {10, 32, 32};
    EXPECT_EQ(kjlDecoderScanlines(dec, planes, small, &done, 8), KJL_ERR_PARAM);
    kjlDecoderDestroy(dec);
    EXPECT_TRUE(MStreamClose(in));
}

// Reads a whole file's coefficient band by band from a region and writes them with a
// coefficient-mode encoder; returns the encoder's result.
MRESULT assemble(const std::vector<std::string>& sources, const std::vector<MLong>& lefts,
    MLong piece_w, MLong top, MLong height, MLong quality, const std::string& out_path)
{
    HMSTREAM out = MStreamOpenFromFileS(out_path.c_str(), MSTREAM_MODE_WRITE);
    // All pieces have the same width and stand side by side in the order of sources, with one left
    // edge for each. Widths, left edges and top must be multiples of 16, because blocks are moved
    // whole and a 4:2:0 chroma block covers 16 picture pixels each way.
    const MLong width = piece_w * MLong(sources.size());
    KJL_ENCODER_PARAM ep{out, width, height, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1,
        KJL_MODE_COEFFICIENTS, nullptr, nullptr};
    MHandle enc = nullptr;
    MRESULT rc = kjlEncoderCreate(&ep, &enc);
    EXPECT_EQ(rc, MOK);
    rc = kjlEncoderSetProp(enc, KJL_ENC_PROP_QUALITY, &quality, sizeof(quality));
    std::vector<MHandle> decs;
    std::vector<HMSTREAM> ins;
    for (const auto& s : sources) {
        ins.push_back(MStreamOpenFromFileS(s.c_str(), MSTREAM_MODE_READ));
        KJL_DECODER_PARAM dp{ins.back(), -1, KJL_MODE_COEFFICIENTS, {0, 0, 0}};
        MHandle d = nullptr;
        EXPECT_EQ(kjlDecoderCreate(&dp, &d), MOK);
        decs.push_back(d);
    }
    // One band: 16 rows; luminance blocks of the whole width, chroma half of them.
    const MLong lb[3] = {width / 8 * KJL_COEF_BLOCK_BYTES, width / 16 * KJL_COEF_BLOCK_BYTES,
        width / 16 * KJL_COEF_BLOCK_BYTES};
    std::vector<MByte> band[3];
    // A band of 16 picture rows has two block rows of luminance but just one of each chroma.
    band[0].resize(static_cast<size_t>(lb[0]) * 2);
    band[1].resize(static_cast<size_t>(lb[1]));
    band[2].resize(static_cast<size_t>(lb[2]));
    for (MLong y = 0; rc == MOK && y < height; y += 16) {
        for (size_t i = 0; i < decs.size(); ++i) {
            // Each band sets a region of its own, which moves the decoder to those rows. With a
            // height of 104 the seventh band has only 8 rows left, and its bottom edge is cut to
            // match.
            MLong r[4]
                = {lefts[i], top + y, lefts[i] + piece_w, top + std::min<MLong>(y + 16, height)};
            EXPECT_EQ(kjlDecoderSetProp(decs[i], KJL_DEC_PROP_REGION, r, sizeof(r)), MOK);
            MLong dlb[3] = {};
            EXPECT_EQ(kjlDecoderGetProp(decs[i], KJL_DEC_PROP_LINEBYTES, dlb, sizeof(dlb)), MOK);
            // The decoder asks for the line bytes of its own piece only. The call below passes
            // those of the whole band, so its second block row lands under its first and the
            // neighbouring pieces are left alone.
            EXPECT_EQ(dlb[0], piece_w / 8 * KJL_COEF_BLOCK_BYTES);
            const MLong x = MLong(i) * piece_w;
            // The offset counts whole blocks. The second 96-wide piece starts 12 blocks into the
            // luminance and 6 into each chroma.
            MByte* planes[3] = {band[0].data() + x / 8 * KJL_COEF_BLOCK_BYTES,
                band[1].data() + x / 16 * KJL_COEF_BLOCK_BYTES,
                band[2].data() + x / 16 * KJL_COEF_BLOCK_BYTES};
            MLong done = 0;
            EXPECT_EQ(kjlDecoderScanlines(decs[i], planes, lb, &done, 16), MOK);
            EXPECT_EQ(done, std::min<MLong>(16, height - y));
        }
        MByte* planes[3] = {band[0].data(), band[1].data(), band[2].data()};
        // The encoder gets a band once every source has filled its part of it.
        rc = kjlEncoderScanlines(enc, planes, lb, std::min<MLong>(16, height - y));
    }
    for (MHandle d : decs) {
        kjlDecoderDestroy(d);
    }
    for (HMSTREAM s : ins) {
        EXPECT_TRUE(MStreamClose(s));
    }
    // Destroying the encoder completes the file, so it comes before the stream is closed. An error
    // from the rows takes precedence over its result.
    const MRESULT end = kjlEncoderDestroy(enc);
    EXPECT_TRUE(MStreamClose(out));
    return rc == MOK ? end : rc;
}

// A picture 64800 pixels wide (the frame's limit is 65535): the sizes of a region across it
// are the region's, luma and 4:2:0 chroma, with no product of two widths overflowing 32 bits.
TEST_F(JpegKit, RegionSizesOfAVeryWidePicture)
{
    const Planar p = make_picture(64, 16, 3);
    const std::string path = dir.file("wide.jpg");
    ASSERT_EQ(encode_file(path, p, p.h, p.h), MOK);
    std::string bytes = read_file(path);
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // The real picture is only 64 by 16, with just the width in its frame header changed. 0xFD20
    // is 64800, and no rows are decoded in this test.
    bytes[sof + 7] = char(0xFD); // width 64800; the header is all the sizes need
    bytes[sof + 8] = char(0x20);
    HMSTREAM in = MStreamOpenFromMemoryBlock(bytes.data(), MLong(bytes.size()));
    KJL_DECODER_PARAM dp{in, -1, KJL_MODE_PIXELS, {0, 0, 0}};
    MHandle dec = nullptr;
    ASSERT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
    // The region is 64800 - 16200 = 48600 wide and 12 high, with half of each for chroma.
    // Multiplying 64800 by itself gives 4,199,040,000, past the signed 32-bit limit of
    // 2,147,483,647.
    MLong region[4] = {16200, 4, 64800, 16};
    ASSERT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, region, sizeof(region)), MOK);
    MLong sizes[6] = {}, lb[3] = {};
    ASSERT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZES, sizes, sizeof(sizes)), MOK);
    ASSERT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_LINEBYTES, lb, sizeof(lb)), MOK);
    const MLong expected[6] = {48600, 12, 24300, 6, 24300, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sizes[i], expected[i]) << i;
    EXPECT_EQ(lb[0], 48600);
    EXPECT_EQ(lb[1], 24300);
    EXPECT_EQ(kjlDecoderDestroy(dec), MOK);
    EXPECT_TRUE(MStreamClose(in));
}

// A picture 64536 lines tall (its data is that of 16 lines, the rest decodes as missing): rows
// delivered from half-way down have their chroma rows found without a product of two heights
// overflowing 32 bits.
TEST_F(JpegKit, RowsHalfWayDownAVeryTallPicture)
{
    const Planar p = make_picture(16, 16, 4);
    const std::string path = dir.file("tall.jpg");
    ASSERT_EQ(encode_file(path, p, p.h, p.h), MOK);
    std::string bytes = read_file(path);
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // 0xFC18 is 64536. The width stays 16, so the whole picture is about a million pixels.
    bytes[sof + 5] = char(0xFC); // height 64536
    bytes[sof + 6] = char(0x18);
    HMSTREAM in = MStreamOpenFromMemoryBlock(bytes.data(), MLong(bytes.size()));
    KJL_DECODER_PARAM dp{in, -1, KJL_MODE_PIXELS, {0, 0, 0}};
    MHandle dec = nullptr;
    ASSERT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
    // The region starts at luminance row 40000, which belongs to chroma row 20000. 40000 * 64536
    // is 2,581,440,000, more than a signed 32-bit number holds.
    MLong region[4] = {0, 40000, 16, 40032};
    ASSERT_EQ(kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, region, sizeof(region)), MOK);
    // Room for exactly one band of 16 rows and its 8 chroma rows. Both bands are written to the
    // same place, so a row too many would run past the end.
    std::vector<MByte> y(16 * 16, 1), u(8 * 8, 1), v(8 * 8, 1);
    MByte* planes[3] = {y.data(), u.data(), v.data()};
    const MLong lb[3] = {16, 8, 8};
    MLong done = 0;
    for (int band = 0; band < 2; ++band) {
        ASSERT_EQ(kjlDecoderScanlines(dec, planes, lb, &done, 16), MOK) << band;
        EXPECT_EQ(done, 16) << band;
    }
    // With all 32 rows delivered, a further call succeeds with a count of 0.
    EXPECT_EQ(kjlDecoderScanlines(dec, planes, lb, &done, 16), MOK);
    EXPECT_EQ(done, 0) << "the region's 32 rows are delivered";
    EXPECT_EQ(kjlDecoderDestroy(dec), MOK);
    EXPECT_TRUE(MStreamClose(in));
}

// A progressive file (cjpeg's, with the DC of each component in a scan of its own) cut after
// its first scan: the chroma components have not latched a quantisation table, and all their
// coefficients are zero. Their bands come out as those zeros, dequantised with the header's
// tables, instead of reading a table that is not there; the luminance has its DC terms only.
TEST_F(JpegKit, ProgressiveFileCutAfterItsFirstScanGivesZeroChroma)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    const std::string ppm = dir.file("in.ppm"), script = dir.file("scans.txt");
    const std::string path = dir.file("progressive.jpg");
    {
        // The inner block closes both files before cjpeg runs, so everything written has reached
        // them.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n32 32\n255\n";
        // The three samples of a pixel differ, so the picture is not grey and the zero chroma
        // below cannot come from the input itself.
        for (int i = 0; i < 32 * 32 * 3; ++i)
            out.put(char(i * 7));
        std::ofstream scans(script);
        // Each line is one scan: the component, the first and last coefficient, then two bit
        // positions. Three scans of coefficient 0 come first, one for each component, followed by
        // those of coefficients 1 to 63.
        scans << "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n"
                 "2: 1 63 0 0;\n";
    }
    (void)zjx::testing::tool_output(cjpeg + " -scans " + script + " -outfile " + path + " " + ppm);
    const std::string whole = read_file(path);
    const size_t first = whole.find("\xFF\xDA");
    ASSERT_NE(first, std::string::npos) << "cjpeg wrote no scan";
    // 0xFF 0xDA starts a scan. Inside coded data a 0xFF byte is followed by a zero or a restart
    // marker, so the next match is really the second scan.
    const size_t second = whole.find("\xFF\xDA", first + 2);
    ASSERT_NE(second, std::string::npos) << "cjpeg wrote one scan";
    // What is left is the header, the tables and the luminance DC scan, with no end marker.
    std::string bytes = whole.substr(0, second);
    HMSTREAM in = MStreamOpenFromMemoryBlock(bytes.data(), MLong(bytes.size()));
    KJL_DECODER_PARAM dp{in, -1, KJL_MODE_COEFFICIENTS, {0, 0, 0}};
    MHandle dec = nullptr;
    ASSERT_EQ(kjlDecoderCreate(&dp, &dec), MOK);
    MLong lb[3] = {};
    ASSERT_EQ(kjlDecoderGetProp(dec, KJL_DEC_PROP_LINEBYTES, lb, sizeof(lb)), MOK);
    std::vector<MByte> planes[3];
    MByte* ptrs[3] = {};
    for (int c = 0; c < 3; ++c) {
        ASSERT_GT(lb[c], 0) << c;
        // The filling is not zero, so a plane the decoder leaves alone cannot pass for one
        // delivered as zeros. Sixteen lines are more than the one or two block rows needed.
        planes[c].assign(size_t(lb[c]) * 16, 0x5A);
        ptrs[c] = planes[c].data();
    }
    MLong done = 0;
    ASSERT_EQ(kjlDecoderScanlines(dec, ptrs, lb, &done, 16), MOK);
    EXPECT_EQ(done, 16);
    // 16 picture lines at 4:2:0: two block rows of luminance, one of each chroma.
    bool dc_seen = false;
    for (size_t i = 0; i < size_t(lb[0]); ++i) { // two rows of lb[0] bytes: lb[0] terms
        const auto* coef = reinterpret_cast<const int16_t*>(planes[0].data()) + i;
        // Each block is 64 terms with the DC first. One non-zero DC anywhere is enough, since a
        // single block's average may well be zero, but any AC term must be zero.
        if (i % 64 == 0)
            dc_seen = dc_seen || *coef != 0;
        else
            ASSERT_EQ(*coef, 0) << "luminance AC term " << i;
    }
    EXPECT_TRUE(dc_seen) << "the first scan's DC terms";
    // One block row of each chroma is lb[c] bytes, and every one must have changed from the
    // filling to zero.
    for (int c = 1; c < 3; ++c)
        for (size_t i = 0; i < size_t(lb[c]); ++i)
            ASSERT_EQ(planes[c][i], 0) << "component " << c << " byte " << i;
    EXPECT_EQ(kjlDecoderDestroy(dec), MOK);
    EXPECT_TRUE(MStreamClose(in));
}

TEST_F(JpegKit, CoefficientBandsEqualJpegtransLosslessCrops)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(jpegtran, "jpegtran", "libjpeg-turbo-progs");
    const std::string a = dir.file("a.jpg");
    const std::string b = dir.file("b.jpg");
    // Both sources and the assembled file use quality 90. With equal tables the coefficients pass
    // through unchanged, which the exact comparison depends on.
    ASSERT_EQ(encode_file(a, make_picture(256, 160, 7), 160, 160, 90), MOK);
    ASSERT_EQ(encode_file(b, make_picture(256, 160, 8), 160, 160, 90), MOK);
    // Two 96-wide pieces side by side, rows 32..144 (the last band short): the pieces' pixels
    // are those of jpegtran's crops of the same places, exactly (same quality, same tables).
    const std::string out = dir.file("assembled.jpg");
    ASSERT_EQ(assemble({a, b}, {32, 128}, 96, 32, 104, 90, out), MOK);
    MLong w = 0, h = 0;
    const std::vector<MByte> got = djpeg_luma(djpeg, out, &w, &h);
    ASSERT_EQ(w, 192);
    ASSERT_EQ(h, 104);
    const std::string crop_a = dir.file("crop_a.jpg");
    const std::string crop_b = dir.file("crop_b.jpg");
    // The crop is given as width x height + left + top. Offsets that are multiples of 16 start on
    // a block group of the 4:2:0 file, so jpegtran has no need to move the corner.
    zjx::testing::tool_output(jpegtran + " -crop 96x104+32+32 -outfile " + crop_a + " " + a);
    zjx::testing::tool_output(jpegtran + " -crop 96x104+128+32 -outfile " + crop_b + " " + b);
    MLong aw = 0, ah = 0, bw = 0, bh = 0;
    const std::vector<MByte> ref_a = djpeg_luma(djpeg, crop_a, &aw, &ah);
    const std::vector<MByte> ref_b = djpeg_luma(djpeg, crop_b, &bw, &bh);
    ASSERT_EQ(aw, 96);
    ASSERT_EQ(ah, 104);
    // Columns 0 to 95 come from the first source and 96 to 191 from the second, so swapped pieces
    // or a wrong block offset would fail here.
    EXPECT_EQ(crop(got, w, 0, 0, 96, 104), ref_a);
    EXPECT_EQ(crop(got, w, 96, 0, 96, 104), ref_b);
    // At another quality the coefficients are requantised: close, not equal.
    ASSERT_EQ(assemble({a}, {0}, 256, 0, 160, 75, out), MOK);
    MLong fw = 0, fh = 0, rw = 0, rh = 0;
    // Equal sizes are implied too, since psnr gives 0 when they differ.
    EXPECT_GE(psnr(djpeg_luma(djpeg, out, &fw, &fh), djpeg_luma(djpeg, a, &rw, &rh)), 34);
}

TEST_F(JpegKit, EditorTurnsEqualJpegtran)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(jpegtran, "jpegtran", "libjpeg-turbo-progs");
    const std::string src = dir.file("turn.jpg");
    // Neither side is a multiple of 16: 200 leaves 8 over and 120 leaves 8. The turns therefore
    // have to deal with incomplete block groups at the edges.
    ASSERT_EQ(encode_file(src, make_picture(200, 120, 9), 120, 120, 90), MOK);
    const struct {
        MLong code;
        const char* option;
    } cases[] = {{KJL_EDIT_ROT_CW, "-rotate 90"}, {KJL_EDIT_ROT_CCW, "-rotate 270"},
        {KJL_EDIT_ROT_180, "-rotate 180"}, {KJL_EDIT_FLIP_H, "-flip horizontal"},
        {KJL_EDIT_TRANSPOSE, "-transpose"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string out = dir.file("turned.jpg");
        const std::string ref = dir.file("ref.jpg");
        HMSTREAM in = MStreamOpenFromFileS(src.c_str(), MSTREAM_MODE_READ);
        HMSTREAM os = MStreamOpenFromFileS(out.c_str(), MSTREAM_MODE_WRITE);
        MHandle ed = nullptr;
        ASSERT_EQ(kjlEditorCreate(in, os, &ed), MOK);
        ASSERT_EQ(kjlEditorRotate(ed, c.code), MOK);
        // The editor is destroyed before its two streams are closed.
        ASSERT_EQ(kjlEditorDestroy(ed), MOK);
        ASSERT_TRUE(MStreamClose(in));
        ASSERT_TRUE(MStreamClose(os));
        // -trim drops edge blocks that cannot be turned without loss. The editor has to drop the
        // same ones, or the sizes compared below would differ.
        zjx::testing::tool_output(jpegtran + " " + c.option + " -trim -outfile " + ref + " " + src);
        MLong w = 0, h = 0, rw = 0, rh = 0;
        const std::vector<MByte> got = djpeg_luma(djpeg, out, &w, &h);
        const std::vector<MByte> want = djpeg_luma(djpeg, ref, &rw, &rh);
        EXPECT_EQ(w, rw);
        EXPECT_EQ(h, rh);
        EXPECT_EQ(got, want);
    }
    // An unknown transform and a damaged input.
    std::string junk = "not a jpeg at all";
    HMSTREAM in = MStreamOpenFromMemoryBlock(junk.data(), MLong(junk.size()));
    HMSTREAM os = MStreamOpenFromFileS(dir.file("junk.jpg").c_str(), MSTREAM_MODE_WRITE);
    MHandle ed = nullptr;
    // Creation succeeds even on junk, so the input is not judged before a turn is asked for.
    ASSERT_EQ(kjlEditorCreate(in, os, &ed), MOK);
    // An unknown code is reported ahead of the bad input: the same editor answers with a parameter
    // error here and a format error for a valid code.
    EXPECT_EQ(kjlEditorRotate(ed, 9), KJL_ERR_PARAM);
    EXPECT_EQ(kjlEditorRotate(ed, KJL_EDIT_ROT_CW), KJL_ERR_FORMAT);
    kjlEditorDestroy(ed);
    EXPECT_TRUE(MStreamClose(in));
    EXPECT_TRUE(MStreamClose(os));
}

} // namespace
