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
  cmake --build "$BUILD_DIR" -j"$(nproc)" -- --no-print-directory
}
