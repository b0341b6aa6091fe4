#!/usr/bin/env bash
# The scripted tour of `make demo`: runs each deliverable's main path against its simulated
# platform. Every group adds one script to scripts/demo.d/, run in name order with:
#   OUT     the installed release tree (bin/, lib/, sim/)
#   WORK    a scratch directory of its own, removed afterwards
#   REPORT  "$OUT/demo/<step>", the step's folder in the picture report (not made for it)
#
# The picture report: a step whose results are better looked at than read makes REPORT and
# leaves there its pictures (PNG, JPEG, GIF or SVG, made from the deliverables' real outputs of
# this run) and a section.json:
#   {"title": "...", "text": ["paragraph", ...], "figures": [{"file": "a.png", "caption": "..."}],
#    "table": [["heading", ...], ["cell", ...]], "pre": "program output"}
# (only "title" is required; scripts/demo.d/lib/report.py documents it and has write_section()
# for Python, "report.py section" for the shell). A step that leaves no section gets one made of
# its opening comment and its output. Once every step ran, the sections are assembled in step order into
# "$OUT/demo/index.html", a static page with relative image paths, and the page is opened in
# headless chromium: a screenshot goes to "$OUT/demo/screenshot.png", and the tour fails when
# a section is malformed or an image does not load. Use /usr/bin/python3, Debian's, for the
# pictures (python3-matplotlib, python3-pil, python3-numpy; sox for spectrograms).
set -uo pipefail
OUT=${1:?usage: demo.sh OUT_DIR}
export OUT
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$OUT/demo"
failed=0
steps=("$here"/demo.d/*.sh)
tour_start=$SECONDS
echo "demo: ${#steps[@]} steps, four to five minutes on a built tree; each step says what it"
echo "      does and how long it took; the picture report is $OUT/demo/index.html"
for step in "${steps[@]}"; do
  [ -e "$step" ] || continue
  name=$(basename "$step" .sh)
  WORK=$(mktemp -d "/tmp/zjx-demo.$name.XXXXXX")
  REPORT=$OUT/demo/$name
  export WORK REPORT
  # What the step does: the first sentence of its opening comment.
  about=$(sed -n '1,12{/^#!/d;/^#/!q;s/^# \{0,1\}//p}' "$step" | tr '\n' ' ' | sed 's/\([.]\) .*/\1/' \
    | awk '{ if (length($0) > 110) { s = substr($0, 1, 110); sub(/ [^ ]*$/, "", s); $0 = s " ..." } print }')
  echo
  echo "=== $name: $about"
  step_start=$SECONDS
  # The step's output is kept for the report: a step that leaves no section of its own gets
  # one with its opening comment and this output.
  bash "$step" 2>&1 | tee "$WORK/.tour-output"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "!!! $name: the tour step failed"
    failed=1
  fi
  if [ ! -e "$REPORT/section.json" ]; then
    /usr/bin/python3 "$here/demo.d/lib/report.py" output "$REPORT" "$step" "$WORK/.tour-output" "$status" \
      || failed=1
  fi
  echo "--- $name: $((SECONDS - step_start)) s"
  rm -rf "$WORK"
done
echo
echo "demo: the steps took $((SECONDS - tour_start)) s"

echo
echo "=== the picture report"
mkdir -p "$OUT/demo"
if ! /usr/bin/python3 "$here/demo.d/lib/report.py" assemble "$OUT/demo"; then
  echo "!!! the picture report has malformed sections"
  failed=1
fi
if ! /usr/bin/python3 "$here/demo.d/lib/report.py" check "$OUT/demo/index.html" \
    "$OUT/demo/screenshot.png"; then
  echo "!!! the picture report does not show in chromium"
  failed=1
fi

echo
if [ $failed -eq 0 ]; then echo "demo: every step ran"; else echo "demo: some steps failed"; fi
exit $failed
