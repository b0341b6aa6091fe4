#!/usr/bin/python3
# The exports check (cmake/check-exports.py) on a small shared library linked as the tree links
# its deliverables (hidden visibility, a version script): the exact list passes; a name the
# library lacks, a symbol the list lacks, and a pattern that matches nothing each fail, named.
# check-exports-test.py WORK_DIR
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check-exports.py")
WORK = sys.argv[1]

SOURCE = """
#define EXPORT __attribute__((visibility("default")))
EXPORT int probe_open(void) { return 1; }
EXPORT int probe_close(void) { return 2; }
EXPORT int other_entry(void) { return 3; }
int probe_hidden(void) { return 4; }
"""


class CheckExportsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("cc") is None:
            raise RuntimeError("cc is missing: install the Debian package gcc")
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        with open(os.path.join(WORK, "probe.c"), "w") as f:
            f.write(SOURCE)
        with open(os.path.join(WORK, "probe.map"), "w") as f:
            f.write("{\n  global:\n    probe_*;\n    other_entry;\n  local:\n    *;\n};\n")
        cls.lib = os.path.join(WORK, "libprobe.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-fvisibility=hidden", "-o", cls.lib,
                        os.path.join(WORK, "probe.c"),
                        "-Wl,--version-script=" + os.path.join(WORK, "probe.map")], check=True)

    def check(self, *patterns):
        run = subprocess.run([sys.executable, CHECK, self.lib, *patterns], capture_output=True,
                             text=True)
        return run.returncode, run.stdout

    def test_exact_lists_pass(self):
        for patterns in (("probe_open", "probe_close", "other_entry"), ("probe_*", "other_entry"),
                         ("probe_?????", "probe_open", "other_*")):
            with self.subTest(patterns=patterns):
                code, out = self.check(*patterns)
                self.assertEqual(code, 0, out)

    def test_differences_fail_and_are_named(self):
        cases = [
            (("probe_open", "probe_close"), "exported but not in the list: other_entry"),
            (("probe_*", "other_entry", "probe_flush"), "listed but not exported: probe_flush"),
            (("probe_*", "other_entry", "gone_*"), "pattern that matches no exported symbol: gone_*"),
            (("probe_*", "other_entry", "probe_hidden"), "listed but not exported: probe_hidden"),
        ]
        for patterns, message in cases:
            with self.subTest(patterns=patterns):
                code, out = self.check(*patterns)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
