# The two commands of the README, and a few more for developers.
#   make test   install what is missing, check layering and format, build with clang, ASan+UBSan
#               and the fuzz targets (warnings are errors), compile the release configuration
#               with warnings as errors, install it into out/, run every test through CTest
#               in a network namespace of its own with only loopback (the fuzz targets on their
#               seeds and a short search; the acceptance tests drive the deliverables installed
#               in out/), and end with one line of each phase's time (scripts/make-test.sh)
#   make demo   release build of every deliverable into out/, then the scripted tour and its
#               picture report, out/demo/index.html, checked in headless chromium
#   make        release build of every deliverable, installed into out/
#   make fuzz   the fuzz targets for ZJX_FUZZ_SECONDS each, corpora kept in build/fuzz/corpus,
#               as many at once as the free memory holds at their RSS limit
#   make bench  build and run the Google Benchmark programs, each pinned to one core, with
#               their ratios beside their peers
#   make soak   release build, then the positioning daemon tracking the simulated chip's sky for
#               ten minutes, with its valid fixes, their errors, its CPU time per fix and (under
#               callgrind, beside it) its instructions minute by minute
#   make reach  the production functions that no entry point reaches (a build at -O0 with one
#               section per function, build/reach), each with its source file
#   make check  the layering and format checks alone
#   make format apply the project's .clang-format to every C/C++ file
# Jobs at once: the cores, unless the memory free now holds fewer. A compile, a link or a test
# peaks at about JOB_MIB; a fuzzer may grow to its RSS limit, FUZZ_MIB (cmake/run-fuzz.sh).
# JOBS, TEST_JOBS and FUZZ_JOBS on the command line win; ZJX_CORES and ZJX_MEMINFO stand in for
# the machine's figures (a test of these rules reads a file of its own).
JOB_MIB := 512
FUZZ_MIB := 2048
ZJX_MEMINFO ?= /proc/meminfo
ifeq ($(origin ZJX_CORES),undefined)
ZJX_CORES := $(shell nproc)
endif
MEM_MIB := $(shell awk '/^MemAvailable:/ { print int($$2 / 1024) }' $(ZJX_MEMINFO) 2>/dev/null)
ifeq ($(MEM_MIB),)
MEM_MIB := $(shell echo $$(( $(ZJX_CORES) * $(JOB_MIB) * 2 )))
endif
# At least one of each, however little is free.
at_least_one = $(shell n=$$(( $(1) )); [ $$n -ge 1 ] && echo $$n || echo 1)
smaller = $(shell [ $(1) -le $(2) ] && echo $(1) || echo $(2))
MEM_JOBS := $(call at_least_one,$(MEM_MIB) / $(JOB_MIB))
ifeq ($(origin JOBS),undefined)
JOBS := $(call smaller,$(ZJX_CORES),$(MEM_JOBS))
endif
# Tests run two at a time per core: many of them wait on a peer, a pty or a socket for much of
# their time, so more of them than cores keeps the processors busy (each holds under load).
ifeq ($(origin TEST_JOBS),undefined)
TEST_JOBS := $(call smaller,$(call at_least_one,$(JOBS) * 2),$(MEM_JOBS))
endif
ifeq ($(origin FUZZ_JOBS),undefined)
FUZZ_JOBS := $(call smaller,$(JOBS),$(call at_least_one,$(MEM_MIB) / $(FUZZ_MIB)))
endif
# The figures a target chose, in one line.
MACHINE_FIGURES := $(ZJX_CORES) cores, $(MEM_MIB) MiB free: room for $(MEM_JOBS) jobs at $(JOB_MIB) MiB
CMAKE_GEN := -G Ninja

# One compiler cache for every clone of the tree: paths are hashed relative to the clone, so a
# fresh clone in another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup release test demo soak fuzz bench reach check format clean

all: release

setup:
	@./scripts/setup-debian.sh

release: setup
	@echo "make $@: JOBS=$(JOBS) ($(MACHINE_FIGURES))"
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF \
	      -DCMAKE_INSTALL_PREFIX=$(CURDIR)/out
	cmake --build build/release -j $(JOBS)
	cmake --install build/release > build/release/install.log

# The sanitizer tree is clang's (ASan, UBSan and the libFuzzer targets in one build).
ASAN_CONFIG := -DCMAKE_BUILD_TYPE=Debug -DZJX_SANITIZE=ON -DZJX_TESTS=ON -DZJX_WERROR=ON \
	       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

test: setup
	@echo "make test: JOBS=$(JOBS), TEST_JOBS=$(TEST_JOBS) ($(MACHINE_FIGURES))"
	./scripts/make-test.sh $(JOBS) $(TEST_JOBS) $(ASAN_CONFIG) -- $(CTEST_ARGS)

# Long fuzzing: every target for ZJX_FUZZ_SECONDS, each corpus growing from run to run, in a
# tree of its own whose objects also trace comparisons (build/fuzz, fuzz targets only).
ZJX_FUZZ_SECONDS ?= 600
fuzz: setup
	@echo "make fuzz: JOBS=$(JOBS), FUZZ_JOBS=$(FUZZ_JOBS) at $(FUZZ_MIB) MiB a fuzzer ($(MACHINE_FIGURES))"
	cmake -S . -B build/fuzz $(CMAKE_GEN) $(ASAN_CONFIG) -DZJX_FUZZ_FULL=ON
	cmake --build build/fuzz -j $(JOBS) --target zjx_fuzzers
	./cmake/fuzz-all.sh build/fuzz/fuzz-targets.list build/fuzz/corpus $(ZJX_FUZZ_SECONDS) $(FUZZ_JOBS)

# The reference graph of the deliverables' objects (scripts/reach.py): without optimisation or
# inlining and one section per function, so every call is a relocation from one function's
# section to another's.
REACH_FLAGS := -O0 -fno-inline -ffunction-sections -fdata-sections
reach: setup
	@echo "make $@: JOBS=$(JOBS) ($(MACHINE_FIGURES))"
	cmake -S . -B build/reach $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF \
	      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_C_FLAGS_RELEASE="$(REACH_FLAGS)" \
	      -DCMAKE_CXX_FLAGS_RELEASE="$(REACH_FLAGS)"
	cmake --build build/reach -j $(JOBS)
	./scripts/reach.py build/reach $(CURDIR) --tsv build/reach/unreached.tsv

check: setup
	cmake -S . -B build/asan $(CMAKE_GEN) $(ASAN_CONFIG)
	./scripts/check-layering.sh build/asan
	./scripts/check-format.sh

format: setup
	git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format -i

demo: release
	./scripts/demo.sh $(CURDIR)/out

soak: release
	./scripts/soak-positioning.sh $(CURDIR)/out

# The benchmarks: every program registered with zjx_add_bench is built (the face detection
# one lives with the imaging tests, so the tests are configured too, but only the benchmark
# programs are built) and run pinned to one core, BENCH_CPU (the last one by default); peers
# they start inherit the pinning. Each program prints its ratio beside its peer where one
# exists, beside its goal where one is set; the face detection's peer, OpenCV's cascade, runs
# from Python afterwards on the same scene, both on the full frame and on the 160 x 120 zoom the
# engine searches. Results are also kept as JSON in BENCH_DIR/results, beside each program's
# printed output; the run ends with every line of a goal's verdict ("met" or "NOT met") and the
# face detection's headline, by program.
BENCH_DIR ?= build/bench
BENCH_CPU ?= $(shell echo $$(( $$(nproc) - 1 )))

define FACE_PEER_PY
import json, sys, time
try:
    import cv2, numpy as np
except ImportError as e:
    sys.exit("face detection peer: needs %s (Debian packages python3-opencv, python3-numpy)" % e.name)
results, scene = sys.argv[1], sys.argv[2]
cascade = cv2.CascadeClassifier("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml")
if cascade.empty():
    sys.exit("face detection peer: needs the cascades of the Debian package opencv-data")
cv2.setNumThreads(1)
src = cv2.imread(scene, cv2.IMREAD_GRAYSCALE)
h, w = src.shape
# The benchmark's 640 x 480 scene: the same nearest-neighbour scaling.
img = np.ascontiguousarray(src[(np.arange(480) * h // 480)][:, (np.arange(640) * w // 640)])
# OpenCV as the quality check runs it: scale step 1.2, 3 neighbours, faces from 20 pixels of a
# 160-pixel detection image up. The engine searches a 160 x 120 zoom of the frame, so the peer
# runs twice: on the full 640 x 480 frame (what it would be asked to do) and on its own 4 x 4
# averaging zoom to 160 x 120 (the engine's work; the zoom is timed, as the engine's is). Both
# are timed in interleaved rounds, CPU time, medians of 7.
def full():
    return cascade.detectMultiScale(img, 1.2, 3, minSize=(640 * 20 // 160,) * 2)
def zoomed():
    small = cv2.resize(img, (160, 120), interpolation=cv2.INTER_AREA)
    return cascade.detectMultiScale(small, 1.2, 3, minSize=(20, 20))
peers = [("full 640x480 frame", full), ("same 160x120 zoom", zoomed)]
times = {name: [] for name, _ in peers}
for _ in range(7):
    for name, run in peers:
        start = time.process_time()
        for _ in range(5):
            run()
        times[name].append((time.process_time() - start) / 5)
engine = json.load(open(results))["benchmarks"]
faces = sorted({int(b.get("faces", -1)) for b in engine})
# The scene holds one face, at about (208, 76) - (336, 204) of the 640 x 480 frame.
truth = (208, 76, 336, 204)
def recall(boxes, scale):
    for (x, y, w, h) in boxes:
        x0, y0, x1, y1 = x * scale, y * scale, (x + w) * scale, (y + h) * scale
        ix = max(0, min(x1, truth[2]) - max(x0, truth[0]))
        iy = max(0, min(y1, truth[3]) - max(y0, truth[1]))
        inter = ix * iy
        union = (x1 - x0) * (y1 - y0) + (truth[2] - truth[0]) * (truth[3] - truth[1]) - inter
        if union > 0 and inter / union >= 0.5:
            return 1
    return 0
fps = {name: 1.0 / sorted(times[name])[3] for name, _ in peers}
found = {"full 640x480 frame": full(), "same 160x120 zoom": zoomed()}
# The engine's boxes (inclusive corners on the 640 x 480 frame) as OpenCV's (x, y, w, h).
def engine_boxes(b):
    return [(b["face%d_left" % i], b["face%d_top" % i], b["face%d_right" % i] - b["face%d_left" % i] + 1,
             b["face%d_bottom" % i] - b["face%d_top" % i] + 1) for i in range(int(b.get("faces", 0)))
            if "face%d_left" % i in b]
# The headline is like for like: the engine searches a 160 x 120 zoom, so OpenCV on the same zoom,
# each with its recall of the scene's face.
for b in engine:
    print("  headline: %s %.1f fps, recall %d of 1; OpenCV's cascade on the same 160x120 zoom "
          "%.1f fps, recall %d of 1: %.2fx OpenCV"
          % (b["name"], b["fps"], recall(engine_boxes(b), 1), fps["same 160x120 zoom"],
             recall(found["same 160x120 zoom"], 4), b["fps"] / fps["same 160x120 zoom"]))
print("  goal: like for like, the engine finds the face whenever OpenCV does on the same zoom: %s"
      % ("met" if all(recall(engine_boxes(b), 1) >= recall(found["same 160x120 zoom"], 4)
                      for b in engine) else "NOT met"))
print("  recall on the scene's one face: engine found %s face(s); OpenCV %d of 1 on the zoom, "
      "%d of 1 on the full frame (box overlapping the true face by half or more)"
      % (", ".join(str(f) for f in faces), recall(found["same 160x120 zoom"], 4),
         recall(found["full 640x480 frame"], 1)))
for name, run in peers:
    print("  OpenCV cascade on the %s: %.1f fps (median of 7 interleaved rounds), %d face(s)"
          % (name, fps[name], len(found[name])))
    for b in engine:
        print("    %s: %.1f fps, %.2fx OpenCV on the %s" % (b["name"], b["fps"], b["fps"] / fps[name], name))
endef
export FACE_PEER_PY

bench: setup
	@echo "make $@: JOBS=$(JOBS) ($(MACHINE_FIGURES))"
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=ON -DZJX_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target zjx_benches
	@mkdir -p $(BENCH_DIR)/results
	@rm -f $(BENCH_DIR)/results/*.txt $(BENCH_DIR)/results/*.rc
	@set -e; for b in $(BENCH_DIR)/bench/*; do [ -x "$$b" ] || continue; \
	  n=$(BENCH_DIR)/results/$$(basename $$b); \
	  echo "== $$b (pinned to CPU $(BENCH_CPU))"; \
	  { rc=0; taskset -c $(BENCH_CPU) "$$b" --benchmark_out=$$n.json --benchmark_out_format=json \
	      2>&1 || rc=$$?; echo $$rc > $$n.rc; } | tee $$n.txt; \
	  if [ "$$(cat $$n.rc)" != 0 ]; then echo "== $$b FAILED (exit $$(cat $$n.rc))"; exit 1; fi; done
	@if [ -f $(BENCH_DIR)/results/imaging_face_detect_bench.json ]; then \
	  echo "== face detection beside OpenCV's cascade, on the full frame and on the engine's zoom (pinned to CPU $(BENCH_CPU))"; \
	  n=$(BENCH_DIR)/results/face_detection_peer; \
	  { rc=0; taskset -c $(BENCH_CPU) /usr/bin/python3 -c "$$FACE_PEER_PY" \
	      $(BENCH_DIR)/results/imaging_face_detect_bench.json imaging/tests/facetrack/data/face_scene.pgm \
	      2>&1 || rc=$$?; echo $$rc > $$n.rc; } | tee $$n.txt; \
	  if [ "$$(cat $$n.rc)" != 0 ]; then echo "== the face detection peer FAILED"; exit 1; fi; fi
	@echo "== every goal's verdict of this run (load average: $$(cut -d' ' -f1-3 /proc/loadavg))"
	@cd $(BENCH_DIR)/results && grep -H -w -e 'met' -e 'headline:' *.txt | sed 's/\.txt:/:/'

clean:
	rm -rf build out
