# Shared by scripts/test and scripts/bench.

TARNEL_PACKAGES=(
  g++ cmake ninja-build ccache git curl
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzstd-dev liblz4-dev zstd lz4 pigz gzip zip unzip b3sum
  git-lfs imagemagick clang-16 libclang-rt-16-dev
)

tarnel_install_packages() {
  local missing=()
  local pkg
  for pkg in "${TARNEL_PACKAGES[@]}"; do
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
}
