#!/usr/bin/env bash
# Fails on a library cycle, on platform/ depending on a group, or on a link between groups that
# the allow-list in check-layering.py does not name. Takes a configured build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 scripts/check-layering.py "${1:-build/asan}"
