#!/usr/bin/env bash
# A part that is not turned off never drops out in silence: with OpenSSL hidden, configure
# fails and names it; turned off, the rest configures. Usage: configure_test.sh SOURCE_DIR
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if cmake -S "$1" -B "$work/hidden" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
    >"$work/hidden.log" 2>&1; then
    echo "configure went on without OpenSSL:" >&2
    grep PLC_BUILD_CLI "$work/hidden/CMakeCache.txt" >&2
    exit 1
fi
grep -q "plc2modbus needs OpenSSL" "$work/hidden.log" || { cat "$work/hidden.log" >&2; exit 1; }
cmake -S "$1" -B "$work/off" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
    -DPLC_BUILD_CLI=OFF >"$work/off.log" 2>&1 || { cat "$work/off.log" >&2; exit 1; }
echo "a missing dependency fails configure, and a part turned off needs none"
