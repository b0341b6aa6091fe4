#!/usr/bin/env python3
"""Writes the seeds of imaging_facefeature_fuzz: faces inside small images of several formats
and point sets, each field encoded as ff_frame_fuzz.cpp reads it (2 bytes big-endian, offset
from the field's lower bound), followed by pseudo-random pixels (repeated by the target over the
image). The last two bytes are chosen so that the input's hash sends it through the whole
detector. Run in this folder."""
import random
import struct

SIDE, DEEP = 64, 16
FIELDS = [(0, 8), (1, SIDE), (1, SIDE), (-16, SIDE + 8), (-16, SIDE + 8), (-10, SIDE + 8),
          (-10, SIDE + 8), (0, 9), (0, 127), (0, 15)]
CASES = [  # format, width, height, left, top, face width, face height, point set, memory, cancel
    (7, 64, 64, 4, 4, 56, 48, 8, 64, 8),
    (1, 64, 56, 6, 4, 52, 44, 7, 64, 15),
    (2, 48, 48, 0, 0, 48, 40, 5, 64, 8),
    (4, 64, 64, 10, 8, 44, 44, 3, 64, 9),
    (3, 61, 59, 3, 3, 56, 48, 1, 64, 15),
]


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


random.seed(1)
for i, case in enumerate(CASES):
    head = b"".join(struct.pack(">H", v - lo) for (lo, _), v in zip(FIELDS, case))
    body = bytes(random.randrange(256) for _ in range(600))
    tail = next(struct.pack(">H", t) for t in range(65536)
                if fnv1a(head + body + struct.pack(">H", t)) % DEEP == 0)
    with open("seed%d" % i, "wb") as out:
        out.write(head + body + tail)
