// The animation runtime's picture demo: a generated test movie (a square with a linear gradient
// turning, a circle with a radial gradient rolling across, a translucent outlined triangle
// growing, and a fixed bar) is played frame by frame through the embedding interface and each
// frame is drawn by the software rasteriser into the host's canvas, then written as a binary
// PPM. The movie itself is kept beside the frames.
//   animation_frames_demo OUT_DIR [FRAMES]
// writes OUT_DIR/movie.swf and OUT_DIR/frame-01.ppm ...; prints one line per frame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLContent.h"
#include "swf_writer.h"
#include "test_host.h"

using swfw::BitWriter;
using swfw::Bytes;
using swfw::ByteWriter;
using swfw::signedBits;

namespace {

constexpr int kWidth = 240, kHeight = 160; // stage in pixels; 20 twips a pixel
constexpr int kRate = 12;
constexpr double kPi = 3.14159265358979323846;

struct Rgba {
    uint8_t r, g, b, a;
};

// A matrix: scale and rotate-skew terms in 16.16, translation in twips.
Bytes Matrix(double sx, double sy, double r0, double r1, int32_t tx, int32_t ty)
{
    BitWriter w;
    const int32_t a = int32_t(std::lround(sx * 65536)), d = int32_t(std::lround(sy * 65536));
    const int32_t b = int32_t(std::lround(r0 * 65536)), c = int32_t(std::lround(r1 * 65536));
    w.put(1, 1);
    uint32_t n = signedBits({a, d});
    w.put(5, n);
    w.put(n, a);
    w.put(n, d);
    const bool rotate = b != 0 || c != 0;
    w.put(1, rotate ? 1 : 0);
    if (rotate) {
        n = signedBits({b, c});
        w.put(5, n);
        w.put(n, b);
        w.put(n, c);
    }
    n = signedBits({tx, ty});
    w.put(5, n);
    w.put(n, tx);
    w.put(n, ty);
    return w.finish();
}

Bytes Turned(double degrees, double scale, int32_t tx, int32_t ty)
{
    const double t = degrees * kPi / 180;
    return Matrix(scale * std::cos(t), scale * std::cos(t), scale * std::sin(t),
        -scale * std::sin(t), tx, ty);
}

void PutColour(ByteWriter& w, Rgba c) { w.u8(c.r).u8(c.g).u8(c.b).u8(c.a); }

// Fill styles of a shape with RGBA colours (DefineShape3).
Bytes Solid(Rgba c)
{
    ByteWriter w;
    w.u8(0x00);
    PutColour(w, c);
    return w.bytes;
}

// A gradient (0x10 linear, 0x12 radial) over the shape's box of `side` twips centred on 0.
Bytes Gradient(uint8_t kind, int32_t side, const std::vector<std::pair<uint8_t, Rgba>>& stops)
{
    ByteWriter w;
    w.u8(kind).raw(Matrix(side / 32768.0, side / 32768.0, 0, 0, 0, 0));
    w.u8(uint32_t(stops.size()));
    for (const auto& [ratio, colour] : stops) {
        w.u8(ratio);
        PutColour(w, colour);
    }
    return w.bytes;
}

// Shape records: one closed path from `start` through straight or curved edges (relative
// deltas; a curve has its control point first), filled by fill style 1, outlined by line
// style 1 when the shape has one.
struct Edge {
    bool curved;
    int32_t cx, cy, x, y;
};

Bytes DefineShape3(uint16_t id, int32_t half, const Bytes& fill, int lineWidth, Rgba line,
    int32_t startX, int32_t startY, const std::vector<Edge>& edges)
{
    ByteWriter w;
    const int32_t margin = lineWidth;
    w.u16(id).raw(swfw::rect(-half - margin, half + margin, -half - margin, half + margin));
    w.u8(1).raw(fill);
    if (lineWidth > 0) {
        w.u8(1).u16(uint32_t(lineWidth));
        PutColour(w, line);
        w.u8(0x11); // one fill bit, one line bit
    } else {
        w.u8(0);
        w.u8(0x10);
    }
    BitWriter b;
    b.put(1, 0);
    b.put(5, lineWidth > 0 ? 0x0D : 0x05); // [line style,] fill style 1, move
    const uint32_t m = signedBits({startX, startY});
    b.put(5, m);
    b.put(m, startX);
    b.put(m, startY);
    b.put(1, 1);
    if (lineWidth > 0)
        b.put(1, 1);
    for (const Edge& e : edges) {
        b.put(1, 1);
        if (e.curved) {
            const uint32_t n = std::max(signedBits({e.cx, e.cy, e.x, e.y}), 2u);
            b.put(1, 0);
            b.put(4, n - 2);
            b.put(n, e.cx);
            b.put(n, e.cy);
            b.put(n, e.x);
            b.put(n, e.y);
        } else {
            const uint32_t n = std::max(signedBits({e.x, e.y}), 2u);
            b.put(1, 1);
            b.put(4, n - 2);
            b.put(1, 1); // general line
            b.put(n, e.x);
            b.put(n, e.y);
        }
    }
    b.put(6, 0);
    return w.raw(b.finish()).bytes;
}

std::vector<Edge> Box(int32_t half)
{
    return {{false, 0, 0, 2 * half, 0}, {false, 0, 0, 0, 2 * half}, {false, 0, 0, -2 * half, 0},
        {false, 0, 0, 0, -2 * half}};
}

// A circle of eight quadratic curves, clockwise on screen from (r, 0).
std::vector<Edge> Circle(int32_t r)
{
    std::vector<Edge> edges;
    int32_t x = r, y = 0;
    const double reach = r / std::cos(kPi / 8);
    for (int k = 0; k < 8; ++k) {
        const double mid = (k + 0.5) * kPi / 4, end = (k + 1) * kPi / 4;
        const int32_t cx = int32_t(std::lround(reach * std::cos(mid)));
        const int32_t cy = int32_t(std::lround(reach * std::sin(mid)));
        const int32_t ax = int32_t(std::lround(r * std::cos(end)));
        const int32_t ay = int32_t(std::lround(r * std::sin(end)));
        edges.push_back({true, cx - x, cy - y, ax - cx, ay - cy});
        x = ax;
        y = ay;
    }
    return edges;
}

// PlaceObject2: a character placed (or, with id 0, the depth moved) with a matrix and, when
// alpha < 256, a colour transform multiplying alpha.
Bytes Place(uint16_t id, uint16_t depth, const Bytes& matrix, int32_t alpha = 256)
{
    const bool cx = alpha < 256;
    ByteWriter w;
    w.u8((cx ? 0x08 : 0) | 0x04 | (id != 0 ? 0x02 : 0x01)).u16(depth);
    if (id != 0)
        w.u16(id);
    w.raw(matrix);
    if (cx)
        w.raw(swfw::cxformMultiply(256, 256, 256, true, alpha));
    return swfw::tag(26, w.bytes);
}

Bytes Movie(int frames)
{
    swfw::Movie m;
    m.version = 8;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.frameRate = kRate << 8;
    m.frameCount = uint16_t(frames);
    m.add(swfw::tag(9, ByteWriter().u8(0xF4).u8(0xF1).u8(0xE6).bytes)); // background
    const int32_t square = 30 * 20, ball = 24 * 20, tri = 28 * 20, bar = 110 * 20;
    m.add(swfw::tag(32,
        DefineShape3(1, square,
            Gradient(0x10, 2 * square, {{0, {230, 40, 40, 255}}, {255, {40, 60, 220, 255}}}), 0, {},
            -square, -square, Box(square))));
    m.add(swfw::tag(32,
        DefineShape3(2, ball,
            Gradient(0x12, 2 * ball, {{0, {255, 255, 255, 255}}, {255, {20, 150, 60, 255}}}), 0, {},
            ball, 0, Circle(ball))));
    m.add(swfw::tag(32,
        DefineShape3(3, tri, Solid({255, 150, 20, 255}), 40, {60, 30, 10, 255}, 0, -tri,
            {{false, 0, 0, tri, 2 * tri}, {false, 0, 0, -2 * tri, 0},
                {false, 0, 0, tri, -2 * tri}})));
    m.add(swfw::tag(
        32, DefineShape3(4, bar, Solid({48, 96, 144, 255}), 0, {}, -bar, -bar, Box(bar))));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / (frames - 1);
        const Bytes spin = Turned(30.0 * f, 1.0, 60 * 20, 70 * 20);
        const Bytes roll = Turned(-45.0 * f, 1.0, int32_t((40 + 160 * t) * 20), 120 * 20);
        const Bytes grow = Matrix(0.5 + 0.6 * t, 0.5 + 0.6 * t, 0, 0, 180 * 20, 60 * 20);
        if (f == 0) {
            // The bar, scaled to a thin strip along the bottom, behind the others.
            m.add(Place(4, 1, Matrix(1.0, 0.04, 0, 0, 120 * 20, 154 * 20)));
            m.add(Place(1, 2, spin));
            m.add(Place(2, 3, roll));
            m.add(Place(3, 4, grow, 180));
        } else {
            m.add(Place(0, 2, spin));
            m.add(Place(0, 3, roll));
            m.add(Place(0, 4, grow, 180));
        }
        m.add(swfw::showFrame());
    }
    m.add(swfw::endTag());
    return m.file();
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s OUT_DIR [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int frames = argc == 3 ? std::atoi(argv[2]) : 12;
    if (frames < 2 || frames > 99) {
        fprintf(stderr, "FRAMES is 2 to 99\n");
        return 2;
    }
    const Bytes movie = Movie(frames);
    if (!WriteFile(dir + "/movie.swf", movie.data(), movie.size())) {
        fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    TestHost host;
    host.tickStep = 0; // the clock moves one frame period per step
    host.canvasWidth = kWidth;
    host.canvasHeight = kHeight;
    host.canvasPixels.assign(size_t(kWidth) * kHeight * 4, 0);
    HNPlayer* player = vzCore_new(1 << 20, &host, host.table());
    if (player == nullptr) {
        fprintf(stderr, "no player\n");
        return 1;
    }
    int status = 0;
    if (hn_player_open_buffer(player, movie.data(), uint32_t(movie.size()), false) != 0
        || hn_player_set_canvas_mode(player, 1) != 0 || hn_player_set_quality(player, 3) != 0
        || hn_player_reset_canvas(player) != 0) {
        fprintf(
            stderr, "the movie did not open: reason %d\n", hn_player_get_aborted_reason(player));
        status = 1;
    }
    for (int f = 1; f <= frames && status == 0; ++f) {
        if (f > 1)
            host.ticks += 1000 / kRate;
        if (hn_player_process(player) < 0 || vzCore_draw(player) != 0) {
            fprintf(stderr, "frame %d did not play: reason %d\n", f,
                hn_player_get_aborted_reason(player));
            status = 1;
            break;
        }
        // The host's canvas holds A8R8G8B8 words, little-endian: B, G, R, A bytes.
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            for (size_t c = 0; c < 3; ++c)
                rgb[i * 3 + c] = host.canvasPixels[i * 4 + 2 - c];
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%02d.ppm", f);
        const std::string header
            = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        std::ofstream out(dir + name, std::ios::binary);
        out << header;
        out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        if (!out) {
            status = 1;
            break;
        }
        printf("frame %d of %d at %u ms: player frame %d\n", f, frames, host.ticks,
            hn_player_get_main_current_frame(player));
    }
    hn_player_delete(player);
    return status;
}
