#!/usr/bin/env bash
# dist/panelhost as a Linux user first runs it: a Wine prefix of its own,
# made on the first run, and nothing on the terminal but panelhost's own
# lines; then the click with no sound device and with the launcher's sound
# server.
#
#   launcher_test.sh LAUNCHER GAUGES_DIR WORK_DIR
set -uo pipefail
launcher=$1 gauges=$2 work=$3
rm -rf "$work" && mkdir -p "$work/home"
# A user's shell: no prefix, no Wine settings and no sound server of the
# test run's.
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH XDG_DATA_HOME DISPLAY \
    PULSE_SERVER PULSE_CLIENTCONFIG PULSE_RUNTIME_PATH GAUGES_SOUND_FIFO
export HOME=$work/home
prefix=$HOME/.local/share/panelhost/wineprefix
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; true' EXIT

failures=0
fail() { echo "$*" >&2; failures=$((failures + 1)); }

# run NAME ARGS...: the launcher's exit code, stdout and stderr in $work/NAME.*
run() {
    local name=$1
    shift
    "$launcher" "$@" >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.rc"
}
expect() { # NAME RC STDERR (exactly) STDOUT-PATTERN...
    local name=$1 rc=$2 err=$3
    shift 3
    [[ $(<"$work/$name.rc") == "$rc" ]] || fail "$name: exit $(<"$work/$name.rc"), expected $rc"
    [[ $(<"$work/$name.err") == "$err" ]] || fail "$name: stderr is not '$err':
$(<"$work/$name.err")"
    for pattern in "$@"; do
        grep -qF -- "$pattern" "$work/$name.out" || fail "$name: no '$pattern' in:
$(<"$work/$name.out")"
    done
}

run first check "$gauges/viewtoggle.gau"
expect first 0 "panelhost: setting up a Wine prefix of its own in $prefix (once)" "no fault found"
[[ -f $prefix/.panelhost-ready ]] || fail "no prefix made in $prefix"

# No sound device: the switch is silent, still toggles, and ALSA says nothing.
run silent trace "$gauges/viewtoggle.gau" --click 5,5 --sleep 100
expect silent 0 "" "DSERR_INVALIDPARAM (invalid parameter; Wine answers it to DirectSoundCreate" \
    "toggle_panel_window(0x00000029): window 41 toggled (now open)"

run heard --sound-server trace "$gauges/viewtoggle.gau" --click 5,5 --sleep 200
expect heard 0 "" "IDirectSoundBuffer::Play(0x00000000, 0x00000000, 0x00000000): 0x00000000 DS_OK"

run help --help
expect help 0 "" "Usage: panelhost"

# run opens a window: without a display it says so at once, but for its help.
run no_display run "$gauges/holdlamp.gau"
expect no_display 3 "panelhost: panelhost run opens a window, and DISPLAY is not set: run it on a desktop"
run run_help run --help
expect run_help 0 "" "Usage: panelhost run"

# Installed under a path with a quote, a backslash and a wildcard.
odd="$work/it's a \\ *dir"
mkdir -p "$odd"
cp "$launcher" "$launcher.exe" "$odd/"
launcher_at_home=$launcher
launcher="$odd/panelhost"
run odd_path check "$gauges/climbtape.gau"
expect odd_path 0 "" "no fault found"
launcher=$launcher_at_home

# Environments it cannot work in: each said in one line, exit 3 or 2.
(unset HOME && run no_home check "$gauges/climbtape.gau")
expect no_home 3 "panelhost: HOME is not set: set HOME, or PANELHOST_WINEPREFIX to a folder for panelhost's Wine prefix"
touch "$work/a-file"
PANELHOST_WINEPREFIX="$work/a-file" run prefix_file check "$gauges/climbtape.gau"
expect prefix_file 3 "panelhost: $work/a-file is not a folder: PANELHOST_WINEPREFIX names a folder for panelhost's Wine prefix"
run long_line check "$(printf 'x%.0s' {1..33000})"
[[ $(<"$work/long_line.rc") == 2 && $(<"$work/long_line.err") == "panelhost: the command line is "*" characters long, more than Windows takes (32767)" ]] ||
    fail "long_line: exit $(<"$work/long_line.rc"): $(<"$work/long_line.err")"

exit $((failures > 0))
