# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers (posix thread model, which
# Qt 6's std::thread needs). RX_WINDOWS_DEPS names the folder that tools/windows-deps.sh fills
# (qt/ and openssl/ below it); the libraries and packages are looked up there and in MinGW's own
# sysroot only, the programs (moc, rcc, the host tools) on this machine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DRX_WINDOWS_DEPS=<folder> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RX_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(RX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${RX_WINDOWS_DEPS}/qt ${RX_WINDOWS_DEPS}/openssl)
  list(APPEND CMAKE_PREFIX_PATH ${RX_WINDOWS_DEPS}/qt ${RX_WINDOWS_DEPS}/openssl)
  set(OPENSSL_ROOT_DIR ${RX_WINDOWS_DEPS}/openssl)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  # The host's Qt tools of the same version stand in for Windows ones.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run without MinGW's runtime DLLs beside them (libstdc++, winpthread).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
