#!/usr/bin/python3
"""Writes the scene of the simulated panorama sweeps: photographs of python3-skimage side by
side, resized to one height, as a binary PPM that wraps around a full circle.

Usage: make_scene.py WIDTH HEIGHT OUTPUT.ppm
"""
import sys

import numpy as np

try:
    from skimage import data, transform
except ImportError:
    sys.exit("make_scene.py needs the Debian package python3-skimage (run with /usr/bin/python3)")


def main():
    width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    photos = [data.astronaut(), data.coffee(), data.chelsea(), data.rocket(),
              data.coins(), data.camera(), data.immunohistochemistry()]
    tiles, total = [], 0
    while total < width:
        for p in photos:
            if p.ndim == 2:
                p = np.stack([p] * 3, axis=-1)
            p = p[..., :3]
            w = int(round(p.shape[1] * height / p.shape[0]))
            r = transform.resize(p, (height, w), order=1, anti_aliasing=True)
            tiles.append((r * 255.0 + 0.5).clip(0, 255).astype(np.uint8))
            total += w
            if total >= width:
                break
    scene = np.concatenate(tiles, axis=1)[:, :width]
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(np.ascontiguousarray(scene).tobytes())


if __name__ == "__main__":
    main()
