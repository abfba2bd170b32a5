#!/usr/bin/env bash
# windows_installer_test.sh SETUP.EXE: the installer under Wine, in a prefix of its own,
# once for the current user and once for all users: a silent install with plc2modbus on
# the PATH, the programs run from where it put them, a silent uninstall, and nothing of it
# left behind.
set -euo pipefail
setup="$1"
export WINEPREFIX="$(mktemp -d)" WINEDEBUG=-all
work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$work"' EXIT
fail() { echo "FAILED ($mode): $*" >&2; exit 1; }
listing() { (cd "$WINEPREFIX" && find . -path ./dosdevices -prune -o -print | sort); }
wineboot --init
wineserver -w

for mode in CurrentUser AllUsers; do
    root=HKCU
    [[ "$mode" == AllUsers ]] && root=HKLM
    key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\plc-modbus-mapper"
    listing >"$work/before"
    wine "$setup" /S "/$mode" /PATH
    wineserver -w
    where="$(wine reg query "$key" /v InstallLocation 2>/dev/null | sed -n 's/.*REG_SZ *//p' | tr -d '\r' || true)"
    [[ -n "$where" ]] || fail "no InstallLocation in $key"
    unix="$(winepath -u "$where" | tr -d '\r')"
    for file in plc-modbus-mapper.exe plc2modbus.exe plc-modbus-mapper.html \
        NOTICES.txt licences/pugixml.txt uninstall.exe; do
        [[ -f "$unix/$file" ]] || fail "$file is not installed in $unix"
    done
    row="$(wine "$unix/plc2modbus.exe" %QW0)"
    [[ "$row" == $'%QW0\t03: HOLDING REGISTER\t2049\t2048\t402049' ]] ||
        fail "the installed plc2modbus gave '$row'"
    wine reg query 'HKCU\Environment' /v Path | grep -qF "$where" || fail "plc2modbus is not on the PATH"
    start="$(find "$WINEPREFIX/drive_c" -name 'PLC Modbus Mapper.lnk' | head -n 1)"
    [[ -n "$start" ]] || fail "no Start-menu entry"

    wine "$unix/uninstall.exe" /S "/$mode"
    wineserver -w
    sleep 1
    wineserver -w
    [[ ! -e "$unix" ]] || fail "$unix is left after the uninstall: $(ls -A "$unix")"
    [[ ! -e "$start" ]] || fail "the Start-menu entry is left"
    ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall key is left"
    ! wine reg query 'HKCU\Environment' /v Path 2>/dev/null | grep -qF "$where" ||
        fail "the PATH still names $where"
    # Nothing else of the installer's is left in the prefix: Wine's own files aside, and the
    # user's program folder (AppData/Local/Programs), which a fresh Wine prefix lacks and
    # Windows has anyway.
    listing >"$work/after"
    left="$(comm -13 "$work/before" "$work/after" |
        grep -vE '\.reg$|/temp(/|$)|/Temp(/|$)|/AppData/Local/Programs$' || true)"
    [[ -z "$left" ]] || fail "left behind: $left"
    echo "$mode: installs in $where, runs, uninstalls, and leaves nothing behind"
done
