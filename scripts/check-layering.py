#!/usr/bin/env python3
"""Checks the build's library layering: the link graph CMake writes with --graphviz (it keeps
cycles among static libraries, which the build order drops) together with the build-order
dependencies and source folders of CMake's file API (codemodel-v2 reply).

Usage: check-layering.py BUILD_DIR
       check-layering.py --symbols BUILD_DIR   (the symbol pass, on a built tree)

Fails (exit 1) on
- a cycle among the project's targets (libraries that depend on each other, directly or not);
- a dependency from platform/ on a group;
- a dependency between two groups that the allow-list below does not name;
- a library of platform/ reaching a part of platform/ that its kind may not use (below).
Groups are the top-level folders; platform/ is the layer every group may use. Inside it, the
support layer (platform/support) uses nothing else of platform/, the stand-ins
(platform/standins, and the other folders of platform/) use the support layer and each other,
and the simulators (platform/sim) and the tests' helpers (platform/testing) use what is below
them. Programs and tests inside platform/ may link any part of it.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# (from group, to target): the only links between groups.
ALLOWED_CROSS_GROUP = {
    ("atservice", "ril_at_common"),  # the AT services use the radio layer's tokenizer
    ("atservice", "ril_at_common_objects"),  # ... whose objects the AT client library takes
    ("camalgo", "libpixmora_camera_func"),  # the camera-algorithm library links the imaging one
}
LOWER_LAYERS = {"platform"}
IGNORED_TYPES = {"UTILITY", "INTERFACE_LIBRARY"}
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}
# The parts of platform/ (by their folder) that a library of each part may use.
PLATFORM_PARTS_ALLOWED = {
    "support": {"support"},
    "standins": {"support", "standins"},
    "testing": {"support", "testing"},
    "sim": {"support", "standins", "testing", "sim"},
}


def load_targets(build_dir):
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index_files = sorted(f for f in os.listdir(reply) if f.startswith("index-"))
    if not index_files:
        raise SystemExit(f"no file API reply in {reply}: configure with the codemodel-v2 query")
    with open(os.path.join(reply, index_files[-1])) as f:
        index = json.load(f)
    codemodel = None
    for obj in index["objects"]:
        if obj["kind"] == "codemodel":
            codemodel = obj["jsonFile"]
    with open(os.path.join(reply, codemodel)) as f:
        model = json.load(f)
    targets = {}
    for config in model["configurations"][:1]:
        for t in config["targets"]:
            with open(os.path.join(reply, t["jsonFile"])) as f:
                targets[t["id"]] = json.load(f)
    return targets


def link_edges(build_dir):
    """(from, to) target names of every link dependency, from cmake --graphviz."""
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "deps.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build_dir, check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot) as f:
            text = f.read()
    labels = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = set()
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        edges.add((labels[a], labels[b]))
    return edges


def group_of(target):
    source = target.get("paths", {}).get("source", ".")
    return source.split("/")[0]


def platform_part(target):
    """The kind of a platform/ target by its folder: support, testing, sim or standins."""
    parts = target.get("paths", {}).get("source", ".").split("/")
    part = parts[1] if len(parts) > 1 else ""
    return part if part in ("support", "testing", "sim") else "standins"


def find_cycles(graph):
    """Tarjan's strongly connected components; returns the components with more than one node."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    result = []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in list(graph):
        if v not in index:
            visit(v)
    return result



def check_symbols(build_dir):
    """The symbol pass, on a built tree: the undefined strong symbols of each project library's
    objects (static and object libraries) must be defined by the library itself or by what it
    declares it links, directly or not: project libraries and the system libraries they name
    (with the C and C++ runtimes, libgcc and the sanitizer runtimes, which every link has).
    A weak definition that another project library overrides with a strong one is a seam and
    fails as well. Each problem is printed as "lib -> symbol (defined in otherlib)". Symbols that
    nothing the build names defines are left to the links of the deliverables. Symbol tables
    are cached per file (path, size and time) in BUILD_DIR/layering-symbols.json."""
    import concurrent.futures
    import glob

    build_dir = os.path.abspath(build_dir)
    targets = load_targets(build_dir)
    by_name = {t["name"]: t for t in targets.values()}
    library_types = {"STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY"}
    libraries = {n: t for n, t in by_name.items() if t["type"] in library_types}

    cache_path = os.path.join(build_dir, "layering-symbols.json")
    try:
        with open(cache_path) as f:
            cache = json.load(f)
    except (OSError, ValueError):
        cache = {}

    # What each node links: CMake's link graph (with system libraries and imported targets as
    # nodes of their own; kept until the next configure) and the file API's dependencies
    # between project targets.
    # The code model's file name carries a hash of its content: the same name, the same
    # targets.
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    configured = sorted(f for f in os.listdir(reply) if f.startswith("codemodel-v2-"))
    if cache.get("link_edges", {}).get("stamp") != configured:
        cache["link_edges"] = {"stamp": configured, "edges": sorted(link_edges(build_dir))}
    graph = {}
    for a, b in cache["link_edges"]["edges"]:
        graph.setdefault(a, set()).add(b)
    for t in by_name.values():
        for dep in t.get("dependencies", []):
            d = targets.get(dep["id"])
            if d is not None:
                graph.setdefault(t["name"], set()).add(d["name"])

    # A static library archived from another target's objects is that library under a second
    # name: one unit, checked once.
    objects_of = {}
    for name, t in libraries.items():
        if t["type"] == "OBJECT_LIBRARY":
            objects_of[name] = [os.path.join(build_dir, a["path"]) for a in t.get("artifacts", [])]
    alias = {}
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, t in libraries.items():
        if t["type"] != "STATIC_LIBRARY":
            continue
        generated = {os.path.normpath(os.path.join(source_root, s["path"]))
                     for s in t.get("sources", []) if s.get("isGenerated")}
        compiled = [s for s in t.get("sources", []) if "compileGroupIndex" in s]
        for other, objs in objects_of.items():
            if generated and not compiled and generated == {os.path.normpath(o) for o in objs}:
                alias[name] = other
                alias[other] = name

    # Symbol tables: defined strong, defined weak, undefined strong.
    def stamp_of(path):
        st = os.stat(path)
        return [st.st_size, st.st_mtime_ns]

    def read_batch(batch):
        """Symbol tables of files not in the cache: one nm run for many files."""
        dynamic = batch[0][1]
        command = ["nm", "-P", "-g", "-A"] + (["-D", "--defined-only"] if dynamic else [])
        out = subprocess.run(command + [p for p, _ in batch], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        found = {p: (set(), set(), set()) for p, _ in batch}
        for line in out.splitlines():
            where, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2 or len(fields[1]) != 1:
                continue
            path = re.sub(r"\[[^\]]*\]$", "", where)
            if path not in found:
                continue
            strong, weak, undefined = found[path]
            symbol, kind = fields[0].split("@")[0], fields[1]
            if kind == "U":
                undefined.add(symbol)
            elif kind in "WV":
                weak.add(symbol)
            elif kind not in "wvaANn?":
                strong.add(symbol)
        for (path, dyn), (strong, weak, undefined) in ((f, found[f[0]]) for f in batch):
            cache[f"{path}|{int(dyn)}"] = {
                "stamp": stamp_of(path),
                "symbols": {"strong": sorted(strong), "weak": sorted(weak - strong),
                            "undefined": sorted(undefined - strong - weak)}}

    # The files each library is made of.
    files = {}
    missing = []
    for name, t in libraries.items():
        if t["type"] == "OBJECT_LIBRARY":
            paths, dynamic = objects_of[name], False
        else:
            paths = [os.path.join(build_dir, a["path"]) for a in t.get("artifacts", [])]
            dynamic = t["type"] != "STATIC_LIBRARY"
        for p in paths:
            if not os.path.exists(p):
                missing.append(p)
        files[name] = [(p, dynamic) for p in paths if os.path.exists(p)]
    if missing:
        print(f"symbols: {len(missing)} library files are not built (first: {missing[0]}); "
              "build the tree first")
        return ["symbol pass: the tree is not built"]

    # System libraries, by the names the link graph gives them.
    cache_vars = {}
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([A-Za-z0-9_]+):FILEPATH=(/.+)$", line.strip())
            if m:
                cache_vars[m.group(1)] = m.group(2)
    multiarch = "/usr/lib/x86_64-linux-gnu"

    def real_files(path):
        """A library file, or the files a linker script in its place names."""
        try:
            with open(path, "rb") as f:
                head = f.read(4096)
        except OSError:
            return []
        if head.startswith(b"\x7fELF") or head.startswith(b"!<arch>"):
            return [(path, path.endswith(".so") or ".so." in path)]
        found = []
        for item in re.findall(rb"[/\w.+-]+\.so[.\d]*|[/\w.+-]+\.a", head):
            item = item.decode()
            if os.path.isabs(item) and os.path.exists(item):
                found += real_files(item)
        return found

    def system_files(label):
        if label.startswith("-Wl,") or label.startswith("-f"):
            return []
        if os.path.isabs(label):
            return real_files(label)
        if "::" in label:
            prefix, suffix = label.split("::", 1)
            if prefix == "android":
                return real_files(f"{multiarch}/android/lib{suffix}.so")
            if prefix == "GTest":
                return real_files(f"{multiarch}/lib{suffix}.a")
            for var in (f"{prefix.upper()}_{suffix.upper()}_LIBRARY", f"{prefix.upper()}_LIBRARY_RELEASE",
                        f"{prefix.upper()}_LIBRARY"):
                if var in cache_vars:
                    return real_files(cache_vars[var])
            return []
        name = label[2:] if label.startswith("-l") else label
        for candidate in (f"{multiarch}/lib{name}.so", f"{multiarch}/lib{name}.a"):
            if os.path.exists(candidate):
                return real_files(candidate)
        return []

    def compiler_file(name):
        out = subprocess.run(["gcc", f"-print-file-name={name}"], stdout=subprocess.PIPE,
                             text=True).stdout.strip()
        return real_files(os.path.realpath(out)) if os.path.isabs(out) else []

    baseline = []
    for name in ("libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                 "ld-linux-x86-64.so.2"):
        baseline += real_files(os.path.realpath(f"/lib/x86_64-linux-gnu/{name}"))
    for name in ("libgcc.a", "libasan.so", "libubsan.so", "libstdc++.a"):
        baseline += compiler_file(name)

    externals = {}
    for a, deps in graph.items():
        for label in deps | {a}:
            if label not in by_name and label not in externals:
                externals[label] = system_files(label)

    every_file = {f for fs in files.values() for f in fs}
    every_file |= {f for fs in externals.values() for f in fs} | set(baseline)
    stale = sorted(f for f in every_file
                   if cache.get(f"{f[0]}|{int(f[1])}", {}).get("stamp") != stamp_of(f[0]))
    batches = [b for dyn in (False, True) for group in [[f for f in stale if f[1] == dyn]]
               for b in (group[k:k + 64] for k in range(0, len(group), 64))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(read_batch, batches))
    tables = {f: cache[f"{f[0]}|{int(f[1])}"]["symbols"] for f in every_file}
    with open(cache_path + ".tmp", "w") as f:
        json.dump(cache, f)
    os.replace(cache_path + ".tmp", cache_path)

    def table_of(file_list, part):
        out = set()
        for f in file_list:
            out.update(tables[f][part])
        return out

    strong_by_lib = {n: table_of(fs, "strong") for n, fs in files.items()}
    # Weak definitions resolve references too (the C library's own are weak).
    defined_by_lib = {n: syms | table_of(files[n], "weak") for n, syms in strong_by_lib.items()}
    definers = {}
    for n, syms in strong_by_lib.items():
        if libraries[n]["type"] in ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY") \
                or n not in alias:
            for sym in syms:
                definers.setdefault(sym, set()).add(n)
    system_definers = {}
    for label, fs in externals.items():
        for f in fs:
            for sym in tables[f]["strong"] + tables[f]["weak"]:
                system_definers.setdefault(sym, os.path.basename(f[0]))
    baseline_symbols = table_of(baseline, "strong") | table_of(baseline, "weak")
    linker_made = re.compile(r"^(_GLOBAL_OFFSET_TABLE_|__dso_handle|_DYNAMIC|__(start|stop)_\w+|"
                             r"_init|_fini|_end|_edata|__bss_start|__ehdr_start|__executable_start)$")

    def closure(name):
        seen, todo = set(), [name] + ([alias[name]] if name in alias else [])
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.add(n)
            todo.extend(graph.get(n, ()))
            if n in alias:
                todo.append(alias[n])
        return seen

    problems = []
    checked = 0
    for name in sorted(libraries):
        t = libraries[name]
        if t["type"] not in ("STATIC_LIBRARY", "OBJECT_LIBRARY"):
            continue
        if t["type"] == "OBJECT_LIBRARY" and name in alias:
            continue  # checked as its archive
        checked += 1
        reach = closure(name)
        available = set(baseline_symbols)
        for n in reach:
            if n in defined_by_lib:
                available |= defined_by_lib[n]
            for f in externals.get(n, ()):
                available.update(tables[f]["strong"], tables[f]["weak"])
        own = {name, alias.get(name)}
        for sym in sorted(table_of(files[name], "undefined")):
            if sym in available or linker_made.match(sym):
                continue
            others = sorted(definers.get(sym, set()) - own)
            if others:
                problems.append((name, sym, ", ".join(others)))
            elif sym in system_definers:
                problems.append((name, sym, system_definers[sym]))
        for sym in sorted(table_of(files[name], "weak")):
            others = sorted(definers.get(sym, set()) - own)
            if others:
                problems.append((name, sym, ", ".join(others) + ", over a weak definition here"))

    # Readable names for C++ symbols.
    demangled = {}
    if problems:
        names = sorted({sym for _, sym, _ in problems})
        out = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE,
                             text=True).stdout.splitlines()
        demangled = dict(zip(names, out))
    lines = [f"{lib} -> {demangled.get(sym, sym)} (defined in {where})"
             for lib, sym, where in problems]
    for line in lines:
        print(line)
    print(f"symbols: {checked} libraries checked, {len(lines)} problems")
    return lines

def main():
    args = sys.argv[1:]
    if len(args) != (2 if args and args[0] == "--symbols" else 1):
        print("usage: check-layering.py [--symbols] BUILD_DIR", file=sys.stderr)
        return 2
    if args[0] == "--symbols":
        return 1 if check_symbols(args[1]) else 0
    targets = load_targets(sys.argv[1])
    by_name = {t["name"]: t for t in targets.values() if t["type"] not in IGNORED_TYPES}
    edges = {(a, b) for a, b in link_edges(sys.argv[1]) if a in by_name and b in by_name}
    for t in by_name.values():
        for dep in t.get("dependencies", []):
            d = targets.get(dep["id"])
            if d is not None and d["name"] in by_name:
                edges.add((t["name"], d["name"]))
    graph = {name: set() for name in by_name}
    problems = []
    for name, dname in sorted(edges):
        if name == dname:
            continue
        graph[name].add(dname)
        group, dgroup = group_of(by_name[name]), group_of(by_name[dname])
        if group == "platform" and dgroup == "platform":
            if by_name[name]["type"] in LIBRARY_TYPES:
                part, dpart = platform_part(by_name[name]), platform_part(by_name[dname])
                if dpart not in PLATFORM_PARTS_ALLOWED[part]:
                    problems.append(f"{name} (platform/{part}) depends on {dname} (platform/{dpart}): "
                                    f"not a part that platform/{part} may use")
            continue
        if dgroup == group or dgroup in LOWER_LAYERS or group == ".":
            continue
        if group in LOWER_LAYERS:
            problems.append(f"{name} ({group}/) depends on {dname} ({dgroup}/): platform/ knows no group")
        elif (group, dname) not in ALLOWED_CROSS_GROUP:
            problems.append(f"{name} ({group}/) depends on {dname} ({dgroup}/): not an allowed link between groups")
    for component in find_cycles(graph):
        problems.append("library cycle: " + " <-> ".join(component))
    for p in problems:
        print(p)
    print(f"layering: {len(graph)} targets checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
