#!/usr/bin/env bash
# Runs the whole Python test suite on CPython 3.14, which this machine's
# Debian release does not ship, inside a root file system of Debian unstable
# made with debootstrap from the mirror this machine's apt already uses.
#
# The root is kept between runs, outside the clone, in $PELAGRIN_CACHE
# (default: $XDG_CACHE_HOME/pelagrin, or ~/.cache/pelagrin); a first run makes
# it (a few minutes), later runs reuse it. It holds CPython 3.14, its venv
# module and a C++ compiler, and never Eigen: the package builds the way a
# user's pip builds it, with everything else from PyPI. Then the C++ tests and
# the bit-exact Python tests run once more against that distribution's own
# Eigen 5, which the build accepts too. Each run copies the source in and
# leaves the host untouched: the mounts it needs live in a mount namespace of
# their own and vanish with it.
#
# Needs root. Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/system_packages.sh

die() { echo "python 3.14: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root (debootstrap, chroot and mounts)"

cache="${PELAGRIN_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pelagrin}"
root="$cache/debian-sid"
mkdir -p "$cache"
# One run at a time uses the root.
exec 9>"$cache/debian-sid.lock"
flock 9

# Runs a command in the root, with /proc, /dev and /dev/shm mounted in a
# private mount namespace, and a clean environment.
in_root() {
  unshare --mount --propagation private -- sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      mount -t tmpfs shm "$root/dev/shm" || exit 1
    exec chroot "$root" "$@"' in_root "$root" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive PIP_CERT=/etc/ssl/host-ca.crt SSL_CERT_FILE=/etc/ssl/host-ca.crt \
    PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 PIP_ROOT_USER_ACTION=ignore \
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    ${no_proxy:+no_proxy=$no_proxy} "$@"
}

if [ ! -e "$root/.complete" ]; then
  command -v debootstrap >/dev/null 2>&1 || install_system_packages debootstrap || die "could not install debootstrap"
  mirror=$(python3 scripts/debian_mirror.py) || die "no Debian mirror to make the root from"
  echo "python 3.14: making a Debian unstable root in $root from $mirror"
  # --one-file-system: never follow a mount left behind by an interrupted run.
  rm -rf --one-file-system "$root"
  # In a mount namespace of its own, so that an interrupted debootstrap
  # leaves no mount behind.
  unshare --mount --propagation private -- debootstrap --variant=minbase sid "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || die "debootstrap failed; see $cache/debootstrap.log"
  touch "$root/.complete"
fi

# Name resolution and the certificates this machine trusts, for pip.
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/etc/ssl"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/host-ca.crt"

packages=(python3.14-dev python3.14-venv g++)
if ! in_root dpkg-query -W "${packages[@]}" >/dev/null 2>&1; then
  # The mirror may be a dated snapshot whose Release file has expired.
  in_root apt-get -qq -o Acquire::Check-Valid-Until=false update || die "apt-get update failed in the root"
  in_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null \
    || die "could not install ${packages[*]} in the root"
fi

work="$root/build/pelagrin"
rm -rf --one-file-system "$work"
mkdir -p "$work"
git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - | tar -xf - -C "$work"
in_root bash /build/pelagrin/scripts/python314_in_root.sh "$@"
in_root bash /build/pelagrin/scripts/eigen5_in_root.sh
