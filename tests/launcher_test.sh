#!/usr/bin/env bash
# dist/panelhost as a Linux user first runs it: a Wine prefix of its own,
# made on the first run, and nothing on the terminal but panelhost's own
# lines; then the click with no sound device and with the launcher's sound
# server.
#
# Then what a run's end says: Ctrl+C, SIGTERM and SIGHUP (exit 130 and one
# line, the worker ended, its copies and unfinished outputs gone), a module
# that ends the supervisor with exit code 0 (no verdict: exit 1), and the
# prefixes and folders Wine or the system refuse (exit 3, nothing made).
#
#   launcher_test.sh LAUNCHER GAUGES_DIR HANGING_MODULE PARENT_KILLER LATE_START WORK_DIR
set -uo pipefail
launcher=$1 gauges=$2 hanging=$3 parent_killer=$4 late_start=$5 work=$6
rm -rf "$work" && mkdir -p "$work/home"
# A user's shell: no prefix, no Wine settings and no sound server of the
# test run's.
unset WINEPREFIX PANELHOST_WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH XDG_DATA_HOME DISPLAY \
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
    [[ $(tr -d '\r' <"$work/$name.err") == "$err" ]] || fail "$name: stderr is not '$err':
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
PANELHOST_WINEPREFIX="$work/a-file/prefix" run prefix_under_a_file check "$gauges/climbtape.gau"
expect prefix_under_a_file 3 "panelhost: setting up a Wine prefix of its own in $work/a-file/prefix (once)
panelhost: cannot make the folder $work/a-file/prefix for panelhost's Wine prefix (is a part of its path a file?): set PANELHOST_WINEPREFIX to a folder of yours"
[[ -f $work/a-file ]] || fail "the file in a prefix's path was changed"

# Values a command cannot act on: exit 2, the option named, in one line.
run worker_by_hand --worker 1 check "$gauges/climbtape.gau" </dev/null
expect worker_by_hand 2 "panelhost: --worker is panelhost's own, for the worker process it starts; run panelhost COMMAND (panelhost --help)"
run no_frames render "$gauges/climbtape.gau" --frames 0 --out "$work/x.png"
expect no_frames 2 "panelhost: --frames: 0 is not within 1 to 10000000"
run nan_speed render "$gauges/climbtape.gau" --vertical-speed nan --out "$work/x.png"
expect nan_speed 2 "panelhost: --vertical-speed: 'nan' is not a decimal number"
run hex_frames render "$gauges/climbtape.gau" --frames 0x10 --out "$work/x.png"
expect hex_frames 2 "panelhost: --frames: '0x10' is not a decimal number"
run long_line check "$(printf 'x%.0s' {1..33000})"
[[ $(<"$work/long_line.rc") == 2 && $(<"$work/long_line.err") == "panelhost: the command line is "*" characters long, more than Windows takes (32767)" ]] ||
    fail "long_line: exit $(<"$work/long_line.rc"): $(<"$work/long_line.err")"

# Interrupted: each signal while the module hangs, once its private copy
# shows that the worker has loaded it. Job control gives each run a group
# of its own, as a terminal's Ctrl+C reaches it.
temp=$prefix/drive_c/users/$(id -un)/Temp
copies() { find "$temp" -maxdepth 1 -name 'panelhost-[0-9]*-[0-9]*' -type d 2>/dev/null; }
set -m
interrupt() { # NAME SIGNAL TO (group | launcher) COMMAND...
    local name=$1 signal=$2 to=$3
    shift 3
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    local pid=$! waited=0
    until [[ -n $(copies) ]] || ((waited > 600)); do sleep 0.1; waited=$((waited + 1)); done
    [[ -n $(copies) ]] || fail "$name: no module copy appeared in $temp"
    if [[ $to == group ]]; then kill -"$signal" -- -"$pid"; else kill -"$signal" "$pid"; fi
    wait "$pid"
    echo $? >"$work/$name.rc"
}
for case in "int_group INT group" "term TERM launcher" "hup HUP launcher"; do
    read -r name signal to <<<"$case"
    interrupt "$name" "$signal" "$to" "$launcher" --call-limit 120 render "$hanging" \
        --out "$work/$name.png"
    expect "$name" 130 "panelhost: interrupted; nothing changed"
    [[ -z $(copies) ]] || fail "$name: copies left: $(copies)"
    [[ -z $(find "$work" -maxdepth 1 -name "$name.png*") ]] || fail "$name: an output left"
done
# An interrupt that comes while panelhost.exe starts, before its supervisor
# takes one: handed on once the supervisor says it has started, not lost.
mkdir -p "$work/late"
cp "$launcher" "$work/late/panelhost" && cp "$late_start" "$work/late/panelhost.exe"
"$work/late/panelhost" 'Z:'"${work//\//\\}"'\late\begun' 'Z:'"${work//\//\\}"'\late\signalled' \
    >"$work/late.out" 2>"$work/late.err" &
late_pid=$! waited=0
until [[ -e $work/late/begun ]] || ((waited > 600)); do sleep 0.1; waited=$((waited + 1)); done
kill -INT "$late_pid"
touch "$work/late/signalled"
wait "$late_pid"
echo $? >"$work/late.rc"
expect late 130 "" "took the interrupt"
interrupt bare INT launcher env WINEPREFIX="$prefix" WINEDEBUG=-all wine "$launcher.exe" \
    --call-limit 120 check "$hanging"
expect bare 130 "panelhost: interrupted; nothing changed"
[[ -z $(copies) ]] || fail "bare: copies left: $(copies)"
set +m

# The copies of a run killed outright go with the next run.
mkdir -p "$temp/panelhost-987654-1" && touch "$temp/panelhost-987654-1/left.gau"
run after_kill check "$gauges/climbtape.gau"
expect after_kill 0 "" "no fault found"
[[ ! -e $temp/panelhost-987654-1 ]] || fail "the copies of a killed run were left"

# A module that ends its supervisor with exit code 0 leaves no verdict.
run killed check "$parent_killer"
# (Wine, ended so from outside, may end with another code than the
# module's 0 on a busy machine.)
sed -i 's/(exit code [0-9]*;/(exit code N;/' "$work/killed.err"
expect killed 1 "panelhost: the verdict is missing: panelhost's supervisor was ended before it reached one (exit code N; by the module?), so this run has no result"

# Prefixes and folders Wine or the system refuse: exit 3, nothing made.
mkdir -p "$work/other-user" "$work/win64"
echo "#arch=win64" >"$work/win64/system.reg"
others=0
if [[ $(id -u) == 0 ]]; then
    chown nobody "$work/other-user" && others=1
fi
(cd "$work" && PANELHOST_WINEPREFIX=relative/prefix run relative check "$gauges/climbtape.gau")
expect relative 3 "panelhost: relative/prefix is not an absolute path: PANELHOST_WINEPREFIX names a folder for panelhost's Wine prefix from /"
[[ ! -e $work/relative ]] || fail "relative: a folder was made"
if [[ $others == 1 ]]; then
    PANELHOST_WINEPREFIX="$work/other-user" run other_user check "$gauges/climbtape.gau"
    expect other_user 3 "panelhost: $work/other-user belongs to another user, and Wine runs only in a prefix of your own: set PANELHOST_WINEPREFIX to a folder of yours"
fi
PANELHOST_WINEPREFIX="$work/win64" run win64 check "$gauges/climbtape.gau"
expect win64 3 "panelhost: $work/win64 is a 64-bit Wine prefix, and panelhost runs in a 32-bit one: set PANELHOST_WINEPREFIX to another folder"
TMPDIR="$work/no-such-folder" run no_temp check "$gauges/climbtape.gau"
expect no_temp 3 "panelhost: no temporary folder for panelhost's verdict ($work/no-such-folder): set TMPDIR to a folder of yours"
[[ $(ls "$work/win64") == system.reg && ! -e $work/no-such-folder ]] || fail "a refused run made files"

# Wine's own words on the error output, as a worker ended mid-call to
# Wine's server writes them (its start torn from its end by the
# supervisor's line), are dropped; all else passes, a progress line's
# carriage returns with it, up to the launcher's mark.
filter_of_launcher=$(sed -n '/^end_mark=/,/^# panelhost.exe shows a progress line/p' "$launcher" | sed '$d')
[[ $filter_of_launcher == *"quiet_wine()"* ]] || fail "no Wine filter found in $launcher"
filtered() { (eval "$filter_of_launcher"; { printf '%b' "$1"; printf '%s\n' "$end_mark"; printf 'later\n'; } | quiet_wine); }
while IFS='|' read -r given expected; do
    [[ $(filtered "$given" | od -An -c) == "$(printf '%b' "$expected" | od -An -c)" ]] ||
        fail "the Wine filter made of '$given': '$(filtered "$given")'"
done <<'EOF_CASES'
wine client error:2e0: panelhost: interrupted, after it saved x\nread: Connection reset by peer\n|panelhost: interrupted, after it saved x\n
wine client error:2e0: write: Broken pipe\nno fault found\n|no fault found\n
\rpanelhost: frames 1 of 3   \rpanelhost: frames 3 of 3   \n\n|\rpanelhost: frames 1 of 3   \rpanelhost: frames 3 of 3   \n\n
read: a module's own line\nwine client error:1a: |read: a module's own line\n
a line without its end|a line without its end
EOF_CASES

exit $((failures > 0))
