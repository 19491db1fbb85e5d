#!/bin/bash
# Pictures of the program as the operator sees it, under a virtual X server with a window manager:
#   scripts/desktop_screens.sh OUTDIR     (after a build; writes notice.png, drawing.png, filedialog.png,
#   bigscreen.png, screen-before.png, screen-roll.png, screen-after.png, record.png, management.png,
#   sheet.png (the preview of a group of 40), sheet-40.pdf and its first page sheet-pdf.png, confirm-input.png
#   (the draw's confirmation under a commitment), sheet-commit.png with sheet-40-commit.pdf and its first page
#   sheet-commit-pdf.png (a sheet with the commitment), and import.png)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${CHOUHAO_BUILD:-$ROOT/build}/bin"
OUT="$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    openbox & wm=$!
    sleep 1
    for state in notice drawing filedialog bigscreen screen-before screen-roll screen-after record management sheet confirm-input sheet-commit; do
        rm -f "$1/$state.png"
        CHOUHAO_SHOT="$1/$state.png" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$0/desktop_screens" "$state" "$1/sheet-40.pdf" & app=$!
        for _ in $(seq 40); do [ -s "$1/$state.png" ] && break; sleep 0.5; done
        kill "$app"; wait "$app" 2>/dev/null || true
    done
    pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$1/sheet-40.pdf" "$1/sheet-pdf"
    pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$1/sheet-40-commit.pdf" "$1/sheet-commit-pdf"
    [ -n "${CHOUHAO_SKIP_IMPORT_SHOT:-}" ] && { kill "$wm"; exit 0; }
    # The import takes its own picture when it reaches the index step.
    rm -f "$1/import.png"
    QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$0/desktop_screens" import "$1/import.png" & app=$!
    for _ in $(seq 240); do [ -s "$1/import.png" ] && break; sleep 0.5; done
    kill "$app"; wait "$app" 2>/dev/null || true
    kill "$wm"' "$BIN" "$OUT"
