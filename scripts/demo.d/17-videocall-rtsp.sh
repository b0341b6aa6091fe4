#!/usr/bin/env bash
# Video streaming: RTSP presentations from GStreamer's RTSP server (videocall/sim/rtsp_server.py,
# the streaming tests' server) played through the video call library's streaming client:
# sim/vt_rtsp_play opens each with the player framework's network reader (RTSP session, RTP
# reader, H.264 or MPEG-4 visual depacketizer) and draws its pictures with the player's video
# decoder shell. An H.264 clip and an MPEG-4 visual one (coded coarsely, so that the server packs
# several small pictures into one packet) are played; every picture drawn is checked against
# ffmpeg's decoding of the file the server serves, at its own presentation time; one of each is
# shown beside ffmpeg's.
set -euo pipefail
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "missing $tool (Debian package ffmpeg)"; exit 1; }
done
player=$OUT/sim/vt_rtsp_play
[ -x "$player" ] || { echo "missing $player"; exit 1; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
lib=$(cd "$(dirname "$0")/lib" && pwd)
demo=$WORK/rtsp
mkdir -p "$demo"

server=
cleanup() { exec 3>&- || true; [ -z "$server" ] || wait "$server" 2>/dev/null || true; }
trap cleanup EXIT

# play NAME CODEC LABEL ENCODER-OPTIONS...: two seconds of 176 x 144 at 15 pictures a second
# (an intra picture every 15) served with the server's CODEC and played; the files go to
# $demo/NAME.
play() {
  local name=$1 codec=$2 label=$3
  shift 3
  local d=$demo/$name
  mkdir -p "$d"
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=176x144:rate=15 -t 2 "$@" \
      -g 15 "$d/clip.mp4"
  ffmpeg -nostdin -loglevel error -i "$d/clip.mp4" -f rawvideo -pix_fmt yuv420p "$d/ffmpeg.yuv"
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries \
      stream=nb_read_packets -of csv=p=0 "$d/clip.mp4")
  echo "$frames" > "$d/frames"
  echo "-- the source: $frames pictures of $label, 176 x 144"
  # The server ends when its standard input closes: it reads a FIFO this step holds open.
  mkfifo "$d/server.in"
  /usr/bin/python3 "$repo/videocall/sim/rtsp_server.py" "$d/clip.mp4" --codec "$codec" \
      < "$d/server.in" > "$d/server.out" 2> "$d/server.err" &
  server=$!
  exec 3> "$d/server.in"
  for _ in $(seq 250); do [ -s "$d/server.out" ] && break; sleep 0.02; done
  local port
  port=$(head -1 "$d/server.out")
  [ -n "$port" ] || { echo "the RTSP server did not start:"; cat "$d/server.err"; exit 1; }
  local url="rtsp://127.0.0.1:$port/stream"
  echo "$url" > "$d/url"
  echo "-- GStreamer's RTSP server: $url"
  "$player" "$url" "$frames" "$d/played.yuv" "$d/units.txt" > "$d/player.out"
  head -1 "$d/player.out" | sed 's/^/   /'
  tail -1 "$d/player.out" | sed 's/^/   /'
  echo "   ($(wc -l < "$d/units.txt") access units handed from the network reader to the decoder)"
  exec 3>&-
  wait "$server" 2>/dev/null || true
  server=
}

play h264 h264 H.264 -c:v libx264 -profile:v baseline -bf 0 -pix_fmt yuv420p
play mpeg4 mpeg4 "MPEG-4 visual" -c:v mpeg4 -q:v 31

/usr/bin/python3 - "$lib" "$demo" "$REPORT" <<'PY'
import os, re, subprocess, sys
lib, demo, report_dir = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, lib)
import numpy as np
import pictures, report

W, H = 176, 144
SIZE = W * H * 3 // 2
STREAMS = [("h264", "H.264", "H.264 depacketizer"),
           ("mpeg4", "MPEG-4 visual", "MPEG-4 visual depacketizer, several pictures a packet")]


def rgb(frame):
    """A planar YUV 4:2:0 picture as RGB, through ffmpeg (its BT.601 conversion)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", "-s", f"{W}x{H}", "-i", "-", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], input=frame.tobytes(), stdout=subprocess.PIPE, check=True)
    return np.frombuffer(out.stdout, np.uint8).reshape(H, W, 3)


def check(name, label):
    """The stream's pictures against ffmpeg's: (table rows, pictures drawn, pictures of the
    source, largest difference, access units, URL); its figure is written."""
    d = os.path.join(demo, name)
    frames = int(open(os.path.join(d, "frames")).read())
    played = np.fromfile(os.path.join(d, "played.yuv"), np.uint8)
    reference = np.fromfile(os.path.join(d, "ffmpeg.yuv"), np.uint8).reshape(-1, SIZE)
    times = [float(m.group(1)) for m in re.finditer(
        r"^picture \d+: ([\d.]+) ms", open(os.path.join(d, "player.out")).read(), re.M)]
    if played.size != len(times) * SIZE or not times:
        raise RuntimeError(f"{label}: {played.size} bytes for {len(times)} pictures")
    played = played.reshape(-1, SIZE)
    rows = []
    worst, shown = 0, min(len(times) - 1, 20)
    for k, t in enumerate(times):
        index = round(t * 15 / 1000)
        diff = np.abs(played[k].astype(int) - reference[index].astype(int))
        mse = float((diff ** 2).mean())
        psnr = "identical" if mse == 0 else f"{10 * np.log10(255 ** 2 / mse):.1f}"
        worst = max(worst, int(diff.max()))
        if k < 2 or k == shown or k == len(times) - 1:
            rows.append([label, str(k), f"{t:.1f}", str(index), str(int(diff.max())), psnr])
    index = round(times[shown] * 15 / 1000)
    ours, theirs = rgb(played[shown]), rgb(reference[index])
    difference = np.clip(np.abs(ours.astype(int) - theirs.astype(int)) * 16, 0, 255).astype(np.uint8)
    pictures.panel([(ours, f"{label} played over RTSP\npicture {shown}, {times[shown]:.0f} ms"),
                    (theirs, f"ffmpeg's decoding of the source\npicture {index}"),
                    (difference, "difference x 16")], os.path.join(report_dir, f"rtsp_{name}.png"),
                   width=3.0)
    units = sum(1 for _ in open(os.path.join(d, "units.txt")))
    url = open(os.path.join(d, "url")).read().strip()
    return rows, len(times), frames, worst, units, url


def body():
    os.makedirs(report_dir, exist_ok=True)
    table = [["stream", "picture", "time (ms)", "ffmpeg's picture", "largest difference",
              "PSNR (dB)"]]
    text = ["GStreamer's RTSP server serves two-second clips made by ffmpeg; sim/vt_rtsp_play "
            "opens each through the player framework's network reader over the video call "
            "library's streaming client (RTSP session, RTP reader, depacketizer) and draws the "
            "pictures with the player's video decoder shell. Each picture is compared with "
            "ffmpeg's decoding of the source at its presentation time."]
    figures, failures = [], []
    for name, label, path in STREAMS:
        rows, drawn, frames, worst, units, url = check(name, label)
        table += rows
        text.append(f"{label} at {url} ({path}; {units} access units): {drawn} of {frames} "
                    f"pictures drawn; the largest difference of any sample from ffmpeg's: "
                    f"{worst}.")
        figures.append((f"rtsp_{name}.png", f"A picture of the {label} stream played over RTSP "
                        "beside ffmpeg's decoding of the file (and their difference, amplified)"))
        print(f"  {label}: {drawn} of {frames} pictures, largest difference from ffmpeg's "
              f"decoding {worst}")
        if drawn != frames:
            failures.append(f"{label}: {drawn} of {frames} pictures played")
        if worst > 2:
            failures.append(f"{label}: a picture differs from ffmpeg's decoding by {worst}")
    report.write_section(
        report_dir, "Video streaming: RTSP streams played through the streaming client",
        text=text, figures=figures, table=table)
    if failures:
        raise RuntimeError("; ".join(failures))


pictures.main_guard(body)
PY
