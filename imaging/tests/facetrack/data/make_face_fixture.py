#!/usr/bin/python3
"""Writes face_scene.pgm: python3-skimage's astronaut photograph in grey, 320 x 240 (the
upper part, scaled), whose one face the face detector tests look for. The face box in this
image is about (104, 38) - (168, 102)."""
import os

import cv2
import skimage.data as data

img = cv2.cvtColor(data.astronaut(), cv2.COLOR_RGB2GRAY)[0:384, 0:512]
img = cv2.resize(img, (320, 240), interpolation=cv2.INTER_AREA)
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "face_scene.pgm")
with open(out, "wb") as f:
    f.write(b"P5 320 240 255\n" + img.tobytes())
