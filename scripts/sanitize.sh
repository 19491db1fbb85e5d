#!/usr/bin/env bash
# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan).
# Usage: scripts/sanitize.sh          the whole suite
#        scripts/sanitize.sh --core   the stores, the draw, the import and the record only (no window,
#                                     no killed processes): what CI runs, in a few minutes
source "$(dirname "$0")/common.sh"
SAN_BUILD="${CHOUHAO_SANITIZE_BUILD:-$ROOT/build-asan}"
install_missing
cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHOUHAO_SANITIZE=ON -DCHOUHAO_BENCH=OFF
filter=()
if [ "${1:-}" = "--core" ]; then
    core=(test_data test_stores test_record)
    cmake --build "$SAN_BUILD" -j"$(nproc)" --target "${core[@]}"
    filter=(-R "^($(IFS='|'; echo "${core[*]}"))\\.")
else
    cmake --build "$SAN_BUILD" -j"$(nproc)"
fi
start_test_server
cd "$SAN_BUILD"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --output-on-failure -j"$(nproc)" "${filter[@]}"
