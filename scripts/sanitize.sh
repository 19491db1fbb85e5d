#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test suite.
source "$(dirname "$0")/common.sh"
SAN_BUILD="${CHOUHAO_SANITIZE_BUILD:-$ROOT/build-asan}"
install_missing
cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHOUHAO_SANITIZE=ON -DCHOUHAO_BENCH=OFF
cmake --build "$SAN_BUILD" -j"$(nproc)"
start_test_server
cd "$SAN_BUILD"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --output-on-failure -j"$(nproc)"
