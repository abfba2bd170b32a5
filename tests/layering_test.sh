#!/usr/bin/env bash
# Each library includes only the layers it names, no layer includes libmodbus (a peer of
# the tests only), only the command line CLI11, only the import pugixml, only the view
# civetweb, only the window Qt: the layout stays the architecture.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
declare -A may=(
    [convert]="convert"
    [report]="convert protocol report"
    [protocol]="convert protocol"
    [module]="convert module"
    [wire]="convert protocol module wire"
    [capture]="convert protocol capture"
    [history]="convert protocol history"
    [bridge]="convert report protocol export history bridge"
    [mqtt]="convert module mqtt"
    [view]="convert report protocol capture export history bridge module view"
    [form]="convert form"
    [ui]="convert form ui"
    [import]="convert import"
    [export]="convert report protocol export"
    [cli]="convert report protocol wire capture history bridge mqtt view import export cli"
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
    ['<openssl/']="wire"
    ['<nlohmann/']="bridge view"
    ['<civetweb.h>']="view"
    ['<sqlite3.h>']="history"
    ['<google/protobuf']="bridge"
    # Sockets are the wire's: a pure layer never needs one (addresses are written by hand).
    ['<sys/socket.h>']="wire"
    ['<arpa/inet.h>']="wire"
    ['<netinet/']="wire"
    ['<netdb.h>']="wire"
    ['<winsock2.h>']="wire"
    ['<ws2tcpip.h>']="wire"
)
status=0
for layer in "${!may[@]}"; do
    [[ -d "$root/$layer" ]] || continue
    # Every source of the layer, in its subfolders too.
    mapfile -t sources < <(find "$root/$layer" -name '*.h' -o -name '*.cpp' -o -name '*.c')
    [[ ${#sources[@]} -gt 0 ]] || continue
    while IFS= read -r line; do
        file="${line%%:*}"
        path="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
        # A path that climbs (../x/y.h) is resolved against the file's own folder.
        if [[ "$path" == *../* ]]; then
            path="$(realpath -m --relative-to="$root" "$(dirname "$file")/$path")"
        fi
        included="${path%%/*}"
        if [[ "$path" == */* && " ${may[$layer]} " != *" $included "* ]]; then
            echo "$file includes $path, which $layer/ may not" >&2
            status=1
        fi
    done < <(grep -Hn '#include "' "${sources[@]}" 2>/dev/null || true)
    for header in "${!toolkit[@]}"; do
        if [[ " ${toolkit[$header]} " != *" $layer "* ]] &&
            grep -Hn "#include $header" "${sources[@]}" 2>/dev/null; then
            echo "$layer/ includes $header, which only ${toolkit[$header]}/ may" >&2
            status=1
        fi
    done
done
[[ $status -eq 0 ]] && echo "every layer includes only what it may"
exit $status
