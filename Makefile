# The two commands of the README: `make run` and `make test`. Both set up what they need.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap configure build run test bench clean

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

clean:
	@rm -rf $(BUILD)
