# Installs what the build and the tests need and is not there yet (Debian 12).
# Sourced by ./run and ./test; needs root or sudo only when something is missing.

rx_packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  libssl-dev openssl ca-certificates
  xvfb xauth imagemagick fonts-dejavu-core fonts-liberation2 xdotool
  python3 nginx-light curl
  dbus at-spi2-core python3-pyatspi
  g++-mingw-w64-x86-64-posix
)

rx_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

rx_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Signing test fixtures with offline timestamps needs osslsigncode 2.9, which Debian 12 ships in
# bookworm-backports only.
rx_ensure_osslsigncode() {
  local v
  v=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)
  if [ -n "$v" ] && dpkg --compare-versions "$v" ge 2.9; then return 0; fi
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo 'deb http://deb.debian.org/debian bookworm-backports main' |
      rx_sudo tee /etc/apt/sources.list.d/rx-backports.list >/dev/null
    rx_sudo apt-get update -q
  fi
  rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -t bookworm-backports osslsigncode
}

rx_install_deps() {
  local missing
  missing=$(rx_missing_packages "${rx_packages[@]}" "$@")
  if [ -n "$missing" ]; then
    echo "Installing: $missing"
    rx_sudo apt-get update -q
    # shellcheck disable=SC2086
    rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
  fi
  rx_ensure_osslsigncode
}
