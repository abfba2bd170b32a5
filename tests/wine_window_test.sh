#!/usr/bin/env bash
# wine_window_test.sh WINE TEST.EXE WINDOW.EXE: the window test in a Wine prefix and an X
# server of its own, so that no other program of the prefix holds its desktop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
bash "$root/scripts/wine-prefix.sh" "$prefix" 2>/dev/null
WINEPREFIX="$prefix" WINEDEBUG=-all bash "$root/scripts/with-xvfb.sh" "$1" "$2" "$3"
