# What the benchmarks of check share: the program, a scratch folder, and the generated lists.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# short_list N: N short lines (words, bits, many of them overlapping), a name on some.
short_list() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) {
        r = i % 5
        if (r == 0) print "%MW" (i % 40000) * 2 "\ttag " i
        else if (r == 1) print "%QX" (i % 1792) "." (i % 8) "\ttag " i
        else if (r == 2) print "%IW" (i % 60000) * 2
        else if (r == 3) print "%QW" (i % 30000) * 2
        else print "%IX" (i % 8192) "." (i % 8)
    } }'
}

# named_list N: N lines with a name and a comment each, a typed one among every four.
named_list() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) {
        r = i % 4
        if (r == 0) printf "%%MW%d\tPump%07d\tflow l/min\n", (i % 40000) * 2, i
        else if (r == 1) printf "%%QX%d.%d\tValve%07d\topen\n", i % 1792, i % 8, i
        else if (r == 2) printf "%%IW%d\tLevel%07d\tmm tank\n", (i % 60000) * 2, i
        else printf "%%MD%d:f32\tSetp%07d\tbar set\n", (i % 20000) * 4, i
    } }'
}
