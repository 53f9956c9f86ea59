#!/usr/bin/env bash
# Tries the README's set-up, the build, the unit tests and the page's tests on
# a Debian release in a chroot, as a user who may use sudo (as on a fresh
# machine, with the release's own nodejs and npm):
#   bash tools/chroot_test.sh DIR [SUITE]      (as root; SUITE: trixie unless named)
# Both supported releases, each in a folder of its own:
#   bash tools/chroot_test.sh /srv/debian12 bookworm
#   bash tools/chroot_test.sh /srv/debian13 trixie
# DIR gets a root file system made with debootstrap from this machine's own
# Debian archive, unless it holds one already; the checkout's committed state
# is cloned into it afresh. Set QTP_BUILD_LOCK to a file to hold while compiling.
#
# npm in the chroot fetches the page's packages over HTTPS and trusts only the
# certificate authorities of the chroot's ca-certificates. When this machine
# needs others (a proxy's that re-signs HTTPS, say), name a bundle that holds
# them, such as the host's /etc/ssl/certs/ca-certificates.crt, in QTP_CA_BUNDLE
# (NODE_EXTRA_CA_CERTS is taken when that is unset): it is copied into the
# chroot and npm's `cafile` points at the copy.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:?a folder for the root file system}")
suite=${2:-trixie}
((EUID == 0)) || { echo "chroot_test: debootstrap and chroot need root" >&2; exit 1; }

if [[ ! -e $dir/etc/os-release ]]; then
  archive=$(bash scripts/debian-archive.sh)
  command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap
  debootstrap --variant=minbase --include=ca-certificates,sudo "$suite" "$dir" "$archive"
fi

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" || true; done
}
trap cleanup EXIT
for m in proc sys dev; do
  if ! mountpoint -q "$dir/$m"; then
    case $m in
      proc) mount -t proc proc "$dir/proc" ;;
      *) mount --rbind "/$m" "$dir/$m"; mount --make-rslave "$dir/$m" ;;
    esac
    mounts+=("$dir/$m")
  fi
done
cp /etc/resolv.conf "$dir/etc/resolv.conf"
grep -q "$(hostname)" "$dir/etc/hosts" || echo "127.0.1.1 $(hostname)" >> "$dir/etc/hosts"

# A user who may use sudo, and a machine ID as an installed system has one.
chroot "$dir" bash -c 'id dev >/dev/null 2>&1 || useradd -m -s /bin/bash dev
  echo "dev ALL=(ALL) NOPASSWD:ALL" > /etc/sudoers.d/dev && chmod 440 /etc/sudoers.d/dev
  [[ -s /etc/machine-id ]] || (od -An -N16 -tx1 /dev/urandom | tr -d " \n"; echo) > /etc/machine-id'
ca_bundle=${QTP_CA_BUNDLE:-${NODE_EXTRA_CA_CERTS:-}}
if [[ -n $ca_bundle ]]; then
  cp "$ca_bundle" "$dir/etc/ssl/host-ca-bundle.crt"
  chroot "$dir" su - dev -c 'touch .npmrc && sed -i "/^cafile=/d" .npmrc &&
    echo "cafile=/etc/ssl/host-ca-bundle.crt" >> .npmrc'
fi
rm -rf "$dir/home/dev/qtp"
git clone -q --no-hardlinks "file://$PWD" "$dir/home/dev/qtp"
chroot "$dir" chown -R dev:dev /home/dev/qtp

as_user() { chroot "$dir" su - dev -c "cd qtp && $1"; }
as_user "bash scripts/setup.sh"
versions=$(as_user 'echo "node $(node --version), npm $(npm --version)"')
echo "chroot_test: the set-up uses $versions"
flock "${QTP_BUILD_LOCK:-$dir/tmp}" chroot "$dir" su - dev -c "cd qtp && bash scripts/build.sh"
as_user 'cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error --output-on-failure -L "^(unit|page)$"'
if found=$(chroot "$dir" find /home/dev/qtp ! -user dev -print -quit) && [[ -n $found ]]; then
  echo "chroot_test: $found is not the user's" >&2
  exit 1
fi
echo "chroot_test: set-up, build, unit tests and the page's tests passed on" \
  "$(chroot "$dir" sh -c '. /etc/os-release; echo "$PRETTY_NAME"') with $versions"
