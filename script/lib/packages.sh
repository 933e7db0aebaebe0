# shellcheck shell=bash
# Debian packages: install only what is missing, so a warm run is fast.
# Source this file, then: ensure_packages pkg[:arch]...

# shellcheck disable=SC2034 # used by the scripts that source this file
QUORVEL_PACKAGES=(wine wine32:i386 g++-mingw-w64-i686 googletest libgtest-dev
  libbenchmark-dev cmake make ninja-build ccache clang-format g++ git iproute2 samba smbclient
  dpkg-dev socat man-db clang libclang-rt-14-dev libtdb-dev pkgconf nlohmann-json3-dev valgrind
  prometheus python3-prometheus-client libboost1.81-dev libssl-dev libyaml-cpp-dev libcrypt-dev curl
  openssl)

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
