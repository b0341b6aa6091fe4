#!/usr/bin/python3
"""Reference figures of the auto-fix chain's colour balance, brightness and contrast steps on a
packed 24-bit RGB picture (bytes B G R per pixel), written straight from the formulas in plain
Python, for the tests to compare with the engine.
Usage: autofix_reference.py picture.bgr width height"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def trunc(x):
    return int(math.trunc(x))


def balance(px):
    n = sv = su = sr = sb = 0
    for i in range(0, len(px), 3):
        B, G, R = px[i], px[i + 1], px[i + 2]
        Y = (77 * R + 150 * G + 29 * B + 128) >> 8
        U = (128 * B - 85 * G - 43 * R + 128) >> 8
        V = (128 * R - 107 * G - 21 * B + 128) >> 8
        if 121 <= Y <= 255 and -29 <= U <= 30 and -29 <= V <= 30 and Y - abs(U) - abs(V) > 60:
            n, sv, su, sr, sb = n + 1, sv + V, su + U, sr + R, sb + B
    if n == 0:
        return 0, 0, 0
    mV, mU, mR, mB = f32(sv / n), f32(su / n), f32(sr / n), f32(sb / n)
    kR = f32(1 + (mV + 0.1626 * mU) / (-0.4726 * mR))
    kB = f32(1 + (mU + 0.3374 * mV) / (-0.4726 * mB))
    both_up, both_down = kB >= 1 and kR >= 1, kB < 1 and kR < 1
    if (both_up and abs(kB) >= abs(kR)) or (both_down and abs(kB) <= abs(kR)):
        red, green, blue = 0, trunc((f32(1 / kR) - 1) * 100), trunc((f32(kB / kR) - 1) * 100)
    elif both_up or both_down:
        red, green, blue = trunc((f32(kR / kB) - 1) * 100), trunc((f32(1 / kB) - 1) * 100), 0
    else:
        red, green, blue = trunc((kR - 1) * 100), 0, trunc((kB - 1) * 100)
    if red > 6:
        red = min(red - 6, 40)
    if green < -10:
        green += 6
    if green > 8:
        green = 8
    return red, green, blue


def apply_tables(px, tables):
    out = bytearray(px)
    for i in range(0, len(px), 3):
        for b in range(3):
            out[i + b] = tables[b][px[i + b]]
    return out


def apply_balance(px, red, green, blue):
    if red == 0 and green == 0 and blue == 0:
        return px
    tables = []
    for shift in (blue, green, red):
        g = trunc(f32(f32(1 + f32(shift / 100)) * 1024))
        tables.append([min(255, max(0, (i * g) >> 10)) for i in range(256)])
    return apply_tables(px, tables)


def lumas(px):
    return [(9798 * px[i + 2] + 19235 * px[i + 1] + 3735 * px[i]) >> 15 for i in range(0, len(px), 3)]


def brightness(px):
    values = lumas(px)
    x = (sum(values) & 0xFFFFFFFF) / len(values)
    if x < 120:
        v = 2.5 - f32(0.023) * x  # single-precision slopes
    elif x <= 150:
        return 0
    else:
        v = (255 - x) * f32(0.025) - 2.5
        if v > 0:
            return 0
    return trunc(v * 100 / 3)


def apply_brightness(px, value):
    if value == 0:
        return px
    p = 1 / f32((3 * value + 300) / 300)
    s = 255**p / 255
    table = [min(255, max(0, trunc(i**p / s))) for i in range(256)]
    return apply_tables(px, [table, table, table])


def contrast(px, strength):
    hist = [0] * 256
    for v in lumas(px):
        hist[v] += 1
    N = len(px) // 3
    m = sum(i * hist[i] for i in range(256)) // N
    spread = sum(hist[i] * (i - m) ** 2 for i in range(256)) & 0xFFFFFFFF
    sd = math.sqrt(spread / N)
    q = 0.35 - 0.0035 * sd
    if sd < 20 or q < 0:
        return 0, 255
    c = trunc(N * (q / 100))
    s = low = 0
    for i in range(256):
        s, low = s + hist[i], low + 1
        if s > c:
            break
    s = 0
    for i in range(255, -1, -1):
        s, last = s + hist[i], i
        if s > c:
            break
    high = (last - 1) & 255
    for floor, hi, lo in ((241, 250, 180), (191, 230, 120), (141, 200, 60), (91, 160, 40), (0, 140, 30)):
        if m >= floor:
            high, low = max(high, hi), min(low, lo)
            break
    if strength > 0:
        low = int(low + (15 * strength / 100 + 7)) & 255
        high = int(high - 10 * strength / 100) & 255
    return low, high


def main():
    with open(sys.argv[1], "rb") as f:
        px = f.read()
    red, green, blue = balance(px)
    px = apply_balance(px, red, green, blue)
    value = brightness(px)
    px = apply_brightness(px, value)
    low, high = contrast(px, max(-100, min(100, value)))
    print(red, green, blue, value, low, high)


main()
