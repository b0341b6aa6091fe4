#!/usr/bin/env bash
# The scripted tour of `make demo`: runs each deliverable's main path against its simulated
# platform. Every group adds one script to scripts/demo.d/, run in name order with:
#   OUT   the installed release tree (bin/, lib/, sim/)
#   WORK  a scratch directory of its own, removed afterwards
set -uo pipefail
OUT=${1:?usage: demo.sh OUT_DIR}
export OUT
here=$(cd "$(dirname "$0")" && pwd)
failed=0
for step in "$here"/demo.d/*.sh; do
  [ -e "$step" ] || continue
  name=$(basename "$step" .sh)
  WORK=$(mktemp -d "/tmp/zjx-demo.$name.XXXXXX")
  export WORK
  echo
  echo "=== $name"
  if ! bash "$step"; then
    echo "!!! $name: the tour step failed"
    failed=1
  fi
  rm -rf "$WORK"
done
echo
if [ $failed -eq 0 ]; then echo "demo: every step ran"; else echo "demo: some steps failed"; fi
exit $failed
