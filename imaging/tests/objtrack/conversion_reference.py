#!/usr/bin/python3
"""OpenCV references for the object tracker's conversion family.

make DIR: writes DIR/bgr.raw (a 96 x 72 BGR24 window of scikit-image's astronaut, rows of
  288 bytes) and the same picture in the YUV layouts, RGB 5-6-5 and BGR32, all made by
  cv2.cvtColor (full-range YCrCb, chroma the mean of each pair or 2 x 2 block).
check DIR: reads DIR/manifest (one case a line: name kind input W H cw ch left top rw rh
  pitch [extra]) and each case's DIR/<name>.out, works the reference out with OpenCV on the
  same source pixels and prints "name worst mean" per case.
"""
import sys

import cv2
import numpy as np

W, H = 96, 72


def r4(v):
    return (v + 3) & ~3


def photo():
    path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
    rgb = cv2.imread(path, cv2.IMREAD_COLOR)
    if rgb is None:
        sys.exit("needs " + path + " (python3-skimage)")
    return cv2.resize(rgb[40:424, 0:512], (W, H), interpolation=cv2.INTER_AREA)


def ycrcb_of(bgr):
    return cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb)


def sub(plane, rows):
    h, w = plane.shape
    p = plane.astype(np.float64).reshape(h // rows, rows, w // 2, 2).mean(axis=(1, 3))
    return np.clip(np.floor(p + 0.5), 0, 255).astype(np.uint8)


def make(d):
    bgr = photo()
    bgr.tofile(d + "/bgr.raw")
    ycc = ycrcb_of(bgr)
    y, cr, cb = ycc[:, :, 0], ycc[:, :, 1], ycc[:, :, 2]
    u2, v2 = sub(cb, 1), sub(cr, 1)
    u4, v4 = sub(cb, 2), sub(cr, 2)
    yuyv = np.zeros((H, W * 2), np.uint8)
    yuyv[:, 0::4], yuyv[:, 1::4], yuyv[:, 2::4], yuyv[:, 3::4] = y[:, 0::2], u2, y[:, 1::2], v2
    yuyv.tofile(d + "/yuyv.raw")
    uyvy = np.zeros_like(yuyv)
    uyvy[:, 0::4], uyvy[:, 1::4], uyvy[:, 2::4], uyvy[:, 3::4] = u2, y[:, 0::2], v2, y[:, 1::2]
    uyvy.tofile(d + "/uyvy.raw")
    vu = np.zeros((H // 2, W), np.uint8)
    vu[:, 0::2], vu[:, 1::2] = v4, u4
    np.concatenate([y.ravel(), vu.ravel()]).tofile(d + "/nv21.raw")
    uv = np.zeros((H // 2, W), np.uint8)
    uv[:, 0::2], uv[:, 1::2] = u4, v4
    np.concatenate([y.ravel(), uv.ravel()]).tofile(d + "/nv12.raw")
    np.concatenate([y.ravel(), u2.ravel(), v2.ravel()]).tofile(d + "/p422.raw")
    np.concatenate([y.ravel(), u4.ravel(), v4.ravel()]).tofile(d + "/p420.raw")
    cv2.cvtColor(bgr, cv2.COLOR_BGR2BGR565).tofile(d + "/rgb565.raw")
    cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA).tofile(d + "/bgra.raw")


def planes(d, name, w, h):
    """Full-size Y, Cb, Cr arrays of a YUV input (chroma repeated over its pair or block)."""
    a = np.fromfile(d + "/" + name + ".raw", np.uint8)
    if name in ("yuyv", "uyvy"):
        p = a[: h * w * 2].reshape(h, w * 2)
        o = 1 if name == "uyvy" else 0
        y = np.empty((h, w), np.uint8)
        y[:, 0::2], y[:, 1::2] = p[:, o::4], p[:, o + 2::4]
        u = p[:, 1 - o::4] if name == "yuyv" else p[:, 0::4]
        v = p[:, 3::4] if name == "yuyv" else p[:, 2::4]
        return y, np.repeat(u, 2, axis=1), np.repeat(v, 2, axis=1)
    y = a[: w * h].reshape(h, w)
    rest = a[w * h:]
    if name in ("nv21", "nv12"):
        c = rest[: w * (h // 2)].reshape(h // 2, w)
        first, second = c[:, 0::2], c[:, 1::2]
        u, v = (second, first) if name == "nv21" else (first, second)
        rows = 2
    else:
        rows = 1 if name == "p422" else 2
        n = (w // 2) * (h // rows)
        u = rest[:n].reshape(h // rows, w // 2)
        v = rest[n: 2 * n].reshape(h // rows, w // 2)
    up = lambda c: np.repeat(np.repeat(c, 2, axis=1), rows, axis=0)
    return y, up(u), up(v)


def to_bgr(y, cb, cr, code=cv2.COLOR_YCrCb2BGR):
    return cv2.cvtColor(np.dstack([y, cr, cb]).astype(np.uint8), code).astype(np.int64)


def boost(c, g, f):
    b, gg, r = c[..., 0], c[..., 1], c[..., 2]
    r1 = gg + (((g - r) * (r - gg)) >> 8)
    b1 = gg + (((g - b) * (b - gg)) >> 8)
    F = f + 256 - np.maximum(gg, np.maximum(r1, b1))
    return np.clip(np.dstack([(b1 * F) >> 8, (gg * F) >> 8, (r1 * F) >> 8]), 0, 255)


def enhance_table(d):
    return np.fromfile(d + "/uvenhance.raw", np.uint8)


def reference(d, case, table):
    name, kind, inp = case[0], case[1], case[2]
    w, h, cw, ch, left, top, rw, rh, pitch = map(int, case[3:12])
    extra = case[12:]
    ii = np.arange(cw)[None, :].repeat(ch, 0)
    jj = np.arange(ch)[:, None].repeat(cw, 1)
    bgr = np.fromfile(d + "/bgr.raw", np.uint8).reshape(H, W, 3)
    clampx = lambda x: np.clip(x, 0, w - 1)
    clampy = lambda y: np.clip(y, 0, h - 1)
    if kind in ("ext_packed", "ext_semi", "ext_enh", "zoom_planar", "q10", "q10rgb", "q11semi",
                "whole", "hsv"):
        y, cb, cr = planes(d, inp, w, h)
        if kind == "ext_enh" or kind == "zoom_planar":
            cb, cr = table[cb], table[cr]
        code = cv2.COLOR_YCrCb2RGB if kind == "q10rgb" else cv2.COLOR_YCrCb2BGR
        full = to_bgr(y, cb, cr, code)
        if kind in ("ext_packed", "ext_enh", "hsv"):
            xs, ys = ((left >> 1) << 1) + ii, top + jj
        elif kind == "ext_semi":
            xs, ys = ((left + 1) & ~1) + ii, ((top + 1) & ~1) + jj
        elif kind == "zoom_planar":
            sx, sy = (w << 11) // rw, (h << 10) // rh
            xs, ys = (left * sx + 1024 + ii * sx) >> 11, (top * sy + 512 + jj * sy) >> 10
        elif kind in ("q10", "q10rgb"):
            sx, sy = (w << 10) // rw, (h << 10) // rh
            xs, ys = (512 + (left + ii) * sx) >> 10, (512 + (top + jj) * sy) >> 10
        elif kind == "q11semi":
            sx, sy = (w << 11) // rw, (h << 11) // rh
            xs, ys = (512 + (left + ii) * sx) >> 11, (512 + (top + jj) * sy) >> 11
        else:
            xs, ys = ii, jj
        ref = full[clampy(ys), clampx(xs)]
        if kind == "hsv":
            # Hue, saturation and lightness of the BGR case's own output, by OpenCV.
            src = read_out(d, extra[0], cw, ch, pitch).astype(np.float32) / 255
            hls = cv2.cvtColor(src, cv2.COLOR_BGR2HLS)
            return np.dstack([hls[..., 0] * 252 / 360, hls[..., 2] * 255, hls[..., 1] * 255]), True
        return ref, False
    if kind in ("zoom_packed", "zoom_semi"):
        g, f = int(extra[0]), int(extra[1])
        y, cb, cr = planes(d, inp, w, h)
        ref = np.zeros((ch, cw, 3), np.int64)
        sy = (h << 10) // rh
        for j in range(ch):
            if kind == "zoom_packed":
                row = min((top * sy + 512 + j * sy) >> 10, h - 1)
                crow = row
            else:
                j0 = j & ~1
                row = min((top * sy + 512 + j * sy) >> 10, h - 1)
                crow = min((top * sy + 512 + j0 * sy) >> 10, h - 1)
            for i in range(0, cw, 2):
                if kind == "zoom_packed":
                    sx = (w << 12) // rw
                    m = min(((left >> 1) * sx + 512 + (i // 2) * sx) >> 12, w // 2 - 1)
                else:
                    sx = (w << 11) // rw
                    m = min(((left >> 1) * sx + 1024 + (i // 2) * sx) >> 11, w // 2 - 1)
                ym = (int(y[row, 2 * m]) + int(y[row, 2 * m + 1])) / 2.0
                # Float YCrCb centres chroma on 0.5, which is 127.5 of 255.
                pix = np.array([[[ym / 255, (cr[crow, 2 * m] - 0.5) / 255,
                                  (cb[crow, 2 * m] - 0.5) / 255]]], np.float32)
                c = np.floor(cv2.cvtColor(pix, cv2.COLOR_YCrCb2BGR)[0, 0] * 255 + 0.5)
                ref[j, i: i + 2] = np.clip(c, 0, 255).astype(np.int64)
        return boost(ref, g, f), False
    if kind == "bgr322":
        sx, sy = (w << 10) // rw, (h << 10) // rh
        xs, ys = (512 + (left + ii) * sx) >> 10, (512 + (top + jj) * sy) >> 10
        ycc = ycrcb_of(bgr)
        ycc[..., 1], ycc[..., 2] = table[ycc[..., 1]], table[ycc[..., 2]]
        full = cv2.cvtColor(ycc, cv2.COLOR_YCrCb2BGR)
        return full[clampy(ys), clampx(xs)], False
    if kind == "rgb565":
        sx, sy = (w << 10) // rw, (h << 10) // rh
        xs, ys = (512 + (left + ii) * sx) >> 10, (512 + (top + jj) * sy) >> 10
        a = np.fromfile(d + "/rgb565.raw", np.uint8).reshape(h, w, 2)
        return cv2.cvtColor(a, cv2.COLOR_BGR5652BGR)[clampy(ys), clampx(xs)], False
    if kind == "block":
        return bgr[top: top + ch, left: left + cw], False
    if kind == "zoom_bgr":
        hs, vs, g, f = map(int, extra[:4])
        col = lambda k: np.minimum((hs * (k + left) + 512) >> 10, w - 1)
        rows = np.minimum((vs * (np.arange(ch) + top) + 512) >> 10, h - 1)
        ref = np.zeros((ch, cw, 3), np.int64)
        for i in range(0, cw, 2):
            a = bgr[rows, col(i)].astype(np.int64)
            b = bgr[rows, col(i + 1)].astype(np.int64) if i + 1 < cw else a
            ref[:, i: i + 2] = ((a + b) >> 1)[:, None, :]
        return boost(ref, g, f), False
    if kind == "bgr32":
        return cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA) * np.array([1, 1, 1, 0], np.uint8), False
    if kind == "resize_bgr":
        return cv2.resize(bgr, (cw, ch), interpolation=cv2.INTER_NEAREST), False
    if kind in ("resize_chunky", "resize_chunky1"):
        p = np.fromfile(d + "/yuyv.raw", np.uint8).reshape(h, w // 2, 4)
        r = cv2.resize(p, (cw // 2, ch), interpolation=cv2.INTER_NEAREST)
        if kind == "resize_chunky1":
            yy = np.empty((h, w), np.uint8)
            yy[:, 0::2], yy[:, 1::2] = p[..., 0], p[..., 2]
            yr = cv2.resize(yy, (cw, ch), interpolation=cv2.INTER_NEAREST)
            r[..., 0], r[..., 2] = yr[:, 0::2], yr[:, 1::2]
        return r.reshape(ch, cw * 2), False
    if kind.startswith("fwd"):
        src = bgr[:h, :w].astype(np.float32) / 255
        ycc = cv2.cvtColor(src, cv2.COLOR_BGR2YCrCb).astype(np.float64) * 255
        ycc[..., 1:] += 0.5  # float chroma is centred on 127.5
        rows = 2 if "420" in kind else 1
        pad = np.pad(ycc, ((0, (-h) % rows), (0, w % 2), (0, 0)), mode="edge")
        hh, ww = pad.shape[0] // rows, pad.shape[1] // 2
        c = pad.reshape(hh, rows, ww, 2, 3).mean(axis=(1, 3))
        return (ycc[..., 0], c[..., 2], c[..., 1]), False
    raise SystemExit("unknown kind " + kind)


def read_out(d, name, cw, ch, pitch, channels=3):
    a = np.fromfile(d + "/" + name + ".out", np.uint8)
    return a[: ch * pitch].reshape(ch, pitch)[:, : cw * channels].reshape(ch, cw, channels)


def fwd_out(d, case):
    """Y, U, V planes of a forward conversion's output."""
    name, kind = case[0], case[1]
    w, h = int(case[3]), int(case[4])
    a = np.fromfile(d + "/" + name + ".out", np.uint8).astype(np.float64)
    pairs = (w + 1) // 2
    if kind in ("fwd_uyvy", "fwd_yuyv"):
        p = a[: h * r4(4 * pairs)].reshape(h, r4(4 * pairs))[:, : 4 * pairs]
        o = 1 if kind == "fwd_uyvy" else 0
        y = np.empty((h, 2 * pairs))
        y[:, 0::2], y[:, 1::2] = p[:, o::4], p[:, o + 2::4]
        u = p[:, 0::4] if o else p[:, 1::4]
        v = p[:, 2::4] if o else p[:, 3::4]
        return y[:, :w], u, v
    y = a[: r4(w) * h].reshape(h, r4(w))[:, :w]
    rest = a[r4(w) * h:]
    rows = (h + 1) // 2 if "420" in kind else h
    if kind in ("fwd_422lp", "fwd_nv21_420", "fwd_nv12_420"):
        c = rest[: rows * r4(2 * pairs)].reshape(rows, r4(2 * pairs))[:, : 2 * pairs]
        first, second = c[:, 0::2], c[:, 1::2]
        u, v = (second, first) if kind == "fwd_nv21_420" else (first, second)
        return y, u, v
    cp = r4(pairs)
    first = rest[: rows * cp].reshape(rows, cp)[:, :pairs]
    second = rest[rows * cp: 2 * rows * cp].reshape(rows, cp)[:, :pairs]
    return (y, second, first) if kind == "fwd_yvu_420p" else (y, first, second)


def check(d):
    table = enhance_table(d)
    for line in open(d + "/manifest"):
        case = line.split()
        name, kind = case[0], case[1]
        cw, ch, pitch = int(case[5]), int(case[6]), int(case[11])
        ref, circular = reference(d, case, table)
        if kind.startswith("fwd"):
            got = fwd_out(d, case)
            errs = np.concatenate([np.abs(g - r).ravel() for g, r in zip(got, ref)])
        else:
            if kind in ("resize_chunky", "resize_chunky1"):
                got = np.fromfile(d + "/" + name + ".out", np.uint8)
                got = got[: ch * pitch].reshape(ch, pitch)[:, : cw * 2]
            elif kind == "bgr32":
                got = read_out(d, name, cw, ch, pitch, 4)
            else:
                got = read_out(d, name, cw, ch, pitch)
            e = np.abs(got.astype(np.float64) - np.asarray(ref, np.float64))
            if circular:
                e[..., 0] = np.minimum(e[..., 0], 252 - e[..., 0])
            errs = e.ravel()
        print(name, errs.max(), errs.mean())


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
