#!/usr/bin/env bash
# scripts/run.sh on a machine without a display says so, and where the command line and
# the page are, instead of ending in Qt's abort. Its builds are stubbed: only what it says
# is checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/app"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
printf '#!/bin/sh\necho "qt.qpa.xcb: could not connect to display" >&2\nexit 134\n' \
    > "$work/build/app/plc-modbus-mapper"
chmod +x "$work/bin/cmake" "$work/build/app/plc-modbus-mapper"
status=0
check() {  # check LABEL EXPECTED-TEXT ENV...
    local label="$1" expected="$2" said rc=0
    shift 2
    said="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH" \
        BUILD_DIR="$work/build" "$@" bash "$root/scripts/run.sh" 2>&1)" || rc=$?
    if [[ $rc -ne 1 || "$said" != *"$expected"* || "$said" != *"$work/build/cli/plc2modbus --help"* ||
        "$said" != *"scripts/web.sh"* || "$said" == *"FAILED"* ]]; then
        echo "$label: status $rc, said:" >&2
        echo "$said" >&2
        status=1
    fi
}
check "no display" "The window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set."
check "a display that cannot be opened" "DISPLAY=:77 could not be opened" DISPLAY=:77
[[ $status -eq 0 ]] && echo "without a display, run.sh says where the command line and the page are"
exit $status
