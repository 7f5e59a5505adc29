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
# names) that are missing.
tarnel_install_packages() {
  local wanted=("$@")
  ((${#wanted[@]})) || wanted=("${TARNEL_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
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
