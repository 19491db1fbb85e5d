#!/usr/bin/env bash
# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/sanitize.sh          the whole suite (g++, in build-asan)
#        scripts/sanitize.sh --core   the stores, the draw, the import and the record only (no window,
#                                     no killed processes): what CI runs, in a few minutes. It builds with
#                                     clang in the fuzz targets' folder, whose libraries scripts/fuzz.sh
#                                     then reuses.
source "$(dirname "$0")/common.sh"
install_missing
filter=()
if [ "${1:-}" = "--core" ]; then
    SAN_BUILD="${CHOUHAO_FUZZ_BUILD:-$ROOT/build-fuzz}"
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCHOUHAO_FUZZ=ON -DCHOUHAO_SANITIZE=ON -DCHOUHAO_TESTS=ON -DCHOUHAO_BENCH=OFF \
        -DCHOUHAO_WERROR="${CHOUHAO_WERROR:-OFF}" >/dev/null
    core=(test_data test_stores test_record)
    cmake --build "$SAN_BUILD" -j"$(nproc)" --target "${core[@]}"
    filter=(-R "^($(IFS='|'; echo "${core[*]}"))\\.")
else
    SAN_BUILD="${CHOUHAO_SANITIZE_BUILD:-$ROOT/build-asan}"
    cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHOUHAO_SANITIZE=ON \
        -DCHOUHAO_BENCH=OFF
    cmake --build "$SAN_BUILD" -j"$(nproc)"
fi
start_test_server
cd "$SAN_BUILD"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --output-on-failure -j"$(nproc)" "${filter[@]}"
