#!/usr/bin/env python3
# Outside view of zjrvqd's capture, with Pillow: "make" draws a 480 x 800 picture, saves it as PNG
# and writes the framebuffer's pixels from it (32 bits a pixel, red in bits 16..23, green 8..15,
# blue 0..7: B, G, R, A bytes); "check" reads a captured frame (a 240 x 400 luma plane, then
# 120 x 200 Cb and Cr planes of 7-bit samples, chroma centred on 63) and compares it with
# Pillow's own YCbCr conversion of the PNG, scaled down by box averaging and halved to 7 bits.
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("needs Pillow from the Debian package python3-pil")

W, H = 480, 800
COLOURS = [(250, 10, 30), (20, 240, 60), (30, 40, 230), (255, 255, 255), (0, 0, 0),
           (128, 128, 128), (240, 220, 20), (200, 30, 200), (10, 200, 210), (90, 50, 20)]


def make(png, raw):
    image = Image.new("RGB", (W, H))
    draw = ImageDraw.Draw(image)
    for row in range(5):
        for column in range(4):
            colour = COLOURS[(row * 4 + column * 3) % len(COLOURS)]
            draw.rectangle((column * 120, row * 160, column * 120 + 119, row * 160 + 159), fill=colour)
    image.save(png)
    with open(raw, "wb") as out:
        out.write(image.convert("RGBA").tobytes("raw", "BGRA"))


def check(frame_path, png):
    with open(frame_path, "rb") as f:
        frame = f.read()
    w2, h2, cw, ch = W // 2, H // 2, W // 4, H // 4
    if len(frame) != w2 * h2 + 2 * cw * ch:
        sys.exit("frame of %d bytes, want %d" % (len(frame), w2 * h2 + 2 * cw * ch))
    y8, cb8, cr8 = Image.open(png).convert("RGB").convert("YCbCr").split()
    planes = [("Y", y8.resize((w2, h2), Image.BOX), 0, w2, h2, lambda v: v / 2),
              ("Cb", cb8.resize((cw, ch), Image.BOX), w2 * h2, cw, ch, lambda v: (v - 128) / 2 + 63),
              ("Cr", cr8.resize((cw, ch), Image.BOX), w2 * h2 + cw * ch, cw, ch,
               lambda v: (v - 128) / 2 + 63)]
    for name, reference, offset, width, height, to7 in planes:
        pixels = reference.load()
        for y in range(height):
            for x in range(width):
                got = frame[offset + y * width + x]
                want = to7(pixels[x, y])
                # 5 and 6 bits a colour before the conversion, integer steps after it
                if got > 127 or abs(got - want) > 5:
                    sys.exit("%s (%d, %d): frame %d, picture %.1f" % (name, x, y, got, want))
    print("match")


if __name__ == "__main__":
    (make if sys.argv[1] == "make" else check)(sys.argv[2], sys.argv[3])
