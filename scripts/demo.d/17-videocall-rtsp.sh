#!/usr/bin/env bash
# Video streaming: an RTSP presentation from GStreamer's RTSP server (videocall/sim/rtsp_server.py,
# the streaming tests' server) played through the video call library's streaming client:
# sim/vt_rtsp_play opens it with the player framework's network reader (RTSP session, RTP
# reader, H.264 depacketizer) and draws its pictures with the player's video decoder shell. Every
# picture drawn is checked against ffmpeg's decoding of the file the server serves, at its own
# presentation time; one of them is shown beside ffmpeg's.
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

# The source: two seconds of H.264 (baseline, 15 pictures a second, an intra picture every 15).
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=176x144:rate=15 -t 2 -c:v libx264 \
    -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p "$demo/clip.mp4"
ffmpeg -nostdin -loglevel error -i "$demo/clip.mp4" -f rawvideo -pix_fmt yuv420p "$demo/ffmpeg.yuv"
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$demo/clip.mp4")
echo "-- the source: $frames pictures of H.264, 176 x 144"

# The server ends when its standard input closes: it reads a FIFO this step holds open.
mkfifo "$demo/server.in"
/usr/bin/python3 "$repo/videocall/sim/rtsp_server.py" "$demo/clip.mp4" --codec h264 \
    < "$demo/server.in" > "$demo/server.out" 2> "$demo/server.err" &
server=$!
exec 3> "$demo/server.in"
cleanup() { exec 3>&- || true; wait "$server" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 250); do [ -s "$demo/server.out" ] && break; sleep 0.02; done
port=$(head -1 "$demo/server.out")
[ -n "$port" ] || { echo "the RTSP server did not start:"; cat "$demo/server.err"; exit 1; }
url="rtsp://127.0.0.1:$port/stream"
echo "-- GStreamer's RTSP server: $url"
"$player" "$url" "$frames" "$demo/played.yuv" "$demo/units.txt" > "$demo/player.out"
head -1 "$demo/player.out" | sed 's/^/   /'
tail -1 "$demo/player.out" | sed 's/^/   /'
echo "   ($(wc -l < "$demo/units.txt") access units handed from the network reader to the decoder)"

/usr/bin/python3 - "$lib" "$demo" "$REPORT" "$frames" "$url" <<'PY'
import os, re, subprocess, sys
lib, demo, report_dir, frames, url = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, lib)
import numpy as np
import pictures, report
from PIL import Image

W, H = 176, 144
SIZE = W * H * 3 // 2


def rgb(frame):
    """A planar YUV 4:2:0 picture as RGB, through ffmpeg (its BT.601 conversion)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", "-s", f"{W}x{H}", "-i", "-", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], input=frame.tobytes(), stdout=subprocess.PIPE, check=True)
    return np.frombuffer(out.stdout, np.uint8).reshape(H, W, 3)


def body():
    os.makedirs(report_dir, exist_ok=True)
    played = np.fromfile(os.path.join(demo, "played.yuv"), np.uint8)
    reference = np.fromfile(os.path.join(demo, "ffmpeg.yuv"), np.uint8).reshape(-1, SIZE)
    times = [float(m.group(1)) for m in re.finditer(
        r"^picture \d+: ([\d.]+) ms", open(os.path.join(demo, "player.out")).read(), re.M)]
    if played.size != len(times) * SIZE or not times:
        raise RuntimeError(f"{played.size} bytes for {len(times)} pictures")
    played = played.reshape(-1, SIZE)
    rows = [["picture", "time (ms)", "ffmpeg's picture", "largest difference", "PSNR (dB)"]]
    worst, shown = 0, min(len(times) - 1, 20)
    for k, t in enumerate(times):
        index = round(t * 15 / 1000)
        d = np.abs(played[k].astype(int) - reference[index].astype(int))
        mse = float((d ** 2).mean())
        psnr = "identical" if mse == 0 else f"{10 * np.log10(255 ** 2 / mse):.1f}"
        worst = max(worst, int(d.max()))
        if k < 3 or k == shown or k == len(times) - 1:
            rows.append([str(k), f"{t:.1f}", str(index), str(int(d.max())), psnr])
    index = round(times[shown] * 15 / 1000)
    ours, theirs = rgb(played[shown]), rgb(reference[index])
    difference = np.clip(np.abs(ours.astype(int) - theirs.astype(int)) * 16, 0, 255).astype(np.uint8)
    pictures.panel([(ours, f"played through the streaming client\npicture {shown}, "
                     f"{times[shown]:.0f} ms"),
                    (theirs, f"ffmpeg's decoding of the source\npicture {index}"),
                    (difference, "difference x 16")], os.path.join(report_dir, "rtsp.png"),
                   width=3.0)
    units = sum(1 for _ in open(os.path.join(demo, "units.txt")))
    report.write_section(
        report_dir, "Video streaming: an RTSP stream played through the streaming client",
        text=[f"GStreamer's RTSP server serves a two-second H.264 clip made by ffmpeg at {url}; "
              "sim/vt_rtsp_play opens it through the player framework's network reader over the "
              "video call library's streaming client (RTSP session, RTP reader, H.264 "
              f"depacketizer; {units} access units) and draws the pictures with the player's "
              "video decoder shell. Each picture is compared with ffmpeg's decoding of the "
              "source at its presentation time.",
              f"{len(times)} of {frames} pictures drawn; the largest difference of any sample "
              f"from ffmpeg's: {worst}."],
        figures=[("rtsp.png", "A picture played over RTSP beside ffmpeg's decoding of the file "
                  "(and their difference, amplified)")],
        table=rows)
    print(f"  {len(times)} of {frames} pictures, largest difference from ffmpeg's decoding {worst}")
    if len(times) != frames:
        raise RuntimeError(f"{len(times)} of {frames} pictures played")
    if worst > 2:
        raise RuntimeError(f"a picture differs from ffmpeg's decoding by {worst}")


pictures.main_guard(body)
PY
