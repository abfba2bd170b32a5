#!/usr/bin/env bash
# Start-up time (to the window mapped, and to its first frame drawn), resident memory
# and idle CPU of the window, side by side with the floor
# (a plain Qt window of the same size showing the same texts in one QLabel), under Xvfb.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (defaults: build-release, 30)
# Build first: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-release}"
runs="${2:-30}"
idle="${IDLE_SECONDS:-10}"
window="${WINDOW:-$build/app/plc-modbus-mapper}"  # WINDOW: another build of the window, to compare
floor="$build/bench/floor/startup-floor"
timer="$build/bench/map_timer/map-timer"
for program in "$window" "$floor" "$timer"; do
    [[ -x "$program" ]] || { echo "missing $program: build $build first" >&2; exit 1; }
done

if [[ -z "${DISPLAY_READY:-}" ]]; then
    # Once more inside an X server of its own, on a display no one else holds.
    DISPLAY_READY=1 exec bash "$root/scripts/with-xvfb.sh" bash "$0" "$@"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work"

"$timer" "$window" >/dev/null  # warms the file cache and the font cache
"$timer" "$floor" >/dev/null
for i in $(seq "$runs"); do
    # Alternating, so that a slow moment of the machine hits both.
    echo "window $("$timer" "$window")" >>"$work/runs"
    echo "floor $("$timer" "$floor")" >>"$work/runs"
done
echo "window $("$timer" --idle "$idle" "$window")" >"$work/idle"
echo "floor $("$timer" --idle "$idle" "$floor")" >>"$work/idle"

python3 - "$work/runs" "$work/idle" "$runs" <<'PY'
import statistics, sys
def parse(line):
    name, *pairs = line.split()
    return name, {k: float(v) for k, v in (p.split("=") for p in pairs)}
runs = [parse(l) for l in open(sys.argv[1])]
idle = dict(parse(l) for l in open(sys.argv[2]))
w = [r for n, r in runs if n == "window"]
f = [r for n, r in runs if n == "floor"]
med = lambda rows, key: statistics.median(r[key] for r in rows)
ratio = lambda key: statistics.median(a[key] / b[key] for a, b in zip(w, f))
print(f"runs: {sys.argv[3]} of each, alternating")
for key, what in (("startup_ms", "start-up to mapped"), ("first_frame_ms", "start-up to first frame")):
    print(f"{what}, median: window {med(w, key):.1f} ms, floor {med(f, key):.1f} ms, "
          f"pairwise median ratio {ratio(key):.3f}")
print(f"resident memory once shown, median: window {med(w, 'rss_kib'):.0f} KiB, floor {med(f, 'rss_kib'):.0f} KiB, "
      f"ratio {med(w, 'rss_kib') / med(f, 'rss_kib'):.3f}")
print(f"idle CPU over 10 s: window {idle['window']['idle_cpu_percent']:.3f} % of one core (prompt blinking), "
      f"floor {idle['floor']['idle_cpu_percent']:.3f} %")
PY
