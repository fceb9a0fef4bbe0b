# Shared by scripts/run and scripts/test. Sourced, not run.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# Debian packages the build, the tests and the window need (with Qt's own
# Chinese texts, the desktop-file checkers, the packager and lintian); clang and its
# runtime (libFuzzer, the sanitizers) for the fuzz targets; python3-serial for
# the benchmarks' round-trip peer; libudev-dev for device detection and
# hot-plug.
POSMAINT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-zenhei qt6-translations-l10n
  desktop-file-utils appstream dpkg-dev lintian
  clang libclang-rt-14-dev
  python3-serial
)

# Installs what this machine lacks, with apt-get (through sudo when not root).
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
