# The two commands of the README: `make run` and `make test`.
BUILD        ?= build
BUILD_SAN    ?= build-sanitize
BUILD_FUZZ   ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS  ?=

.PHONY: all run test test-sanitize fuzz bench deps clean

all: $(BUILD)/bprom

deps:
	@scripts/deps.sh

$(BUILD)/Makefile: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

$(BUILD)/bprom: deps $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS)

run: $(BUILD)/bprom
	$(BUILD)/bprom

test: $(BUILD)/bprom
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(BUILD_SAN)/Makefile: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_SAN) -DBPROM_SANITIZE=ON -DBPROM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

test-sanitize: deps $(BUILD_SAN)/Makefile
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target runs for FUZZ_SECONDS on a seed corpus; any finding fails.
fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DBPROM_FUZZ=ON -DBPROM_TESTS=OFF -DBPROM_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	scripts/run_fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: $(BUILD)/bprom
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)

FORCE:
