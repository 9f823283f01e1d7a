#!/usr/bin/env bash
# gauge_build_test.sh GAUGE_MODULE_CMAKE TOOLCHAIN WORK_DIR
# add_gauge_module from a project of its own: a good gauge builds (with its
# version resource from the arguments); each mistake fails with its line.
set -euo pipefail
module_cmake=$1 toolchain=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
source_dir="$work/source"
cp -r "$here/gauge_build" "$source_dir"

# Each case configures and builds a project of its own: they run side by
# side, each saying its result into a file, read in order once all are done.
expect() { # expect CASE STEP TEXT: the step (configure or build) fails and says TEXT
    local case=$1 step=$2 text=$3 build="$work/build-$1" log="$work/$1.log"
    local configured=0 built=0
    cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DGAUGE_MODULE_CMAKE="$module_cmake" -DGAUGE_CASE="$case" > "$log" 2>&1 && configured=1
    if [[ $configured == 1 ]]; then
        cmake --build "$build" >> "$log" 2>&1 && built=1
    fi
    local failed_at=none
    [[ $configured == 0 ]] && failed_at=configure
    [[ $configured == 1 && $built == 0 ]] && failed_at=build
    if [[ $failed_at != "$step" ]] || ! grep -qF -- "$text" "$log"; then
        { echo "FAILED: $case: expected the $step to fail with: $text (failed at: $failed_at)"
          cat "$log"; } > "$work/$case.failed"
    else
        echo "$case: $(grep -F -m1 -- "$text" "$log" | sed 's/^ *//')" > "$work/$case.passed"
    fi
}
cases=()
expect_meanwhile() {
    cases+=("$1")
    expect "$@" &
}

expect_meanwhile no_base configure "BASE is missing"
expect_meanwhile unaligned_base configure "BASE 0x4C501000 is not a multiple of 0x10000"
expect_meanwhile system_base configure "BASE 0x70000000 is not from 0x10000000 to"
expect_meanwhile art_without_outputs configure "ART art.py needs ART_OUTPUTS"
expect_meanwhile dynamic_initialiser build \
    "dynamic.gau: dynamic_initialiser.cpp has a dynamic initialiser (.ctors), which no module runs"
expect_meanwhile division build \
    "division.gau: division.cpp, in frames_to_seconds: calls __udivdi3, a 64-bit unsigned division: a gauge module links no C runtime"
# What a module cannot call, each one line naming the source, the function
# and the call.
expect_meanwhile trap_snprintf build \
    "traps.gau: traps.cpp: calls snprintf, the C library's formatted printing"
expect_meanwhile trap_new_array build \
    "traps.gau: traps.cpp, in trap: calls operator new[], which allocates"
expect_meanwhile trap_memcpy build \
    "traps.gau: traps.cpp, in trap: calls memcpy, the C runtime's copy of memory"
expect_meanwhile trap_static_string build \
    "traps.gau: traps.cpp: a global object is built or destroyed by code that calls operator delete, atexit"
expect_meanwhile trap_local_static build \
    "traps.gau: traps.cpp, in trap: calls atexit, the destructor of a function-local static"
expect_meanwhile trap_global_object build \
    "traps.gau: traps.cpp: a global object is built or destroyed by code that calls atexit"
# A hook the framework would not call: one line naming it and its form.
expect_meanwhile hook_misspelled build \
    "Gauge has no hook of that name (initialise, Initialize or init): the hook is static void initialize()"
expect_meanwhile hook_non_static build \
    "Gauge::update is never called in this form: the hook is static void update()"
expect_meanwhile hook_argument build \
    "Gauge::update is never called in this form: the hook is static void update()"
expect_meanwhile hook_none_of_that_name build \
    "Gauge has a member named for a callback that has no hook (install, generate, draw, kill or query)"
wait
failures=0
for case in "${cases[@]}"; do
    if [[ -f "$work/$case.passed" ]]; then
        cat "$work/$case.passed"
    else
        cat "$work/$case.failed" >&2
        failures=$((failures + 1))
    fi
done
[[ ! -e "$work/build-dynamic_initialiser/dynamic.gau" ]] ||
    { echo "FAILED: the module with a dynamic initialiser was left behind" >&2; failures=$((failures + 1)); }

# The good one builds, with the version resource its arguments describe.
build="$work/build-good"
if cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGAUGE_MODULE_CMAKE="$module_cmake" -DGAUGE_CASE=good > "$work/good.log" 2>&1 &&
    cmake --build "$build" >> "$work/good.log" 2>&1 && [[ -f "$build/good.gau" ]]; then
    strings -el "$build/good.gau" | grep -qx "A test gauge" &&
        strings -el "$build/good.gau" | grep -qx "1.2.3" ||
        { echo "FAILED: good.gau lacks its version resource" >&2; failures=$((failures + 1)); }
    echo "good: built $(stat -c %s "$build/good.gau") bytes"
else
    echo "FAILED: the good gauge does not build" >&2
    cat "$work/good.log" >&2
    failures=$((failures + 1))
fi
[[ $failures == 0 ]]
