#!/usr/bin/env bash
# libglyphkit: one line mixing Latin, Hebrew, Arabic and Thai goes through Thai cluster
# separation, bidi levels, itemizing and HarfBuzz shaping with Debian's fonts; prints the
# levels, the runs in visual order and their glyph ids.
set -euo pipefail
"$OUT/sim/glyphkit_demo" /usr/share/fonts/truetype "Hello שלום (123) مرحبا بالعالم ไทยน้ำ!"
