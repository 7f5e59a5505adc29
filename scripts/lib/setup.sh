# Shared by scripts/test, scripts/bench and scripts/run.

# Everything the tests and benchmarks need.
TARNEL_PACKAGES=(
  g++ cmake ninja-build ccache git curl
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzstd-dev liblz4-dev libdeflate-dev zstd lz4 pigz gzip zip unzip b3sum
  git-lfs imagemagick clang-16 libclang-rt-16-dev xfsprogs
  libssl-dev openssl python3-websockets python3-yaml
  iproute2 avahi-daemon avahi-utils dbus python3-dbusmock dnsutils tshark python3-dnspython nginx-light wrk iperf3 strace rsync
  libgtk-4-dev libwebkitgtk-6.0-dev libsecret-1-dev librsvg2-dev gnome-keyring xvfb xauth xdotool chromium fontconfig libfontconfig-dev fonts-dejavu-core fonts-liberation
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev libopenexr-dev libstb-dev libqoi-dev libsndfile1-dev libmpg123-dev libxml2-dev
  assimp-utils sox ffmpeg python3-pil libosmesa6-dev librsvg2-bin libsquish-dev
)

# What building and running the tarnel program alone needs.
TARNEL_RUN_PACKAGES=(g++ cmake ninja-build ccache git git-lfs curl)

# What building and running the desktop application needs besides.
TARNEL_APP_PACKAGES=(pkg-config libgtk-4-dev libwebkitgtk-6.0-dev libsecret-1-dev libssl-dev libfontconfig-dev librsvg2-dev libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev libopenexr-dev libstb-dev libqoi-dev libsndfile1-dev libmpg123-dev libxml2-dev)

# Installs those of the packages named (all of TARNEL_PACKAGES without
# names) that are missing. Someone who is not root is told which packages
# and the command that installs them, and the script stops: apt-get would
# only fail on its lock with words that do not say why.
tarnel_install_packages() {
  local wanted=("$@")
  ((${#wanted[@]})) || wanted=("${TARNEL_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them, then run this again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${#missing[@]} missing packages with apt-get: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Builds the targets named in a configured build folder, telling the person
# on standard error what it does (standard output stays the program's). A
# build that is over within two seconds says nothing. Otherwise it says what
# it builds and, the first time, about how long that takes on this machine
# (a step took about 4 CPU-seconds on average: the program alone, 638
# steps without the compiler cache, took 2,640 CPU-seconds, 22 minutes on 2
# cores), then shows Ninja's status line
# on a terminal, or a line every tenth of the way elsewhere. A failed build
# shows the compiler's words and where the whole log is.
#   tarnel_build_talking <build folder> <jobs> <what, for the person> <target>...
tarnel_build_talking() {
  local build="$1" jobs="$2" what="$3"
  shift 3
  local log="$build/last-build.log"
  NINJA_STATUS="[%f/%t] " ninja -C "$build" -j "$jobs" "$@" >"$log" 2>&1 &
  local pid=$! waited=0
  while ((waited < 20)) && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local talked=0
  if kill -0 "$pid" 2>/dev/null; then
    talked=1
    if [[ ! -f "$build/.built-once" ]]; then
      local steps cores
      steps=$(ninja -C "$build" -t commands "$@" 2>/dev/null | wc -l)
      cores=$(nproc)
      ((jobs < cores)) && cores=$jobs
      echo "Building $what for the first time: $steps steps on $cores cores, about" \
        "$((steps * 41 / 10 / cores / 60 + 1)) minutes. Later runs rebuild only what changed." >&2
    else
      echo "Rebuilding $what: what changed since the last build." >&2
    fi
    tarnel_show_build_progress "$pid" "$log"
  fi
  if ! wait "$pid"; then
    ((talked)) && [[ -t 2 ]] && echo >&2
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" | tail -n 60 >&2
    echo "The build failed; the whole log is in $log." >&2
    return 1
  fi
  touch "$build/.built-once"
  ((talked)) && echo "Built $what." >&2
  return 0
}

# Follows a running Ninja's log until it ends: its last status line redrawn
# in place on a terminal, else a line each time another tenth is built.
tarnel_show_build_progress() {
  local pid="$1" log="$2" said=0 line done_steps total
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    line=$(grep -o '^\[[0-9]*/[0-9]*\] .*' "$log" | tail -n 1) || true
    [[ -n "$line" ]] || continue
    done_steps=${line#[}
    done_steps=${done_steps%%/*}
    total=${line#*/}
    total=${total%%]*}
    ((total > 0)) || continue
    if [[ -t 2 ]]; then
      printf '\r\033[K%s' "${line:0:$(( ${COLUMNS:-80} - 1 ))}" >&2
    elif ((done_steps * 10 / total > said)); then
      said=$((done_steps * 10 / total))
      echo "  $((said * 10)) % built ($done_steps of $total steps)" >&2
    fi
  done
  [[ -t 2 ]] && printf '\r\033[K' >&2
  return 0
}

# CI builds a fresh clone in another folder: a base directory keeps ccache hits.
tarnel_ccache_env() {
  export CCACHE_BASEDIR="$1"
  export CCACHE_NOHASHDIR=true
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  # The test programs' precompiled header: ccache takes a compile that uses
  # one only when told that the header's macros and times may be ignored,
  # and the header is always newer than the compile that made it.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
}

# Node tools the glTF tests use: the Khronos validator and gltf-transform
# (edited versions of samples, .gltf <-> .glb); and the official Model
# Context Protocol SDK, whose client the agent tool server's test drives
# it with; Unity's own cache server, whose client and recorded replies
# the cache server's tests compare ours with; and puppeteer-core, which
# drives Debian's chromium for the desktop application's screenshots.
# Installed into
# build/node-tools of the given root; quick when already there. The cli
# wants node 20 or later (Debian 12's own node is 18).
TARNEL_NODE_TOOLS_PACKAGES=(gltf-validator@2.0.0-dev.3.10 @gltf-transform/cli@4.5.1 @modelcontextprotocol/sdk@1.32.3
  unity-cache-server@6.4.0 puppeteer-core@26.2.0)

tarnel_install_node_tools() {
  local dir="$1/build/node-tools"
  if [[ -e "$dir/node_modules/gltf-validator/package.json" && -x "$dir/node_modules/.bin/gltf-transform" &&
        -e "$dir/node_modules/@modelcontextprotocol/sdk/package.json" &&
        -e "$dir/node_modules/unity-cache-server/package.json" &&
        -e "$dir/node_modules/puppeteer-core/package.json" ]]; then
    return 0
  fi
  if ! command -v npm >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq nodejs npm >/dev/null
  fi
  mkdir -p "$dir"
  [[ -f "$dir/package.json" ]] || echo '{"private": true}' >"$dir/package.json"
  echo "Installing node tools into $dir"
  (cd "$dir" && npm install --no-audit --no-fund --silent "${TARNEL_NODE_TOOLS_PACKAGES[@]}")
}

# The SDK's reference server, which the agent tool server's benchmark times
# beside it; only the benchmarks need it.
TARNEL_BENCH_NODE_PACKAGES=(@modelcontextprotocol/server-everything@2026.8.31)

tarnel_install_bench_node_tools() {
  local dir="$1/build/node-tools"
  [[ -e "$dir/node_modules/@modelcontextprotocol/server-everything/package.json" ]] && return 0
  echo "Installing benchmark node tools into $dir"
  (cd "$dir" && npm install --no-audit --no-fund --silent "${TARNEL_BENCH_NODE_PACKAGES[@]}")
}
