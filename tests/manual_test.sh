#!/usr/bin/env bash
# The committed manual is what the program writes: a command, option or text changed in
# the code and not in docs/manual.md fails here. Usage: manual_test.sh PLC2MODBUS MANUAL
set -euo pipefail
if ! diff -u "$2" <("$1" help --manual); then
    echo "docs/manual.md is not what 'plc2modbus help --manual' writes; write it anew with" >&2
    echo "  plc2modbus help --manual > docs/manual.md" >&2
    exit 1
fi
echo "docs/manual.md is what the program writes"
