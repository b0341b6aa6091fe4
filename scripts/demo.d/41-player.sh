# The media player engine the way the media framework drives it: a short MPEG-4 file with an
# AAC track, made with ffmpeg, plays through the player front to a file audio sink and a surface;
# then the recorder front records two seconds from the simulated camera and microphone, and
# ffprobe reads the clip back.
set -euo pipefail
host="$OUT/sim/player_demo_host"
omx="$OUT/lib/omx"
bellagio=/usr/lib/x86_64-linux-gnu/libomxil-bellagio0
[ -x "$host" ] || { echo "missing $host"; exit 1; }
[ -f "$omx/libzjxomx.so" ] || { echo "missing $omx/libzjxomx.so"; exit 1; }
for tool in ffmpeg ffprobe omxregister-bellagio; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=15:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 \
  -c:v mpeg4 -c:a aac -ac 1 -shortest "$WORK/clip.mp4"
echo "  source: $(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate \
  -of csv=p=0 "$WORK/clip.mp4" | tr '\n' ' ')"

# Bellagio's components and ours, in a registry of this step's own.
export OMX_BELLAGIO_REGISTRY="$WORK/bellagio-registry"
omxregister-bellagio "$bellagio:$omx" >/dev/null 2>&1
grep -q OMX.zjx.muxer "$OMX_BELLAGIO_REGISTRY" || { echo "registry lacks our components"; exit 1; }

if ! ZJX_BUILD_DIR="$WORK" "$host" "$OUT/etc" "$WORK/clip.mp4" "$WORK/played.pcm" \
    "$WORK/recorded.3gp" 2 >"$WORK/host.out" 2>"$WORK/host.err"; then
  cat "$WORK/host.out"
  grep -v '^[A-Za-z-]* [EWID] [0-9]' "$WORK/host.err" | tail -20
  exit 1
fi
sed 's/^/  /' "$WORK/host.out"
echo "  ffprobe reads the recording:"
ffprobe -v error -show_entries \
  stream=codec_type,codec_name,width,height,sample_rate,channels,nb_frames:format=format_name,duration \
  -of compact=p=0 "$WORK/recorded.3gp" | sed 's/^/    /'

# For the picture report: the metadata retriever over a video made with ffmpeg and a song made
# with sox and tagged (with a cover) by ffmpeg: its texts beside ffprobe's, its thumbnail beside
# ffmpeg's own first picture, the album art it extracts.
export ZJX_BUILD_DIR=$WORK
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=15:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=16000:duration=3 -c:v mpeg4 -c:a aac -ac 1 \
  -shortest -metadata title="Test pattern" -metadata artist="The demo" -metadata date=2010 \
  "$WORK/pattern.mp4"
sox -n -r 44100 -c 2 "$WORK/chord.wav" synth 2 sine 262 sine 330 remix 1,2 1,2 gain -6
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=96x96 -frames:v 1 "$WORK/cover.png"
ffmpeg -nostdin -v error -i "$WORK/chord.wav" -i "$WORK/cover.png" -map 0 -map 1 \
  -c:a libmp3lame -c:v copy -id3v2_version 3 -metadata title="Chord" -metadata artist="Sox" \
  -metadata album="Tones" -metadata genre="Test" -metadata date=2011 -metadata track=2 \
  "$WORK/chord.mp3"
retriever=$OUT/sim/player_retriever_demo
"$retriever" "$OUT/lib/vo/libvoAndroid.so" "$WORK/pattern.mp4" "$WORK/thumb.ppm" \
  > "$WORK/pattern.meta" 2> "$WORK/pattern.err" || { cat "$WORK/pattern.err"; exit 1; }
if "$retriever" "$OUT/lib/vo/libvoAndroid.so" "$WORK/chord.mp3" "$WORK/none.ppm" "$WORK/art.bin" \
    > "$WORK/chord.meta" 2> "$WORK/chord.err"; then
  echo "the retriever gave a video frame for an MP3"; exit 1
fi
grep -q "album art=" "$WORK/chord.meta" || { cat "$WORK/chord.err"; exit 1; }
echo "  the retriever reads the video: $(paste -sd ' ' "$WORK/pattern.meta")"
echo "  and the song: $(paste -sd ' ' "$WORK/chord.meta")"
ffmpeg -nostdin -v error -i "$WORK/pattern.mp4" -frames:v 1 "$WORK/first.ppm"
lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK" "$REPORT" <<'PY'
import io, json, os, subprocess, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
from PIL import Image
import pictures, report


def texts(name):
    pairs = {}
    with open(os.path.join(work, name + ".meta"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            pairs[key] = value
    return pairs


def probe(path):
    out = pictures.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json",
                        path])
    return json.loads(out)


def body():
    os.makedirs(report_dir, exist_ok=True)
    rows = [["file", "key", "retriever", "ffprobe"]]
    for name, file in [("pattern", "pattern.mp4"), ("chord", "chord.mp3")]:
        got, info = texts(name), probe(os.path.join(work, file))
        tags = {k.lower(): v for k, v in info["format"].get("tags", {}).items()}
        video = next((s for s in info["streams"] if s["codec_type"] == "video"
                      and not s.get("disposition", {}).get("attached_pic")), {})
        streams = [s for s in info["streams"]
                   if not s.get("disposition", {}).get("attached_pic")]
        rate = video.get("avg_frame_rate", "0/1").split("/") if video else ["0", "1"]
        truth = {"title": tags.get("title"), "artist": tags.get("artist"),
                 "album": tags.get("album"), "genre": tags.get("genre"),
                 "track": tags.get("track"), "date": tags.get("date"),
                 "year": (tags.get("date") or "")[:4] or None,
                 "bit rate": info["format"].get("bit_rate"),
                 "tracks": str(len(streams)),
                 "duration (ms)": str(round(float(info["format"]["duration"]) * 1000)),
                 "frame rate": str(round(int(rate[0]) / int(rate[1]))) if video else None,
                 "video width": str(video["width"]) if video else None,
                 "video height": str(video["height"]) if video else None}
        for key in sorted(set(got) | {k for k, v in truth.items() if v}):
            if key in ("thumbnail", "album art"):
                continue
            rows.append([file, key, got.get(key, "(none)"), truth.get(key) or ""])
    thumb = np.asarray(Image.open(os.path.join(work, "thumb.ppm")))
    first = np.asarray(Image.open(os.path.join(work, "first.ppm")))
    worst = int(np.max(np.abs(thumb.astype(int) - first.astype(int))))
    mean = float(np.mean(np.abs(thumb.astype(int) - first.astype(int))))
    art = Image.open(io.BytesIO(open(os.path.join(work, "art.bin"), "rb").read())).convert("RGB")
    cover = Image.open(os.path.join(work, "cover.png")).convert("RGB")
    same_cover = np.array_equal(np.asarray(art), np.asarray(cover))
    print(f"  thumbnail against ffmpeg's first picture: mean difference {mean:.2f}, worst "
          f"{worst}; album art {'is' if same_cover else 'is not'} the cover")
    pictures.panel([(thumb, "retriever's thumbnail (RGB565)"),
                    (first, "ffmpeg's first picture"),
                    (np.asarray(art), "album art of chord.mp3")],
                   os.path.join(report_dir, "thumbnail.png"), columns=3, width=3.6)
    if mean > 8 or not same_cover:
        raise RuntimeError("the thumbnail or the album art is not the file's")
    report.write_section(
        report_dir, "Player: the metadata retriever's thumbnail and texts",
        text=["sim/player_retriever_demo asks libtarselplayer's metadata retriever (with the "
              "media engine library it loads by name in the private /system/lib) about an "
              "MPEG-4 video made with ffmpeg and an MP3 made with sox and tagged by ffmpeg; "
              "ffprobe and ffmpeg give the reference.",
              f"Thumbnail against ffmpeg's first picture: mean difference {mean:.2f}, worst "
              f"{worst} levels (the retriever's frames are RGB565).",
              "ffprobe's column holds the file's own tags and stream values; the media engine "
              "library also reads the tags of single streams, so the MP3's \"comment\" is the "
              "cover picture's type."],
        figures=[("thumbnail.png", "The retriever's thumbnail beside ffmpeg's first picture, and "
                  "the album art it extracts from the MP3")],
        table=rows)


pictures.main_guard(body)
PY
