# The two commands of the README: `make run` and `make test`.
# Each target first checks the packages of its own kind of work (scripts/deps.sh), so `make run`
# asks only for what building the program needs.
BUILD        ?= build
BUILD_SAN    ?= build-sanitize
BUILD_FUZZ   ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS  ?=
PREFIX       ?= /usr/local
DESTDIR      ?=
BENCHES      := $(basename $(notdir $(wildcard bench/*.cpp)))

.PHONY: all run test test-sanitize fuzz bench package dist distcheck install uninstall deps clean

# One line a step (the packages, the configure, the build), with what the compiler and CMake
# say on standard error (warnings, errors) and nothing of the rest; VERBOSE=1 shows every
# command and all that it prints, the build's compiler lines among them.
ifeq ($(VERBOSE),1)
Q     :=
step  := :
quiet :=
else
Q     := @
step  := echo
quiet := >/dev/null
endif

# $(call configure,DIR,FLAGS): (re)configures DIR. A folder configured for the first time leaves
# the tests out, so that the program builds with the build packages alone; `make test` turns
# them on. CMake keeps what the cache holds, so every later call is quick.
configure = cmake -S . -B $(1) --log-level=WARNING $(if $(wildcard $(1)/CMakeCache.txt),,-DBUILD_TESTING=OFF) $(2) $(CMAKE_FLAGS)

all:
	$(Q)$(step) "packages   build"; scripts/deps.sh build
	$(Q)$(step) "configure  $(BUILD)"; $(call configure,$(BUILD)) $(quiet)
	$(Q)$(step) "build      bprom"; cmake --build $(BUILD) -j $(JOBS) --target bprom $(quiet)

run: all
	$(Q)$(BUILD)/bprom

# ctest's own lines stay whole, a failed test's output with them; then the tests that
# skipped, each with its reason.
test:
	$(Q)$(step) "packages   test"; scripts/deps.sh test
	$(Q)$(step) "configure  $(BUILD)"; $(call configure,$(BUILD),-DBUILD_TESTING=ON) $(quiet)
	$(Q)$(step) "build      everything"; cmake --build $(BUILD) -j $(JOBS) $(quiet)
	$(Q)cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS); status=$$?; \
	  $(CURDIR)/scripts/skipped_tests.sh .; exit $$status

test-sanitize:
	$(Q)$(step) "packages   test"; scripts/deps.sh test
	$(Q)$(step) "configure  $(BUILD_SAN)"; $(call configure,$(BUILD_SAN),-DBUILD_TESTING=ON -DBPROM_SANITIZE=ON -DBPROM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) $(quiet)
	$(Q)$(step) "build      everything, sanitized"; cmake --build $(BUILD_SAN) -j $(JOBS) $(quiet)
	$(Q)cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS); status=$$?; \
	  $(CURDIR)/scripts/skipped_tests.sh .; exit $$status

# Each libFuzzer target runs for FUZZ_SECONDS on a seed corpus; any finding fails.
fuzz:
	$(Q)$(step) "packages   fuzz"; scripts/deps.sh fuzz
	$(Q)$(step) "configure  $(BUILD_FUZZ)"; CXX=clang++ $(call configure,$(BUILD_FUZZ),-DBPROM_FUZZ=ON -DBUILD_TESTING=OFF -DBPROM_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) $(quiet)
	$(Q)$(step) "build      fuzz targets"; cmake --build $(BUILD_FUZZ) -j $(JOBS) $(quiet)
	scripts/run_fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# Every benchmark runs and prints its figures, even after one past its limits; the target fails
# at the end when any was. The figures hold for a quiet machine: the load is printed first.
bench:
	$(Q)$(step) "packages   bench"; scripts/deps.sh bench
	$(Q)$(step) "configure  $(BUILD)"; $(call configure,$(BUILD),-DBPROM_BENCH=ON) $(quiet)
	$(Q)$(step) "build      benchmarks"; cmake --build $(BUILD) -j $(JOBS) --target $(BENCHES) $(quiet)
	@echo "load average: $$(cut -d' ' -f1-3 /proc/loadavg) on $$(nproc) processors"; \
	failed=; for b in $(BENCHES); do echo "== $$b"; $(BUILD)/$$b || failed="$$failed $$b"; done; \
	if [ -n "$$failed" ]; then echo "make bench: past a limit:$$failed"; exit 1; fi

# The Debian package, bprom_VERSION_ARCH.deb in $(BUILD).
package:
	$(Q)$(step) "packages   package"; scripts/deps.sh package
	$(Q)$(step) "configure  $(BUILD)"; $(call configure,$(BUILD)) $(quiet)
	$(Q)$(step) "package    $(BUILD)"; cmake --build $(BUILD) -j $(JOBS) --target package $(quiet)

# The source release, $(BUILD)/bprom-VERSION.tar.gz with its .sha256: the files under version
# control, made the same from the same commit. distcheck unpacks it in an empty folder and runs
# make test and make package there (some minutes).
dist:
	scripts/make_dist.sh $(BUILD)

distcheck: dist
	scripts/distcheck.sh $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=/staging]. Every file installed, DESTDIR included, is
# added to $(BUILD)/installed-files.txt, which `make uninstall` removes again. (CMake's own
# install_manifest.txt will not do: it leaves DESTDIR out, and every CPack run rewrites it with
# the package's paths.)
INSTALLED := $(BUILD)/installed-files.txt

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@{ sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt; echo; cat $(INSTALLED) 2>/dev/null; } | sed '/^$$/d' | sort -u >$(INSTALLED).new
	@mv $(INSTALLED).new $(INSTALLED)

uninstall:
	@[ -f $(INSTALLED) ] || { echo "make uninstall: nothing was installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r f; do \
	  echo "rm $$f"; rm -f -- "$$f"; \
	  d=$${f%/*}; [ "$${d##*/}" = bprom ] && rmdir -- "$$d" 2>/dev/null; \
	done < $(INSTALLED); \
	rm -f $(INSTALLED)

# Every package of every kind of work.
deps:
	@scripts/deps.sh build test fuzz package bench

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
