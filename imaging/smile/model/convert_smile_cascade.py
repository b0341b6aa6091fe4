#!/usr/bin/env python3
"""Converts a stump-based Haar smile cascade in the XML storage format (as Debian's opencv-data
ships haarcascade_smile.xml) into the smile engine's built-in models: blobs of look-up-table
classifiers over a 20 x 14 window, little-endian, written as the C++ source of the five models.

Geometry: the cascade's window is scaled uniformly into the 20-pixel width of the engine's window
and centred vertically in its 14 rows, rectangles rounded to whole pixels while keeping each
feature's halves, thirds or quadrants exact.

Values: the engine normalises a window by 2^27 / sqrt(N*Q - S*S) over the inner rectangle of its
window; the cascade by 1 / sqrt(N*Q - S*S) over its own inner rectangle. For the same picture the
engine's normalised feature is GAIN times the cascade's value (GAIN from the two windows' areas),
so each stump's threshold becomes the offset that puts it on the boundary between bins 23 and 24
(bin = u >> 24 with bin scale 1024): bins 0-23 hold the stump's left leaf, 24-47 its right leaf.
Leaves and stage thresholds are scaled by 2^24.

Stumps whose feature has no table form (tilted features, the centre-surround feature of weight 9)
cannot be evaluated by the engine; each is replaced by the mean of its two leaves, folded into its
stage's threshold. The report printed on stderr counts them per stage.

Models: cascSmile26 is the whole cascade; cascSmile27, cascSmile28 and cascSmile30 keep its first
18, 16 and 14 stages; no children's smile cascade exists in Debian, so cascKidSmileOnly32 keeps
the first 16 stages, a looser detector that the engine tries on faces where the smile model found
nothing (with the children's priority on).

Usage: convert_smile_cascade.py CASCADE.xml OUTPUT.cpp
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
ALPHA = float(os.environ.get("ALPHA", "0.5"))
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
        if bh == h and bw * parts == w and by == y:  # split along the width
            pos = (bx - x) // bw
            pw, ph = m.length(bw), m.length(h)
            at = fit(m.x(x), m.y(y), pw * parts, ph)
            if at is None:
                return None
            x0, y0 = at
            kind = 1 if parts == 2 else (2 if pos == 1 else 5)
            return kind, [(x0, y0, pw * parts, ph), (x0 + pos * pw, y0, pw, ph)], 1
        if bw == w and bh * parts == h and bx == x:  # split along the height
            pos = (by - y) // bh
            pw, ph = m.length(w), m.length(bh)
            at = fit(m.x(x), m.y(y), pw, ph * parts)
            if at is None:
                return None
            x0, y0 = at
            kind = 1 if parts == 2 else (2 if pos == 1 else 5)
            return kind, [(x0, y0, pw, ph * parts), (x0, y0 + pos * ph, pw, ph)], 1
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
        at = fit(m.x(x), m.y(y), 2 * qw, 2 * qh)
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
    offset = rnd(gain * boundary) - SPLIT_BIN * (1 << 24)
    bins = [rnd(low * LEAF_SCALE)] * SPLIT_BIN + [rnd(high * LEAF_SCALE)] * (48 - SPLIT_BIN)
    if any(abs(v) > LUT_LIMIT for v in bins):
        fail("leaf value out of range")
    out = bytearray()
    for r in rects:
        if any(not 0 <= c <= 255 for c in r):
            fail("rectangle out of range")
        out += bytes(r)
    out += struct.pack("<48i", *bins)
    out += struct.pack("<ii", offset, BIN_SCALE)
    assert len(out) == (212 if kind == 3 else 208)
    return out


def read_cascade(path):
    root = ET.parse(path).getroot()
    cascade = root.find("cascade")
    if cascade is None or cascade.findtext("featureType").strip() != "HAAR":
        fail("not a Haar cascade")
    width = int(cascade.findtext("width"))
    height = int(cascade.findtext("height"))
    m = Mapper(width, height)
    features = []
    for feature in cascade.find("features"):
        rects = [tuple(float(v) for v in r.text.split()) for r in feature.find("rects")]
        rects = [(int(a), int(b), int(c), int(d), wt) for a, b, c, d, wt in rects]
        tilted = feature.findtext("tilted", "0").strip() not in ("0", "")
        features.append(None if tilted else table_form(rects, m))
    stages = []
    for number, stage in enumerate(cascade.find("stages")):
        by_kind = {k: [] for k in range(1, 7)}
        folded = 0.0
        dropped = 0
        for weak in stage.find("weakClassifiers"):
            nodes = weak.findtext("internalNodes").split()
            leaves = [float(v) for v in weak.findtext("leafValues").split()]
            if len(nodes) != 4 or len(leaves) != 2:
                fail("only stumps have a table form")
            form = features[int(nodes[2])]
            if form is None:
                folded += FOLD(leaves[0], leaves[1])
                dropped += 1
                continue
            kind, rects, sign = form
            by_kind[kind].append(classifier(kind, rects, sign, float(nodes[3]), *leaves, m.gain))
        threshold = float(stage.findtext("stageThreshold")) - folded
        # The cascade passes a window at sum >= threshold; the engine at sum > stored.
        stored = rnd(threshold * LEAF_SCALE) - 1
        counts = [len(by_kind[k]) for k in range(1, 7)]
        body = b"".join(b"".join(by_kind[k]) for k in range(1, 7))
        stages.append((struct.pack("<8i", sum(counts), *counts, stored) + body, counts))
        sys.stderr.write("stage %d: %d classifiers, %d without table form\n"
                         % (number, sum(counts), dropped))
    return stages


def blob(stages):
    classifiers = sum(sum(c) for _, c in stages)
    kind3 = sum(c[2] for _, c in stages)
    table_bytes = 32 * classifiers + 16 * kind3
    # Arena bytes of the phone's record for the reference four scales: header, stages,
    # classifiers, corner records and the scale tables.
    arena = 105 * 4 + 36 * len(stages) + 220 * classifiers + 48 * classifiers + 4 * table_bytes
    head = struct.pack("<6i", arena, len(stages), 4, table_bytes, WINDOW_W, WINDOW_H)
    return head + b"".join(s for s, _ in stages)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    stages = read_cascade(sys.argv[1])
    source = sys.argv[1].rsplit("/", 1)[-1]
    lines = [
        "// Built-in smile models of the smile engine, converted from %s." % source,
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
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
