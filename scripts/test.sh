#!/usr/bin/env bash
# Builds the project and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
step "run tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"
