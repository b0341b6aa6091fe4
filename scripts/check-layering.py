#!/usr/bin/env python3
"""Checks the build's library layering: the link graph CMake writes with --graphviz (it keeps
cycles among static libraries, which the build order drops) together with the build-order
dependencies and source folders of CMake's file API (codemodel-v2 reply).

Usage: check-layering.py BUILD_DIR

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


def main():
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
