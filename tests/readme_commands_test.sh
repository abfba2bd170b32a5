#!/usr/bin/env bash
# Every script the README tells a user to run as a command can be run so: it exists and is
# executable.
set -euo pipefail
root="$(dirname "${BASH_SOURCE[0]}")/.."
status=0
for script in $(grep -oE '^scripts/[A-Za-z0-9_-]+\.(sh|py)' "$root/README.md" | sort -u); do
    if [[ ! -x "$root/$script" ]]; then
        echo "$script is named in the README as a command but is not executable" >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "every script the README runs is executable"
exit $status
