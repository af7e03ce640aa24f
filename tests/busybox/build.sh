#!/usr/bin/env bash
# Builds BusyBox VERSION (1.13.4 or 1.22.1: the releases the platform's SDKs
# ship, from BusyBox's public releases, GPLv2) from the archive beside this
# script as one static binary whose applets are found through PATH, as on a
# small router image, and prints its path. The .diff beside the archive is
# what the old source needs to build with today's glibc and make (stime,
# sys/resource.h, sys/sysmacros.h, rpc headers, mixed make rules). Cached
# under kelvorn's cache ($KELVORN_CACHE, default ~/.cache/kelvorn), keyed by
# the archive, the .diff and this script: a second call only prints the path.
# Needs gcc, make, patch, xz, bzip2 and libc6-dev (scripts/deps.sh oldbusybox).
#
#   tests/busybox/build.sh 1.13.4|1.22.1
set -euo pipefail
v=${1:?usage: $0 1.13.4|1.22.1}
here=$(cd "$(dirname "$0")" && pwd)
[[ -f $here/busybox-$v.tar.xz ]] || { echo "usage: $0 1.13.4|1.22.1" >&2; exit 2; }
key=$(cat "$here/busybox-$v.tar.xz" "$here/busybox-$v.diff" "$0" | sha256sum | cut -c1-12)
out=${KELVORN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvorn}/busybox-$v-$key
[[ -x $out/busybox ]] && { echo "$out/busybox"; exit 0; }
echo "building BusyBox $v into $out (a minute or two)" >&2
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar xJf "$here/busybox-$v.tar.xz" -C "$work"
cd "$work/busybox-$v"
patch -s -p1 <"$here/busybox-$v.diff"
make defconfig >"$work/log" 2>&1
set_cfg() { sed -i -e "/^CONFIG_$1=/d" -e "/^# CONFIG_$1 is not set/d" .config; echo "$2" >>.config; }
set_cfg STATIC CONFIG_STATIC=y
# Not on routers, or not buildable against today's headers.
for o in FEATURE_SH_STANDALONE FEATURE_PREFER_APPLETS BUILD_LIBBUSYBOX WERROR SELINUX PAM \
  FEATURE_HAVE_RPC FEATURE_INETD_RPC FEATURE_MOUNT_NFS TC NSENTER MKFS_EXT2; do
  set_cfg $o "# CONFIG_$o is not set"
done
yes "" | make oldconfig >>"$work/log" 2>&1 || true
grep -q '^CONFIG_STATIC=y' .config && ! grep -q '^CONFIG_FEATURE_SH_STANDALONE=y' .config ||
  { echo "busybox $v: configuration refused" >&2; tail -n 20 "$work/log" >&2; exit 1; }
CFLAGS=-fcommon make -j"$(nproc)" busybox >>"$work/log" 2>&1 ||
  { tail -n 20 "$work/log" >&2; echo "busybox $v did not build" >&2; exit 1; }
mkdir -p "$out" && install -m 0755 busybox "$out/busybox.new" && mv -f "$out/busybox.new" "$out/busybox"
echo "$out/busybox"
