# Shared by run.sh and test.sh: install what is missing (Debian 12, as root) and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CHOUHAO_BUILD:-$ROOT/build}"

PACKAGES=(build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-format clang-tidy
          qt6-base-dev qt6-base-dev-tools libgl-dev
          libsqlcipher-dev sqlcipher sqlite3 libsodium-dev
          libpq-dev libssl-dev postgresql-15 openssl
          libgtest-dev libbenchmark-dev
          libzip-dev libxml2-dev python3-openpyxl
          libqrencode-dev poppler-utils zbar-tools fonts-wqy-microhei
          xvfb xauth fonts-noto-cjk fonts-liberation qt6-translations-l10n)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}"
    fi
}

# CHOUHAO_WERROR=ON (as CI sets it) makes every compiler warning an error.
build() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHOUHAO_WERROR="${CHOUHAO_WERROR:-OFF}" "$@"
    cmake --build "$BUILD" -j"$(nproc)"
}

# A throwaway PostgreSQL server for the server store's tests, stopped when the script ends, whether
# the tests passed or not.
start_test_server() {
    eval "$(bash "$ROOT/scripts/pg.sh" start)"
    trap 'bash "$ROOT/scripts/pg.sh" stop "$CHOUHAO_PG_DIR"' EXIT
}
