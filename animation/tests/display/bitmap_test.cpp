// Bitmap characters of a movie drawn through the shapes that fill with them: the pixels are
// decoded on first use (lossless colour-mapped and 32-bit data, JPEG with the movie's shared
// tables and complete JPEG), bad packed data stops the player, and running out of memory
// while decoding asks the host whether to go on.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "display_fixture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using swfw::Bytes;
using swfw::ByteWriter;

// A shape of w x h pixels at its origin filled with the bitmap, one bitmap pixel per canvas
// pixel (matrix scale 20 twips), clipped and not smoothed.
Bytes bitmapRectShape(uint16_t id, uint16_t bitmapId, int32_t w, int32_t h)
{
    w *= 20;
    h *= 20;
    ByteWriter s;
    s.u16(id).raw(swfw::rect(0, w, 0, h));
    s.u8(1).u8(0x43).u16(bitmapId);
    swfw::BitWriter m;
    const int32_t scale = 20 << 16;
    const uint32_t scaleBits = swfw::signedBits({scale});
    m.put(1, 1);
    m.put(5, scaleBits);
    m.put(scaleBits, scale);
    m.put(scaleBits, scale);
    m.put(1, 0); // no rotation
    m.put(5, 0); // no translation
    s.raw(m.finish());
    s.u8(0);    // no line styles
    s.u8(0x10); // one fill bit, no line bits
    swfw::BitWriter b;
    b.put(1, 0);
    b.put(5, 0x05); // fill style 1 and a move to the origin
    b.put(5, 1);
    b.put(1, 0);
    b.put(1, 0);
    b.put(1, 1);
    swfw::putBoxEdges(b, w, h);
    b.put(6, 0);
    s.raw(b.finish());
    return s.bytes;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Splits a JPEG file into a tables-only stream (its quantisation and Huffman tables) and the
// image stream without them, as a movie stores them.
void splitJpeg(const std::vector<uint8_t>& file, Bytes* tables, Bytes* image)
{
    *tables = {0xFF, 0xD8};
    *image = {0xFF, 0xD8};
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        if (marker == 0xDA) {
            image->insert(image->end(), file.begin() + long(at), file.end());
            break;
        }
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        Bytes* to = marker == 0xDB || marker == 0xC4 ? tables : image;
        to->insert(to->end(), file.begin() + long(at), file.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    tables->push_back(0xFF);
    tables->push_back(0xD9);
}

// What a 24-bit colour becomes through 5-6-5 pixels widened by repeating their top bits.
uint32_t through565(const uint8_t* rgb)
{
    const uint32_t r = rgb[0] >> 3, g = rgb[1] >> 2, b = rgb[2] >> 3;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

class BitmapDisplayTest : public DisplayTest {
protected:
    void SetUp() override { PlaybackTest::SetUp(); }
    swfw::Movie movie() const
    {
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        return m;
    }
    // Opens a movie whose one shape (2 x 2 pixels at (2, 2)) fills with bitmap 1 defined by
    // a tag of that code and body, and draws it; the player may stop meanwhile.
    void drawWithBitmap(const Bytes& body, uint16_t code)
    {
        swfw::Movie m = movie();
        m.add(swfw::tag(code, body, true));
        m.add(swfw::tag(2, bitmapRectShape(10, 1, 2, 2), true));
        m.add(swfw::tag(26, swfw::placeObject2At(10, 1, 40, 40)));
        m.add(swfw::showFrame()).add(swfw::endTag());
        pixels.assign(size_t(kWidth) * kHeight * 4, 0);
        ASSERT_EQ(open(m.file()), 0);
        ASSERT_EQ(step(0), 0);
        player->host.canvas.get = canvasGet;
        ASSERT_EQ(hn_player_set_canvas_mode(player, 1), 0);
        display().setQuality(0);
        display().backgroundRed = display().backgroundGreen = display().backgroundBlue = 255;
        ASSERT_EQ(hn_player_reset_canvas(player), 0);
        (void)vzCore_draw(player);
    }
    static Bytes hugeLossless()
    {
        return ByteWriter()
            .u16(1)
            .u8(5)
            .u16(2000)
            .u16(2000)
            .raw(swfw::zlibCompress({0, 0, 0, 0}))
            .bytes;
    }
    zjx::testing::ScratchDir dir;
};

} // namespace

TEST_F(BitmapDisplayTest, LosslessAndJpegBitmapsDrawThroughTheirFills)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const int jw = 16, jh = 8;
    std::string ppm = "P6 16 8 255\n";
    for (int i = 0; i < jw * jh; ++i)
        ppm += {char(i * 2), char(255 - i * 3), char((i * 7) & 255)};
    const std::string jpg = dir.file("a.jpg"), back = dir.file("b.ppm");
    const std::string cmd = cjpeg + " -quality 90 -outfile " + jpg + " " + dir.write("in.ppm", ppm)
        + " && " + djpeg + " -pnm -outfile " + back + " " + jpg;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> jpeg = readFile(jpg), ref = readFile(back);
    ASSERT_GT(ref.size(), size_t(jw * jh * 3));
    const uint8_t* refPx = ref.data() + ref.size() - size_t(jw * jh * 3);
    Bytes tables, image;
    splitJpeg(jpeg, &tables, &image);

    // 32-bit with alpha, 2 x 2: opaque red, opaque green, transparent, opaque blue (A, R, G, B).
    Bytes argb = {0xFF, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF};
    // Colour-mapped, 3 x 2 over a table of two colours, rows padded to four bytes.
    Bytes mapped = {0x10, 0x20, 0x30, 0xC0, 0xB0, 0xA0, 0, 1, 0, 0, 1, 0, 1, 0};

    swfw::Movie m = movie();
    m.add(
        swfw::tag(36, ByteWriter().u16(1).u8(5).u16(2).u16(2).raw(swfw::zlibCompress(argb)).bytes));
    m.add(swfw::tag(
        20, ByteWriter().u16(2).u8(3).u16(3).u16(2).u8(1).raw(swfw::zlibCompress(mapped)).bytes));
    m.add(swfw::tag(8, tables, true));
    m.add(swfw::tag(6, ByteWriter().u16(3).raw(image).bytes, true));
    m.add(swfw::tag(21, ByteWriter().u16(4).raw(jpeg).bytes, true));
    m.add(swfw::tag(2, bitmapRectShape(10, 1, 2, 2), true));
    m.add(swfw::tag(2, bitmapRectShape(11, 2, 3, 2), true));
    m.add(swfw::tag(2, bitmapRectShape(12, 3, jw, jh), true));
    m.add(swfw::tag(2, bitmapRectShape(13, 4, jw, jh), true));
    m.add(swfw::tag(26, swfw::placeObject2At(10, 1, 2 * 20, 2 * 20)));
    m.add(swfw::tag(26, swfw::placeObject2At(11, 2, 6 * 20, 2 * 20)));
    m.add(swfw::tag(26, swfw::placeObject2At(12, 3, 2 * 20, 6 * 20)));
    m.add(swfw::tag(26, swfw::placeObject2At(13, 4, 20 * 20, 6 * 20)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    start(m.file());
    ASSERT_EQ(hn_player_get_aborted_reason(player), 0);

    // Lossless pixels exactly, the transparent one showing the white background.
    const uint32_t argbWant[4] = {0xFFFF0000, 0xFF00FF00, kWhite, 0xFF0000FF};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(at(2 + i % 2, 2 + i / 2), argbWant[i]) << i;
    const uint32_t mappedWant[2] = {0xFF102030, 0xFFC0B0A0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(at(6 + i % 3, 2 + i / 3), mappedWant[mapped[6 + (i / 3) * 4 + i % 3]]) << i;
    // Both JPEG forms decode to 5-6-5 pixels; the same image against djpeg's colours.
    for (int y = 0; y < jh; ++y)
        for (int x = 0; x < jw; ++x) {
            const uint32_t want = through565(refPx + (y * jw + x) * 3);
            ASSERT_EQ(at(2 + x, 6 + y), want) << "tables " << x << "," << y;
            ASSERT_EQ(at(20 + x, 6 + y), want) << "complete " << x << "," << y;
        }
    EXPECT_EQ(at(2 + jw, 6), kWhite);
    EXPECT_EQ(at(2, 6 + jh), kWhite);

    // The fills hold their bitmaps: a purge of unused pixels keeps them, and the decoded
    // pixels go once the shapes are gone.
    auto* lossless = elementAs<YLElementBitmap>(1, kYLElementBitmap);
    ASSERT_NE(lossless->pixels.decoded.decodedData, nullptr);
    EXPECT_GT(lossless->pixels.refCount, 0);
    player->core->freeRenderResources(false);
    EXPECT_NE(lossless->pixels.decoded.decodedData, nullptr);
    HNColor2 c{};
    ASSERT_TRUE(lossless->getPixel(1, 1, &c));
    EXPECT_EQ(c.blue, 255);
    EXPECT_EQ(c.red, 0);
}

TEST_F(BitmapDisplayTest, BadPackedDataStopsThePlayer)
{
    drawWithBitmap(ByteWriter().u16(1).u8('X').u8('Y').u32(0).u32(0).bytes, 570);
    EXPECT_EQ(hn_player_get_aborted_reason(player), kHNErrMalformed);
    const auto& n = host.notifications;
    EXPECT_NE(std::find(n.begin(), n.end(), kHNNotifyAborted), n.end());
}

// A lossless bitmap whose pixels (2000 x 2000 x 4 bytes) cannot fit the player's heap: the
// host decides whether the player goes on without them.
TEST_F(BitmapDisplayTest, OutOfMemoryWhileDecodingGoesOnWhenTheHostSaysSo)
{
    host.bitmapMemoryAnswer = 0;
    drawWithBitmap(hugeLossless(), 20);
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    const auto& n = host.notifications;
    EXPECT_NE(std::find(n.begin(), n.end(), kHNNotifyBitmapNoMemory), n.end());
    EXPECT_EQ(std::find(n.begin(), n.end(), kHNNotifyAborted), n.end());
    EXPECT_EQ(elementAs<YLElementBitmap>(1, kYLElementBitmap)->pixels.decoded.decodedData, nullptr);
    // The rest of the frame still draws.
    EXPECT_EQ(at(30, 25), kWhite);
}

TEST_F(BitmapDisplayTest, OutOfMemoryWhileDecodingStopsThePlayerWhenTheHostSaysSo)
{
    host.bitmapMemoryAnswer = 1;
    drawWithBitmap(hugeLossless(), 20);
    EXPECT_EQ(hn_player_get_aborted_reason(player), kHNErrNoMemory);
    const auto& n = host.notifications;
    const auto asked = std::find(n.begin(), n.end(), kHNNotifyBitmapNoMemory);
    ASSERT_NE(asked, n.end());
    EXPECT_NE(std::find(asked, n.end(), kHNNotifyAborted), n.end());
}

// Masking one 32-bit bitmap element by another: the element's new pixels carry its colours
// premultiplied by the product of the two alphas where the rectangles overlap (the mask one
// pixel to the right and below), and are transparent elsewhere.
TEST_F(BitmapDisplayTest, AlphaMaskingThroughTheElements)
{
    std::vector<uint8_t> ownBytes, maskBytes;
    for (int i = 0; i < 4; ++i) {
        ownBytes.insert(ownBytes.end(), {200, 100, 50, 255});
        maskBytes.insert(maskBytes.end(), {0, 0, 0, uint8_t(i == 0 ? 128 : 0)});
    }
    YLElementBitmap own(1, kHNBitmapAlpha, nullptr), mask(2, kHNBitmapAlpha, nullptr);
    for (auto [element, bytes] : {std::pair{&own, &ownBytes}, std::pair{&mask, &maskBytes}}) {
        element->pixels.encodedData = bytes->data();
        element->pixels.encodedLength = uint32_t(bytes->size());
        element->pixels.decoded.width = element->pixels.decoded.height = 2;
    }
    const YLRect ownRect{10, 10, 12, 12}, maskRect{11, 11, 13, 13};
    const YLCxform identity{0, 256, 256, 256, 256, 0, 0, 0, 0};
    ASSERT_EQ(own.decodeAlphaMasking(&mask, &ownRect, &maskRect, &identity, &identity, player), 1);
    HNColor2 c{};
    ASSERT_TRUE(own.getPixel(1, 1, &c));
    EXPECT_EQ((std::array<int, 4>{c.red, c.green, c.blue, c.alpha}),
        (std::array<int, 4>{100, 50, 25, 128}));
    ASSERT_TRUE(own.getPixel(0, 0, &c));
    EXPECT_EQ(c.alpha, 0);
    EXPECT_EQ(c.red, 0);
}
