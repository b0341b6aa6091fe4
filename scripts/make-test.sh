#!/usr/bin/env bash
# `make test`, phase by phase: configure the sanitizer tree and check layering and format, build
# it (then the symbol-level layering check), build the release configuration with warnings as
# errors, install it into out/, and run every test through CTest in a network namespace of its
# own (scripts/private-net). Ends, pass or fail, with one line of each phase's time.
#   make-test.sh JOBS TEST_JOBS ASAN_CONFIG... [-- CTEST_ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$1 test_jobs=$2
shift 2
asan_config=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  asan_config+=("$1")
  shift
done
[ $# -gt 0 ] && shift
ctest_args=("$@")

times=""
current=""
started=$SECONDS
phase_start=$SECONDS
begin() {
  finish
  current=$1
  phase_start=$SECONDS
}
finish() {
  if [ -n "$current" ]; then
    times="${times:+$times, }$current $((SECONDS - phase_start)) s"
    current=""
  fi
}
report() {
  local status=$?
  local stopped=$current
  finish
  if [ "$status" -ne 0 ] && [ -n "$stopped" ]; then
    echo "make test: $times; stopped in $stopped (exit $status), $((SECONDS - started)) s in all"
  else
    echo "make test: $times; $((SECONDS - started)) s in all"
  fi
}
trap report EXIT

begin configure
cmake -S . -B build/asan -G Ninja "${asan_config[@]}"
./scripts/check-layering.sh build/asan
./scripts/check-format.sh

begin "sanitizer build"
cmake --build build/asan -j "$jobs"
./scripts/check-layering.sh --symbols build/asan

begin "release build"
cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF -DZJX_WERROR=ON
cmake --build build/release-check -j "$jobs"

begin install
cmake --install build/release-check --prefix "$PWD/out" > build/release-check/install.log

begin tests
cd build/asan
../../scripts/private-net ctest --output-on-failure -j "$test_jobs" "${ctest_args[@]}"
