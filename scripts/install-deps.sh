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

sudo=()
[[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
if [[ ${#missing[@]} -eq 0 ]]; then
    echo "All Debian packages for $* are installed."
else
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    # tshark's package asks whether users outside root may capture: no, without a prompt.
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
        "${sudo[@]}" debconf-set-selections
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run the conversion under a German locale, which writes 2,5 for 2.5.
if [[ " $* " == *" tests "* ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "Generating the de_DE.UTF-8 locale"
    "${sudo[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen
fi
