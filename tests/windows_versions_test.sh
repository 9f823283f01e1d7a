#!/usr/bin/env bash
# windows_versions_test.sh WINE PANELHOST WORK_DIR MODULE...
# Each module checked and clicked under Wine set to Windows 95, 98, NT4 and
# today's Windows: a copy of panelhost per version, each named in the
# prefix's AppDefaults, so that the setting reaches no other test. (Set to
# Windows 9x, Wine ends panelhost's lines with CR LF.)
set -euo pipefail
wine=$1 panelhost=$2 work=$3
shift 3
mkdir -p "$work"
for version in win95 win98 nt40 win10; do
    copy="$work/panelhost-$version.exe"
    cp "$panelhost" "$copy"
    "$wine" reg add "HKCU\\Software\\Wine\\AppDefaults\\panelhost-$version.exe" \
        /v Version /t REG_SZ /d "$version" /f > /dev/null
    for module in "$@"; do
        name=$(basename "$module" .gau)
        if ! "$wine" "$copy" check "$module" > "$work/$name-$version.txt" 2>&1 ||
            ! tr -d '\r' < "$work/$name-$version.txt" | grep -qx "no fault found"; then
            echo "$name under $version:" >&2
            cat "$work/$name-$version.txt" >&2
            exit 1
        fi
        "$wine" "$copy" render "$module" --click 1,1 --out "$work/$name-$version.png" > /dev/null
    done
    echo "$version: $# modules checked and clicked"
done
