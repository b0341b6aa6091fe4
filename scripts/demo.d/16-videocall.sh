# Video call: two phones, each a JVM running the installed libbrightane_videotelephony, call each
# other over their modems' data channels ("/dev/pts12", mapped by the device simulator to a pty),
# the two ptys joined by this step as the network joins the phones. Each phone sends its live
# camera, then a still picture, and plays a tone into its microphone; the report shows what each
# one decoded of the far end, checked against what the far end sent: pictures by ffmpeg's psnr
# filter, sound by its frequency and level (numpy); each phone records the far end, and ffprobe
# reads the recording's tracks.
set -euo pipefail

for tool in java javac ffmpeg sox; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
library=$OUT/lib/libbrightane_videotelephony.so
devsim=$OUT/sim/libzjx_devsim.so
[ -f "$library" ] || { echo "missing $library"; exit 1; }
[ -f "$devsim" ] || { echo "missing $devsim"; exit 1; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/lib" && pwd)
java_src=$repo/videocall/tests/jni/java
demo=$WORK/call
mkdir -p "$demo/classes"

# The phone program: the call application's steps (init, options, pre-start with the camera,
# call start, transmit media, a still picture, hang-up, clean-up), keeping every picture the
# remote surface shows.
javac -nowarn -d "$demo/classes" "$java_src"/android/view/Surface.java \
  "$java_src"/com/brightane/videotelephony/VideoTelephonyEngine.java \
  "$repo"/videocall/tests/acceptance/java/com/brightane/videotelephony/VideoTelephonyPeer.java

# What each phone sends: a tone and a picture of its own, made by ffmpeg.
f="ffmpeg -nostdin -loglevel error -y"
for who in caller:700:rgbtestsrc answerer:1000:smptebars; do
  IFS=: read -r name hz scene <<<"$who"
  mkdir -p "$demo/$name"
  $f -f lavfi -i "sine=frequency=$hz:sample_rate=8000:duration=30" -f s16le -ac 1 "$demo/$name.mic.pcm"
  $f -f lavfi -i "$scene=size=176x144" -frames:v 1 "$demo/$name.png"
done

echo "-- two phones call each other (each JVM loads $library)"
/usr/bin/python3 - "$demo" "$library" "$devsim" <<'PY'
# Two pty pairs, their masters joined both ways; each phone's data channel is one slave.
import os, select, subprocess, sys, time, tty
demo, library, devsim = sys.argv[1:4]
ptys = []
for side in ("a", "b"):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    link = f"{demo}/line-{side}"
    os.symlink(os.ttyname(slave), link)
    ptys.append((master, slave, link))
phones = []
for (name, (_, _, link)) in zip(("caller", "answerer"), ptys):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LD_PRELOAD", "ZJX_DEVSIM", "VT_AUDIO_"))}
    env.update(LD_PRELOAD=devsim, ZJX_DEVSIM=f"/dev/pts12=file:{link}",
               VT_AUDIO_IN=f"{demo}/{name}.mic.pcm", VT_AUDIO_OUT=f"{demo}/{name}.speaker.pcm")
    log = open(f"{demo}/{name}/java.log", "wb")
    phones.append((name, subprocess.Popen(
        ["java", "-Xss2m", "-Xshare:off", "-cp", f"{demo}/classes",
         "com.brightane.videotelephony.VideoTelephonyPeer", library, f"{demo}/{name}", name,
         f"{demo}/{name}.png", "1800"], env=env, stdout=log, stderr=subprocess.STDOUT)))
carried = [0, 0]
deadline = time.monotonic() + 40
while any(p.poll() is None for _, p in phones) and time.monotonic() < deadline:
    ready, _, _ = select.select([ptys[0][0], ptys[1][0]], [], [], 0.05)
    for i, fd in enumerate((ptys[0][0], ptys[1][0])):
        if fd not in ready:
            continue
        try:
            data = os.read(fd, 4096)
        except BlockingIOError:
            continue
        to = ptys[1 - i][0]
        while data and time.monotonic() < deadline:
            try:
                n = os.write(to, data)
                data = data[n:]
                carried[i] += n
            except BlockingIOError:
                select.select([], [to], [], 0.005)
failed = False
for name, p in phones:
    if p.poll() is None:
        p.kill()
    status = p.wait()
    print(f"   {name}: the JVM ended with status {status}")
    failed |= status != 0
print(f"   the line carried {carried[0]} bytes from the caller and {carried[1]} from the answerer")
if failed:
    for name, _ in phones:
        print(f"--- {name}'s log:\n" + open(f"{demo}/{name}/java.log", errors="replace").read()[-3000:])
    sys.exit(1)
PY
for name in caller answerer; do
  echo "-- $name's milestones:"
  grep ' ms: ' "$demo/$name/java.log" | sed 's/^/   /'
done

# The far end's pictures and sound, checked against what it sent.
/usr/bin/python3 - "$lib" "$demo" "$REPORT" <<'PY'
import glob, os, re, subprocess, sys
import numpy as np
lib, demo, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
os.makedirs(report_dir, exist_ok=True)
W, H = 176, 144
ff = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
raw565 = ["-f", "rawvideo", "-pix_fmt", "rgb565le", "-s", f"{W}x{H}"]

def psnr(shown, reference):
    """ffmpeg's psnr filter between a shown RGB565 picture and a reference (any file ffmpeg
    reads, raw RGB565 when its name ends in .rgb), both brought to 24-bit RGB."""
    ref = (raw565 if reference.endswith(".rgb") else []) + ["-i", reference]
    out = subprocess.run(ff[:2] + ["-loglevel", "info", "-y"] + raw565 + ["-i", shown] + ref
                         + ["-lavfi", "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr",
                            "-f", "null", "-"], capture_output=True, text=True).stderr
    m = re.search(r"average:(inf|[0-9.]+)", out)
    if not m:
        raise SystemExit(f"ffmpeg psnr gave no figure:\n{out}")
    return 99.0 if m.group(1) == "inf" else float(m.group(1))

def to_png(rgb, png):
    subprocess.run(ff + raw565 + ["-i", rgb, "-vf", "scale=352:288:flags=neighbor", png],
                   check=True)

# The camera stand-in's picture n is luma n everywhere, chroma 128: ffmpeg renders all 256.
flat = np.empty((256, H * 3 // 2, W), np.uint8)
flat[:, :H] = np.arange(256, dtype=np.uint8)[:, None, None]
flat[:, H:] = 128
flat.tofile(f"{demo}/flat.yuv")
subprocess.run(ff + ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{W}x{H}", "-i",
                     f"{demo}/flat.yuv", "-f", "rawvideo", "-pix_fmt", "rgb565le",
                     f"{demo}/flat.rgb"], check=True)
flat_rgb = np.fromfile(f"{demo}/flat.rgb", np.uint16).reshape(256, H * W)

def to888(p):
    p = p.astype(np.int32)
    return np.stack([(p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3]).astype(np.float64)
flat888 = np.stack([to888(flat_rgb[n]).mean(axis=1) for n in range(256)])

tones = {"caller": 700, "answerer": 1000}
far_of = {"caller": "answerer", "answerer": "caller"}
rows = [["phone", "far end's camera pictures shown", "camera PSNR (worst)",
         "far end's still picture PSNR (own picture's)", "tone heard (sent)", "level vs sent",
         "recording: audio, video (ran)"]]
figures, problems = [], []

def spectrum_peak(x):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    freqs = np.fft.rfftfreq(len(x), 1 / 8000)
    band = (freqs >= 200) & (freqs <= 3500)
    return freqs[band][np.argmax(spectrum[band])]

for name in ("caller", "answerer"):
    far = far_of[name]
    shown = sorted(glob.glob(f"{demo}/{name}/remote-*-*.rgb"))
    shown = [s for s in shown if os.path.getsize(s) == W * H * 2]
    camera = [s for s in shown if s.endswith("-camera.rgb")]
    picture = [s for s in shown if s.endswith("-picture.rgb")]
    # Each camera picture shown: the camera picture it is closest to (by its mean colour), then
    # ffmpeg's PSNR against that picture as ffmpeg renders it.
    matched = []
    for s in camera:
        mean = to888(np.fromfile(s, np.uint16)).mean(axis=1)
        n = int(np.argmin(((flat888 - mean) ** 2).sum(axis=1)))
        if n == 0:
            continue  # the black screen before the first picture came
        ref = f"{demo}/{name}-flat-{n}.rgb"
        flat_rgb[n].tofile(ref)
        matched.append((s, n, psnr(s, ref)))
    distinct = list(dict.fromkeys(n for _, n, _ in matched))
    worst = min((q for _, _, q in matched), default=0.0)
    if len(distinct) < 2:
        problems.append(f"{name}: the far end's camera did not move ({distinct})")
    if worst < 30:
        problems.append(f"{name}: a camera picture at {worst:.1f} dB")
    for s, n, q in [matched[0], matched[-1]] if matched else []:
        png = f"{name}-camera-{n}.png"
        to_png(s, f"{report_dir}/{png}")
        at = int(re.search(r"remote-(\d+)-", s).group(1))
        figures.append((png, f"{name} shows the {far}'s camera picture {n} (luma {n}) at {at} ms "
                             f"of the call: {q:.1f} dB against the picture sent"))
    # The still picture: the best picture shown in that phase against the far end's file, and
    # against this phone's own file (which it must not be).
    best = max(((psnr(s, f"{demo}/{far}.png"), s) for s in picture), default=(0.0, None))
    own = psnr(best[1], f"{demo}/{name}.png") if best[1] else 0.0
    if best[0] < 24 or best[0] < own + 6:
        problems.append(f"{name}: the far end's picture at {best[0]:.1f} dB (own {own:.1f} dB)")
    if best[1]:
        png = f"{name}-picture.png"
        to_png(best[1], f"{report_dir}/{png}")
        subprocess.run(ff + ["-i", f"{demo}/{far}.png", "-vf", "scale=352:288:flags=neighbor",
                             f"{report_dir}/{far}-sent.png"], check=True)
        figures.append((f"{far}-sent.png", f"the still picture the {far} sent (ffmpeg's file)"))
        figures.append((png, f"{name} shows it, decoded by the library: {best[0]:.1f} dB "
                             f"(against its own picture {own:.1f} dB)"))
    # The sound: the second of the loudspeaker's output whose level is nearest the tone sent.
    heard = np.fromfile(f"{demo}/{name}.speaker.pcm", np.int16).astype(np.float64)
    sent = np.fromfile(f"{demo}/{far}.mic.pcm", np.int16).astype(np.float64)
    reference = np.sqrt(np.mean(sent[:8000] ** 2))
    windows = [heard[at:at + 8000] for at in range(4000, len(heard) - 12000 + 1, 2000)]
    level, window = min(((abs(20 * np.log10(max(np.sqrt(np.mean(w ** 2)), 1e-9) / reference)), w)
                         for w in windows), key=lambda t: t[0], default=(99.0, None))
    peak = spectrum_peak(window) if window is not None else 0.0
    if level > 3 or abs(peak - tones[far]) > 10:
        problems.append(f"{name}: heard {peak:.0f} Hz at {level:.1f} dB from the tone sent")
    spectrogram = f"{name}-speaker.png"
    subprocess.run(["sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1",
                    f"{demo}/{name}.speaker.pcm", "-n", "spectrogram", "-x", "600", "-y", "200",
                    "-t", f"{name}'s loudspeaker", "-o", f"{report_dir}/{spectrogram}"], check=True)
    figures.append((spectrogram, f"what the {name}'s loudspeaker played ({len(heard) / 8000:.1f} s, "
                                 f"sox's spectrogram): the {far}'s {tones[far]} Hz tone"))
    # The far end's recording: ffprobe's durations of its tracks, without a warning, against
    # the time the recording ran.
    recording = f"{demo}/{name}/recording.3gp"
    ran = int(open(f"{demo}/{name}/recording.ms").read()) / 1000
    probed = subprocess.run(["ffprobe", "-v", "warning", "-show_entries",
                             "stream=codec_type,duration", "-of", "csv=p=0", recording],
                            capture_output=True, text=True)
    durations = dict(line.split(",") for line in probed.stdout.split())
    audio, video = float(durations.get("audio", 0)), float(durations.get("video", 0))
    if probed.stderr.strip():
        problems.append(f"{name}: ffprobe on the recording: {probed.stderr.strip()}")
    if abs(audio - ran) > 0.45 or abs(video - ran) > 0.45:
        problems.append(f"{name}: recorded {audio:.2f} s of audio, {video:.2f} s of video in {ran:.2f} s")
    rows.append([name, f"{len(distinct)} ({', '.join(map(str, distinct[:8]))}"
                       f"{', ...' if len(distinct) > 8 else ''})", f"{worst:.1f} dB",
                 f"{best[0]:.1f} dB ({own:.1f} dB)", f"{peak:.0f} Hz ({tones[far]} Hz)",
                 f"{level:.1f} dB", f"{audio:.2f} s, {video:.2f} s ({ran:.2f} s)"])
    print(f"   {name}: {len(distinct)} far-end camera pictures (worst {worst:.1f} dB), far-end "
          f"picture {best[0]:.1f} dB (own {own:.1f} dB), tone {peak:.0f} Hz at {level:.1f} dB")

report.write_section(
    report_dir, "Video call: two phones of libbrightane_videotelephony see and hear each other",
    text=["This step (16-videocall) runs two phones, each a JVM that loads the installed "
          "libbrightane_videotelephony and drives it through its natives as the call "
          "application does; their modem data channels are two ptys that the step joins as the "
          "network joins two phones. Each phone sends its live camera (the camera stand-in's "
          "picture n is flat luma n), then a still picture made by ffmpeg, and plays a tone "
          "made by ffmpeg into its microphone: 700 Hz from the caller, 1000 Hz from the answerer.",
          "The pictures below are what each phone's remote surface showed (RGB565, the "
          "library's own decoding of the far end's H.263/MPEG-4 video), drawn at twice their "
          "size. Each is checked by ffmpeg's psnr filter against what the far end sent: the "
          "camera picture it matches as ffmpeg renders it (30 dB at least) and the far end's "
          "picture file (24 dB at least, and 6 dB better than this phone's own picture). The "
          "sound is the loudspeaker's output: its strongest frequency (numpy's FFT) must be the "
          "far end's tone within 10 Hz, at the level sent within 3 dB. Each phone also "
          "records the far end through both phases (a 3GP file); ffprobe reads it without a "
          "warning, its audio and video each within 0.45 s of the time the recording ran."],
    figures=figures, table=rows)
if problems:
    raise SystemExit("; ".join(problems))
PY
