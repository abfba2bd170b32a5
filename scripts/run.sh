#!/usr/bin/env bash
# Builds the project and starts the window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
step "start the window" "$BUILD_DIR/app/plc-modbus-mapper"
