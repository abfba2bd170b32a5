#!/usr/bin/env bash
# with-xvfb.sh COMMAND...: runs COMMAND in a new Xvfb server with DISPLAY set. The server
# picks a display no other server holds and tells which (-displayfd), so that two suites
# starting at the same moment never race for one.
set -euo pipefail
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
if ! read -r -t 30 number <"$work/display"; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
"$@"
