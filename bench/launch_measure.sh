#!/usr/bin/env bash
# Measures the application on a private desktop (Xvfb, openbox, session bus, temporary HOME):
# time from launch to the first paint of the main window, and the resident memory of the native
# process and of WebKit's helper processes once it has settled. A measurement, not a test.
#
# Usage: bench/launch_measure.sh [path/to/orrely] [settle seconds]
set -euo pipefail
bin=${1:-$(dirname "$0")/../build/src/orrely}
settle=${2:-5}
bin=$(readlink -f "$bin")
[[ -x $bin ]] || { echo "no executable at $bin" >&2; exit 2; }

root=$(mktemp -d -t orrely-bench-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/runtime WEBKIT_DISABLE_COMPOSITING_MODE=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 display <&5
export DISPLAY=:$display
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
coproc BUS { exec dbus-daemon --session --nofork --print-address=1 2>/dev/null; }
pids+=("$BUS_PID")
read -r -t 10 DBUS_SESSION_BUS_ADDRESS <&"${BUS[0]}"
export DBUS_SESSION_BUS_ADDRESS
sleep 0.5

now_ms() { date +%s%3N; }

# First paint: the centre pixel of the mapped window changes from the blank background the window
# starts with. Prints the wall-clock time (ms) of the change, or nothing after 10 s.
wait_for_paint() {
  /usr/bin/python3 - "$1" <<'PYEOF'
import sys, time
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
display = GdkX11.X11Display.get_default() or Gdk.Display.get_default()
win = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))
def centre():
    w, h = win.get_width(), win.get_height()
    pb = Gdk.pixbuf_get_from_window(win, w // 2, h // 3, 1, 1)
    return bytes(pb.get_pixels()[:3]) if pb else None
first = centre()
deadline = time.time() + 10
while time.time() < deadline:
    now = centre()
    if now is not None and now != first:
        print(int(time.time() * 1000))
        break
    time.sleep(0.01)
PYEOF
}

start=$(now_ms)
"$bin" >"$root/app.log" 2>&1 &
app=$!
pids+=("$app")

window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1 || true)
  [[ -n $window ]] && break
  sleep 0.02
done
[[ -n $window ]] || { echo "the window never appeared" >&2; cat "$root/app.log" >&2; exit 1; }
mapped=$(now_ms)

painted=$(wait_for_paint "$window" || true)

echo "window mapped after   $((mapped - start)) ms"
if [[ -n $painted ]]; then
  echo "first paint after     $((painted - start)) ms"
else
  echo "first paint           not detected (page looks unchanged since mapping)"
fi

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
sleep 1
ticks_before=$(cpu_ticks "$app")
sleep "$settle"
ticks_after=$(cpu_ticks "$app")
echo "native CPU while idle  $(( (ticks_after - ticks_before) * 1000 / $(getconf CLK_TCK) )) ms over ${settle} s"
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
echo "resident memory after ${settle} s settling:"
printf '  %-24s %8s kB\n' "orrely (native)" "$(rss_kb "$app")"
total=$(rss_kb "$app")
for child in $(pgrep -P "$app" || true); do
  name=$(cat "/proc/$child/comm" 2>/dev/null || echo "?")
  kb=$(rss_kb "$child")
  total=$((total + kb))
  printf '  %-24s %8s kB\n' "$name" "$kb"
done
printf '  %-24s %8s kB\n' "total" "$total"
