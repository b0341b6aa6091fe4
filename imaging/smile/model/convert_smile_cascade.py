#!/usr/bin/env python3
"""Converts a stump-based Haar smile cascade in the XML storage format (as Debian's opencv-data
ships haarcascade_smile.xml) into the smile engine's built-in models: blobs of look-up-table
classifiers over a 20 x 14 window, little-endian, written as the C++ source of the five models.

Geometry: the cascade's window is scaled uniformly into the 20-pixel width of the engine's window
and centred vertically in its 14 rows, rectangles rounded to whole pixels around their centres
while keeping each feature's halves, thirds or quadrants exact.

Values: the engine normalises a window by 2^27 / sqrt(N*Q - S*S) over the inner rectangle of its
window; the cascade by 1 / sqrt(N*Q - S*S) over its own inner rectangle. For the same picture the
engine's normalised feature is GAIN times the cascade's value (GAIN from the two windows' areas),
so each stump's threshold becomes the offset that puts it on the boundary between bins 23 and 24
(bin = u >> 24 with bin scale 1024): bins 0-23 hold the stump's left leaf, 24-47 its right leaf.
Leaves and stage thresholds are scaled by 2^24.

Stumps whose feature has no table form (tilted features, the centre-surround feature of weight 9)
cannot be evaluated by the engine. With --calibrate (calibrate_smile_cascade.py) every stage
threshold is then set against the original cascade on real windows; without it each left-out
stump is replaced by a constant between its leaves (ALPHA) folded into its stage's threshold.
The report printed on stderr counts them per stage.

Models: cascSmile26 is the whole cascade; cascSmile27, cascSmile28 and cascSmile30 keep its first
18, 16 and 14 stages; no children's smile cascade exists in Debian, so cascKidSmileOnly32 keeps
the first 16 stages, a looser detector that the engine tries on faces where the smile model found
nothing (with the children's priority on).

With --train (train_smile_cascade.py, what the committed models are made with) the stages are
trained again over the features that have a table form, each a full 48-bin table.

Usage: convert_smile_cascade.py CASCADE.xml OUTPUT.cpp [--calibrate | --train]
"""
import struct
import sys
import xml.etree.ElementTree as ET

WINDOW_W, WINDOW_H = 20, 14
LEAF_SCALE = 1 << 24
BIN_SCALE = 1024
SPLIT_BIN = 24
LUT_LIMIT = 35791394
import os
ALPHA = float(os.environ.get("ALPHA", "0.5"))  # uncalibrated runs only
FOLD = lambda a, b: (a + b) / 2 - ALPHA * abs(a - b) / 2
MODELS = [("cascSmile26", None), ("cascSmile27", 18), ("cascSmile28", 16), ("cascSmile30", 14),
          ("cascKidSmileOnly32", 16)]


def fail(message):
    sys.exit("convert_smile_cascade: " + message)


def rnd(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


class Mapper:
    def __init__(self, width, height):
        self.k = WINDOW_W / width
        self.dy = (WINDOW_H - height * self.k) / 2
        # Areas of the two normalisation rectangles (inner rectangles of both windows, in their
        # own base pixels) give the gain between the two normalised values.
        ours = (WINDOW_W - 2) * (WINDOW_H - 2)
        theirs = (width - 2) * (height - 2)
        self.gain = (1 << 27) * theirs * self.k * self.k / ours

    def x(self, v):
        return rnd(v * self.k)

    def y(self, v):
        return rnd(v * self.k + self.dy)

    def length(self, v):
        return max(1, rnd(v * self.k))

    def start_x(self, x, w, scaled_w):
        """Left edge that keeps the centre of a rectangle of scaled width scaled_w."""
        return rnd((x + w / 2) * self.k - scaled_w / 2)

    def start_y(self, y, h, scaled_h):
        return rnd((y + h / 2) * self.k + self.dy - scaled_h / 2)


def fit(x, y, w, h):
    """Shifts an outer rectangle into the window; None when it cannot fit."""
    if w > WINDOW_W or h > WINDOW_H:
        return None
    x = min(max(x, 0), WINDOW_W - w)
    y = min(max(y, 0), WINDOW_H - h)
    return x, y


def table_form(rects, m):
    """(kind, [rectangles], sign) of a feature, the first rectangle the weight -1 one, or None.
    sign -1: the table feature's value is minus the cascade's."""
    weights = tuple(w for *_, w in rects)
    (x, y, w, h, _), rest = rects[0], rects[1:]
    if weights in ((-1.0, 2.0), (-1.0, 3.0)):
        parts = 2 if weights[1] == 2.0 else 3
        bx, by, bw, bh, _ = rest[0]
        # A half may lie anywhere inside the outer rectangle (kind 1 keeps its offset); a third
        # is the middle one (kind 2) or the first or last one (kind 5).
        if bh == h and bw * parts == w and by == y and x <= bx <= x + w - bw:  # along the width
            pw, ph = m.length(bw), m.length(h)
            at = fit(m.start_x(x, w, pw * parts), m.start_y(y, h, ph), pw * parts, ph)
            if at is None:
                return None
            x0, y0 = at
            if parts == 2:
                kind, dx = 1, min(max(rnd((bx - x) * m.k), 0), pw)
            elif (bx - x) % bw:
                return None
            else:
                kind, dx = (2 if bx - x == bw else 5), (bx - x) // bw * pw
            return kind, [(x0, y0, pw * parts, ph), (x0 + dx, y0, pw, ph)], 1
        if bw == w and bh * parts == h and bx == x and y <= by <= y + h - bh:  # along the height
            pw, ph = m.length(w), m.length(bh)
            at = fit(m.start_x(x, w, pw), m.start_y(y, h, ph * parts), pw, ph * parts)
            if at is None:
                return None
            x0, y0 = at
            if parts == 2:
                kind, dy = 1, min(max(rnd((by - y) * m.k), 0), ph)
            elif (by - y) % bh:
                return None
            else:
                kind, dy = (2 if by - y == bh else 5), (by - y) // bh * ph
            return kind, [(x0, y0, pw, ph * parts), (x0, y0 + dy, pw, ph)], 1
        return None
    if weights == (-1.0, 2.0, 2.0) and w % 2 == 0 and h % 2 == 0:
        hw, hh = w // 2, h // 2
        quarters = {(q[0], q[1]) for q in rest if q[2] == hw and q[3] == hh}
        if quarters == {(x, y), (x + hw, y + hh)}:
            sign = 1
        elif quarters == {(x + hw, y), (x, y + hh)}:
            sign = -1
        else:
            return None
        qw, qh = m.length(hw), m.length(hh)
        at = fit(m.start_x(x, w, 2 * qw), m.start_y(y, h, 2 * qh), 2 * qw, 2 * qh)
        if at is None:
            return None
        x0, y0 = at
        return 3, [(x0, y0, 2 * qw, 2 * qh), (x0, y0, qw, qh), (x0 + qw, y0 + qh, qw, qh)], sign
    return None


def classifier(kind, rects, sign, threshold, left, right, gain):
    # The cascade takes its left leaf when its value v < threshold. The table sees sign * v.
    if sign > 0:
        boundary, low, high = threshold, left, right
    else:
        boundary, low, high = -threshold, right, left
    c = {"kind": kind, "rects": rects, "offset": rnd(gain * boundary) - SPLIT_BIN * (1 << 24),
         "binScale": BIN_SCALE, "low": rnd(low * LEAF_SCALE), "high": rnd(high * LEAF_SCALE)}
    if max(abs(c["low"]), abs(c["high"])) > LUT_LIMIT:
        fail("leaf value out of range")
    for r in rects:
        if any(not 0 <= v <= 255 for v in r):
            fail("rectangle out of range")
    return c


def pack_classifier(c):
    out = bytearray()
    for r in c["rects"]:
        out += bytes(r)
    table = c.get("bins") or [c["low"]] * SPLIT_BIN + [c["high"]] * (48 - SPLIT_BIN)
    if len(table) != 48 or max(abs(v) for v in table) > LUT_LIMIT:
        fail("bad look-up table")
    out += struct.pack("<48i", *table)
    out += struct.pack("<ii", c["offset"], c["binScale"])
    assert len(out) == (212 if c["kind"] == 3 else 208)
    return out


def read_cascade(path):
    """The converted stages, and the original cascade (features and stumps) for calibration."""
    root = ET.parse(path).getroot()
    cascade = root.find("cascade")
    if cascade is None or cascade.findtext("featureType").strip() != "HAAR":
        fail("not a Haar cascade")
    width = int(cascade.findtext("width"))
    height = int(cascade.findtext("height"))
    m = Mapper(width, height)
    original = {"features": [], "stages": []}
    forms = []
    for feature in cascade.find("features"):
        rects = [tuple(float(v) for v in r.text.split()) for r in feature.find("rects")]
        rects = [(int(a), int(b), int(c), int(d), wt) for a, b, c, d, wt in rects]
        tilted = feature.findtext("tilted", "0").strip() not in ("0", "")
        original["features"].append({"rects": rects, "tilted": tilted})
        forms.append(None if tilted else table_form(rects, m))
    stages = []
    for number, stage in enumerate(cascade.find("stages")):
        classifiers = []
        folded = 0.0
        dropped = 0
        stumps = []
        for weak in stage.find("weakClassifiers"):
            nodes = weak.findtext("internalNodes").split()
            leaves = [float(v) for v in weak.findtext("leafValues").split()]
            if len(nodes) != 4 or len(leaves) != 2:
                fail("only stumps have a table form")
            stumps.append((int(nodes[2]), float(nodes[3]), leaves[0], leaves[1]))
            form = forms[int(nodes[2])]
            if form is None:
                folded += FOLD(leaves[0], leaves[1])
                dropped += 1
                continue
            kind, rects, sign = form
            classifiers.append(classifier(kind, rects, sign, float(nodes[3]), *leaves, m.gain))
        classifiers.sort(key=lambda c: c["kind"])  # the blob groups a stage's classifiers by kind
        original_threshold = float(stage.findtext("stageThreshold"))
        original["stages"].append({"threshold": original_threshold, "stumps": stumps})
        # The cascade passes a window at sum >= threshold; the engine at sum > stored.
        stored = rnd((original_threshold - folded) * LEAF_SCALE) - 1
        stages.append({"threshold": stored, "classifiers": classifiers})
        sys.stderr.write("stage %d: %d classifiers, %d without table form\n"
                         % (number, len(classifiers), dropped))
    return stages, original


def pack_stage(stage):
    counts = [sum(1 for c in stage["classifiers"] if c["kind"] == k) for k in range(1, 7)]
    body = b"".join(pack_classifier(c) for c in stage["classifiers"])
    return struct.pack("<8i", sum(counts), *counts, stage["threshold"]) + body, counts


def blob(stages):
    packed = [pack_stage(s) for s in stages]
    classifiers = sum(sum(c) for _, c in packed)
    kind3 = sum(c[2] for _, c in packed)
    table_bytes = 32 * classifiers + 16 * kind3
    # Arena bytes of the phone's record for the reference four scales: header, stages,
    # classifiers, corner records and the scale tables.
    arena = 105 * 4 + 36 * len(stages) + 220 * classifiers + 48 * classifiers + 4 * table_bytes
    head = struct.pack("<6i", arena, len(stages), 4, table_bytes, WINDOW_W, WINDOW_H)
    return head + b"".join(p for p, _ in packed)


def main():
    args = [a for a in sys.argv[1:] if a not in ("--calibrate", "--train")]
    if len(args) != 2:
        sys.exit(__doc__)
    stages, original = read_cascade(args[0])
    if "--train" in sys.argv:
        from train_smile_cascade import train
        train(stages, original, sys.stderr.write)
    elif "--calibrate" in sys.argv:
        from calibrate_smile_cascade import calibrate
        calibrate(stages, original, sys.stderr.write, os.environ.get("CALIBRATION_CACHE"))
    source = args[0].rsplit("/", 1)[-1]
    lines = [
        "// Built-in smile models of the smile engine, %s %s." % ("trained over the features of" if "--train" in sys.argv else "converted from", source),
        "// Generated by imaging/smile/model/convert_smile_cascade.py; do not edit.",
        "// clang-format off",
        '#include "smile_models.h"',
        "",
        "namespace smile {",
    ]
    for name, keep in MODELS:
        data = blob(stages if keep is None else stages[:keep])
        lines.append("")
        lines.append("const MByte %s[%d] = {" % (name, len(data)))
        for i in range(0, len(data), 24):
            lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
        lines.append("};")
        lines.append("const MLong %sSize = %d;" % (name, len(data)))
    lines.append("")
    lines.append("} // namespace smile")
    with open(args[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
