#!/usr/bin/env python3
# Outside view of a framebuffer dump, with Pillow: "make" draws a picture, saves it as PNG and
# writes the framebuffer's pixels from it (32 bits: R, G, B, A bytes; 16 bits: RGB565,
# little-endian); "check" decodes a dump (4-byte big-endian byte count, then the pixels) with
# Pillow's raw decoders and compares it with the PNG.
import struct
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("needs Pillow from the Debian package python3-pil")


def make(png, raw, width, height, bpp):
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = (x * 255 // (width - 1), y * 255 // (height - 1), (x ^ y) & 0xFF, 255)
    draw = ImageDraw.Draw(image)
    draw.rectangle((10, 20, width // 2, height // 3), fill=(250, 10, 30, 255))
    draw.ellipse((width // 3, height // 2, width - 5, height - 5), fill=(20, 240, 60, 128))
    image.save(png)
    if bpp == 32:
        data = image.tobytes("raw", "RGBA")
    else:
        data = b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                        for r, g, b, _ in image.getdata())
    with open(raw, "wb") as out:
        out.write(data)


def check(dump, png, width, height, bpp):
    with open(dump, "rb") as f:
        data = f.read()
    (count,) = struct.unpack(">I", data[:4])
    want = width * height * bpp // 8
    if count != want or len(data) != 4 + want:
        sys.exit("byte count %d, %d bytes after it; the screen has %d" % (count, len(data) - 4, want))
    if bpp == 32:
        got = Image.frombytes("RGBA", (width, height), data[4:], "raw", "RGBA")
        tolerance = 0
    else:
        got = Image.frombytes("RGB", (width, height), data[4:], "raw", "BGR;16").convert("RGBA")
        tolerance = 8  # 5 and 6 bits a channel
    original = Image.open(png).convert("RGBA")
    for index, (a, b) in enumerate(zip(got.getdata(), original.getdata())):
        channels = range(4 if bpp == 32 else 3)
        if any(abs(a[c] - b[c]) > tolerance for c in channels):
            sys.exit("pixel (%d, %d): dump %s, picture %s" % (index % width, index // width, a, b))
    print("match")


if __name__ == "__main__":
    mode, first, second = sys.argv[1:4]
    width, height, bpp = (int(v) for v in sys.argv[4:7])
    (make if mode == "make" else check)(first, second, width, height, bpp)
