#!/usr/bin/env bash
# What panelhost writes, among a user's own files: no output over an input
# (by any spelling or link), through a symbolic link, onto a Windows device
# name, outside the folder asked for (a resource name holding a path), or
# over a world file that is not panelhost's. Each refusal is one line and
# exit 2, and leaves every file as it was.
#
#   output_files_test.sh WINE PANELHOST_EXE GAUGES_DIR NAMED_SOUND_MODULE WORK_DIR
set -uo pipefail
wine=$1 exe=$2 gauges=$3 named_sound=$4 work=$5
rm -rf "$work" && mkdir -p "$work/user"
cd "$work/user"
cp "$gauges"/climbtape.gau "$gauges"/viewtoggle.gau .
echo "the user's own picture" > mine.png
echo "the user's own sound" > mine.wav
echo "the user's notes" > notes.txt
"$wine" "$exe" render climbtape.gau --out background.png > /dev/null 2>&1
sums() { find "$work/user" -type f ! -name 'out*' -print0 | sort -z | xargs -0 sha256sum; }

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# refused WHAT TEXT ARGS...: exit 2, one line on stderr holding TEXT, and no
# file of the user's changed.
refused() {
    local what=$1 text=$2
    shift 2
    local before after
    before=$(sums)
    "$wine" "$exe" "$@" > "$work/out.txt" 2> "$work/err.txt"
    local rc=$?
    after=$(sums)
    local err
    err=$(tr -d '\r' < "$work/err.txt")
    if [[ $rc != 2 || $(wc -l < "$work/err.txt") != 1 || $err != *"$text"* ]]; then
        fail "$what: exit $rc: $err"
    elif [[ $before != "$after" ]]; then
        fail "$what: a file of the user's changed"
    else
        echo "$what: $err"
    fi
}

ln -f background.png background-hardlink.png
mkdir -p sub/deeper && ln -f background.png sub/deeper/background-hardlink.png
ln -sf climbtape.gau module-link.png
refused "the background as --out" "background.png: is an input of this command" \
    render climbtape.gau --background background.png --out background.png
refused "the background by another spelling" "is an input of this command" \
    render climbtape.gau --background background.png --out ./sub/../background.png
refused "a hard link to the background" "is an input of this command" \
    render climbtape.gau --background background.png --out background-hardlink.png
refused "a hard link to the background in another folder" "is an input of this command" \
    render climbtape.gau --background sub/deeper/background-hardlink.png --out background.png
refused "a link to the module" "is an input of this command" \
    render climbtape.gau --out module-link.png
for device in nul.png NUL.png con.png com1.png LPT9.png "aux.x.png" "prn .png"; do
    refused "--out $device" "a Windows device name" render climbtape.gau --out "$device"
done
mkdir -p folder.png
refused "--out a folder by name" "folder.png: a folder" render climbtape.gau --out folder.png
rmdir folder.png
refused "a world file that is the user's" "notes.txt: not a world file of panelhost's" \
    run climbtape.gau --world-file notes.txt

# A symbolic link at an output is replaced by the file, never written through.
ln -sf mine.png link.png
before=$(sha256sum mine.png)
"$wine" "$exe" render climbtape.gau --out link.png > /dev/null 2>&1 || fail "render --out link.png"
[[ ! -L link.png && -s link.png && $(sha256sum mine.png) == "$before" ]] ||
    fail "render wrote through the link link.png"
mkdir -p previews sounds
ln -sf ../mine.png previews/climbtape_sheet.png
ln -sf ../mine.wav sounds/viewtoggle_3001.wav
before=$(sha256sum mine.png mine.wav)
"$wine" "$exe" preview --quiet climbtape.gau --out previews > /dev/null 2>&1 || fail "preview"
"$wine" "$exe" sounds viewtoggle.gau --out sounds > /dev/null 2>&1 || fail "sounds"
[[ ! -L previews/climbtape_sheet.png && ! -L sounds/viewtoggle_3001.wav ]] ||
    fail "preview or sounds left a link in place of its file"
[[ $(sha256sum mine.png mine.wav) == "$before" ]] || fail "preview or sounds wrote through a link"
ls ./*.part previews/*.part sounds/*.part 2> /dev/null && fail "a .part file was left behind"

# A resource name holding a path stays a name, inside --out.
python3 - "$named_sound" "$work/user/evil.gau" << 'EOF'
import sys
data = open(sys.argv[1], "rb").read()
name = "SOUNDNAMEPLACEHOLDER".encode("utf-16-le")
path = "..\\..\\..\\NOTES.TXT__".encode("utf-16-le")
assert data.count(name) == 1 and len(path) == len(name)
open(sys.argv[2], "wb").write(data.replace(name, path))
EOF
mkdir -p deep/er
before=$(sums)
"$wine" "$exe" sounds evil.gau --out deep/er > "$work/out.txt" 2>&1 || fail "sounds of evil.gau"
after=$(sums)
written=$(find deep/er -type f)
[[ $(wc -l <<< "$written") == 1 && $written == deep/er/evil_* ]] ||
    fail "sounds of a resource named with a path wrote: $(find "$work/user" -newer evil.gau -type f)"
[[ $(grep -v "deep/er/" <<< "$after") == $(grep -v "deep/er/" <<< "$before") ]] ||
    fail "sounds of a resource named with a path changed a file outside --out"
echo "a path in a resource name: $(tr -d '\r' < "$work/out.txt")"

[[ $failures == 0 ]]
