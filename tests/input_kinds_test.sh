#!/usr/bin/env bash
# Module paths that name no regular file: a FIFO (which a read would wait
# on for ever), a device, a socket, a loop of links, a folder. Each is
# named for what it is, in one line with exit 2, by check and as a panel's
# gauge line, and never opened where that could wait.
#
#   input_kinds_test.sh WINE PANELHOST_EXE GAUGES_DIR WORK_DIR
set -uo pipefail
wine=$1 exe=$2 gauges=$3 work=$4
rm -rf "$work" && mkdir -p "$work/Gauges"
cd "$work"
cp "$gauges/holdlamp.gau" Gauges/
mkfifo Gauges/fifo.gau
ln -s /dev/zero Gauges/device.gau
python3 -c "import socket; socket.socket(socket.AF_UNIX).bind('Gauges/socket.gau')"
ln -s loop_b.gau Gauges/loop_a.gau
ln -s loop_a.gau Gauges/loop_b.gau
mkdir Gauges/folder.gau

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

declare -A said=([fifo]="a FIFO, socket or device" [device]="a FIFO, socket or device"
                 [socket]="a FIFO, socket or device" [loop_a]="a loop of links"
                 [folder]="a folder")
for module in fifo device socket loop_a folder; do
    timeout 120 "$wine" "$exe" check "Gauges/$module.gau" > out.txt 2> err.txt
    rc=$?
    err=$(tr -d '\r' < err.txt)
    if [[ $rc != 2 || $(wc -l < err.txt) != 1 || $err != *"${said[$module]}"* ]]; then
        fail "check $module.gau: exit $rc: $err"
    fi
    printf '[Window00]\r\nsize_mm=100\r\ngauge00=holdlamp!Tarvo Fly Holding, 0, 0\r\ngauge01=%s!g, 50, 0\r\n' \
        "$module" > panel.cfg
    timeout 120 "$wine" "$exe" panel panel.cfg --window 0 --gauges Gauges --out panel.png \
        > out.txt 2> err.txt
    rc=$?
    err=$(tr -d '\r' < err.txt)
    if [[ $rc != 2 || $(grep -c "panel.cfg:4: $module!g: .*${said[$module]}" err.txt) != 1 ||
          ! -s panel.png ]]; then
        fail "panel with a line of $module.gau: exit $rc: $err"
    fi
done
[[ $failures == 0 ]] && echo "every kind of path named for what it is"
[[ $failures == 0 ]]
