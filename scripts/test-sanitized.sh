#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer (clang) in its
# own folder and runs every test there; a leak or an undefined operation fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR="$SANITIZED_BUILD_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

configure_and_build "${SANITIZED_CMAKE_ARGS[@]}"
step "run tests with sanitizers" ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS"
