#!/usr/bin/python3
"""The jobs `make` chooses: the cores, unless the free memory holds fewer at 512 MiB a job (a
fuzzer at its 2048 MiB RSS limit), and each target says what it chose. Read off `make -n` with
the machine's figures stood in for (ZJX_CORES, a meminfo file of the test's own).
  make-jobs-test.py SOURCE_DIR WORK_DIR"""
import os
import re
import subprocess
import sys
import unittest

SOURCE, WORK = sys.argv[1], sys.argv[2]
GIB = 1024 * 1024  # kB


def make_n(target, cores, available_kb, *extra):
    os.makedirs(WORK, exist_ok=True)
    meminfo = os.path.join(WORK, "meminfo")
    with open(meminfo, "w") as f:
        f.write("MemTotal:       25165824 kB\n")
        if available_kb is not None:
            f.write(f"MemAvailable:   {available_kb} kB\n")
    # A `make` above this test (make test JOBS=7) hands its variables down: not to this one.
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "JOBS", "TEST_JOBS",
                        "FUZZ_JOBS", "ZJX_CORES", "ZJX_MEMINFO")}
    done = subprocess.run(["make", "-n", "-C", SOURCE, "--no-print-directory", target,
                           f"ZJX_CORES={cores}", f"ZJX_MEMINFO={meminfo}", *extra], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    assert done.returncode == 0, done.stdout
    return done.stdout


class MakeJobsTest(unittest.TestCase):
    def test_test_jobs_follow_cores_and_free_memory(self):
        # (cores, MemAvailable in kB, extra arguments) -> (JOBS, TEST_JOBS)
        cases = [
            ((15, 24 * GIB), (15, 30)),        # the cores set it
            ((2, 24 * GIB), (2, 4)),
            ((8, 3 * GIB // 2), (3, 3)),       # 1536 MiB: three jobs of 512 MiB
            ((8, 5 * GIB // 2), (5, 5)),       # 2560 MiB: five, whatever the cores
            ((4, 100 * 1024), (1, 1)),         # next to nothing free: still one
            ((15, 24 * GIB, "JOBS=7"), (7, 14)),
            ((3, 24 * GIB, "TEST_JOBS=9"), (3, 9)),
        ]
        for (cores, available, *extra), (jobs, test_jobs) in cases:
            with self.subTest(cores=cores, available=available, extra=extra):
                out = make_n("test", cores, available, *extra)
                self.assertIn(f"make test: JOBS={jobs}, TEST_JOBS={test_jobs} ", out)
                # And the run is given them.
                self.assertRegex(out, rf"make-test\.sh {jobs} {test_jobs} ")

    def test_without_a_memory_figure_the_cores_decide(self):
        out = make_n("test", 6, None)
        self.assertIn("make test: JOBS=6, TEST_JOBS=12 ", out)

    def test_fuzzers_at_their_rss_limit(self):
        for (cores, available), (jobs, fuzz_jobs) in [((15, 24 * GIB), (15, 12)),
                                                      ((2, 24 * GIB), (2, 2)),
                                                      ((8, 5 * GIB), (8, 2)),
                                                      ((8, GIB), (2, 1))]:
            with self.subTest(cores=cores, available=available):
                out = make_n("fuzz", cores, available)
                self.assertIn(f"make fuzz: JOBS={jobs}, FUZZ_JOBS={fuzz_jobs} ", out)
                self.assertRegex(out, rf"fuzz-all\.sh \S+ \S+ \S+ {fuzz_jobs}\n")
                self.assertIn(f"cmake --build build/fuzz -j {jobs} --target zjx_fuzzers", out)

    def test_every_building_target_prints_its_figures(self):
        for target in ["release", "test", "fuzz", "reach", "bench"]:
            with self.subTest(target=target):
                out = make_n(target, 4, 8 * GIB)
                line = re.search(rf"^echo \"make {target}: JOBS=4\b.*\"$", out, re.M)
                self.assertIsNotNone(line, out)
                self.assertIn("4 cores, 8192 MiB free", line.group(0))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
