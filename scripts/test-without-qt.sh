#!/usr/bin/env bash
# plc2modbus and the libraries below it configure, build and pass their tests on a machine
# without Qt: Qt is hidden from CMake, and the window is left out.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR="${BUILD_DIR_WITHOUT_QT:-$ROOT/build-without-qt}"
install_packages build tests web
install_view_page
step "configure without Qt" cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
if grep -q '^PLC_BUILD_GUI:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
    echo "FAILED: the window is built though Qt is hidden" >&2
    exit 1
fi
step "build without Qt" cmake --build "$BUILD_DIR" --parallel "$JOBS"
step "run tests without Qt" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" \
    --exclude-regex 'web_test|portable_test'
