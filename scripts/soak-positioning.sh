#!/usr/bin/env bash
# Positioning soak run: the daemon (release build in OUT_DIR) tracks the simulated chip's sky at
# 1 Hz for ten minutes of real time after its first fix, through the positioning pictures' run
# (scripts/demo.d/05-positioning-report.sh), and reports its valid fixes, their errors and the
# daemon's CPU time per fix. Not part of make test: it takes about eleven minutes.
set -euo pipefail
OUT=${1:?usage: soak-positioning.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/zjx-soak.XXXXXX)
REPORT=$WORK/report
export OUT WORK REPORT
trap 'rm -rf "$WORK"' EXIT
# About 40 s to the first fix, then 600 fixes; protocol time as it is.
SKY_FIXES=640 SKY_TIME_SCALE=1 SKY_TIMEOUT=900 bash "$here/demo.d/05-positioning-report.sh"
