#!/usr/bin/env bash
# Renders the native window under Wine in an X server of its own to
# docs/windows-screenshot.png, with the prompt shown.
# Builds the Windows programs first (scripts/windows.sh) unless BUILD_DIR has them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-windows}"
[[ -f "$build/bin/plc-modbus-mapper.exe" ]] || WINDOWS_BUILD_DIR="$build" bash "$root/scripts/windows.sh"
shots="$(mktemp -d)"
trap 'WINEPREFIX="$shots/prefix" wineserver -k 2>/dev/null || true; rm -rf "$shots"' EXIT
bash "$root/scripts/wine-prefix.sh" "$shots/prefix"
shoot() {
    WINEPREFIX="$shots/prefix" WINEDEBUG=-all wine "$build/bin/plc-modbus-mapper.exe" &
    sleep 6
    # The form lies at the screen's top left, where Wine puts it without a window manager.
    # The prompt shows for 800 ms of every 1600: of three shots 600 ms apart one has it,
    # and the shot with the prompt has more to draw, so it is the largest file.
    for shot in 1 2 3; do
        import -window root -crop 216x308+0+0 +repage "$shots/$shot.png"
        sleep 0.6
    done
    cp "$(ls -S "$shots"/*.png | head -n 1)" "$root/docs/windows-screenshot.png"
}
export -f shoot
export shots build root
bash "$root/scripts/with-xvfb.sh" bash -c shoot
echo "Wrote $root/docs/windows-screenshot.png"
