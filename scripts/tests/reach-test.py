#!/usr/bin/python3
# The reachability check (scripts/reach.py) on a small program built as `make reach` builds the
# tree: a function no entry reaches is listed, one that holds a switch included (its jump table
# is its own code, not data that stores its address); the clones of an indirect function, the
# forms of a constructor or destructor with a virtual base and their thunks, a function stored
# in a table of operations, what a kept function calls and the library's template bodies are
# not. A kept function whose reason rests on a caller outside the system must be exported, and
# one kept for the tests must be named by a test.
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
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/lib)
add_executable(probe main.cpp parts.cpp switches.cpp)
add_library(probelib SHARED lib.cpp)
set_target_properties(probelib PROPERTIES CXX_VISIBILITY_PRESET hidden)
"""

# Switches with enough cases for a jump table, and a table of operations in data.
SWITCHES = """int picked(int x) { return x * 3; }
int op_in_table(int x) { return x + 7; }

struct Ops {
    int (*apply)(int);
};
extern const Ops ops;
const Ops ops = {op_in_table};

// Nothing calls it; its jump table refers to its own cases.
int switch_orphan(int x)
{
    switch (x) {
    case 0: return 5;
    case 1: return 9;
    case 2: return 14;
    case 3: return 20;
    case 4: return 27;
    case 5: return 35;
    default: return 0;
    }
}

// Reached from run(); calls picked() from one of its cases.
int switch_used(int x)
{
    switch (x) {
    case 0: return 2;
    case 1: return picked(x);
    case 2: return 11;
    case 3: return 17;
    case 4: return 23;
    case 5: return 31;
    default: return 1;
    }
}

int through_table(int x) { return ops.apply(x); }
"""

LIB = """#define EXPORTED __attribute__((visibility("default")))

// reach-kept: an interface exported for hosts that link the library
EXPORTED int lib_entry(int x) { return x + 1; }

// reach-kept: an interface exported for hosts that link the library
int lib_hidden_entry(int x) { return x + 2; }

// reach-kept: a debugging hook, nothing calls it by design
int lib_debug_hook(int x) { return x + 3; }

// reach-kept: host-table wrapper; nothing here draws off-screen
int lib_host_table_wrapper(int x) { return x + 4; }

// reach-kept: test seam: the tests read the state
int lib_tested_seam(int x) { return x + 5; }

// reach-kept: test seam: the tests read the state
int lib_untested_seam(int x) { return x + 6; }
"""

# A test source of the probe (never built): what the tests call.
PROBE_TEST = """int lib_tested_seam(int x);
int kept_entry(int x);
int check() { return lib_tested_seam(1) == 6 && kept_entry(1) == 2 ? 0 : 1; }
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

int switch_used(int x);
int through_table(int x);

int run()
{
    Base* m = new Mid;
    delete m;
    return cloned(3) + switch_used(1) + through_table(2);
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
        write(os.path.join(cls.src, "switches.cpp"), SWITCHES)
        write(os.path.join(cls.src, "lib.cpp"), LIB)
        os.makedirs(os.path.join(cls.src, "tests"))
        write(os.path.join(cls.src, "tests", "probe_test.cpp"), PROBE_TEST)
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

    def test_only_the_orphans_are_listed(self):
        status, rows = self.reach()
        self.assertEqual(rows, {("orphan(int)", "uncalled"), ("switch_orphan(int)", "uncalled"),
                                ("lib_hidden_entry(int)",
                                 "kept for an outside caller, not exported"),
                                ("lib_untested_seam(int)",
                                 "kept for the tests, which do not call it")})
        self.assertEqual(status, 1)

    def test_the_switch_tables_are_the_functions_own(self):
        # The case this guards: the jump tables sit in each function's own read-only section
        # and refer back to the function's code.
        objects = [os.path.join(root, name) for root, _, names in os.walk(self.build)
                   for name in names if name.startswith("switches.cpp.o")]
        self.assertEqual(len(objects), 1, objects)
        text = subprocess.run(["readelf", "-W", "-r", objects[0]], stdout=subprocess.PIPE,
                              text=True, check=True).stdout
        for function in ("_Z13switch_orphani", "_Z11switch_usedi"):
            self.assertIn("Relocation section '.rela.rodata.%s'" % function, text)

    def test_all_shows_the_kept_function_and_what_it_alone_calls(self):
        _, rows = self.reach("--all")
        self.assertIn(("kept_entry(int)", "kept"), rows)
        self.assertIn(("kept_only_callee(int)", "through kept"), rows)
        self.assertIn(("lib_debug_hook(int)", "kept"), rows)
        self.assertIn(("lib_host_table_wrapper(int)", "kept"), rows)
        self.assertIn(("lib_tested_seam(int)", "kept"), rows)
        # Reached as an export, so never listed; and what the switch and the table reach.
        for name in ("lib_entry(int)", "switch_used(int)", "picked(int)", "op_in_table(int)"):
            self.assertFalse([row for row in rows if row[0] == name], name)
        self.assertFalse([row for row in rows if "std::" in row[0] or "Thing" in row[0]], rows)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
