#!/usr/bin/python3
# The runner that reports every case of a GoogleTest program from one run: each outcome reaches
# its own case, a crash or hang is blamed on its case and the later cases still run, a leak
# found at exit is traced to its case, and parameterised names survive.
# gtest-runner-test.py PROBE_PROGRAM WORK_DIR
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "gtest-runner.py")
REPORT = os.path.join(HERE, "..", "gtest-case.sh")
PROBE, WORK = sys.argv[1], sys.argv[2]


def runner(*args):
    return subprocess.run([sys.executable, RUNNER, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)


class RunnerTest(unittest.TestCase):
    def run_probe(self, name, env, shards=1, timeout=2):
        work = os.path.join(WORK, name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        common = ["--program", PROBE, "--cases", os.path.join(work, "cases"), "--results",
                  os.path.join(work, "results"), "--shards", str(shards)]
        listed = runner("list", *common, "--name", "probe", "--output",
                        os.path.join(work, "cases.cmake"), "--labels", "platform")
        self.assertEqual(listed.returncode, 0, listed.stdout)
        with open(os.path.join(work, "cases")) as f:
            cases = f.read().split()
        env_args = [arg for item in env for arg in ("--env", item)]
        runs = [runner("run", *common, "--shard", str(s), "--timeout", str(timeout), *env_args)
                for s in range(shards)]
        outcomes = {}
        for index, case in enumerate(cases):
            result = os.path.join(work, "results", f"{index}.result")
            report = subprocess.run(["/bin/sh", REPORT, result], stdout=subprocess.PIPE, text=True)
            outcomes[case] = (report.returncode, report.stdout)
        with open(os.path.join(work, "cases.cmake")) as f:
            return runs, outcomes, f.read()

    def test_each_outcome_reaches_its_case_and_the_rest_run_after_a_crash_and_a_hang(self):
        runs, outcomes, cmake = self.run_probe("misbehave", ["PROBE_MISBEHAVE=1"])
        self.assertEqual(runs[0].returncode, 0, runs[0].stdout)
        code = {case: rc for case, (rc, _) in outcomes.items()}
        self.assertEqual(code, {
            "Probe.Passes": 0, "Probe.Fails": 1, "Probe.Skips": 77, "Probe.Crashes": 1,
            "Probe.Hangs": 1, "Probe.LibraryWritesWithoutANewline": 0,
            "Probe.RunsAfterTheOthers": 0, "Values/ProbeParam.Even/0": 0,
            "Values/ProbeParam.Even/1": 0})
        self.assertIn("output of the passing case", outcomes["Probe.Passes"][1])
        self.assertNotIn("output of the passing case", outcomes["Probe.Fails"][1])
        self.assertIn("the failing case's message", outcomes["Probe.Fails"][1])
        self.assertIn("output before the crash", outcomes["Probe.Crashes"][1])
        self.assertIn("SIGABRT", outcomes["Probe.Crashes"][1])
        self.assertIn("timed out after 2", outcomes["Probe.Hangs"][1])
        self.assertIn("output of the last plain case", outcomes["Probe.RunsAfterTheOthers"][1])
        # A message on standard error without a newline stays with its case and does not hide
        # the case's end mark.
        self.assertIn("too many jobs", outcomes["Probe.LibraryWritesWithoutANewline"][1])
        # Every case is a CTest test of its own, tied to the run of its program.
        self.assertIn("add_test([==[probe.Values/ProbeParam.Even/1]==]", cmake)
        self.assertEqual(cmake.count("FIXTURES_REQUIRED probe.run "), 9)

    def test_a_leak_found_at_exit_is_traced_to_its_case(self):
        runs, outcomes, _ = self.run_probe("leak", ["PROBE_LEAK=1"])
        self.assertEqual(runs[0].returncode, 0, runs[0].stdout)
        self.assertEqual(outcomes["Probe.Passes"][0], 1)
        self.assertIn("LeakSanitizer", outcomes["Probe.Passes"][1])
        self.assertEqual(outcomes["Probe.RunsAfterTheOthers"][0], 0)

    def test_shards_share_the_cases_out(self):
        runs, outcomes, cmake = self.run_probe("shards", [], shards=3)
        self.assertEqual([r.returncode for r in runs], [0, 0, 0])
        self.assertEqual({case: rc for case, (rc, _) in outcomes.items() if rc != 0},
                         {"Probe.Skips": 77})
        self.assertIn("FIXTURES_REQUIRED probe.run2 ", cmake)

    def test_a_result_left_by_an_earlier_run_is_not_reported(self):
        runs, outcomes, _ = self.run_probe("stale", [], timeout=1)
        # A run that cannot start the program clears the results it was to write.
        work = os.path.join(WORK, "stale")
        broken = runner("run", "--program", os.path.join(work, "missing"), "--cases",
                        os.path.join(work, "cases"), "--results", os.path.join(work, "results"))
        self.assertNotEqual(broken.returncode, 0)
        report = subprocess.run(["/bin/sh", REPORT, os.path.join(work, "results", "0.result")],
                                stdout=subprocess.PIPE, text=True)
        self.assertEqual(report.returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
