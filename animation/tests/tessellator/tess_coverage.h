// Plain geometry shared by the tessellator's tests and its fuzz target: paths of double
// points, triangles, how many triangles hold a point, distances to the outline and the
// winding number (the truth the triangles' cover is checked against).
#pragma once

#include <cmath>
#include <vector>

struct Pt {
    double x, y;
};
using Contour = std::vector<Pt>;
using Path = std::vector<Contour>;

struct Tri {
    Pt a, b, c;
    double signedArea() const
    {
        return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }
};

// How many triangles hold the point (strictly inside, so shared edges count for neither).
inline int coverCount(const std::vector<Tri>& tris, double x, double y)
{
    int n = 0;
    for (const Tri& t : tris) {
        auto side = [&](const Pt& a, const Pt& b) {
            return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        };
        double s0 = side(t.a, t.b), s1 = side(t.b, t.c), s2 = side(t.c, t.a);
        if ((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0))
            ++n;
    }
    return n;
}

inline double segDistance(const Pt& p, const Pt& a, const Pt& b)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = dx * dx + dy * dy;
    double t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
    t = std::fmax(0, std::fmin(1, t));
    double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

inline double boundaryDistance(const Path& path, const Pt& p)
{
    double d = 1e300;
    for (const Contour& c : path)
        for (size_t i = 0; i < c.size(); ++i)
            d = std::fmin(d, segDistance(p, c[i], c[(i + 1) % c.size()]));
    return d;
}

// Winding number of the path around a point (the crossing rule, in double precision).
inline int windingNumber(const Path& path, double x, double y)
{
    int w = 0;
    for (const Contour& c : path)
        for (size_t i = 0; i < c.size(); ++i) {
            const Pt& a = c[i];
            const Pt& b = c[(i + 1) % c.size()];
            const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
            if (a.y <= y && b.y > y && side > 0)
                ++w;
            else if (a.y > y && b.y <= y && side < 0)
                --w;
        }
    return w;
}

// The centres of the triangles (the first `most` of them) that are not slivers, farther than
// `band` from their own sides: points that some triangle surely covers, so the cover there
// must be exactly once and the fill rule must take the point.
inline std::vector<Pt> triangleCentres(const std::vector<Tri>& tris, double band, size_t most)
{
    std::vector<Pt> centres;
    for (size_t i = 0; i < tris.size() && i < most; ++i) {
        const Tri& t = tris[i];
        const double longest = std::fmax(std::hypot(t.b.x - t.a.x, t.b.y - t.a.y),
            std::fmax(std::hypot(t.c.x - t.b.x, t.c.y - t.b.y),
                std::hypot(t.a.x - t.c.x, t.a.y - t.c.y)));
        if (2 * std::fabs(t.signedArea()) / 3 > band * longest)
            centres.push_back(Pt{(t.a.x + t.b.x + t.c.x) / 3, (t.a.y + t.b.y + t.c.y) / 3});
    }
    return centres;
}
