#!/usr/bin/env bash
# The map plc2modbus check draws is valid SVG 1.1, for the fixture and for a list with
# text that must be escaped.
# Usage: svg_valid_test.sh PLC2MODBUS WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dtd=/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-SVG11-20110816/svg11.dtd
mkdir -p "$2"
"$1" check --svg "$2/fixture.svg" "$root/tests/fixtures/check_tags.txt" > /dev/null || true
printf '%%QW0\t<b>"&"</b> \xff\n%%Q<W\x01\xc3\n\xef\xbb\xbf%%MW1\n' | "$1" check --svg "$2/awkward.svg" > /dev/null || true
xmllint --noout --dtdvalid "$dtd" "$2/fixture.svg" "$2/awkward.svg"
echo "both maps are valid SVG 1.1"
