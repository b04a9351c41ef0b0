# Thin front over CMake + Ninja. `make test` is what CI runs.
BUILD    ?= build
ASAN     ?= build-asan
TYPE     ?= RelWithDebInfo
JOBS     ?= $(shell nproc)
PYTHON   := /usr/bin/python3
WERROR   ?= $(if $(CI),ON,OFF)
# Tests wait on children, files and sleeps much of the time: one more than
# the cores keeps them busy.
TEST_JOBS ?= $(shell expr $(JOBS) + 1)

.PHONY: deps build asan test test-cpp test-asan demo bench clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DMV_WERROR=$(WERROR)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN)/build.ninja: CMakeLists.txt
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMV_WERROR=$(WERROR) \
	  -DMV_SANITIZE=ON -DMV_PYTHON=OFF -DMV_BENCH=OFF

# TARGETS builds only those (all when empty).
asan: $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

# C++ unit tests run in both trees; the Python tests run on the normal build.
# The layer check runs first: it needs no build. scripts/run-tests says how
# the builds and tests overlap.
test: deps
	scripts/check-layers
	scripts/run-tests "$(MAKE)" $(BUILD) $(ASAN) $(JOBS) $(TEST_JOBS)

# The demo needs only the module and the libraries it links, not the tests and benchmarks.
demo: deps
	$(MAKE) $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target marrowvine
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do if [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; done
	@set -e; for s in bench/*.py; do if [ -f "$$s" ]; then echo "== $$s"; PYTHONPATH=$(BUILD)/python $(PYTHON) "$$s"; fi; done

clean:
	rm -rf $(BUILD) $(ASAN)
