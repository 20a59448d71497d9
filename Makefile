# The two commands of the README: `make run` and `make test`. Both set up what they need.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap configure build run test bench install deb clean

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
