# Two entry points for a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# `make test` runs each test executable as one ctest test (cheaper than a
# process per case); a build configured by hand lists every case.
TEST_FLAGS ?= -DKESTREL_TEST_PER_EXECUTABLE=ON
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release $(TEST_FLAGS)
# The sanitizer build: Debug (asserts on), AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding ends the process. -O1 keeps the
# suite fast enough to run on every `make test` (the test sources themselves
# are compiled at -Og, see KESTREL_TEST_OPTIMIZATION). GCC's maybe-uninitialized
# analysis misfires on instrumented -O1 code (std::variant in the tests), so
# that one warning is left to the release build. Line tables only (-g1):
# enough for the sanitizers' stack traces, and much cheaper to compile.
SAN_BUILD ?= $(BUILD)-asan
SAN_COMPILE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 \
  -Wno-maybe-uninitialized
# The development tools and their tests (tests/tools) are built and run by
# the release build only, and the sanitizer build runs the release build's
# grammar generator: what the tools write does not depend on how they were
# compiled, and instrumenting them cost more than any other part.
SAN_TOOL_FLAGS = -DKESTREL_TOOLS=OFF -DKESTREL_GRAMMAR_GENERATOR=$(abspath $(BUILD))/kestrel_grammargen
# The test sources share one precompiled header of GoogleTest and the
# standard headers: instrumented, a test source cost about twice its release
# compile, and parsing those headers again was a third of it.
SAN_CMAKE_FLAGS ?= $(TEST_FLAGS) -DKESTREL_TEST_PCH=ON $(SAN_TOOL_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  "-DCMAKE_C_FLAGS=$(SAN_COMPILE)" "-DCMAKE_CXX_FLAGS=$(SAN_COMPILE)" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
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

.PHONY: deps configure build demo test test-release test-sanitize test-fuzz check-format bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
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

test-sanitize: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kestrel_grammargen
	@cmake -S . -B $(SAN_BUILD) $(call GENERATOR,$(SAN_BUILD)) $(SAN_CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) $(CMAKE_FLAGS) -DKESTREL_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

# The fuzz targets are built by clang with libFuzzer and the sanitizers, and
# use the release build's grammar generator (as the sanitizer build does).
FUZZ_BUILD ?= $(BUILD)-fuzz
fuzz: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kestrel_grammargen
	@cmake -S . -B $(FUZZ_BUILD) $(call GENERATOR,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF $(SAN_TOOL_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target csv_reader_fuzz statement_parser_fuzz

# Each fuzz target for FUZZ_SECONDS from its committed seeds (the corpus it
# grows stays in the fuzz build); any crash, sanitizer report or leak fails.
FUZZ_SECONDS ?= 45
test-fuzz: fuzz
	@mkdir -p $(FUZZ_BUILD)/corpus/csv $(FUZZ_BUILD)/corpus/parser
	$(FUZZ_BUILD)/csv_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_BUILD)/corpus/csv fuzz/csv_seeds
	$(FUZZ_BUILD)/statement_parser_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_BUILD)/corpus/parser fuzz/parser_seeds

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SAN_BUILD)
