#!/usr/bin/python3
# Which production functions no entry point reaches: a reference graph of the objects linked into
# the deliverables of a build made at -O0 -fno-inline -ffunction-sections (`make reach` makes it).
# An edge is a relocation from one function's section to another function; the roots are the
# deliverables' exported symbols, `main`, JNI entries and every function whose address is stored
# in data (tables of operations, vtables, init arrays), so what is called through a table counts
# as called. A function's own read-only section (its switch's jump table, a literal pool) is its
# code: what it refers to is referred to by the function, and its labels there make no root.
# Prints the production functions that no root reaches and that carry no recorded reason, with
# their source files; exits 1 when there are any.
#
# A function kept on purpose (a debugging hook, a test seam, one that nothing calls by design)
# carries a comment with "reach-kept: <reason>" on one of the three lines above its definition.
# A reason that rests on a caller outside this system (an exported interface, a host, an
# embedding application) holds only for a function a deliverable exports, and an exported one
# is reached anyway: such a reason on an unreached function is listed as not holding. A reason
# that names the tests as callers holds only for a function some test or simulator source names.
#
# reach.py BUILD_DIR SOURCE_DIR [--all] [--tsv FILE]
import argparse
import collections
import json
import os
import re
import subprocess
import sys

# Sections whose relocations are not references from code or data that the program uses.
IGNORED_RELOC_SECTIONS = re.compile(r"^\.rela?\.(eh_frame|debug|gcc_except_table|note|comment)")
# Functions of the toolchain and libraries that a template or an inline body brings into our
# objects: not ours to report.
FOREIGN = re.compile(r"^(std::|__gnu_cxx::|__cxxabiv1::|operator (new|delete)|_GLOBAL__|__cxx_global|"
                     r"void std::|bool std::|android::base::|fmt::|testing::|"
                     r"(\S+ )?std::|__clang|__asan|__ubsan|__sanitizer)")
FOREIGN_NAME = re.compile(r"^(std|__gnu_cxx|__cxxabiv1)::")
KEPT_MARK = "reach-kept:"
# The read-only section a function's switch tables and literal pools go to at -O0 with one
# section per function: ".rodata." and the function's symbol.
OWN_RODATA = re.compile(r"^\.rodata\.(.+)$")
# A reason that rests on a caller outside this system (a host, an embedding application, the
# users of an exported interface) holds only for a function a deliverable exports.
# (A wrapper of the host's table of entries, or a block of the host's memory, names what the
# function calls or uses, not its caller.)
OUTSIDE_CALLER = re.compile(r"export|embedding|callers? outside|outside (this|the) system|"
                            r"\bhosts?\b(?!'s memory|[- ]table)|\bAPI\b|scanner outside|"
                            r"for (its|their|the) (callers|users|owner|clients)", re.IGNORECASE)
# A reason that names the tests (or the simulators) as the callers holds only for a function
# that some test or simulator source names.
TEST_CALLER = re.compile(r"\btest (hook|seam)s?\b|\bthe tests\b|\bfor (the )?tests\b|"
                         r"\b(tests|simulators?) and\b|\band (the )?tests\b|\btests'",
                         re.IGNORECASE)
TEST_FOLDERS = {"tests", "sim", "testing", "fuzz"}
THUNK = re.compile(r"^(virtual|non-virtual) thunk to ")


def qualified_name(pretty):
    """The function's qualified name without its return type (templates show one) and arguments."""
    text = pretty.replace("(anonymous namespace)", "anon")
    if text.startswith("decltype ("):
        depth = 0
        for i, c in enumerate(text[len("decltype "):], len("decltype ")):
            depth += {"(": 1, ")": -1}.get(c, 0)
            if depth == 0:
                text = text[i + 1:].lstrip()
                break
    depth = 0
    start = 0
    for i, c in enumerate(text):
        if text.startswith("operator", i) and depth == 0:
            break
        if c in "<(":
            if c == "(" and depth == 0:
                break
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == " " and depth == 0:
            start = i + 1
    return text[start:]


def foreign(pretty):
    return bool(FOREIGN.match(pretty) or FOREIGN_NAME.match(qualified_name(pretty)))


def run(args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True,
                          errors="replace").stdout


def deliverables(build):
    out = os.path.join(build, "out")
    found = []
    for sub in ("bin", "lib"):
        folder = os.path.join(out, sub)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return found


def production_objects(build, outputs):
    objects = set()
    for output in outputs:
        rel = os.path.relpath(output, build)
        text = run(["ninja", "-C", build, "-t", "inputs", rel])
        for line in text.splitlines():
            line = line.strip()
            if line.endswith(".o"):
                objects.add(os.path.normpath(os.path.join(build, line)))
    return sorted(objects)


def object_sources(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    sources = {}
    for entry in commands:
        output = entry.get("output")
        if not output:
            words = entry.get("command", "").split()
            output = words[words.index("-o") + 1] if "-o" in words[:-1] else None
        if output:
            sources[os.path.normpath(os.path.join(entry["directory"], output))] = entry["file"]
    return sources


SYM_LINE = re.compile(r"^\s*(\d+):\s+[0-9a-f]+\s+\S+\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s*(\S*)")
SEC_LINE = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)")
RELOC_HEAD = re.compile(r"^Relocation section '([^']+)'")
# The symbol value column holds "name()" instead of an address for an indirect function (IFUNC).
RELOC_LINE = re.compile(r"^[0-9a-f]+\s+[0-9a-f]+\s+\S+\s+(?:[0-9a-f]+|\S+\(\))\s+(\S+)")


def parse_object(path):
    """Sections, function symbols per section, and relocations (section name -> target names)."""
    text = run(["readelf", "-W", "-S", "-s", "-r", path])
    sections = {}
    symbols = []  # (name, type, bind, section index)
    relocs = collections.defaultdict(list)
    mode = None
    current = None
    for line in text.splitlines():
        if line.startswith("Section Headers:"):
            mode = "sections"
            continue
        if line.startswith("Symbol table"):
            mode = "symbols"
            continue
        head = RELOC_HEAD.match(line)
        if head:
            mode = "relocs"
            current = head.group(1)
            continue
        if mode == "sections":
            m = SEC_LINE.match(line)
            if m:
                sections[int(m.group(1))] = m.group(2)
        elif mode == "symbols":
            m = SYM_LINE.match(line)
            if m:
                kind, bind, ndx, name = m.group(2), m.group(3), m.group(4), m.group(5)
                symbols.append((name, kind, bind, ndx))
        elif mode == "relocs" and current:
            m = RELOC_LINE.match(line)
            if m:
                relocs[current].append(m.group(1))
    return sections, symbols, relocs


def demangle(names):
    if not names:
        return {}
    text = subprocess.run(["c++filt"], input="\n".join(names) + "\n", stdout=subprocess.PIPE,
                          text=True, check=True).stdout
    return dict(zip(names, text.splitlines()))


def exported_symbols(path):
    text = run(["nm", "-D", "--defined-only", path])
    return {line.split()[-1].split("@")[0] for line in text.splitlines() if line.strip()}


def kept_reason(source, name, cache):
    """The reason recorded with the function's definition, or None."""
    if not source or not os.path.exists(source):
        return None
    lines = cache.get(source)
    if lines is None:
        with open(source, errors="replace") as f:
            lines = f.read().splitlines()
        cache[source] = lines
    bare = re.sub(r"\[abi:[^\]]*\]", "", name.replace("(anonymous namespace)::", ""))
    short = re.sub(r"\(.*$", "", bare).split("::")[-1].split(" ")[-1]
    if not short:
        return None
    pattern = re.compile(r"\b" + re.escape(short) + r"\s*\(")
    for i, line in enumerate(lines):
        # A definition names the function before its body opens (a call inside a one-line body
        # is not one); the mark is on its line or above it, within three lines and no blank
        # line (a mark may serve a few short definitions written together).
        found = pattern.search(line)
        body = line.find("{")
        if not found or line.rstrip().endswith(";") or (body >= 0 and found.start() > body):
            continue
        if KEPT_MARK in line:
            return reason_of(line)
        for previous in reversed(lines[max(0, i - 3):i]):
            if KEPT_MARK in previous:
                return reason_of(previous)
            if not previous.strip():
                break
    return None


def reason_of(line):
    return line.split(KEPT_MARK, 1)[1].strip().rstrip("*/").strip()


def test_identifiers(source_dir):
    """Every identifier the tests, the simulators and the test support name."""
    names = set()
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d not in ("build", "out")]
        if not TEST_FOLDERS.intersection(os.path.relpath(root, source_dir).split(os.sep)):
            continue
        for name in files:
            if name.endswith((".c", ".cc", ".cpp", ".h", ".hpp", ".java", ".py")):
                with open(os.path.join(root, name), errors="replace") as f:
                    names.update(re.findall(r"[A-Za-z_]\w*", f.read()))
    return names


def short_name(pretty):
    bare = re.sub(r"\[abi:[^\]]*\]", "", pretty.replace("(anonymous namespace)::", ""))
    return re.sub(r"\(.*$", "", bare).split("::")[-1].split(" ")[-1]


def tests_name(short, reason, tested):
    """Whether the tests name the function, or a code name its reason gives as their way to it
    (an inline wrapper: "the tests link records (SetTowardLru)")."""
    if short in tested:
        return True
    return any(word in tested for word in re.findall(r"\b[A-Za-z_]\w*\b", reason)
               if "_" in word or re.search(r"[a-z][A-Z]", word))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--all", action="store_true", help="also list functions kept with a reason")
    parser.add_argument("--tsv", help="write every unreached function to this file")
    args = parser.parse_args()
    build, source_dir = os.path.abspath(args.build), os.path.abspath(args.source)

    outputs = deliverables(build)
    objects = production_objects(build, outputs)
    sources = object_sources(build)
    print("reach: %d deliverables, %d production objects" % (len(outputs), len(objects)))

    # Nodes: a function's section in its object (aliases such as a constructor's complete and
    # base forms share one). A global name reaches every section that defines it (inline and
    # template bodies are defined in many objects); a local name only its own object's.
    by_name = collections.defaultdict(set)  # global name -> sections
    symbols_of = collections.defaultdict(list)  # section -> (key, name)
    edges = collections.defaultdict(set)
    roots = set()
    named_roots = set()
    pending = []  # (from sections, target names or sections) per object
    for obj in objects:
        sections, symbols, relocs = parse_object(obj)
        index_of = {name: ndx for ndx, name in sections.items()}
        local = {}
        functions = {}  # every function defined here, by symbol name
        for name, kind, bind, ndx in symbols:
            # An indirect function (target_clones) shares its resolver's section, which refers to
            # the clones.
            if kind not in ("FUNC", "IFUNC") or not ndx.isdigit():
                continue
            node = (obj, int(ndx))
            functions[name] = node
            key = name if bind in ("GLOBAL", "WEAK") else (obj, name)
            symbols_of[node].append((key, name))
            if bind in ("GLOBAL", "WEAK"):
                by_name[name].add(node)
            else:
                local[name] = node
            if name == "main" or name.startswith("Java_") or name == "JNI_OnLoad":
                roots.add(node)
        for reloc_section, targets in relocs.items():
            if IGNORED_RELOC_SECTIONS.match(reloc_section):
                continue
            applied = re.sub(r"^\.rela?", "", reloc_section)
            applied_index = index_of.get(applied, -1)
            from_node = (obj, applied_index) if (obj, applied_index) in symbols_of else None
            into_code = applied.startswith(".text")
            # A function's own read-only section (a switch's jump table, a literal pool) is
            # part of its code: what it refers to is referred to by the function, and the
            # function's own labels in it make no root of the function.
            owner = OWN_RODATA.match(applied)
            if owner and owner.group(1) in functions:
                from_node = functions[owner.group(1)]
                into_code = True
            resolved = []
            for target in targets:
                if target.startswith("."):
                    node = (obj, index_of.get(target, -1))
                    resolved.append(node)
                elif target in local:
                    resolved.append(local[target])
                else:
                    resolved.append(target)
            pending.append((from_node if into_code else None, resolved))

    def nodes_of(target):
        if isinstance(target, str):
            return by_name.get(target, ())
        return (target,) if target in symbols_of else ()

    for from_node, resolved in pending:
        for target in resolved:
            for node in nodes_of(target):
                if from_node is None:
                    roots.add(node)  # the address is stored in data (or code outside a function)
                elif node != from_node:
                    edges[from_node].add(node)
    for output in outputs:
        for name in exported_symbols(output):
            roots.update(by_name.get(name, ()))

    def walk(start):
        seen = set()
        stack = list(start)
        while stack:
            node = stack.pop()
            if node in seen:
                continue
            seen.add(node)
            stack.extend(edges.get(node, ()))
        return seen

    reached = walk(roots)
    # A function kept with a reason is an entry point of its own: what it calls is reached
    # through it.
    names = sorted({name for entries in symbols_of.values() for _, name in entries})
    readable = demangle(names)
    cache = {}
    kept_nodes = set()
    for node, entries in symbols_of.items():
        source = sources.get(node[0], "")
        if node in reached or not source.startswith(source_dir + "/"):
            continue
        if any(kept_reason(source, readable.get(name, name), cache) is not None
               for _, name in entries):
            kept_nodes.add(node)
    through_kept = walk(kept_nodes) - reached
    called = set()
    for targets in edges.values():
        called |= targets

    # One row per function: a global name counts once, reached when any of its copies is; the
    # forms of a constructor or destructor (complete, base, deleting) and the thunks of a
    # virtual function are one function with it, as their readable names say.
    defined = {}
    for node, entries in symbols_of.items():
        for key, name in entries:
            if isinstance(key, str):
                key = THUNK.sub("", readable.get(name, name))
            state = defined.setdefault(key, {"obj": node[0], "name": name, "reached": False,
                                            "called": False, "root": False,
                                            "through_kept": False})
            state["reached"] |= node in reached
            state["through_kept"] |= node in through_kept
            state["called"] |= node in called
            state["root"] |= node in roots

    tested = test_identifiers(source_dir)
    report = []
    kept = 0
    only_through_kept = 0
    total = 0
    uncalled = 0
    for key, state in defined.items():
        obj = state["obj"]
        pretty = key if isinstance(key, str) else readable.get(key[1], key[1])
        source = sources.get(obj, "")
        if not source.startswith(source_dir + "/") or foreign(pretty):
            continue
        total += 1
        if not state["called"] and not state["root"]:
            uncalled += 1
        if state["reached"]:
            continue
        rel = os.path.relpath(source, source_dir)
        reason = kept_reason(source, pretty, cache)
        if reason is not None and OUTSIDE_CALLER.search(reason):
            # Exported functions are roots: one that is not reached is hidden from any caller
            # outside the deliverables, so that reason cannot hold.
            report.append((rel, pretty, "kept for an outside caller, not exported"))
        elif reason is not None and TEST_CALLER.search(reason) and not tests_name(
                short_name(pretty), reason, tested):
            report.append((rel, pretty, "kept for the tests, which do not call it"))
        elif reason is not None:
            kept += 1
            if not args.all:
                continue
            report.append((rel, pretty, "kept"))
        elif state["through_kept"]:
            only_through_kept += 1
            if args.all:
                report.append((rel, pretty, "through kept"))
        else:
            report.append((rel, pretty, "uncalled" if not state["called"] else "unreached"))
    report.sort()
    if args.tsv:
        with open(args.tsv, "w") as f:
            f.write("source\tfunction\tstatus\n")
            for rel, pretty, status in report:
                f.write("%s\t%s\t%s\n" % (rel, pretty, status))
    for rel, pretty, status in report:
        print("%s\t%s\t%s" % (rel, pretty, status))
    open_count = sum(1 for _, _, status in report if status not in ("kept", "through kept"))
    print("reach: %d project functions in production objects; %d without a production caller; "
          "%d that no entry point reaches, %d of them kept with a reason and %d called only "
          "through those; %d to wire, delete or give a reason"
          % (total, uncalled, open_count + kept + only_through_kept, kept, only_through_kept,
             open_count))
    return 1 if open_count else 0


if __name__ == "__main__":
    sys.exit(main())
