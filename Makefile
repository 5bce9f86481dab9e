# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)

.PHONY: demo test validate bench bench-mpi fuzz setup clean live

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

# strelo-live: builds it (Release) and serves the page; it prints the URL to open.
# ARGS="--scenario cavity --port 9000" passes options; see apps/strelo-live/README.md.
live: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target strelo-live
	./build/release/apps/strelo-live/strelo-live $(ARGS)

validate: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target strelo-validate
	./build/release/apps/strelo-validate/strelo-validate $(ARGS)

# One table of MLUPS, roofline and speed-up, and the lock latency: out/bench/bench.{md,json}.
# ARGS="--quick" for a smoke run; see bench/README.md. Then the row of strelo-live's run with
# one client at 30 frames a second against strelo-sim's, LIVE_THREADS threads each.
LIVE_THREADS ?= 4
bench: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target strelo-bench strelo-sim strelo-live-bench
	./build/bench/bench/strelo-bench $(ARGS)
	./build/bench/apps/strelo-live/strelo-live-bench --sim build/bench/apps/strelo-sim/strelo-sim --threads $(LIVE_THREADS)

# >>> distributed run: strong and weak scaling over MPI ranks x threads, out/bench/mpi.{md,json};
# ARGS="--quick" for a smoke run. As root, mpirun needs OMPI_ALLOW_RUN_AS_ROOT(_CONFIRM).
bench-mpi: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target strelo-bench-mpi
	python3 bench/mpi_scaling.py build/bench/bench/strelo-bench-mpi $(ARGS)
# <<< distributed run

# The libFuzzer targets of tests/fuzz (clang, ASan + UBSan), each for FUZZ_SECONDS, e.g.
# FUZZ_SECONDS=600 make fuzz; FUZZ_TARGETS="painter_fuzz" make fuzz for one of them.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= number_format_fuzz command_line_fuzz mask_loader_fuzz geometry_update_fuzz painter_fuzz
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	tests/fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
