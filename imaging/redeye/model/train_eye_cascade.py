#!/usr/bin/python3
"""Trains the red-eye engine's eye cascade and writes its tables as C++ (rer_eye_cascade.cpp).

    train_eye_cascade.py OUTPUT.cpp [--seed N]

The cascade has 4 stages of 5, 15, 60 and 100 features with fixed stage thresholds and
running-sum floors (the engine's constants); each feature is a Haar-like difference over the
luma or red-difference channel of a 24 x 24 window, divided by the channel's deviation and read
through a 16-bin histogram of learned weights. Training is real AdaBoost over a random pool of
features, on the data of eye_data.py; the responses are computed with the engine's own integer
arithmetic (8.8 fixed-point geometry, the 32-bit wrapping shift, truncating divisions), at the
window sizes the engine uses. After each stage the weights are shifted so that 99.5 % of the
training eyes pass its threshold and floor; negatives it rejects leave the training set.
Deterministic for a given seed (python3-numpy, python3-skimage).
"""
import math
import sys

import numpy as np

import eye_data

STAGES = [5, 15, 60, 100]
THRESHOLDS = [-301, -349, -24, 10]
FLOORS = [-300, -100, 600, 1450]
WINDOWS = [20, 24, 30, 36, 40, 46, 50, 60, 72, 86]
BINS = 16
# Rows stated for the cascade: features 1, 2, 3 and the last one as (channel, type, x, y,
# width, height), left edge and bin width; feature 1's weights as well.
FIXED = [((0, 1, 9, 1, 7, 14), -666, 93), ((2, 0, 11, 9, 8, 6), -752, 138),
         ((2, 1, 5, 1, 4, 12), -822, 110), ((0, 1, 11, 17, 8, 4), -806, 111)]
FIRST_WEIGHTS = [-1005, -382, -582, -584, -489, -548, -464, -302, -153, -2, 106, 234, 368, 503,
                 609, 445]
CHANNELS = {0: 94, 2: 86}   # features on Y and on Cr
TYPES = {0: 76, 1: 76, 4: 28}
SCALE = 220.0  # weight units per unit of the real AdaBoost log-ratio


def hfix(a):
    v = (a + 128) >> 8
    return v if v != 0 else 1


def integral(img):
    return np.cumsum(np.cumsum(img.astype(np.int64), axis=1), axis=2)


def gather(I, r, c):
    n = I.shape[1]
    if r < 0 or c < 0:
        return np.zeros(I.shape[0], np.int64)
    return I[:, min(r, n - 1), min(c, n - 1)]


def response(I, g, feat):
    """The engine's response of one feature for all windows of size g (offset 2 in I)."""
    ch, typ, fx, fy, fw, fh = feat
    s = (256 * g) // 24
    x, y = 2 * 256 + s * fx, 2 * 256 + s * fy
    w, h = s * fw, s * fh
    X, Y = (x - 128) >> 8, (y - 128) >> 8
    G = lambda r, c: gather(I, r, c)
    if typ == 0:
        gg, hh = hfix(w // 2), hfix(h)
        d = G(Y, X) + G(Y, X + 2 * gg) - 2 * G(Y, X + gg) - G(Y + hh, X) - G(Y + hh, X + 2 * gg) \
            + 2 * G(Y + hh, X + gg)
        area = gg * hh
    elif typ == 1:
        ww, gg = hfix(w), hfix(h // 2)
        d = G(Y, X) + G(Y + 2 * gg, X) - 2 * G(Y + gg, X) - G(Y, X + ww) - G(Y + 2 * gg, X + ww) \
            + 2 * G(Y + gg, X + ww)
        area = gg * ww
    else:
        gg, ee = hfix(w // 2), hfix(h // 2)
        d = G(Y, X) + G(Y, X + 2 * gg) + G(Y + 2 * ee, X) + G(Y + 2 * ee, X + 2 * gg) \
            + 4 * G(Y + ee, X + gg) - 2 * (G(Y, X + gg) + G(Y + ee, X) + G(Y + ee, X + 2 * gg)
                                          + G(Y + 2 * ee, X + gg))
        area = ee * gg
    shifted = ((d.astype(np.int64) << 16) & 0xFFFFFFFF).astype(np.uint32).view(np.int32).astype(np.int64)
    return tdiv(shifted, area)


def tdiv(a, b):
    """Integer division truncating toward zero, as in C."""
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) ^ (np.asarray(b) < 0), -q, q)


def deviation(win):
    t = win.shape[1] * win.shape[2]
    flat = win.reshape(win.shape[0], -1).astype(np.int64)
    s = flat.sum(axis=1)
    sq = (flat * flat).sum(axis=1)
    var = t * sq - s * s
    root = np.array([math.isqrt(int(v)) for v in var], np.int64)
    return s, (root * 256 + t // 2) // t


def random_features(rng, count):
    out = []
    while len(out) < count:
        ch = 0 if rng.random() < 0.52 else 2
        typ = [0, 1, 4][rng.integers(0, 3)]
        fx, fy = rng.integers(1, 22, 2)
        fw = rng.integers(2, 24 - fx)
        fh = rng.integers(2, 24 - fy)
        if fx + fw > 23 or fy + fh > 23:
            continue
        out.append((ch, typ, int(fx), int(fy), int(fw), int(fh)))
    return out


def make_samples(rng, photos, npos, nneg):
    """Windows (with a margin of 2) grouped by size: per size, Y and Cr stacks and labels."""
    groups = {}
    def add(g, y, cr, label):
        groups.setdefault(g, ([], [], []))
        groups[g][0].append(np.round(y).astype(np.uint8))
        groups[g][1].append(np.round(cr).astype(np.uint8))
        groups[g][2].append(label)
    for i in range(npos):
        g = WINDOWS[rng.integers(0, 7)]
        pupil = g / rng.uniform(4.0, 10.5)
        kind = "red" if rng.random() < 0.85 else ("dark" if rng.random() < 0.5 else "golden")
        y, cr = eye_data.draw_eye(rng, g + 4, pupil, kind)
        add(g, y, cr, 1)
    for i in range(nneg):
        g = WINDOWS[rng.integers(0, 7)]
        u = rng.random()
        red = eye_data.red_patch(rng, photos, g + 4) if 0.3 <= u < 0.75 else None
        if red is not None:
            y, cr = red
        elif u < 0.75:
            y, cr = eye_data.photo_patch(rng, photos, g + 4)
        else:
            y, cr = eye_data.draw_blob(rng, g + 4, g / rng.uniform(4.0, 9.0))
        add(g, y, cr, 0)
    out = []
    for g, (ys, crs, labels) in sorted(groups.items()):
        Y, C = np.stack(ys), np.stack(crs)
        ysum, ydev = deviation(Y[:, 2:2 + g, 2:2 + g])
        csum, cdev = deviation(C[:, 2:2 + g, 2:2 + g])
        t = g * g
        ym, cm = (ysum * 256) // t, (csum * 256) // t
        ok = (ym >= 10210) & (ym <= 60629) & (ydev > 1971) & (cm >= 32479) & (cm <= 44822) \
            & (cdev >= 440)
        out.append(dict(g=g, IY=integral(Y[ok]), IC=integral(C[ok]), dy=ydev[ok], dc=cdev[ok],
                         label=np.array(labels)[ok]))
    return out


def responses(groups, feats):
    cols = []
    for f in feats:
        parts = []
        for grp in groups:
            I = grp["IY"] if f[0] == 0 else grp["IC"]
            dev = grp["dy"] if f[0] == 0 else grp["dc"]
            parts.append(tdiv(response(I, grp["g"], f), np.maximum(dev, 1)))
        cols.append(np.concatenate(parts))
    return np.stack(cols, axis=1)


def main():
    out_path = sys.argv[1]
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 76
    rng = np.random.default_rng(seed)
    photos = eye_data.load_photos()
    groups = make_samples(rng, photos, 5000, 40000)
    labels = np.concatenate([g["label"] for g in groups]).astype(np.int64)
    # The stated rows first (features 1 to 3 and the last one), then the random pool.
    pool = [f for f, _, _ in FIXED] + random_features(rng, 1400)
    R = responses(groups, pool)
    lo = np.percentile(R, 1, axis=0).astype(np.int64)
    hi = np.percentile(R, 99, axis=0).astype(np.int64)
    width = np.maximum(1, -(-(hi - lo) // BINS))
    lo = np.clip(lo, -32768, 32767)
    width = np.clip(width, 1, 32767)
    for j, (_, left, bw) in enumerate(FIXED):
        lo[j], width[j] = left, bw
    # Channel and type counts of the whole cascade.
    left_ch = dict(CHANNELS)
    left_type = dict(TYPES)
    for f, _, _ in FIXED:
        left_ch[f[0]] -= 1
        left_type[f[1]] -= 1
    total = sum(STAGES)
    B = np.clip((R - lo) // width, 0, BINS - 1).astype(np.int64)
    y = np.where(labels == 1, 1.0, -1.0)
    active = np.ones(len(labels), bool)
    running = np.zeros(len(labels), np.int64)
    chosen, chosen_w = [], []
    for stage, size in enumerate(STAGES):
        w = np.where(labels == 1, 1.0 / max(1, (labels[active] == 1).sum()),
                     1.0 / max(1, (labels[active] == 0).sum()))
        w = np.where(active, w, 0.0)
        stage_sum = np.zeros(len(labels), np.int64)
        first = len(chosen)
        for k in range(size):
            best, best_z, best_h = None, None, None
            at = len(chosen)
            forced = {0: 0, 1: 1, 2: 2, total - 1: 3}.get(at)
            for j in range(len(pool)):
                if j in chosen:
                    continue
                if forced is not None and j != forced:
                    continue
                if forced is None and (j < len(FIXED) or left_ch[pool[j][0]] == 0
                                       or left_type[pool[j][1]] == 0):
                    continue
                wp = np.bincount(B[:, j], weights=w * (labels == 1), minlength=BINS)
                wn = np.bincount(B[:, j], weights=w * (labels == 0), minlength=BINS)
                z = np.sqrt(wp * wn).sum()
                if best_z is None or z < best_z:
                    eps = 1e-4 / BINS
                    best, best_z, best_h = j, z, 0.5 * np.log((wp + eps) / (wn + eps))
            if best == 0:  # the first feature's weights are stated too
                hw = np.array(FIRST_WEIGHTS, np.int64)
                best_h = hw / SCALE
            else:
                hw = np.clip(np.round(best_h * SCALE), -1700, 1600).astype(np.int64)
            if best >= len(FIXED):
                left_ch[pool[best][0]] -= 1
                left_type[pool[best][1]] -= 1
            chosen.append(best)
            chosen_w.append(hw)
            stage_sum += hw[B[:, best]]
            w *= np.exp(-y * best_h[B[:, best]])
            w /= w.sum()
        # Shift the stage so that 99.5 % of the remaining eyes pass its threshold and floor.
        pos = active & (labels == 1)
        need = max(THRESHOLDS[stage] - np.percentile(stage_sum[pos], 0.5),
                   FLOORS[stage] - np.percentile(running[pos] + stage_sum[pos], 0.5))
        shift = int(math.ceil(need))
        # The stated first feature keeps its weights: the others of its stage take the shift.
        free = [i for i in range(size) if chosen[first + i] != 0]
        per = [shift // len(free) + (1 if i < shift % len(free) else 0)
               for i in range(len(free))]
        for i, at in enumerate(free):
            chosen_w[first + at] = np.clip(chosen_w[first + at] + per[i], -32768, 32767)
        stage_sum = sum(chosen_w[first + i][B[:, chosen[first + i]]] for i in range(size))
        running += stage_sum
        passed = (stage_sum >= THRESHOLDS[stage]) & (running >= FLOORS[stage])
        active &= passed
        print("stage %d: eyes kept %.3f, others kept %.4f" % (
            stage, (active & (labels == 1)).sum() / (labels == 1).sum(),
            (active & (labels == 0)).sum() / (labels == 0).sum()), file=sys.stderr)
    with open(out_path, "w") as f:
        f.write("// The red-eye engine's eye cascade: trained data written by\n"
                "// imaging/redeye/model/train_eye_cascade.py (do not edit; rerun it).\n"
                "#include \"rer_classifier.h\"\n\nnamespace rer {\n\n")
        f.write("const uint8_t cFType[kEyeFeatures * 6] = {\n")
        for j in chosen:
            f.write("    %d, %d, %d, %d, %d, %d,\n" % pool[j])
        f.write("};\n\nconst int16_t fLeftAndBin[kEyeFeatures * 2] = {\n")
        for j in chosen:
            f.write("    %d, %d,\n" % (lo[j], width[j]))
        f.write("};\n\nconst int16_t fHVals[kEyeFeatures * kEyeBins] = {\n")
        for hw in chosen_w:
            f.write("    " + ", ".join(str(int(v)) for v in hw) + ",\n")
        f.write("};\n\n} // namespace rer\n")


if __name__ == "__main__":
    main()
