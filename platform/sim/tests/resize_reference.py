#!/usr/bin/python3
# Reference for the simulated resizer: bilinear scaling of a packed 4:2:2 window with numpy,
# written from the description in platform/sim/README.md, not from the simulator's code.
# Usage: resize_reference.py IN OUT ORDER IN_PITCH LEFT TOP WIDTH HEIGHT OUT_PITCH OUT_W OUT_H
# ORDER is uyvy or yuyv, or bayer-uyvy / bayer-yuyv for 10-bit GRBG raw input that first
# passes the previewer stage (README: each 2 x 2 quad's R, (G1 + G2) / 2 and B on the 8-bit
# scale through the BT.601 full-range matrix, for all four pixels). Prints the largest
# difference per channel; exits 1 above 1.
import sys
import numpy as np

(src_path, out_path, order, in_pitch, left, top, width, height, out_pitch, out_w,
 out_h) = sys.argv[1:]
in_pitch, left, top, width, height, out_pitch, out_w, out_h = map(
    int, (in_pitch, left, top, width, height, out_pitch, out_w, out_h))
src = np.fromfile(src_path, dtype=np.uint8)
got = np.fromfile(out_path, dtype=np.uint8)
if order.startswith("bayer-"):
    order = order[len("bayer-"):]
    raw = (np.fromfile(src_path, dtype="<u2") & 0x3FF).astype(np.float64) / 4.0
    lines = raw.size * 2 // in_pitch
    raw = raw[: lines * in_pitch // 2].reshape(lines, in_pitch // 2)
    g = (raw[0::2, 0::2] + raw[1::2, 1::2]) / 2.0
    r = raw[0::2, 1::2]
    b = raw[1::2, 0::2]
    quad = {
        "Y": 0.299 * r + 0.587 * g + 0.114 * b,
        "Cb": 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b,
        "Cr": 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b,
    }
    quad = {k: np.clip(np.floor(v + 0.5), 0, 255).astype(np.uint8) for k, v in quad.items()}
    inter = np.zeros((lines, in_pitch), dtype=np.uint8)
    yo, uo, vo = (1, 0, 2) if order == "uyvy" else (0, 1, 3)
    for dy in (0, 1):
        inter[dy::2, yo::4] = quad["Y"]
        inter[dy::2, yo + 2::4] = quad["Y"]
        inter[dy::2, uo::4] = quad["Cb"]
        inter[dy::2, vo::4] = quad["Cr"]
    src = inter.reshape(-1)
rows = src[: in_pitch * (top + height)].reshape(top + height, in_pitch)
out_rows = got[: out_pitch * out_h].reshape(out_h, out_pitch)
y_at, u_at, v_at = (1, 0, 2) if order == "uyvy" else (0, 1, 3)


def scale(plane, out_cols, out_lines):
    """Bilinear resize of a 2-D float plane sampled at pixel centres, edges clamped."""
    h, w = plane.shape
    sx = np.clip((np.arange(out_cols) + 0.5) * w / out_cols - 0.5, 0, w - 1)
    sy = np.clip((np.arange(out_lines) + 0.5) * h / out_lines - 0.5, 0, h - 1)
    x0 = np.floor(sx).astype(int)
    y0 = np.floor(sy).astype(int)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = (sx - x0)[None, :]
    fy = (sy - y0)[:, None]
    a = plane[y0][:, x0] * (1 - fx) + plane[y0][:, x1] * fx
    b = plane[y1][:, x0] * (1 - fx) + plane[y1][:, x1] * fx
    return a * (1 - fy) + b * fy


window = rows[top: top + height].astype(np.float64)
luma = np.stack([window[:, 2 * left + y_at + 2 * i] for i in range(width)], axis=1)
cb = np.stack([window[:, 2 * left + u_at + 4 * i] for i in range(width // 2)], axis=1)
cr = np.stack([window[:, 2 * left + v_at + 4 * i] for i in range(width // 2)], axis=1)
want = {
    "Y": scale(luma, out_w, out_h),
    "Cb": scale(cb, out_w // 2, out_h),
    "Cr": scale(cr, out_w // 2, out_h),
}
have = {
    "Y": out_rows[:, [2 * i + y_at for i in range(out_w)]],
    "Cb": out_rows[:, [4 * i + u_at for i in range(out_w // 2)]],
    "Cr": out_rows[:, [4 * i + v_at for i in range(out_w // 2)]],
}
worst = 0.0
for name in ("Y", "Cb", "Cr"):
    diff = float(np.max(np.abs(have[name].astype(np.float64) - want[name])))
    print(f"{name} max difference {diff:.3f}")
    worst = max(worst, diff)
sys.exit(0 if worst <= 1.0 else 1)
