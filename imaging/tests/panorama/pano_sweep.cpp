// The simulated panorama sweep: rendering of a turning camera's frames from the scene.
#include "pano_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace panotest {
namespace {

// Renders synthetic camera frames from a cylindrical scene, so that the true motion between two
// views is known. Render takes yaw-free scene offsets from GeometryOf, shifts them by the yaw and
// hands Build a callback that reads the scene through Sample and applies gain and noise. Build
// knows the memory layouts and calls back once per pixel, row by row, so one seed gives the same
// noise in any format. The offsets are cached per thread until the geometry changes. Sampling
// needs a scene that loaded, since a failed load has width 0.
struct Rgb {
    double r, g, b;
};

Rgb Sample(const Scene& s, double x, double y)
{
    // Columns wrap because the scene closes on itself: in a scene 1000 wide, -0.5 becomes 999.5,
    // which blends columns 999 and 0. fmod keeps the sign of x, hence the added width.
    x = std::fmod(x, double(s.width));
    if (x < 0)
        x += s.width;
    // Rows do not wrap: a view past the top or bottom repeats the edge row.
    y = std::clamp(y, 0.0, double(s.height - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = (x0 + 1) % s.width, y1 = std::min(y0 + 1, s.height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at
        = [&](int xx, int yy, int c) { return double(s.rgb[(size_t(yy) * s.width + xx) * 3 + c]); };
    Rgb o{};
    double* out[3] = {&o.r, &o.g, &o.b};
    for (int c = 0; c < 3; ++c)
        *out[c] = (at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx) * (1 - fy)
            + (at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx) * fy;
    return o;
}

// Rounds to nearest, so 76.4 gives 76 and 76.5 gives 77. The clamp comes before the cast because
// converting an out-of-range double to an integer type is undefined.
uint8_t Clip(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

struct Noise {
    uint32_t s;
    double Next()
    { // roughly normal, unit deviation
        double t = 0;
        for (int i = 0; i < 4; ++i) {
            // A xorshift step: a state of zero would stay zero for good, so the seed must not be
            // zero.
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            t += double(s) / 4294967296.0;
        }
        // Four uniform values sum to a mean of 2 and a variance of 4/12 = 1/3, so this centres and
        // scales them to unit deviation. The result stays within about 3.46 of zero.
        return (t - 2.0) * std::sqrt(3.0);
    }
};

} // namespace

Scene Scene::Load(const std::string& path)
{
    Scene s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    int w = 0, h = 0, maxv = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && w > 0 && h > 0) {
        // Skips the one whitespace byte after the header. A space in the fscanf format would also
        // swallow leading pixel bytes that look like whitespace.
        std::fgetc(f);
        s.rgb.resize(size_t(w) * h * 3);
        if (std::fread(s.rgb.data(), 1, s.rgb.size(), f) == s.rgb.size()) {
            // The size is set after the full read, so a truncated file leaves width and height at
            // 0 and the pixels empty, like a file that cannot be opened.
            s.width = w;
            s.height = h;
        } else {
            s.rgb.clear();
        }
    }
    std::fclose(f);
    return s;
}

const Scene& TheScene()
{
    static const Scene s = Scene::Load(PANORAMA_SCENE);
    return s;
}

// One full turn spans the scene's width, so a radian of yaw is this many columns.
double Scene::Radius() const { return width / (2 * M_PI); }

uint8_t Frame::Y(int x, int y) const
{
    switch (rec.u32PixelArrayFormat) {
    case KPS_FMT_YUYV:
        return rec.u.packed.pPixel[y * rec.u.packed.i32LineBytes + 2 * x];
    case KPS_FMT_UYVY:
        return rec.u.packed.pPixel[y * rec.u.packed.i32LineBytes + 2 * x + 1];
    case KPS_FMT_BGR24: {
        const uint8_t* p = rec.u.packed.pPixel + y * rec.u.packed.i32LineBytes + 3 * x;
        // BGR frames store no luminance, so it is computed with the weights Render uses.
        return Clip(0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]);
    }
    default:
        return rec.u.planar.pPlane[0][y * rec.u.planar.i32LineBytes[0] + x];
    }
}

namespace {

// Lays out a frame of the format and fills it from per-pixel Y, U, V (or RGB) values.
template <typename Fn> Frame Build(int w, int h, MDWord format, int pad, Fn pixel)
{
    // The record points into the vector's heap buffer. Returning or moving the frame keeps that
    // buffer, but a copied Frame would have a record that still points at the original's pixels.
    Frame fr;
    fr.width = w;
    fr.height = h;
    KPS_OFFSCREEN& r = fr.rec;
    r.u32PixelArrayFormat = format;
    if (format == KPS_FMT_YUYV || format == KPS_FMT_UYVY || format == KPS_FMT_BGR24) {
        const int bpp = format == KPS_FMT_BGR24 ? 3 : 2;
        const int lb = w * bpp + pad;
        fr.pixels.assign(size_t(lb) * h, 0);
        r.u.packed = {w, h, lb, fr.pixels.data()};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double Y, U, V, R, G, B;
                pixel(x, y, Y, U, V, R, G, B);
                uint8_t* p = fr.pixels.data() + size_t(y) * lb + size_t(x) * bpp;
                if (format == KPS_FMT_BGR24) {
                    p[0] = Clip(B), p[1] = Clip(G), p[2] = Clip(R);
                } else {
                    const bool uyvy = format == KPS_FMT_UYVY;
                    p[uyvy ? 1 : 0] = Clip(Y);
                    // A pixel pair shares one U and one V: U is taken from the even pixel and V
                    // from the odd one, without averaging.
                    p[uyvy ? 0 : 1] = Clip((x & 1) ? V : U);
                }
            }
        return fr;
    }
    // Chroma sizes round up, so a frame 5 pixels wide has 3 chroma columns. The pad is added to
    // the rows of each plane, and its bytes stay zero.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int lb = w + pad, clb = cw + pad, slb = 2 * cw + pad;
    const bool semi = format == KPS_FMT_NV12 || format == KPS_FMT_NV21;
    const size_t luma = size_t(lb) * h, chroma = semi ? size_t(slb) * ch : size_t(clb) * ch;
    fr.pixels.assign(luma + chroma * (semi ? 1 : 2), 0);
    auto& p = r.u.planar;
    p.i32Width[0] = w, p.i32Height[0] = h, p.i32LineBytes[0] = lb, p.pPlane[0] = fr.pixels.data();
    p.pPlane[1] = fr.pixels.data() + luma;
    p.i32Height[1] = ch;
    if (semi) {
        p.i32Width[1] = 2 * cw, p.i32LineBytes[1] = slb;
    } else {
        p.i32Width[1] = p.i32Width[2] = cw;
        p.i32Height[2] = ch;
        p.i32LineBytes[1] = p.i32LineBytes[2] = clb;
        p.pPlane[2] = p.pPlane[1] + chroma;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double Y, U, V, R, G, B;
            pixel(x, y, Y, U, V, R, G, B);
            p.pPlane[0][size_t(y) * lb + x] = Clip(Y);
            // Chroma is taken from the top-left pixel of each 2 x 2 block. The test follows the
            // callback, so skipped pixels still draw their noise.
            if ((x | y) & 1)
                continue;
            if (semi) {
                uint8_t* c = p.pPlane[1] + size_t(y / 2) * slb + x;
                c[format == KPS_FMT_NV21 ? 1 : 0] = Clip(U);
                c[format == KPS_FMT_NV21 ? 0 : 1] = Clip(V);
            } else {
                p.pPlane[1][size_t(y / 2) * clb + x / 2] = Clip(U);
                p.pPlane[2][size_t(y / 2) * clb + x / 2] = Clip(V);
            }
        }
    return fr;
}

} // namespace

namespace {

// Where each frame pixel looks, relative to the camera's yaw: the scene column offset and
// row. It depends on the geometry only, so a sweep at a fixed tilt computes it once.
struct Geometry {
    int width = 0, height = 0;
    double focal = 0, pitch = 0, roll = 0, radius = 0;
    int sceneHeight = 0;
    bool cylindrical = false;
    std::vector<float> col, row;
    bool Same(const Camera& c, const Scene& s) const
    {
        // Yaw, gain, noise and seed are left out because the offsets do not depend on them. A new
        // field that changes the offsets must be compared here and stored in GeometryOf, or stale
        // offsets would be reused.
        return width == c.width && height == c.height && focal == c.focal && pitch == c.pitch
            && roll == c.roll && radius == s.Radius() && sceneHeight == s.height
            && cylindrical == c.cylindrical;
    }
};

const Geometry& GeometryOf(const Scene& scene, const Camera& cam)
{
    // The returned reference is to this one slot, so a later call on the same thread with another
    // geometry overwrites what it refers to.
    static thread_local Geometry g;
    if (g.Same(cam, scene))
        return g;
    g.width = cam.width, g.height = cam.height, g.focal = cam.focal, g.pitch = cam.pitch;
    g.roll = cam.roll, g.radius = scene.Radius(), g.sceneHeight = scene.height;
    g.cylindrical = cam.cylindrical;
    g.col.resize(size_t(cam.width) * cam.height);
    g.row.resize(g.col.size());
    const double cp = std::cos(cam.pitch), sp = std::sin(cam.pitch);
    const double cr = std::cos(cam.roll), sr = std::sin(cam.roll);
    for (int y = 0; y < cam.height; ++y)
        for (int x = 0; x < cam.width; ++x) {
            const double xc = x - (cam.width - 1) / 2.0, yc = y - (cam.height - 1) / 2.0;
            const double xr = cr * xc - sr * yc, yr = sr * xc + cr * yc;
            const size_t i = size_t(y) * cam.width + x;
            if (cam.cylindrical) {
                // Scene columns per frame pixel: 1 when the radius equals the focal length, so the
                // frame is then an unscaled piece of the scene.
                const double k = g.radius / cam.focal;
                g.col[i] = float(xr * k);
                g.row[i]
                    = float((scene.height - 1) / 2.0 + (yr - cam.focal * std::tan(cam.pitch)) * k);
                continue;
            }
            // Tilts the pixel's ray; a positive pitch moves the view up. With no tilt, a pixel one
            // focal length right of centre looks 45 degrees aside, an eighth of the scene's width.
            // Dividing by the ray's horizontal length puts the row on the cylinder.
            const double yp = yr * cp - cam.focal * sp, zp = yr * sp + cam.focal * cp;
            g.col[i] = float(std::atan2(xr, zp) * g.radius);
            g.row[i] = float((scene.height - 1) / 2.0 + yp * g.radius / std::hypot(xr, zp));
        }
    return g;
}

} // namespace

Frame Render(const Scene& scene, const Camera& cam, MDWord format, int pad)
{
    Camera upright = cam;
    if (cam.turned)
        std::swap(upright.width, upright.height);
    const Geometry& g = GeometryOf(scene, upright);
    const double base = cam.yaw * scene.Radius();
    Noise noise{cam.seed * 2654435761u + 1};
    return Build(cam.width, cam.height, format, pad,
        [&](int x, int y, double& Y, double& U, double& V, double& R, double& G, double& B) {
            // A turned frame's (x, y) is the upright camera's (y, width - 1 - x).
            const size_t i = cam.turned ? size_t(cam.width - 1 - x) * cam.height + y
                                        : size_t(y) * cam.width + x;
            const Rgb c = Sample(scene, base + g.col[i], g.row[i]);
            const double n = cam.noise > 0 ? cam.noise * noise.Next() : 0;
            // One noise value goes to all three channels. The luma weights sum to 1, so Y takes it
            // in full while B - Y and R - Y cancel it, leaving chroma free of noise until
            // clipping.
            R = c.r * cam.gain + n, G = c.g * cam.gain + n, B = c.b * cam.gain + n;
            Y = 0.299 * R + 0.587 * G + 0.114 * B;
            U = 128 + 0.564 * (B - Y);
            V = 128 + 0.713 * (R - Y);
        });
}

Frame Flat(int width, int height, MDWord format, uint8_t level)
{
    return Build(width, height, format, 0,
        [&](int, int, double& Y, double& U, double& V, double& R, double& G, double& B) {
            Y = R = G = B = level;
            U = V = 128;
        });
}

double CentreShift(const Camera& cam, double yawFrom, double yawTo)
{
    // With a focal length of 756, turning from 0 to 0.1 radians gives -75.6 pixels. This is exact
    // for cylindrical frames and holds near the centre of flat ones.
    return -cam.focal * (yawTo - yawFrom);
}

std::vector<uint8_t> SceneWindow(const Scene& scene, double x0, double y0, int w, int h)
{
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = Sample(scene, x0 + x, y0 + y);
            out[size_t(y) * w + x] = Clip(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
        }
    return out;
}

} // namespace panotest
