# The two commands of the README: `make run` and `make test`. Both set up what they need.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap configure build run test test-asan lint bench install deb clean

bootstrap:
	@bash scripts/bootstrap

configure: bootstrap
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run

test: build
	@bash scripts/test-services ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of
# their own; the desktop and packaging tests are left to `make test`.
ASAN_BUILD ?= build-asan
test-asan: bootstrap
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DTARNWICK_SANITIZE=ON
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	@ASAN_OPTIONS=$(ASAN_OPTIONS_TESTS) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  bash scripts/test-services ctest --test-dir $(ASAN_BUILD) -L unit -LE packaging --output-on-failure \
	  -j $(JOBS) --timeout 600
ASAN_OPTIONS_TESTS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0

# clang-tidy with the checks of .clang-tidy over our own sources (not the whisper.cpp copy in
# .cache), from the main build's compile commands; any finding fails.
lint: build
	@run-clang-tidy-14 -p $(BUILD) -quiet -j $(JOBS) "^$(CURDIR)/(src|tests|bench)/"

bench: build
	@for b in $(BUILD)/bin/bench-*; do [ -x "$$b" ] && "$$b"; done

# Installs under PREFIX (default /usr/local); DESTDIR stages it elsewhere.
PREFIX ?= /usr/local
# The installed programs are the portable twins (whisper.cpp for every x86-64 processor).
install: build
	@cmake --build $(BUILD) -j $(JOBS) --target portable
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the programs and their files, in $(BUILD)/.
deb: build
	@cmake --build $(BUILD) -j $(JOBS) --target portable
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD)
