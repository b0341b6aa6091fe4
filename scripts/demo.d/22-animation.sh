# Animation runtime: a generated content file (shapes, a bitmap, a font and texts, a sound, a
# sprite and a button over two frames) written in the compressed SWF form and inside a ZIP
# archive, then opened by a player on the test host and its dictionary listed; a picture
# becomes a one-frame movie; bad files stop the player with the malformed-content reason; a
# movie plays frame by frame through the embedding interface, and a press on its button stops
# it; a movie run by its script traces what it computes and moves a clip frame by frame.
set -euo pipefail

tool=$OUT/sim/vzcontent
echo "-- a compressed content file, opened by a player"
"$tool" make "$WORK/demo.swf" compressed
"$tool" list "$WORK/demo.swf" | tee "$WORK/list.out"
grep -q "font \"Demo Sans\", 3 glyphs" "$WORK/list.out"
grep -q "dictionary (9 elements)" "$WORK/list.out"

echo "-- the same movie as main.swf inside a ZIP archive with stored entries"
"$tool" make "$WORK/demo.zip" zip
"$tool" list "$WORK/demo.zip" | sed -n 1,3p

echo "-- a truncated file: the player stops with the malformed-content reason"
head -c 100 "$WORK/demo.swf" > "$WORK/cut.swf"
if "$tool" list "$WORK/cut.swf"; then exit 1; fi

echo "-- a picture in the test host's format becomes a one-frame movie of one bitmap"
"$tool" make "$WORK/pic.bin" wideimage
"$tool" list "$WORK/pic.bin" | tee "$WORK/pic.out"
grep -q "stage 40x30 px" "$WORK/pic.out"

echo "-- a compressed file claiming 4 GB: refused as malformed without taking the memory"
printf 'CWS\006\377\377\377\377' > "$WORK/claim.swf"
tail -c +9 "$WORK/demo.swf" | head -c 16 >> "$WORK/claim.swf"
if "$tool" list "$WORK/claim.swf" | tee "$WORK/claim.out"; then exit 1; fi
grep -q "reason -8" "$WORK/claim.out"

echo "-- a movie played frame by frame: a square moves, a press on the button stops the movie"
"$tool" make "$WORK/timeline.swf" timeline
"$tool" play "$WORK/timeline.swf" 5 110,210 | tee "$WORK/play.out"
grep -q "step 1 at 1100 ms: result 0, frame 1" "$WORK/play.out"
grep -q "id 1 at depth 0/1: (50,0)-(70,20) px" "$WORK/play.out"
grep -q "step 4 at 1400 ms: result 0, frame 1" "$WORK/play.out"
grep -q "text hello" "$WORK/play.out"

echo "-- a movie run by its script: values computed by the script machine and traced, and an"
echo "   enter-frame handler that moves a clip 20 px per frame"
"$tool" make "$WORK/script.swf" script
"$tool" play "$WORK/script.swf" 4 | tee "$WORK/script.out"
grep -q "trace 7 squared is 49" "$WORK/script.out"
grep -q 'trace "1" + 2 = 12' "$WORK/script.out"
grep -q "trace -7 % 3 = -1" "$WORK/script.out"
grep -q "trace numeric sort: 1.5,2,9,10" "$WORK/script.out"
grep -q "trace enter frame 3" "$WORK/script.out"
grep -q "id 1 at depth 0/2: (60,100)-(80,120) px" "$WORK/script.out"
