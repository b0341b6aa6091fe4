# Animation runtime: a generated content file (shapes, a bitmap, a font and texts, a sound, a
# sprite and a button over two frames) written in the compressed SWF form and inside a ZIP
# archive, then opened by a player on the test host and its dictionary listed.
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
