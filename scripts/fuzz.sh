#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and runs
# each one. Usage: scripts/fuzz.sh [RUNS_PER_TARGET] (default 20000; use e.g. 2000000 for a long run).
# New inputs go to a temporary corpus; the shipped seeds in fuzz/corpus stay as they are.
source "$(dirname "$0")/common.sh"
RUNS="${1:-20000}"
FUZZ_BUILD="${CHOUHAO_FUZZ_BUILD:-$ROOT/build-fuzz}"
install_missing
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCHOUHAO_FUZZ=ON -DCHOUHAO_SANITIZE=ON -DCHOUHAO_TESTS=OFF -DCHOUHAO_BENCH=OFF \
    -DCHOUHAO_WERROR="${CHOUHAO_WERROR:-OFF}" >/dev/null
TARGETS=(fuzz_import fuzz_comma_text fuzz_order_number)
cmake --build "$FUZZ_BUILD" -j"$(nproc)" --target "${TARGETS[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for t in "${TARGETS[@]}"; do
    mkdir -p "$work/$t"
    echo "== $t: $RUNS runs"
    if ! "$FUZZ_BUILD/bin/$t" -runs="$RUNS" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work/$t" "$ROOT/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
        tail -n 40 "$work/$t.log"
        echo "$t FAILED"
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$work/$t.log" || true
done
echo "fuzz: all targets passed"
