# Shared helpers for the scripts in this folder (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The build lives under /tmp so that the unprivileged test user can read it wherever the clone lies.
BUILD_DIR="${VORLAN_BUILD_DIR:-/tmp/vorlan-build-$(printf '%s' "$ROOT" | md5sum | cut -c1-8)}"
TEST_USER="${VORLAN_TEST_USER:-vorlan-test}"
# On Linux the test programs share a precompiled header; ccache caches what is built with one only
# when told to overlook the header's macros and time stamps (no source of ours uses __DATE__ or
# __TIME__).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# Paths under /tmp (the build folders) are hashed relative, and the folder a compile runs in is left
# out of the hash, so a second build folder with the same flags reuses the first one's objects (the
# package build reuses the test build's, a second Windows build folder the first one's). Debug
# information may then name the other folder as where it was compiled; sources are named by full path.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/tmp}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# A miss takes its headers from the compiler's own dependency file (-MD, which CMake passes) instead
# of running the preprocessor first: in a cold build that preprocessing was about a tenth of each
# compile (24 of our files for Windows: 80 CPU seconds through ccache, 70 in this mode, 67 without it).
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"

# The Linux build's type and flags, shared by the test build and the package build so that the
# package holds the very objects the suites tested. Line tables only (-g1): a backtrace still names
# functions, files and lines, and full debug information made each compile a quarter to a third
# slower; the package strips them.
LINUX_BUILD_ARGS=(-DCMAKE_BUILD_TYPE="${VORLAN_BUILD_TYPE:-RelWithDebInfo}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

configure_and_build() {
  local ccache_args=()
  if command -v ccache >/dev/null 2>&1; then
    ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ROOT" -B "$BUILD_DIR" "${LINUX_BUILD_ARGS[@]}" "${ccache_args[@]}" "$@" >/dev/null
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
  # A new stack (its recipe changed) lives in a new folder, but CMake's cache keeps the package
  # folders it found in the old one: a build folder made against another stack starts afresh.
  if [ -f "$WIN_BUILD_DIR/CMakeCache.txt" ] && [ "$(cat "$WIN_BUILD_DIR/.windeps" 2>/dev/null)" != "$deps" ]; then
    rm -rf "$WIN_BUILD_DIR/CMakeCache.txt" "$WIN_BUILD_DIR/CMakeFiles"
  fi
  mkdir -p "$WIN_BUILD_DIR"
  printf '%s\n' "$deps" > "$WIN_BUILD_DIR/.windeps"
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVORLAN_WINDEPS="$deps" -DCMAKE_BUILD_TYPE="${VORLAN_BUILD_TYPE:-Release}" "${ccache_args[@]}" "$@" >/dev/null
  # VORLAN_BUILD_TARGETS works here as for the Linux build.
  cmake --build "$WIN_BUILD_DIR" -j"$(nproc)" ${VORLAN_BUILD_TARGETS:+--target $VORLAN_BUILD_TARGETS} -- --no-print-directory
}

# A CA made for one run and a certificate for 127.0.0.1 signed by it: DIR/ca.pem, DIR/server.pem and
# DIR/server.key.
make_run_ca() {
  local dir="$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Vorlan run CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# nginx serving DIR/www over HTTPS on a free port of 127.0.0.1 with make_run_ca's certificate,
# everything of its own under DIR/nginx, as the invoking user. Sets PORT and NGINX_PID once the port
# answers; fails when no port worked (DIR/nginx/error.log says why).
start_run_nginx() {
  local dir="$1" conf="$1/nginx/nginx.conf" user_line="" candidate
  mkdir -p "$dir/nginx/tmp"
  if [ "$(id -u)" -eq 0 ]; then
    user_line="user $(id -un) $(id -gn);"
  fi
  for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    cat >"$conf" <<NGINX
$user_line
daemon off;
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/tmp/body;
  proxy_temp_path $dir/nginx/tmp/proxy;
  fastcgi_temp_path $dir/nginx/tmp/fastcgi;
  uwsgi_temp_path $dir/nginx/tmp/uwsgi;
  scgi_temp_path $dir/nginx/tmp/scgi;
  types { application/json json; image/png png; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$candidate ssl;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $dir/www;
  }
}
NGINX
    nginx -p "$dir/nginx" -c "$conf" -e "$dir/nginx/error.log" &
    NGINX_PID=$!
    for _ in $(seq 1 50); do
      kill -0 "$NGINX_PID" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        PORT=$candidate
        return 0
      fi
      sleep 0.1
    done
    if kill -0 "$NGINX_PID" 2>/dev/null; then
      kill -TERM "$NGINX_PID" 2>/dev/null || true
      wait "$NGINX_PID" 2>/dev/null || true
    fi
    NGINX_PID=""
  done
  return 1
}

# A virtual display of VORLAN_SCREEN (default 1280x800x24) on the first free number; sets XVFB_PID
# and exports DISPLAY. Its log is DIR/xvfb.log.
start_xvfb() {
  local n
  for n in $(seq 99 160); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "${VORLAN_SCREEN:-1280x800x24}" -nolisten tcp >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
}
