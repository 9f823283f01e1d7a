#!/usr/bin/env bash
# hanging_module_test.sh WINE PANELHOST MODULE
# A module that never returns from gauge_update: panelhost gives up after
# its call limit with one line and exit 1.
wine=$1 panelhost=$2 module=$3
err=$("$wine" "$panelhost" --call-limit 0.5 check "$module" 2>&1 >/dev/null)
code=$?
err=${err%$'\r'} # a Windows program ends its lines with CR LF
expected="panelhost: the module's gauge_update did not return within 500 ms"
if [[ $code != 1 || $err != "$expected" ]]; then
    echo "exit $code, stderr: $err" >&2
    exit 1
fi
