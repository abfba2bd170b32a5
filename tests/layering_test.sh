#!/usr/bin/env bash
# Each library includes only the layers it names, no layer includes libmodbus (a peer of
# the tests only), only the command line CLI11, only the import pugixml, only the window
# Qt: the layout stays the architecture.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
declare -A may=(
    [convert]="convert"
    [report]="convert protocol report"
    [protocol]="convert protocol"
    [wire]="convert protocol wire"
    [capture]="convert protocol capture"
    [bridge]="convert report protocol export bridge"
    [mqtt]="convert wire mqtt"
    [form]="convert form"
    [ui]="convert form ui"
    [import]="convert import"
    [export]="convert report protocol export"
    [cli]="convert report protocol wire capture bridge mqtt import export cli"
    [web]="convert report form web"
    [app]="ui app"
    [win32]="convert form win32"
)
declare -A toolkit=(  # system headers only one layer may use
    ['<modbus.h>']="tests"  # the peers' own: no layer of the program
    ['<pcap']="wire"
    ['<mosquitto.h>']="mqtt"
    ['<toml++']="bridge"
    ['<CLI/']="cli"
    ['<pugixml']="import"
    ['<Q']="ui app"
)
status=0
for layer in "${!may[@]}"; do
    [[ -d "$root/$layer" ]] || continue
    while IFS= read -r line; do
        file="${line%%:*}"
        included="$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")"
        if [[ " ${may[$layer]} " != *" $included "* ]]; then
            echo "$file includes $included/, which $layer/ may not" >&2
            status=1
        fi
    done < <(grep -Hn '#include "[a-z_]*/' "$root/$layer"/*.{h,cpp} 2>/dev/null || true)
    for header in "${!toolkit[@]}"; do
        if [[ " ${toolkit[$header]} " != *" $layer "* ]] &&
            grep -Hn "#include $header" "$root/$layer"/*.{h,cpp} 2>/dev/null; then
            echo "$layer/ includes $header, which only ${toolkit[$header]}/ may" >&2
            status=1
        fi
    done
done
[[ $status -eq 0 ]] && echo "every layer includes only what it may"
exit $status
