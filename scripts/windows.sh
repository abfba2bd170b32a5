#!/usr/bin/env bash
# Builds the Windows programs on Debian with MinGW-w64 into BUILD_DIR (default
# build-windows/) and runs their tests under Wine, in a Wine prefix of their own.
BUILD_DIR="${BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-windows}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages build tests windows
step "build libmodbus, pugixml and CLI11 for Windows from Debian's sources" \
    bash "$ROOT/scripts/windows-deps.sh" "$BUILD_DIR/deps"
# The Linux plc2modbus the Windows one is tested against: the quick start's, or one built here.
linux="$ROOT/build/cli/plc2modbus"
if [[ ! -x "$linux" ]]; then
    step "configure plc2modbus for Linux" cmake -S "$ROOT" -B "$BUILD_DIR/linux" -DPLC_BUILD_GUI=OFF \
        -DBUILD_TESTING=OFF -DPLC_BUILD_BENCH=OFF
    step "build plc2modbus for Linux" cmake --build "$BUILD_DIR/linux" --parallel "$JOBS" --target plc2modbus
    linux="$BUILD_DIR/linux/cli/plc2modbus"
fi
step "configure for Windows" cmake -S "$ROOT" -B "$BUILD_DIR" -DPLC_LINUX_PLC2MODBUS="$linux" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DPLC_WINDOWS_DEPS="$BUILD_DIR/deps" -DPLC_BUILD_CLI=ON
step "build for Windows" cmake --build "$BUILD_DIR" --parallel "$JOBS"
prefix="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
step "prepare the Wine prefix" bash "$ROOT/scripts/wine-prefix.sh" "$prefix"
step "run the tests under Wine" env WINEPREFIX="$prefix" WINEDEBUG=-all \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"
