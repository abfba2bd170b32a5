#!/usr/bin/env bash
# with-xvfb.sh COMMAND...: runs COMMAND in a new Xvfb server with DISPLAY set. The server
# picks a display no other server holds and tells which (-displayfd), so that two suites
# starting at the same moment never race for one.
#
# A display it names can still refuse clients (seen in CI: the window could not connect to
# the display Xvfb had just named). So each display is probed with a real client first; a
# server that fails the probe is kept running, so that the next one picks another number,
# and all of them are stopped at the end. When the command fails because its server ended,
# the server's log says why.
#
# -noreset: an X server resets itself when its last client leaves, and the probe is its
# first client; a command that connected during that reset found no server ("could not
# connect to display"), or lost it ("X connection broken"), as the accessibility test did
# once in CI.
set -euo pipefail
work="$(mktemp -d)"
servers=()
trap 'kill "${servers[@]}" 2>/dev/null; wait "${servers[@]}" 2>/dev/null; rm -rf "$work"' EXIT

for attempt in 1 2 3 4 5; do
    mkfifo "$work/display$attempt"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$work/display$attempt" >"$work/xvfb$attempt.log" 2>&1 &
    servers+=($!)
    if ! read -r -t 30 number <"$work/display$attempt"; then
        echo "with-xvfb.sh: Xvfb did not start:" >&2
        cat "$work/xvfb$attempt.log" >&2
        exit 1
    fi
    if xdpyinfo -display ":$number" >/dev/null 2>"$work/probe$attempt.log"; then
        export DISPLAY=":$number"
        status=0
        "$@" || status=$?
        if ((status != 0)) && ! kill -0 "${servers[-1]}" 2>/dev/null; then
            echo "with-xvfb.sh: the server of :$number ended while the command ran:" >&2
            cat "$work/xvfb$attempt.log" >&2
        fi
        exit "$status"
    fi
    echo "with-xvfb.sh: display :$number answers no client; trying another" >&2
    cat "$work/probe$attempt.log" >&2
done
echo "with-xvfb.sh: no usable display after $attempt servers" >&2
exit 1
