#!/usr/bin/env bash
# Builds the page with Debian's emscripten: one self-contained file,
# $BUILD_DIR/web/plc-modbus-mapper.html (BUILD_DIR defaults to build-web/).
BUILD_DIR="${BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-web}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages web
# Debian's emscripten needs Debian's acorn, which a node that is not Debian's own finds
# only on NODE_PATH.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Built for size: the page is one file that people mail and carry on USB sticks.
step "configure" emcmake cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_CXX_FLAGS_MINSIZEREL="-Oz -flto -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-Oz -flto"
step "build the page" cmake --build "$BUILD_DIR" --parallel "$JOBS" --target plc-modbus-mapper-page
echo "Wrote $BUILD_DIR/web/plc-modbus-mapper.html ($(stat -c %s "$BUILD_DIR/web/plc-modbus-mapper.html") bytes)"
