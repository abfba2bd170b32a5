#!/usr/bin/env bash
# wine-prefix.sh PREFIX: makes a Wine prefix draw the window's faces as Windows does: the
# prompt's SimSun ("宋体") as the Song face Debian has, and Arial's Chinese glyphs from a
# CJK face linked to it, as a Chinese Windows links them.
set -euo pipefail
export WINEPREFIX="$1" WINEDEBUG=-all
# The prefix made whole first, so that its own defaults do not replace what is set here.
wineboot --init
wineserver -w
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
for face in SimSun 宋体; do
    wine reg add "$key\\FontSubstitutes" /v "$face" /d 'Noto Serif CJK SC' /f >/dev/null
done
wine reg add "$key\\FontLink\\SystemLink" /v Arial /t REG_MULTI_SZ \
    /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null
wineserver -w
