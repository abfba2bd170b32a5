#!/usr/bin/env bash
# Builds the window and starts it: only what the window needs is installed and built.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages build
step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" -DBUILD_TESTING=OFF
step "build the window" cmake --build "$BUILD_DIR" --parallel "$JOBS" --target plc-modbus-mapper

# Closing the window and Ctrl+C (SIGINT, status 130) are both ordinary ways to end it.
# The trap keeps this shell from dying of the same SIGINT while the window ends.
trap ':' INT
status=0
"$BUILD_DIR/app/plc-modbus-mapper" || status=$?
if [[ $status -ne 0 && $status -ne 130 ]]; then
    echo "FAILED: the window ended with status $status" >&2
    exit 1
fi
exit 0
