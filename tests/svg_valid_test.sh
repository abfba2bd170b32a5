#!/usr/bin/env bash
# The map plc2modbus check draws is valid SVG 1.1, for the fixture and for lists with
# text that must be escaped or replaced.
# Usage: svg_valid_test.sh PLC2MODBUS WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dtd=/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-SVG11-20110816/svg11.dtd
mkdir -p "$2"
"$1" check --svg "$2/fixture.svg" "$root/tests/fixtures/check_tags.txt" > /dev/null || true
printf '%%QW0\t<b>"&"</b> \xff\n%%Q<W\x01\xc3\n\xef\xbb\xbf%%MW1\n' | "$1" check --svg "$2/awkward.svg" > /dev/null || true
# Characters XML forbids or discourages in an address and a name: U+FFFF, U+FFFE, U+FDD0,
# U+1FFFF, a C1 control (U+0085), DEL.
printf '%%QW0\xef\xbf\xbf\t\xef\xbf\xbe\n%%MW\xef\xb7\x90\t\xf0\x9f\xbf\xbf\n%%IX\xc2\x85\x7f\n' |
    "$1" check --svg "$2/nonchars.svg" > /dev/null || true
xmllint --noout --dtdvalid "$dtd" "$2/fixture.svg" "$2/awkward.svg" "$2/nonchars.svg"
echo "every map is valid SVG 1.1"
