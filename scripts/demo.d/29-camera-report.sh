#!/usr/bin/env bash
# Camera pictures: the auto-exposure, white-balance and auto-focus steps of the tour run again
# (23-kelvard-ae.sh, 24-kelvard-awb.sh, 25-kelvard-focus.sh, each in a scratch folder of its
# own), and the simulated ISP's record of what kelvard did (sensor exposure and gain, the
# previewer's white-balance gains, lens moves, scene changes) becomes pictures: the scene as the
# previewer shows it just after each change and once exposure and white balance settled (the
# AEWB statistics of the simulator's scene model at kelvard's settings, sim/camera_scene_demo),
# their course over the frames, and the focus search on the lens's sharpness curve.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for step in 23-kelvard-ae 24-kelvard-awb 25-kelvard-focus; do
  mkdir -p "$WORK/$step"
  if ! WORK=$WORK/$step bash "$here/$step.sh" >"$WORK/$step.out" 2>&1; then
    cat "$WORK/$step.out"
    exit 1
  fi
  echo "  $step ran again: $(grep -c 'FRAME number' "$(find "$WORK/$step" -name isp.log | head -1)") frames recorded"
done
/usr/bin/python3 - "$here/lib" "$WORK" "$REPORT" "$OUT/sim/camera_scene_demo" <<'PY'
import os, re, subprocess, sys
lib, work, report_dir, meter = sys.argv[1:5]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report
from pictures import plt


def find(step, name):
    for root, _, files in os.walk(os.path.join(work, step)):
        if name in files:
            return os.path.join(root, name)
    raise RuntimeError(f"{step} left no {name}")


def config(step):
    """The simulated camera's configuration lines of a step, by key."""
    keys = {}
    with open(find(step, "camera.conf")) as f:
        for line in f:
            words = line.split()
            if words:
                keys.setdefault(words[0], words[1:])
    return keys


def timeline(step):
    """One record a frame: the scene, and the settings in force as the ISP raised it (sensor
    settings one frame late when the camera has a sensor delay)."""
    conf = config(step)
    luminance, kelvin = (float(conf["scene"][0]), int(conf["scene"][1]))
    delay = int(conf.get("sensor_delay", ["0"])[0])
    exposure = gain = 0
    wb = [32, 32, 32, 32]
    grid = None
    frames, sensor = [], []
    with open(find(step, "isp.log")) as f:
        for line in f:
            if "AEWB_CFG" in line:
                fields = dict(re.findall(r"(\w+)=(\d+)", line))
                grid = [fields[k] for k in ("win_width", "win_height", "hor_win_count",
                                            "ver_win_count", "subsample_hor_inc",
                                            "subsample_ver_inc", "saturation_limit")]
            elif line.startswith("- SCENE"):
                fields = dict(re.findall(r"(\w+)=(\d+)", line))
                luminance, kelvin = float(fields["luminance"]), int(fields["kelvin"])
            elif "0x980911=" in line and "S_EXT_CTRLS" in line:
                exposure = int(re.search(r"0x980911=(-?\d+)", line).group(1))
            elif "0x980913=" in line and "S_EXT_CTRLS" in line:
                gain = int(re.search(r"0x980913=(-?\d+)", line).group(1))
            elif "PRV_CFG" in line and "wbal=" in line:
                # Digital gain, then coefficients 0 to 3: Gr, B, R, Gb as kelvard's status
                # reports its gains; kept here as Gr, R, B, Gb.
                c = [int(v) for v in re.search(r"wbal=([\d,]+)", line).group(1).split(",")[1:5]]
                wb = [c[0], c[2], c[1], c[3]]
            elif line.startswith("- FRAME"):
                sensor.append((exposure, gain))
                e, g = sensor[max(0, len(sensor) - 1 - delay)]
                frames.append({"frame": len(frames) + 1, "luminance": luminance,
                               "kelvin": kelvin, "exposure": e, "gain": g, "wb": list(wb)})
    if grid is None:
        raise RuntimeError(f"{step}: no AEWB configuration in the record")
    return grid, [f for f in frames if f["exposure"] > 0]


def measure(grid, frames, pictures_of):
    """Runs the light meter over the frames; pictures for the frame numbers in pictures_of."""
    lines = []
    for f in frames:
        out = pictures_of.get(f["frame"], "")
        lines.append(" ".join(str(v) for v in [f["luminance"], f["kelvin"], f["exposure"],
                                               f["gain"]] + f["wb"] + [out]))
    done = subprocess.run([meter] + grid, input="\n".join(lines) + "\n", text=True,
                          capture_output=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"camera_scene_demo: {done.stderr.strip()}")
    for f, line in zip(frames, done.stdout.splitlines()):
        words = line.split()
        f.update({words[i]: float(words[i + 1]) for i in range(0, len(words), 2)})


def segments(frames, key):
    """(first, last) frame records of each stretch with the same scene value."""
    out, start = [], 0
    for i in range(1, len(frames) + 1):
        if i == len(frames) or frames[i][key] != frames[start][key]:
            out.append((frames[start], frames[i - 1]))
            start = i
    return out


def scene_panel(step, grid, frames, key, label, name):
    parts = segments(frames, key)
    wanted = {}
    for first, last in parts:
        # Just after the change: the first frame whose settings were made for the old scene.
        wanted[first["frame"]] = os.path.join(work, f"{step}-{first['frame']}.ppm")
        wanted[last["frame"]] = os.path.join(work, f"{step}-{last['frame']}.ppm")
    measure(grid, frames, wanted)
    items = []
    for first, last in parts:
        for f, when in [(first, "just after the change"), (last, "settled")]:
            image = np.asarray(Image.open(wanted[f["frame"]]))
            items.append((image, f"{label(f)}, frame {f['frame']}\n{when}: level {f['level']:.0f}"))
    pictures.panel(items, os.path.join(report_dir, name), columns=4, width=2.9)
    return parts


def body():
    os.makedirs(report_dir, exist_ok=True)
    rows = [["run", "scene", "frames", "exposure (us)", "gain (tenths of a stop)",
             "level settled (of 1023)", "red / blue gain", "neutral red / blue"]]

    # Exposure.
    grid, ae = timeline("23-kelvard-ae")
    parts = scene_panel("23-kelvard-ae", grid, ae, "luminance",
                        lambda f: f"{f['luminance']:g} (scene luminance)", "ae-frames.png")
    for first, last in parts:
        rows.append(["exposure", f"luminance {first['luminance']:g}",
                     f"{first['frame']}-{last['frame']}", str(last["exposure"]), str(last["gain"]),
                     f"{last['level']:.0f}", "", ""])
    x = [f["frame"] for f in ae]
    fig, axes = plt.subplots(3, 1, figsize=(11, 7), sharex=True)
    axes[0].semilogy(x, [f["luminance"] for f in ae], color="tab:orange")
    axes[0].set_ylabel("scene luminance")
    axes[1].semilogy(x, [f["exposure"] / 1000 for f in ae], label="exposure (ms)")
    axes[1].semilogy(x, [2 ** (f["gain"] / 10) for f in ae], label="analogue gain (times)")
    axes[1].legend(loc="upper right")
    axes[2].plot(x, [f["level"] for f in ae], color="tab:green")
    axes[2].set_ylabel("mean level (of 1023)")
    axes[2].set_xlabel("frame")
    fig.suptitle("Auto exposure: the scene's luminance, kelvard's exposure and gain, and the "
                 "mean level of the AEWB statistics they give")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "ae.png"), dpi=80)
    plt.close(fig)

    # White balance.
    grid, awb = timeline("24-kelvard-awb")
    parts = scene_panel("24-kelvard-awb", grid, awb, "kelvin",
                        lambda f: f"{f['kelvin']} K light", "awb-frames.png")
    for first, last in parts:
        rows.append(["white balance", f"{first['kelvin']} K",
                     f"{first['frame']}-{last['frame']}", str(last["exposure"]), str(last["gain"]),
                     f"{last['level']:.0f}",
                     f"{last['wb'][1] / last['wb'][0]:.2f} / {last['wb'][2] / last['wb'][0]:.2f}",
                     f"{last['neutral_red']:.2f} / {last['neutral_blue']:.2f}"])
        settled_red = last["wb"][1] / last["wb"][0]
        if abs(settled_red - last["neutral_red"]) > 0.15 * last["neutral_red"]:
            raise RuntimeError(f"white balance at {first['kelvin']} K settled at red gain "
                               f"{settled_red:.2f}, the light needs {last['neutral_red']:.2f}")
    x = [f["frame"] for f in awb]
    fig, axes = plt.subplots(2, 1, figsize=(11, 5.5), sharex=True)
    axes[0].plot(x, [f["kelvin"] for f in awb], color="tab:orange")
    axes[0].set_ylabel("light (K)")
    axes[1].plot(x, [f["wb"][1] / f["wb"][0] for f in awb], color="tab:red", label="red gain")
    axes[1].plot(x, [f["wb"][2] / f["wb"][0] for f in awb], color="tab:blue", label="blue gain")
    axes[1].plot(x, [f["neutral_red"] for f in awb], "--", color="tab:red",
                 label="red gain the light needs")
    axes[1].plot(x, [f["neutral_blue"] for f in awb], "--", color="tab:blue",
                 label="blue gain the light needs")
    axes[1].set_ylabel("gain (against green)")
    axes[1].set_xlabel("frame")
    axes[1].legend(loc="upper right", fontsize=8)
    fig.suptitle("White balance: the light's colour temperature, kelvard's previewer gains and "
                 "the sensor's neutral gains")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "awb.png"), dpi=80)
    plt.close(fig)

    # Focus: the lens moves of the search on the sharpness the simulated lens gives.
    conf = config("25-kelvard-focus")
    low, high, _, infinity, macro = (int(v) for v in conf["lens"])
    distance = float(conf["subject"][0])
    focus = infinity + (macro - infinity) * 10.0 / max(distance, 10.0)
    sharp = lambda p: 1.0 / (1.0 + ((np.asarray(p, float) - focus) / 40.0) ** 2)
    with open(find("25-kelvard-focus", "isp.log")) as f:
        moves = [int(m) for m in re.findall(r"LENS move absolute=\d+ target=(\d+)", f.read())]
    final = moves[-1]
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.2))
    p = np.arange(low, min(high, 400) + 1)
    axes[0].plot(p, sharp(p), color="0.5", label=f"sharpness of the subject at {distance:g} cm")
    axes[0].plot(moves, sharp(moves), "o-", color="tab:blue", ms=4, lw=0.6,
                 label="lens positions of the search")
    axes[0].axvline(focus, color="tab:green", ls="--", label=f"sharp at {focus:g}")
    axes[0].plot([final], [sharp(final)], "*", color="tab:red", ms=14,
                 label=f"where the search left the lens: {final}")
    axes[0].set_xlabel("lens position")
    axes[0].set_ylabel("sharpness")
    axes[0].legend(fontsize=8)
    axes[1].plot(range(1, len(moves) + 1), moves, "o-", ms=4)
    axes[1].axhline(focus, color="tab:green", ls="--")
    axes[1].set_xlabel("lens move")
    axes[1].set_ylabel("lens position")
    fig.suptitle("Auto focus: the focus sweep of libfocusrig on the simulated voice-coil lens")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "focus.png"), dpi=80)
    plt.close(fig)
    print(f"  focus: {len(moves)} lens moves, the lens left at {final}, sharp at {focus:g}")
    if abs(final - focus) > 10:
        raise RuntimeError(f"the focus search ended at {final}, the subject is sharp at {focus:g}")

    report.write_section(
        report_dir, "Camera: exposure, white balance and focus converging",
        text=["The camera steps of the tour ran again and the simulated ISP recorded every "
              "setting kelvard gave: sensor exposure and gain, the previewer's white-balance "
              "gains, lens moves. The scene pictures are the AEWB statistics (a 12 x 32 paxel "
              "grid over a scene whose reflectance runs from 0.5 at the top left to 1.5 at the "
              "bottom right) that the simulator's scene model gives at those settings, drawn "
              "through the white-balance gains as the previewer applies them.",
              f"The focus search moved the lens {len(moves)} times and left it at {final}; the "
              f"subject at {distance:g} cm is sharp at {focus:g}."],
        figures=[("ae-frames.png", "Auto exposure: the scene just after each change of "
                  "luminance and once exposure settled"),
                 ("ae.png", "Auto exposure over the frames"),
                 ("awb-frames.png", "White balance: the scene just after each change of light "
                  "and once the gains settled"),
                 ("awb.png", "White balance over the frames, against the gains the light needs"),
                 ("focus.png", "The focus sweep: sharpness against lens position")],
        table=rows)


pictures.main_guard(body)
PY
