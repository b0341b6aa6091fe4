"""Training and test data of the red-eye engine's eye classifier.

Positives are eyes drawn procedurally (skin, the eye opening with its white, the iris, a red,
dark or golden pupil with the flash's highlight, lid line and brow, blur and sensor noise);
negatives are patches cut from the photographs that python3-skimage ships (skimage.data) and
drawn red blobs without an eye around them (lips, dots, spots). Everything is in the two
channels the classifier reads, luma and red difference (Cr), as 8-bit values; the conversion
from RGB is the one of packed UYVY pictures (BT.601 with 8-bit coefficients).
"""
import numpy as np
from skimage import io, transform
from skimage.filters import gaussian

PHOTOS = ["coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png",
          "hubble_deep_field.jpg", "ihc.png", "color.png", "retina.jpg", "brick.png",
          "grass.png", "gravel.png", "horse.png", "page.png", "text.png", "camera.png"]
DATA_DIR = "/usr/lib/python3/dist-packages/skimage/data/"


def rgb_to_y_cr(rgb):
    rgb = rgb.astype(np.int32)
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = (77 * r + 150 * g + 29 * b) >> 8
    cr = np.clip(((128 * r - 107 * g - 21 * b) >> 8) + 128, 0, 255)
    return y.astype(np.uint8), cr.astype(np.uint8)


def load_photos():
    out = []
    for name in PHOTOS:
        try:
            im = io.imread(DATA_DIR + name)
        except (OSError, ValueError):
            continue
        if im.ndim == 2:
            im = np.stack([im] * 3, axis=-1)
        im = im[..., :3]
        if im.dtype != np.uint8:
            im = (255 * (im.astype(np.float64) / im.max())).astype(np.uint8)
        out.append(rgb_to_y_cr(im))
    return out


def draw_eye(rng, n, pupil, kind="red"):
    """An upright eye centred in an n x n window with the given pupil radius (samples);
    returns (Y, Cr) float arrays. Drawn at four times the resolution and reduced by block
    means, so that small eyes have the soft edges of a photograph's."""
    k = 4
    Y, Cr = _draw_eye_fine(rng, n * k, pupil * k, kind, k)
    Y = Y.reshape(n, k, n, k).mean(axis=(1, 3))
    Cr = Cr.reshape(n, k, n, k).mean(axis=(1, 3))
    sigma = rng.uniform(0.0, 0.8) * max(1.0, pupil / 4)
    if sigma > 0.05:
        Y = gaussian(Y, sigma, preserve_range=True)
        Cr = gaussian(Cr, sigma, preserve_range=True)
    Y += rng.normal(0, rng.uniform(1, 5), Y.shape)
    Cr += rng.normal(0, rng.uniform(0.5, 3), Cr.shape)
    if rng.random() < 0.5:
        Y, Cr = Y[:, ::-1], Cr[:, ::-1]
    return np.clip(Y, 0, 255), np.clip(Cr, 0, 255)


def _draw_eye_fine(rng, n, pupil, kind, k):
    """The eye of draw_eye at k times its resolution (n and pupil already scaled), unblurred."""
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
    c = (n - 1) / 2.0
    ang = np.deg2rad(rng.uniform(-15, 15))
    dx, dy = xx - c, yy - c
    u = np.cos(ang) * dx + np.sin(ang) * dy
    v = -np.sin(ang) * dx + np.cos(ang) * dy
    skin_y = rng.uniform(100, 215)
    skin_cr = rng.uniform(137, 168)
    Y = skin_y + rng.uniform(-15, 15) * u / n + rng.uniform(-15, 15) * v / n
    Cr = np.full((n, n), skin_cr)
    # The eye opening: an almond whose centre may sit beside the pupil.
    a = pupil * rng.uniform(2.8, 5.0)
    b = pupil * rng.uniform(1.5, 2.6)
    ox, oy = rng.uniform(-1.2, 1.2) * pupil, rng.uniform(-0.4, 0.4) * pupil
    ue, ve = u - ox, v - oy
    opening = (ue / a) ** 2 + (ve / (b * (1 + 0.25 * np.sign(-ve)))) ** 2 <= 1.0
    lid = np.abs(np.sqrt((ue / a) ** 2 + (ve / (b * 1.25)) ** 2) - 1.0) < 0.12
    lid &= ve < 0
    Y = np.where(lid, Y - rng.uniform(30, 70), Y)
    sclera_y = rng.uniform(165, 235)
    Y = np.where(opening, sclera_y, Y)
    Cr = np.where(opening, rng.uniform(125, 140), Cr)
    ri = pupil * rng.uniform(1.2, 2.6)
    iris = (u ** 2 + v ** 2 <= ri ** 2) & opening
    Y = np.where(iris, rng.uniform(35, 120), Y)
    Cr = np.where(iris, rng.uniform(122, 148), Cr)
    pup = (u ** 2 + v ** 2 <= pupil ** 2) & opening
    if kind == "red":
        py, pcr = rng.uniform(45, 125), rng.uniform(172, 238)
    elif kind == "golden":
        py, pcr = rng.uniform(150, 220), rng.uniform(150, 175)
    else:
        py, pcr = rng.uniform(15, 45), rng.uniform(125, 140)
    Y = np.where(pup, py, Y)
    Cr = np.where(pup, pcr, Cr)
    hx, hy = rng.uniform(-0.5, 0.5) * pupil, rng.uniform(-0.5, 0.2) * pupil
    hl = ((u - hx) ** 2 + (v - hy) ** 2 <= (0.3 * pupil + 0.5 * k) ** 2) & opening
    Y = np.where(hl, rng.uniform(220, 255), Y)
    Cr = np.where(hl, 128 + rng.uniform(-4, 8), Cr)
    # The brow.
    by = -b - pupil * rng.uniform(1.5, 3.5)
    brow = (np.abs(v - by) < pupil * rng.uniform(0.4, 0.9)) & (np.abs(u) < a * 1.2)
    Y = np.where(brow, Y - rng.uniform(20, 70), Y)
    return Y, Cr


def draw_blob(rng, n, pupil):
    """Red shapes without an eye: lips, dots, spots on skin or on a textured background."""
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
    c = (n - 1) / 2.0
    base_y = rng.uniform(60, 220)
    Y = base_y + rng.normal(0, rng.uniform(2, 20), (n, n))
    Cr = np.full((n, n), rng.uniform(120, 170)) + rng.normal(0, 2, (n, n))
    kind = rng.integers(0, 3)
    if kind == 0:  # lips: a wide red ellipse
        a, b = pupil * rng.uniform(3, 6), pupil * rng.uniform(0.8, 2)
        m = ((xx - c) / a) ** 2 + ((yy - c) / b) ** 2 <= 1
    elif kind == 1:  # a red dot
        r = pupil * rng.uniform(0.7, 1.5)
        m = (xx - c) ** 2 + (yy - c) ** 2 <= r * r
    else:  # several spots
        m = np.zeros((n, n), bool)
        for _ in range(rng.integers(2, 6)):
            sx, sy = rng.uniform(0, n, 2)
            m |= (xx - sx) ** 2 + (yy - sy) ** 2 <= (pupil * rng.uniform(0.5, 1.5)) ** 2
    Y = np.where(m, rng.uniform(40, 140), Y)
    Cr = np.where(m, rng.uniform(165, 235), Cr)
    sigma = rng.uniform(0.3, 1.2)
    return (np.clip(gaussian(Y, sigma, preserve_range=True), 0, 255),
            np.clip(gaussian(Cr, sigma, preserve_range=True), 0, 255))


def photo_patch(rng, photos, n):
    y, cr = photos[rng.integers(len(photos))]
    scale = rng.uniform(0.15, 1.0)
    side = int(n / scale)
    if side >= min(y.shape) - 1:
        side = min(y.shape) - 2
    r0 = rng.integers(0, y.shape[0] - side)
    c0 = rng.integers(0, y.shape[1] - side)
    py = transform.resize(y[r0:r0 + side, c0:c0 + side].astype(np.float64), (n, n),
                          anti_aliasing=True, preserve_range=True)
    pc = transform.resize(cr[r0:r0 + side, c0:c0 + side].astype(np.float64), (n, n),
                          anti_aliasing=True, preserve_range=True)
    return py, pc


def red_patch(rng, photos, n):
    """A window of a photograph centred on one of its red pixels (lamps, reflectors, lips),
    scaled so that the red part is about pupil-sized; None when the photograph has no red."""
    y, cr = photos[rng.integers(len(photos))]
    rows, cols = np.nonzero(cr[2:-2, 2:-2] > 160)
    if len(rows) == 0:
        return None
    k = rng.integers(len(rows))
    r, c = int(rows[k]) + 2, int(cols[k]) + 2
    side = int(n * rng.uniform(1.0, 4.0))
    side = max(8, min(side, min(y.shape) - 2))
    r0 = min(max(r - side // 2, 0), y.shape[0] - side)
    c0 = min(max(c - side // 2, 0), y.shape[1] - side)
    py = transform.resize(y[r0:r0 + side, c0:c0 + side].astype(np.float64), (n, n),
                          anti_aliasing=True, preserve_range=True)
    pc = transform.resize(cr[r0:r0 + side, c0:c0 + side].astype(np.float64), (n, n),
                          anti_aliasing=True, preserve_range=True)
    return py, pc
