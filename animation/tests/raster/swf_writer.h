// A writer of SWF shape records for the rasterizer tests: bits most significant first, the
// byte-level fields of style arrays, matrices and the edge and style-change records.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kOne = 0x10000;

// SWF bits, most significant first, with the byte-level fields of style arrays.
struct SwfWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void ub(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
    void sb(int32_t v, int n) { ub(uint32_t(v) & ((n == 32) ? ~0u : ((1u << n) - 1)), n); }
    void align() { used = 8; }
    void u8(uint8_t v)
    {
        align();
        bytes.push_back(v);
    }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void rgb(uint8_t r, uint8_t g, uint8_t b)
    {
        u8(r);
        u8(g);
        u8(b);
    }
    // A matrix with a scale (16.16, both axes) and a translation, 20 bits each.
    void matrix(int32_t scale = kOne, int32_t tx = 0, int32_t ty = 0)
    {
        align();
        ub(1, 1);
        ub(20, 5);
        sb(scale, 20);
        sb(scale, 20);
        ub(0, 1);
        ub(20, 5);
        sb(tx, 20);
        sb(ty, 20);
        align();
    }
    void styleBits(int fillBits, int lineBits)
    {
        align();
        ub(uint32_t(fillBits), 4);
        ub(uint32_t(lineBits), 4);
    }
    // Style change: flags 0x01 move, 0x02 fill0, 0x04 fill1, 0x08 line.
    void change(int flags, int32_t x, int32_t y, int f0, int f1, int line, int fillBits = 2,
        int lineBits = 2)
    {
        ub(0, 1);
        ub(uint32_t(flags), 5);
        if (flags & 1) {
            ub(16, 5);
            sb(x, 16);
            sb(y, 16);
        }
        if (flags & 2)
            ub(uint32_t(f0), fillBits);
        if (flags & 4)
            ub(uint32_t(f1), fillBits);
        if (flags & 8)
            ub(uint32_t(line), lineBits);
    }
    void line(int32_t dx, int32_t dy)
    {
        ub(1, 1);
        ub(1, 1);
        ub(14, 4); // 16 bits
        if (dx && dy) {
            ub(1, 1);
            sb(dx, 16);
            sb(dy, 16);
        } else {
            ub(0, 1);
            ub(dy ? 1 : 0, 1);
            sb(dy ? dy : dx, 16);
        }
    }
    void curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady)
    {
        ub(1, 1);
        ub(0, 1);
        ub(14, 4);
        sb(cdx, 16);
        sb(cdy, 16);
        sb(adx, 16);
        sb(ady, 16);
    }
    void end() { ub(0, 6); }
    // A w x h rectangle from (x, y), clockwise.
    void rect(int32_t x, int32_t y, int32_t w, int32_t h, int f0, int f1, int line)
    {
        change(0x0F, x, y, f0, f1, line);
        line_(w, 0), line_(0, h), line_(-w, 0), line_(0, -h);
    }
    void line_(int32_t dx, int32_t dy) { line(dx, dy); }
};
