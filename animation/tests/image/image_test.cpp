// Image decoders: real JPEG files made by cjpeg and checked against djpeg's pixels, damaged
// and lying files, hand-built BMPs, texture headers and Base64.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HNImage.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// Pixels come from malloc through the request's allocator; the test frees them.
void* testAlloc(uintptr_t, uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }

// Owns the pixels of one decode. The destructor frees them however the test ends, also after a
// failed ASSERT returns early, and free accepts the null of a decode that produced nothing. Don't
// copy a filled one: both copies would free the same block.
struct Decoded {
    int32_t ok = 0;
    HNDecodedImage image{};
    ~Decoded() { std::free(image.pixels); }
};

// The request borrows the vector's memory, so the bytes must stay alive until the call returns.
// The pixels are a separate malloc block owned by out, which is why a temporary vector may be
// passed. Use a fresh Decoded for each call, since an earlier pixel pointer would be overwritten
// without being freed.
void decode(
    const std::vector<uint8_t>& bytes, int32_t format, Decoded* out, uint8_t tablesFirst = 0)
{
    HNImageData req{};
    req.format = format;
    req.data = bytes.data();
    req.length = uint32_t(bytes.size());
    req.tablesFirst = tablesFirst;
    req.allocator = testAlloc;
    out->ok = HNImage_decode(&req, &out->image, nullptr, nullptr);
}

// A file that can't be opened gives an empty vector, the same as an empty file. make() relies on
// this and reports an empty JPEG as failure.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

// A PPM of a colourful pattern.
std::string makePPM(int w, int h)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red grows with x and green with y, while blue wraps. At 37 x 23 the last pixel has
            // red 36 * 255 / 37 = 248, green 22 * 255 / 23 = 243 and blue 792 & 0xFF = 24.
            s += char(x * 255 / w);
            s += char(y * 255 / h);
            s += char((x * y) & 0xFF);
        }
    return s;
}

// Pixels of a PNM file (P5 or P6) as RGB triples.
std::vector<uint8_t> pnmPixels(const std::vector<uint8_t>& file, int* w, int* h)
{
    // sscanf needs a terminated string and the pixel bytes have no terminator, so the header is
    // parsed from a string copy of at most the first 64 bytes.
    std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    char kind = head[1];
    int maxval;
    int consumed = 0;
    // %n stores how many characters were read up to the end of maxval. One whitespace byte
    // separates it from the pixels, hence the + 1 below: "P6\n37 23\n255\n" gives consumed 12 and
    // pixels from byte 13.
    std::sscanf(head.c_str(), "P%*c %d %d %d%n", w, h, &maxval, &consumed);
    std::vector<uint8_t> rgb;
    const uint8_t* p = file.data() + consumed + 1;
    for (int i = 0; i < *w * *h; ++i) {
        // P5 has one sample for each pixel. It is repeated three times so that the grey JPEG goes
        // through the same comparison as the coloured ones.
        if (kind == '5') {
            rgb.insert(rgb.end(), {p[i], p[i], p[i]});
        } else {
            rgb.insert(rgb.end(), {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]});
        }
    }
    return rgb;
}

class Jpeg : public ::testing::Test {
protected:
    // Encodes the pattern with cjpeg and the given options; the reference pixels come from djpeg.
    bool make(const std::string& options, std::vector<uint8_t>* jpeg, std::vector<uint8_t>* ref,
        int* w, int* h)
    {
        // Missing tools count as a test failure, not as a skip, so a machine without them can't
        // pass these tests unnoticed.
        const std::string cjpeg = zjx::testing::find_tool("cjpeg");
        const std::string djpeg = zjx::testing::find_tool("djpeg");
        if (cjpeg.empty() || djpeg.empty()) {
            ADD_FAILURE() << "needs cjpeg and djpeg from the Debian package libjpeg-turbo-progs";
            return false;
        }
        // Neither 37 nor 23 is a multiple of 8 or 16, so the blocks at the right and bottom edges
        // are only partly visible and the decoder has to crop them.
        std::string ppm = dir.write("in.ppm", makePPM(37, 23));
        std::string out = dir.file("out.jpg"), back = dir.file("back.pnm");
        // The && runs djpeg only after cjpeg succeeded, so one exit status covers both steps. The
        // file names go into the shell command unquoted and must hold no blanks.
        std::string cmd = cjpeg + " " + options + " -outfile " + out + " " + ppm + " && " + djpeg
            + " -pnm -outfile " + back + " " + out;
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << cmd;
            return false;
        }
        *jpeg = readFile(out);
        *ref = pnmPixels(readFile(back), w, h);
        return !jpeg->empty();
    }
    // A member of the fixture, so each test gets its own directory and the fixed file names of
    // make() don't meet between tests.
    zjx::testing::ScratchDir dir{"hn-jpeg"};
};

} // namespace

TEST_F(Jpeg, DecodesBaselineProgressiveAndGrayIntoEveryFormat)
{
    // cjpeg halves the chroma resolution in both directions by default; "-sample 1x1" keeps it
    // full, so decoding with and without chroma upsampling is covered.
    for (const char* options : {"-quality 90", "-progressive", "-grayscale", "-sample 1x1"}) {
        std::vector<uint8_t> jpeg, ref;
        int w = 0, h = 0;
        ASSERT_TRUE(make(options, &jpeg, &ref, &w, &h));
        ASSERT_EQ(w, 37);
        for (int32_t format : {kHNImageXRGB8888, kHNImageRGBX, kHNImageRGB565}) {
            Decoded d;
            decode(jpeg, format, &d);
            ASSERT_EQ(d.ok, 1) << options;
            ASSERT_EQ(d.image.width, 37);
            ASSERT_EQ(d.image.height, 23);
            EXPECT_EQ(d.image.format, format);
            // RGB565 rows are padded to a multiple of 4 bytes: 37 * 2 = 74 becomes 76, written as
            // 38 * 2. Four-byte pixels need no padding: 37 * 4 = 148. The whole picture is then 76
            // * 23 = 1748 or 148 * 23 = 3404 bytes.
            const uint32_t rowBytes = format == kHNImageRGB565 ? 38 * 2 : 37 * 4;
            ASSERT_EQ(d.image.size, rowBytes * 23);
            const auto* px = static_cast<const uint8_t*>(d.image.pixels);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* r = &ref[(size_t(y) * w + x) * 3];
                    const uint8_t* p = px + size_t(y) * rowBytes;
                    // The bytes lie in memory as blue, green, red, 0xFF. The comparison is exact,
                    // so the inverse DCT, the chroma upsampling and the colour conversion must all
                    // round just as djpeg does.
                    if (format == kHNImageXRGB8888) {
                        p += x * 4;
                        ASSERT_EQ(p[0], r[2]) << options << " " << x << "," << y;
                        ASSERT_EQ(p[1], r[1]);
                        ASSERT_EQ(p[2], r[0]);
                        ASSERT_EQ(p[3], 0xFF);
                    } else if (format == kHNImageRGBX) {
                        p += x * 4;
                        ASSERT_EQ(p[0], r[0]) << options << " " << x << "," << y;
                        ASSERT_EQ(p[1], r[1]);
                        ASSERT_EQ(p[2], r[2]);
                        ASSERT_EQ(p[3], 0xFF);
                    } else {
                        p += x * 2;
                        // The low bits are cut off without rounding or dithering: red 248 gives 31
                        // and green 243 gives 60. The word is read low byte first.
                        uint16_t want = uint16_t((r[0] >> 3) << 11 | (r[1] >> 2) << 5 | r[2] >> 3);
                        ASSERT_EQ(uint16_t(p[0] | p[1] << 8), want) << options << " " << x;
                    }
                }
        }
    }
}

// Only YCbCr and grey streams have output converters: a stream stored as RGB is refused in
// every format.
TEST_F(Jpeg, RefusesStreamsWithoutAConverter)
{
    std::vector<uint8_t> jpeg, ref;
    int w = 0, h = 0;
    // make() must succeed here, which shows that the file is a valid JPEG that djpeg can read, so
    // the refusals below are about its colour space.
    ASSERT_TRUE(make("-rgb", &jpeg, &ref, &w, &h));
    for (int32_t format : {kHNImageXRGB8888, kHNImageRGBX, kHNImageRGB565}) {
        Decoded d;
        decode(jpeg, format, &d);
        EXPECT_EQ(d.ok, 0) << format;
    }
}

TEST_F(Jpeg, TablesFirstAndDamagedStreams)
{
    std::vector<uint8_t> jpeg, ref;
    int w = 0, h = 0;
    ASSERT_TRUE(make("-progressive", &jpeg, &ref, &w, &h));

    // An empty tables-only stream in front: decoded only when the request says so.
    std::vector<uint8_t> prefixed = {0xFF, 0xD8, 0xFF, 0xD9};
    // The prefix is a start marker followed at once by an end marker. Read as an ordinary file,
    // the stream is over before an image appears; with tablesFirst set, decoding goes on to the
    // real JPEG behind it.
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    Decoded first;
    decode(prefixed, kHNImageRGBX, &first, 1);
    EXPECT_EQ(first.ok, 1);
    EXPECT_EQ(first.image.width, 37);
    Decoded plain;
    decode(prefixed, kHNImageRGBX, &plain, 0);
    EXPECT_EQ(plain.ok, 0);

    // Every truncation before the last scan's end is refused cleanly.
    for (size_t cut = 2; cut + 2 < jpeg.size(); cut += 7) {
        // The longest cut is three bytes short of the full size, so each part has lost the
        // two-byte end marker and at least one byte before it. Steps of 7 keep the number of
        // decodes low.
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + long(cut));
        Decoded d;
        decode(part, kHNImageXRGB8888, &d);
        EXPECT_EQ(d.ok, 0) << cut;
    }

    // An application segment claiming more bytes than there are.
    std::vector<uint8_t> lying = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xF0, 'E', 'x', 'i', 'f', 0, 0};
    Decoded d;
    // The length field 0x7FF0 promises 32752 bytes, but only 8 follow the marker, the length field
    // itself included.
    decode(lying, kHNImageRGB565, &d);
    EXPECT_EQ(d.ok, 0);

    // A progressive frame header claiming 16383 x 65535 pixels over the same few bytes: the
    // decoder's working memory is bounded, so this fails instead of clearing gigabytes.
    std::vector<uint8_t> huge = jpeg;
    // 0xFF 0xC2 starts a progressive frame header. Two length bytes and one precision byte follow,
    // which puts the height at i + 5 and the width at i + 7, both high byte first. Only the first
    // match is changed.
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
            huge[i + 5] = 0xFF; // height
            huge[i + 6] = 0xFF;
            huge[i + 7] = 0x3F; // width
            huge[i + 8] = 0xFF;
            break;
        }
    Decoded big;
    decode(huge, kHNImageRGBX, &big);
    EXPECT_EQ(big.ok, 0);

    // Flipped bits in the entropy-coded data still end in a result, never a crash.
    std::vector<uint8_t> noisy = jpeg;
    // The loop stops two bytes before the end, so the end marker survives and the decoder meets
    // the changed bytes inside an otherwise complete file.
    for (size_t i = noisy.size() / 2; i < noisy.size() - 2; i += 13)
        noisy[i] ^= 0x5A;
    Decoded n;
    decode(noisy, kHNImageRGBX, &n);
    EXPECT_TRUE(n.ok == 0 || n.ok == 1);
}

namespace {

// Builds a 14-byte file header, a 40-byte info header, the optional masks and then the rows as
// given; the caller supplies row padding and bottom-up order. Fields not set here stay zero, among
// them the pixel offset at byte 10, so the header size at byte 14 is what places the pixels.
std::vector<uint8_t> bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
    const std::vector<uint8_t>& rows, std::vector<uint32_t> masks = {})
{
    std::vector<uint8_t> b(54 + masks.size() * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(14, uint32_t(40 + masks.size() * 4)); // header size: pixels follow the masks
    // The cast keeps the two's complement bits, so the height -2 of the top-down case is stored as
    // 0xFFFFFFFE.
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bits);
    put32(30, compression);
    put32(34, uint32_t(rows.size()));
    for (size_t i = 0; i < masks.size(); ++i)
        put32(54 + 4 * i, masks[i]);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

} // namespace

TEST(Bmp, SourcesAndRefusals)
{
    // 24 bits, 2 x 2, rows padded to 8 bytes, bottom row first.
    std::vector<uint8_t> rows = {
        0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0, // bottom: red, green
        0xFF, 0x00, 0x00, 0x10, 0x20, 0x30, 0, 0, // top: blue, (0x30, 0x20, 0x10)
    };
    std::vector<uint8_t> file = bmp(2, 2, 24, 0, rows);
    Decoded x;
    decode(file, kHNImageXRGB8888, &x);
    ASSERT_EQ(x.ok, 1);
    // The output starts with the top row although the file starts with the bottom one, so w[0] is
    // the blue pixel of the second stored row and w[2] the red one of the first.
    const auto* w = static_cast<const uint32_t*>(x.image.pixels);
    EXPECT_EQ(w[0], 0xFF0000FFu);
    EXPECT_EQ(w[1], 0xFF302010u);
    EXPECT_EQ(w[2], 0xFFFF0000u);
    EXPECT_EQ(w[3], 0xFF00FF00u);
    Decoded r;
    decode(file, kHNImageRGB565, &r);
    ASSERT_EQ(r.ok, 1);
    // A row of two RGB565 pixels takes 4 bytes and needs no padding, so index 2 is the first pixel
    // of the bottom row: red, 0xF800. Two rows make the 8 bytes checked next.
    EXPECT_EQ(static_cast<const uint16_t*>(r.image.pixels)[2], 0xF800);
    EXPECT_EQ(r.image.size, 8u);

    // 16-bit 5-6-5 is delivered as RGB565 whatever was asked.
    std::vector<uint8_t> rows16 = {0x1F, 0x00, 0xE0, 0x07};
    // Compression 3 means that the channel masks follow the header. The second pixel, bytes E0 07,
    // is the word 0x07E0, pure green.
    std::vector<uint8_t> f16 = bmp(2, 1, 16, 3, rows16, {0xF800, 0x07E0, 0x001F});
    Decoded s;
    decode(f16, kHNImageRGBX, &s);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.image.format, kHNImageRGB565);
    EXPECT_EQ(static_cast<const uint16_t*>(s.image.pixels)[1], 0x07E0);

    // 32-bit with an alpha byte keeps it in RGBX.
    std::vector<uint8_t> rows32 = {0x01, 0x02, 0x03, 0x80};
    Decoded a;
    decode(bmp(1, 1, 32, 0, rows32), kHNImageRGBX, &a);
    ASSERT_EQ(a.ok, 1);
    const auto* ab = static_cast<const uint8_t*>(a.image.pixels);
    EXPECT_EQ(ab[0], 0x03);
    EXPECT_EQ(ab[2], 0x01);
    EXPECT_EQ(ab[3], 0x80);

    // Each entry spoils one property of a file that otherwise follows the accepted 2 x 2 picture.
    // The patch below the table addresses the third entry by its index, so keep the order when
    // adding cases.
    struct Refused {
        const char* why;
        std::vector<uint8_t> file;
    } refused[] = {
        {"top-down", bmp(2, -2, 24, 0, rows)},
        {"8 bits", bmp(2, 2, 8, 0, rows)},
        {"rows beyond the data", bmp(2, 4, 24, 0, rows)},
        {"short header", std::vector<uint8_t>(file.begin(), file.begin() + 40)},
    };
    // Rows beyond the data: claim a larger image size than the bytes that follow.
    refused[2].file[34] = 64;
    for (const Refused& c : refused) {
        Decoded d;
        decode(c.file, kHNImageXRGB8888, &d);
        EXPECT_EQ(d.ok, 0) << c.why;
    }
    Decoded odd;
    // These bytes decoded above in two formats, so this refusal comes from the format number
    // alone.
    decode(file, 7, &odd);
    EXPECT_EQ(odd.ok, 0);
}

TEST(TextureHeaders, DdsPkmPvr)
{
    // Just the 4-byte magic and the 124-byte header, with no texture data behind them: the loader
    // must take everything checked here from the header.
    std::vector<uint8_t> dds(128, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    dds[4] = 124;
    dds[8] = 0x01;
    dds[9] = 0x10;
    dds[12] = 32; // height
    dds[16] = 64; // width
    dds[20] = 0x00;
    // 0x0800 fits the picture: 64 x 32 pixels are 16 * 8 = 128 blocks of 4 x 4, and DXT5 takes 16
    // bytes for each, 2048 in all.
    dds[21] = 0x08; // size 2048
    std::memcpy(dds.data() + 84, "DXT5", 4);
    HNImageData req{};
    req.data = dds.data();
    req.length = uint32_t(dds.size());
    req.allocator = testAlloc;
    Decoded d;
    EXPECT_EQ(HNBitmap_loadCompressedDDS(&req, &d.image), 1);
    EXPECT_EQ(d.image.width, 64);
    EXPECT_EQ(d.image.height, 32);
    EXPECT_EQ(d.image.size, 2048u);
    EXPECT_EQ(d.image.format, kHNImageDXT35);
    // Changes the buffer that req still points to, so the second call sees the same header with an
    // unknown format code.
    std::memcpy(dds.data() + 84, "XYZW", 4);
    Decoded bad;
    EXPECT_EQ(HNBitmap_loadCompressedDDS(&req, &bad.image), 0);

    // PKM stores its sizes high byte first: the padded width 16 and height 8, then the same pair
    // again as the visible size.
    std::vector<uint8_t> pkm = {'P', 'K', 'M', ' ', '1', '0', 0, 0, 0, 16, 0, 8, 0, 16, 0, 8};
    req.data = pkm.data();
    req.length = uint32_t(pkm.size());
    Decoded p;
    EXPECT_EQ(HNBitmap_loadCompressedPKM(&req, &p.image), 1);
    // The size reported is that of 24-bit pixels, 384 bytes, not the 64 bytes that eight ETC1
    // blocks take.
    EXPECT_EQ(p.image.size, 16u * 8 * 3);
    EXPECT_EQ(p.image.format, kHNImageETC1);

    std::vector<uint8_t> pvr(52, 0);
    // The height comes before the width in this header: 16 at byte 4, 32 at byte 8, low byte
    // first.
    pvr[4] = 16;
    pvr[8] = 32;
    pvr[17] = 0x82;
    pvr[20] = 0x00;
    pvr[21] = 0x01;
    pvr[24] = 2;
    std::memcpy(pvr.data() + 44, "PVR!", 4);
    req.data = pvr.data();
    req.length = uint32_t(pvr.size());
    Decoded v;
    // Preset to a value that the check below doesn't expect, so it passes only if the loader
    // writes the format itself.
    v.image.format = -1;
    EXPECT_EQ(HNBitmap_loadCompressedPVR(&req, &v.image), 1);
    EXPECT_EQ(v.image.format, kHNImagePVRTC2A);
    EXPECT_EQ(v.image.width, 32);
    pvr[24] = 8;
    Decoded v8;
    EXPECT_EQ(HNBitmap_loadCompressedPVR(&req, &v8.image), 0);
}

TEST(Base64, DecodesTheStandardAlphabet)
{
    // The heap works inside this buffer, so the buffer must outlive it and is declared first.
    std::vector<uint8_t> buffer(1 << 20);
    YLMemoryManager* heap = YLMemoryManager::create(buffer.data(), uint32_t(buffer.size()));
    ASSERT_NE(heap, nullptr);
    // The cases cover no, one and two padding characters, line breaks and a blank inside the text,
    // and the last two letters of the alphabet: "+/+/" is 62, 63, 62, 63, which packs into FB FF
    // BF.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"aGVs\nbG8g\r\nd29y bGQ=", "hello world"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case& c : cases) {
        uint8_t* out = nullptr;
        uint32_t n = decodeBase64(c.text.data(), uint32_t(c.text.size()), &out, heap);
        ASSERT_EQ(n, c.bytes.size()) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
        YLMemoryManager::free(out);
    }
    // Empty input returns 0 and leaves the pointer null, so the caller has nothing to free.
    uint8_t* none = nullptr;
    EXPECT_EQ(decodeBase64("", 0, &none, heap), 0u);
    EXPECT_EQ(none, nullptr);
    YLMemoryManager::destroy(heap);
}
