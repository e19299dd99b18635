# The files that `cmake --install` (prefix /usr) and the Debian package put on a machine, relative
# to its root, one a line and sorted: rx_package_files PROGRAM...
# Sourced by tools/check-install.sh and tools/check-package.sh.

rx_icon_sizes=(16 22 24 32 48 64 128 256)

rx_package_files() {
  local program size docdir=usr/share/doc/rxupdater
  {
    for program in "$@"; do echo "usr/bin/$program"; done
    echo usr/share/applications/rxupdater.desktop
    echo usr/share/icons/hicolor/scalable/apps/rxupdater.svg
    for size in "${rx_icon_sizes[@]}"; do
      echo "usr/share/icons/hicolor/${size}x${size}/apps/rxupdater.png"
    done
    echo "$docdir/README.md.gz"
    echo "$docdir/changelog.gz"
    echo "$docdir/copyright"
    echo "$docdir/docs/window.png"
    echo "$docdir/docs/TKBackupqrn.example.ini"
    echo usr/share/man/man1/RXUpdater.1.gz
    echo usr/share/man/man1/rxupdater-cli.1.gz
    echo etc/rxupdater/TKBackupqrn.ini
  } | sort
}
