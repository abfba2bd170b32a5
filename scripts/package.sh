#!/usr/bin/env bash
# Builds the Debian package in build-package/ with Debian's hardening flags, then checks
# it: the files in place, both programs running from an unpacked copy, and Debian's
# validators (desktop-file-validate, appstreamcli, lintian) without errors.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR="${BUILD_DIR_PACKAGE:-$ROOT/build-package}"
install_packages build packaging web
install_view_page
# The page goes into the package and, as a release's download, beside it.
step "build the page" env BUILD_DIR="$BUILD_DIR/web-page" bash "$ROOT/scripts/web.sh"
web_page="$BUILD_DIR/web-page/web/plc-modbus-mapper.html"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPLC_INSTALL_DEVELOPMENT=OFF \
    -DPLC_WEB_PAGE="$web_page"
step "build" cmake --build "$BUILD_DIR" --parallel "$JOBS"
rm -f "$BUILD_DIR"/plc-modbus-mapper_*.deb
step "make the package" cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR"
deb="$(ls "$BUILD_DIR"/plc-modbus-mapper_*.deb)"
cp "$web_page" "$BUILD_DIR/plc-modbus-mapper.html"
echo "Package: $deb"
echo "Page, for a release's downloads: $BUILD_DIR/plc-modbus-mapper.html"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
step "unpack the package" dpkg-deb -x "$deb" "$root"

check_files() {
    local missing=0
    for file in usr/bin/plc-modbus-mapper usr/bin/plc2modbus \
                usr/share/applications/plc-modbus-mapper.desktop \
                usr/share/icons/hicolor/48x48/apps/plc-modbus-mapper.png \
                usr/share/metainfo/org.example.plc_modbus_mapper.metainfo.xml \
                usr/share/man/man1/plc2modbus.1.gz usr/share/man/man1/plc-modbus-mapper.1.gz \
                usr/share/plc-modbus-mapper/plc-modbus-mapper.html \
                usr/share/doc/plc-modbus-mapper/README.md usr/share/doc/plc-modbus-mapper/manual.md \
                usr/share/doc/plc-modbus-mapper/copyright \
                usr/share/doc/plc-modbus-mapper/changelog.gz; do
        [[ -e "$root/$file" ]] || { echo "missing from the package: /$file" >&2; missing=1; }
    done
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || { echo "Depends lacks Qt: $(dpkg-deb -f "$deb" Depends)" >&2; missing=1; }
    [[ -e "$root/usr/lib/systemd/system/plc2modbus-bridge@.service" ]] ||
        { echo "missing from the package: the bridge's service" >&2; missing=1; }
    for module in tls pcap mqtt; do
        find "$root/usr/lib" -path "*/plc2modbus/plc2modbus-$module.so" | grep -q . ||
            { echo "missing from the package: the $module module" >&2; missing=1; }
    done
    dpkg-deb -f "$deb" Depends | grep -q 'libpcap' || { echo "Depends lacks libpcap: $(dpkg-deb -f "$deb" Depends)" >&2; missing=1; }
    # The library for other projects is no part of the program's package.
    if [[ -d "$root/usr/include" ]] || ls "$root"/usr/lib/*/*.a "$root"/usr/lib/*.a >/dev/null 2>&1; then
        echo "development files in the package" >&2
        missing=1
    fi
    return "$missing"
}

run_installed() {
    local out
    out="$("$root/usr/bin/plc2modbus" %IW0)"
    [[ "$out" == $'%IW0\t04: INPUT REGISTER\t1\t0\t300001' ]] || { echo "plc2modbus said: $out" >&2; return 1; }
    "$root/usr/bin/plc2modbus" --version | grep -qx "plc2modbus $(dpkg-deb -f "$deb" Version)"
    # TLS loads its module from the package: a refused connection, not a missing module.
    local tls
    tls="$("$root/usr/bin/plc2modbus" read --timeout 200 tls://127.0.0.1:1 %QW0 2>&1 || true)"
    grep -q "Connection refused" <<<"$tls" || { echo "TLS from the package: $tls" >&2; return 1; }
    # The window runs until it is stopped: a status of 124 means it was still up after 3 s.
    local status=0
    QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/plc-modbus-mapper" || status=$?
    [[ "$status" -eq 124 ]] || { echo "the window ended early with status $status" >&2; return 1; }
    # The manual page is the program's own help, Chinese texts included.
    local page
    page="$(LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/plc2modbus.1.gz" 2>/dev/null)"
    for part in SYNOPSIS OPTIONS COMMANDS "--word-order" Columns: "Exit status:" EXAMPLES "PLC地址不正确！"; do
        grep -qF -- "$part" <<<"$page" || { echo "the manual page lacks '$part'" >&2; return 1; }
    done
}

step "check the files in the package" check_files
step "run the programs from the package" run_installed
step "validate the desktop entry" desktop-file-validate "$root/usr/share/applications/plc-modbus-mapper.desktop"
step "validate the AppStream metadata" appstreamcli validate --no-net --explain \
    "$root/usr/share/metainfo/org.example.plc_modbus_mapper.metainfo.xml"
step "lint the package" lintian --fail-on error --allow-root --info "$deb"

# The Windows zip and installer beside the .deb: those scripts/windows.sh made, or made now.
windows_dir="${BUILD_DIR_WINDOWS:-$ROOT/build-windows}"
if ! ls "$windows_dir"/plc-modbus-mapper-*-setup.exe >/dev/null 2>&1; then
    step "build the Windows files" env WINDOWS_BUILD_DIR="$windows_dir" bash "$ROOT/scripts/windows.sh"
fi
cp "$windows_dir"/plc-modbus-mapper-*-windows-x64.zip "$windows_dir"/plc-modbus-mapper-*-setup.exe "$BUILD_DIR/"
echo "Beside it: $(cd "$BUILD_DIR" && ls plc-modbus-mapper-*-windows-x64.zip plc-modbus-mapper-*-setup.exe | tr '\n' ' ')"
