#!/usr/bin/env bash
# The style checks CI runs, to run before integrating: every C++ file as .clang-format lays it out,
# and clang-tidy (.clang-tidy) clean on the program's own sources. Usage:
#   scripts/check-style.sh            both checks (configures and generates into the build folder)
#   scripts/check-style.sh --format   the format check only (a second or two)
#   scripts/check-style.sh --tidy     clang-tidy only
#   scripts/check-style.sh --fix      reformat every file in place, then stop
source "$(dirname "$0")/common.sh"
install_missing
cd "$ROOT"
mode="${1:-all}"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')

if [ "$mode" = "--fix" ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi

if [ "$mode" != "--tidy" ]; then
    report=$(mktemp)
    if ! clang-format --dry-run --Werror "${sources[@]}" 2>"$report"; then
        grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/needs clang-format: /'
        rm -f "$report"
        echo "style: run scripts/check-style.sh --fix"
        exit 1
    fi
    rm -f "$report"
    echo "style: formatting clean (${#sources[@]} files)"
fi
[ "$mode" = "--format" ] && exit 0

# clang-tidy reads the compile commands and needs the generated form and moc headers.
[ -f "$BUILD/compile_commands.json" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mapfile -t autogen < <(cmake --build "$BUILD" --target help | sed -n 's/^\([A-Za-z0-9_-]*_autogen\):.*/\1/p')
cmake --build "$BUILD" --target "${autogen[@]}" >/dev/null
start=$(date +%s)
# The program's sources only: tests, benchmarks and generated code are left to the compiler.
report=$(mktemp)
if ! run-clang-tidy -quiet -j"$(nproc)" -p "$BUILD" "$ROOT/(data|ui|draw|admin|sheet|screen|app|tools)/[^/]+\.cpp$" >"$report" 2>&1; then
    grep -E 'warning:|error:' -A3 "$report" | head -200
    rm -f "$report"
    echo "style: clang-tidy found problems"
    exit 1
fi
rm -f "$report"
echo "style: clang-tidy clean in $(( $(date +%s) - start )) s"
