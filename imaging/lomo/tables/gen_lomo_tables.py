#!/usr/bin/env python3
"""Writes lomo_tables.cpp: the LOMO engine's read-only tables.

The three luma curves are given whole and copied as they are. The vignette quarter and the two
colour look-ups are known only at a few nodes; this script fills the rest smoothly and keeps
every known entry exactly:
- the quarter (128 x 128, symmetric, corner at (0, 0)) is known on the grid 0, 16, ..., 112, 127
  of both axes; the samples between are bilinear between those nodes, rounded, and one single
  entry near the centre holds 255;
- each colour look-up (16 luma bands x 9 V nodes x 9 U nodes of (new U, new V)) is known at the
  neutral node of every band and at the four corner nodes of band 8. Band 8 is a bilinear
  surface through its corners, lifted by a bump that vanishes at the border so that it also
  passes through its neutral node; every other band is its own neutral node plus band 8's
  offsets from neutral, scaled down towards the darkest and brightest bands.

Usage: gen_lomo_tables.py OUTPUT.cpp (the build runs it; without OUTPUT it prints the source)
"""
import math
import sys

GRID = [0, 16, 32, 48, 64, 80, 96, 112, 127]
# Known quarter samples Q[y][x] on GRID x GRID (symmetric).
QUARTER = [
    [18, 30, 49, 75, 97, 114, 126, 129, 123],
    [30, 51, 80, 111, 138, 158, 169, 172, 168],
    [49, 80, 128, 165, 193, 210, 218, 221, 217],
    [75, 111, 165, 210, 230, 238, 242, 243, 242],
    [97, 138, 193, 230, 245, 248, 249, 250, 249],
    [114, 158, 210, 238, 248, 251, 252, 253, 252],
    [126, 169, 218, 242, 249, 252, 254, 254, 254],
    [129, 172, 221, 243, 250, 253, 254, 254, 254],
    [123, 168, 217, 242, 249, 252, 254, 254, 254],
]
BRIGHTEST = (104, 104)  # the one sample of 255

# Luma curves, index 0..255.
BLACK = [
    0, 0, 1, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 8, 9, 10,
    10, 11, 12, 12, 13, 14, 15, 15, 16, 17, 17, 18, 19, 19, 20, 21,
    22, 22, 23, 24, 25, 26, 26, 27, 28, 29, 30, 31, 31, 32, 33, 34,
    35, 36, 37, 38, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
    50, 51, 52, 53, 54, 55, 57, 58, 59, 60, 62, 63, 65, 66, 67, 69,
    71, 72, 74, 75, 77, 79, 80, 82, 84, 86, 88, 89, 91, 93, 95, 97,
    99, 101, 103, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 125, 127,
    129, 130, 132, 133, 135, 136, 138, 139, 141, 142, 143, 145, 146, 147, 149, 150,
    152, 153, 154, 156, 157, 158, 160, 161, 162, 164, 165, 166, 167, 169, 170, 171,
    173, 174, 175, 176, 178, 179, 180, 181, 183, 184, 185, 186, 187, 189, 190, 191,
    192, 193, 194, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
    209, 210, 212, 213, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224,
    225, 226, 226, 227, 228, 229, 230, 231, 231, 232, 233, 234, 234, 235, 236, 237,
    237, 238, 239, 239, 240, 241, 241, 242, 243, 243, 244, 244, 245, 245, 246, 246,
    247, 247, 248, 248, 249, 249, 249, 250, 250, 251, 251, 251, 252, 252, 252, 253,
    253, 253, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255]
WARM = [
    0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 7, 7, 8, 8,
    9, 9, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17,
    18, 18, 19, 19, 20, 20, 20, 21, 22, 22, 23, 23, 24, 25, 26, 26,
    27, 27, 28, 28, 29, 30, 31, 32, 32, 33, 34, 34, 36, 37, 37, 38,
    39, 41, 42, 43, 44, 45, 46, 48, 49, 51, 52, 53, 55, 56, 58, 58,
    60, 62, 63, 64, 66, 67, 69, 71, 72, 75, 77, 78, 80, 82, 84, 86,
    88, 89, 91, 92, 94, 95, 97, 98, 99, 101, 102, 104, 105, 107, 108, 110,
    111, 113, 114, 115, 117, 118, 120, 121, 123, 124, 127, 129, 130, 132, 134, 135,
    137, 139, 142, 143, 145, 147, 149, 151, 153, 155, 156, 158, 160, 162, 164, 165,
    167, 169, 171, 173, 175, 176, 178, 180, 182, 183, 185, 186, 187, 189, 190, 192,
    193, 195, 196, 198, 199, 201, 202, 203, 204, 206, 207, 209, 210, 211, 212, 214,
    215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 228, 229,
    230, 231, 232, 233, 234, 235, 235, 236, 237, 238, 238, 239, 240, 240, 241, 241,
    242, 242, 243, 243, 244, 244, 245, 245, 245, 246, 246, 246, 247, 247, 247, 247,
    247, 248, 248, 249, 249, 249, 249, 249, 249, 250, 250, 250, 251, 251, 251, 252,
    252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255, 255]
COLD = [
    1, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 9, 10, 10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 25, 25, 27, 28, 29, 30,
    32, 32, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 44, 46, 46,
    47, 48, 49, 50, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59, 60,
    61, 62, 63, 64, 64, 65, 66, 67, 68, 69, 71, 72, 73, 75, 76, 77,
    78, 79, 81, 82, 83, 85, 86, 87, 89, 90, 91, 92, 93, 95, 96, 97,
    98, 99, 100, 101, 102, 103, 104, 105, 105, 106, 107, 108, 109, 110, 111, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 120, 121, 122, 123, 123, 124, 126,
    127, 128, 129, 130, 131, 132, 132, 134, 135, 136, 137, 138, 140, 141, 142, 143,
    145, 146, 147, 149, 150, 151, 152, 154, 155, 156, 157, 159, 160, 161, 162, 164,
    165, 167, 168, 169, 171, 172, 173, 174, 176, 176, 178, 179, 181, 182, 183, 184,
    185, 187, 188, 189, 190, 191, 193, 194, 195, 196, 197, 198, 199, 200, 202, 203,
    204, 205, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220,
    221, 223, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 233, 234, 235,
    237, 237, 238, 239, 239, 240, 241, 242, 243, 243, 244, 244, 245, 246, 246, 247,
    248, 248, 249, 249, 250, 250, 251, 251, 252, 253, 253, 253, 254, 254, 255, 255]

# Neutral node (U = V = 128) of bands 0..15 as (new U, new V).
WARM_NEUTRAL = [(127, 129), (125, 130), (119, 130), (118, 129), (109, 126), (110, 128),
                (106, 123), (106, 121), (117, 120), (115, 122), (124, 118), (125, 119),
                (125, 120), (130, 120), (129, 121), (129, 126)]
COLD_NEUTRAL = [(139, 123), (155, 112), (161, 99), (163, 93), (165, 91), (162, 90), (161, 90),
                (160, 92), (157, 96), (155, 97), (151, 101), (146, 102), (144, 106), (142, 115),
                (135, 121), (129, 126)]
# Band 8 corners keyed by (V node, U node): (new U, new V).
WARM_CORNERS = {(0, 0): (44, 72), (0, 8): (169, 23), (8, 0): (48, 196), (8, 8): (162, 172)}
COLD_CORNERS = {(0, 0): (88, 134), (0, 8): (156, 96), (8, 0): (121, 164), (8, 8): (161, 137)}


def axis_pos(v):
    for k in range(len(GRID) - 1):
        if GRID[k] <= v <= GRID[k + 1]:
            return k, (v - GRID[k]) / (GRID[k + 1] - GRID[k])
    raise ValueError(v)


def quarter():
    q = [[0] * 128 for _ in range(128)]
    for y in range(128):
        ky, fy = axis_pos(y)
        for x in range(128):
            kx, fx = axis_pos(x)
            a = QUARTER[ky][kx] * (1 - fx) + QUARTER[ky][kx + 1] * fx
            b = QUARTER[ky + 1][kx] * (1 - fx) + QUARTER[ky + 1][kx + 1] * fx
            q[y][x] = int(math.floor(a * (1 - fy) + b * fy + 0.5))
    q[BRIGHTEST[0]][BRIGHTEST[1]] = 255
    for gy, y in enumerate(GRID):
        for gx, x in enumerate(GRID):
            assert q[y][x] == QUARTER[gy][gx]
            assert q[y][x] == q[x][y]
    return q


def triangle(q):
    out = []
    for r in range(128):
        out += q[r][:r + 1]
    assert len(out) == 8256
    return out


def lookup(neutral, corners):
    def band8(i, j, comp):
        s, t = (i - 4) / 4.0, (j - 4) / 4.0
        c = {k: v[comp] for k, v in corners.items()}
        bil = (c[(0, 0)] * (1 - s) * (1 - t) + c[(0, 8)] * (1 + s) * (1 - t)
               + c[(8, 0)] * (1 - s) * (1 + t) + c[(8, 8)] * (1 + s) * (1 + t)) / 4.0
        mid = sum(c.values()) / 4.0
        return bil + (neutral[8][comp] - mid) * (1 - s * s) * (1 - t * t)

    out = [0] * (16 * 81 * 2)
    for b in range(16):
        scale = 0.6 + 0.4 * (1 - abs(b - 8) / 8.0)
        for j in range(9):
            for i in range(9):
                for comp in range(2):
                    d = band8(i, j, comp) - neutral[8][comp]
                    v = int(math.floor(neutral[b][comp] + d * scale + 0.5))
                    out[2 * (81 * b + 9 * j + i) + comp] = max(0, min(255, v))
    for b in range(16):
        assert tuple(out[2 * (81 * b + 40):2 * (81 * b + 40) + 2]) == neutral[b]
    for (j, i), v in corners.items():
        assert tuple(out[2 * (81 * 8 + 9 * j + i):2 * (81 * 8 + 9 * j + i) + 2]) == v
    return out


def emit(name, values, size):
    assert len(values) == size
    print('extern const MByte %s[%d] = {' % (name, size))
    for k in range(0, size, 16):
        print('    ' + ', '.join(str(v) for v in values[k:k + 16]) + ',')
    print('};')
    print()


def main():
    print('// Generated by tables/gen_lomo_tables.py; do not edit by hand.')
    print('#include "lomo_tables.h"')
    print()
    print('// clang-format off')
    emit('g_lomo_Mask', triangle(quarter()), 8256)
    emit('g_pLomoBlackYUVTable', BLACK, 256)
    emit('g_pLomoWarmYUVTable', WARM + lookup(WARM_NEUTRAL, WARM_CORNERS), 2848)
    emit('g_pLomoColdYUVTable', COLD + lookup(COLD_NEUTRAL, COLD_CORNERS), 2848)
    print('// clang-format on')


if __name__ == '__main__':
    if len(sys.argv) > 1:
        sys.stdout = open(sys.argv[1], 'w')
    main()
