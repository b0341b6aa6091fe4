#!/bin/sh
# `make fuzz`: runs every fuzz target of a build for SECONDS each, JOBS at a time, each from its
# own corpus under OUT (kept from run to run, and started from the seeds), with its log beside
# it. Fails naming each target that found something; the inputs are in OUT/<target>/artifacts.
# fuzz-all.sh TARGET_LIST OUT SECONDS JOBS
set -eu
list=$1 out=$2 seconds=$3 jobs=$4
here=$(cd "$(dirname "$0")" && pwd)
[ -s "$list" ] || { echo "fuzz: no fuzz targets listed in $list (the sanitizer build with clang makes them)"; exit 1; }
mkdir -p "$out"
echo "fuzz: $(wc -l <"$list") targets, $seconds s each, $jobs at a time; corpora and logs in $out"
export ZJX_FUZZ_KEEP=1 here out seconds
# Each line: name, program, build folder, seed folder ("-" or missing when the target has none).
# Every line goes to one shell whole, as a single NUL-ended argument: xargs's line mode would
# join a line that ends in a blank to the next one, so such targets would never run.
failed=$(tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -n 1 sh -c '
  set -f; set -- $1
  [ $# -ge 2 ] || exit 0
  name=$1 program=$2 seeds=${4:-}
  [ "$seeds" != - ] || seeds=
  if "$here/run-fuzz.sh" "$program" "$out/$name" "$seeds" "$seconds" >"$out/$name.log" 2>&1; then
    echo "fuzz: $name ok" >&2
  else
    echo "fuzz: $name FAILED (see $out/$name.log)" >&2; echo "$name"
  fi' sh)
if [ -n "$failed" ]; then
  echo "fuzz: findings in:" $failed
  exit 1
fi
echo "fuzz: no findings"
