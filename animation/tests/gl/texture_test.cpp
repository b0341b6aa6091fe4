// Bitmap elements of the encoded types made into textures on Mesa's headless GL, read back
// through a framebuffer: lossless and JPEG data against the straight colours they were made
// from and the software decoder's pixels, the texture limit, the encodings without a GL path,
// the runtime's own piece and compressed texture formats, and gradient ramps with their cache.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <ucl/ucl.h>

#include "HNGradient.h"
#include "HNRasterEGL.h"
#include "ShaderDispatch.h"
#include "VZGLShapeGradient.h"
#include "YLElementBitmap.h"
#include "gl_host.h"
#include "image/texture_files.h"
#include "HNImage.h"
#include "textures/HNGLBitmap.h"

using namespace gl_host;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes deflate(const Bytes& raw)
{
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

Bytes uclPack(const Bytes& raw)
{
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    Bytes packed(raw.size() + raw.size() / 8 + 256);
    ucl_uint n = ucl_uint(packed.size());
    EXPECT_EQ(ucl_nrv2e_99_compress(raw.data(), ucl_uint(raw.size()), packed.data(), &n, nullptr,
                  10, nullptr, nullptr),
        UCL_E_OK);
    packed.resize(n);
    return packed;
}

class GLTextureTypesTest : public GLDisplayTest {
protected:
    void SetUp() override
    {
        GLDisplayTest::SetUp();
        ASSERT_TRUE(bringUpSurface());
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    }
    void TearDown() override
    {
        for (YLElementBitmap* e : elements) {
            const GLuint name = e->textureIDPaddedImage;
            if (name != 0)
                glDeleteTextures(1, &name);
            delete e;
        }
        GLDisplayTest::TearDown();
    }
    // An element of the movie over the bytes given (kept by the test).
    YLElementBitmap* element(
        uint8_t type, const Bytes& data, uint32_t param = 0, int w = 0, int h = 0)
    {
        storage.push_back(data);
        auto* e
            = new YLElementBitmap(uint16_t(elements.size() + 1), type, player->core->mainContent);
        e->pixels.encodedData = storage.back().data();
        e->pixels.encodedLength = uint32_t(storage.back().size());
        e->pixels.typeParam = param;
        e->pixels.decoded.width = uint16_t(w);
        e->pixels.decoded.height = uint16_t(h);
        elements.push_back(e);
        return e;
    }
    // A texture drawn one texel a pixel at the surface's top-left corner, read back (for
    // textures a framebuffer cannot hold, such as compressed ones).
    Bytes drawn(GLuint name, int w, int h)
    {
        auto* shaders = static_cast<ShaderDispatch*>(raster()->shaderDispatch);
        YLMatrix4 p;
        p.orthoLH(0, float(GLHost::kWidth), float(GLHost::kHeight), 0, -1, 100);
        glViewport(0, 0, GLHost::kWidth, GLHost::kHeight);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const float positions[12]
            = {0, 0, 0, float(w), 0, 0, float(w), float(h), 0, 0, float(h), 0};
        const float coordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        shaders->setProjectionMatrix(p.m)->clearViewMatrix()->clearModelMatrix();
        shaders->setGroup(kGroupTexture);
        shaders->sendChannelTexture(
            kChannelTexture, kTypeSampler2D, name, GL_NEAREST, GL_CLAMP_TO_EDGE);
        shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, coordinates);
        shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
        shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
        const Bytes all = readSurface();
        Bytes out;
        for (int y = 0; y < h; ++y)
            out.insert(out.end(), all.begin() + y * GLHost::kWidth * 4,
                all.begin() + (y * GLHost::kWidth + w) * 4);
        return out;
    }
    std::vector<YLElementBitmap*> elements;
    std::vector<Bytes> storage{};

public:
    GLTextureTypesTest() { storage.reserve(16); }
};

// Straight colours of a w x h image and their alphas, running across it.
struct Straight {
    int w, h;
    Bytes rgba;
    Straight(int width, int height, const std::vector<uint8_t>& alphas) : w(width), h(height)
    {
        rgba.resize(size_t(w) * size_t(h) * 4);
        for (int i = 0; i < w * h; ++i) {
            rgba[size_t(i) * 4] = uint8_t(40 + i * 9);
            rgba[size_t(i) * 4 + 1] = uint8_t(250 - i * 7);
            rgba[size_t(i) * 4 + 2] = uint8_t(i * 31);
            rgba[size_t(i) * 4 + 3] = alphas[size_t(i) % alphas.size()];
        }
    }
    // Premultiplied, each channel c x a / 255 rounded down, as the content stores them.
    uint8_t pre(int i, int k) const
    {
        return uint8_t(rgba[size_t(i) * 4 + size_t(k)] * rgba[size_t(i) * 4 + 3] / 255);
    }
};

} // namespace

TEST_F(GLTextureTypesTest, LosslessPixelsBecomeTexturesWithStraightAlpha)
{
    // Format 5: bytes A, R, G, B premultiplied; the texture shows the straight colours again,
    // within what the premultiplied bytes keep (a colour of alpha a comes back within
    // 255 / a + 1); transparent pixels are 0.
    const Straight s(6, 4, {0, 128, 200, 255});
    Bytes argb;
    for (int i = 0; i < s.w * s.h; ++i)
        argb.insert(argb.end(), {s.rgba[size_t(i) * 4 + 3], s.pre(i, 0), s.pre(i, 1), s.pre(i, 2)});
    YLElementBitmap* e = element(kHNBitmapTypeLosslessAlpha, deflate(argb), 5u << 8, s.w, s.h);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    ASSERT_NE(e->textureIDPaddedImage, 0u);
    EXPECT_EQ(e->pixels.decoded.decodedData, nullptr); // no pixels kept beside the texture
    const Bytes gl = readTexture(e->textureIDPaddedImage, s.w, s.h);
    ASSERT_EQ(gl.size(), s.rgba.size());
    for (int i = 0; i < s.w * s.h; ++i) {
        SCOPED_TRACE(i);
        const int a = s.rgba[size_t(i) * 4 + 3];
        EXPECT_EQ(gl[size_t(i) * 4 + 3], a);
        for (int k = 0; k < 3; ++k) {
            const int want = a == 0 ? 0 : s.rgba[size_t(i) * 4 + size_t(k)];
            EXPECT_NEAR(gl[size_t(i) * 4 + size_t(k)], want, a == 0 ? 0 : 255 / a + 1) << k;
        }
    }
    // The same element's GL-ready pixels, and the software decoder's pixels of the data: the
    // straight ones times their alpha give the premultiplied ones back.
    YLElementBitmap* ready = element(kHNBitmapTypeLosslessAlpha, storage.back(), 5u << 8, s.w, s.h);
    ASSERT_EQ(HNGLBitmap_decodeGL(ready, 0, raster()), 1);
    EXPECT_EQ(ready->textureBytesPerPixel, 4u);
    YLElementBitmap* software
        = element(kHNBitmapTypeLosslessAlpha, storage.back(), 5u << 8, s.w, s.h);
    software->decode(player);
    ASSERT_NE(software->pixels.decoded.decodedData, nullptr);
    for (int i = 0; i < s.w * s.h; ++i) {
        const uint8_t* g = ready->pixels.decoded.decodedData + size_t(i) * 4;
        const uint8_t* p = software->pixels.decoded.decodedData + size_t(i) * 4;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(g[k] * g[3] / 255, p[k], 1) << i << " " << k;
        EXPECT_EQ(g[3], p[3]) << i;
    }

    // Format 3: a colour table with alpha is copied as it stands, indices expanded.
    const uint8_t table[3][4] = {{255, 0, 0, 255}, {0, 64, 0, 128}, {10, 20, 30, 40}};
    Bytes indexed(std::begin(table[0]), std::end(table[0]));
    indexed.insert(indexed.end(), std::begin(table[1]), std::end(table[1]));
    indexed.insert(indexed.end(), std::begin(table[2]), std::end(table[2]));
    const uint8_t rows[2][4] = {{0, 1, 2, 1}, {2, 0, 0, 0}}; // 3 wide, rows padded to 4
    for (const auto& r : rows)
        indexed.insert(indexed.end(), std::begin(r), std::end(r));
    YLElementBitmap* mapped
        = element(kHNBitmapTypeLosslessAlpha, deflate(indexed), 2u | 3u << 8, 3, 2);
    ASSERT_EQ(HNGLBitmap_decodeGL(mapped, 1, raster()), 1);
    const Bytes m = readTexture(mapped->textureIDPaddedImage, 3, 2);
    ASSERT_EQ(m.size(), 24u);
    const int at[6] = {0, 1, 2, 2, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::equal(table[at[i]], table[at[i]] + 4, m.begin() + i * 4)) << i;
}

TEST_F(GLTextureTypesTest, UclPixelsKeepTheirStraightColours)
{
    // Form 1, direct: R, G, B triples then the alpha plane; the texture holds them exactly
    // (premultiplying on the way would lose the colours of the faint pixels).
    const Straight s(5, 3, {1, 7, 128, 255, 0});
    Bytes raw;
    for (int i = 0; i < s.w * s.h; ++i)
        raw.insert(raw.end(), s.rgba.begin() + i * 4, s.rgba.begin() + i * 4 + 3);
    for (int i = 0; i < s.w * s.h; ++i)
        raw.push_back(s.rgba[size_t(i) * 4 + 3]);
    Bytes file = {'U', 'C', 'L', 1, 1, uint8_t(s.w), 0, uint8_t(s.h), 0, 0};
    const Bytes packed = uclPack(raw);
    file.insert(file.end(), packed.begin(), packed.end());
    YLElementBitmap* e = element(kHNBitmapTypePacked, file);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    EXPECT_EQ(e->width(), s.w);
    EXPECT_EQ(readTexture(e->textureIDPaddedImage, s.w, s.h), s.rgba);
}

TEST_F(GLTextureTypesTest, JpegPixelsMatchTheSoftwareDecoder)
{
    std::ifstream file(HN_IMAGE_SEEDS "/small.jpg", std::ios::binary);
    const Bytes jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 100u);
    YLElementBitmap* e = element(kHNBitmapTypeJPEG, jpeg);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    ASSERT_EQ(e->width(), 8);
    YLElementBitmap* software = element(kHNBitmapTypeJPEG, jpeg);
    software->decode(player);
    const HNDecodedBitmap& d = software->pixels.decoded;
    ASSERT_EQ(d.pixelFormat, kHNBitmapRGB565);
    const Bytes gl = readTexture(e->textureIDPaddedImage, 8, 8);
    ASSERT_EQ(gl.size(), 8u * 8 * 4);
    // RGB565 uploaded as it is: GL widens each field to 8 bits (one apart from repeating its
    // top bits at most).
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint16_t v;
            std::memcpy(&v, d.decodedData + size_t(y) * d.rowBytes + size_t(x) * 2, 2);
            const uint8_t want[3] = {HN_PIXEL_5_TO_8_MAP[v >> 11],
                HN_PIXEL_6_TO_8_MAP[(v >> 5) & 0x3F], HN_PIXEL_5_TO_8_MAP[v & 0x1F]};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(gl[(size_t(y) * 8 + size_t(x)) * 4 + size_t(k)], want[k], 1)
                    << x << "," << y;
        }
}

TEST_F(GLTextureTypesTest, SidesPastTheLimitAreResampledAndLZOHasNoGLPath)
{
    // 40 x 10 of one colour (alpha 255) under a texture limit of 16: a 16 x 10 texture of that
    // colour.
    Bytes argb;
    for (int i = 0; i < 40 * 10; ++i)
        argb.insert(argb.end(), {255, 30, 160, 90});
    YLElementBitmap* e = element(kHNBitmapTypeLosslessAlpha, deflate(argb), 5u << 8, 40, 10);
    player->core->display.maxTextureSize = 16;
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    const Bytes gl = readTexture(e->textureIDPaddedImage, 16, 10);
    ASSERT_EQ(gl.size(), 16u * 10 * 4);
    for (size_t i = 0; i < gl.size(); i += 4)
        EXPECT_TRUE(gl[i] == 30 && gl[i + 1] == 160 && gl[i + 2] == 90 && gl[i + 3] == 255) << i;

    // A decode that fails leaves the texture scales as they were.
    YLElementBitmap* broken = element(kHNBitmapTypeLosslessAlpha, Bytes{1, 2, 3}, 5u << 8, 4, 4);
    broken->textureScaleU = 0.25f;
    EXPECT_EQ(HNGLBitmap_decodeGLPadded(broken, raster()), 0);
    EXPECT_EQ(broken->textureScaleU, 0.25f);
    e->textureScaleU = 0.5f;
    EXPECT_EQ(HNGLBitmap_decodeGLPadded(e, raster()), 1);
    EXPECT_EQ(e->textureScaleU, 1.0f);

    // Packed data other than UCL stop the player with bad data.
    const Bytes lzo = {'L', 'O', 'Z', 1, 1, 4, 0, 4, 0, 0, 1, 2, 3};
    YLElementBitmap* packed = element(kHNBitmapTypePacked, lzo);
    EXPECT_EQ(HNGLBitmap_decodeGL(packed, 1, raster()), 0);
    EXPECT_EQ(player->abortReason, -8);
}

TEST_F(GLTextureTypesTest, PieceTexturesUploadPieceByPiece)
{
    // 300 x 100 in pieces of 256 (byte 1 = 8): one row of two pieces, 256 x 100 and 44 x 100,
    // stored one after the other; the element's texture is the first piece.
    constexpr int kW = 300, kH = 100;
    Bytes pieces;
    Bytes first;
    for (int piece = 0; piece < 2; ++piece) {
        const int pw = piece == 0 ? 256 : 44;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < pw; ++x) {
                const uint8_t px[4] = {uint8_t(x), uint8_t(y * 2), uint8_t(piece * 200), 255};
                pieces.insert(pieces.end(), px, px + 4);
            }
        if (piece == 0)
            first = pieces;
    }
    auto header = [](uint8_t flags, uint8_t sizeShift) {
        return Bytes{flags, sizeShift, uint8_t(kW), uint8_t(kW >> 8), uint8_t(kH), 0, 0};
    };
    // Raw (bit 7) and UCL-packed, 32-bit pixels (kind 1).
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "UCL");
        Bytes data = header(uint8_t(raw ? 0x81 : 0x01), 8);
        const Bytes body = raw ? pieces : uclPack(pieces);
        data.insert(data.end(), body.begin(), body.end());
        YLElementBitmap* e = element(kHNBitmapTypeTexture, data);
        ASSERT_EQ(HNGLBitmap_decodeGL(e, 0, raster()), 1);
        EXPECT_EQ(e->width(), kW);
        EXPECT_EQ(e->height(), kH);
        EXPECT_EQ(e->pixels.decoded.decodedData, nullptr); // never software pixels
        EXPECT_EQ(readTexture(e->textureIDPaddedImage, 256, kH), first);
    }
    // The UCL work buffer holds 320 x 128 pixels (each side's last piece rounded up to a power
    // of two): a stream unpacking to all of it still gives the pieces, one byte more does not.
    for (const size_t extra : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(extra);
        Bytes padded = pieces;
        padded.resize(size_t(320) * 128 * 4 + extra, 0x5A);
        Bytes data = header(0x01, 8);
        const Bytes body = uclPack(padded);
        data.insert(data.end(), body.begin(), body.end());
        YLElementBitmap* e = element(kHNBitmapTypeTexture, data);
        ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
        const Bytes got = readTexture(e->textureIDPaddedImage, 256, kH);
        if (extra == 0)
            EXPECT_EQ(got, first);
        else
            EXPECT_NE(got, first);
    }
    // Byte 1 = 0 takes the configured piece size (256 here).
    Bytes data = header(0x81, 0);
    data.insert(data.end(), pieces.begin(), pieces.end());
    YLElementBitmap* e = element(kHNBitmapTypeTexture, data);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    EXPECT_EQ(readTexture(e->textureIDPaddedImage, 256, kH), first);
    // Data short of the pieces leave them empty, without reading past the bytes.
    Bytes cut = header(0x81, 8);
    cut.insert(cut.end(), pieces.begin(), pieces.begin() + 1000);
    EXPECT_EQ(HNGLBitmap_decodeGL(element(kHNBitmapTypeTexture, cut), 1, raster()), 1);
}

TEST_F(GLTextureTypesTest, CompressedTexturesTakeTheFormatOfTheirCodeAndKind)
{
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(extensions.find("GL_OES_compressed_ETC1_RGB8_texture"), std::string::npos)
        << "Mesa (package libgles2-mesa / libgl1-mesa-dri) gives no ETC1 textures";
    // One 4 x 4 ETC1 block of individual colours R 15, G 8, B 0 (x 17), table 0, every pixel
    // index 0: the modifier +2 on each.
    const Bytes block = {0xFF, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto compressed = [&](uint8_t flags, uint8_t code) {
        Bytes d = {flags, 2, 4, 0, 4, 0, code, 8, 0, 0, 0};
        d.insert(d.end(), block.begin(), block.end());
        return d;
    };
    YLElementBitmap* e = element(52, compressed(0x40, 4));
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    EXPECT_EQ(e->width(), 4);
    const Bytes gl = drawn(e->textureIDPaddedImage, 4, 4);
    ASSERT_EQ(gl.size(), 64u);
    for (size_t i = 0; i < gl.size(); i += 4)
        EXPECT_TRUE(gl[i] == 255 && gl[i + 1] == 138 && gl[i + 2] == 2) << i;
    // The same block in a one-piece texture (type 50 with bit 6: a length, then the block).
    Bytes piece = {0x40, 2, 4, 0, 4, 0, 4, 8, 0, 0, 0};
    piece.insert(piece.end(), block.begin(), block.end());
    YLElementBitmap* p = element(kHNBitmapTypeTexture, piece);
    ASSERT_EQ(HNGLBitmap_decodeGL(p, 1, raster()), 1);
    EXPECT_EQ(drawn(p->textureIDPaddedImage, 4, 4), gl);
    // Code 4 with alpha has no format: GL refuses the data and the texture stays empty, so
    // drawing it samples black.
    YLElementBitmap* none = element(52, compressed(0x41, 4));
    (void)HNGLBitmap_decodeGL(none, 1, raster());
    const Bytes empty = drawn(none->textureIDPaddedImage, 4, 4);
    for (size_t i = 0; i < empty.size(); i += 4)
        EXPECT_TRUE(empty[i] == 0 && empty[i + 1] == 0 && empty[i + 2] == 0) << i;
    // Without bit 6 there is no compressed data: no texture.
    YLElementBitmap* plain = element(52, compressed(0x00, 4));
    EXPECT_EQ(HNGLBitmap_decodeGL(plain, 1, raster()), 0);
    EXPECT_EQ(plain->textureIDPaddedImage, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Kind 2 (RGB565 words, then an alpha byte a pixel) and any other kind (RGB565) in 4 x 4 pieces
// of an 8 x 4 image: the first piece's pixels read back, the 5- and 6-bit fields widened by
// repeating their top bits.
TEST_F(GLTextureTypesTest, PieceTexturesOfRgb565KindsWidenTheirFields)
{
    // Words 31/0/0, 0/63/0, 0/0/31 and 16/32/16: bytes 255/0/0, 0/255/0, 0/0/255, 132/130/132.
    const uint16_t words[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
    const uint8_t widened[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 130, 132}};
    const uint8_t alphas[4] = {255, 0x80, 0x10, 0};
    auto pieces = [&](bool plane) {
        Bytes out;
        for (int piece = 0; piece < 2; ++piece) {
            for (int i = 0; i < 16; ++i) {
                const uint16_t v = words[(i + piece) % 4];
                out.push_back(uint8_t(v));
                out.push_back(uint8_t(v >> 8));
            }
            for (int i = 0; plane && i < 16; ++i)
                out.push_back(alphas[i % 4]);
        }
        return out;
    };
    struct Case {
        const char* name;
        uint8_t flags;
        bool plane;
        bool packed;
    } cases[] = {{"kind 2 raw", 0x82, true, false}, {"kind 2 UCL", 0x02, true, true},
        {"RGB565 raw", 0x83, false, false}, {"RGB565 UCL", 0x00, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = {c.flags, 2, 8, 0, 4, 0, 0};
        const Bytes body = c.packed ? uclPack(pieces(c.plane)) : pieces(c.plane);
        data.insert(data.end(), body.begin(), body.end());
        YLElementBitmap* e = element(kHNBitmapTypeTexture, data);
        ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
        EXPECT_EQ(e->width(), 8);
        Bytes want;
        for (int i = 0; i < 16; ++i) {
            want.insert(want.end(), widened[i % 4], widened[i % 4] + 3);
            want.push_back(c.plane ? alphas[i % 4] : 255);
        }
        EXPECT_EQ(readTexture(e->textureIDPaddedImage, 4, 4), want);
    }
}

// S3TC blocks (code 3: DXT1 without alpha, DXT5 with kind 1) against colours worked from the
// block format: 5-6-5 end colours widened by repeating their top bits, two thirds between them
// in four-colour blocks (c0 > c1), black for index 3 of a three-colour block; DXT5's alpha
// indices 0 and 1 are its two end alphas.
TEST_F(GLTextureTypesTest, S3tcBlocksShowTheirWorkedColours)
{
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(extensions.find("GL_EXT_texture_compression_s3tc"), std::string::npos)
        << "Mesa (package libgles2-mesa / libgl1-mesa-dri) gives no S3TC textures";
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255}, black[3] = {0, 0, 0};
    const uint8_t redBlue[3] = {170, 0, 85}, blueRed[3] = {85, 0, 170};
    // Left block: red, blue, four colours; rows of indices 0 1 2 3, 3 2 1 0, 0 0 0 0, 1 1 1 1.
    const Bytes left = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x00, 0x55};
    const uint8_t* leftColours[4] = {red, blue, redBlue, blueRed};
    const int leftIndex[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    // Right block: blue below red, three colours; row 0 indices 0 1 3 3, the rest 3.
    const Bytes right = {0x1F, 0x00, 0x00, 0xF8, 0xF4, 0xFF, 0xFF, 0xFF};
    auto rgb = [](const Bytes& gl, int w, int x, int y) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return Bytes(gl.begin() + ptrdiff_t(i), gl.begin() + ptrdiff_t(i + 3));
    };
    auto colour = [](const uint8_t* c) { return Bytes(c, c + 3); };
    // The extension leaves the rounding of the interpolated colours to the implementation: one
    // step either way; the end colours and black are exact.
    auto near = [](const Bytes& got, const Bytes& want) {
        bool ok = got.size() == want.size();
        for (size_t k = 0; ok && k < got.size(); ++k) {
            const bool exact = want[k] == 0 || want[k] == 255;
            ok = exact ? got[k] == want[k] : std::abs(int(got[k]) - int(want[k])) <= 1;
        }
        return ok;
    };
    Bytes dxt1 = {0x40, 11, 8, 0, 4, 0, 3, 0, 0, 1, 0};
    dxt1.insert(dxt1.end(), left.begin(), left.end());
    dxt1.insert(dxt1.end(), right.begin(), right.end());
    YLElementBitmap* e = element(52, dxt1);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    const Bytes gl = drawn(e->textureIDPaddedImage, 8, 4);
    ASSERT_EQ(gl.size(), 8u * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_TRUE(near(rgb(gl, 8, x, y), colour(leftColours[leftIndex[y][x]])))
                << x << "," << y;
            const uint8_t* r = y > 0 || x >= 2 ? black : x == 0 ? blue : red;
            EXPECT_EQ(rgb(gl, 8, 4 + x, y), colour(r)) << 4 + x << "," << y;
        }
    // The same blocks as two 4 x 4 pieces (type 50, bit 6): the element shows the first.
    Bytes pieces = {0x40, 2, 8, 0, 4, 0, 3};
    for (const Bytes* b : {&left, &right}) {
        const Bytes length = {8, 0, 0, 0};
        pieces.insert(pieces.end(), length.begin(), length.end());
        pieces.insert(pieces.end(), b->begin(), b->end());
    }
    YLElementBitmap* p = element(kHNBitmapTypeTexture, pieces);
    ASSERT_EQ(HNGLBitmap_decodeGL(p, 1, raster()), 1);
    const Bytes first = drawn(p->textureIDPaddedImage, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(near(rgb(first, 4, x, y), colour(leftColours[leftIndex[y][x]])))
                << x << "," << y;

    // DXT5: end alphas 255 and 64, alpha index x & 1; colours red and green, row y index y.
    Bytes dxt5 = {0x41, 11, 4, 0, 4, 0, 3, 0, 0, 0, 0, 255, 64};
    uint64_t alphaBits = 0;
    for (int i = 0; i < 16; ++i)
        alphaBits |= uint64_t(i % 4 & 1) << (3 * i);
    for (int k = 0; k < 6; ++k)
        dxt5.push_back(uint8_t(alphaBits >> (8 * k)));
    const Bytes colours = {0x00, 0xF8, 0xE0, 0x07, 0x00, 0x55, 0xAA, 0xFF};
    dxt5.insert(dxt5.end(), colours.begin(), colours.end());
    const Bytes rows[4] = {{255, 0, 0}, {0, 255, 0}, {170, 85, 0}, {85, 170, 0}};
    YLElementBitmap* a = element(52, dxt5);
    ASSERT_EQ(HNGLBitmap_decodeGL(a, 1, raster()), 1);
    const Bytes withAlpha = drawn(a->textureIDPaddedImage, 4, 4);
    ASSERT_EQ(withAlpha.size(), 64u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_TRUE(near(rgb(withAlpha, 4, x, y), rows[y])) << x << "," << y;
            EXPECT_EQ(withAlpha[size_t(y * 4 + x) * 4 + 3], x & 1 ? 64 : 255) << x << "," << y;
        }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ETC1 files (PKM, and DDS with the code "ETC ") rewritten by the file loader show the block
// worked by hand: differential mode, base 16/8/4 and delta +1/-1/0 (5-bit colours widened:
// 132/66/33 and 140/57/33), tables 0 (2, 8) on the left half and 1 (5, 17) on the right, row y
// taking index y (+small, +large, -small, -large). A DXT1 file passes format code 2, which this
// GL does not know: the texture stays empty.
TEST_F(GLTextureTypesTest, TextureFilesShowTheirBlocksOrNothing)
{
    namespace tf = texture_files;
    const Bytes block = {0x81, 0x47, 0x20, 0x06, 0xCC, 0xCC, 0xAA, 0xAA};
    const uint8_t want[4][2][3] = {{{134, 68, 35}, {145, 62, 38}}, {{140, 74, 41}, {157, 74, 50}},
        {{130, 64, 31}, {135, 52, 28}}, {{124, 58, 25}, {123, 40, 16}}};
    auto texture = [&](const Bytes& file) {
        HNImageData request{};
        request.format = 4;
        request.data = file.data();
        request.length = uint32_t(file.size());
        request.allocator = [](uintptr_t, uint32_t n) { return std::malloc(n ? n : 1); };
        HNDecodedImage header{};
        EXPECT_EQ(HNBitmap_loadCompressedFile(&request, &header), 1);
        std::free(header.pixels);
        Bytes out(HNBitmap_compressedTextureLength(file.data(), uint32_t(file.size()), &header));
        EXPECT_EQ(HNBitmap_writeCompressedTexture(file.data(), uint32_t(file.size()), &header,
                      out.data(), uint32_t(out.size())),
            52);
        return out;
    };
    for (const Bytes& file : {tf::pkm(4, 4, block), tf::dds("ETC ", 4, 4, block)}) {
        YLElementBitmap* e = element(52, texture(file));
        ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
        const Bytes gl = drawn(e->textureIDPaddedImage, 4, 4);
        ASSERT_EQ(gl.size(), 64u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* c = want[y][x / 2];
                EXPECT_EQ(Bytes(gl.begin() + (y * 4 + x) * 4, gl.begin() + (y * 4 + x) * 4 + 3),
                    Bytes(c, c + 3))
                    << x << "," << y;
            }
    }
    const Bytes dxt1 = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
    YLElementBitmap* none = element(52, texture(tf::dds("DXT1", 4, 4, dxt1)));
    (void)HNGLBitmap_decodeGL(none, 1, raster());
    const Bytes empty = drawn(none->textureIDPaddedImage, 4, 4);
    for (size_t i = 0; i < empty.size(); i += 4)
        EXPECT_TRUE(empty[i] == 0 && empty[i + 1] == 0 && empty[i + 2] == 0) << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLTextureTypesTest, GradientRampsFollowTheirRecords)
{
    auto rgba = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    };
    uint8_t ramp[1024];
    VZGLShapeGradient g;
    g.raster = raster();
    // Opaque black at 0 to opaque white at 255: entry j is grey j.
    g.count = 2;
    g.colours[0] = rgba(0, 0, 0, 255);
    g.colours[1] = rgba(255, 255, 255, 255);
    g.ratios[0] = 0;
    g.ratios[1] = 255;
    g.makePalette(ramp);
    for (int j = 0; j < 256; ++j)
        ASSERT_TRUE(ramp[j * 4] == j && ramp[j * 4 + 1] == j && ramp[j * 4 + 2] == j
            && ramp[j * 4 + 3] == 255)
            << j;
    // Red at 50 to half-transparent blue at 200: the ends held, the span between interpolated
    // per channel (truncating), alpha too.
    g.colours[0] = rgba(255, 0, 0, 255);
    g.colours[1] = rgba(0, 0, 255, 128);
    g.ratios[0] = 50;
    g.ratios[1] = 200;
    g.makePalette(ramp);
    for (int j = 0; j <= 50; ++j)
        ASSERT_EQ(std::vector<uint8_t>(ramp + j * 4, ramp + j * 4 + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}))
            << j;
    for (int j = 200; j < 256; ++j)
        ASSERT_EQ(std::vector<uint8_t>(ramp + j * 4, ramp + j * 4 + 4),
            (std::vector<uint8_t>{0, 0, 255, 128}))
            << j;
    // Half way (entry 125, t = 255 * 75 / 150 = 127): red 255 - 127, blue 127, alpha
    // 255 - 127 * 127 / 255.
    EXPECT_EQ(ramp[125 * 4], 128);
    EXPECT_EQ(ramp[125 * 4 + 2], 127);
    EXPECT_EQ(ramp[125 * 4 + 3], (255 * 255 + 127 * (128 - 255)) / 255);
    // One record: constant.
    g.count = 1;
    g.ratios[0] = 90;
    g.makePalette(ramp);
    for (int j = 0; j < 256; ++j)
        ASSERT_EQ(ramp[j * 4], 255) << j;
    // Opaque records in both interpolation modes against the software rasterizer's ramp of
    // the same records (its own interpolation over the ratios): at most 2 apart; in linear RGB
    // the table back to the display's colours magnifies the two interpolations' rounding near
    // black, up to 10 apart.
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        HNGradient soft{};
        soft.count = 3;
        soft.interpolationMode = mode;
        const HNColor records[3] = {{20, 200, 0, 255}, {255, 255, 255, 255}, {0, 40, 120, 255}};
        const uint8_t at[3] = {10, 128, 240};
        g.count = 3;
        g.interpolation = mode;
        for (int i = 0; i < 3; ++i) {
            soft.colours[i] = records[i];
            soft.ratios[i] = at[i];
            g.colours[i] = rgba(records[i].red, records[i].green, records[i].blue, 255);
            g.ratios[i] = at[i];
        }
        HNGradientRamp reference;
        HNGradient_buildRamp(&soft, &reference);
        g.makePalette(ramp);
        int worst = 0;
        for (int j = 0; j < 256; ++j)
            for (int k = 0; k < 4; ++k)
                worst = std::max(
                    worst, std::abs(int(ramp[j * 4 + k]) - int(reference.entries[j][k])));
        EXPECT_LE(worst, mode == 0 ? 2 : 10);
    }
}

TEST_F(GLTextureTypesTest, EqualGradientsShareOneCachedRampTexture)
{
    const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
    auto make = [&](VZGLShapeGradient& g, uint8_t spread) {
        g.raster = raster();
        g.count = 2;
        g.colours[0] = black;
        g.colours[1] = white;
        g.ratios[1] = 255;
        g.spreadMode = spread;
        // The gradient square (+-819.2 pixels) onto x 0..100: gx = (x - 50) x 16.384.
        g.matrix = YLMatrix{1073742, 0, 0, 1073742, -53687091, -53687091};
    };
    float square[8] = {0, 0, 100, 0, 100, 100, 0, 100};
    auto* a = new VZGLShapeGradient;
    make(*a, 0);
    a->makeLinearTexture(square, 4);
    ASSERT_NE(a->texture, 0u);
    ASSERT_NE(a->texCoords, nullptr);
    const float linear[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(a->texCoords[i], linear[i], 1e-4) << i;
    // The ramp uploaded: grey levels across.
    const Bytes ramp = readTexture(a->texture, 256, 1);
    ASSERT_EQ(ramp.size(), 1024u);
    EXPECT_EQ(ramp[100 * 4], 100);
    EXPECT_EQ(ramp[100 * 4 + 3], 255);

    // Another spread mode, radial: the same texture; coordinates in -1..1.
    auto* b = new VZGLShapeGradient;
    make(*b, 1);
    b->type = kVZGLGradientLinear;
    float interleaved[16] = {0, 0, 9, 9, 100, 0, 9, 9, 100, 100, 9, 9, 0, 100, 9, 9};
    b->interleavedTexCoords = true;
    b->makeRadialTexture(interleaved, 4);
    EXPECT_EQ(b->texture, a->texture);
    EXPECT_EQ(b->texCoords, nullptr);
    const float radial[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(interleaved[i * 4 + 2], radial[i * 2], 1e-4) << i;
        EXPECT_NEAR(interleaved[i * 4 + 3], radial[i * 2 + 1], 1e-4) << i;
    }
    // Two vertices or fewer: nothing.
    VZGLShapeGradient c;
    make(c, 0);
    c.colours[1] = 0xFF0000FFu;
    c.makeLinearTexture(square, 2);
    EXPECT_EQ(c.texture, 0u);

    // The texture lives while a gradient holds it.
    const GLuint shared = a->texture;
    delete a;
    EXPECT_TRUE(glIsTexture(shared));
    delete b;
    EXPECT_FALSE(glIsTexture(shared));
    EXPECT_EQ(raster()->glGradientTextures, nullptr);

    // Given up with the context: the cache goes, a gradient still naming its ramp finds none.
    auto* d = new VZGLShapeGradient;
    make(*d, 0);
    d->makeLinearTexture(square, 4);
    ASSERT_NE(raster()->glGradientTextures, nullptr);
    ASSERT_EQ(HNRaster_EGLTerm(raster(), 0, 0), 1);
    EXPECT_EQ(raster()->glGradientTextures, nullptr);
    delete d;
}

TEST_F(GLTextureTypesTest, JpegWithAlphaIsDecodedStraightIntoTheTexture)
{
    // The 8 x 8 JPEG with a plane of alphas 0, 128, 255 and 40: each colour c of the picture
    // (the software decoder's, under an opaque plane) becomes min(c x 256 / a, 255) at alpha
    // a, 0 where transparent.
    std::ifstream file(HN_IMAGE_SEEDS "/small.jpg", std::ios::binary);
    const Bytes jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 100u);
    auto withPlane = [&](const Bytes& plane) {
        Bytes data = jpeg;
        const Bytes packed = deflate(plane);
        data.insert(data.end(), packed.begin(), packed.end());
        return data;
    };
    const uint8_t alphas[4] = {0, 128, 255, 40};
    Bytes plane(64);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = alphas[i % 4];
    YLElementBitmap* opaque
        = element(kHNBitmapTypeJPEGAlpha, withPlane(Bytes(64, 255)), uint32_t(jpeg.size()), 8, 8);
    opaque->decode(player);
    const HNDecodedBitmap& colours = opaque->pixels.decoded;
    ASSERT_NE(colours.decodedData, nullptr);
    YLElementBitmap* e
        = element(kHNBitmapTypeJPEGAlpha, withPlane(plane), uint32_t(jpeg.size()), 8, 8);
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 1, raster()), 1);
    EXPECT_EQ(e->pixels.decoded.decodedData, nullptr);
    const Bytes gl = readTexture(e->textureIDPaddedImage, 8, 8);
    ASSERT_EQ(gl.size(), 8u * 8 * 4);
    for (int i = 0; i < 64; ++i) {
        const uint32_t a = plane[size_t(i)];
        EXPECT_EQ(gl[size_t(i) * 4 + 3], a) << i;
        for (int k = 0; k < 3; ++k) {
            const uint32_t c = colours.decodedData[size_t(i / 8) * colours.rowBytes
                + size_t(i % 8) * 4 + size_t(k)];
            const uint32_t want = a == 0 ? 0 : std::min(255u, c * 256 / a);
            EXPECT_EQ(gl[size_t(i) * 4 + size_t(k)], want) << i << " " << k;
        }
    }
    // A plane one byte short or one byte long is not this bitmap's: no texture.
    for (const size_t size : {63u, 65u}) {
        YLElementBitmap* bad = element(
            kHNBitmapTypeJPEGAlpha, withPlane(Bytes(size, 255)), uint32_t(jpeg.size()), 8, 8);
        EXPECT_EQ(HNGLBitmap_decodeGL(bad, 1, raster()), 0) << size;
        EXPECT_EQ(bad->textureIDPaddedImage, 0u);
    }
}

TEST_F(GLTextureTypesTest, LosslessStreamsGiveExactlyTheirPixelsAndOpaqueOnesStayOpaque)
{
    // An opaque 32-bit image (its fourth bytes 0, padding) of 40 x 10 under a limit of 16:
    // resampled, still opaque.
    Bytes padded;
    for (int i = 0; i < 40 * 10; ++i)
        padded.insert(padded.end(), {0, 30, 160, 90});
    YLElementBitmap* e = element(kHNBitmapTypeLossless, deflate(padded), 5u << 8, 40, 10);
    player->core->display.maxTextureSize = 16;
    ASSERT_EQ(HNGLBitmap_decodeGL(e, 0, raster()), 1);
    ASSERT_EQ(e->textureBytesPerPixel, 4u);
    const uint8_t* p = e->pixels.decoded.decodedData;
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < 16u * 10; ++i)
        EXPECT_TRUE(
            p[i * 4] == 30 && p[i * 4 + 1] == 160 && p[i * 4 + 2] == 90 && p[i * 4 + 3] == 255)
            << i;
    player->core->display.maxTextureSize = 2048;
    // Streams one byte short or long of the format's size give no texture.
    for (const size_t size : {size_t(4 * 4 * 4 - 1), size_t(4 * 4 * 4 + 1)}) {
        YLElementBitmap* bad
            = element(kHNBitmapTypeLosslessAlpha, deflate(Bytes(size, 255)), 5u << 8, 4, 4);
        EXPECT_EQ(HNGLBitmap_decodeGL(bad, 1, raster()), 0) << size;
        EXPECT_EQ(bad->textureIDPaddedImage, 0u);
    }
}
