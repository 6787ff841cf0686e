#!/usr/bin/env bash
# Installs what is needed, builds the host and runs it: on your display when
# there is one, else on a virtual display, saving a screenshot of the loaded
# page to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target tavelo
bin=build/default/tavelo

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin"
fi

echo "no display: running on a virtual one"
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
"$bin" &
pids+=($!)

# The page has loaded once the window is drawn and two shots in a row agree.
shot=build/screenshot.png
prev=""
for _ in $(seq 60); do
  sleep 0.5
  xdotool search --class com.qorva.notes >/dev/null 2>&1 || continue
  import -window root "$tmp/shot.png" 2>/dev/null || continue
  sum=$(md5sum <"$tmp/shot.png")
  colours=$(convert "$tmp/shot.png" -format '%k' info: 2>/dev/null || echo 1)
  if [ "$sum" = "$prev" ] && [ "$colours" -gt 2 ]; then break; fi
  prev=$sum
done
cp "$tmp/shot.png" "$shot"
echo "screenshot of the loaded page: $(pwd)/$shot"
