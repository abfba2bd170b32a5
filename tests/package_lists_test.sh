#!/usr/bin/env bash
# The Debian package lists name each package once, in the list of its purpose.
set -euo pipefail
lists="$(dirname "${BASH_SOURCE[0]}")/../scripts/debian-packages"
twice="$(sed 's/#.*//; s/[[:space:]]*$//' "$lists"/*.txt | grep -v '^$' | sort | uniq -d)"
[[ -z "$twice" ]] || { echo "named in more than one list: $twice" >&2; exit 1; }
echo "each package named once"
