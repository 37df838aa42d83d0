#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing.
# Runs apt-get as root (through sudo when not root). Does nothing when all are present.
set -euo pipefail

packages=(
  cmake make g++ binutils file
  libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  libboost-dev libboost-date-time-dev tzdata locales
  libcurl4-openssl-dev libcli11-dev libtomlplusplus-dev nlohmann-json3-dev
  libcpp-httplib-dev libssl-dev openssl librsvg2-bin
  libsqlite3-dev pkgconf time
  valgrind libfast-float-dev
  chromium fonts-dejavu-core libpng-dev
  postgresql-15 libpq-dev haproxy util-linux passwd
  prometheus strace logrotate python3-yaml python3-jsonschema
  curl etcd-client etcd-server iproute2 nftables patroni
  nginx-light wrk
  wine wine32:i386
  clang libclang-rt-14-dev lld llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# A locale whose decimal separator is a comma, for the tests that show the study's texts do not
# depend on the process locale.
comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$' && return 0
  if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null; then
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen ||
      echo 'de_DE.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    "${as_root[@]}" locale-gen >/dev/null || true
  else
    "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  comma_locale
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32 (the Windows build's tests run the 32-bit programs under wine) is an i386 package.
if [[ " ${missing[*]} " == *" wine32:i386 "* ]] &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
comma_locale
