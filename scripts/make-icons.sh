#!/usr/bin/env bash
# Draws the program's icons (a note card with a tick) into host/icons/.
# The committed pictures came from this script; run it again after changing it.
set -euo pipefail
cd "$(dirname "$0")/../host/icons"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#1f8a70' -draw 'roundrectangle 64,64 960,960 180,180' \
  -fill '#fdfbf3' -draw 'roundrectangle 220,200 804,824 60,60' \
  -stroke '#1f8a70' -strokewidth 70 -fill none \
  -draw 'polyline 340,520 460,640 690,380' \
  "$tmp/master.png"
for s in 16 24 32 48 64 128 256; do
  convert "$tmp/master.png" -filter Lanczos -resize ${s}x${s} -strip PNG32:"$tmp/$s.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
convert "$tmp/master.png" -filter Lanczos -resize 256x256 -strip PNG32:128x128@2x.png
# An .ico whose six images are stored as PNG.
/usr/bin/python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
sizes = [16, 24, 32, 48, 64, 256]
blobs = [open(f"{tmp}/{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, b in zip(sizes, blobs):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(b), offset)
    offset += len(b)
open("icon.ico", "wb").write(out + b"".join(blobs))
PY
