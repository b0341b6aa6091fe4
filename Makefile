# The two commands of the README, and a few more for developers.
#   make test   install what is missing, check layering and format, build with ASan+UBSan
#               (warnings are errors), run every test through CTest
#   make demo   release build of every deliverable into out/, then the scripted tour
#   make        release build of every deliverable
#   make bench  build and run the Google Benchmark programs
#   make check  the layering and format checks alone
#   make format apply the project's .clang-format to every C/C++ file
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

# One compiler cache for every clone of the tree: paths are hashed relative to the clone, so a
# fresh clone in another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup release test demo bench check format clean

all: release

setup:
	@./scripts/setup-debian.sh

release: setup
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF \
	      -DCMAKE_INSTALL_PREFIX=$(CURDIR)/out
	cmake --build build/release -j $(JOBS)

test: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZJX_SANITIZE=ON -DZJX_TESTS=ON \
	      -DZJX_WERROR=ON
	./scripts/check-layering.sh build/asan
	./scripts/check-format.sh
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

check: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZJX_SANITIZE=ON -DZJX_TESTS=ON \
	      -DZJX_WERROR=ON
	./scripts/check-layering.sh build/asan
	./scripts/check-format.sh

format: setup
	git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format -i

demo: release
	cmake --install build/release
	./scripts/demo.sh $(CURDIR)/out

bench: setup
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF -DZJX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@set -e; for b in build/bench/bench/*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf build out
