#!/usr/bin/python3
# The reachability check (scripts/reach.py) on a small program built as `make reach` builds the
# tree: a function no entry reaches is listed; the clones of an indirect function, the forms
# of a constructor or destructor with a virtual base and their thunks, what a kept function
# calls and the library's template bodies are not.
# reach-test.py WORK_DIR
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REACH = os.path.join(HERE, "..", "reach.py")
WORK = sys.argv[1]
FLAGS = "-O0 -fno-inline -ffunction-sections -fdata-sections"

CMAKELISTS = """cmake_minimum_required(VERSION 3.20)
project(reach_probe CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/bin)
add_executable(probe main.cpp parts.cpp)
"""

MAIN = """int run();
int main() { return run(); }
"""

PARTS = """#include <vector>

struct Thing {
    int value;
};

// Reached only through the clones of an indirect function.
int helper_of_clones(int x) { return x + 1; }
__attribute__((target_clones("avx2", "default"))) int cloned(int x) { return helper_of_clones(x); }

struct Base {
    virtual ~Base() = default;
};
struct Mid : virtual Base {
    Mid();
    ~Mid() override;
    int v = 0;
};
Mid::Mid() { v = 1; }
Mid::~Mid() { v = 0; }

// Called only by a kept function.
int kept_only_callee(int x)
{
    std::vector<Thing> things;
    things.push_back({x});
    return things.front().value * 2;
}
// reach-kept: a hook for the tests
int kept_entry(int x) { return kept_only_callee(x); }

int orphan(int x) { return x - 1; }

int run()
{
    Base* m = new Mid;
    delete m;
    return cloned(3);
}
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class ReachTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        cls.src = os.path.join(WORK, "src")
        cls.build = os.path.join(WORK, "build")
        os.makedirs(cls.src)
        write(os.path.join(cls.src, "CMakeLists.txt"), CMAKELISTS)
        write(os.path.join(cls.src, "main.cpp"), MAIN)
        write(os.path.join(cls.src, "parts.cpp"), PARTS)
        for step in (["cmake", "-S", cls.src, "-B", cls.build, "-G", "Ninja",
                      "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                      "-DCMAKE_CXX_FLAGS_RELEASE=" + FLAGS],
                     ["cmake", "--build", cls.build]):
            subprocess.run(step, check=True, stdout=subprocess.DEVNULL, timeout=60)

    def reach(self, *extra):
        tsv = os.path.join(WORK, "unreached.tsv")
        done = subprocess.run([sys.executable, REACH, self.build, self.src, "--tsv", tsv] +
                              list(extra), stdout=subprocess.PIPE, text=True, timeout=60)
        with open(tsv) as f:
            rows = [line.rstrip("\n").split("\t") for line in f.readlines()[1:]]
        return done.returncode, {(name, status) for _, name, status in rows}

    def test_only_the_orphan_is_listed(self):
        status, rows = self.reach()
        self.assertEqual(rows, {("orphan(int)", "uncalled")})
        self.assertEqual(status, 1)

    def test_all_shows_the_kept_function_and_what_it_alone_calls(self):
        _, rows = self.reach("--all")
        self.assertIn(("kept_entry(int)", "kept"), rows)
        self.assertIn(("kept_only_callee(int)", "through kept"), rows)
        self.assertFalse([row for row in rows if "std::" in row[0] or "Thing" in row[0]], rows)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
