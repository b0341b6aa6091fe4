#!/usr/bin/python3
# Runs a GoogleTest program once for all its cases, instead of one process per case, and keeps
# what a test per case gives: `list` (after the build) writes the program's cases and a CTest
# file with one light test per case; `run` (the program's own CTest test, the cases' fixture)
# runs the program and leaves one result file per case, which cmake/gtest-case.sh reports.
# A case that crashes or hangs is named, and the program runs again for the cases after it.
import argparse
import os
import select
import signal
import subprocess
import sys
import time

RESULT_CODES = {"passed": 0, "skipped": 77}
MARK_RUN = "[ RUN      ] "
MARK_END = {"[       OK ] ": "passed", "[  FAILED  ] ": "failed", "[  SKIPPED ] ": "skipped"}
# Longest --gtest_filter argument handed to the program (the kernel's limit is 128 KiB).
FILTER_MAX = 100_000


def parse_env(items):
    env = dict(os.environ)
    for item in items:
        key, sep, value = item.partition("=")
        if not sep:
            sys.exit(f"gtest-runner: environment entry without '=': {item}")
        env[key] = value
    return env


def list_cases(program, args, env):
    """The program's cases in its own order, as --gtest_list_tests prints them."""
    out = subprocess.run([program, "--gtest_list_tests", *args], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, errors="replace", timeout=120)
    if out.returncode != 0:
        sys.exit(f"gtest-runner: {program} --gtest_list_tests failed ({out.returncode}):\n"
                 f"{out.stdout}{out.stderr}")
    cases, suite = [], None
    for line in out.stdout.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text:
            continue
        if not line.startswith(" "):
            suite = text[:-1] if text.endswith(".") else None
        elif suite is not None:
            cases.append(f"{suite}.{text.strip()}")
    return cases


def cmake_quote(text):
    return "[==[" + text + "]==]"


def cmd_list(a):
    cases = list_cases(a.program, a.args, parse_env(a.env))
    with open(a.cases + ".tmp", "w") as f:
        f.write("".join(c + "\n" for c in cases))
    os.replace(a.cases + ".tmp", a.cases)
    reporter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtest-case.sh")
    lines = []
    for index, case in enumerate(cases):
        name = cmake_quote(f"{a.name}.{case}")
        result = cmake_quote(os.path.join(a.results, f"{index}.result"))
        fixture = f"{a.name}.run" if a.shards <= 1 else f"{a.name}.run{index % a.shards}"
        props = [f"LABELS {cmake_quote(';'.join(a.labels))}", f"FIXTURES_REQUIRED {fixture}",
                 "SKIP_RETURN_CODE 77", "TIMEOUT 60"]
        disabled = case.split(".", 1)[0].startswith("DISABLED_") or ".DISABLED_" in case
        if disabled:
            props.append("DISABLED TRUE")
        lines.append(f"add_test({name} /bin/sh {cmake_quote(reporter)} {result})\n"
                     f"set_tests_properties({name} PROPERTIES {' '.join(props)})\n")
    # CTest starts the costlier runs first (until it has timings of its own): a program with
    # more cases is likely to run longer.
    for shard in range(a.shards):
        runner = a.name if a.shards <= 1 else f"{a.name}.shard{shard}"
        count = len(range(shard, len(cases), a.shards))
        lines.append(f"set_tests_properties({cmake_quote(runner)} PROPERTIES COST {count})\n")
    text = "".join(lines)
    try:
        with open(a.output) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(a.output + ".tmp", "w") as f:
        f.write(text)
    os.replace(a.output + ".tmp", a.output)
    return 0


class Run:
    """One start of the program over some cases; collects each case's log section."""

    def __init__(self, a, filt, env):
        self.a, self.env = a, env
        self.current, self.section, self.started = None, [], 0.0
        self.ended = {}  # case -> (status, log lines, seconds)
        self.outside = []  # lines printed outside any case
        self.error_pending = b""  # standard error not yet given to a case
        self.timed_out = False
        self.idle_since = time.monotonic()  # outside any case since
        cmd = [a.program, f"--gtest_filter={filt}", "--gtest_color=no", *a.args]
        try:
            # GoogleTest writes its marks to standard output; what the libraries under test
            # print to standard error (often without a newline at its end) is read apart, so
            # that it never runs into a mark's line and hides the mark.
            self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, start_new_session=True)
        except OSError as e:
            sys.exit(f"gtest-runner: cannot start {a.program}: {e}")

    def line(self, text):
        if text.startswith(MARK_RUN) and self.current is None:
            self.current, self.section, self.started = text[len(MARK_RUN):].strip(), [text], time.monotonic()
            return
        if self.current is not None:
            for mark, status in MARK_END.items():
                if text.startswith(mark) and text[len(mark):].split(" ", 1)[0].rstrip(",\n") == self.current:
                    # What reached standard error by the end mark, a last unfinished line too,
                    # is the case's: it was written before the mark, so it is there to read now
                    # even where the wait above saw only the mark's stream ready.
                    self.drain_errors()
                    self.errors(whole=True)
                    self.section.append(text)
                    self.ended[self.current] = (status, self.section, time.monotonic() - self.started)
                    self.current, self.idle_since = None, time.monotonic()
                    return
            self.section.append(text)
            return
        self.outside.append(text)

    def drain_errors(self):
        fd = self.proc.stderr.fileno()
        while not self.proc.stderr.closed:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, InterruptedError):
                return
            if not chunk:
                return
            self.error_pending += chunk

    def errors(self, whole=False):
        """Standard error read so far: part of the case that runs, never a mark. Its last line
        waits for its newline unless whole."""
        *done, self.error_pending = self.error_pending.split(b"\n")
        if whole and self.error_pending:
            done.append(self.error_pending)
            self.error_pending = b""
        for raw in done:
            (self.section if self.current is not None else self.outside).append(
                raw.decode("utf-8", "replace") + "\n")

    def pump(self):
        out, err = self.proc.stdout.fileno(), self.proc.stderr.fileno()
        pending, open_fds = b"", [out, err]
        for fd in open_fds:
            os.set_blocking(fd, False)
        while True:
            exited = self.proc.poll() is not None
            if open_fds:
                ready, _, _ = select.select(open_fds, [], [], 0 if exited else 0.5)
                chunks = {}
                for fd in [f for f in open_fds if f in ready]:
                    try:
                        chunks[fd] = os.read(fd, 65536)
                    except BlockingIOError:
                        continue
                    if not chunks[fd]:
                        open_fds.remove(fd)  # closed: only the exit is left to wait for
                # Both streams' news first, then standard output's lines: a case's end mark
                # takes what its case printed to standard error before it.
                self.error_pending += chunks.get(err, b"")
                if chunks.get(out):
                    *done, pending = (pending + chunks[out]).split(b"\n")
                    for raw in done:
                        self.line(raw.decode("utf-8", "replace") + "\n")
                self.errors()
                if any(chunks.values()):
                    continue
            if exited:
                # Gone; what it started may still hold the pipes, and is not waited for.
                break
            if not open_fds:
                try:
                    self.proc.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
            since = self.started if self.current is not None else self.idle_since
            if time.monotonic() - since > self.a.timeout:
                # A hang within a case is that case's; one before or after the cases, the
                # program's.
                self.timed_out = True
                self.outside.append(f"gtest-runner: no progress for {self.a.timeout:g} s: killed\n")
                self.kill()
        if pending:
            self.line(pending.decode("utf-8", "replace") + "\n")
        self.errors(whole=True)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def write_result(path, status, case, lines, seconds, note=""):
    with open(path + ".tmp", "w") as f:
        f.write(f"{status}\n")
        f.write(f"{case}: {status} after {seconds:.2f} s in the program's run{note}\n")
        f.writelines(lines)
    os.replace(path + ".tmp", path)


def describe_exit(code):
    if code < 0:
        try:
            return f"killed by signal {signal.Signals(-code).name}"
        except ValueError:
            return f"killed by signal {-code}"
    return f"exit status {code}"


def cmd_run(a):
    with open(a.cases) as f:
        cases = [c.rstrip("\n") for c in f if c.strip()]
    index = {c: i for i, c in enumerate(cases)}
    mine = [c for i, c in enumerate(cases) if i % a.shards == a.shard]
    os.makedirs(a.results, exist_ok=True)
    for c in mine:
        try:
            os.remove(os.path.join(a.results, f"{index[c]}.result"))
        except FileNotFoundError:
            pass
    env = parse_env(a.env)
    todo = [c for c in mine if not (c.split(".", 1)[0].startswith("DISABLED_") or ".DISABLED_" in c)]
    results, log, failed_exit = {}, [], []
    while todo:
        positive = ":".join(todo)
        if a.shards > 1 or len(positive) <= FILTER_MAX:
            filt = positive
        else:
            done = [c for c in mine if c in results]
            filt = "*-" + ":".join(done)
        run = Run(a, filt, env)
        code = run.pump()
        log.extend(run.outside)
        for case, (status, lines, seconds) in run.ended.items():
            results[case] = (status, lines, seconds, "")
        if run.current is not None:
            what = (f"timed out after {a.timeout} s" if run.timed_out else
                    f"did not finish: the program ended ({describe_exit(code)})")
            results[run.current] = ("failed", run.section + run.outside, time.monotonic() - run.started,
                                    f"; {what}")
        elif code != 0 and not any(s == "failed" for s, _, _ in run.ended.values()):
            # A failure outside every case (a leak found at exit, a crash before the first case).
            failed_exit.append((code, run.outside, list(run.ended)))
        remaining = [c for c in todo if c not in results]
        if len(remaining) == len(todo):
            break  # the program ran none of them: nothing more to learn by starting it again
        todo = remaining
    # Cases that failed, or were skipped by a failure outside them, in the shared run are run
    # again alone, in a process of their own as each case once was: what they do alone is
    # their outcome (the log says when it differs). A program that failed at exit with every
    # case passing has each of its cases run alone to find the one that fails; when none does,
    # the program's own test fails.
    unexplained = []
    alone_cases = [c for c, r in results.items() if r[0] == "failed" and "timed out" not in r[3]]
    for code, outside, ran in failed_exit:
        alone_cases += [c for c in ran if c not in alone_cases]
    found_exit = False
    for case in alone_cases:
        alone = Run(a, case, env)
        alone_code = alone.pump()
        status, lines, seconds = alone.ended.get(case, ("failed", alone.section, 0.0))
        if alone_code != 0 and status != "failed":
            status = "failed"
            found_exit = True
        before = results[case]
        note = "; run again alone"
        if status != before[0]:
            note += f" ({before[0]} in the program's run, {status} alone: it depends on what ran before it)"
        if alone_code != 0:
            note += f", the program ended with {describe_exit(alone_code)}"
        results[case] = (status, before[1] + ["--- alone:\n"] + lines + alone.outside, seconds, note)
    if failed_exit and not found_exit and not alone_cases:
        unexplained = [(code, outside) for code, outside, _ in failed_exit]
    elif failed_exit and not found_exit:
        # Every case ran alone as it always did: the shared run's failure is shown, not counted.
        for code, outside, _ in failed_exit:
            print(f"gtest-runner: the shared run failed outside its cases ({describe_exit(code)}),"
                  " every case alone did not:")
            sys.stdout.writelines(outside[-100:])
    counts = {}
    for c in mine:
        status, lines, seconds, note = results.get(
            c, ("failed", [], 0.0, "; the program never ran it (see the program's own test)"))
        if c not in results and (c.split(".", 1)[0].startswith("DISABLED_") or ".DISABLED_" in c):
            continue
        counts[status] = counts.get(status, 0) + 1
        write_result(os.path.join(a.results, f"{index[c]}.result"), status, c, lines, seconds, note)
    summary = ", ".join(f"{n} {s}" for s, n in sorted(counts.items()))
    print(f"{a.program}: {summary or 'no cases'}")
    if unexplained:
        sys.stdout.writelines(log)
        for code, outside in unexplained:
            print(f"gtest-runner: the program failed outside its cases ({describe_exit(code)}):")
            sys.stdout.writelines(outside[-200:])
        return 1
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)
    for name in ("list", "run"):
        s = sub.add_parser(name)
        s.add_argument("--program", required=True)
        s.add_argument("--cases", required=True, help="file of the program's cases, one a line")
        s.add_argument("--results", required=True, help="folder of the per-case result files")
        s.add_argument("--shards", type=int, default=1)
        s.add_argument("--env", action="append", default=[])
        s.add_argument("args", nargs="*")
    sub.choices["list"].add_argument("--name", required=True)
    sub.choices["list"].add_argument("--output", required=True)
    sub.choices["list"].add_argument("--labels", action="append", default=[])
    sub.choices["run"].add_argument("--shard", type=int, default=0)
    sub.choices["run"].add_argument("--timeout", type=float, default=120)
    a = p.parse_args()
    return cmd_list(a) if a.command == "list" else cmd_run(a)


if __name__ == "__main__":
    sys.exit(main())
