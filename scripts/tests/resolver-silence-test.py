#!/usr/bin/python3
"""The paths that can reach a resolver ask it nothing: the CTest tests whose names match the
patterns given run again, each under scripts/silent-resolver (a server that hears every query
and answers none, in namespaces of the run's own, TMPDIR a folder of its own), and every one
must pass and ask for no name. The tests run as CTest would run them (their commands,
environments and folders from `ctest --show-only=json-v1`), with what they write moved into
WORK_DIR, so the suite's own run of them is untouched.
  resolver-silence-test.py BUILD_DIR WORK_DIR JOBS PATTERN...   (a PATTERN is a regular
  expression matched against the whole CTest name)"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RESOLVER = os.path.join(HERE, "..", "silent-resolver")
BUILD, WORK, JOBS, PATTERNS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]


# Run under the silent resolver: names the servers of the resolver file, then sends one DNS
# query for silence-probe.invalid (type A) to the first of them, only where that is the silent
# resolver's 127.0.0.1, and waits two seconds for an answer.
QUERY_BY_HAND = """
import socket
words = open("/etc/resolv.conf").read().split()
servers = [words[i + 1] for i, w in enumerate(words[:-1]) if w == "nameserver"]
print("servers", servers)
if servers[:1] != ["127.0.0.1"]:
    raise SystemExit("not under the silent resolver: nothing is sent")
name = b"".join(bytes([len(label)]) + label for label in (b"silence-probe", b"invalid"))
query = bytes.fromhex("123401000001000000000000") + name + b"\\0" + bytes.fromhex("00010001")
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(2)
    s.sendto(query, (servers[0], 53))
    try:
        s.recvfrom(512)
        print("answered")
    except socket.timeout:
        print("unanswered")
"""


def ctest_tests():
    """CTest's tests of BUILD, read off a copy of its test files: CTest writes its log into the
    folder it reads, and the suite's own run is writing BUILD's."""
    build, copy = os.path.realpath(BUILD), os.path.join(WORK, "ctest-files")
    shutil.rmtree(copy, ignore_errors=True)
    for folder, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("Testing", "CMakeFiles")]
        if "CTestTestfile.cmake" in files:
            there = os.path.join(copy, os.path.relpath(folder, build))
            os.makedirs(there, exist_ok=True)
            shutil.copy(os.path.join(folder, "CTestTestfile.cmake"), there)
    shown = subprocess.run(["ctest", "--test-dir", copy, "--show-only=json-v1"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    tests = json.loads(shown.stdout)["tests"]
    for test in tests:
        for p in test.get("properties", []):
            if p["name"] == "WORKING_DIRECTORY" and (p["value"] + "/").startswith(copy + "/"):
                p["value"] = build + p["value"][len(copy):]
    return tests


def plan(test):
    """(command, environment, folder, results folder or None) of a test's run, its outputs
    moved into WORK; None for a test that only reports a case of another test's run."""
    command = list(test["command"])
    if any(arg.endswith("gtest-case.sh") for arg in command):
        return None
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for item in properties.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    folder = properties.get("WORKING_DIRECTORY", BUILD)
    mine = os.path.join(WORK, re.sub(r"[^A-Za-z0-9_.-]", "_", test["name"]))
    shutil.rmtree(mine, ignore_errors=True)
    os.makedirs(mine)
    results = None
    if "run" in command and "--results" in command and any(a.endswith("gtest-runner.py") for a in command):
        # A GoogleTest program's run: its case results go to a folder of this test's own.
        at = command.index("--results") + 1
        results = command[at] = os.path.join(mine, "results")
    elif command and command[0].endswith("run-fuzz.sh"):
        # A fuzz target: its working corpus and findings likewise.
        command[2] = os.path.join(mine, "fuzz")
    return command, env, folder, results, mine


def replay(name, command, env, folder, results, mine):
    log = os.path.join(mine, "queries.log")
    started = time.monotonic()
    # Scratch folders of its own (a short path: sockets are made in them), apart from the
    # suite's run of the same program.
    scratch = tempfile.mkdtemp(prefix="zjx-silence.")
    try:
        done = subprocess.run([RESOLVER, "--log", log, "--", *command], env=dict(env, TMPDIR=scratch),
                              cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", timeout=1500)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    with open(log, encoding="utf-8") as f:
        queries = [line.strip() for line in f if line.strip()]
    failed = []
    if results is not None and os.path.isdir(results):
        for entry in sorted(os.listdir(results)):
            with open(os.path.join(results, entry), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            if lines and lines[0].strip() not in ("passed", "skipped"):
                failed.append(lines[1].strip() if len(lines) > 1 else entry)
    return name, done.returncode, done.stdout, queries, failed, time.monotonic() - started


class ResolverSilenceTest(unittest.TestCase):
    def test_the_resolver_hears_every_query_and_answers_none(self):
        # Outside the replays, so that a deaf server cannot pass them. No resolver library is
        # asked anything: a query made here by hand goes over loopback to the server that the
        # resolver file names, and must be heard, stay unanswered and fail --expect-none.
        started = time.monotonic()
        done = subprocess.run([RESOLVER, "--expect-none", "--", sys.executable, "-c", QUERY_BY_HAND],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=60)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("servers ['127.0.0.1']", done.stdout)
        self.assertIn("unanswered", done.stdout)
        self.assertRegex(done.stdout, r"silence-probe\.invalid\. A x1")
        # A command that asks nothing passes.
        done = subprocess.run([RESOLVER, "--expect-none", "--", "true"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("no name was asked for", done.stdout)

    def test_no_path_that_can_reach_a_resolver_asks_it_anything(self):
        tests = [t for t in ctest_tests()
                 if any(re.fullmatch(p, t["name"]) for p in PATTERNS)]
        runs = [(t["name"], *p) for t in tests if (p := plan(t)) is not None]
        missing = [p for p in PATTERNS if not any(re.fullmatch(p, name) for name, *_ in runs)]
        self.assertEqual(missing, [], "patterns that name no test")
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, JOBS)) as pool:
            outcomes = list(pool.map(lambda run: replay(*run), runs))
        asked, broken = {}, []
        for name, code, output, queries, failed, seconds in outcomes:
            print(f"{name}: exit {code}, {len(queries)} queries, {seconds:.1f} s")
            if queries:
                asked[name] = queries
            if code != 0 or failed:
                broken.append(f"{name}: exit {code}; failed cases: {failed}\n{output[-3000:]}")
        self.assertEqual(broken, [], "tests that failed under the silent resolver")
        self.assertEqual(asked, {}, "names asked of the resolver (transport, name, type)")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
