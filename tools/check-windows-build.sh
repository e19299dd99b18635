#!/bin/bash
# Compiles every program source as the Windows build would, for syntax only, with the MinGW cross
# compiler against this machine's Qt and OpenSSL headers, so that the Windows files (*_win.cpp,
# which the build picks in place of the *_posix.cpp ones) keep compiling although they never run
# here. Exits non-zero on any error.
#   tools/check-windows-build.sh [source.cpp ...]   (default: every program source)
#
# What differs from a real Windows build: the Qt headers come from the Linux Qt build (its
# qconfig.h, its feature set), and OpenSSL's configuration.h is the Linux one (a 64-bit long
# there); both parse the same for what the program uses. Nothing is linked and nothing runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${RX_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}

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
  # Third-party headers as system headers, as CMake passes imported targets; their own warnings
  # (dllimport attributes of Qt's friend declarations) are not ours.
  -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets"
  -isystem "$qt/QtNetwork" -isystem "$scratch"
)
modules=(platform settings distribution codesignature download app)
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
[ "$failed" -eq 0 ]
