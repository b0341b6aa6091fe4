#!/usr/bin/env python3
"""Converts a stump-based Haar cascade in the XML storage format (as Debian's opencv-data ships
them, e.g. haarcascade_frontalface_alt.xml) into the face engine's model table: stages of
look-up-table features, little-endian, written as the C++ source of afFaceModelTable.

Each stump (one feature, a threshold, two leaf values) becomes one table feature whose 48-bin
look-up table holds the low leaf below bin 24 and the high leaf from bin 24 up; the bin offset
is placed so that the bin boundary falls exactly on the stump's threshold. Leaf values and
stage thresholds are scaled by 2^20.

Usage: convert_cascade.py CASCADE.xml OUTPUT.cpp
"""
import struct
import sys
import xml.etree.ElementTree as ET

LEAF_SCALE = 1 << 20      # leaf values and stage thresholds, fixed point
BIN_SCALE = 8192          # bin = (BIN_SCALE * ((offset + d*v) >> 14) + 2^20) >> 21
SPLIT_BIN = 24            # first bin of the high side
THRESHOLD_BIAS = 358      # the loader subtracts this from every stored stage threshold
LUT_BINS = 48
LUT_LIMIT = 35791394
INVDEV_ONE = 1 << 28      # inverse deviation of a unit-deviation window


def fail(message):
    sys.exit("convert_cascade: " + message)


def classify(rects):
    """Maps a feature's weighted rectangles to (type, model rectangles, sign) where the
    cascade's value (sum of weight * rectangle sum) is sign * the table feature's value."""
    weights = tuple(w for *_, w in rects)
    (x, y, w, h, _), rest = rects[0], rects[1:]
    if weights == (-1.0, 2.0):
        bx, by, bw, bh, _ = rest[0]
        if bh == h and bw * 2 == w and by == y and bx in (x, x + bw):
            # Split by a column: the model's second rectangle is the left half.
            return 1, [(x, y, w, h), (x, y, bw, h)], 1 if bx == x else -1
        if bw == w and bh * 2 == h and bx == x and by in (y, y + bh):
            return 1, [(x, y, w, h), (x, y, w, bh)], 1 if by == y else -1
    elif weights == (-1.0, 3.0):
        bx, by, bw, bh, _ = rest[0]
        if bh == h and bw * 3 == w and by == y:
            kind = 2 if bx == x + bw else 5 if bx in (x, x + 2 * bw) else None
            if kind:
                return kind, [(x, y, w, h), (bx, by, bw, bh)], 1
        if bw == w and bh * 3 == h and bx == x:
            kind = 2 if by == y + bh else 5 if by in (y, y + 2 * bh) else None
            if kind:
                return kind, [(x, y, w, h), (bx, by, bw, bh)], 1
    elif weights == (-1.0, 2.0, 2.0) and w % 2 == 0 and h % 2 == 0:
        hw, hh = w // 2, h // 2
        quarters = {(q[0], q[1]) for q in rest if q[2] == hw and q[3] == hh}
        tl_br = {(x, y), (x + hw, y + hh)}
        tr_bl = {(x + hw, y), (x, y + hh)}
        if quarters in (tl_br, tr_bl):
            # Third rectangle: its corner is the centre the quarters meet at.
            model = [(x, y, w, h), (x, y, hw, hh), (x + hw, y + hh, hw, hh)]
            return 3, model, 1 if quarters == tl_br else -1
    fail("feature with rectangles %r has no table form" % (rects,))


def lut_feature(kind, model_rects, sign, threshold, low_leaf, high_leaf):
    # The cascade takes its low leaf when sign * v < threshold, v being the table feature's
    # value normalised by the window's deviation; the table compares d * v against the bin
    # boundary. With sign -1 the sides swap: v > -threshold takes the low leaf.
    boundary = round(INVDEV_ONE * threshold * sign)
    z_split = -(-(SPLIT_BIN * 2 - 1) * (1 << 20) // BIN_SCALE)  # first z of bin SPLIT_BIN
    offset = z_split * (1 << 14) - boundary
    below, above = (low_leaf, high_leaf) if sign > 0 else (high_leaf, low_leaf)
    lut = [round(below * LEAF_SCALE)] * SPLIT_BIN + [round(above * LEAF_SCALE)] * (LUT_BINS - SPLIT_BIN)
    if any(abs(v) > LUT_LIMIT for v in lut):
        fail("leaf value out of range")
    out = bytearray()
    for rect in model_rects:
        if any(not 0 <= c <= 255 for c in rect):
            fail("rectangle out of range")
        out += bytes(rect)
    out += struct.pack("<48i", *lut)
    stored_offset = 8192 - offset
    out += struct.pack("<ii", stored_offset, BIN_SCALE)
    assert len(out) == (212 if kind == 3 else 208)
    return out


def convert(path):
    root = ET.parse(path).getroot()
    cascade = root.find("cascade")
    if cascade is None or cascade.findtext("featureType").strip() != "HAAR":
        fail("not a Haar cascade")
    width = int(cascade.findtext("width"))
    height = int(cascade.findtext("height"))
    features = []
    for feature in cascade.find("features"):
        if feature.findtext("tilted", "0").strip() not in ("0", ""):
            fail("tilted features have no table form")
        features.append([tuple(float(v) for v in r.text.split()) for r in feature.find("rects")])
        features[-1] = [(int(a), int(b), int(c), int(d), wt) for a, b, c, d, wt in features[-1]]
    stages = []
    for stage in cascade.find("stages"):
        by_type = {k: [] for k in range(1, 7)}
        for weak in stage.find("weakClassifiers"):
            nodes = weak.findtext("internalNodes").split()
            leaves = [float(v) for v in weak.findtext("leafValues").split()]
            if len(nodes) != 4 or len(leaves) != 2:
                fail("only stumps have a table form")
            kind, model, sign = classify(features[int(nodes[2])])
            by_type[kind].append(lut_feature(kind, model, sign, float(nodes[3]), *leaves))
        threshold = round(float(stage.findtext("stageThreshold")) * LEAF_SCALE)
        # The cascade passes a window at sum >= threshold; the table at sum > stored - bias.
        stored = threshold - 1 + THRESHOLD_BIAS
        counts = [len(by_type[k]) for k in range(1, 7)]
        body = b"".join(b"".join(by_type[k]) for k in range(1, 7))
        stages.append(struct.pack("<8i", sum(counts), *counts, stored) + body)
    body = b"".join(stages)
    size = 16 + len(body)
    return struct.pack("<4i", size, len(stages), width, height) + body, len(stages), width


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    table, stage_count, width = convert(sys.argv[1])
    lines = [
        "// Face model table of the face engine: a frontal-face cascade of %d stages over a"
        % stage_count,
        "// %d x %d window, in the engine's look-up-table layout." % (width, width),
        "// Generated by imaging/facetrack/model/convert_cascade.py from %s; do not edit."
        % sys.argv[1].rsplit("/", 1)[-1],
        "// clang-format off",
        '#include "face_cascade.h"',
        "",
        "const MLong afFaceModelTableSize = %d;" % len(table),
        "",
        "const MByte afFaceModelTable[%d] = {" % len(table),
    ]
    for i in range(0, len(table), 24):
        lines.append("    " + ",".join(str(b) for b in table[i:i + 24]) + ",")
    lines.append("};")
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
