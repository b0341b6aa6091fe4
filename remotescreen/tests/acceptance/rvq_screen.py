#!/usr/bin/env python3
# Outside view of zjrvqd's capture, with Pillow: "make" draws a 480 x 800 picture, saves it as PNG
# and writes the framebuffer's pixels from it (32 bits a pixel, red in bits 16..23, green 8..15,
# blue 0..7: B, G, R, A bytes); "check" reads a captured frame (a 240 x 400 luma plane, then
# 120 x 200 Cb and Cr planes of 7-bit samples, chroma centred on 63) and compares it with
# Pillow's own YCbCr conversion of the PNG, scaled down by box averaging and halved to 7 bits;
# "near" does the same for a screen that went through the lossy screen codec.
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


def read_frame(frame_path):
    with open(frame_path, "rb") as f:
        frame = f.read()
    w2, h2, cw, ch = W // 2, H // 2, W // 4, H // 4
    if len(frame) != w2 * h2 + 2 * cw * ch:
        sys.exit("frame of %d bytes, want %d" % (len(frame), w2 * h2 + 2 * cw * ch))
    return frame


def reference_planes(png):
    """Pillow's YCbCr planes of the picture, box-scaled to the frame's planes, with the mapping
    of an 8-bit Pillow sample to the frame's 7-bit one."""
    w2, h2, cw, ch = W // 2, H // 2, W // 4, H // 4
    y8, cb8, cr8 = Image.open(png).convert("RGB").convert("YCbCr").split()
    return [("Y", y8.resize((w2, h2), Image.BOX), 0, w2, h2, lambda v: v / 2),
            ("Cb", cb8.resize((cw, ch), Image.BOX), w2 * h2, cw, ch, lambda v: (v - 128) / 2 + 63),
            ("Cr", cr8.resize((cw, ch), Image.BOX), w2 * h2 + cw * ch, cw, ch,
             lambda v: (v - 128) / 2 + 63)]


def check(frame_path, png):
    frame = read_frame(frame_path)
    planes = reference_planes(png)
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


def near(frame_path, png):
    """A decoded screen: the codec loses detail, so each plane's mean difference from the
    picture must stay small and almost every sample close to it."""
    frame = read_frame(frame_path)
    planes = reference_planes(png)
    for name, reference, offset, width, height, to7 in planes:
        pixels = reference.load()
        total, far = 0.0, 0
        for y in range(height):
            for x in range(width):
                d = abs(frame[offset + y * width + x] - to7(pixels[x, y]))
                total += d
                far += d > NEAR_SAMPLE
        mean = total / (width * height)
        if mean > NEAR_MEAN or far > width * height * NEAR_FAR_SHARE:
            sys.exit("%s: mean difference %.2f, %d of %d samples off by more than %d"
                     % (name, mean, far, width * height, NEAR_SAMPLE))
    print("near")


NEAR_MEAN, NEAR_SAMPLE, NEAR_FAR_SHARE = 3.0, 12, 0.02

if __name__ == "__main__":
    {"make": make, "check": check, "near": near}[sys.argv[1]](sys.argv[2], sys.argv[3])
