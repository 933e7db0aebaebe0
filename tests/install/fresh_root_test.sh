#!/usr/bin/env bash
# The README's first command on a fresh Debian 12: a minimal root
# (mmdebstrap --variant=minbase bookworm, cached between runs on this machine),
# a clean clone of this checkout at the same path inside it, and
# `script/run --check` run there as root, in mount and PID namespaces of its
# own. Passes when the check passes and, after it, nothing it started still
# runs and nothing it made is left in /tmp or the checkout.
# The build inside reuses this machine's ccache (same paths, same compiler),
# so an earlier native build of the same commit is not compiled again.
# Usage: tests/install/fresh_root_test.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
source tests/lib/checks.sh

repo=$PWD
cache=${QUORVEL_ROOT_CACHE:-/var/cache/quorvel-fresh-root}
tarball=$cache/bookworm-minbase.tar
archives=$cache/apt-archives
ccache_dir=$(ccache -k cache_dir)
root=""

clean_up() {
  # The namespaces' mounts ended with them; never delete through a mount.
  if [[ -n $root ]] && ! findmnt -rn -o TARGET | grep -q "^$root"; then rm -rf -- "$root"; fi
}
trap clean_up EXIT

mkdir -p "$cache" "$archives" "$ccache_dir"
if [[ ! -f $tarball ]]; then
  echo "Making the minimal Debian 12 root (once per machine)"
  mmdebstrap --quiet --variant=minbase --format=tar bookworm "$tarball.part" \
    http://deb.debian.org/debian || { echo "mmdebstrap failed"; exit 1; }
  mv "$tarball.part" "$tarball"
fi

root=$(mktemp -d /var/tmp/quorvel-root.XXXXXX)
tar -xf "$tarball" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A Debian 12 as installed takes its updates and security fixes too, and so
# builds with the same headers as this machine: the cache then serves it.
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/"
# No service of a package starts inside the root, as in any chroot build.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mkdir -p "$root$repo" "$root$ccache_dir"
git clone --quiet --no-hardlinks "$repo" "$root$repo"

# Inside: run the check, then list what still runs and what is left in /tmp.
inside='cd "$1" || exit 1
script/run --check
rc=$?
for p in /proc/[0-9]*; do
  [ "${p#/proc/}" = 1 ] || [ "${p#/proc/}" = $$ ] && continue
  [ -r "$p/cmdline" ] && echo "still running: $(tr "\0" " " < "$p/cmdline")"
done
for f in /tmp/* /tmp/.[!.]*; do [ -e "$f" ] && echo "left behind: $f"; done
exit $rc'

start=$(date +%s)
unshare --mount --pid --fork --kill-child bash -c '
  set -e
  root=$1 archives=$2 ccache_dir=$3 repo=$4 inside=$5
  mount --make-rprivate /
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  mount --bind "$ccache_dir" "$root$ccache_dir"
  exec chroot "$root" /usr/bin/env -i HOME=/root TZ=UTC LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CCACHE_DIR="$ccache_dir" CCACHE_COMPILERCHECK=content \
    bash -c "$inside" inside "$repo"
' fresh-root "$root" "$archives" "$ccache_dir" "$repo" "$inside" > "$root.out" 2>&1
rc=$?
elapsed=$(($(date +%s) - start))
mv "$root.out" "$root/run.out"
echo "script/run --check in a fresh root took ${elapsed} s (exit $rc)"

check "script/run --check passes on a fresh Debian 12 root" "$(tail -40 "$root/run.out")" \
  test "$rc" = 0
leftovers=$(grep -E '^(still running|left behind):' "$root/run.out")
check "nothing runs on and nothing is left in /tmp after the check" "$leftovers" \
  test -z "$leftovers"
changes=$(git -C "$root$repo" status --porcelain 2>&1)
check "the checkout holds nothing but its build tree" "$changes" test -z "$changes"
finish
