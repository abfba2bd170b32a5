#!/usr/bin/env bash
# Renders the window offscreen, with the project's fonts, to docs/screenshot.png, the page
# in headless Chromium to docs/web-screenshot.png, the map of the check's fixture to
# docs/check-map.png, and plc2modbus view of a simulated press to docs/view-screenshot.png.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
mkdir -p "$ROOT/docs"
step "render the window" env QT_QPA_PLATFORM=offscreen SCREENSHOT_PNG="$ROOT/docs/screenshot.png" \
    "$BUILD_DIR/tests/main_window_test" renderedColours
echo "Wrote $ROOT/docs/screenshot.png"
step "build the page" env BUILD_DIR="$BUILD_DIR/web-page" bash "$ROOT/scripts/web.sh"
fixture="$ROOT/tests/fixtures/check_tags.txt"
step "render the page" /usr/bin/python3 "$ROOT/scripts/web_screenshot.py" \
    "$BUILD_DIR/web-page/web/plc-modbus-mapper.html" "$ROOT/docs/web-screenshot.png" "$fixture"
"$BUILD_DIR/cli/plc2modbus" check --svg "$BUILD_DIR/check-map.svg" "$fixture" > /dev/null || true
step "render the map" /usr/bin/python3 "$ROOT/scripts/web_screenshot.py" \
    "$BUILD_DIR/check-map.svg" "$ROOT/docs/check-map.png"
echo "Wrote $ROOT/docs/web-screenshot.png and $ROOT/docs/check-map.png"
step "render the view" /usr/bin/python3 "$ROOT/scripts/view_screenshot.py" \
    "$BUILD_DIR/cli/plc2modbus" "$ROOT/docs/view-screenshot.png"
echo "Wrote $ROOT/docs/view-screenshot.png"
