# Shared by scripts/test and scripts/demo: installs what is missing, configures and builds.

TS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TS_JOBS=${TS_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian packages the build, the tests, the benchmarks and the fuzz targets need
# (locales-all: the tests check number texts under a decimal-comma locale; CLI11 and
# nlohmann-json: the tools' arguments and JSON).
TS_PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml-dev zlib1g-dev libdeflate-dev
  libinih-dev libphysfs-dev rapidjson-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  zip unzip
  locales-all
)

ts_install_missing() {
  local missing=()
  local pkg
  for pkg in "${TS_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ts_build_preset <configure and build preset of CMakePresets.json> [extra cmake arguments...]
# Builds into build/<preset>/.
ts_build_preset() {
  local name=$1; shift
  (cd "$TS_ROOT" && cmake --preset "$name" "$@" >/dev/null && cmake --build --preset "$name" -j "$TS_JOBS")
}

# ts_build <dir under build/> [extra cmake arguments...]
ts_build() {
  local name=$1; shift
  local dir="$TS_ROOT/build/$name"
  cmake -S "$TS_ROOT" -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$TS_JOBS"
}
