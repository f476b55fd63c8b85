#!/bin/bash
# Screenshots of every page in both themes with headless Chromium, into ui/screens-out/.
set -u
cd "$(dirname "$0")/../.."
out=screens-out; mkdir -p "$out"
shoot() { # theme port path name
  local dir; dir=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$dir" --hide-scrollbars --window-size=1150,886 \
    --virtual-time-budget=4000 --screenshot="$out/$4-$1.png" "http://127.0.0.1:$2$3" >/dev/null 2>&1
  rm -rf "$dir"
}
for theme in light dark; do
  port=$((4300 + RANDOM % 500))
  node tests/screens/serve.mjs "$port" "$theme" & pid=$!
  sleep 0.5
  for page in "/ home" "/reports reports" "/categories categories" "/categories/2 category" "/keywords keywords" \
              "/keywords/1 keyword" "/settings settings" "/macos/accessibility accessibility" "/nowhere/x error" \
              "/?click=button:has(.animate-ping) uncategorized" "/?click=button:has(.lucide-plus) add-keyword" \
              "/?donation donation" "/categories/2?click=button:has(.lucide-calendar) range" \
              "/?click=button:has(.lucide-plus)|button[role=combobox] category-select"; do
    set -- $page
    shoot "$theme" "$port" "$1" "$2"
  done
  kill "$pid"
done
ls "$out"
