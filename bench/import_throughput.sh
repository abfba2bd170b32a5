#!/usr/bin/env bash
# plc2modbus import --check of a generated PLCopen XML project of 100,000 located
# variables in three scopes (words of every width, bits), each inside its area, best of three, its
# peak memory against the file's size; and import alone, then check alone, for the parts.
# Then the shapes where a small input once cost far more than its size, each with its time,
# its peak memory and that memory against the input's size; a shape still running after
# SHAPE_SECONDS (default 60) is stopped and shown as such.
# Usage: bench/import_throughput.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
awk 'function variable(name, address, type) {
    print "            <variable name=\"" name "\" address=\"" address "\">"
    print "              <type><" type "/></type>"
    print "              <documentation><xhtml:p>variable " name "</xhtml:p></documentation>"
    print "            </variable>"
}
BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    print "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\" xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">"
    print "  <types><pous>"
    for (p = 0; p < 2; p++) {
        print "    <pou name=\"Pou" p "\" pouType=\"program\"><interface><localVars>"
        for (i = 0; i < 40000; i++) {
            n = p * 40000 + i; r = n % 5
            if (r == 0) variable("v" n, "%MW" (n % 12000) * 8, "REAL")
            else if (r == 1) variable("v" n, "%QX" (n % 1792) "." (n % 8), "BOOL")
            else if (r == 2) variable("v" n, "%IW" (n % 30000) * 4, "DINT")
            else if (r == 3) variable("v" n, "%QW" (n % 3500) * 8, "LREAL")
            else variable("v" n, "%IX" (n % 8192) "." (n % 8), "BOOL")
        }
        print "    </localVars></interface></pou>"
    }
    print "  </pous></types>"
    print "  <instances><configurations><configuration name=\"Config0\"><resource name=\"Res0\"><globalVars>"
    for (i = 0; i < 20000; i++) variable("g" i, "%MW" (50000 + i * 2), "INT")
    print "  </globalVars></resource></configuration></configurations></instances>"
    print "</project>"
}' > "$work/project.xml"
size=$(stat -c %s "$work/project.xml")
best() {  # best() LABEL COMMAND...: best of three seconds, and the peak RSS of the last
    local label="$1" best=""
    shift
    for run in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> /dev/null || true
        read -r seconds kib < <(tail -n 1 "$work/time")
        [[ -z "$best" || $(echo "$seconds < $best" | bc) -eq 1 ]] && best=$seconds
    done
    echo "$label: $best s (best of 3), peak RSS $kib KiB, $(wc -l < "$work/out") lines"
}
echo "project.xml: 100000 variables, $((size / 1024)) KiB"
best "import --check" "$program" import --check "$work/project.xml"
best "import" "$program" import "$work/project.xml"
"$program" import "$work/project.xml" > "$work/tags.txt" 2> /dev/null || true
best "check of the imported list" "$program" check "$work/tags.txt"

shape() {  # shape() LABEL FILE [OPTIONS...]: one run of import on a generated input
    local label="$1" file="$2" size seconds kib status
    shift 2
    size=$(stat -c %s "$file")
    status=0
    /usr/bin/time -f "%e %M" -o "$work/time" timeout "${SHAPE_SECONDS:-60}" \
        "$program" import "$@" "$file" > /dev/null 2>&1 || status=$?
    read -r seconds kib < <(tail -n 1 "$work/time")
    local verdict=""
    [[ $status -eq 124 ]] && verdict=" (stopped after ${SHAPE_SECONDS:-60} s)"
    echo "$label: $((size / 1024)) KiB in $seconds s$verdict, peak RSS $kib KiB," \
        "$(echo "scale=1; $kib * 1024 / $size" | bc)x the input"
}
python3 - "$work" <<'PYTHON'
import sys
work = sys.argv[1]
def write(name, text):
    with open(f"{work}/{name}", "w") as f:
        f.write(text)
ns = "http://www.plcopen.org/xml/tc6_0201"
write("nested.xml", f'<project xmlns="{ns}">' + '<pou name="P">' * 100000 +
      '<variable name="v" address="%MW0"><type><INT/></type></variable>' +
      "</pou>" * 100000 + "</project>")
write("nested-variables.xml", f'<project xmlns="{ns}">' +
      '<pou name="P"><variable name="v" address="%MW0"><type><INT/></type></variable>' * 20000 +
      "</pou>" * 20000 + "</project>")
write("programs.st", "VAR END_VAR\n" + "".join(f"PROGRAM Pump_{i:06d}\n" for i in range(300000)))
write("scopes.st", "".join(f"PROGRAM P{i} VAR v AT %MW{2 * (i % 1000)} : INT; END_VAR\n"
                           for i in range(40000)))
write("nested.st", "PROGRAM P\nVAR v AT %MW0 : INT; END_VAR\n" * 40000)
write("semicolons.st", "VAR\n" + ";" * (50 << 20) + "\nEND_VAR\n")
write("rows.csv", "name,address\n" + "v,%MW0\n" * ((50 << 20) // 7))
write("repeated.st", "".join(f"PROGRAM P{i} VAR Pump AT %MW{2 * (i % 8000)} : INT; END_VAR "
                             "END_PROGRAM\n" for i in range(50000)))
PYTHON
echo "shapes:"
shape "100,000 nested pou, one variable" "$work/nested.xml"
shape "20,000 nested pou, a variable in each" "$work/nested-variables.xml"
shape "300,000 PROGRAM lines" "$work/programs.st"
shape "40,000 programs with a variable each" "$work/scopes.st"
shape "40,000 nested programs with a variable each" "$work/nested.st"
shape "50 MiB of ;" "$work/semicolons.st"
shape "50 MiB of CSV rows" "$work/rows.csv"
shape "50,000 programs each declaring Pump" "$work/repeated.st"
