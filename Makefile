# Convenience wrapper over CMake. `make demo` renders the demo, `make test`
# runs the whole test suite; each installs missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test demo bench clean

all: build

deps:
	scripts/install-deps.sh base

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

demo: build
	$(BUILD)/host/morvanta-render --list-params

bench: build
	$(BUILD)/bench/morvanta-bench

clean:
	rm -rf $(BUILD)
