#!/usr/bin/env bash
# real_sound_test.sh PANELHOST VIEWTOGGLE WORK_DIR
# The window switch through Wine's own DirectSound: a click is heard on the
# sound server's sink and toggles window 41; with no sound server reachable the
# click still toggles window 41 and returns 0.
set -euo pipefail
panelhost=$1 gauge=$2 work=$3
here=$(dirname "$0")
if [[ -z ${GAUGES_SOUND_FIFO:-} || ! -p $GAUGES_SOUND_FIFO ]]; then
    echo "no sound server for this run: run the tests with make test" >&2
    exit 1
fi
mkdir -p "$work"
export WINEDLLOVERRIDES="dsound=b;${WINEDLLOVERRIDES:-}"

expect() { # expect FILE TEXT...
    local file=$1
    shift
    for text in "$@"; do
        grep -qF -- "$text" "$file" || { echo "missing in $file: $text" >&2; cat "$file" >&2; exit 1; }
    done
}

# 1. Heard: record the sink while the gauge is clicked.
cat "$GAUGES_SOUND_FIFO" > "$work/sink.raw" &
reader=$!
trap 'kill $reader 2>/dev/null || true' EXIT
sleep 0.3
wine "$panelhost" trace "$gauge" --click 5,5 --sleep 700 > "$work/heard.txt"
sleep 0.3
kill $reader
wait $reader 2>/dev/null || true
expect "$work/heard.txt" "IDirectSoundBuffer::Play(0x00000000, 0x00000000, 0x00000000): 0x00000000 DS_OK (playing)" \
    "window 41 toggled (now open)" ", 0x20000000) -> 0"
python3 "$here/heard_click.py" "$work/sink.raw"

# 2. No sound server: no sound, and the window toggles all the same.
PULSE_SERVER="unix:$work/no-server-here" wine "$panelhost" trace "$gauge" --click 5,5 --click 5,5 \
    > "$work/unheard.txt"
expect "$work/unheard.txt" "window 41 toggled (now open)" "window 41 toggled (now closed)" \
    ", 0x20000000) -> 0"
echo "without a sound server: $(grep -m1 -E 'DirectSoundCreate|IDirectSound' "$work/unheard.txt" | sed 's/^ *//')"
