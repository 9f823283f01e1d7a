#!/usr/bin/env bash
# docs_pictures_test.sh WINE PANELHOST GAUGES_DIR SAMPLE_PANEL_CFG DOCS_PICTURES WORK_DIR
# The pictures the README shows are the ones the gauges draw today.
set -euo pipefail
wine=$1 panelhost=$2 gauges=$3 sample=$4 docs=$5 work=$6
rm -rf "$work"
mkdir -p "$work"
for module in holdlamp climbtape viewtoggle; do
    "$wine" "$panelhost" preview --quiet "$gauges/$module.gau" --out "$work" > /dev/null
done
"$wine" "$panelhost" panel "$sample" --window 0 --gauges "$gauges" --scale 3 --show-click-areas \
    --out "$work/sample_panel.png" > /dev/null
status=0
for picture in "$docs"/*.png; do
    # Screenshots of a live window, frame rate and all: taken, not drawn.
    [[ $(basename "$picture") == run_window.png || $(basename "$picture") == place_mode.png ]] &&
        continue
    if ! cmp -s "$picture" "$work/$(basename "$picture")"; then
        echo "$picture is not what the build draws now: run make docs-pictures" >&2
        status=1
    fi
done
exit $status
