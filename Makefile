# Two entry points for a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# `make test` runs each test executable as one ctest test (cheaper than a
# process per case); a build configured by hand lists every case.
TEST_FLAGS ?= -DKESTREL_TEST_PER_EXECUTABLE=ON
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release $(TEST_FLAGS)
# The sanitizer build: clang, Debug (asserts on), AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding ends the process; the code carries
# libFuzzer's coverage counters too, so the same build makes the fuzz targets
# (a third build of everything cost as much as the rest of the sanitizer
# pass). -O1 keeps the runs fast enough for every `make test`; line tables
# only (-g1) are enough for the sanitizers' stack traces and much cheaper to
# compile. It builds the unit tests of the host and of the output writers
# (the code that reads files, parses programs and writes data sets) and runs
# them with every whole-program test (nuv runs, the differential examples,
# the documentation's programs); every unit test runs in the release build.
SAN_BUILD ?= $(BUILD)-asan
SAN_TEST_FOLDERS := host_core;host_datasets;host_output;host_parser;outputs
# The development tools and their tests (tests/tools) are built and run by
# the release build only, and the sanitizer build runs the release build's
# grammar generator: what the tools write does not depend on how they were
# compiled, and instrumenting them cost more than any other part.
SAN_TOOL_FLAGS = -DKESTREL_TOOLS=OFF -DKESTREL_GRAMMAR_GENERATOR=$(abspath $(BUILD))/kestrel_grammargen
# The test sources share one precompiled header of GoogleTest and the
# standard headers: instrumented, a test source cost about twice its release
# compile, and parsing those headers again was a third of it.
SAN_CMAKE_FLAGS ?= $(TEST_FLAGS) -DKESTREL_TEST_PCH=ON $(SAN_TOOL_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  "-DCMAKE_C_FLAGS=-O1 -fno-sanitize-recover=all" "-DCMAKE_CXX_FLAGS=-O1 -fno-sanitize-recover=all" \
  "-DKESTREL_TEST_FOLDERS=$(SAN_TEST_FOLDERS)"
# Leak detection is on: a step that ends by unwinding the module's frames
# releases what it holds through its owners, so a leak is a fault.
SAN_ENV := ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Ninja when it is installed (scripts/install-deps.sh installs it): it starts
# fewer processes than CMake's makefiles for the same build. A build folder
# keeps the generator it was configured with.
GENERATOR = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja,))

# The layout check (scripts/check-format.sh) runs in `make test`; FORMAT_CHECK=0
# skips it (for a machine without clang-format).
FORMAT_CHECK ?= 1

.PHONY: deps configure configure-sanitize build demo test test-release test-sanitize test-fuzz check-format bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The quick start needs nuv, the module it loads (libnuvkestr.so) and the
# optimisation engines' modules (libnuvnleng.so, and libnuvipopt.so, which
# that one loads): nuv depends on all three. The
# test executables are left to `make test`.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target nuv
	@bash scripts/demo.sh $(BUILD)

# The whole suite twice: the release build, then the sanitizer build; then
# each fuzz target for FUZZ_SECONDS from its seeds.
test: test-release test-sanitize test-fuzz
ifeq ($(FORMAT_CHECK),1)
test: check-format
endif

check-format: deps
	@bash scripts/check-format.sh

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

configure-sanitize: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kestrel_grammargen
	@cmake -S . -B $(SAN_BUILD) $(call GENERATOR,$(SAN_BUILD)) $(SAN_CMAKE_FLAGS) >/dev/null

test-sanitize: configure-sanitize
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(SAN_ENV) bash $(abspath scripts/sanitizer-ctest.sh) -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) $(CMAKE_FLAGS) -DKESTREL_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

# The fuzz targets come from the sanitizer build (clang, libFuzzer).
fuzz: configure-sanitize
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target csv_reader_fuzz statement_parser_fuzz

# Both fuzz targets at once, each for FUZZ_SECONDS from its committed seeds
# (the corpus it grows stays in the sanitizer build); any crash, sanitizer
# report or leak fails. Each target's output goes to its log, shown at the end.
FUZZ_SECONDS ?= 45
FUZZ_RUN = $(SAN_BUILD)/$(1) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
  $(SAN_BUILD)/corpus/$(2) fuzz/$(2)_seeds > $(SAN_BUILD)/$(1).log 2>&1
test-fuzz: fuzz
	@mkdir -p $(SAN_BUILD)/corpus/csv $(SAN_BUILD)/corpus/parser
	@$(call FUZZ_RUN,csv_reader_fuzz,csv) & csv=$$!; \
	$(call FUZZ_RUN,statement_parser_fuzz,parser); parser=$$?; \
	wait $$csv; csv=$$?; \
	tail -n 25 $(SAN_BUILD)/csv_reader_fuzz.log $(SAN_BUILD)/statement_parser_fuzz.log; \
	echo "fuzz targets: csv_reader_fuzz exit $$csv, statement_parser_fuzz exit $$parser"; \
	test $$csv -eq 0 && test $$parser -eq 0

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
