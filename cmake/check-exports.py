#!/usr/bin/env python3
"""Checks that a shared deliverable exports exactly the symbols its export list names.

Usage: check-exports.py LIBRARY PATTERN...  (patterns as in the version script: * and ? globs)
Every defined dynamic symbol must match a pattern, every pattern without a wildcard must be
defined, and every pattern with one must match at least one symbol (a family that is gone, or
was never exported, is as much a broken promise as a missing name). Prints what differs and
exits 1.
"""
import fnmatch
import subprocess
import sys


def main() -> int:
    library, patterns = sys.argv[1], sys.argv[2:]
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    defined = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            defined.add(parts[2].split("@")[0])
    extra = sorted(s for s in defined if not any(fnmatch.fnmatchcase(s, p) for p in patterns))
    missing = sorted(p for p in patterns if not any(c in p for c in "*?[") and p not in defined)
    unmatched = sorted(p for p in patterns if any(c in p for c in "*?[")
                       and not any(fnmatch.fnmatchcase(s, p) for s in defined))
    for s in extra:
        print(f"exported but not in the list: {s}")
    for p in missing:
        print(f"listed but not exported: {p}")
    for p in unmatched:
        print(f"pattern that matches no exported symbol: {p}")
    print(f"{library}: {len(defined)} exported symbols, {len(extra)} extra, "
          f"{len(missing) + len(unmatched)} missing")
    return 1 if extra or missing or unmatched else 0


if __name__ == "__main__":
    sys.exit(main())
