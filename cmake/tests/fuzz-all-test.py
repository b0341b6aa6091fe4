#!/usr/bin/python3
# `make fuzz`'s driver on stand-in fuzz programs: every line of the target list runs once, with
# its own seeds (none for a target that has none, whether the list says "-" or leaves the field
# empty), and a target that fails is named while the others still run.
# fuzz-all-test.py WORK_DIR
import os
import shutil
import stat
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ_ALL = os.path.join(HERE, "..", "fuzz-all.sh")
WORK = sys.argv[1]

# A stand-in for a libFuzzer program: notes its arguments and the corpus it was given.
FAKE = """#!/bin/sh
corpus=$(eval echo \\${$#})
{ echo "args: $*"; echo "corpus: $(ls "$corpus" | sort | tr '\\n' ' ')"; } > "%s/$(basename "$0").ran"
exit %d
"""


class FuzzAllTest(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(WORK, ignore_errors=True)
        self.bin = os.path.join(WORK, "bin")
        os.makedirs(self.bin)

    def fuzzer(self, name, status=0):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(FAKE % (self.bin, status))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def ran(self, name):
        path = os.path.join(self.bin, name + ".ran")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def run_list(self, lines, jobs=2):
        listing = os.path.join(WORK, "targets.list")
        with open(listing, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return subprocess.run(["sh", FUZZ_ALL, listing, os.path.join(WORK, "out"), "1", str(jobs)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=60)

    def test_every_line_runs_with_its_own_seeds(self):
        seeds = os.path.join(WORK, "seeds")
        os.makedirs(seeds)
        open(os.path.join(seeds, "seed-one"), "w").close()
        lines = [
            "with_seeds %s %s %s" % (self.fuzzer("with_seeds"), WORK, seeds),
            # A target without seeds as the build lists it now, and as it was once listed: with
            # an empty last field, the line ends in a blank.
            "dash_seeds %s %s -" % (self.fuzzer("dash_seeds"), WORK),
            "blank_end %s %s " % (self.fuzzer("blank_end"), WORK),
            "after_blank %s %s %s" % (self.fuzzer("after_blank"), WORK, seeds),
            "last_no_field %s %s" % (self.fuzzer("last_no_field"), WORK),
        ]
        result = self.run_list(lines, jobs=1)
        self.assertEqual(result.returncode, 0, result.stdout)
        for name in ("with_seeds", "dash_seeds", "blank_end", "after_blank", "last_no_field"):
            ran = self.ran(name)
            self.assertIsNotNone(ran, "%s never ran:\n%s" % (name, result.stdout))
            self.assertIn("-max_total_time=1", ran)
            self.assertIn(os.path.join(WORK, "out", name, "corpus"), ran)
        self.assertIn("seed-one", self.ran("with_seeds"))
        self.assertIn("seed-one", self.ran("after_blank"))
        for name in ("dash_seeds", "blank_end", "last_no_field"):
            self.assertNotIn("seed-one", self.ran(name))
            self.assertNotIn("corpus: -", self.ran(name))
        self.assertIn("fuzz: no findings", result.stdout)

    def test_a_failing_target_is_named_and_the_rest_run(self):
        lines = ["good_one %s %s -" % (self.fuzzer("good_one"), WORK),
                 "bad_one %s %s -" % (self.fuzzer("bad_one", status=1), WORK),
                 "good_two %s %s -" % (self.fuzzer("good_two"), WORK)]
        result = self.run_list(lines)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("findings in: bad_one", result.stdout)
        self.assertIsNotNone(self.ran("good_one"))
        self.assertIsNotNone(self.ran("good_two"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
