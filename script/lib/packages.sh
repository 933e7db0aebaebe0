# shellcheck shell=bash
# Debian packages: the project's one list, in parts that build on each other,
# so a script asks for what it does and a new build dependency is named once.
# Install only what is missing, so a warm run is fast.
# Source this file, then: ensure_packages "${QUORVEL_RUN_PACKAGES[@]}" (or any part)

# shellcheck disable=SC2034 # used by the scripts that source this file
{
  # Everything the native preset configures, builds and links: the programs,
  # the HTTP module, the tests and the benchmarks.
  QUORVEL_BUILD_PACKAGES=(cmake make ninja-build ccache g++ pkgconf googletest libgtest-dev
    libbenchmark-dev nlohmann-json3-dev libtdb-dev libboost1.81-dev libssl-dev libyaml-cpp-dev
    libcrypt-dev)
  # script/run: the build, and a Samba server to watch.
  QUORVEL_RUN_PACKAGES=("${QUORVEL_BUILD_PACKAGES[@]}" samba smbclient procps curl)
  # script/soak and script/bench: the running agent, measured from outside.
  QUORVEL_MEASURE_PACKAGES=("${QUORVEL_RUN_PACKAGES[@]}" socat valgrind curl python3 python3-samba
    iproute2)
  # script/fuzz: the build with clang and libFuzzer.
  QUORVEL_FUZZ_PACKAGES=("${QUORVEL_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev)
  # script/test: all of the above, the Windows cross build under Wine, the
  # peers of the real-component tests and the fresh-root test.
  QUORVEL_PACKAGES=("${QUORVEL_MEASURE_PACKAGES[@]}" clang libclang-rt-14-dev
    wine wine32:i386 g++-mingw-w64-i686 clang-format git dpkg-dev man-db prometheus
    python3-prometheus-client openssl mmdebstrap stress-ng chromium)
}

package_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]
}

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "Installing missing packages: ${missing[*]}"
  if [[ " ${missing[*]}" == *":i386"* ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
