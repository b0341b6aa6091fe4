#!/usr/bin/env bash
# The camera test program camprobe at a terminal (a pty), against kelvard on the simulated
# camera (an IMX072 sensor whose frames show colour bars, the display panel and overlay, the
# resizers and the phone's key device): the preview reaches the panel, the light in front of the
# camera falls and turns warm and the preview's exposure and white balance follow it, the
# settings screen is read, one zoom step is taken and undone, a still is captured (main image,
# snapshot shown on the panel, maker note) and the program quits. Every key waits for the text it brings, within
# a deadline. The programs' fixed paths (/etc/vadazed/du3v.conf, /sqlite_stmt_journals) live
# in a private mount namespace.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
cam=$WORK/cam
mkdir -p "$cam"
mkfifo "$cam/isp.trigger"
: >"$cam/keys" # the key device's backing file

cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
trigger $cam/isp.trigger
frame_period_ms 20
stat aewb 82944
stat af 4096
device /dev/video5
card omap3isp/imx072/none/rt8515
pixfmt UYVY BA10
format UYVY 640 480
max_size 656 498
cropcap 0 0 320 246
crop 0 0 320 246
parm 1 30
sensor_info 96000000 0 0 328 249 0 0 656 498 2 2
control 0x980911 Exposure 1 1 33000 1 10000
control 0x980913 Gain 1 0 255 1 16
control 0x9a0912 Strobe 2 0 1 1 0
control 0x9a0913 Timeout 1 0 500000 1 100000
control 0x9a0914 Flash 1 0 100 1 0
control 0x9a0915 Torch 1 0 100 1 0
control 0x9a0916 Indicator 1 0 100 1 0
device /dev/video11
card omap3isp/private/none/none
pixfmt BA10 UYVY
device /dev/video12
card omap3/prev-resz//
resizer prv2rsz
device /dev/video3
card omap3isp/private/none/none
device /dev/video1
display $cam/panel.uyvy
device /dev/video2
display $cam/overlay.uyvy
device /dev/omap-resizer
card omap3/resizer//
resizer rsz
CONF
for node in /dev/video5 /dev/video1 /dev/video2 /dev/video3 /dev/video11 /dev/video12 \
    /dev/omap-resizer; do
  echo "$node=isp:$cam/camera.conf"
done >"$cam/table"
echo "/dev/input/event0=evdev:$cam/keys" >>"$cam/table"

cat >"$cam/du3v.conf" <<CONF
[VFinder]
H3A_SIZE_WIDTH = 12
[HAL_VFinder]
VIDEO = /dev/video5
SENSOR = /dev/video11
FLASH = VIDEO
CCDC = /dev/video3
AEWB = CCDC
AF = CCDC
HIST = CCDC
PREVIEWER = CCDC
RESIZER = /dev/video5
[ShotMill]
RAW_FORMAT = BAYER10_GRBG
[HAL_ShotMill]
VIDEO = /dev/video5
FLASH = VIDEO
SENSOR = /dev/video11
VIDEO1 = /dev/video11
RESIZER = /dev/video12
[omap3isp/imx072/none/rt8515]
DTP = $OUT/sim/imx072.dtp
CONF

cat >"$cam/session.py" <<'PY'
import errno, os, pty, re, select, signal, subprocess, sys, time
out, cam, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
import pictures, report

ENV = dict(os.environ, LD_PRELOAD=f"{out}/sim/libzjx_devsim.so", ZJX_DEVSIM=f"@{cam}/table",
           TERM="dumb")
ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


class Session:
    """camprobe on a pty. While it waits for text, the sensor's clock raises a frame through the
    trigger FIFO every 10 ms (the captures need frames whether or not the preview subscribed)."""

    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cam)
            os.execve(argv[0], argv, ENV)
        self.text = ""

    def tick(self, line=b"frame\n"):
        try:
            fd = os.open(f"{cam}/isp.trigger", os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno == errno.ENXIO:  # the simulator is not reading the trigger yet
                return
            raise
        try:
            os.write(fd, line)
        finally:
            os.close(fd)

    def settle(self, what):
        """Waits until the sensor's exposure and gain (the server's requests in the camera's
        record) have stayed the same for a second of frames."""
        record = Record(f"{cam}/isp.log")
        state = {"last": None, "since": time.monotonic()}

        def steady():
            now = record.sensor()
            if now != state["last"]:
                state["last"], state["since"] = now, time.monotonic()
            return now[0] is not None and time.monotonic() - state["since"] >= 1.0
        self.wait(steady, what=what)
        return state["last"]

    def wait(self, found, seconds=30, what="text"):
        """Reads the terminal until found() holds; fails at the deadline."""
        deadline = time.monotonic() + seconds
        while not found():
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"camprobe: no {what} within {seconds} s; the terminal "
                                   f"ends with:\n{self.text[-1500:]}")
            if select.select([self.fd], [], [], min(left, 0.01))[0]:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise RuntimeError("camprobe ended early; the terminal ends with:\n"
                                       + self.text[-1500:])
                self.text += ANSI.sub("", chunk.decode(errors="replace"))
            self.tick()

    def key(self, keys, text, seconds=30):
        start = len(self.text)
        os.write(self.fd, keys.encode() + b"\r")
        self.wait(lambda: text in self.text[start:], seconds, repr(text))
        return self.text[start:]

    def finish(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    self.text += ANSI.sub("", os.read(self.fd, 65536).decode(errors="replace"))
                except OSError:
                    pass
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise RuntimeError(f"camprobe did not end within {seconds} s")


class Record:
    """The camera's record read as it grows: the sensor's last exposure and gain."""

    def __init__(self, path):
        self.path, self.offset, self.exposure, self.gain = path, 0, None, None

    def sensor(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        for line in data[:end].decode(errors="replace").splitlines():
            if "VIDIOC_S_EXT_CTRLS" in line:
                for key, name in ((" 0x980911=", "exposure"), (" 0x980913=", "gain")):
                    if key in line:
                        setattr(self, name, int(line.split(key, 1)[1].split()[0]))
        return self.exposure, self.gain


def ramp(uyvy):
    """Mean luma, Cb and Cr of the grey ramp (the lower half of the 160 x 120 preview)."""
    a = np.frombuffer(uyvy, np.uint8).reshape(120, 80, 4).astype(float)[60:]
    return a[:, :, [1, 3]].mean(), a[:, :, 0].mean(), a[:, :, 2].mean()


def rgb(uyvy, w, h):
    """Packed U Y0 V Y1 (full-range BT.601) as an RGB array."""
    a = np.frombuffer(uyvy, np.uint8).reshape(h, w // 2, 4).astype(float)
    y = a[:, :, [1, 3]].reshape(h, w)
    u = np.repeat(a[:, :, 0], 2, axis=1) - 128
    v = np.repeat(a[:, :, 2], 2, axis=1) - 128
    return np.clip(np.dstack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u]),
                   0, 255).astype(np.uint8)


def body():
    kelvard = subprocess.Popen([f"{out}/bin/kelvard"], env=dict(
        ENV, ZQTDBG_KELVARD=f"--dbgstd={cam}/kelvard.log"), stdout=open(f"{cam}/kelvard.out", "w"),
        stderr=subprocess.STDOUT)
    print(f"kelvard serves /dev/video5 (pid {kelvard.pid})")
    session = None
    try:
        session = Session([f"{out}/bin/camprobe", "-w", "320", "-h", "240", "-x", "160", "-y",
                           "120", "--yuv", "--snapshot", "-s", "--mknote",
                           f"--dbgstd={cam}/camprobe.log"])
        session.wait(lambda: "Choice: " in session.text, what="main menu")
        session.wait(lambda: len(read(f"{cam}/panel.uyvy")) == 160 * 120 * 2,
                     what="preview frame on the panel")
        print("camprobe is up: the preview (160 x 120) reaches the display panel")
        # 3A in the pictures: the default scene (400 cd/m2 at 5000 K) once the exposure has
        # settled, then the light falls to a quarter and turns warm (100 cd/m2 at 3000 K): the
        # first preview frames in the new light are dark and reddish, until the server's
        # exposure and white balance follow it.
        exposure, gain = session.settle("a settled exposure")
        preview = read(f"{cam}/panel.uyvy")
        session.tick(b"scene 100 3000\n")
        session.wait(lambda: read(f"{cam}/panel.uyvy") != preview, what="the preview in the new light")
        changed = read(f"{cam}/panel.uyvy")
        exposure_after, gain_after = session.settle("the exposure following the new light")
        session.wait(lambda: abs(ramp(read(f"{cam}/panel.uyvy"))[2] - 128) < 4,
                     what="the white balance following the new light")
        followed = read(f"{cam}/panel.uyvy")
        levels = [ramp(p) for p in (preview, changed, followed)]
        for name, (y, cb, cr) in zip(("at 400 cd/m2, 5000 K", "the light falls to 100 cd/m2, "
                                      "3000 K", "once exposure and white balance followed"),
                                     levels):
            print(f"  preview ramp {name}: luma {y:.0f}, Cb {cb:.0f}, Cr {cr:.0f}")
        print(f"  the sensor: {exposure} us at gain {gain}, then {exposure_after} us at gain "
              f"{gain_after}")
        if not (levels[1][0] < levels[0][0] * 0.6 and levels[1][2] > 132
                and abs(levels[2][0] - levels[0][0]) < levels[0][0] * 0.2):
            raise RuntimeError("the preview does not show the exposure and white balance "
                               "following the light")
        start = len(session.text)
        session.key("S", "Preview:")
        session.wait(lambda: re.search(r"Preview: +160 x 120", session.text[start:]),
                     what="the settings screen")
        screen = session.text[start:]
        screen = screen[screen.find("\n") + 1:].strip()
        session.key("", "Choice: ")
        print("the settings screen, its first lines:")
        for line in [l for l in screen.splitlines() if l.strip()][:8]:
            print("  " + line.rstrip())
        session.key("z", "Zoom: X=1.00, Y=1.00")
        session.key("j", "Zoom: X=1.05, Y=1.05")
        session.key("r", "Zoom: X=1.00, Y=1.00")
        session.key("q", "Choice: ")
        crops = [l.split("VIDIOC_S_CROP ", 1)[1] for l in
                 read(f"{cam}/isp.log").decode(errors="replace").splitlines()
                 if "/dev/video5 VIDIOC_S_CROP" in l]
        print("zoom 1.05 and back: the crops the camera was given:", "; ".join(crops[-3:]))
        session.key("p", "Press Enter to continue...", 60)
        shown = read(f"{cam}/panel.uyvy")
        snapshot = read(f"{cam}/img0_snapshot.yuv")
        print(f"captured: the snapshot on the panel is the snapshot file: {shown == snapshot}")
        if shown != snapshot:
            raise RuntimeError("the panel does not show the snapshot of the capture")
        session.key("", "Choice: ")
        os.write(session.fd, b"q\r")
        session.wait(lambda: "Exiting preview" in session.text, what="the end of the preview")
        status = session.finish()
        print(f"camprobe ended with status {status}")
        if status != 0:
            raise RuntimeError("camprobe failed")
    finally:
        if session is not None and session.pid:
            try:
                os.kill(session.pid, signal.SIGKILL)
                os.waitpid(session.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        # The server is told to end as its clients end it (the client's "exit"); a server
        # that does not is stopped with SIGTERM, as init stops a service.
        how = "after the client's exit command"
        try:
            subprocess.run([f"{out}/sim/kelvard_client", "/dev/video5", "exit"], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            kelvard.wait(timeout=5)
        except subprocess.TimeoutExpired:
            how = "by the tour's SIGTERM, as init stops a service"
            kelvard.terminate()
            try:
                kelvard.wait(timeout=10)
            except subprocess.TimeoutExpired:
                how = "by SIGKILL: it did not end on SIGTERM"
                kelvard.kill()
                kelvard.wait(timeout=10)
    code = kelvard.returncode
    print(f"kelvard ended {how}: " + (f"exit status {code}" if code >= 0
                                       else f"ended by signal {-code}"))

    files = sorted(f for f in os.listdir(cam) if f.startswith("img0"))
    sizes = {f: os.path.getsize(f"{cam}/{f}") for f in files}
    for f in files:
        print(f"  {f}: {sizes[f]} bytes")
    main = read(f"{cam}/img0.yuv")
    if len(main) != 320 * 240 * 2:
        raise RuntimeError(f"img0.yuv holds {len(main)} bytes, not a 320 x 240 UYVY image")
    # The scene's bars: white at the left, blue at 6/8 of the width (luma 29).
    luma_white, luma_blue = main[40 * 640 + 20 * 2 + 1], main[40 * 640 + 266 * 2 + 1]
    print(f"main image bars: luma {luma_white} at the left (white), {luma_blue} at 6/8 (blue)")
    if abs(luma_white - 255) > 2 or abs(luma_blue - 29) > 2:
        raise RuntimeError("the main image does not show the camera's colour bars")

    os.makedirs(report_dir, exist_ok=True)
    pictures.panel([(rgb(preview, 160, 120), "preview at 400 cd/m2, 5000 K"),
                    (rgb(changed, 160, 120), "the light falls to 100 cd/m2, 3000 K"),
                    (rgb(followed, 160, 120), "exposure and white balance followed"),
                    (rgb(main, 320, 240), "captured main image img0.yuv (320 x 240)"),
                    (rgb(snapshot, 160, 120), "snapshot img0_snapshot.yuv, shown on the panel")],
                   os.path.join(report_dir, "camprobe.png"), columns=3, width=3.4)
    report.write_section(
        report_dir, "Camera test program camprobe: preview, zoom and a capture",
        text=["out/bin/camprobe runs at a terminal against kelvard on the simulated camera "
              "(frames of colour bars, a display panel, the resizers, the key device). Keys "
              "are typed as a person would: the settings screen (below), one zoom step and "
              "back, a capture (p), then quit; each waits for the text it brings.",
              "Before the keys, the light in front of the camera falls to a quarter and turns "
              "warm: the first preview frame in the new light is dark and reddish, and once the "
              "server's exposure (%d us at gain %d, then %d us at gain %d) and white balance "
              "have followed, the preview is as bright and as grey as before." % (
                  exposure, gain, exposure_after, gain_after),
              "The capture's files are those camprobe wrote; the snapshot file's bytes are "
              "the very bytes on the display panel while the capture waited for Enter."],
        figures=[("camprobe.png", "The preview before, during and after the change of light, "
                  "the captured main image and its snapshot")],
        table=[["capture file", "bytes"]] + [[f, sizes[f]] for f in files],
        pre=screen)


pictures.main_guard(body)
PY

cat >"$cam/inside.sh" <<INSIDE
set -euo pipefail
cp "$cam/du3v.conf" /etc/vadazed/du3v.conf
exec /usr/bin/python3 "$cam/session.py" "$OUT" "$cam" "$REPORT" "$lib"
INSIDE

. "$lib/kelvard.sh"
kelvard_private_etc "$WORK/root" "$cam/inside.sh"
