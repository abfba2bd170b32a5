#!/usr/bin/env bash
# Installs the npm packages the tests hold us against (Node-RED and its Modbus nodes for the
# exported flows, Eclipse Tahu's sparkplug-payload for the bridge's Sparkplug B) into DIR
# (default build/npm-peers) from the pinned versions and checksums of tests/peers/npm,
# without running any package's install scripts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/npm-peers}"
peer="$root/tests/peers/npm"
if ! command -v npm >/dev/null; then
    sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi
mkdir -p "$dir"
if cmp -s "$peer/package-lock.json" "$dir/package-lock.json" && [[ -d "$dir/node_modules/node-red" ]]; then
    echo "The npm peers are installed in $dir."
    exit 0
fi
cp "$peer/package.json" "$peer/package-lock.json" "$dir/"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "The npm peers are installed in $dir."
