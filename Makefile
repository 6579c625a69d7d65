# Convenience wrapper over CMake. `make demo` renders the demo, `make test`
# runs the whole test suite; each installs missing Debian packages first.
BUILD ?= build
BUILD_RELEASE ?= build-release
BUILD_WINDOWS ?= build-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-release test test-all check-parts demo bench bench-render bench-obs clean windows test-windows test-asan test-tsan fuzz package

# The Windows tests join the suite when the cross toolchain, Wine and Xvfb
# are installed (scripts/install-deps.sh windows; `make test` installs them).
WINDOWS_TESTS := $(shell scripts/build-windows.sh --check-tests >/dev/null 2>&1 && echo yes)

all: build

deps:
	scripts/install-deps.sh base

# Configured again whenever a Debian package was installed or removed since
# the last configure (dpkg's status file is newer than the stamp): an optional
# part whose packages came later (libobs, obs-studio, chromium, Wine, which
# `make test` installs after `make demo` configured) is then found, and its
# tests are listed.
DPKG_STATUS := $(wildcard /var/lib/dpkg/status)
$(BUILD)/configured.stamp: $(DPKG_STATUS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANTA_WARNINGS_AS_ERRORS=ON $(CMAKE_FLAGS)
	touch $@

build: deps $(BUILD)/configured.stamp
	cmake --build $(BUILD) -j $(JOBS)

# The whole tree as a user's Release build compiles it (-O3), warnings as
# errors, so that a warning only the optimiser finds cannot slip in. Built,
# not run: the suite runs on the RelWithDebInfo build and the sanitizer builds.
build-release: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANTA_WARNINGS_AS_ERRORS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

# The whole suite needs the Windows cross toolchain, Wine and clang too:
# install every package set first, then run it in a fresh make, which sees
# the Windows toolchain that was just installed.
test:
	scripts/install-deps.sh base windows sanitizers isf obs
	$(MAKE) test-all

test-all: check-parts build-release $(if $(WINDOWS_TESTS),test-windows) test-asan test-tsan fuzz
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900 -LE windows

# Fails at once when this machine has an optional part (libobs, the OBS Studio
# app, chromium for ISF, OpenCV, Wine) whose tests the build does not list,
# rather than letting a green run skip them.
check-parts: build
	tests/check-optional-parts.sh $(BUILD)

# Morvanta.dll, morvanta-render.exe and the Windows test host, cross-compiled.
windows:
	scripts/install-deps.sh windows
	JOBS=$(JOBS) scripts/build-windows.sh $(BUILD_WINDOWS)

# The release archives (CPack) into $(PACKAGES)/, named with the plugin's
# version: Linux x86-64 and the ISF file from the Release build, Windows x64
# from the cross build; when libobs was found, also the OBS filter's archive
# and the Debian package (each from a cpack configuration of its own).
PACKAGES ?= packages
package: build-release windows
	cd $(BUILD_RELEASE) && cpack -B $(abspath $(PACKAGES))
	if [ -f $(BUILD_RELEASE)/CPackConfigObs.cmake ]; then \
	  cd $(BUILD_RELEASE) && cpack --config CPackConfigObs.cmake -B $(abspath $(PACKAGES)) && \
	  cpack --config CPackConfigDeb.cmake -B $(abspath $(PACKAGES)); fi
	cd $(BUILD_WINDOWS) && cpack -B $(abspath $(PACKAGES))
	rm -rf $(PACKAGES)/_CPack_Packages
	@ls -1 $(PACKAGES)

# The Windows build under wine64, held against this build's renders.
test-windows: build windows
	MORVANTA_WINDOWS_BUILD_DIR=$(abspath $(BUILD_WINDOWS)) \
	  ctest --test-dir $(BUILD) --output-on-failure -L windows --timeout 900

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), the registry and thread tests under ThreadSanitizer
# (build-tsan), and a bounded run of the plugMain fuzzer (clang, build-fuzz).
test-asan: deps
	JOBS=$(JOBS) tests/sanitizers/run.sh asan

test-tsan: deps
	JOBS=$(JOBS) tests/sanitizers/run.sh tsan

fuzz: deps
	scripts/install-deps.sh sanitizers
	JOBS=$(JOBS) tests/fuzz/run.sh

# Only what the demo runs: the plugin and the render tool, not the tests.
demo: deps $(BUILD)/configured.stamp
	cmake --build $(BUILD) -j $(JOBS) --target Morvanta morvanta-render
	scripts/demo.sh $(BUILD)

bench: build
	@test -x $(BUILD)/bench/morvanta-bench || { echo "bench: $(BUILD)/bench/morvanta-bench was not built (Google Benchmark, Debian's libbenchmark-dev, not found?)" >&2; exit 1; }
	$(BUILD)/bench/morvanta-bench $(BENCH_ARGS)

# The OBS filter's cost per frame in real libobs, beside the source alone.
bench-obs: build
	@test -x $(BUILD)/bench/morvanta-obs-bench || { echo "bench-obs: $(BUILD)/bench/morvanta-obs-bench was not built (libobs-dev: scripts/install-deps.sh obs)" >&2; exit 1; }
	tests/obs/with-xvfb.sh $(BUILD)/bench/morvanta-obs-bench $(BENCH_ARGS)

# morvanta-render against its parts on the demo portrait: the effect's frame,
# ffmpeg alone, the tool's whole run (FRAMES frames at 1920 x 1080).
FRAMES ?= 90
bench-render: build
	$(BUILD)/bench/morvanta-render-bench $$(scripts/fetch-portrait.sh .cache/portrait/astronaut.png) $(FRAMES)

clean:
	rm -rf $(BUILD) $(BUILD_RELEASE) $(BUILD_WINDOWS) build-asan build-tsan build-fuzz
