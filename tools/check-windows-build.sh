#!/bin/bash
# Compiles every program source as the Windows build would, for syntax only, with the MinGW cross
# compiler against this machine's Qt and OpenSSL headers, so that the Windows files (*_win.cpp,
# which the build picks in place of the *_posix.cpp ones) keep compiling although they never run
# here. Exits non-zero on any error.
#   tools/check-windows-build.sh [BUILD_DIR] [source.cpp ...]   (default: every program source)
#
# What differs from a real Windows build: the Qt headers come from the Linux Qt build (its
# qconfig.h, its feature set), and OpenSSL's configuration.h is the Linux one (a 64-bit long
# there); both parse the same for what the program uses. Nothing is linked and nothing runs.
#
# Given a configured build folder, it also compiles the program's resource scripts with windres:
# app/RXUpdater.rc (icon, manifest) and the version information configured from project()'s
# version, which is read back from the compiled resource and compared with that version.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
cxx=${RX_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
windres=${RX_MINGW_WINDRES:-x86_64-w64-mingw32-windres}

if ! command -v "$cxx" >/dev/null; then
  echo "check-windows-build: $cxx not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

qt=$(pkg-config --variable=includedir Qt6Core)
multiarch=$(g++ -print-multiarch)

# Only OpenSSL's headers may join the search path, not the rest of /usr/include, whose C library
# headers would stand in for MinGW's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/openssl"
for dir in /usr/include/openssl "/usr/include/$multiarch/openssl"; do
  [ -d "$dir" ] && ln -s "$dir"/*.h "$scratch/openssl/"
done

flags=(
  -fsyntax-only -std=c++20 -Wall -Wextra -Wpedantic -Werror
  # What a Windows build of Qt 6 gives its users (win32-g++, 64 bit); _WIN32, and with it
  # Q_OS_WIN, comes from the compiler.
  -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -DMINGW_HAS_SECURE_API=1 -D_ENABLE_EXTENDED_ALIGNED_STORAGE
  -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
  # The project's own, from rx_flags.
  -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  # What cli/CMakeLists.txt passes from project()'s version; any text parses the same.
  -DRX_VERSION='"0.0"'
  # Third-party headers as system headers, as CMake passes imported targets; their own warnings
  # (dllimport attributes of Qt's friend declarations) are not ours.
  -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets"
  -isystem "$qt/QtNetwork" -isystem "$scratch"
)
modules=(operation winform files settings distribution codesignature download app cli)
for module in "${modules[@]}"; do
  flags+=(-I "$root/$module")
done

# The sources given, or every one the Windows build compiles.
sources=("$@")
if [ ${#sources[@]} -eq 0 ]; then
  for module in "${modules[@]}"; do
    for source in "$root/$module"/*.cpp; do
      case $source in *_posix.cpp) ;; *) [ -e "$source" ] && sources+=("$source") ;; esac
    done
  done
fi

failed=0
checked=0
for source in "${sources[@]}"; do
  checked=$((checked + 1))
  if ! "$cxx" "${flags[@]}" "$source"; then
    echo "check-windows-build: FAILED ${source#"$root"/}" >&2
    failed=$((failed + 1))
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "check-windows-build: no sources found below $root" >&2
  exit 1
fi
echo "check-windows-build: $checked sources, $failed failed"

# The resource scripts: what windres refuses, or a version that is not project()'s, fails.
check_resources() {
  local version numbers expected decompiled
  if ! command -v "$windres" >/dev/null; then
    echo "check-windows-build: $windres not found (Debian package binutils-mingw-w64-x86-64)" >&2
    return 1
  fi
  "$windres" -I "$root/app" -i "$root/app/RXUpdater.rc" -O coff -o "$scratch/RXUpdater.res.o" ||
    return 1
  "$windres" -i "$build/app/RXUpdaterVersion.rc" -O coff -o "$scratch/version.res.o" || return 1
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  IFS=. read -ra numbers <<<"$version"
  while [ "${#numbers[@]}" -lt 4 ]; do numbers+=(0); done
  expected="FILEVERSION ${numbers[0]}, ${numbers[1]}, ${numbers[2]}, ${numbers[3]}"
  decompiled=$("$windres" -i "$scratch/version.res.o" -O rc)
  if ! grep -qx " $expected" <<<"$decompiled" ||
     ! grep -qx "      VALUE \"ProductVersion\", \"$version\"" <<<"$decompiled"; then
    echo "check-windows-build: the version resource does not carry version $version:" >&2
    echo "$decompiled" >&2
    return 1
  fi
  echo "check-windows-build: resource scripts compiled, version $version"
}
if [ -n "$build" ] && ! check_resources; then
  echo "check-windows-build: FAILED resource scripts" >&2
  failed=$((failed + 1))
fi
[ "$failed" -eq 0 ]
