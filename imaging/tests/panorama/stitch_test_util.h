// What the stitch tests share: outside tools run through a pipe, a test with the engine's arena
// over a heap block bound to the panorama memory wrappers, and planar 4:2:0 pictures in the
// arena or on the heap with a luminance given per pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mmem.h"
#include "pas_mem.h"
#include "zjx/testing/find_tool.h"

namespace stitchtest {

using Luma = std::function<MByte(MLong x, MLong y)>;

// Standard output of a shell command (empty when it cannot be started).
inline std::string RunTool(const std::string& command)
{
    return zjx::testing::tool_output(command);
}

// Describes a planar 4:2:0 picture of w x h over one block: Y, then U, then V.
inline void Describe420(KPS_OFFSCREEN* rec, MLong w, MLong h, MByte* block)
{
    std::memset(rec, 0, sizeof(*rec));
    rec->u32PixelArrayFormat = KPS_FMT_I420;
    auto& p = rec->u.planar;
    p.i32Width[0] = w;
    p.i32Width[1] = p.i32Width[2] = w / 2;
    p.i32Height[0] = h;
    p.i32Height[1] = p.i32Height[2] = h / 2;
    p.i32LineBytes[0] = w;
    p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
    p.pPlane[0] = block;
    p.pPlane[1] = block + w * h;
    p.pPlane[2] = block + w * h + (w / 2) * (h / 2);
}

inline void Fill420(KPS_OFFSCREEN* rec, const Luma& luma, MByte u, MByte v)
{
    auto& p = rec->u.planar;
    for (MLong y = 0; y < p.i32Height[0]; ++y)
        for (MLong x = 0; x < p.i32Width[0]; ++x)
            p.pPlane[0][y * p.i32LineBytes[0] + x] = luma(x, y);
    std::memset(p.pPlane[1], u, size_t(p.i32Width[1]) * p.i32Height[1]);
    std::memset(p.pPlane[2], v, size_t(p.i32Width[2]) * p.i32Height[2]);
}

// An owning planar 4:2:0 picture on the heap.
struct Picture420 {
    MLong w, h;
    std::vector<MByte> px;
    KPS_OFFSCREEN rec{};
    Picture420(MLong width, MLong height, const Luma& luma = {}, MByte u = 128, MByte v = 128)
        : w(width), h(height), px(size_t(width) * height * 3 / 2 + 1, 0)
    {
        Describe420(&rec, w, h, px.data());
        if (luma)
            Fill420(&rec, luma, u, v);
    }
    MByte at(MLong x, MLong y) const { return px[size_t(y) * w + x]; }
    MByte* y() { return rec.u.planar.pPlane[0]; }
    MByte* u() { return rec.u.planar.pPlane[1]; }
    MByte* v() { return rec.u.planar.pPlane[2]; }
};

// A test whose engine arena lives over a heap block of the given size.
class ArenaTest : public ::testing::Test {
protected:
    explicit ArenaTest(size_t bytes = 16 << 20) : buffer_(bytes) { }
    void SetUp() override
    {
        arena_ = MMemMgrCreate(buffer_.data(), MLong(buffer_.size()));
        ASSERT_NE(arena_, nullptr);
        KPS360_MemAllocInit(arena_);
    }
    void TearDown() override
    {
        KPS360_MemAllocInit(nullptr);
        MMemMgrDestroy(arena_);
    }
    // A planar 4:2:0 picture and its record, both in the arena.
    KPS_OFFSCREEN* ArenaFrame(MLong w, MLong h, const Luma& luma, MByte u = 128, MByte v = 128)
    {
        auto* rec = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
        auto* px = static_cast<MByte*>(KPS360_MemAlloc(w * h * 3 / 2 + 1));
        Describe420(rec, w, h, px);
        Fill420(rec, luma, u, v);
        return rec;
    }
    std::vector<MByte> buffer_;
    MHandle arena_ = nullptr;
};

} // namespace stitchtest
