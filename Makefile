# The two set-up commands of the README, plus the benchmarks.
#   make run    builds and starts Lumaret (without a display: lumaret-serve, printing its address)
#   make test   installs what is missing, builds, and runs every test suite
#   make bench  builds in release mode and runs the benchmarks beside their peer programs

PRESET ?= ci
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all setup build run test bench fuzz-smoke sanitize clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

test: build
	@scripts/run-tests $(BUILD_DIR)

fuzz-smoke: setup
	@scripts/fuzz-smoke

sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build build/sanitize -j $(JOBS)
	@cd build/sanitize && ctest --output-on-failure -j $(JOBS)

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build build/release -j $(JOBS)
	@scripts/run-bench build/release

clean:
	rm -rf build
