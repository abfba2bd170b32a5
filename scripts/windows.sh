#!/usr/bin/env bash
# Builds the Windows programs on Debian with MinGW-w64 into a folder of their own,
# WINDOWS_BUILD_DIR (default build-windows/, never the Linux build's BUILD_DIR), runs
# their tests under Wine, in Wine prefixes of their own, and makes the portable zip and
# the installer:
#   WINDOWS_BUILD_DIR/plc-modbus-mapper-VERSION-windows-x64.zip
#   WINDOWS_BUILD_DIR/plc-modbus-mapper-VERSION-setup.exe
# The Windows plc2modbus is tested against a Linux one: LINUX_PLC2MODBUS, or the quick
# start's, or one built here.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BUILD_DIR="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
install_packages build tests windows
step "build pugixml, OpenSSL, SQLite, civetweb and the headers for Windows from Debian's sources" \
    bash "$ROOT/scripts/windows-deps.sh" "$BUILD_DIR/deps"
install_view_page  # uPlot, carried in the view's page
linux="${LINUX_PLC2MODBUS:-$ROOT/build/cli/plc2modbus}"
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

# The files the zip and the installer carry.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
page="$ROOT/build/web-page/web/plc-modbus-mapper.html"
if [[ ! -f "$page" ]]; then
    step "build the page" env BUILD_DIR="$BUILD_DIR/web-page" bash "$ROOT/scripts/web.sh"
    page="$BUILD_DIR/web-page/web/plc-modbus-mapper.html"
fi
stage="$BUILD_DIR/stage/plc-modbus-mapper-$version-windows-x64"
rm -rf "$BUILD_DIR/stage"
mkdir -p "$stage/licences"
for program in plc-modbus-mapper plc2modbus; do
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$BUILD_DIR/bin/$program.exe"
done
cp "$page" "$ROOT/README.md" "$ROOT/LICENSE" \
    "$ROOT/packaging/windows/NOTICES.txt" "$stage/"
cp "$BUILD_DIR/deps/licences/"*.txt "$stage/licences/"
cp "$BUILD_DIR/view-npm/node_modules/uplot/LICENSE" "$stage/licences/uplot.txt"
zip="$BUILD_DIR/plc-modbus-mapper-$version-windows-x64.zip"
rm -f "$zip"
step "make the portable zip" bash -c "cd '$BUILD_DIR/stage' && zip -q -r '$zip' '$(basename "$stage")'"
cp "$ROOT/app/plc-modbus-mapper.ico" "$stage/"  # the installer's own icon
setup="$BUILD_DIR/plc-modbus-mapper-$version-setup.exe"
step "make the installer" makensis -V2 -DVERSION="$version" -DFILES="$stage" \
    -DOUTFILE="$setup" "$ROOT/packaging/windows/installer.nsi"
step "test the installer under Wine" bash "$ROOT/tests/windows_installer_test.sh" "$setup"
echo "Built $zip and $setup"
