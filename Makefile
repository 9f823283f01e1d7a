MAKEFLAGS += --no-print-directory
# A thin front over the CMake presets. `make` builds the modules into
# dist/Gauges, the release zip into dist/ and the previews into
# dist/previews; `make test` runs the test suite. Both install what is
# missing first.
BUILD := build
PRESET := release
WINE := tools/wine-session $(BUILD)

FUZZ_BUILD := build-fuzz
FUZZ_SECONDS := 600
FUZZ_CORPUS := tests/fuzz/wave_corpus

SOAK_SEED := $(shell date +%s)

FUZZ_HOST_MUTANTS := 20000
FUZZ_HOST_SEED := $(shell date +%s)
FUZZ_HOST_JOBS := $(shell nproc)

.PHONY: all deps configure build dist previews docs-pictures test bench soak fuzz fuzz-host clean

all: dist previews

deps:
	@tools/install-deps

# Once: the build configures itself again when a CMakeLists.txt changes.
configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# dist/cockpit-gauges-<version>.zip, through CPack.
# Packed again only when the bytes of a file it holds have changed.
dist: build
	@if tools/outdated "$$(cat $(BUILD)/release_zip.txt)" $(BUILD)/release_inputs.txt $(BUILD)/release_zip.stamp; then \
		cpack --config $(BUILD)/CPackConfig.cmake > $(BUILD)/cpack.log || { cat $(BUILD)/cpack.log; exit 1; }; \
		sed -n 's/^CPack: - package: \(.*\) generated\./\1/p' $(BUILD)/cpack.log; \
		tools/outdated --made "$$(cat $(BUILD)/release_zip.txt)" $(BUILD)/release_inputs.txt $(BUILD)/release_zip.stamp; \
	fi

# Drawn under Wine, whose start alone takes a second: only when the bytes
# of the files they are drawn from (the same as the zip's) have changed.
previews: build
	@if tools/outdated $(BUILD)/previews.stamp $(BUILD)/release_inputs.txt $(BUILD)/previews.sums; then \
		$(WINE) cmake --build --preset $(PRESET) --target previews && touch $(BUILD)/previews.stamp && \
		tools/outdated --made $(BUILD)/previews.stamp $(BUILD)/release_inputs.txt $(BUILD)/previews.sums; \
	fi

# The pictures the README shows, from the previews (a test keeps them current).
docs-pictures: previews
	@cp dist/previews/holdlamp_sheet.png dist/previews/climbtape_sheet.png \
		dist/previews/viewtoggle_sheet.png dist/previews/climbtape_sweep_animated.png \
		dist/previews/sample_panel.png docs/pictures/

test: dist
	@tools/wine-session --sound $(BUILD) ctest --preset $(PRESET)

# Costs against their floors, in one run; the table goes to dist/bench/.
bench: build
	@cmake --build --preset $(PRESET) --target bench_programs
	@tools/wine-session --sound $(BUILD) tools/run-bench $(BUILD) dist

# A million frames and ten thousand clicks per gauge (SOAK_SEED to repeat a
# run) and a thousand aircraft changes per module (load, drive, free), then
# the window switch under real DirectSound: a hundred aircraft changes, and
# its sound server stopped and started again.
soak: build
	@tools/wine-session $(BUILD) env WINEDLLOVERRIDES=dsound=n DSOUND_DOUBLE=quiet \
		wine $(BUILD)/tests/with_dsound_double/soak.exe dist/Gauges --seed $(SOAK_SEED)
	@tools/wine-session --sound $(BUILD) env WINEDLLOVERRIDES=dsound=b \
		wine $(BUILD)/tests/with_dsound_double/soak.exe dist/Gauges --aircraft-changes 100 \
		--modules viewtoggle
	@tools/wine-session $(BUILD) tests/soak/sound_server_faults.sh $(BUILD) dist/Gauges

# The wave reader under libFuzzer for FUZZ_SECONDS; inputs that reach new code
# are merged into the committed corpus, which `make test` replays.
fuzz: deps
	@cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD)
	@mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/wave_chunks_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=5 \
		-print_final_stats=1 $(FUZZ_BUILD)/corpus $(FUZZ_CORPUS)
	$(FUZZ_BUILD)/wave_chunks_fuzz -merge=1 $(FUZZ_CORPUS) $(FUZZ_BUILD)/corpus

# Seeded mutants of the shipped modules (bytes, header fields, directories,
# records, resources, code) through panelhost's check and a render script:
# fails on any supervisor crash, hang or memory past its bound. Counts by
# outcome; FUZZ_HOST_SEED repeats a run. Then as many mutants of a panel.cfg
# and its background bitmap through panel with a click.
fuzz-host: build
	@$(WINE) env WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv=" \
		wine $(BUILD)/tests/host_mutants.exe dist/panelhost.exe dist/Gauges \
		$(BUILD)/fuzz-host --mutants $(FUZZ_HOST_MUTANTS) --seed $(FUZZ_HOST_SEED) \
		--jobs $(FUZZ_HOST_JOBS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) dist
