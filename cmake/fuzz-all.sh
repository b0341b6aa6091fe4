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
# Each line: name, program, build folder, seed folder (may be missing).
failed=$(xargs -P "$jobs" -L 1 sh -c '
  if "$here/run-fuzz.sh" "$1" "$out/$0" "${3:-}" "$seconds" >"$out/$0.log" 2>&1; then
    echo "fuzz: $0 ok" >&2
  else
    echo "fuzz: $0 FAILED (see $out/$0.log)" >&2; echo "$0"
  fi' <"$list")
if [ -n "$failed" ]; then
  echo "fuzz: findings in:" $failed
  exit 1
fi
echo "fuzz: no findings"
