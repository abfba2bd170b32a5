#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs to list the
# program in its menu: the executable, a valid desktop entry and the icon in hicolor.
set -euo pipefail
build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/plc-modbus-mapper \
            share/applications/plc-modbus-mapper.desktop \
            share/icons/hicolor/48x48/apps/plc-modbus-mapper.png; do
    [[ -e "$prefix/$file" ]] || { echo "FAIL: $file was not installed" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/plc-modbus-mapper.desktop"
grep -qx 'Name\[zh_CN\]=PLC与Modbus地址映射' "$prefix/share/applications/plc-modbus-mapper.desktop"
# The installed plc2modbus finds its TLS module where it was installed: a refused
# connection, not a missing module.
if [[ -x "$prefix/bin/plc2modbus" ]]; then
    said="$("$prefix/bin/plc2modbus" read --timeout 200 tls://127.0.0.1:1 %QW0 2>&1 || true)"
    grep -q "Connection refused" <<<"$said" || { echo "FAIL: TLS from the install: $said" >&2; exit 1; }
fi
echo "installed and valid"
