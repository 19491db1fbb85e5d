#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite (with a throwaway PostgreSQL server).
source "$(dirname "$0")/common.sh"
install_missing
build
start_test_server
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)"
