#!/bin/bash
# Builds, once per machine, what the Windows build links against and what runs it here: Qt's
# qtbase (Core, Network, Test; static; no GUI) and OpenSSL 3.0 (static) for x86_64-w64-mingw32,
# from Debian's source packages, with Debian's MinGW-w64 compilers; and installs Wine with a prefix
# of its own. Everything goes into a cache folder keyed by the Qt source version, the OpenSSL source
# version and the MinGW compiler version; a run that finds a complete one does nothing.
#   tools/windows-deps.sh            build what is missing, print the cache folder last
#   tools/windows-deps.sh --find     print the complete cache folder, or fail when there is none
# RX_WINDOWS_CACHE overrides the cache root (/var/cache/rxupdater-windows). Needs root or sudo for
# apt-get; a first run takes about 25 minutes on two cores, most of it Qt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${RX_WINDOWS_CACHE:-/var/cache/rxupdater-windows}
jobs=$(nproc)
source "$root/tools/deps.sh"

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

# The Qt sources must be the version of the host tools (moc, rcc) that the cross build takes.
qt_version=$(version_of qt6-base-dev-tools)
mingw_version=$(version_of g++-mingw-w64-x86-64-posix)

# A complete cache for this Qt and this compiler, whichever OpenSSL 3.0 it was made with.
find_cache() {
  local dir
  [ -n "$qt_version" ] && [ -n "$mingw_version" ] || return 1
  for dir in "$cache/qt-$qt_version-mingw-$mingw_version-openssl-"*; do
    if [ -f "$dir/complete" ]; then
      echo "$dir"
      return 0
    fi
  done
  return 1
}

if [ "${1:-}" = --find ]; then
  find_cache
  exit
fi

wine_prefix=$cache/wine
ensure_wine() {
  local missing
  missing=$(rx_missing_packages wine64)
  if [ -n "$missing" ]; then
    rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q wine64
  fi
  if [ ! -f "$wine_prefix/system.reg" ]; then
    rx_sudo mkdir -p "$cache"
    # No Mono or Gecko installer prompts: console programs need neither.
    WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
    WINEPREFIX=$wine_prefix wineserver -w
  fi
}

if dir=$(find_cache); then
  ensure_wine
  echo "$dir"
  exit 0
fi

started=$(date +%s)
missing=$(rx_missing_packages g++-mingw-w64-x86-64-posix mingw-w64 qt6-base-dev-tools dpkg-dev \
  cmake ninja-build make perl)
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  qt_version=$(version_of qt6-base-dev-tools)
  mingw_version=$(version_of g++-mingw-w64-x86-64-posix)
fi

# Source packages from the machine's own apt entries: a deb-src twin of each deb822 file that has
# no deb-src entries yet.
enable_sources() {
  local f twin changed=0
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    twin=/etc/apt/sources.list.d/$(basename "$f" .sources)-rx-src.sources
    sed -e 's/^Types: deb$/Types: deb-src/' "$f" | rx_sudo tee "$twin" >/dev/null
    changed=1
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
      rx_sudo tee /etc/apt/sources.list.d/rx-src.list >/dev/null
    changed=1
  fi
  [ "$changed" -eq 0 ] || rx_sudo apt-get update -q
}
enable_sources

rx_sudo mkdir -p "$cache"
work=$cache/work
rx_sudo rm -rf "$work"
rx_sudo mkdir -p "$work"
rx_sudo chown "$(id -u):$(id -g)" "$work"
cd "$work"

# The newest OpenSSL 3.0 whose source files the mirror still has.
openssl_version=
for v in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -Vr -u); do
  case $v in 3.0.*) ;; *) continue ;; esac
  if apt-get source -q --download-only "openssl=$v" >/dev/null 2>&1; then
    openssl_version=$v
    break
  fi
done
if [ -z "$openssl_version" ]; then
  echo "windows-deps: no OpenSSL 3.0 source package could be fetched" >&2
  exit 1
fi
prefix=$cache/qt-$qt_version-mingw-$mingw_version-openssl-$openssl_version
rx_sudo rm -rf "$prefix"
rx_sudo mkdir -p "$prefix"
rx_sudo chown "$(id -u):$(id -g)" "$prefix"
echo "windows-deps: building into $prefix"

ensure_wine

# Qt, built straight into its final folder: its CMake files record where they are.
apt-get source -q "qt6-base=$qt_version"
qt_source=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
cmake -G Ninja -S "$qt_source" -B build-qt -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF \
  -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_network=ON -DFEATURE_testlib=ON
cmake --build build-qt --parallel "$jobs"
cmake --install build-qt
rm -rf build-qt "$qt_source"
echo "windows-deps: Qt done after $(( $(date +%s) - started )) s"

# OpenSSL, static only (half the work of also building the DLLs).
dpkg-source -x openssl_*.dsc openssl-source >/dev/null
(
  cd openssl-source
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-tests no-shared \
    --prefix="$prefix/openssl" --libdir=lib
  make -j "$jobs" >/dev/null
  make install_sw >/dev/null
)
echo "windows-deps: OpenSSL done after $(( $(date +%s) - started )) s"

cd "$cache"
rm -rf "$work"
printf 'qt6-base %s\nopenssl %s\ng++-mingw-w64-x86-64-posix %s\nseconds %s\n' "$qt_version" \
  "$openssl_version" "$mingw_version" "$(( $(date +%s) - started ))" >"$prefix/complete"
echo "$prefix"
