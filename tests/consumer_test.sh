#!/usr/bin/env bash
# Another project uses the installed conversion library: a CMake project through
# find_package(plcmodbus), and a Makefile through pkg-config plcmodbus-convert.
# Usage: consumer_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/cmake" "$work/make"
cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null

cat >"$work/main.cpp" <<'CPP'
#include <iostream>

#include "convert/convert_address.h"

int main() {
    const plcmodbus::ConversionResult r = plcmodbus::ConvertAddress("%QW0");
    std::cout << r.functionCaption << " " << r.resultText << "\n";
}
CPP
cat >"$work/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
find_package(plcmodbus REQUIRED)
add_executable(consumer ../main.cpp)
target_link_libraries(consumer PRIVATE plcmodbus::convert)
CMAKE
cat >"$work/make/Makefile" <<'MAKE'
consumer: ../main.cpp
	$(CXX) -o $@ $< $(shell pkg-config --cflags --libs plcmodbus-convert)
MAKE

expected="03: HOLDING REGISTER 2049"
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake/build" >/dev/null
[[ "$("$work/cmake/build/consumer")" == "$expected" ]] || { echo "FAIL: the CMake consumer" >&2; exit 1; }

pc="$(dirname "$(find "$work/prefix" -name plcmodbus-convert.pc)")"
PKG_CONFIG_PATH="$pc" make -s -C "$work/make" >/dev/null
[[ "$("$work/make/consumer")" == "$expected" ]] || { echo "FAIL: the pkg-config consumer" >&2; exit 1; }
echo "a CMake and a pkg-config consumer both build against the installed library"
