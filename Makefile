# make demo: set up, build, run the main job.   make test: set up, build, run every test.
PYTHON ?= /usr/bin/python3
BUILD  ?= build
JOBS   ?= $(shell nproc)

.PHONY: setup configure build demo test clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PYTHON)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A live reload from start to end: runs examples/greeter under the engine, saves one edit and
# ends the program with SIGINT.
demo: build
	$(PYTHON) examples/demo.py $(BUILD)

# The tests also run programs on the frameworks the integrations serve, and a browser.
test: build
	bash scripts/setup.sh --test
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)
