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
