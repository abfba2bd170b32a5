#!/usr/bin/env bash
# Builds the window and starts it: only what the window needs is installed and built.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages build
step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" -DBUILD_TESTING=OFF
step "build the window" cmake --build "$BUILD_DIR" --parallel "$JOBS" --target plc-modbus-mapper

# The window needs a display; the command line and the page need none. Without a display,
# say so and where they are, instead of leaving the user with Qt's abort.
no_display() {
    step "build the command line" cmake --build "$BUILD_DIR" --parallel "$JOBS" --target plc2modbus
    cat >&2 <<MESSAGE
The window needs a display, and $1.
Start it from a desktop session (or ssh -X), or use what needs none:
  the command line, built now:  $BUILD_DIR/cli/plc2modbus --help
  the page, for any browser:    scripts/web.sh (writes build-web/web/plc-modbus-mapper.html)
MESSAGE
    exit 1
}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    no_display "neither DISPLAY nor WAYLAND_DISPLAY is set"
fi

# Closing the window and Ctrl+C (SIGINT, status 130) are both ordinary ways to end it.
# The trap keeps this shell from dying of the same SIGINT while the window ends.
trap ':' INT
status=0
"$BUILD_DIR/app/plc-modbus-mapper" || status=$?
if [[ $status -eq 134 && -z "${QT_QPA_PLATFORM:-}" ]]; then
    no_display "${DISPLAY:+DISPLAY=$DISPLAY}${WAYLAND_DISPLAY:+WAYLAND_DISPLAY=$WAYLAND_DISPLAY} could not be opened"
fi
if [[ $status -ne 0 && $status -ne 130 ]]; then
    echo "FAILED: the window ended with status $status" >&2
    exit 1
fi
exit 0
