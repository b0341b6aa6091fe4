#!/usr/bin/python3
"""Navigation test scenarios: a GPS constellation of broadcast ephemerides, a receiver (static
or moving) with its clock, and the measurements it would make, written as the truth, as the
engine's measurement input and as RINEX 3.03 observation and navigation files.

Run with Debian's interpreter (it needs numpy, package python3-numpy):
    /usr/bin/python3 navscen.py --out DIR [options]
(installed as sim/navscen). See positioning/tests/common/navscen/README.md for the options and
the file formats.
"""

import argparse
import json
import math
import os
import sys

import numpy as np

GM = 3.986005e14
OMEGA_E = 7.2921151467e-5
C = 299792458.0
F_REL = -4.442807633e-10
GPS_PI = 3.1415926535898
L1_HZ = 1575.42e6
WEEK_S = 604800
WGS84_A = 6378137.0
WGS84_F = 1.0 / 298.257223563
WGS84_E2 = WGS84_F * (2.0 - WGS84_F)

# Broadcast scale factors of the fields kept as raw integers.
SCALE = {
    "tgd": 2.0**-31, "af2": 2.0**-55, "af1": 2.0**-43, "af0": 2.0**-31,
    "crs": 2.0**-5, "dn": 2.0**-43 * GPS_PI, "m0": 2.0**-31 * GPS_PI, "cuc": 2.0**-29,
    "e": 2.0**-33, "cus": 2.0**-29, "sqrta": 2.0**-19, "cic": 2.0**-29,
    "omega0": 2.0**-31 * GPS_PI, "cis": 2.0**-29, "i0": 2.0**-31 * GPS_PI, "crc": 2.0**-5,
    "omega": 2.0**-31 * GPS_PI, "omegadot": 2.0**-43 * GPS_PI, "idot": 2.0**-43 * GPS_PI,
}
# Raw field widths (bits) and signedness, for range checks and subframe packing.
WIDTH = {
    "tgd": (8, True), "af2": (8, True), "af1": (16, True), "af0": (22, True),
    "crs": (16, True), "dn": (16, True), "m0": (32, True), "cuc": (16, True),
    "e": (32, False), "cus": (16, True), "sqrta": (32, False), "cic": (16, True),
    "omega0": (32, True), "cis": (16, True), "i0": (32, True), "crc": (16, True),
    "omega": (32, True), "omegadot": (24, True), "idot": (14, True),
    "toc": (16, False), "toe": (16, False), "iodc": (10, False),
}


def clamp_raw(name, value):
    bits, signed = WIDTH[name]
    v = int(round(value))
    if signed:
        lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    else:
        lo, hi = 0, (1 << bits) - 1
    return max(lo, min(hi, v))


def wrap_sc(semicircles):
    """Wrap semicircles into [-1, 1)."""
    return (semicircles + 1.0) % 2.0 - 1.0


# --------------------------------------------------------------------------- ephemerides
class Ephemeris:
    """One broadcast ephemeris: raw integers in broadcast scaling plus the full week."""

    def __init__(self, prn, raw, week):
        self.prn = prn
        self.raw = dict(raw)
        self.week = week  # full GPS week of toe and toc

    def val(self, name):
        return self.raw[name] * SCALE[name]

    @property
    def toe(self):
        return self.raw["toe"] * 16

    @property
    def toc(self):
        return self.raw["toc"] * 16

    def copy(self):
        return Ephemeris(self.prn, self.raw, self.week)


def make_constellation(rng, week, toe_sow, iodc_base=17):
    """31 satellites in six planes with realistic elements quantised to broadcast integers."""
    per_plane = [6, 5, 5, 5, 5, 5]
    prns = [p for p in range(1, 33) if p != 31]
    ephs = []
    idx = 0
    for plane, count in enumerate(per_plane):
        for slot in range(count):
            prn = prns[idx]
            idx += 1
            omega0_sc = wrap_sc((plane * 60.0 + 17.0) / 180.0)
            m0_sc = wrap_sc((slot * 360.0 / count + plane * 13.0 + rng.uniform(-5, 5)) / 180.0)
            raw = {
                "code_l2": 1, "ura": 0, "health": 0, "iodc": (iodc_base + prn) % 256,
                "tgd": clamp_raw("tgd", rng.uniform(-20e-9, 10e-9) / SCALE["tgd"]),
                "toc": toe_sow // 16, "toe": toe_sow // 16,
                "af2": 0,
                "af1": clamp_raw("af1", rng.uniform(-5e-12, 5e-12) / SCALE["af1"]),
                "af0": clamp_raw("af0", rng.uniform(-4e-4, 4e-4) / SCALE["af0"]),
                "crs": clamp_raw("crs", rng.uniform(-120, 120) / SCALE["crs"]),
                "dn": clamp_raw("dn", rng.uniform(3.5e-9, 5.5e-9) / SCALE["dn"]),
                "m0": clamp_raw("m0", m0_sc * 2.0**31),
                "cuc": clamp_raw("cuc", rng.uniform(-6e-6, 6e-6) / SCALE["cuc"]),
                "e": clamp_raw("e", rng.uniform(0.001, 0.02) / SCALE["e"]),
                "cus": clamp_raw("cus", rng.uniform(-1e-5, 1e-5) / SCALE["cus"]),
                "sqrta": clamp_raw("sqrta", rng.uniform(5153.5, 5153.8) / SCALE["sqrta"]),
                "fit": 0, "aodo": 0, "l2p": 0,
                "cic": clamp_raw("cic", rng.uniform(-2e-7, 2e-7) / SCALE["cic"]),
                "omega0": clamp_raw("omega0", omega0_sc * 2.0**31),
                "cis": clamp_raw("cis", rng.uniform(-2e-7, 2e-7) / SCALE["cis"]),
                "i0": clamp_raw("i0", (55.0 + rng.uniform(-1.5, 1.5)) / 180.0 * 2.0**31),
                "crc": clamp_raw("crc", rng.uniform(150, 320) / SCALE["crc"]),
                "omega": clamp_raw("omega", wrap_sc(rng.uniform(-180, 180) / 180.0) * 2.0**31),
                "omegadot": clamp_raw("omegadot", rng.uniform(-8.6e-9, -7.8e-9) / SCALE["omegadot"]),
                "idot": clamp_raw("idot", rng.uniform(-5e-10, 5e-10) / SCALE["idot"]),
            }
            raw["iodc"] = (iodc_base + prn) % 256
            ephs.append(Ephemeris(prn, raw, week))
    return ephs


def kepler(m, e):
    ea = m
    for _ in range(50):
        d = (ea - e * math.sin(ea) - m) / (1.0 - e * math.cos(ea))
        ea -= d
        if abs(d) < 1e-15:
            break
    return ea


def sat_state(eph, t_rel, t0):
    """Position (ECEF at t), clock bias (s) of a satellite at GPS time t0 + t_rel (t0 an
    integer number of seconds since the GPS epoch, t_rel a float)."""
    toe_abs = eph.week * WEEK_S + eph.toe
    toc_abs = eph.week * WEEK_S + eph.toc
    tk = (t0 - toe_abs) + t_rel
    tc = (t0 - toc_abs) + t_rel
    a = eph.val("sqrta") ** 2
    e = eph.val("e")
    n = math.sqrt(GM / a**3) + eph.val("dn")
    m = eph.val("m0") + n * tk
    ea = kepler(m, e)
    nu = math.atan2(math.sqrt(1 - e * e) * math.sin(ea), math.cos(ea) - e)
    phi = nu + eph.val("omega")
    s2, c2 = math.sin(2 * phi), math.cos(2 * phi)
    u = phi + eph.val("cus") * s2 + eph.val("cuc") * c2
    r = a * (1 - e * math.cos(ea)) + eph.val("crs") * s2 + eph.val("crc") * c2
    i = eph.val("i0") + eph.val("idot") * tk + eph.val("cis") * s2 + eph.val("cic") * c2
    xp, yp = r * math.cos(u), r * math.sin(u)
    om = eph.val("omega0") + (eph.val("omegadot") - OMEGA_E) * tk - OMEGA_E * eph.toe
    x = xp * math.cos(om) - yp * math.cos(i) * math.sin(om)
    y = xp * math.sin(om) + yp * math.cos(i) * math.cos(om)
    z = yp * math.sin(i)
    clk = (eph.val("af0") + eph.val("af1") * tc + eph.val("af2") * tc * tc
           + F_REL * e * eph.val("sqrta") * math.sin(ea) - eph.val("tgd"))
    return np.array([x, y, z]), clk


def sat_full(eph, t_rel, t0, h=0.01):
    p, clk = sat_state(eph, t_rel, t0)
    pa, ca = sat_state(eph, t_rel + h, t0)
    pb, cb = sat_state(eph, t_rel - h, t0)
    return p, (pa - pb) / (2 * h), clk, (ca - cb) / (2 * h)


# --------------------------------------------------------------------------- geodesy
def lla_to_ecef(lat_deg, lon_deg, h):
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    n = WGS84_A / math.sqrt(1 - WGS84_E2 * math.sin(lat) ** 2)
    return np.array([(n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon),
                     (n * (1 - WGS84_E2) + h) * math.sin(lat)])


def ecef_to_lla(p):
    x, y, z = p
    lon = math.atan2(y, x)
    rho = math.hypot(x, y)
    lat = math.atan2(z, rho * (1 - WGS84_E2))
    h = 0.0
    for _ in range(10):
        n = WGS84_A / math.sqrt(1 - WGS84_E2 * math.sin(lat) ** 2)
        h = rho / math.cos(lat) - n
        lat = math.atan2(z, rho * (1 - WGS84_E2 * n / (n + h)))
    return math.degrees(lat), math.degrees(lon), h


def enu_matrix(lat_deg, lon_deg):
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    sl, cl, sp, cp = math.sin(lon), math.cos(lon), math.sin(lat), math.cos(lat)
    return np.array([[-sl, cl, 0.0], [-sp * cl, -sp * sl, cp], [cp * cl, cp * sl, sp]])


def az_el(rx, sat):
    lat, lon, _ = ecef_to_lla(rx)
    d = enu_matrix(lat, lon) @ (sat - rx)
    el = math.degrees(math.asin(d[2] / np.linalg.norm(d)))
    az = math.degrees(math.atan2(d[0], d[1])) % 360.0
    return az, el


def klobuchar(alpha, beta, lat_deg, lon_deg, az_deg, el_deg, tow):
    """Broadcast ionospheric delay on L1 in seconds (IS-GPS-200 20.3.3.5.2.5)."""
    phi_u, lam_u = lat_deg / 180.0, lon_deg / 180.0
    a, e = math.radians(az_deg), el_deg / 180.0
    psi = 0.0137 / (e + 0.11) - 0.022
    phi_i = phi_u + psi * math.cos(a)
    phi_i = max(-0.416, min(0.416, phi_i))
    lam_i = lam_u + psi * math.sin(a) / math.cos(phi_i * math.pi)
    phi_m = phi_i + 0.064 * math.cos((lam_i - 1.617) * math.pi)
    t = (4.32e4 * lam_i + tow) % 86400.0
    f = 1.0 + 16.0 * (0.53 - e) ** 3
    amp = max(0.0, sum(alpha[n] * phi_m**n for n in range(4)))
    per = max(72000.0, sum(beta[n] * phi_m**n for n in range(4)))
    x = 2 * math.pi * (t - 50400.0) / per
    if abs(x) < 1.57:
        return f * (5e-9 + amp * (1 - x * x / 2 + x**4 / 24))
    return f * 5e-9


# --------------------------------------------------------------------------- receiver
class Receiver:
    def __init__(self, spec, clock_bias, clock_drift, jumps):
        kind, rest = spec.split(":", 1)
        vals = [float(v) for v in rest.split(",")]
        self.kind = kind
        self.origin_lla = vals[:3]
        self.origin = lla_to_ecef(*vals[:3])
        self.enu = enu_matrix(vals[0], vals[1])
        self.params = vals[3:]
        if kind not in ("static", "line", "circle", "route"):
            raise SystemExit("receiver kind must be static, line, circle or route")
        self.b0, self.d = clock_bias, clock_drift
        self.jumps = jumps  # [(start, seconds)]
        self.route = None

    def set_route(self, route):
        self.route = route

    def state(self, t):
        if self.kind == "static":
            local, vlocal = np.zeros(3), np.zeros(3)
        elif self.kind == "route":
            local, vlocal = self.route.local(t)
        elif self.kind == "line":
            ve, vn, vu = self.params
            vlocal = np.array([ve, vn, vu])
            local = vlocal * t
        else:
            radius, speed = self.params
            w = speed / radius
            local = np.array([radius * math.sin(w * t), radius * (1 - math.cos(w * t)), 0.0])
            vlocal = np.array([speed * math.cos(w * t), speed * math.sin(w * t), 0.0])
        return self.origin + self.enu.T @ local, self.enu.T @ vlocal

    def clock(self, t):
        bias = self.b0 + self.d * t
        for start, jump in self.jumps:
            if t >= start:
                bias += jump
        return bias, self.d


# --------------------------------------------------------------------------- routes
ROUTE_PRESETS = {
    # A car: away, a right turn, a stop at a junction, a sharp left corner, a straight run.
    "vehicle": "stop:10 go:15:25 turn:15:90:6 go:15:10 stop:16 go:6:6 turn:6:-90:1.5 go:15:25",
    # A walker: standing, walking, a left and a right corner, a pause, walking on.
    "walker": "stop:10 go:1.4:20 turn:1.4:-90:1.5 go:1.4:15 stop:10 go:1.4:10 turn:1.4:90:1.5 go:1.4:30",
}


class Route:
    """A horizontal route from segments: go:SPEED:SECONDS (speed changes at up to 2 m/s2 inside
    the segment), turn:SPEED:DEGREES:SECONDS (clockwise positive, at a steady rate), stop:SECONDS
    (brakes to a stand). Integrated on a 10 ms grid from the start heading (degrees from north)."""

    STEP = 0.01

    def __init__(self, text, heading_deg):
        text = ROUTE_PRESETS.get(text, text)
        self.segments = []
        for item in text.replace(",", " ").split():
            parts = item.split(":")
            kind, vals = parts[0], [float(v) for v in parts[1:]]
            if kind == "go" and len(vals) == 2:
                self.segments.append(("go", vals[0], 0.0, vals[1]))
            elif kind == "turn" and len(vals) == 3:
                self.segments.append(("turn", vals[0], vals[1], vals[2]))
            elif kind == "stop" and len(vals) == 1:
                self.segments.append(("stop", 0.0, 0.0, vals[0]))
            else:
                raise SystemExit("bad route segment: %s" % item)
        e = n = 0.0
        psi = math.radians(heading_deg)
        v = 0.0
        rows = []  # t, e, n, speed, heading, yaw rate (rad/s, clockwise), along accel, segment
        t = 0.0
        for idx, (kind, target, degrees, seconds) in enumerate(self.segments):
            steps = int(round(seconds / self.STEP))
            rate = math.radians(degrees) / seconds if kind == "turn" else 0.0
            for _ in range(steps):
                dv = max(-2.0 * self.STEP, min(2.0 * self.STEP, target - v))
                acc = dv / self.STEP
                rows.append((t, e, n, v, psi, rate, acc, idx))
                v += dv
                psi += rate * self.STEP
                e += v * math.sin(psi) * self.STEP
                n += v * math.cos(psi) * self.STEP
                t += self.STEP
        rows.append((t, e, n, v, psi, 0.0, 0.0, len(self.segments) - 1))
        self.rows = np.array(rows)
        self.duration = t

    def sample(self, t):
        """The row of time t, its heading and speed carried on to t inside the 10 ms step."""
        i = int(min(max(t / self.STEP, 0), len(self.rows) - 1))
        r = self.rows[i].copy()
        frac = min(max(t - r[0], 0.0), self.STEP) if i < len(self.rows) - 1 else 0.0
        r[4] += r[5] * frac
        r[3] += r[6] * frac
        return r

    def local(self, t):
        i = int(min(max(t / self.STEP, 0), len(self.rows) - 1))
        _, e, n, v, psi, rate, acc, _ = self.rows[i]
        frac = min(max(t - self.rows[i][0], 0.0), self.STEP) if i < len(self.rows) - 1 else 0.0
        e += v * math.sin(psi) * frac
        n += v * math.cos(psi) * frac
        return np.array([e, n, 0.0]), np.array([v * math.sin(psi), v * math.cos(psi), 0.0])


def write_sensors(path_events, path_truth, route, mode, gait, rate_hz, seed, duration):
    """Accelerometer (m/s2), magnetometer (uT) and gyroscope (rad/s) events of a phone on the
    route, in the sensor library stand-in's format, and the motion truth every 100 ms.
    mode: mounted (upright in a cradle, screen to the driver), flat (lying flat, top ahead) or
    loose (flat, wobbling); gait: drive or walk (the body bobs with every step)."""
    rng = np.random.default_rng(seed + 1000)
    g = 9.80665
    field = np.array([0.0, 22.0, -40.0])  # east, north, up (uT)
    acc_bias = rng.normal(0.0, 0.05, 3)
    gyro_bias = rng.normal(0.0, 0.005, 3)
    gyro_slope = rng.normal(0.0, 0.0003, 3)  # rad/s per degree C
    hard_iron = rng.normal(0.0, 3.0, 3)
    temp_rate = 0.02  # degrees C per second
    wob = rng.uniform(0, 2 * math.pi, 6)

    def attitude(t):
        _, _, _, v, psi, _, _, _ = route.sample(t)
        f = np.array([math.sin(psi), math.cos(psi), 0.0])
        r = np.array([math.cos(psi), -math.sin(psi), 0.0])
        u = np.array([0.0, 0.0, 1.0])
        if mode == "mounted":
            m = np.column_stack([r, u, -f])
        else:
            m = np.column_stack([r, f, u])
        if mode == "loose":
            # Loose on a seat or in a hand: it rocks and jiggles while the holder moves.
            k = min(v / 5.0, 1.0) if gait == "drive" else (1.0 if v > 0.3 else 0.0)
            roll = k * (0.06 * math.sin(2 * math.pi * 0.25 * t + wob[0])
                        + 0.01 * math.sin(2 * math.pi * 2.5 * t + wob[1]))
            pitch = k * (0.05 * math.sin(2 * math.pi * 0.2 * t + wob[2])
                         + 0.01 * math.sin(2 * math.pi * 2.9 * t + wob[3]))
            cr, sr, cp, sp = math.cos(roll), math.sin(roll), math.cos(pitch), math.sin(pitch)
            rx = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
            ry = np.array([[cr, 0, sr], [0, 1, 0], [-sr, 0, cr]])
            m = m @ rx @ ry
        return m

    def world_accel(t):
        _, _, _, v, psi, rate, acc, _ = route.sample(t)
        f = np.array([math.sin(psi), math.cos(psi), 0.0])
        r = np.array([math.cos(psi), -math.sin(psi), 0.0])
        a = acc * f + v * rate * r
        if gait == "drive" and v > 0.5:
            # The road: a bump now and then on top of the body's bounce.
            a = a + np.array([0.0, 0.0, 0.15 * math.sin(2 * math.pi * 1.3 * t + wob[4])
                              + 0.1 * math.sin(2 * math.pi * 3.7 * t + wob[5])])
        if gait == "walk" and v > 0.3:
            phase = 2 * math.pi * 1.8 * t
            a = a + np.array([0.0, 0.0, 2.5 * math.sin(phase)]) + 0.8 * math.sin(phase / 2) * r
        return a

    step = 1.0 / rate_hz
    dt = 1e-3
    with open(path_events, "w") as out:
        out.write("# navscen sensors v1: stamp_ms type v0 v1 v2 (mode %s, gait %s)\n" % (mode, gait))
        t = 0.0
        k = 0
        while t <= duration + 1e-9:
            m = attitude(t)
            spec = m.T @ (world_accel(t) + np.array([0.0, 0.0, g]))
            acc = spec + acc_bias + rng.normal(0.0, 0.03, 3)
            dm = m.T @ attitude(t + dt)
            w_body = np.array([dm[2, 1] - dm[1, 2], dm[0, 2] - dm[2, 0], dm[1, 0] - dm[0, 1]]) / (2 * dt)
            temp = temp_rate * t
            gyro = w_body + gyro_bias + gyro_slope * temp + rng.normal(0.0, 0.002, 3)
            mag = m.T @ field + hard_iron + rng.normal(0.0, 0.4, 3)
            ms = int(round(t * 1000))
            out.write("%d 1 %.5f %.5f %.5f\n" % (ms, *acc))
            out.write("%d 4 %.6f %.6f %.6f\n" % (ms, *gyro))
            out.write("%d 2 %.3f %.3f %.3f\n" % (ms, *mag))
            k += 1
            t = k * step
    with open(path_truth, "w") as out:
        out.write("# navscen motion truth v1: t_s speed_mps heading_deg yaw_rate_dps moving segment\n")
        t = 0.0
        while t <= duration + 1e-9:
            _, _, _, v, psi, rate, _, idx = route.sample(t)
            out.write("%.1f %.3f %.3f %.3f %d %d\n" % (t, v, math.degrees(psi) % 360.0,
                                                     math.degrees(rate), 1 if v > 0.05 else 0, idx))
            t = round(t + 0.1, 1)


# --------------------------------------------------------------------------- faults
def parse_faults(items):
    faults = []
    for item in items or []:
        parts = item.split(":")
        kind = parts[0]
        if kind == "bias":  # bias:PRN:METRES[:START]
            faults.append({"kind": kind, "prn": int(parts[1]), "metres": float(parts[2]),
                           "start": float(parts[3]) if len(parts) > 3 else 0.0})
        elif kind == "step":  # step:PRN:START:METRES
            faults.append({"kind": kind, "prn": int(parts[1]), "start": float(parts[2]),
                           "metres": float(parts[3])})
        elif kind == "drift":  # drift:PRN:START:METRES_PER_S
            faults.append({"kind": kind, "prn": int(parts[1]), "start": float(parts[2]),
                           "rate": float(parts[3])})
        elif kind == "eph":  # eph:PRN:METRES  published orbit shifted along track
            faults.append({"kind": kind, "prn": int(parts[1]), "metres": float(parts[2])})
        elif kind == "clockjump":  # clockjump:START:SECONDS  receiver clock
            faults.append({"kind": kind, "start": float(parts[1]), "seconds": float(parts[2])})
        elif kind == "unhealthy":  # unhealthy:PRN  published health 0x3F
            faults.append({"kind": kind, "prn": int(parts[1])})
        else:
            raise SystemExit("unknown fault " + item)
    return faults


def range_fault(faults, prn, t):
    extra = 0.0
    for f in faults:
        if f.get("prn") != prn:
            continue
        if f["kind"] in ("bias", "step") and t >= f["start"]:
            extra += f["metres"]
        elif f["kind"] == "drift" and t >= f["start"]:
            extra += f["rate"] * (t - f["start"])
    return extra


# --------------------------------------------------------------------------- calendar
def gps_to_calendar(abs_seconds):
    days, sec = divmod(abs_seconds, 86400)
    # 1980-01-06 is day 0; proleptic Gregorian through the ordinal of datetime.date.
    import datetime
    d = datetime.date(1980, 1, 6) + datetime.timedelta(days=int(days))
    hh, rem = divmod(sec, 3600)
    mm, ss = divmod(rem, 60)
    return d.year, d.month, d.day, int(hh), int(mm), ss


# --------------------------------------------------------------------------- subframes
# Parity of a navigation word (IS-GPS-200 table 20-XIV): data bits d1..d24 with the last two
# parity bits of the previous word.
PARITY_TAPS = [
    (29, [1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23]),
    (30, [2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24]),
    (29, [1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22]),
    (30, [2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23]),
    (30, [1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24]),
    (29, [3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24]),
]


def parity(data24, d29, d30):
    bits = [(data24 >> (24 - i)) & 1 for i in range(1, 25)]
    out = 0
    for star, taps in PARITY_TAPS:
        p = d29 if star == 29 else d30
        for t in taps:
            p ^= bits[t - 1]
        out = (out << 1) | p
    return out


def encode_word(data24, d29, d30, solve=False):
    """On-air 30-bit word: data complemented when D30* is set, then six parity bits. With
    solve, the two last data bits are chosen so that the word ends in two zero parity bits."""
    if solve:
        for t in range(4):
            d = (data24 & ~3) | t
            if parity(d, d29, d30) & 3 == 0:
                data24 = d
                break
    par = parity(data24, d29, d30)
    sent = (data24 ^ 0xFFFFFF) if d30 else data24
    return (sent << 6) | par


class BitPacker:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        value &= (1 << width) - 1
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def words(self):
        assert len(self.bits) % 24 == 0, len(self.bits)
        out = []
        for k in range(0, len(self.bits), 24):
            w = 0
            for b in self.bits[k:k + 24]:
                w = (w << 1) | b
            out.append(w)
        return out


def alm_sv(sf, page):
    """The satellite whose almanac a page carries, or None."""
    if sf == 5 and 1 <= page <= 24:
        return page
    if sf == 4 and 2 <= page <= 5:
        return page + 23
    if sf == 4 and 7 <= page <= 10:
        return page + 22
    return None


def make_almanacs(ephs):
    """Almanacs (broadcast integers) of the ephemerides, at a toa on a 4096 s step before toe."""
    out = {}
    for e in ephs:
        toa_s = (e.toe // 4096) * 4096
        dt = toa_s - e.toe
        a = e.val("sqrta") ** 2
        n = math.sqrt(GM / a**3) + e.val("dn")
        incl = e.val("i0") + e.val("idot") * dt
        out[e.prn] = {
            "sv": e.prn, "toa": toa_s // 4096, "wna": e.week % 256, "health": 0,
            "e": int(round(e.val("e") / 2.0**-21)),
            "di": int(round((incl / GPS_PI - 0.3) / 2.0**-19)),
            "omegadot": int(round(e.val("omegadot") / GPS_PI / 2.0**-38)),
            "sqrta": int(round(e.val("sqrta") / 2.0**-11)),
            "omega0": int(round(wrap_sc((e.val("omega0") + e.val("omegadot") * dt) / GPS_PI) / 2.0**-23)),
            "omega": int(round(wrap_sc(e.val("omega") / GPS_PI) / 2.0**-23)),
            "m0": int(round(wrap_sc((e.val("m0") + n * dt) / GPS_PI) / 2.0**-23)),
            "af0": int(round((e.val("af0") + e.val("af1") * (toa_s - e.toc)) / 2.0**-20)) & 0x7FF,
            "af1": int(round(e.val("af1") / 2.0**-38)),
        }
    return out


def subframe_data(eph, sf, utc, alpha_raw, beta_raw, page, almanacs):
    """The eight data words (3..10) of subframe sf, 24 bits each, t bits of word 10 zero."""
    r = eph.raw
    b = BitPacker()
    if sf == 1:
        b.put(eph.week % 1024, 10); b.put(r["code_l2"], 2); b.put(r["ura"], 4)
        b.put(r["health"], 6); b.put(r["iodc"] >> 8, 2)
        b.put(r["l2p"], 1); b.put(0, 23); b.put(0, 24); b.put(0, 24); b.put(0, 16)
        b.put(r["tgd"], 8); b.put(r["iodc"] & 0xFF, 8); b.put(r["toc"], 16)
        b.put(r["af2"], 8); b.put(r["af1"], 16); b.put(r["af0"], 22); b.put(0, 2)
    elif sf == 2:
        b.put(r["iodc"] & 0xFF, 8); b.put(r["crs"], 16); b.put(r["dn"], 16); b.put(r["m0"], 32)
        b.put(r["cuc"], 16); b.put(r["e"], 32); b.put(r["cus"], 16); b.put(r["sqrta"], 32)
        b.put(r["toe"], 16); b.put(r["fit"], 1); b.put(r["aodo"], 5); b.put(0, 2)
    elif sf == 3:
        b.put(r["cic"], 16); b.put(r["omega0"], 32); b.put(r["cis"], 16); b.put(r["i0"], 32)
        b.put(r["crc"], 16); b.put(r["omega"], 32); b.put(r["omegadot"], 24)
        b.put(r["iodc"] & 0xFF, 8); b.put(r["idot"], 14); b.put(0, 2)
    elif sf == 4 and page == 18:
        b.put(1, 2); b.put(56, 6)
        for v in alpha_raw[:2]:
            b.put(v, 8)
        for v in alpha_raw[2:] + beta_raw:
            b.put(v, 8)
        b.put(utc["a1"], 24); b.put(utc["a0"], 32); b.put(utc["tot"], 8); b.put(utc["wnt"], 8)
        b.put(utc["dtls"], 8); b.put(utc["wnlsf"], 8); b.put(utc["dn"], 8); b.put(utc["dtlsf"], 8)
        b.put(0, 14); b.put(0, 2)
    elif alm_sv(sf, page) is not None and alm_sv(sf, page) in almanacs:
        a = almanacs[alm_sv(sf, page)]
        b.put(1, 2); b.put(a["sv"], 6); b.put(a["e"], 16)
        b.put(a["toa"], 8); b.put(a["di"], 16)
        b.put(a["omegadot"], 16); b.put(a["health"], 8)
        b.put(a["sqrta"], 24); b.put(a["omega0"], 24); b.put(a["omega"], 24); b.put(a["m0"], 24)
        b.put(a["af0"] >> 3, 8); b.put(a["af1"], 11); b.put(a["af0"] & 7, 3); b.put(0, 2)
    elif sf == 5 and page == 25:
        ref = next(iter(almanacs.values()))
        b.put(1, 2); b.put(51, 6); b.put(ref["toa"], 8); b.put(ref["wna"], 8)
        b.put(0, 6 * 24 + 22); b.put(0, 2)
    else:
        # Other pages: data ID 1, a page's SV ID (57 for subframe 4, 51 for subframe 5), zeros.
        b.put(1, 2); b.put(57 if sf == 4 else 52, 6); b.put(0, 16 + 7 * 24)
    return b.words()


def subframe_words(eph, sf, sf_start_sow, utc, alpha_raw, beta_raw, page, prev, almanacs):
    """The ten on-air words of a subframe starting at sf_start_sow; prev = (D29*, D30*)."""
    d29, d30 = prev
    out = []
    tlm = (0x8B << 16)  # preamble, message 0, flags 0
    how = ((((sf_start_sow + 6) % WEEK_S) // 6) << 7) | (0 << 6) | (1 << 5) | (sf << 2)
    data = [tlm, how] + subframe_data(eph, sf, utc, alpha_raw, beta_raw, page, almanacs)
    for i, d in enumerate(data):
        w = encode_word(d, d29, d30, solve=(i in (1, 9)))
        out.append(w)
        d29, d30 = (w >> 1) & 1, w & 1
    return out, (d29, d30)


# --------------------------------------------------------------------------- writers
def hdr(text, label):
    return "%-60s%-20s\n" % (text, label)


def d19(v):
    s = "%19.12E" % v
    return s


def as_int32(v):
    """A 32-bit pattern as the signed word that carries it."""
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def asst_words(eph):
    r = eph.raw
    return [as_int32(v) for v in [eph.prn - 1, 0, 0, r["code_l2"], r["ura"], r["health"], r["iodc"], r["l2p"],
            0, 0, 0, 0, r["tgd"], r["toc"], r["af2"], r["af1"], r["af0"], r["crs"], r["dn"],
            r["m0"], r["cuc"], r["e"], r["cus"], r["sqrta"], r["toe"], r["fit"], r["aodo"],
            r["cic"], r["omega0"], r["cis"], r["i0"], r["crc"], r["omega"], r["omegadot"],
            r["idot"]]]


def write_nav(path, ephs, alpha, beta):
    with open(path, "w") as f:
        f.write(hdr("     3.03           N: GNSS NAV DATA    G: GPS", "RINEX VERSION / TYPE"))
        f.write(hdr("navscen             test                20261217 000000 UTC", "PGM / RUN BY / DATE"))
        if alpha is not None:
            f.write(hdr("GPSA " + "".join("%12.4E" % v for v in alpha), "IONOSPHERIC CORR"))
            f.write(hdr("GPSB " + "".join("%12.4E" % v for v in beta), "IONOSPHERIC CORR"))
        f.write(hdr("    18", "LEAP SECONDS"))
        f.write(hdr("", "END OF HEADER"))
        for e in ephs:
            y, mo, d, hh, mi, ss = gps_to_calendar(e.week * WEEK_S + e.toc)
            f.write("G%02d %04d %02d %02d %02d %02d %02d%s%s%s\n" % (
                e.prn, y, mo, d, hh, mi, int(ss), d19(e.val("af0")), d19(e.val("af1")),
                d19(e.val("af2"))))
            rows = [
                [e.raw["iodc"] & 0xFF, e.val("crs"), e.val("dn"), e.val("m0")],
                [e.val("cuc"), e.val("e"), e.val("cus"), e.val("sqrta")],
                [e.toe, e.val("cic"), e.val("omega0"), e.val("cis")],
                [e.val("i0"), e.val("crc"), e.val("omega"), e.val("omegadot")],
                [e.val("idot"), e.raw["code_l2"], e.week, e.raw["l2p"]],
                [2.0, e.raw["health"], e.val("tgd"), e.raw["iodc"]],
                [(e.toe - 7200) % WEEK_S if e.toe >= 7200 else e.toe, 4.0, 0.0, 0.0],
            ]
            for row in rows:
                f.write("    " + "".join(d19(float(v)) for v in row) + "\n")


def write_obs(path, epochs, t0, approx):
    with open(path, "w") as f:
        f.write(hdr("     3.03           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE"))
        f.write(hdr("navscen             test                20261217 000000 UTC", "PGM / RUN BY / DATE"))
        f.write(hdr("NAVSCEN", "MARKER NAME"))
        f.write(hdr("test                test", "OBSERVER / AGENCY"))
        f.write(hdr("0                   navscen             1", "REC # / TYPE / VERS"))
        f.write(hdr("0                   navscen", "ANT # / TYPE"))
        f.write(hdr("%14.4f%14.4f%14.4f" % tuple(approx), "APPROX POSITION XYZ"))
        f.write(hdr("%14.4f%14.4f%14.4f" % (0, 0, 0), "ANTENNA: DELTA H/E/N"))
        f.write(hdr("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"))
        y, mo, d, hh, mi, ss = gps_to_calendar(t0 + epochs[0]["t_rcv"])
        f.write(hdr("  %04d    %02d    %02d    %02d    %02d   %10.7f     GPS" % (y, mo, d, hh, mi, ss),
                    "TIME OF FIRST OBS"))
        f.write(hdr("", "END OF HEADER"))
        for ep in epochs:
            if not ep["sats"]:
                continue
            y, mo, d, hh, mi, ss = gps_to_calendar(t0 + ep["t_rcv"])
            f.write("> %04d %02d %02d %02d %02d%11.7f  0%3d\n" % (y, mo, d, hh, mi, ss, len(ep["sats"])))
            for s in ep["sats"]:
                f.write("G%02d%14.3f  %14.3f  %14.3f  %14.3f  \n" % (
                    s["prn"], s["pr"], s["pr"] / (C / L1_HZ), s["doppler_hz"], s["cn0"]))


# --------------------------------------------------------------------------- main
def simulate(args):
    rng = np.random.default_rng(args.seed)
    week, tow = args.week, args.tow
    t0 = week * WEEK_S + tow  # integer GPS seconds of the first receiver epoch
    toe_abs = t0 + args.toe_offset
    toe_abs -= toe_abs % 16
    ephs = make_constellation(rng, toe_abs // WEEK_S, toe_abs % WEEK_S)
    faults = parse_faults(args.fault)
    published = [e.copy() for e in ephs]
    for f in faults:
        for e in published:
            if f.get("prn") == e.prn and f["kind"] == "eph":
                a = e.val("sqrta") ** 2
                e.raw["m0"] = clamp_raw("m0", e.raw["m0"] + f["metres"] / a / SCALE["m0"])
            if f.get("prn") == e.prn and f["kind"] == "unhealthy":
                e.raw["health"] = 0x3F
    jumps = [(f["start"], f["seconds"]) for f in faults if f["kind"] == "clockjump"]
    rx = Receiver(args.receiver, args.clock_bias, args.clock_drift, jumps)
    if rx.kind == "route":
        rx.set_route(Route(args.route, rx.params[0] if rx.params else 0.0))
    tunnels = [tuple(float(v) for v in x.split(":")) for x in (args.tunnel or [])]
    canyons = [tuple(float(v) for v in x.split(":")) for x in (args.canyon or [])]
    # Ionosphere terms as broadcast integers (scale 2^-30, 2^-27, 2^-24, 2^-24 and 2^11, 2^14,
    # 2^16, 2^16) and the values they stand for.
    alpha_raw = [12, 8, -64, -64]
    beta_raw = [44, 0, -3, -1]
    alpha = [alpha_raw[0] * 2.0**-30, alpha_raw[1] * 2.0**-27, alpha_raw[2] * 2.0**-24,
             alpha_raw[3] * 2.0**-24]
    beta = [beta_raw[0] * 2.0**11, beta_raw[1] * 2.0**14, beta_raw[2] * 2.0**16,
            beta_raw[3] * 2.0**16]
    # GPS-UTC terms as broadcast integers: A1 (2^-50 s/s), A0 (2^-30 s), tot (2^12 s), WNt,
    # leap seconds now, WNLSF, DN and leap seconds after the announced event.
    utc = {"a1": -3, "a0": 5, "tot": (tow // 4096) % 256, "wnt": week % 256,
           "dtls": 18, "wnlsf": (week + 10) % 256, "dn": 7, "dtlsf": 18}
    lam = C / L1_HZ

    def measure(eph, t_rcv, t_true):
        """Pseudorange (m) and the light-time solution for one satellite."""
        prx, vrx = rx.state(t_true)
        dtr, _ = rx.clock(t_rcv)
        tau = 0.075
        for _ in range(8):
            ps, clk = sat_state(eph, t_true - tau, t0)
            th = OMEGA_E * tau
            rot = np.array([math.cos(th) * ps[0] + math.sin(th) * ps[1],
                            -math.sin(th) * ps[0] + math.cos(th) * ps[1], ps[2]])
            tau = np.linalg.norm(rot - prx) / C
        return tau, dtr, clk, rot, prx

    epochs = []
    count = int(args.duration // args.interval) + 1
    for k in range(count):
        t_rcv = k * args.interval
        # Faults and clock jumps are scheduled in receiver time: a jump at START affects the
        # epoch whose receiver time is START.
        dtr, drift = rx.clock(t_rcv)
        t_true = t_rcv - dtr
        prx, vrx = rx.state(t_true)
        ep = {"k": k, "t_rcv": t_rcv, "t_true": t_true, "pos": prx, "vel": vrx, "dtr": dtr,
              "drift": drift, "sats": []}
        if any(start <= t_rcv < start + dur for start, dur in tunnels):
            epochs.append(ep)  # in a tunnel: nothing is received
            continue
        canyon = next((c for c in canyons if c[0] <= t_rcv < c[0] + c[1]), None)
        for eph in ephs:
            psat, _, _, _ = sat_full(eph, t_true - 0.075, t0)
            az, el = az_el(prx, psat)
            if el < args.mask:
                continue
            tau, dtr_, clk, rot, _ = measure(eph, t_rcv, t_true)
            iono = 0.0
            lat, lon, _ = ecef_to_lla(prx)
            if args.iono:
                iono = C * klobuchar(alpha, beta, lat, lon, az, el, (tow + t_true) % WEEK_S)
            # Range rate by a central difference of the whole noise-free model.
            h = 0.05
            tp, _, cp, _, _ = measure(eph, t_rcv + h, t_true + h)
            tm, _, cm, _, _ = measure(eph, t_rcv - h, t_true - h)
            dp = C * (tp - tm) - C * (cp - cm)
            rate = dp / (2 * h) + C * drift
            pr = (C * tau + C * (dtr - clk) + iono + range_fault(faults, eph.prn, t_rcv)
                  + rng.normal(0.0, args.pr_noise))
            dop_hz = -rate / lam + rng.normal(0.0, args.doppler_noise)
            ttx = t_true - tau
            ps, vs, sclk, sdrift = sat_full(eph, ttx, t0)
            ep["sats"].append({
                "prn": eph.prn, "pr": pr, "rate": -dop_hz * lam, "doppler_hz": dop_hz,
                "cn0": 45.0 if el > 30 else 38.0, "az": az, "el": el, "iono": iono,
                "ttx": ttx, "sat_pos": ps, "sat_vel": vs, "sat_clk": sclk, "sat_drift": sdrift,
                "geo": C * tau,
            })
        if canyon is not None:
            # An urban canyon: only the highest few are received, each with its own reflection
            # (a positive extra path that wanders slowly).
            keep = int(canyon[2])
            ep["sats"].sort(key=lambda sv: -sv["el"])
            ep["sats"] = ep["sats"][:keep]
            for sv in ep["sats"]:
                extra = canyon[3] * (0.6 + 0.4 * math.sin(0.1 * t_rcv + sv["prn"]))
                sv["pr"] += extra
                sv["cn0"] = 30.0
            ep["sats"].sort(key=lambda sv: sv["prn"])
        epochs.append(ep)
    return {"t0": t0, "ephs": ephs, "published": published, "epochs": epochs, "rx": rx,
            "alpha": alpha, "beta": beta, "alpha_raw": alpha_raw, "beta_raw": beta_raw,
            "utc": utc}


def split_time(t0, rel):
    """Week and seconds of week of the time t0 + rel (t0 integer seconds)."""
    whole = math.floor(rel)
    frac = rel - whole
    abs_int = t0 + whole
    return abs_int // WEEK_S, (abs_int % WEEK_S) + frac


def write_all(args, sc):
    out = args.out
    os.makedirs(out, exist_ok=True)
    t0 = sc["t0"]
    lms0 = args.lms0
    with open(os.path.join(out, "truth.txt"), "w") as f:
        f.write("# navscen truth v1\n")
        f.write("# R k week tow_true_s x y z vx vy vz clock_bias_s clock_drift\n")
        f.write("# V k prn week tow_tx_s x y z vx vy vz clock_bias_s clock_drift az_deg el_deg iono_m\n")
        for ep in sc["epochs"]:
            w, s = split_time(t0, ep["t_true"])
            f.write("R %d %d %.9f %.4f %.4f %.4f %.6f %.6f %.6f %.15e %.15e\n" % (
                ep["k"], w, s, *ep["pos"], *ep["vel"], ep["dtr"], ep["drift"]))
            for sv in ep["sats"]:
                w, s = split_time(t0, sv["ttx"])
                f.write("V %d %d %d %.12f %.4f %.4f %.4f %.6f %.6f %.6f %.15e %.15e %.3f %.3f %.4f\n" % (
                    ep["k"], sv["prn"], w, s, *sv["sat_pos"], *sv["sat_vel"], sv["sat_clk"],
                    sv["sat_drift"], sv["az"], sv["el"], sv["iono"]))
    with open(os.path.join(out, "meas.txt"), "w") as f:
        f.write("# navscen measurements v1\n")
        f.write("# E k lms week tow_rcv_s count\n")
        f.write("# S prn tx_tow_s pseudorange_m pseudorange_rate_mps doppler_hz cn0_dbhz\n")
        for ep in sc["epochs"]:
            w, s = split_time(t0, ep["t_rcv"])
            lms = (lms0 + int(round(ep["t_rcv"] * 1000))) & 0xFFFFFFFF
            f.write("E %d %d %d %.6f %d\n" % (ep["k"], lms, w, s, len(ep["sats"])))
            for sv in ep["sats"]:
                # Transmit time as the satellite clock reads it: receive time minus range.
                rel = ep["t_rcv"] - sv["pr"] / C
                tw, ts = split_time(t0, rel)
                f.write("S %d %.12f %.4f %.4f %.4f %.1f\n" % (
                    sv["prn"], ts, sv["pr"], sv["rate"], sv["doppler_hz"], sv["cn0"]))
    with open(os.path.join(out, "eph.txt"), "w") as f:
        f.write("# navscen ephemerides v1: one line per satellite\n")
        f.write("# prn full_week then the 35 words of the assistance ephemeris\n")
        for e in sc["published"]:
            f.write("%d %d %s\n" % (e.prn, e.week, " ".join(str(v) for v in asst_words(e))))
    write_nav(os.path.join(out, "nav.rnx"), sc["published"],
              sc["alpha"] if args.iono else None, sc["beta"])
    write_obs(os.path.join(out, "obs.rnx"), sc["epochs"], t0, [0.0, 0.0, 0.0])
    with open(os.path.join(out, "rnx2rtkp.conf"), "w") as f:
        f.write("pos1-posmode=single\npos1-frequency=l1\npos1-elmask=%g\n" % args.mask)
        f.write("pos1-ionoopt=%s\npos1-tropopt=off\npos1-navsys=1\n" % ("brdc" if args.iono else "off"))
        f.write("out-solformat=xyz\nout-timesys=gpst\nout-timeform=tow\n")
    # Navigation subframes of every published ephemeris over the scenario, on-air words.
    utc = sc["utc"]
    with open(os.path.join(out, "subframes.txt"), "w") as f:
        f.write("# navscen subframes v1: prn week sow_of_subframe_start subframe page w1..w10 (hex, "
                "30-bit on-air words: data complemented when the previous word ends in 1)\n")
        almanacs = make_almanacs(sc["published"])
        first = (t0 // 6) * 6
        last = t0 + int(args.duration)
        for e in sc["published"]:
            prev = (0, 0)
            t = first
            while t <= last:
                sow = t % WEEK_S
                sf = (sow // 6) % 5 + 1
                page = (sow // 30) % 25 + 1
                words, prev = subframe_words(e, sf, sow, utc, sc["alpha_raw"], sc["beta_raw"], page, prev,
                                             almanacs)
                f.write("F %d %d %d %d %d %s\n" % (e.prn, t // WEEK_S, sow, sf, page,
                                                   " ".join("%08x" % w for w in words)))
                t += 6
    with open(os.path.join(out, "models.txt"), "w") as f:
        f.write("# navscen models v1, broadcast integers\n")
        f.write("IONO %s\n" % " ".join(str(v) for v in sc["alpha_raw"] + sc["beta_raw"]))
        f.write("UTC %d %d %d %d %d %d %d %d\n" % (utc["a1"], utc["a0"], utc["tot"], utc["wnt"],
                                                  utc["dtls"], utc["wnlsf"], utc["dn"], utc["dtlsf"]))
    with open(os.path.join(out, "scenario.json"), "w") as f:
        json.dump({"args": vars(args), "t0": t0, "lms0": lms0, "utc": sc["utc"],
                   "iono_alpha_raw": sc["alpha_raw"], "iono_beta_raw": sc["beta_raw"],
                   "iono_alpha": sc["alpha"], "iono_beta": sc["beta"],
                   "epochs": len(sc["epochs"])}, f, indent=1)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, metavar="DIR",
                   help="folder the scenario's files are written to (made when missing)")
    p.add_argument("--week", metavar="WEEK", type=int, default=2449,
                   help="full GPS week of the first epoch (default %(default)s)")
    p.add_argument("--tow", metavar="SECONDS", type=int, default=345600,
                   help="time of week of the first epoch, whole seconds (default %(default)s)")
    p.add_argument("--toe-offset", metavar="SECONDS", type=int, default=600,
                   help="toe relative to the first epoch, seconds, rounded down to 16 s "
                        "(default %(default)s)")
    p.add_argument("--duration", metavar="SECONDS", type=float, default=60.0,
                   help="length of the scenario, seconds (default %(default)s)")
    p.add_argument("--interval", metavar="SECONDS", type=float, default=1.0,
                   help="time between epochs, seconds (default %(default)s)")
    p.add_argument("--receiver", metavar="KIND:...", default="static:48.1,11.5,520",
                   help="static:LAT,LON,H | line:LAT,LON,H,VE,VN,VU | circle:LAT,LON,H,RADIUS,SPEED"
                        " | route:LAT,LON,H,HEADING (segments from --route); degrees, metres, "
                        "m/s east-north-up, heading in degrees (default %(default)s)")
    p.add_argument("--route", metavar="SEGMENTS", default="vehicle",
                   help="vehicle | walker | segments go:V:S turn:V:DEG:S stop:S (V m/s, DEG "
                        "degrees clockwise, S seconds) (default %(default)s)")
    p.add_argument("--tunnel", metavar="START:SECONDS", action="append",
                   help="START:SECONDS without any satellite, START seconds from the first epoch "
                        "(repeatable; default none)")
    p.add_argument("--canyon", metavar="START:SECONDS:N:M", action="append",
                   help="START:SECONDS:N:M only the N highest satellites, reflections up to M metres"
                        " (repeatable; default none)")
    p.add_argument("--sensors", choices=["mounted", "flat", "loose"],
                   help="write sensors.txt and motion.txt for a phone held this way (route only;"
                        " default none)")
    p.add_argument("--gait", choices=["drive", "walk"], default="drive",
                   help="the sensors' motion (default %(default)s)")
    p.add_argument("--sensor-rate", metavar="HZ", type=float, default=50.0,
                   help="sensor events per second (default %(default)s)")
    p.add_argument("--clock-bias", metavar="S", type=float, default=2.5e-4,
                   help="receiver clock bias, s (default %(default)s)")
    p.add_argument("--clock-drift", metavar="S/S", type=float, default=5e-8,
                   help="receiver clock drift, s/s (default %(default)s)")
    p.add_argument("--mask", metavar="DEGREES", type=float, default=10.0,
                   help="elevation mask, degrees (default %(default)s)")
    p.add_argument("--pr-noise", metavar="METRES", type=float, default=0.0,
                   help="pseudorange noise sigma, m (default %(default)s)")
    p.add_argument("--doppler-noise", metavar="HZ", type=float, default=0.0,
                   help="Doppler noise sigma, Hz (default %(default)s)")
    p.add_argument("--iono", action="store_true",
                   help="add the broadcast ionospheric delay (default off)")
    p.add_argument("--lms0", metavar="MS", type=int, default=1000000,
                   help="chip milliseconds of the first epoch (default %(default)s)")
    p.add_argument("--seed", metavar="N", type=int, default=1,
                   help="seed of the noise and the sensors' randomness (default %(default)s)")
    p.add_argument("--fault", metavar="FAULT", action="append",
                   help="bias:PRN:M[:START] step:PRN:START:M drift:PRN:START:MPS eph:PRN:M "
                        "clockjump:START:S unhealthy:PRN (M metres, MPS m/s, S and START seconds "
                        "from the first epoch; repeatable; default none)")
    args = p.parse_args(argv)
    sc = simulate(args)
    write_all(args, sc)
    if args.sensors:
        if sc["rx"].kind != "route":
            raise SystemExit("--sensors needs a route receiver")
        write_sensors(os.path.join(args.out, "sensors.txt"), os.path.join(args.out, "motion.txt"),
                      sc["rx"].route, args.sensors, args.gait, args.sensor_rate, args.seed,
                      args.duration)
    return 0


if __name__ == "__main__":
    sys.exit(main())
