# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)

.PHONY: demo test validate setup clean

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

clean:
	rm -rf build
