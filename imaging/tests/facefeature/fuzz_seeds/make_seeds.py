#!/usr/bin/env python3
"""Writes the seeds of imaging_facefeature_fuzz: faces inside images of several formats and
point sets, each field encoded as ff_frame_fuzz.cpp reads it (2 bytes big-endian, offset from
the field's lower bound), followed by pseudo-random pixels. Run in this folder."""
import random
import struct

FIELDS = [(0, 8), (1, 240), (1, 240), (-40, 260), (-40, 260), (-10, 260), (-10, 260), (0, 9)]
CASES = [  # format, width, height, left, top, face width, face height, point set
    (7, 120, 120, 10, 10, 100, 100, 8),
    (1, 200, 160, 30, 20, 120, 110, 7),
    (2, 96, 96, 0, 0, 96, 96, 5),
    (4, 240, 240, 60, 40, 120, 120, 3),
    (3, 101, 99, 5, 5, 90, 90, 1),
]

random.seed(1)
for i, case in enumerate(CASES):
    head = b"".join(struct.pack(">H", v - lo) for (lo, _), v in zip(FIELDS, case))
    body = bytes(random.randrange(256) for _ in range(4000))
    with open("seed%d" % i, "wb") as out:
        out.write(head + body)
