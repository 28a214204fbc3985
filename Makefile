# Two entry points: `make run` builds and starts the program, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: run test bench fuzz deps build-run build-test build-bench build-fuzz clean format \
	print-test-debug-flags print-test-link-flags print-test-compilers

deps:
	@scripts/install-deps.sh

build-run: deps
	@cmake -S . -B build/run $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARANTH_TESTS=OFF >/dev/null
	@cmake --build build/run --target tessaranth -j $(JOBS)

run: build-run
	./build/run/tessaranth $(ARGS)

# The sanitizer build: clang, AddressSanitizer and UndefinedBehaviorSanitizer. It is also the
# tree's clang build (CI compiles every unit again with GCC in Release), so CI builds the tree twice,
# not three times. Its optimisation, debug information and linker (scripts/build-cost.sh reads them
# here): "-O0" costs less than half of -O1's compile time, and the tests still run in minutes;
# "-gline-tables-only" keeps the file and line of every frame in a sanitizer's report;
# TEST_DEBUG_FLAGS="-O0 -g" gives a debugger local variables back. lld links the large -O0
# programs in a fraction of GNU ld's time and memory.
TEST_CC ?= clang
TEST_CXX ?= clang++
TEST_DEBUG_FLAGS ?= -O0 -gline-tables-only
TEST_LINK_FLAGS ?= -fuse-ld=lld

build-test: deps
	@cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTESSARANTH_SANITIZE=ON \
		-DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) \
		-DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TEST_LINK_FLAGS)" \
		>/dev/null
	@cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

build-bench: deps
	@cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTESSARANTH_BENCH=ON >/dev/null
	@cmake --build build/bench --target benchmarks -j $(JOBS)

bench: build-bench
	@scripts/run-bench.sh build/bench

# libFuzzer with clang in its own build folder; each target runs for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer \
	-fno-sanitize-recover=undefined

build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTESSARANTH_TESTS=OFF -DTESSARANTH_FUZZ=ON -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" \
		-DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" >/dev/null
	@cmake --build build/fuzz --target fuzz_targets -j $(JOBS)

fuzz: build-fuzz
	@scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

format: deps
	@find Sources tests bench fuzz -name '*.h' -o -name '*.cc' | xargs clang-format -i

print-test-debug-flags:
	@echo "$(TEST_DEBUG_FLAGS)"

print-test-link-flags:
	@echo "$(TEST_LINK_FLAGS)"

print-test-compilers:
	@echo "$(TEST_CC) $(TEST_CXX)"

clean:
	rm -rf build
