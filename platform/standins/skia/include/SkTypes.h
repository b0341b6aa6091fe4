// Basic types of the 2D drawing classes: scalars, colours and integer rectangles.
#pragma once

#include <atomic>
#include <cstdint>

using SkScalar = float;
// A colour as 0xAARRGGBB, not premultiplied.
using SkColor = uint32_t;

constexpr SkColor SkColorSetARGB(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (SkColor(a & 0xFF) << 24) | (SkColor(r & 0xFF) << 16) | (SkColor(g & 0xFF) << 8)
        | SkColor(b & 0xFF);
}
constexpr unsigned SkColorGetA(SkColor c) { return (c >> 24) & 0xFF; }
constexpr unsigned SkColorGetR(SkColor c) { return (c >> 16) & 0xFF; }
constexpr unsigned SkColorGetG(SkColor c) { return (c >> 8) & 0xFF; }
constexpr unsigned SkColorGetB(SkColor c) { return c & 0xFF; }

struct SkIRect {
    int32_t fLeft, fTop, fRight, fBottom;
    bool isEmpty() const { return fLeft >= fRight || fTop >= fBottom; }
    // Cuts this rectangle to the other one; false (and empty) when they do not meet.
    bool intersect(const SkIRect& r);
};

struct SkRect {
    SkScalar fLeft, fTop, fRight, fBottom;
};

// Reference counting: an object starts with one reference, owned by its creator, and goes
// when the last one is dropped. The count is atomic: a typeface is shared by every thread.
class SkRefCnt {
public:
    SkRefCnt() = default;
    SkRefCnt(const SkRefCnt&) = delete;
    SkRefCnt& operator=(const SkRefCnt&) = delete;
    virtual ~SkRefCnt() = default;
    int32_t getRefCnt() const { return fRefCnt.load(); }
    void ref() const { fRefCnt.fetch_add(1); }
    void unref() const
    {
        if (fRefCnt.fetch_sub(1) == 1)
            delete this;
    }

private:
    mutable std::atomic<int32_t> fRefCnt{1};
};
