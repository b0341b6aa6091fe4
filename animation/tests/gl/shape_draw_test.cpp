// Shapes drawn by the GL path on Mesa's headless EGL against the software renderer's frame of
// the same content: solid, gradient and bitmap fills, holes, self-intersections, curves,
// strokes of every join and cap, morph shapes at several ratios and drawing-API content. The
// two renderers differ at edges (coverage anti-aliasing against none, bitmap smoothing at
// other phases), so a pixel of one frame matches when each channel lies within a tolerance of
// that channel's range over the 3 x 3 pixels about the same place in the other frame, and a
// frame matches when no more than a stated share of its pixels fail that in either direction;
// a frame that does not match leaves both frames and their difference as PNG files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <string>

#include "HNDrawCmdSet.h"
#include "HNGLDrawCmdSet.h"
#include "HNScript.h"
#include "VZGLShape.h"
#include "gl_host.h"
#include "raster/png_io.h"

using namespace gl_host;
using swfw::BitWriter;
using swfw::Bytes;
using swfw::ByteWriter;

namespace {

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr int kW = 96, kH = 72;
// The per-channel tolerance of a pixel against its neighbourhood in the other frame, and the
// share of pixels of a matching frame that may exceed it.
constexpr int kChannelTolerance = 40;
constexpr double kShare = 0.01;

std::vector<uint8_t> softwarePixels;

void softwareCanvas(void*, HNCanvas* canvas)
{
    canvas->width = kW;
    canvas->height = kH;
    canvas->pixels = softwarePixels.data();
    canvas->stride = kW * 4;
    canvas->pixelFormat = kHNPixelFormatA8R8G8B8;
}

// ---- shape records ----

struct Records {
    BitWriter b;
    uint32_t fillBits = 2, lineBits = 2;
    void style(int fill0, int fill1, int line, bool move = false, int32_t x = 0, int32_t y = 0)
    {
        b.put(1, 0);
        b.put(
            5, (move ? 1 : 0) | (fill0 >= 0 ? 2 : 0) | (fill1 >= 0 ? 4 : 0) | (line >= 0 ? 8 : 0));
        if (move) {
            b.put(5, 17);
            b.put(17, x);
            b.put(17, y);
        }
        if (fill0 >= 0)
            b.put(fillBits, fill0);
        if (fill1 >= 0)
            b.put(fillBits, fill1);
        if (line >= 0)
            b.put(lineBits, line);
    }
    void moveTo(int32_t x, int32_t y) { style(-1, -1, -1, true, x, y); }
    void lineBy(int32_t dx, int32_t dy)
    {
        b.put(1, 1);
        b.put(1, 1);
        b.put(4, 15);
        b.put(1, 1);
        b.put(17, dx);
        b.put(17, dy);
    }
    void curveBy(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
    {
        b.put(1, 1);
        b.put(1, 0);
        b.put(4, 15);
        b.put(17, cx);
        b.put(17, cy);
        b.put(17, ax);
        b.put(17, ay);
    }
    // A closed polygon through the points (twips), from the first.
    void polygon(std::initializer_list<std::pair<int32_t, int32_t>> pts)
    {
        auto it = pts.begin();
        int32_t x = it->first, y = it->second;
        const int32_t x0 = x, y0 = y;
        for (++it; it != pts.end(); ++it) {
            lineBy(it->first - x, it->second - y);
            x = it->first;
            y = it->second;
        }
        lineBy(x0 - x, y0 - y);
    }
    Bytes finish()
    {
        b.put(6, 0);
        return b.finish();
    }
};

Bytes solidFill(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return Bytes{0x00, r, g, b, a};
}

// A matrix record with scale (16.16) and translation (twips).
Bytes matrix(int32_t sx, int32_t sy, int32_t tx, int32_t ty, int32_t r0 = 0, int32_t r1 = 0)
{
    BitWriter b;
    b.put(1, 1);
    b.put(5, 24);
    b.put(24, sx);
    b.put(24, sy);
    b.put(1, (r0 != 0 || r1 != 0) ? 1 : 0);
    if (r0 != 0 || r1 != 0) {
        b.put(5, 24);
        b.put(24, r0);
        b.put(24, r1);
    }
    b.put(5, 17);
    b.put(17, tx);
    b.put(17, ty);
    return b.finish();
}

Bytes gradientFill(uint8_t type, const Bytes& m, uint8_t header,
    std::initializer_list<std::pair<uint8_t, uint32_t>> stops, int16_t focal = 0)
{
    ByteWriter w;
    w.u8(type).raw(m).u8(header);
    for (const auto& [ratio, rgba] : stops)
        w.u8(ratio).u8(rgba >> 24).u8((rgba >> 16) & 255).u8((rgba >> 8) & 255).u8(rgba & 255);
    if (type == 0x13)
        w.u16(uint16_t(focal));
    return w.bytes;
}

// DefineShape3 (RGBA) or DefineShape4 (line styles 2) with its styles and records.
Bytes defineShape(uint16_t id, int version, const std::vector<Bytes>& fills,
    const std::vector<Bytes>& lines, Records& r)
{
    ByteWriter w;
    w.u16(id).raw(swfw::rect(0, kW * 20, 0, kH * 20));
    if (version == 4)
        w.raw(swfw::rect(0, kW * 20, 0, kH * 20)).u8(0);
    w.u8(uint8_t(fills.size()));
    for (const Bytes& f : fills)
        w.raw(f);
    w.u8(uint8_t(lines.size()));
    for (const Bytes& l : lines)
        w.raw(l);
    w.u8(uint8_t(r.fillBits << 4 | r.lineBits));
    w.raw(r.finish());
    return swfw::tag(version == 4 ? 83 : 32, w.bytes, true);
}

// A 2 x 2 checker bitmap of four colours, `side` pixels a square (DefineBitsLossless2).
Bytes defineChecker(uint16_t id, int side)
{
    const uint32_t colours[4] = {0xFFE02020, 0xFF20E020, 0xFF2020E0, 0xFFE0E020};
    ByteWriter px;
    for (int y = 0; y < 2 * side; ++y)
        for (int x = 0; x < 2 * side; ++x) {
            const uint32_t c = colours[(y / side) * 2 + (x / side)];
            px.u8(c >> 24).u8((c >> 16) & 255).u8((c >> 8) & 255).u8(c & 255);
        }
    ByteWriter w;
    w.u16(id).u8(5).u16(uint16_t(2 * side)).u16(uint16_t(2 * side));
    w.raw(swfw::zlibCompress(px.bytes));
    return swfw::tag(36, w.bytes, true);
}

Bytes place(uint16_t id, uint16_t depth, int32_t ratio = -1)
{
    ByteWriter w;
    w.u8(0x02 | (ratio >= 0 ? 0x10 : 0)).u16(depth).u16(id);
    if (ratio >= 0)
        w.u16(uint16_t(ratio));
    return swfw::tag(26, w.bytes);
}

// A placement with a colour transform that only adds (red, green, blue; alpha 0).
Bytes placeAdding(uint16_t id, uint16_t depth, int32_t r, int32_t g, int32_t b)
{
    BitWriter c;
    c.put(1, 1); // add terms
    c.put(1, 0); // no multiply terms
    c.put(4, 10);
    for (int32_t v : {r, g, b, 0})
        c.put(10, v);
    ByteWriter w;
    w.u8(0x02 | 0x08).u16(depth).u16(id).raw(c.finish());
    return swfw::tag(26, w.bytes);
}

// A mask layer: the shape clips the layers up to `clipDepth`.
Bytes placeMask(uint16_t id, uint16_t depth, uint16_t clipDepth)
{
    ByteWriter w;
    w.u8(0x02 | 0x40).u16(depth).u16(id).u16(clipDepth);
    return swfw::tag(26, w.bytes);
}

// ---- comparing frames ----

struct Frame {
    std::vector<uint8_t> rgba; // top row first
    int at(int x, int y, int c) const
    {
        x = std::clamp(x, 0, kW - 1);
        y = std::clamp(y, 0, kH - 1);
        return rgba[(size_t(y) * kW + size_t(x)) * 4 + size_t(c)];
    }
};

// A channel of `a` at (x, y) lies within the tolerance of the range of that channel over the
// 3 x 3 pixels about (x, y) in `b`: an edge pixel's partial coverage falls between the colours
// on either side of the edge in the other frame.
bool withinNeighbours(const Frame& a, const Frame& b, int x, int y)
{
    for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                lo = std::min(lo, b.at(x + dx, y + dy, c));
                hi = std::max(hi, b.at(x + dx, y + dy, c));
            }
        const int v = a.at(x, y, c);
        if (v < lo - kChannelTolerance || v > hi + kChannelTolerance)
            return false;
    }
    return true;
}

bool differs(const Frame& sw, const Frame& gl, int x, int y)
{
    return !withinNeighbours(sw, gl, x, y) || !withinNeighbours(gl, sw, x, y);
}

void saveDiff(const std::string& name, const Frame& sw, const Frame& gl)
{
    std::filesystem::create_directories(HN_GOLDEN_OUT);
    std::vector<uint8_t> diff(sw.rgba.size());
    for (size_t i = 0; i < diff.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(sw.rgba[i + c]) - int(gl.rgba[i + c])));
        const int x = int(i / 4) % kW, y = int(i / 4) / kW;
        diff[i] = uint8_t(std::min(255, worst * 4));
        diff[i + 1] = diff[i + 2] = differs(sw, gl, x, y) ? 255 : 0;
        diff[i + 3] = 255;
    }
    const std::string base = std::string(HN_GOLDEN_OUT) + "/shape-" + name;
    (void)writePng(base + "-software.png", kW, kH, sw.rgba);
    (void)writePng(base + "-gl.png", kW, kH, gl.rgba);
    (void)writePng(base + "-diff.png", kW, kH, diff);
}

class GLShapeDraw : public PlaybackTest {
protected:
    // Runs on the opened movie before its frames are drawn, and between the software and
    // the GL frame.
    std::function<void(HNPlayer*)> prepare, beforeGL, afterGLUp;

    void TearDown() override
    {
        if (player != nullptr) {
            hn_player_delete(player);
            player = nullptr;
        }
        PlaybackTest::TearDown();
    }

    // The movie's first frame drawn by the software renderer and then on the GL surface.
    ::testing::AssertionResult drawBoth(const Bytes& movie, Frame* sw, Frame* gl)
    {
        GLHost::get() = GLHost{};
        GLHost::get().width = kW;
        GLHost::get().height = kH;
        softwarePixels.assign(size_t(kW) * kH * 4, 0);
        if (open(movie) != 0 || step(0) != 0)
            return ::testing::AssertionFailure() << "the movie did not open";
        if (prepare)
            prepare(player);
        player->host.canvas.get = softwareCanvas;
        if (hn_player_reset_canvas(player) != 0)
            return ::testing::AssertionFailure() << "no software canvas";
        YLDisplay& d = player->core->display;
        d.backgroundRed = d.backgroundGreen = d.backgroundBlue = 255;
        d.redrawAll = 1;
        if (vzCore_draw(player) != 0)
            return ::testing::AssertionFailure() << "the software frame failed";
        sw->rgba.resize(softwarePixels.size());
        for (size_t i = 0; i < softwarePixels.size(); i += 4) {
            sw->rgba[i] = softwarePixels[i + 2];
            sw->rgba[i + 1] = softwarePixels[i + 1];
            sw->rgba[i + 2] = softwarePixels[i];
            sw->rgba[i + 3] = 255;
        }
        if (beforeGL)
            beforeGL(player);
        installHostEGL(player);
        (void)callExt(player, "setRenderer", {1});
        if (GLHost::get().initialised != 1)
            return ::testing::AssertionFailure()
                << "EGL (Mesa, package libegl-mesa0) refused: " << GLHost::get().error;
        if (afterGLUp)
            afterGLUp(player);
        d.redrawAll = 1;
        if (vzCore_draw(player) != 0 || GLHost::get().swaps == 0)
            return ::testing::AssertionFailure() << "the GL frame failed";
        const std::vector<uint8_t>& shown = GLHost::get().shown;
        gl->rgba.resize(shown.size());
        for (int y = 0; y < kH; ++y)
            std::copy_n(shown.begin() + ptrdiff_t(size_t(kH - 1 - y) * kW * 4), size_t(kW) * 4,
                gl->rgba.begin() + ptrdiff_t(size_t(y) * kW * 4));
        for (size_t i = 3; i < gl->rgba.size(); i += 4)
            gl->rgba[i] = 255;
        return ::testing::AssertionSuccess();
    }

    // `inspect` looks at the player after both frames, before it goes.
    ::testing::AssertionResult matches(const std::string& name, const Bytes& movie,
        const std::function<void(HNPlayer*)>& inspect = {}, double allowed = kShare)
    {
        Frame sw, gl;
        if (auto r = drawBoth(movie, &sw, &gl); !r)
            return r;
        int differing = 0, inked = 0;
        for (size_t i = 0; i < sw.rgba.size(); i += 4) {
            differing += differs(sw, gl, int(i / 4) % kW, int(i / 4) / kW) ? 1 : 0;
            inked += (sw.rgba[i] != 255 || sw.rgba[i + 1] != 255 || sw.rgba[i + 2] != 255) ? 1 : 0;
        }
        const double share = double(differing) / double(kW * kH);
        if (inspect)
            inspect(player);
        RecordProperty(name, std::to_string(differing));
        // HN_SHAPE_SHARES=1 reports every frame's figures and keeps its images.
        if (std::getenv("HN_SHAPE_SHARES") != nullptr) {
            std::printf("%s: %d differing, %d inked\n", name.c_str(), differing, inked);
            saveDiff(name, sw, gl);
        }
        hn_player_delete(player);
        player = vzCore_new(1u << 20, &host, host.table());
        if (inked < 50 || share > allowed) {
            saveDiff(name, sw, gl);
            return ::testing::AssertionFailure()
                << name << ": " << differing << " of " << kW * kH << " pixels differ ("
                << share * 100 << "%), " << inked << " inked by software; frames in "
                << HN_GOLDEN_OUT;
        }
        return ::testing::AssertionSuccess();
    }
};

Bytes movieOf(std::initializer_list<Bytes> tags)
{
    swfw::Movie m;
    m.version = 8;
    m.width = kW * 20;
    m.height = kH * 20;
    for (const Bytes& t : tags)
        m.add(t);
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

constexpr int32_t T = 20; // twips a pixel

Bytes squareShape(bool useFill0)
{
    Records r;
    r.style(useFill0 ? 1 : -1, useFill0 ? -1 : 1, -1, true, 10 * T, 10 * T);
    if (useFill0)
        r.polygon({{10 * T, 10 * T}, {10 * T, 60 * T}, {80 * T, 60 * T}, {80 * T, 10 * T}});
    else
        r.polygon({{10 * T, 10 * T}, {80 * T, 10 * T}, {80 * T, 60 * T}, {10 * T, 60 * T}});
    return defineShape(1, 3, {solidFill(200, 40, 40)}, {}, r);
}

TEST_F(GLShapeDraw, FillsMatchTheSoftwareFrame)
{
    struct Case {
        std::string name;
        std::function<Bytes()> shape;
    } cases[] = {
        {"solid-fill1", [] { return squareShape(false); }},
        {"solid-fill0", [] { return squareShape(true); }},
        {"hole",
            [] {
                Records r;
                r.style(-1, 1, -1, true, 8 * T, 8 * T);
                r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
                r.moveTo(30 * T, 24 * T);
                r.polygon({{30 * T, 24 * T}, {66 * T, 24 * T}, {66 * T, 48 * T}, {30 * T, 48 * T}});
                return defineShape(1, 3, {solidFill(30, 90, 200)}, {}, r);
            }},
        {"self-intersection",
            [] {
                Records r;
                r.style(-1, 1, -1, true, 10 * T, 10 * T);
                r.polygon({{10 * T, 10 * T}, {86 * T, 62 * T}, {86 * T, 10 * T}, {10 * T, 62 * T}});
                return defineShape(1, 3, {solidFill(20, 160, 60)}, {}, r);
            }},
        {"curves",
            [] {
                Records r;
                r.style(-1, 1, -1, true, 48 * T, 6 * T);
                r.curveBy(30 * T, 0, 0, 30 * T);
                r.curveBy(0, 30 * T, -30 * T, 0);
                r.curveBy(-30 * T, 0, 0, -30 * T);
                r.curveBy(0, -30 * T, 30 * T, 0);
                return defineShape(1, 3, {solidFill(120, 30, 160, 200)}, {}, r);
            }},
        {"linear-gradient",
            [] {
                Records r;
                r.style(-1, 1, -1, true, 8 * T, 8 * T);
                r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
                // The gradient square (-16384..16384 twips) scaled onto 80 pixels.
                const int32_t s = int32_t(80.0 * T / 32768.0 * 65536.0);
                return defineShape(1, 3,
                    {gradientFill(0x10, matrix(s, s, 48 * T, 36 * T), 0x02,
                        {{0, 0xFF0000FF}, {255, 0x0000FFFF}})},
                    {}, r);
            }},
        {"radial-gradient",
            [] {
                Records r;
                r.style(-1, 1, -1, true, 8 * T, 8 * T);
                r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
                const int32_t s = int32_t(60.0 * T / 32768.0 * 65536.0);
                return defineShape(1, 3,
                    {gradientFill(0x12, matrix(s, s, 48 * T, 36 * T), 0x03,
                        {{0, 0xFFFFFFFF}, {128, 0x20A020FF}, {255, 0x202080FF}})},
                    {}, r);
            }},
        {"second-style-block",
            [] {
                // Fill 1 of the second block is the shape's third fill.
                Records r;
                r.style(-1, 1, -1, true, 6 * T, 6 * T);
                r.polygon({{6 * T, 6 * T}, {40 * T, 6 * T}, {40 * T, 40 * T}, {6 * T, 40 * T}});
                r.b.put(1, 0);
                r.b.put(5, 0x10);
                Bytes first = r.b.finish();
                ByteWriter second;
                second.u8(1).raw(solidFill(40, 40, 220)).u8(0).u8(0x20);
                Records q;
                q.style(-1, 1, -1, true, 50 * T, 30 * T);
                q.polygon({{50 * T, 30 * T}, {90 * T, 30 * T}, {90 * T, 66 * T}, {50 * T, 66 * T}});
                ByteWriter w;
                w.u16(1).raw(swfw::rect(0, kW * 20, 0, kH * 20));
                w.u8(2).raw(solidFill(220, 40, 40)).raw(solidFill(40, 200, 40)).u8(0).u8(0x20);
                w.raw(first).raw(second.bytes).raw(q.finish());
                return swfw::tag(32, w.bytes, true);
            }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(matches(c.name, movieOf({c.shape(), place(1, 1)})));
}

Bytes linearGradientShape(uint8_t header)
{
    Records r;
    r.style(-1, 1, -1, true, 8 * T, 8 * T);
    r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
    // The gradient square scaled onto 30 pixels in the middle: the spread mode paints the rest.
    const int32_t s = int32_t(30.0 * T / 32768.0 * 65536.0);
    return defineShape(1, 4,
        {gradientFill(
            0x10, matrix(s, s, 48 * T, 36 * T), header, {{0, 0xA02020FF}, {255, 0x2020C8FF}})},
        {}, r);
}

// A bitmap fill over a polygon: a 16 x 16 checker scaled 3 times from (20, 12), clipped (0x41)
// or repeating (0x40).
Bytes bitmapShape(
    std::initializer_list<std::pair<int32_t, int32_t>> pts, uint8_t type = 0x41, int32_t scale = 3)
{
    Records r;
    r.style(-1, 1, -1, true, pts.begin()->first, pts.begin()->second);
    r.polygon(pts);
    ByteWriter f;
    f.u8(type).u16(2).raw(matrix(scale * T * 65536, scale * T * 65536, 20 * T, 12 * T));
    return defineChecker(2, 8) + defineShape(1, 3, {f.bytes}, {}, r);
}

VZGLShapeBitmap* firstBitmapFill(HNPlayer* player)
{
    YLContentFlash* c = static_cast<YLContentFlash*>(player->core->mainContent);
    auto* shape = static_cast<YLElementShape*>(c->dictionary.getElement(1));
    if (shape->glSet == nullptr)
        return nullptr;
    for (VZGLShape* s = shape->glSet->order.head; s != nullptr; s = s->next)
        if (s->kind == VZGLShape::kBitmap)
            return static_cast<VZGLShapeBitmap*>(s);
    return nullptr;
}

// A rectangle whose bitmap maps exactly onto it is drawn as the bitmap itself; a corner cut
// off, or the rectangle turned against its bitmap, makes it a textured triangle fill, which
// clamps while its coordinates stay on the bitmap and repeats once one leaves it.
TEST_F(GLShapeDraw, BitmapFillsDrawAsTheBitmapOnlyOverItsRectangle)
{
    struct Case {
        const char* name;
        Bytes shape;
        uint8_t whole, repeat;
    } cases[] = {
        {"bitmap-whole",
            bitmapShape({{20 * T, 12 * T}, {68 * T, 12 * T}, {68 * T, 60 * T}, {20 * T, 60 * T}}),
            1, 0},
        {"bitmap-cut-corner",
            bitmapShape({{20 * T, 12 * T}, {68 * T, 12 * T}, {68 * T, 40 * T}, {48 * T, 60 * T},
                {20 * T, 60 * T}}),
            0, 0},
        {"bitmap-turned",
            bitmapShape({{44 * T, 12 * T}, {68 * T, 36 * T}, {44 * T, 60 * T}, {20 * T, 36 * T}}),
            0, 0},
        {"bitmap-tiled",
            bitmapShape(
                {{8 * T, 6 * T}, {88 * T, 6 * T}, {88 * T, 66 * T}, {8 * T, 6 * T + 1}}, 0x40),
            0, 1},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(matches(c.name, movieOf({c.shape, place(1, 1)}), [&](HNPlayer* p) {
            VZGLShapeBitmap* b = firstBitmapFill(p);
            ASSERT_NE(b, nullptr) << c.name;
            EXPECT_EQ(b->wholeBitmap, c.whole) << c.name;
            EXPECT_EQ(b->repeat, c.repeat) << c.name;
        }));
}

// A bitmap larger than the texture limit is drawn from its texture clamped to the limit: the
// 16 x 16 checker resampled to 8 x 8 still covers the whole fill, each square in its colour
// (its edges blur over more pixels than the software frame's, so only the squares' middles
// are compared).
TEST_F(GLShapeDraw, BitmapFillsOverTheTextureLimitDrawFromTheClampedTexture)
{
    afterGLUp = [](HNPlayer* p) { p->core->display.maxTextureSize = 8; };
    Frame sw, gl;
    ASSERT_TRUE(drawBoth(movieOf({bitmapShape({{20 * T, 12 * T}, {68 * T, 12 * T}, {68 * T, 40 * T},
                                      {48 * T, 60 * T}, {20 * T, 60 * T}}),
                             place(1, 1)}),
        &sw, &gl));
    afterGLUp = nullptr;
    const struct {
        int x, y;
        uint32_t rgb;
    } squares[] = {{32, 24, 0xE02020}, {56, 24, 0x20E020}, {32, 48, 0x2020E0}, {56, 48, 0xE0E020}};
    for (const auto& q : squares)
        for (int c = 0; c < 3; ++c) {
            const int want = int(q.rgb >> (16 - 8 * c)) & 255;
            EXPECT_NEAR(gl.at(q.x, q.y, c), want, 24) << q.x << "," << q.y;
            EXPECT_NEAR(sw.at(q.x, q.y, c), want, 24) << q.x << "," << q.y;
        }
    VZGLShapeBitmap* b = firstBitmapFill(player);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->bitmap, nullptr);
    EXPECT_NE(b->bitmap->textureIDPaddedImage, 0u);
}

// Gradient spread modes (pad, reflect, repeat), colour transforms that only add on solid,
// gradient and bitmap fills, and a mask whose line adds nothing to the mask.
TEST_F(GLShapeDraw, SpreadModesColourTransformsAndMasksMatchTheSoftwareFrame)
{
    for (uint8_t spread : {0, 1, 2})
        EXPECT_TRUE(matches("spread-" + std::to_string(spread),
            movieOf({linearGradientShape(uint8_t(spread << 6 | 0x02)), place(1, 1)})));
    // 80 on red: no channel of these fills goes past 255, where the software renderer clamps
    // the gradient's records and GL the sampled colour.
    const Bytes adding = placeAdding(1, 1, 80, 0, 0);
    EXPECT_TRUE(matches("solid-adding-red", movieOf({squareShape(false), adding})));
    EXPECT_TRUE(matches("gradient-adding-red", movieOf({linearGradientShape(0x02), adding})));
    EXPECT_TRUE(matches("bitmap-adding-red",
        movieOf({bitmapShape({{20 * T, 12 * T}, {68 * T, 12 * T}, {68 * T, 40 * T},
                     {48 * T, 60 * T}, {20 * T, 60 * T}}),
            adding}),
        {}));

    // The mask: a square fill and a thick diagonal line; the masked layer fills the stage.
    Records m;
    m.style(-1, 1, -1, true, 20 * T, 20 * T);
    m.polygon({{20 * T, 20 * T}, {50 * T, 20 * T}, {50 * T, 50 * T}, {20 * T, 50 * T}});
    m.style(-1, 0, 1, true, 4 * T, 68 * T);
    m.lineBy(88 * T, -64 * T);
    ByteWriter l;
    l.u16(8 * T).u8(0).u8(0).u8(0).u8(255);
    Records full;
    full.style(-1, 1, -1, true, 0, 0);
    full.polygon({{0, 0}, {kW * T, 0}, {kW * T, kH * T}, {0, kH * T}});
    Bytes masked = defineShape(2, 3, {solidFill(230, 30, 30)}, {}, full);
    EXPECT_TRUE(matches("mask-ignores-lines",
        movieOf({defineShape(1, 3, {solidFill(0, 0, 0)}, {l.bytes}, m), masked, placeMask(1, 1, 3),
            place(2, 2)})));
}

// A gradient's colour is the ramp entry its place looks up, as the software fills take it: a
// ramp that steps from red to blue between two entries shows only those two colours in both
// frames (a mixing sample would give the pixels over the step a blend), in a linear and a
// radial gradient, in a fill and in a stroke's gradient fill.
TEST_F(GLShapeDraw, GradientsShowTheirRampEntriesUnmixed)
{
    const int32_t s = int32_t(80.0 * T / 32768.0 * 65536.0);
    const Bytes linear = gradientFill(0x10, matrix(s, s, 48 * T, 36 * T), 0x04,
        {{0, 0xFF0000FF}, {127, 0xFF0000FF}, {128, 0x0000FFFF}, {255, 0x0000FFFF}});
    const Bytes radial = gradientFill(0x12, matrix(s, s, 48 * T, 36 * T), 0x04,
        {{0, 0xFF0000FF}, {127, 0xFF0000FF}, {128, 0x0000FFFF}, {255, 0x0000FFFF}});
    auto filled = [&](const Bytes& fill) {
        Records r;
        r.style(-1, 1, -1, true, 8 * T, 8 * T);
        r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
        return defineShape(1, 3, {fill}, {}, r);
    };
    auto stroked = [&](const Bytes& fill) {
        // A line style 2 of 12 pixels whose fill is the gradient, across the step.
        ByteWriter l;
        l.u16(12 * T).u16(0x0008).raw(fill);
        Records r;
        r.style(-1, 0, 1, true, 10 * T, 36 * T);
        r.lineBy(76 * T, 0);
        return defineShape(1, 4, {}, {l.bytes}, r);
    };
    struct Case {
        const char* name;
        Bytes shape;
    } cases[] = {{"linear-fill", filled(linear)}, {"radial-fill", filled(radial)},
        {"linear-stroke", stroked(linear)}};
    for (const Case& c : cases) {
        Frame sw, gl;
        ASSERT_TRUE(drawBoth(movieOf({c.shape, place(1, 1)}), &sw, &gl)) << c.name;
        // Inside the shapes (a pixel in from their edges), every pixel of either frame is one
        // of the two entries, and both show.
        for (const Frame* f : {&sw, &gl}) {
            int red = 0, blue = 0, other = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    bool inside = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            inside = inside
                                && !(f->at(x + dx, y + dy, 0) == 255
                                    && f->at(x + dx, y + dy, 1) == 255
                                    && f->at(x + dx, y + dy, 2) == 255);
                    if (!inside)
                        continue;
                    const int r = f->at(x, y, 0), g = f->at(x, y, 1), b = f->at(x, y, 2);
                    red += r == 255 && g == 0 && b == 0;
                    blue += r == 0 && g == 0 && b == 255;
                    other += !(r == 255 && g == 0 && b == 0) && !(r == 0 && g == 0 && b == 255);
                }
            EXPECT_GT(red, 20) << c.name << (f == &gl ? " GL" : " software");
            EXPECT_GT(blue, 20) << c.name << (f == &gl ? " GL" : " software");
            EXPECT_EQ(other, 0) << c.name << (f == &gl ? " GL" : " software");
        }
        hn_player_delete(player);
        player = vzCore_new(1u << 20, &host, host.table());
    }
}

// Strokes of a zig-zag of width 6 pixels with each join and cap kind (line styles 2), and a
// plain line style of the first shape versions.
TEST_F(GLShapeDraw, StrokesOfEveryJoinAndCapMatchTheSoftwareFrame)
{
    struct Case {
        const char* name;
        uint16_t flags; // joins: 0 round, 0x10 bevel, 0x20 miter; start caps 0x40 none,
                        // 0x80 square; end caps 0x100 none, 0x200 square
    } cases[] = {
        {"round-join-round-cap", 0x0000},
        {"bevel-join-no-cap", 0x0010 | 0x0040 | 0x0100},
        {"miter-join-square-cap", 0x0020 | 0x0080 | 0x0200},
    };
    for (const Case& c : cases) {
        Records r;
        r.style(-1, -1, 1, true, 14 * T, 56 * T);
        r.lineBy(20 * T, -40 * T);
        r.lineBy(20 * T, 40 * T);
        r.lineBy(20 * T, -40 * T);
        r.lineBy(14 * T, 20 * T);
        ByteWriter l;
        l.u16(6 * T).u16(c.flags);
        if (c.flags & 0x20)
            l.u16(0x0300);
        l.u8(40).u8(40).u8(160).u8(255);
        EXPECT_TRUE(matches(c.name, movieOf({defineShape(1, 4, {}, {l.bytes}, r), place(1, 1)})));
    }
}

// A square that becomes a wider curved shape: start, middle and end ratios.
TEST_F(GLShapeDraw, MorphShapesMatchTheSoftwareFrameAtSeveralRatios)
{
    Records s;
    s.style(-1, 1, -1, true, 20 * T, 16 * T);
    s.lineBy(30 * T, 0);
    s.lineBy(0, 30 * T);
    s.lineBy(-30 * T, 0);
    s.lineBy(0, -30 * T);
    Records e;
    e.fillBits = e.lineBits = 0;
    e.moveTo(6 * T, 6 * T);
    e.curveBy(40 * T, -10 * T, 40 * T, 10 * T);
    e.lineBy(0, 50 * T);
    e.curveBy(-40 * T, 10 * T, -40 * T, -10 * T);
    e.lineBy(0, -50 * T);
    const Bytes startBits = s.finish(), endBits = e.finish();
    ByteWriter body;
    body.u16(1).raw(swfw::rect(0, kW * 20, 0, kH * 20)).raw(swfw::rect(0, kW * 20, 0, kH * 20));
    ByteWriter styles;
    styles.u8(1).u8(0x00).u8(200).u8(60).u8(20).u8(255).u8(40).u8(60).u8(200).u8(255);
    styles.u8(0); // no lines
    styles.u8(uint8_t(s.fillBits << 4 | s.lineBits)).raw(startBits);
    body.u32(uint32_t(styles.bytes.size())).raw(styles.bytes);
    body.u8(0x00).raw(endBits); // the end edges' fill and line bits, then the edges
    const Bytes morph = swfw::tag(46, body.bytes, true);
    for (int32_t ratio : {0, 0x8000, 0xFFFF})
        EXPECT_TRUE(
            matches("morph-" + std::to_string(ratio), movieOf({morph, place(1, 1, ratio)})));
}

} // namespace

namespace {

// ---- drawing-API content ----

struct Draw {
    HNDrawCmdSet* s;
    void fill(uint32_t rgb, int32_t alpha = 100) { HNDrawCmdSet_addBeginFill(s, 1, alpha, rgb); }
    void line(int32_t width, uint32_t rgb, uint8_t caps = 1, uint8_t joints = 1)
    {
        HNDrawCmdSet_addLineStyle(s, 1, width, 100, rgb, 0, 1, caps, joints, 3);
    }
    void gradient(bool lineGradient, bool linear, const YLMatrix& m)
    {
        const uint32_t colours[2] = {0xC02020, 0x2020C0};
        int32_t alphas[2] = {100, 100};
        const int32_t ratios[2] = {0, 255};
        if (lineGradient)
            HNDrawCmdSet_addLineGradientStyle(
                s, 1, linear ? 1 : 0, 2, colours, alphas, ratios, &m, 0, 0, 0, 0);
        else
            HNDrawCmdSet_addBeginGradientFill(
                s, 1, linear ? 1 : 0, 2, colours, alphas, ratios, &m, 0, 0, 0, 0);
    }
    void moveTo(int32_t x, int32_t y) { HNDrawCmdSet_addMoveTo(s, x * T, y * T); }
    void lineTo(int32_t x, int32_t y) { HNDrawCmdSet_addLineTo(s, x * T, y * T); }
    void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y)
    {
        HNDrawCmdSet_addCurveTo(s, cx * T, cy * T, x * T, y * T);
    }
    void endFill() { HNDrawCmdSet_addEndFill(s); }
};

Bytes emptyMovie() { return movieOf({}); }

} // namespace

// What scripts draw into a clip, replayed on GL every frame: fills closed under their line,
// the pen's start when no moveTo came, gradient fills and line gradients, curves, and fills
// begun under one line style each drawn below their own copy of the line.
TEST_F(GLShapeDraw, DrawingApiContentMatchesTheSoftwareFrame)
{
    // The gradient square scaled onto 60 pixels about (48, 36); its translation in twips.
    const int32_t g = int32_t(60.0 * T / 32768.0 * 65536.0);
    const YLMatrix gm{g, 0, 0, g, 48 * T, 36 * T};
    struct Case {
        const char* name;
        // The commands of the GL frame, or of the software reference.
        std::function<void(Draw&, bool reference)> draw;
    } cases[] = {
        // The outline's closing segments, which the replay adds, are explicit lines in the
        // software reference.
        {"api-triangle-closed-by-line",
            [](Draw& d, bool reference) {
                d.line(4 * T, 0x2030A0);
                d.fill(0xD04040);
                d.moveTo(10, 10);
                d.lineTo(86, 10);
                d.lineTo(86, 62);
                if (reference)
                    d.lineTo(10, 10);
                d.endFill();
            }},
        {"api-fill-from-the-origin",
            [](Draw& d, bool reference) {
                d.line(3 * T, 0x203020);
                d.fill(0x40A040);
                d.lineTo(90, 20);
                d.lineTo(60, 70);
                if (reference)
                    d.lineTo(0, 0);
                d.endFill();
            }},
        {"api-gradient-and-curves",
            [&](Draw& d, bool) {
                d.gradient(false, false, gm);
                d.moveTo(48, 6);
                d.curveTo(80, 6, 80, 36);
                d.curveTo(80, 66, 48, 66);
                d.curveTo(16, 66, 16, 36);
                d.curveTo(16, 6, 48, 6);
                d.endFill();
            }},
        {"api-two-fills-under-one-line",
            [](Draw& d, bool) {
                d.line(5 * T, 0x101010, 1, 2);
                d.fill(0xE0A020);
                d.moveTo(8, 8);
                d.lineTo(58, 8);
                d.lineTo(58, 52);
                d.lineTo(8, 52);
                d.lineTo(8, 8);
                d.fill(0x20A0E0);
                d.moveTo(36, 24);
                d.lineTo(88, 24);
                d.lineTo(88, 64);
                d.lineTo(36, 64);
                d.lineTo(36, 24);
                d.endFill();
            }},
        {"api-line-gradient",
            [&](Draw& d, bool) {
                d.line(8 * T, 0x000000, 2, 3);
                d.gradient(true, true, gm);
                d.moveTo(10, 60);
                d.lineTo(30, 12);
                d.lineTo(60, 60);
                d.lineTo(86, 12);
            }},
    };
    for (const Case& c : cases) {
        prepare = [&](HNPlayer*) {
            Draw d{rootClip()->getDrawCmdSet()};
            ASSERT_NE(d.s, nullptr);
            c.draw(d, true);
        };
        beforeGL = [&](HNPlayer*) {
            Draw d{rootClip()->getDrawCmdSet()};
            HNDrawCmdSet_clear(d.s);
            c.draw(d, false);
        };
        EXPECT_TRUE(matches(c.name, emptyMovie()));
    }
    prepare = beforeGL = nullptr;
}

// What scripts drew into a clip with a scale-9 grid, the clip shown three times as wide and
// twice as high: a 10 x 10 pixel drawing with its grid inset 2 pixels on every side keeps its
// corners at 2 x 2 pixels while the edges and the centre stretch (columns 0-2, 2-8, 8-10 on
// 0-2, 2-28, 28-30; rows 0-2, 2-8, 8-10 on 0-2, 2-18, 18-20), in both frames: over a black
// square a red top-left and a blue bottom-right corner, a green top edge piece (4-6 across),
// a yellow left edge piece (4-6 down) and a magenta centre piece (4-6 both ways), which land
// on 10.67-19.33 across and 7.33-12.67 down. A 2-pixel line along y = 9 (the bottom row, at
// 1:1) keeps its width: rows 18 and 19, where a scaled line would cover 17 to 20.
TEST_F(GLShapeDraw, DrawingApiContentFollowsTheClipsScaleNineGrid)
{
    auto draw = [](HNPlayer* p) {
        YLDisplayNode* root = p->core->display.root->firstChild;
        Draw d{root->getDrawCmdSet()};
        ASSERT_NE(d.s, nullptr);
        HNDrawCmdSet_clear(d.s);
        auto rect = [&](uint32_t rgb, int x0, int y0, int x1, int y1) {
            d.fill(rgb);
            d.moveTo(x0, y0);
            d.lineTo(x1, y0);
            d.lineTo(x1, y1);
            d.lineTo(x0, y1);
            d.lineTo(x0, y0);
            d.endFill();
        };
        rect(0x000000, 0, 0, 10, 10);
        rect(0xFF0000, 0, 0, 2, 2);
        rect(0x0000FF, 8, 8, 10, 10);
        rect(0x00FF00, 4, 0, 6, 2);
        rect(0xFFFF00, 0, 4, 2, 6);
        rect(0xFF00FF, 4, 4, 6, 6);
        d.line(2 * T, 0x00FFFF);
        d.moveTo(1, 9);
        d.lineTo(9, 9);
        YLDisplayNodeSupplement* sup = root->getSupplement();
        ASSERT_NE(sup, nullptr);
        sup->scale9Grid = YLRect{2 * T, 2 * T, 8 * T, 8 * T};
        root->transformFlags |= kHNNodeScale9;
        YLMatrix m = root->matrix;
        m.a = 3 << 16;
        m.d = 2 << 16;
        root->setMatrix(&m, 1);
        root->resetRenderData(1);
        root->setModified();
    };
    prepare = draw;
    beforeGL = draw;
    Frame sw, gl;
    ASSERT_TRUE(drawBoth(emptyMovie(), &sw, &gl));
    auto colour = [](const Frame& f, int x, int y) {
        return uint32_t(f.at(x, y, 0)) << 16 | uint32_t(f.at(x, y, 1)) << 8 | f.at(x, y, 2);
    };
    for (const Frame* f : {&sw, &gl}) {
        const char* which = f == &gl ? "GL" : "software";
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 32; ++x) {
                if (x == 10 || x == 19 || y == 7 || y == 12 || y == 17 || y == 20)
                    continue; // pixels the stretched pieces' and the line's edges cross
                const bool middleX = x >= 11 && x <= 18, middleY = y >= 8 && y <= 11;
                uint32_t want = 0x000000;
                if (x >= 30 || y >= 20)
                    want = 0xFFFFFF;
                else if ((y == 18 || y == 19) && x >= 1 && x <= 28)
                    want = 0x00FFFF;
                else if ((y == 18 || y == 19) && (x == 0 || x == 29))
                    continue; // the line's round caps
                else if (x < 2 && y < 2)
                    want = 0xFF0000;
                else if (x >= 28 && y >= 18)
                    want = 0x0000FF;
                else if (middleX && y < 2)
                    want = 0x00FF00;
                else if (x < 2 && middleY)
                    want = 0xFFFF00;
                else if (middleX && middleY)
                    want = 0xFF00FF;
                ASSERT_EQ(colour(*f, x, y), want) << which << " at " << x << "," << y;
            }
    }
    hn_player_delete(player);
    player = vzCore_new(1u << 20, &host, host.table());
    EXPECT_TRUE(matches("api-scale9", emptyMovie()));
    prepare = beforeGL = nullptr;
}

// Shapes of a defined sprite with a scale-9 grid, the sprite placed three times as wide and
// twice as high: the same 10 x 10 pixel picture and the same worked pixels as the drawing
// above, each piece a shape of its own (bounds of its own, so the sprite measures 10 x 10),
// and a gradient piece in the top-right corner cell that keeps its 2-pixel ramp; the frames
// also match each other.
TEST_F(GLShapeDraw, ShapesUnderASpritesScaleNineGridKeepTheirCorners)
{
    // A shape of one fill style or one line style with its own bounds (pixels).
    auto shape = [](uint16_t id, const Bytes& fill, const Bytes& line, int x0, int y0, int x1,
                     int y1) {
        Records r;
        ByteWriter w;
        w.u16(id).raw(swfw::rect(x0 * T, x1 * T, y0 * T, y1 * T));
        if (!line.empty()) {
            r.style(-1, -1, 1, true, 1 * T, 9 * T);
            r.lineBy(8 * T, 0);
            w.u8(0).u8(1).raw(line);
        } else {
            r.style(-1, 1, -1, true, x0 * T, y0 * T);
            r.polygon({{x0 * T, y0 * T}, {x1 * T, y0 * T}, {x1 * T, y1 * T}, {x0 * T, y1 * T}});
            w.u8(1).raw(fill).u8(0);
        }
        w.u8(uint8_t(r.fillBits << 4 | r.lineBits));
        w.raw(r.finish());
        return swfw::tag(32, w.bytes, true);
    };
    ByteWriter line;
    line.u16(2 * T).u8(0).u8(255).u8(255).u8(255);
    // The corner gradient: red to green across 8-10 pixels (its square of 32768 twips
    // scaled onto 2 pixels about x = 9).
    const int32_t gs = int32_t(2.0 * T / 32768.0 * 65536.0);
    const Bytes gradient = gradientFill(
        0x10, matrix(gs, gs, 9 * T, 1 * T), 0x02, {{0, 0xFF0000FF}, {255, 0x00FF00FF}});
    const struct Piece {
        Bytes fill, line;
        int x0, y0, x1, y1;
    } pieces[] = {{solidFill(0, 0, 0), {}, 0, 0, 10, 10}, {solidFill(255, 0, 0), {}, 0, 0, 2, 2},
        {solidFill(0, 0, 255), {}, 8, 8, 10, 10}, {solidFill(0, 255, 0), {}, 4, 0, 6, 2},
        {solidFill(255, 255, 0), {}, 0, 4, 2, 6}, {solidFill(255, 0, 255), {}, 4, 4, 6, 6},
        {gradient, {}, 8, 0, 10, 2}, {{}, line.bytes, 0, 8, 10, 10}};
    ByteWriter body;
    std::vector<Bytes> tags;
    uint16_t id = 10;
    for (const Piece& piece : pieces) {
        tags.push_back(shape(id, piece.fill, piece.line, piece.x0, piece.y0, piece.x1, piece.y1));
        body.raw(swfw::tag(26, swfw::placeObject2At(id, uint16_t(id - 9), 0, 0)));
        ++id;
    }
    body.raw(swfw::showFrame()).raw(swfw::endTag());
    swfw::Movie m;
    m.version = 8;
    m.width = kW * 20;
    m.height = kH * 20;
    for (const Bytes& t : tags)
        m.add(t);
    m.add(swfw::tag(39, swfw::defineSprite(3, 1, body.bytes)));
    m.add(swfw::tag(78, ByteWriter().u16(3).raw(swfw::rect(2 * T, 8 * T, 2 * T, 8 * T)).bytes));
    ByteWriter placed;
    placed.u8(0x02 | 0x04).u16(1).u16(3).raw(matrix(3 << 16, 2 << 16, 0, 0));
    m.add(swfw::tag(26, placed.bytes));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const Bytes movie = m.file();
    // The sprite's own frame places its shapes at the next step.
    prepare = [this](HNPlayer*) { ASSERT_EQ(step(100), 0); };
    Frame sw, gl;
    ASSERT_TRUE(drawBoth(movie, &sw, &gl));
    auto colour = [](const Frame& f, int x, int y) {
        return uint32_t(f.at(x, y, 0)) << 16 | uint32_t(f.at(x, y, 1)) << 8 | f.at(x, y, 2);
    };
    for (const Frame* f : {&sw, &gl}) {
        const char* which = f == &gl ? "GL" : "software";
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 32; ++x) {
                if (x == 10 || x == 19 || y == 7 || y == 12 || y == 17 || y == 20)
                    continue; // pixels the stretched pieces' and the line's edges cross
                const bool middleX = x >= 11 && x <= 18, middleY = y >= 8 && y <= 11;
                uint32_t want = 0x000000;
                if (x >= 30 || y >= 20)
                    want = 0xFFFFFF;
                else if ((y == 18 || y == 19) && x >= 1 && x <= 28)
                    want = 0x00FFFF;
                else if ((y == 18 || y == 19) && (x == 0 || x == 29))
                    continue; // the line's round caps
                else if (x >= 28 && y < 2)
                    continue; // the gradient, below
                else if (x < 2 && y < 2)
                    want = 0xFF0000;
                else if (x >= 28 && y >= 18)
                    want = 0x0000FF;
                else if (middleX && y < 2)
                    want = 0x00FF00;
                else if (x < 2 && middleY)
                    want = 0xFFFF00;
                else if (middleX && middleY)
                    want = 0xFF00FF;
                ASSERT_EQ(colour(*f, x, y), want) << which << " at " << x << "," << y;
            }
        // The corner's ramp over its two pixels: redder on the left, greener on the right.
        for (int y = 0; y < 2; ++y) {
            EXPECT_GT(f->at(28, y, 0), f->at(28, y, 1)) << which;
            EXPECT_GT(f->at(29, y, 1), f->at(29, y, 0)) << which;
            EXPECT_EQ(f->at(28, y, 2), 0) << which;
        }
    }
    hn_player_delete(player);
    player = vzCore_new(1u << 20, &host, host.table());
    EXPECT_TRUE(matches("shapes-scale9", movie));
    prepare = nullptr;
}

// Rectangles of solid colours (r, g, b, a; pixels) placed one above the other in order, on
// white: the GL frame at chosen pixels against straight alpha blending of the colours over
// each other in that order, worked out here in 8 bits.
struct Rect {
    int x0, y0, x1, y1;
    uint32_t rgba;
};

uint8_t blendChannel(int src, int dst, int alpha)
{
    return uint8_t((src * alpha + dst * (255 - alpha) + 127) / 255);
}

// The colour at (x, y) of the rectangles over white, 0xRRGGBB.
uint32_t painted(const std::vector<Rect>& rects, int x, int y)
{
    int c[3] = {255, 255, 255};
    for (const Rect& r : rects) {
        if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1)
            continue;
        const int a = int(r.rgba & 255);
        for (int k = 0; k < 3; ++k)
            c[k] = blendChannel(int(r.rgba >> (24 - 8 * k)) & 255, c[k], a);
    }
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

TEST_F(GLShapeDraw, OpaqueAndTranslucentFillsShowInTheirDrawingOrder)
{
    struct Case {
        std::string name;
        std::vector<Rect> rects;
        std::vector<std::pair<int, int>> probes;
    };
    std::vector<Case> cases;
    // Translucent under and over opaque fills, opaque over opaque, and fills over the white.
    cases.push_back({"mixed",
        {{4, 4, 44, 32, 0xFF000080}, {24, 12, 64, 40, 0x0000FFFF}, {40, 20, 92, 68, 0x00FF0060},
            {4, 44, 28, 68, 0xFFFF00FF}, {8, 52, 16, 64, 0x000000FF}, {12, 40, 36, 60, 0xC020C0A0},
            {30, 46, 50, 66, 0x208040FF}},
        {{10, 10}, {30, 20}, {50, 30}, {80, 50}, {60, 15}, {6, 50}, {12, 58}, {20, 50}, {33, 50},
            {45, 62}, {26, 56}}});
    // More opaque fills than the stencil has ranks for, a translucent one hidden among them
    // and one over them all.
    Case many{"many", {}, {{20, 20}, {60, 40}, {10, 60}}};
    for (int i = 0; i < 300; ++i) {
        many.rects.push_back({4 + i % 7, 4 + i % 5, 80 - i % 3, 64 - i % 4,
            uint32_t(i * 37 % 256) << 24 | uint32_t(i * 91 % 256) << 16
                | uint32_t(i * 53 % 256) << 8 | 0xFF});
        if (i == 150)
            many.rects.push_back({0, 0, kW, kH, 0x20E02080});
    }
    many.rects.push_back({30, 30, 70, 50, 0x2020E070});
    cases.push_back(many);
    // Fills under an opaque cover that leaves the frame's lower part open: one hidden whole,
    // others showing by a pixel or two past its sides, a translucent one across its lower
    // edge and one over it; every pixel is checked, so a part of a fill left out where the
    // cover does not lie shows.
    Case covered{"covered",
        {{10, 6, 40, 30, 0x30C030FF}, {7, 10, 30, 50, 0xC03030FF}, {50, 2, 86, 20, 0x3030C0A0},
            {60, 30, 90, 48, 0xE0E020FF}, {20, 40, 70, 60, 0x20A0A080}, {8, 4, 88, 47, 0x404040FF},
            {30, 20, 50, 55, 0xFF00FF60}},
        {}};
    // A translucent fill whose middle an opaque band covers across its width, so that it is
    // drawn as the pieces above and below the band, and a fill over both.
    Case banded{"banded",
        {{12, 0, 84, 72, 0x2080E090}, {0, 16, 96, 56, 0xC0C040FF}, {40, 8, 56, 64, 0xE0202080}},
        {}};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            covered.probes.emplace_back(x, y);
            banded.probes.emplace_back(x, y);
        }
    cases.push_back(covered);
    cases.push_back(banded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swfw::Movie m;
        m.version = 8;
        m.width = kW * 20;
        m.height = kH * 20;
        uint16_t id = 1;
        for (const Rect& r : c.rects) {
            Records rec;
            rec.style(-1, 1, -1, true, r.x0 * T, r.y0 * T);
            rec.polygon({{r.x0 * T, r.y0 * T}, {r.x1 * T, r.y0 * T}, {r.x1 * T, r.y1 * T},
                {r.x0 * T, r.y1 * T}});
            m.add(defineShape(id, 3,
                {solidFill(uint8_t(r.rgba >> 24), uint8_t(r.rgba >> 16), uint8_t(r.rgba >> 8),
                    uint8_t(r.rgba))},
                {}, rec));
            m.add(place(id, id));
            ++id;
        }
        m.add(swfw::showFrame()).add(swfw::endTag());
        Frame sw, gl;
        ASSERT_TRUE(drawBoth(m.file(), &sw, &gl));
        for (const auto& [x, y] : c.probes) {
            const uint32_t want = painted(c.rects, x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(gl.at(x, y, k), int(want >> (16 - 8 * k)) & 255, 2)
                    << "channel " << k << " at " << x << ", " << y;
        }
        hn_player_delete(player);
        player = vzCore_new(1u << 20, &host, host.table());
    }
}

// Translucent fills under a later opaque diamond: one wholly under it (the run leaves it out),
// one within the diamond's box but outside the diamond, one across its upper right side, and
// one over the diamond. The cells an opaque fill hides are found from its outline, not its
// box, so what the diamond leaves open of its box shows. Every pixel away from the diamond's
// sides is checked against the fills blended in order.
TEST_F(GLShapeDraw, FillsShowWhereAnOpaqueFillOverThemLeavesItsBoxOpen)
{
    const std::vector<Rect> before{
        {36, 28, 60, 44, 0xFF000080}, {68, 10, 78, 20, 0x8040E0C0}, {60, 24, 92, 34, 0x2040E0A0}};
    const Rect after{40, 50, 90, 70, 0x20C02070};
    const uint32_t diamond = 0xE0A020FF;
    const auto inDiamond
        = [](double x, double y) { return std::fabs(x - 48) + std::fabs(y - 36) < 34; };
    swfw::Movie m;
    m.version = 8;
    m.width = kW * 20;
    m.height = kH * 20;
    uint16_t id = 1;
    auto add = [&](uint32_t rgba, std::initializer_list<std::pair<int32_t, int32_t>> pts) {
        Records rec;
        rec.style(-1, 1, -1, true, pts.begin()->first, pts.begin()->second);
        rec.polygon(pts);
        m.add(defineShape(id, 3,
            {solidFill(
                uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba))},
            {}, rec));
        m.add(place(id, id));
        ++id;
    };
    for (const Rect& r : before)
        add(r.rgba,
            {{r.x0 * T, r.y0 * T}, {r.x1 * T, r.y0 * T}, {r.x1 * T, r.y1 * T},
                {r.x0 * T, r.y1 * T}});
    add(diamond, {{48 * T, 2 * T}, {82 * T, 36 * T}, {48 * T, 70 * T}, {14 * T, 36 * T}});
    add(after.rgba,
        {{after.x0 * T, after.y0 * T}, {after.x1 * T, after.y0 * T}, {after.x1 * T, after.y1 * T},
            {after.x0 * T, after.y1 * T}});
    m.add(swfw::showFrame()).add(swfw::endTag());
    Frame sw, gl;
    ASSERT_TRUE(drawBoth(m.file(), &sw, &gl));
    int checked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            if (std::fabs(std::fabs(cx - 48) + std::fabs(cy - 36) - 34) < 1.5)
                continue; // on the diamond's sides
            uint32_t want = painted(before, x, y);
            if (inDiamond(cx, cy))
                want = diamond >> 8;
            want = painted({{0, 0, kW, kH, want << 8 | 0xFF}, after}, x, y);
            ++checked;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(gl.at(x, y, k), int(want >> (16 - 8 * k)) & 255, 2)
                    << "channel " << k << " at " << x << ", " << y;
        }
    EXPECT_GT(checked, kW * kH / 2);
}

// Translucent fills, drawn together with an opaque one (the run's stencil pass) or alone,
// show the straight-alpha blend of their colour over the white stage, whatever their kind and
// colour transform: solid, linear and radial gradients, multipliers alone, and add terms past the
// colour's range. The expected colour is worked out here from the blend of a straight colour.
TEST_F(GLShapeDraw, TranslucentFillsBlendTheirStraightColourOverTheStage)
{
    struct Cx {
        int32_t mul[4], add[4];
    };
    const Cx none{{256, 256, 256, 256}, {0, 0, 0, 0}};
    const int32_t s = int32_t(80.0 * T / 32768.0 * 65536.0);
    const uint32_t colour = 0x30A0E090; // R, G, B, A
    struct Case {
        const char* name;
        Bytes fill;
        Cx cx;
    } cases[] = {
        {"solid", solidFill(0x30, 0xA0, 0xE0, 0x90), none},
        {"linear",
            gradientFill(0x10, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, colour}, {255, colour}}),
            none},
        {"radial",
            gradientFill(0x12, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, colour}, {255, colour}}),
            none},
        {"linear-multiplied",
            gradientFill(0x10, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, colour}, {255, colour}}),
            {{200, 128, 256, 160}, {0, 0, 0, 0}}},
        {"radial-multiplied",
            gradientFill(0x12, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, colour}, {255, colour}}),
            {{256, 64, 100, 200}, {0, 0, 0, 0}}},
        {"linear-added-past-range",
            gradientFill(0x10, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, colour}, {255, colour}}),
            {{300, 256, 256, 256}, {120, -200, 0, -40}}},
        {"solid-added", solidFill(0x30, 0xA0, 0xE0, 0x90), {{256, 256, 128, 256}, {0, 40, 0, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.style(-1, 1, -1, true, 8 * T, 8 * T);
        r.polygon({{8 * T, 8 * T}, {70 * T, 8 * T}, {70 * T, 64 * T}, {8 * T, 64 * T}});
        Records o;
        o.style(-1, 1, -1, true, 76 * T, 50 * T);
        o.polygon({{76 * T, 50 * T}, {92 * T, 50 * T}, {92 * T, 68 * T}, {76 * T, 68 * T}});
        BitWriter b;
        b.put(1, 1); // add terms
        b.put(1, 1); // multiply terms
        b.put(4, 11);
        for (int32_t v : c.cx.mul)
            b.put(11, v);
        for (int32_t v : c.cx.add)
            b.put(11, v);
        ByteWriter w;
        w.u8(0x02 | 0x08).u16(1).u16(1).raw(b.finish());
        const int in[4] = {0x30, 0xA0, 0xE0, 0x90};
        int v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = std::clamp(in[k] * c.cx.mul[k] / 256 + c.cx.add[k], 0, 255);
        // With the opaque fill (the stencil pass) and alone (drawn in order).
        for (bool cover : {true, false}) {
            SCOPED_TRACE(cover ? "with an opaque fill" : "alone");
            Frame sw, gl;
            const Bytes fill = defineShape(1, 3, {c.fill}, {}, r) + swfw::tag(26, w.bytes);
            ASSERT_TRUE(
                drawBoth(cover ? movieOf(
                             {fill, defineShape(2, 3, {solidFill(20, 20, 20)}, {}, o), place(2, 2)})
                               : movieOf({fill}),
                    &sw, &gl));
            for (const auto& [x, y] : {std::pair{20, 20}, std::pair{40, 36}, std::pair{60, 56}})
                for (int k = 0; k < 3; ++k) {
                    const int want = (v[k] * v[3] + 255 * (255 - v[3]) + 127) / 255;
                    EXPECT_NEAR(gl.at(x, y, k), want, 3)
                        << "channel " << k << " at " << x << ", " << y;
                }
            EXPECT_EQ(gl.at(84, 60, 0), cover ? 20 : 255);
            hn_player_delete(player);
            player = vzCore_new(1u << 20, &host, host.table());
        }
    }
}

// A fill that came after the line it belongs to trades places with it; any other pair stays.
TEST(GLShapeOrder, FillsMoveInFrontOfTheirLine)
{
    VZGLShape s[4];
    struct Case {
        const char* name;
        int a, b;
        int32_t swapped;
        const char* order; // after the call
    } cases[] = {
        {"neighbours", 2, 1, 1, "0213"},
        {"apart, the tail moves", 3, 0, 1, "3120"},
        {"already in front", 0, 2, 0, "0123"},
        {"one and the same", 1, 1, 0, "0123"},
    };
    for (const Case& c : cases) {
        VZGLShapeList order;
        for (VZGLShape& x : s)
            order.addOrderedList(&x);
        EXPECT_EQ(HNGLShapeList_reorderElts(&order, &s[c.a], &s[c.b]), c.swapped) << c.name;
        std::string got;
        for (VZGLShape* x = order.head; x != nullptr; x = x->next)
            got += char('0' + (x - s));
        EXPECT_EQ(got, c.order) << c.name;
        EXPECT_EQ(order.tail - s, c.order[3] - '0') << c.name;
        order.head = order.tail = nullptr; // the objects are not the list's
        order.orderCount = 0;
    }
    VZGLShapeList empty;
    EXPECT_EQ(HNGLShapeList_reorderElts(&empty, &s[0], &s[1]), 0);
}

// The host's EGL ended and brought up again: a shape analysed under the old context is drawn
// again from new buffers and a new ramp, the same as before.
TEST_F(GLShapeDraw, ShapesDrawAgainUnderARenewedContext)
{
    Records r;
    r.style(-1, 1, 1, true, 8 * T, 8 * T);
    r.polygon({{8 * T, 8 * T}, {88 * T, 8 * T}, {88 * T, 64 * T}, {8 * T, 64 * T}});
    ByteWriter l;
    l.u16(4 * T).u16(0).u8(20).u8(20).u8(20).u8(255);
    const int32_t s = int32_t(30.0 * T / 32768.0 * 65536.0);
    const Bytes shape = defineShape(1, 4,
        {gradientFill(
            0x12, matrix(s, s, 48 * T, 36 * T), 0x02, {{0, 0xF0F020FF}, {255, 0x2020C8FF}})},
        {l.bytes}, r);
    Frame sw, gl;
    ASSERT_TRUE(drawBoth(movieOf({shape, place(1, 1)}), &sw, &gl));
    auto* element = static_cast<YLElementShape*>(
        static_cast<YLContentFlash*>(player->core->mainContent)->dictionary.getElement(1));
    const uint32_t serial = player->core->display.raster->glContextSerial;
    ASSERT_NE(element->glSet, nullptr);
    ASSERT_NE(element->glSet->vertexBuffer, 0u);
    // Back to software, ending the context, then GL again.
    (void)callExt(player, "setRenderer", {});
    ASSERT_EQ(GLHost::get().terminated, 1);
    (void)callExt(player, "setRenderer", {1});
    ASSERT_EQ(GLHost::get().initialised, 2);
    player->core->display.redrawAll = 1;
    ASSERT_EQ(vzCore_draw(player), 0);
    EXPECT_NE(player->core->display.raster->glContextSerial, serial);
    EXPECT_EQ(element->glSet->contextSerial, player->core->display.raster->glContextSerial);
    Frame again;
    const std::vector<uint8_t>& shown = GLHost::get().shown;
    again.rgba.resize(shown.size());
    for (int y = 0; y < kH; ++y)
        std::copy_n(shown.begin() + ptrdiff_t(size_t(kH - 1 - y) * kW * 4), size_t(kW) * 4,
            again.rgba.begin() + ptrdiff_t(size_t(y) * kW * 4));
    for (size_t i = 3; i < again.rgba.size(); i += 4)
        again.rgba[i] = 255;
    int differing = 0;
    for (size_t i = 0; i < gl.rgba.size(); ++i)
        differing += gl.rgba[i] != again.rgba[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    if (differing != 0)
        saveDiff("renewed-context", gl, again);
}

// A line long enough for its stroke to need more than one strip (past 65,536 vertices): each
// strip is packed into its own region of the buffers and drawn from there.
TEST_F(GLShapeDraw, LinesOfManyStripsDrawEveryStrip)
{
    // Room for both renderers' stroke buffers.
    hn_player_delete(player);
    player = vzCore_new(16u << 20, &host, host.table());
    ASSERT_NE(player, nullptr);
    Records r;
    r.style(-1, -1, 1, true, 4 * T, 8 * T);
    // Rows of short zig-zags with round joins, the rows joined at alternate ends.
    const int kSteps = 9000;
    for (int i = 0; i < kSteps; ++i) {
        const int row = i / 450, col = i % 450;
        if (col == 449)
            r.lineBy(0, 3 * T);
        else
            r.lineBy((row % 2 == 0 ? 4 : -4), (col % 2 == 0 ? 40 : -40));
    }
    ByteWriter l;
    l.u16(2 * T).u16(0).u8(30).u8(30).u8(200).u8(255);
    EXPECT_TRUE(matches("many-strips", movieOf({defineShape(1, 4, {}, {l.bytes}, r), place(1, 1)}),
        [](HNPlayer* p) {
            YLContentFlash* c = static_cast<YLContentFlash*>(p->core->mainContent);
            auto* shape = static_cast<YLElementShape*>(c->dictionary.getElement(1));
            ASSERT_NE(shape->glSet, nullptr);
            VZGLShapeLine* line = nullptr;
            for (VZGLShape* s = shape->glSet->order.head; s != nullptr; s = s->next)
                if (s->kind == VZGLShape::kLine)
                    line = static_cast<VZGLShapeLine*>(s);
            ASSERT_NE(line, nullptr);
            int strips = 0;
            for (VZGLTriStripSet* n = line->strips; n != nullptr; n = n->next)
                ++strips;
            EXPECT_GT(strips, 1);
            EXPECT_EQ(line->stripsUploaded, 1);
        }));
}
