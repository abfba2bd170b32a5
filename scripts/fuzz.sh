#!/usr/bin/env bash
# Fuzzes the conversion, the simulated PLC's request handling, the check of a device's
# answers, the frame codecs, the readers of PLC programs and spreadsheets, the sniffers and
# a bridge's set payloads, each for a bounded time (FUZZ_SECONDS, default 60) in the
# sanitized clang build; a broken invariant or a sanitizer report fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR="$SANITIZED_BUILD_DIR"
install_packages build tests web
if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing: no fuzz run"
    exit 0
fi
step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" "${SANITIZED_CMAKE_ARGS[@]}"
step "build the fuzz targets" cmake --build "$BUILD_DIR" --parallel "$JOBS" \
    --target convert_fuzz serve_fuzz answer_fuzz frames_fuzz import_fuzz capture_fuzz bridge_fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# fuzz TARGET WHAT: new inputs go to a scratch folder; the committed seeds stay as they are.
fuzz() {
    mkdir -p "$scratch/$1"
    step "fuzz $2 for ${FUZZ_SECONDS:-60} s" "$BUILD_DIR/fuzz/$1_fuzz" \
        -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
        "$scratch/$1" "$ROOT/fuzz/$1_corpus"
}
fuzz convert "the conversion and the check of a tag list"
fuzz serve "the simulated PLC's request handling"
fuzz answer "the check of a device's answers"
fuzz frames "the MBAP, RTU and ASCII frame codecs"
fuzz import "the readers of Structured Text, spreadsheets and PLCopen XML"
fuzz capture "the sniffers: packets, TCP streams put back in order, serial taps"
fuzz bridge "a bridge's reading of the payloads of set topics"
