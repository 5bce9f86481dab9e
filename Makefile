# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)

.PHONY: demo test setup clean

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

clean:
	rm -rf build
