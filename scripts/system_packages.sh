# Sourced by the scripts: installs Debian packages with apt-get, as root or
# through sudo, with one update first.
# Usage: install_system_packages PACKAGE...

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "need root (or sudo) to run: $*" >&2; return 1
  fi
}

install_system_packages() {
  [ $# -gt 0 ] || return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing $* and no apt-get to install them" >&2
    return 1
  fi
  echo "installing $* with apt-get"
  as_root apt-get update -qq || { echo "apt-get update failed" >&2; return 1; }
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@" >/dev/null \
    || { echo "apt-get could not install $*" >&2; return 1; }
}
