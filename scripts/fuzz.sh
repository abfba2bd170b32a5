#!/usr/bin/env bash
# Fuzzes the conversion for a bounded time (FUZZ_SECONDS, default 60) in the sanitized
# clang build; a broken invariant or a sanitizer report fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR="$SANITIZED_BUILD_DIR"
install_packages build tests
if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing: no fuzz run"
    exit 0
fi
step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" "${SANITIZED_CMAKE_ARGS[@]}"
step "build the fuzz target" cmake --build "$BUILD_DIR" --parallel "$JOBS" --target convert_fuzz
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
# New inputs go to a scratch folder; the committed seeds stay as they are.
step "fuzz the conversion for ${FUZZ_SECONDS:-60} s" "$BUILD_DIR/fuzz/convert_fuzz" \
    -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 "$corpus" "$ROOT/fuzz/corpus"
