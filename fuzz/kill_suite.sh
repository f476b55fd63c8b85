#!/usr/bin/env bash
# Kills the tracker with SIGKILL at random moments while it stores spans and keeps its open span in
# the journal, and after every kill stores the span left open as the next start does, then checks
# the database: the left span stored once (or not at all when it was stored before the kill), and
# not again by a second start; integrity, foreign keys, a reopen through the application's open
# path, and the exact agreement of links and day totals with the stored spans.
#   kill_suite.sh KILL_TARGET [KILLS]
set -euo pipefail
target=$1
kills=${2:-60}
dir=$(mktemp -d "${TMPDIR:-/tmp}/orrely-kill-XXXXXX")
trap 'rm -rf "$dir"' EXIT
# The journal's copy in the runtime directory takes the confirmations between two flushes.
export XDG_RUNTIME_DIR="$dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

failed=0
problems=0
recovered=0
stored_before=0
for ((i = 1; i <= kills; i++)); do
  "$target" run "$dir" >"$dir/run.out" 2>&1 &
  pid=$!
  for _ in $(seq 500); do
    grep -q running "$dir/run.out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  # A random moment 20 to 520 ms into the writing.
  sleep "$(printf '0.%03d' $((RANDOM % 500 + 20)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! grep -q running "$dir/run.out"; then
    echo "kill $i: the tracker did not start:" >&2
    cat "$dir/run.out" >&2
    failed=$((failed + 1))
    continue
  fi
  if out=$("$target" check "$dir"); then
    last=$out
    if grep -q 'open span recovered' <<<"$out"; then recovered=$((recovered + 1)); fi
    if grep -q 'open span stored before' <<<"$out"; then stored_before=$((stored_before + 1)); fi
  else
    echo "kill $i:" >&2
    echo "$out" >&2
    failed=$((failed + 1))
    problems=$((problems + $(grep -vc '^spans ' <<<"$out" || true)))
    # Start over so one bad span is not counted again after every later kill.
    rm -rf "$dir"/.sqlite3* "$dir"/.open-span* "$XDG_RUNTIME_DIR"/*
  fi
done
echo "kill suite: $kills kills, $failed left problems ($problems problems in all); open span recovered after" \
  "$recovered kills, already stored before $stored_before; last check: ${last:-none}"
((failed == 0))
