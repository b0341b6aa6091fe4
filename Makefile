# The two commands of the README, and a few more for developers.
#   make test   install what is missing, build with ASan+UBSan, run every test through CTest
#   make demo   release build of every deliverable into out/, then the scripted tour
#   make        release build of every deliverable
#   make bench  build and run the Google Benchmark programs
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all setup release test demo bench clean

all: release

setup:
	@./scripts/setup-debian.sh

release: setup
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF \
	      -DCMAKE_INSTALL_PREFIX=$(CURDIR)/out
	cmake --build build/release -j $(JOBS)

test: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZJX_SANITIZE=ON -DZJX_TESTS=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: release
	cmake --install build/release
	./scripts/demo.sh $(CURDIR)/out

bench: setup
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZJX_TESTS=OFF -DZJX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@set -e; for b in build/bench/bench/*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf build out
