#!/bin/sh
# Runs one libFuzzer target: run-fuzz.sh FUZZER WORKDIR SEEDS SECONDS [CAP].
# Every seed file runs first, so a seed that crashes, leaks or trips a sanitizer fails the run
# (the regression check); then the fuzzer explores from a working corpus in WORKDIR, which
# starts from the seeds, until SECONDS have passed since it started (CAP, when given and not 0,
# lowers SECONDS). The working corpus starts afresh unless ZJX_FUZZ_KEEP=1 (`make fuzz`, where
# long runs build on each other). Findings are left in WORKDIR/artifacts.
set -e
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fuzzer=$1 work=$2 seeds=$3 seconds=$4 cap=${5:-0}
if [ "$cap" -gt 0 ] && [ "$cap" -lt "$seconds" ]; then seconds=$cap; fi
if [ "${ZJX_FUZZ_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
mkdir -p "$work/corpus" "$work/artifacts"
if [ -n "$seeds" ] && [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
exec "$fuzzer" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
