# The README's commands. `make test` and `make run` work on a fresh Debian 12 machine: they
# install what is missing, configure, build and then test or run.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

WINDOWS_BUILD ?= build-windows

.PHONY: all deps configure build test run test-asan test-tsan package fuzz format format-check clean \
	windows test-windows

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DPW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPW_BUILD_BENCH=OFF"

# Windows: the layers below the window and the scanner, cross-built with MinGW-w64 into
# build-windows/ against the libraries of scripts/windows-prefix (built once, which takes hours,
# and cached outside the repository; a new prefix configures the build afresh).
windows:
	@scripts/install-deps --windows
	@prefix=$$(scripts/windows-prefix) && \
	if [ ! -f $(WINDOWS_BUILD)/build.ninja ] || \
	   [ "$$(cat $(WINDOWS_BUILD)/mingw-prefix 2>/dev/null)" != "$$prefix" ]; then \
	    rm -f $(WINDOWS_BUILD)/CMakeCache.txt; \
	    cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	        -DPW_MINGW_PREFIX=$$prefix -DQT_HOST_PATH=/usr \
	        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $(CMAKE_FLAGS) && \
	    echo "$$prefix" > $(WINDOWS_BUILD)/mingw-prefix; \
	fi
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# Their tests under Wine, each in a fresh Wine prefix copied from one made once for this run.
test-windows: windows
	@scripts/wine-test --warm $(WINDOWS_BUILD)/wine-template
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The scanner, PDF and program tests under ThreadSanitizer: the layers that run threads.
test-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DPW_TSAN=ON -DPW_BUILD_BENCH=OFF"
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L '^test_(scan|pdf|app)$$'

# The Debian package: $(BUILD)/pagewren_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

# The machine's scanners and, beside them, SANE's test backend as a virtual scanner.
run: build
	@SANE_CONFIG_DIR=$(abspath $(BUILD))/sane: $(BUILD)/src/app/pagewren

# libFuzzer targets for the image readers; needs clang.
fuzz: deps
	@if [ ! -f build-fuzz/build.ninja ]; then CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
	    -DPW_FUZZ=ON -DPW_BUILD_TESTS=OFF -DPW_BUILD_BENCH=OFF -DPW_WERROR=OFF; fi
	cmake --build build-fuzz -j $(JOBS) --target fuzz_image_readers fuzz_settings_files

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz $(WINDOWS_BUILD)
