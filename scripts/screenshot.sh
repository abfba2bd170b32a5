#!/usr/bin/env bash
# Renders the window offscreen, with the project's fonts, to docs/screenshot.png.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
mkdir -p "$ROOT/docs"
step "render the window" env QT_QPA_PLATFORM=offscreen SCREENSHOT_PNG="$ROOT/docs/screenshot.png" \
    "$BUILD_DIR/tests/main_window_test" renderedColours
echo "Wrote $ROOT/docs/screenshot.png"
