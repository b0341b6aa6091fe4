#!/usr/bin/env python3
# Outside view of the test tool's screen capture, with Pillow and Python's Base64: "make" draws a
# picture, saves it as PNG and writes it as the 32-bit framebuffer (bytes B, G, R, A a pixel);
# "check" decodes the capture reply's Base64 payload, takes the RGB565 pixels after its 16-byte
# header with Pillow's raw decoder and compares them with the PNG.
import base64
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("needs Pillow from the Debian package python3-pil")


def make(png, framebuffer, width, height):
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = (x * 255 // (width - 1), (x ^ y) & 0xFF, y * 255 // (height - 1))
    draw = ImageDraw.Draw(image)
    draw.rectangle((30, 40, width // 2, height // 4), fill=(255, 255, 0))
    draw.ellipse((width // 4, height // 2, width - 20, height - 20), fill=(0, 128, 255))
    image.save(png)
    with open(framebuffer, "wb") as out:
        out.write(image.convert("RGBA").tobytes("raw", "BGRA"))


def check(payload, png, width, height):
    with open(payload, "rb") as f:
        reply = base64.b64decode(f.read().strip(), validate=True)
    want = width * height * 2
    if len(reply) != 16 + want:
        sys.exit("reply of %d bytes; %d expected" % (len(reply), 16 + want))
    got = Image.frombytes("RGB", (width, height), reply[16:], "raw", "BGR;16")
    original = Image.open(png).convert("RGB")
    for index, (a, b) in enumerate(zip(got.getdata(), original.getdata())):
        if any(abs(a[c] - b[c]) > 8 for c in range(3)):  # 5 and 6 bits a channel
            sys.exit("pixel (%d, %d): capture %s, picture %s" % (index % width, index // width, a, b))
    print("match")


if __name__ == "__main__":
    mode, first, second = sys.argv[1:4]
    width, height = int(sys.argv[4]), int(sys.argv[5])
    (make if mode == "make" else check)(first, second, width, height)
