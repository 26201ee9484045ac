# Shared helpers for the scripts in this folder (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The build lives under /tmp so that the unprivileged test user can read it wherever the clone lies.
BUILD_DIR="${VORLAN_BUILD_DIR:-/tmp/vorlan-build-$(printf '%s' "$ROOT" | md5sum | cut -c1-8)}"
TEST_USER="${VORLAN_TEST_USER:-vorlan-test}"

configure_and_build() {
  local launcher="" ccache_args=()
  if command -v ccache >/dev/null 2>&1; then
    ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${VORLAN_BUILD_TYPE:-RelWithDebInfo}" \
    "${ccache_args[@]}" "$@" >/dev/null
  # VORLAN_BUILD_TARGETS (space-separated) builds only those targets, not every one.
  cmake --build "$BUILD_DIR" -j"$(nproc)" ${VORLAN_BUILD_TARGETS:+--target $VORLAN_BUILD_TARGETS} -- --no-print-directory
}

# The Windows cross-build (mingw-w64) beside the Linux one.
WIN_BUILD_DIR="${VORLAN_WIN_BUILD_DIR:-/tmp/vorlan-build-win-$(printf '%s' "$ROOT" | md5sum | cut -c1-8)}"

# Installs what the Windows build needs, builds the dependency stack when its cache is missing,
# then configures and builds every Windows target. Extra arguments go to the configure step.
configure_and_build_windows() {
  local deps ccache_args=()
  "$ROOT/scripts/bootstrap-windows"
  deps="$("$ROOT/scripts/windows-deps")"
  if command -v ccache >/dev/null 2>&1; then
    ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVORLAN_WINDEPS="$deps" -DCMAKE_BUILD_TYPE="${VORLAN_BUILD_TYPE:-Release}" "${ccache_args[@]}" "$@" >/dev/null
  cmake --build "$WIN_BUILD_DIR" -j"$(nproc)" -- --no-print-directory
}
