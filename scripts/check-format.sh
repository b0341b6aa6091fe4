#!/usr/bin/env bash
# Fails when a tracked C/C++ file differs from what the project's .clang-format makes of it;
# `make format` applies it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check-format: needs clang-format from the Debian package clang-format" >&2
  exit 1
fi
bad=$(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -n 50 -P "$(nproc)" \
        clang-format --dry-run --Werror 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "check-format: these files are not formatted (run make format):"
  echo "$bad"
  exit 1
fi
echo "check-format: every C/C++ file is formatted"
