# Shared by the tour steps that run a Java program built on zjx.test.Check: named_checks DIR
# writes DIR/zjx/test/Check.java, the same checks printing "checked: NAME" as each one holds,
# so that the tour shows what was checked and not only the count. Prints the file's path.
named_checks() {
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
  mkdir -p "$1/zjx/test"
  sed 's/^\( *\)passed++;/\1passed++;\n\1System.out.println("checked: " + what.split(":")[0]);/' \
    "$repo/platform/testing/java/zjx/test/Check.java" > "$1/zjx/test/Check.java"
  echo "$1/zjx/test/Check.java"
}

# checks_section FOLDER TITLE TEXT OUTPUT: a section whose table is the checks named in OUTPUT
# (the program's standard output), in order, and whose preformatted text is the rest of it.
checks_section() {
  /usr/bin/python3 - "$(dirname "${BASH_SOURCE[0]}")" "$@" <<'PY'
import re, sys
lib, folder, title, text, output = sys.argv[1:6]
sys.path.insert(0, lib)
import report
out = open(output, encoding="utf-8", errors="replace").read()
checks = list(dict.fromkeys(re.findall(r"^checked: (.*)$", out, re.M)))
failed = re.findall(r"^FAILED: (.*)$", out, re.M)
rest = "\n".join(l for l in out.splitlines() if not l.startswith("checked: "))
rows = [["checked", "result"]] + [[c, "held"] for c in checks] + [[f, "FAILED"] for f in failed]
report.write_section(folder, title, text=[text], table=rows, pre=rest)
PY
}
