#!/usr/bin/env bash
# Tries the README's set-up, the build and the unit tests on another Debian
# release, in a chroot, as a user who may use sudo (as on a fresh machine):
#   bash tools/chroot_test.sh DIR [SUITE]      (as root; SUITE: trixie unless named)
# DIR gets a root file system made with debootstrap from this machine's own
# Debian archive, unless it holds one already; the checkout's committed state
# is cloned into it afresh. Set QTP_BUILD_LOCK to a file to hold while compiling.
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
rm -rf "$dir/home/dev/qtp"
git clone -q --no-hardlinks "file://$PWD" "$dir/home/dev/qtp"
chroot "$dir" chown -R dev:dev /home/dev/qtp

as_user() { chroot "$dir" su - dev -c "cd qtp && $1"; }
as_user "bash scripts/setup.sh"
flock "${QTP_BUILD_LOCK:-$dir/tmp}" chroot "$dir" su - dev -c "cd qtp && bash scripts/build.sh"
as_user 'cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error --output-on-failure -L unit'
if found=$(chroot "$dir" find /home/dev/qtp ! -user dev -print -quit) && [[ -n $found ]]; then
  echo "chroot_test: $found is not the user's" >&2
  exit 1
fi
echo "chroot_test: set-up, build and unit tests passed on $(chroot "$dir" sh -c '. /etc/os-release; echo "$PRETTY_NAME"')"
