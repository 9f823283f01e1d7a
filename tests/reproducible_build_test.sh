#!/usr/bin/env bash
# reproducible_build_test.sh SOURCE_DIR BUILT_GAUGES WORK_DIR
# The same commit gives the same modules, byte for byte, wherever it is
# built: the source copied to a folder of another name and depth, the
# modules built there, and compared with those of this build.
set -euo pipefail
source=$(realpath "$1") built=$(realpath "$2") work=$3
rm -rf "$work"
copy="$work/a/folder/of/another/name"
mkdir -p "$copy"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")
else
    (cd "$source" && tar --exclude=./build --exclude=./build-* --exclude=./dist -cf - .) | tar -xf - -C "$copy"
fi
cmake -S "$copy" -B "$copy/b" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$copy/b" --target holdlamp climbtape viewtoggle >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
status=0
for module in holdlamp climbtape viewtoggle; do
    if ! cmp -s "$built/$module.gau" "$copy/dist/Gauges/$module.gau"; then
        echo "$module.gau built in $copy differs from $built/$module.gau" >&2
        status=1
    fi
done
exit $status
