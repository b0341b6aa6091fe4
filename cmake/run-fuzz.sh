#!/bin/sh
# Runs one libFuzzer target for a bounded time: run-fuzz.sh FUZZER WORKDIR SEEDS SECONDS.
# The working corpus starts from the seed files (if any) and grows in WORKDIR; a crash, leak
# or sanitizer report makes the fuzzer, and so the test, fail.
set -e
# The fuzz build lets the undefined-behaviour checks report and go on; here a report ends the
# run (and leaves its input in the artifacts) like any other finding.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fuzzer=$1 work=$2 seeds=$3 seconds=$4
rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
if [ -n "$seeds" ] && [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
exec "$fuzzer" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
