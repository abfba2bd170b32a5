#!/usr/bin/env bash
# Builds the project and runs every test; where Wine and MinGW-w64 are there, the Windows
# programs too, under Wine (scripts/windows.sh).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
step "run tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    LINUX_PLC2MODBUS="$BUILD_DIR/cli/plc2modbus" bash "$ROOT/scripts/windows.sh"
fi
