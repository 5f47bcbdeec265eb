# The README's commands. `make test` and `make run` work on a fresh Debian 12 machine: they
# install what is missing, configure, build and then test or run.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run test-asan test-tsan package fuzz format format-check clean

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
	rm -rf build build-asan build-tsan build-fuzz
