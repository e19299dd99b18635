# Installs what is missing (Debian 12): `rx_install_deps` what building and running need, as ./run
# does; `rx_install_deps --test` also what the tests need, as ./test does.
# Sourced by ./run and ./test; needs root or sudo only when something is missing.

# Building, and running the program (with a screenshot under Xvfb when there is no display).
rx_build_packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libssl-dev
  librsvg2-bin                                   # renders the icon sizes
  qt6-translations-l10n                          # the dialogs' German texts
  fonts-liberation2 fonts-dejavu-core            # stand-ins for Tahoma
  ca-certificates                                # default TrustedRoots
  xvfb xauth imagemagick                         # ./run without a display
)

# Testing and benchmarking. osslsigncode comes from rx_ensure_osslsigncode.
rx_test_packages=(
  clang libclang-rt-14-dev                       # fuzz targets with ASan+UBSan
  openssl python3                                # signature fixtures, test servers
  g++-mingw-w64-x86-64-posix                     # Windows syntax check, windres
  desktop-file-utils dpkg-dev lintian            # install and package check
  nginx-light curl                               # fetch benchmark
  dbus at-spi2-core python3-pyatspi              # screen-reader test over the AT-SPI bus
  acl                                            # setfacl: files with ACL entries for the replace tests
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

# Reads apt's package sources below the folder (normally /etc/apt) in both forms, one-line
# (sources.list, sources.list.d/*.list) and deb822 (sources.list.d/*.sources), and prints:
#   "present"   when an enabled deb source already has the suite CODENAME-backports;
#   a deb822 stanza for CODENAME-backports of the first enabled deb source of suite CODENAME,
#               with the same URI and the same Signed-By (a key file or an inline key);
# and returns 1 when there is neither.
rx_backports_source() {
  local apt_dir=$1 codename=$2
  local files=() f
  for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 1
  awk -v want="$codename" '
    function has_word(list, word,   n, i, w) {
      n = split(list, w, /[ \t]+/)
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function consider(types, enabled, uris, suites, signed,   u) {
      if (!has_word(types, "deb") || tolower(enabled) == "no") return
      if (has_word(suites, want "-backports")) present = 1
      if (has_word(suites, want) && uri == "") {
        split(uris, u, /[ \t]+/)
        uri = u[1]
        signed_by = signed
      }
    }
    function end_stanza() {
      if (in_stanza) consider(f["types"], f["enabled"], f["uris"], f["suites"], f["signed-by"])
      delete f
      in_stanza = 0
      field = ""
    }
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }

    FNR == 1 { end_stanza(); deb822 = FILENAME ~ /\.sources$/ }

    deb822 && /^#/ { next }
    deb822 && /^[ \t\r]*$/ { end_stanza(); next }
    deb822 && /^[ \t]/ {
      # A continuation line, as an inline key has them; kept as written.
      if (field != "") f[field] = f[field] "\n" $0
      next
    }
    deb822 {
      colon = index($0, ":")
      if (colon == 0) next
      field = tolower(trim(substr($0, 1, colon - 1)))
      f[field] = trim(substr($0, colon + 1))
      in_stanza = 1
      next
    }

    # One-line form: type [options] uri suite components...
    {
      line = $0
      sub(/#.*/, "", line)
      n = split(trim(line), w, /[ \t]+/)
      if (n < 3) next
      signed = ""
      i = 2
      if (substr(w[2], 1, 1) == "[") {
        options = ""
        for (; i <= n; i++) {
          options = options " " w[i]
          if (w[i] ~ /\]$/) { i++; break }
        }
        gsub(/[\[\]]/, " ", options)
        m = split(options, o, /[ \t]+/)
        for (j = 1; j <= m; j++) if (o[j] ~ /^signed-by=/) signed = substr(o[j], 11)
      }
      if (i + 1 <= n) consider(w[1], "", w[i], w[i + 1], signed)
    }

    END {
      end_stanza()
      if (present) { print "present"; exit 0 }
      if (uri == "") exit 1
      print "Types: deb"
      print "URIs: " uri
      print "Suites: " want "-backports"
      print "Components: main"
      # An inline key may start on the line after the field name.
      if (signed_by != "") print "Signed-By:" (signed_by ~ /^\n/ ? "" : " ") signed_by
    }
  ' "${files[@]}"
}

# Signing test fixtures with offline timestamps needs osslsigncode 2.9, which Debian 12 ships in
# its backports suite only: that suite is added from the Debian source the machine already uses.
rx_ensure_osslsigncode() {
  local v codename stanza
  v=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)
  if [ -n "$v" ] && dpkg --compare-versions "$v" ge 2.9; then return 0; fi
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if ! stanza=$(rx_backports_source /etc/apt "$codename"); then
    echo "tools/deps.sh: osslsigncode 2.9 comes from $codename-backports, and no Debian source" \
         "of suite $codename was found in /etc/apt to take it from" >&2
    return 1
  fi
  if [ "$stanza" != present ]; then
    echo "Adding $codename-backports from the machine's own Debian source"
    echo "$stanza" | rx_sudo tee /etc/apt/sources.list.d/rx-backports.sources >/dev/null
    rx_sudo apt-get update -q
  fi
  rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -t "$codename-backports" osslsigncode
}

# rx_install_deps [--test]
rx_install_deps() {
  local wanted=("${rx_build_packages[@]}") missing
  [ "${1:-}" = --test ] && wanted+=("${rx_test_packages[@]}")
  missing=$(rx_missing_packages "${wanted[@]}")
  if [ -n "$missing" ]; then
    echo "Installing: $missing"
    rx_sudo apt-get update -q
    # shellcheck disable=SC2086
    rx_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
  fi
  if [ "${1:-}" = --test ]; then rx_ensure_osslsigncode; fi
}
