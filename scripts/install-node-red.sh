#!/usr/bin/env bash
# Installs Node-RED and its Modbus nodes, the consumer the exported flows are tested
# against, into DIR (default build/node-red) from the pinned versions and checksums of
# tests/peers/node-red, without running any package's install scripts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/node-red}"
peer="$root/tests/peers/node-red"
if ! command -v npm >/dev/null; then
    sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi
mkdir -p "$dir"
if cmp -s "$peer/package-lock.json" "$dir/package-lock.json" && [[ -d "$dir/node_modules/node-red" ]]; then
    echo "Node-RED is installed in $dir."
    exit 0
fi
cp "$peer/package.json" "$peer/package-lock.json" "$dir/"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "Node-RED installed in $dir."
