MAKEFLAGS += --no-print-directory
# A thin front over the CMake presets. `make` builds the modules into
# dist/Gauges and their previews into dist/previews; `make test` runs the
# test suite. Both install what is missing first.
BUILD := build
PRESET := release
WINE := tools/wine-session $(BUILD)

.PHONY: all deps configure build previews test clean

all: previews

deps:
	@tools/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

previews: build
	@$(WINE) cmake --build --preset $(PRESET) --target previews

test: build
	@$(WINE) ctest --preset $(PRESET)

clean:
	rm -rf $(BUILD) dist
