#!/usr/bin/env bash
# Fails on a library cycle, on platform/ depending on a group, or on a link between groups that
# the allow-list in check-layering.py does not name. Takes a configured build folder.
# With --symbols (on a built folder): fails on a library whose objects use a symbol that only a
# library it does not link defines, or whose weak definition another library overrides.
set -euo pipefail
cd "$(dirname "$0")/.."
symbols=()
if [ "${1:-}" = "--symbols" ]; then
  symbols=(--symbols)
  shift
fi
build="${1:-build/asan}"
# CMake answers a file API query at the next configure: on a folder configured for the first
# time, ask once more.
if [ ! -d "$build/.cmake/api/v1/reply" ]; then
  mkdir -p "$build/.cmake/api/v1/query"
  touch "$build/.cmake/api/v1/query/codemodel-v2"
  cmake "$build" >/dev/null
fi
exec /usr/bin/python3 scripts/check-layering.py "${symbols[@]}" "$build"
