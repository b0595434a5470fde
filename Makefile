# One-command entry points; CMake does the building.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test test-sanitize fuzz run demo package bench clean

all: build

deps:
	@scripts/install-deps

# A build tree that the demo configured without tests gets them back here.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || grep -q '^KOVLAN_TESTS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVLAN_TESTS=ON >/dev/null; fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Leak checking is off: tests end without the program's shutdown.
test-sanitize: deps
	@if [ ! -f build-asan/build.ninja ]; then \
	  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVLAN_SANITIZE=ON >/dev/null; fi
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The frame receiver, the settings reader and the telnet decoder of network
# ports fuzzed with libFuzzer (clang), FUZZ_SECONDS for the receiver and a
# third of that for each of the others.
FUZZ_SECONDS ?= 60
fuzz: deps
	@if [ ! -f build-fuzz/build.ninja ]; then \
	  cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null; fi
	@cmake --build build-fuzz -j $(JOBS)
	@build-fuzz/fuzz_receiver -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus_receiver \
	  > build-fuzz/fuzz.log 2>&1; rc=$$?; tail -3 build-fuzz/fuzz.log; [ $$rc -eq 0 ] || exit $$rc
	@build-fuzz/fuzz_profile -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -print_final_stats=1 build-fuzz/corpus_profile \
	  > build-fuzz/fuzz-profile.log 2>&1; rc=$$?; tail -3 build-fuzz/fuzz-profile.log; [ $$rc -eq 0 ] || exit $$rc
	@build-fuzz/fuzz_telnet -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -print_final_stats=1 build-fuzz/corpus_telnet \
	  > build-fuzz/fuzz-telnet.log 2>&1; rc=$$?; tail -3 build-fuzz/fuzz-telnet.log; exit $$rc

run: build
	@$(CURDIR)/$(BUILD)/kovlan

# The demo needs only the two programs: it installs what building and running
# them takes (no test packages), configures a new build tree without the
# tests, and builds nothing else.
demo:
	@scripts/install-deps run build
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVLAN_TESTS=OFF >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target kovlan kovlan-linksim
	@scripts/demo $(BUILD)

# The Debian package: $(BUILD)/kovlan_VERSION_ARCH.deb.
package: build
	@cmake --build $(BUILD) --target package

bench: build
	@scripts/bench $(BUILD)

clean:
	@rm -rf $(BUILD) build-asan build-fuzz
