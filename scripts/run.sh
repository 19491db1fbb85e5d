#!/usr/bin/env bash
# Installs what is missing, builds, prepares build/bin (data.mdb, chouhao.ini, bg.jpg) and starts 抽号.
source "$(dirname "$0")/common.sh"
install_missing
build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$BUILD/bin/chouhao"
else
    echo "No display: starting under xvfb-run"
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/bin/chouhao"
fi
