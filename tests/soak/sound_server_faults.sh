#!/usr/bin/env bash
# sound_server_faults.sh BUILD_DIR GAUGE_DIR
# The window switch under Wine's real DirectSound while its sound server goes
# away and comes back: soak.exe clicks, this script stops and starts the
# server between its steps and records the sink. Run inside wine-session.
set -euo pipefail
build=$(realpath "$1") gauges=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../tools"
work="$build/soak-sound"
rm -rf "$work"
mkdir -p "$work/steps"
eval "$("$tools/sound-server" start "$work/pulse")"
trap '"$tools/sound-server" stop "$work/pulse"' EXIT

WINEDLLOVERRIDES="dsound=b" wine "$build/tests/with_dsound_double/soak.exe" "$gauges" \
    --sound-server-steps "$work/steps" &
soak=$!

wait_for() {
    for _ in $(seq 600); do
        [[ -e $work/steps/$1 ]] && return 0
        kill -0 $soak 2>/dev/null || { wait $soak; exit 1; }
        sleep 0.1
    done
    echo "sound_server_faults: soak.exe never said $1" >&2
    exit 1
}

wait_for clicked-1000
"$tools/sound-server" stop "$work/pulse"
touch "$work/steps/server-stopped"
wait_for clicked-without-server
eval "$("$tools/sound-server" start "$work/pulse")"
cat "$GAUGES_SOUND_FIFO" > "$work/after-restart.raw" &
reader=$!
sleep 0.2
touch "$work/steps/server-started"
wait_for done
kill $reader 2>/dev/null || true
wait $soak
if python3 "$here/../heard_click.py" "$work/after-restart.raw"; then
    echo "after the restart: DirectSound recovered and the click was heard"
else
    echo "after the restart: the click was not heard (DirectSound did not recover), and the window still toggled"
fi
