#!/usr/bin/env bash
# Screenshots of a session page (session.html) in headless Chromium at the three widths the
# pictures are checked at: 600, 1440 and 2560 pixels.
#
#   scripts/page-screenshots.sh PAGE NAME [FOLDER]
#
# writes FOLDER/NAME-600.png, NAME-1440.png and NAME-2560.png (FOLDER by default docs/screenshots),
# each as tall as CZ_SHOT_HEIGHT (default 1800) pixels. Chromium runs with a profile folder made
# for the run (mktemp) and removed after it; nothing is loaded but the page. Replaces only the
# three files it names.
set -euo pipefail
if [ $# -lt 2 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/page-screenshots.sh PAGE NAME [FOLDER] (PAGE: a session.html)" >&2
  exit 1
fi
page=$(realpath "$1")
name=$2
folder=${3:-$(dirname "$0")/../docs/screenshots}
height=${CZ_SHOT_HEIGHT:-1800}
mkdir -p "$folder"
chromium=$(command -v chromium || command -v chromium-browser)
profile=$(mktemp -d "${TMPDIR:-/tmp}/page-screenshots.XXXXXX")
trap 'rm -rf "$profile"' EXIT
for width in 600 1440 2560; do
  out=$(realpath "$folder")/$name-$width.png
  "$chromium" --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --window-size="$width,$height" --screenshot="$out" "file://$page" >/dev/null 2>&1
  [ -s "$out" ] || { echo "scripts/page-screenshots.sh: no screenshot $out" >&2; exit 1; }
  echo "$out"
done
