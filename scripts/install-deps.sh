#!/usr/bin/env bash
# Installs the Debian packages of the given purposes (build, tests, packaging: the lists
# in scripts/debian-packages/) that are not installed yet.
set -euo pipefail

lists="$(dirname "${BASH_SOURCE[0]}")/debian-packages"
[[ $# -gt 0 ]] || { echo "usage: install-deps.sh PURPOSE..." >&2; exit 2; }
missing=()
for purpose in "$@"; do
    [[ -f "$lists/$purpose.txt" ]] || { echo "no package list for '$purpose'" >&2; exit 2; }
    while read -r pkg; do
        [[ -z "$pkg" ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qE 'install ok (installed|triggers-pending|triggers-awaited)'; then
            missing+=("$pkg")
        fi
    done < <(sed 's/#.*//; s/[[:space:]]*$//' "$lists/$purpose.txt")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "All Debian packages for $* are installed."
    exit 0
fi

sudo=()
[[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
