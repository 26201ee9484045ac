# shellcheck shell=bash
# Shared helpers for the scripts in this folder and bench/run (sourced, not run).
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

# Installs what the Windows build needs, builds the dependency stack and its small layer when their
# caches are missing, then configures and builds every Windows target. Extra arguments go to the
# configure step.
configure_and_build_windows() {
  local deps small small_link stack ccache_args=()
  "$ROOT/scripts/bootstrap-windows"
  deps="$("$ROOT/scripts/windows-deps")"
  small="$("$ROOT/scripts/windows-deps-small")"
  if command -v ccache >/dev/null 2>&1; then
    ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # CMake names the small layer through a link in the build folder: its hashed folder name would
  # otherwise stand in the include paths of most compiles, and a new small layer would make ccache
  # miss on nearly every file of ours (a header that did change still misses: ccache hashes contents).
  small_link="$WIN_BUILD_DIR/windeps-small"
  stack="$(printf '%s\n%s -> %s' "$deps" "$small_link" "$small")"
  # A new stack or small layer (its recipe changed) lives in a new folder, but CMake's cache keeps
  # the package folders it found in the old one: a build folder made against another one starts afresh.
  if [ -f "$WIN_BUILD_DIR/CMakeCache.txt" ] && [ "$(cat "$WIN_BUILD_DIR/.windeps" 2>/dev/null)" != "$stack" ]; then
    rm -rf "$WIN_BUILD_DIR/CMakeCache.txt" "$WIN_BUILD_DIR/CMakeFiles"
  fi
  mkdir -p "$WIN_BUILD_DIR"
  ln -sfn "$small" "$small_link"
  printf '%s\n' "$stack" > "$WIN_BUILD_DIR/.windeps"
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVORLAN_WINDEPS="$deps" -DVORLAN_WINDEPS_SMALL="$small_link" -DCMAKE_BUILD_TYPE="${VORLAN_BUILD_TYPE:-Release}" \
    "${ccache_args[@]}" "$@" >/dev/null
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

# start_xvfb LOG [FIRST [SCREEN]]: a virtual display of SCREEN (default VORLAN_SCREEN, or 1280x800x24)
# on the first free number from FIRST (default 99) on; sets XVFB_PID and exports DISPLAY. Xvfb writes
# to the file LOG. Scripts that run side by side start from different numbers: two of them looking at
# the same moment could otherwise both take the number whose lock neither Xvfb has made yet.
start_xvfb() {
  local log="$1" first="${2:-99}" screen="${3:-${VORLAN_SCREEN:-1280x800x24}}" n
  for n in $(seq "$first" "$((first + 60))"); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
}

# Root passes every write-access test, so the suites run as a plain user. As root this makes
# TEST_USER when it is missing, gives it each DIR and all in it, and sets RUN_AS to a command prefix
# that runs as that user with its own HOME; otherwise RUN_AS runs as the caller. Either way RUN_AS
# ends in `env`, so VAR=VALUE words may follow it.
prepare_test_user() {
  if [ "$(id -u)" -eq 0 ]; then
    if ! id "$TEST_USER" >/dev/null 2>&1; then
      useradd --system --create-home --shell /usr/sbin/nologin "$TEST_USER"
    fi
    chown -R "$TEST_USER" "$@"
    RUN_AS=(runuser -u "$TEST_USER" -- env HOME="$(getent passwd "$TEST_USER" | cut -d: -f6)")
  else
    RUN_AS=(env)
  fi
}

# 64-bit Wine: Debian's wine64 keeps its loader and its server off PATH. VORLAN_WINE names another
# loader, and then the server beside it.
WINE_LOADER="${VORLAN_WINE:-/usr/lib/wine/wine64}"
WINE_SERVER="${WINE_LOADER%64}server"

# Wine's server for the prefix PREFIX: `wine_server PREFIX -k` ends every program still running in
# it, `-w` waits until none is left. A prefix whose server is not running is no error.
wine_server() {
  local prefix="$1"
  shift
  WINEPREFIX="$prefix" "$WINE_SERVER" "$@" 2>/dev/null || true
}

# Where the players' installer puts the launcher (per user, without administrator rights) in the
# prefix PREFIX, for the user who runs Wine.
wine_launcher_dir() {
  printf '%s' "$1/drive_c/users/$(id -un)/AppData/Local/Programs/Vorlan Launcher"
}

# A host path as a program under Wine names it: Wine shows the host's root as drive Z:.
wine_path() {
  printf 'Z:%s' "$1"
}

# The publisher's tool from the Linux build.
PUBLISH_TOOL="$BUILD_DIR/tools/vorlan-publish"

# Publishes the game folder GAME as release 1.0.0 of the sample game into OUT, to be served at BASE.
# The release has the sample's two servers, North and South, whose client is GAME's bin/vorlan-client;
# their cards, the background and the icon are made in OUT beside it (the list of servers goes beside
# GAME as servers.json). The pictures carry a letter or a name where ImageMagick has fonts; with
# --plain they are 8-bit and without text, as pictures for the web are (ImageMagick's gradients are
# 16-bit otherwise, which decode several times slower). With --servers FILE the release has FILE's
# servers instead and no pictures. Arguments after BASE go to `vorlan-publish build` (--sign KEY,
# --launcher-version VERSION, ...). vorlan-publish is built first when this build lacks it.
publish_sample_release() {
  local servers="" plain=0 game out base pictures=() name size gradient text points
  while [ $# -gt 0 ]; do
    case "$1" in
      --servers) servers="$2"; shift 2 ;;
      --plain) plain=1; shift ;;
      *) break ;;
    esac
  done
  game="$1" out="$2" base="$3"
  shift 3
  if [ -z "$servers" ]; then
    while read -r name size gradient text points; do
      if [ "$plain" -eq 1 ]; then
        convert -size "$size" -depth 8 "gradient:$gradient" "$out/$name"
      elif [ "$text" = - ] || ! convert -size "$size" "gradient:$gradient" -gravity center -fill white \
             -pointsize "$points" -annotate 0 "$text" "$out/$name" 2>/dev/null; then
        convert -size "$size" "gradient:$gradient" "$out/$name"
      fi
    done <<'PICTURES'
background.png 1500x1000 #1b2735-#3a6073 - -
icon.png 256x256 #f7971e-#c0392b V 170
card-north.png 300x400 #11998e-#38ef7d North 34
card-south.png 300x400 #8e2de2-#4a00e0 South 34
PICTURES
    servers="$(dirname "$game")/servers.json"
    cat >"$servers" <<JSON
[
  {"name": "Vorlan North", "exe": "bin/vorlan-client", "image_url": "$base/card-north.png"},
  {"name": "Vorlan South", "exe": "bin/vorlan-client", "image_url": "$base/card-south.png"}
]
JSON
    pictures=(--background "$base/background.png" --icon "$base/icon.png")
  fi
  [ -x "$PUBLISH_TOOL" ] || VORLAN_BUILD_TARGETS=vorlan-publish configure_and_build >/dev/null
  "$PUBLISH_TOOL" build "$game" --version 1.0.0 --base-url "$base" --out "$out" --servers "$servers" \
    "${pictures[@]}" "$@" >/dev/null
}
