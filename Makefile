# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)

.PHONY: demo test validate bench setup clean

setup:
	@bash scripts/setup.sh

test: setup
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

demo: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target strelo-sim
	./build/release/apps/strelo-sim/strelo-sim $(ARGS)

validate: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target strelo-validate
	./build/release/apps/strelo-validate/strelo-validate $(ARGS)

# One table of MLUPS, roofline and speed-up, and the lock latency: out/bench/bench.{md,json}.
# ARGS="--quick" for a smoke run; see bench/README.md.
bench: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target strelo-bench
	./build/bench/bench/strelo-bench $(ARGS)

clean:
	rm -rf build
