#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
source "$(dirname "$0")/common.sh"
install_missing
build
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)"
