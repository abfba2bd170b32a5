#!/usr/bin/env bash
# install-npm.sh FOLDER DIR: the npm packages pinned in FOLDER (its package.json and
# package-lock.json, versions and checksums) installed into DIR, without running any
# package's install scripts. Two folders use it: tests/peers/npm, what the tests hold us
# against (Node-RED and its Modbus nodes for the exported flows, Eclipse Tahu's
# sparkplug-payload for the bridge's Sparkplug B), into build/npm-peers; and view/page, what
# the view's page carries inside it (uPlot), into build/view-npm.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$(cd "${1:?a folder with package.json}" && pwd)"
dir="${2:?the folder to install into}"
if ! command -v npm >/dev/null; then
    sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi
mkdir -p "$dir"
if cmp -s "$folder/package-lock.json" "$dir/package-lock.json" && [[ -d "$dir/node_modules" ]]; then
    echo "The npm packages of ${folder#"$root"/} are installed in $dir."
    exit 0
fi
cp "$folder/package.json" "$folder/package-lock.json" "$dir/"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "The npm packages of ${folder#"$root"/} are installed in $dir."
