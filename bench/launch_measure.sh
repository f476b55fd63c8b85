#!/usr/bin/env bash
# Measures the application on a private desktop (Xvfb, openbox, session bus, temporary HOME), beside
# a bare WebKitGTK 4.1 window showing a one-line page (bench/bare_webview):
# - time from launch to the first paint of the main window, on a first start;
# - on a second start, with one uncategorized activity recorded (so the Home page shows the pulsing
#   dot of "Uncategorized Activities"): the CPU that the application's processes use while nothing
#   happens, per second over IDLE seconds, with its window focused and with another window focused,
#   and the same for the bare window;
# - the memory of each process (PSS and USS, from /proc/PID/smaps_rollup) of both, side by side,
#   with the ratio of the totals.
# A measurement, not a test.
#
# Usage: bench/launch_measure.sh [path/to/orrely] [settle seconds] [path/to/bare_webview]
# Environment: IDLE (seconds of the idle CPU measurement, default 30).
set -euo pipefail
bin=${1:-$(dirname "$0")/../build/src/orrely}
settle=${2:-5}
bare_arg=${3:-$(dirname "$(readlink -f "$bin")")/../bench/bare_webview}
idle=${IDLE:-30}
bin=$(readlink -f "$bin")
[[ -x $bin ]] || { echo "no executable at $bin" >&2; exit 2; }
bare=$(readlink -f "$bare_arg" 2>/dev/null || true)
[[ -n $bare && -x $bare ]] || { echo "no bare_webview at $bare_arg (build the target bare_webview)" >&2; exit 2; }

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

# Starts a program in the background and waits for its visible window; sets `started` (ms),
# `proc` (pid) and `window`.
launch() {
  local log=$1
  shift
  started=$(now_ms)
  "$@" >"$log" 2>&1 &
  proc=$!
  pids+=("$proc")
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --pid "$proc" 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.02
  done
  [[ -n $window ]] || { echo "the window of $1 never appeared" >&2; cat "$log" >&2; exit 1; }
}

stop() {
  kill "$1" 2>/dev/null || true
  while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
}

# A process and all its descendants.
tree_of() {
  local p=$1
  echo "$p"
  for c in $(pgrep -P "$p" || true); do tree_of "$c"; done
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
tree_ticks() {
  local sum=0 t
  for p in $(tree_of "$1"); do
    t=$(cpu_ticks "$p")
    sum=$((sum + t))
  done
  echo "$sum"
}
# CPU time (ms) that a process tree uses per second over `idle` seconds, one decimal.
idle_cpu() {
  local before after
  before=$(tree_ticks "$1")
  sleep "$idle"
  after=$(tree_ticks "$1")
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle" 'BEGIN { printf "%.1f", t * 1000 / hz / s }'
}
# "name pss_kb uss_kb" for each process of a tree.
memory_of() {
  for p in $(tree_of "$1"); do
    awk -v name="$(cat "/proc/$p/comm" 2>/dev/null || echo '?')" '
      /^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { uss += $2 }
      END { print name, pss + 0, uss + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done
}

# First start: an empty database.
launch "$root/app-first.log" "$bin"
mapped=$(now_ms)
painted=$(wait_for_paint "$window" || true)
echo "first start: window mapped after $((mapped - started)) ms"
if [[ -n $painted ]]; then
  echo "first start: first paint after  $((painted - started)) ms"
else
  echo "first start: first paint not detected (page looks unchanged since mapping)"
fi
sleep 1
stop "$proc"

# One uncategorized activity of today, recorded as the tracker stores it.
/usr/bin/python3 - "$XDG_DATA_HOME/net.zennary.Orrely/.sqlite3" <<'PYEOF'
import sqlite3, sys, datetime
con = sqlite3.connect(sys.argv[1], timeout=5)
end = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) - datetime.timedelta(minutes=1)
start = end - datetime.timedelta(minutes=5)
fmt = lambda t: t.strftime("%Y-%m-%d %H:%M:%S+00:00")
with con:
    cur = con.execute("INSERT INTO triggers(title, url, bundle_identifier, executable_name, date_from, date_to) "
                      "VALUES('Untitled notes', NULL, 'org.example.notes', 'Notes', ?, ?)", (fmt(start), fmt(end)))
    con.execute("INSERT INTO uncategorized_triggers(trigger_id) VALUES(?)", (cur.lastrowid,))
con.close()
PYEOF

# Second start, with the window shown and the pulsing dot on the Home page: first with the focus,
# then behind a small window that takes the focus (the application's window stays shown).
launch "$root/app.log" "$bin"
app=$proc
wait_for_paint "$window" >/dev/null || true
sleep "$settle"
app_cpu=$(idle_cpu "$app")
app_memory=$(memory_of "$app")
launch "$root/other.log" /usr/bin/python3 -c '
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="another window")
w.set_default_size(240, 120)
w.connect("destroy", Gtk.main_quit)
w.show_all()
w.present()
Gtk.main()'
other=$proc
sleep 3  # the focus change repaints both windows once
app_background_cpu=$(idle_cpu "$app")
stop "$other"
stop "$app"

launch "$root/bare.log" "$bare" "A bare web view."
wait_for_paint "$window" >/dev/null || true
sleep "$settle"
bare_cpu=$(idle_cpu "$proc")
bare_memory=$(memory_of "$proc")
stop "$proc"

echo
echo "idle CPU over ${idle} s, window shown (ms of CPU per second, all processes):"
printf '  %-36s %8s\n' "orrely, dot shown, window focused" "$app_cpu" \
  "orrely, dot shown, another focused" "$app_background_cpu" "bare web view" "$bare_cpu"
echo
echo "memory after ${settle} s settling (MB; PSS shares libraries between processes, USS is private):"
printf '  %-22s %8s %8s   %-22s %8s %8s\n' "orrely" "PSS" "USS" "bare web view" "PSS" "USS"
mapfile -t left <<<"$app_memory"
mapfile -t right <<<"$bare_memory"
rows=$((${#left[@]} > ${#right[@]} ? ${#left[@]} : ${#right[@]}))
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
app_pss=0 app_uss=0 bare_pss=0 bare_uss=0
for ((i = 0; i < rows; i++)); do
  read -r ln lp lu <<<"${left[i]:-}"
  read -r rn rp ru <<<"${right[i]:-}"
  app_pss=$((app_pss + ${lp:-0})) app_uss=$((app_uss + ${lu:-0}))
  bare_pss=$((bare_pss + ${rp:-0})) bare_uss=$((bare_uss + ${ru:-0}))
  printf '  %-22s %8s %8s   %-22s %8s %8s\n' "${ln:-}" "${lp:+$(mb "$lp")}" "${lu:+$(mb "$lu")}" \
    "${rn:-}" "${rp:+$(mb "$rp")}" "${ru:+$(mb "$ru")}"
done
printf '  %-22s %8s %8s   %-22s %8s %8s\n' "total" "$(mb $app_pss)" "$(mb $app_uss)" "total" \
  "$(mb $bare_pss)" "$(mb $bare_uss)"
awk -v ap=$app_pss -v au=$app_uss -v bp=$bare_pss -v bu=$bare_uss \
  'BEGIN { printf "  ratio orrely / bare web view: PSS %.2fx, USS %.2fx\n", ap / bp, au / bu }'
