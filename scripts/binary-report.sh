#!/bin/sh
# What a built binary has, read from the binary itself with the toolchain's
# own readelf, for both builds (CMake and the Makefile) after the agent is
# linked, and for CMake's probe of the C library:
#
#   binary-report.sh FILE COMPILER [ARGS...]
#       kelvorn: PIE on, RELRO off, BIND_NOW on, canary off, fortified calls on,
#       C library libc.so.6, interpreter /lib/ld.so.1
#   binary-report.sh --program NAME COMPILER [ARGS...]
#       the toolchain's own NAME (readelf, strip): the one the compiler runs
#       (-print-prog-name), else the one beside it with its prefix, through
#       any link (mipsel-linux-gnu-g++-12: mipsel-linux-gnu-strip), else
#       the one of its prefix on the PATH, else NAME on the PATH. A launcher
#       (ccache, distcc) is not the compiler: the word after it is; and a
#       link is known by its own name before the name of what it leads to.
set -eu

program() { # program NAME COMPILER [ARGS...]
  name=$1
  shift
  path=$("$@" -print-prog-name="$name" 2>/dev/null) || path=
  case $path in /*) [ -x "$path" ] && echo "$path" && return ;; esac
  launcher='ccache|distcc|icecc|sccache'
  while [ $# -gt 1 ] && echo "${1##*/}" | grep -qxE "$launcher"; do shift; done
  own=$(command -v "$1") || own=
  # By its own name first (a link to a wrapper: Buildroot's
  # toolchain-wrapper, ccache's link farm), then by the file it leads to.
  for real in "$own" "$(readlink -f "$own")"; do
    prefix=$(echo "${real##*/}" | sed -n 's/^\(.*-\)\(g++\|c++\|gcc\|cc\|clang++\|clang\)\(-[0-9.]*\)\{0,1\}$/\1/p')
    [ -n "$prefix" ] || continue
    [ -x "${real%/*}/$prefix$name" ] && echo "${real%/*}/$prefix$name" && return
    command -v "$prefix$name" && return
  done
  echo "$name"
}

if [ "$1" = --program ]; then
  shift
  program "$@"
  exit
fi
file=$1
shift
readelf=$(program readelf "$@")
elf=$("$readelf" -hldW --dyn-syms "$file")
has() { echo "$elf" | grep -qE "$1" && echo on || echo off; }
interpreter=$(echo "$elf" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
libc=$(echo "$elf" | sed -n 's/.*(NEEDED).*\[\(libc\.so[.0-9]*\)\]$/\1/p')
pie=off
[ -n "$interpreter" ] && [ "$(has 'Type: +DYN')" = on ] && pie=on
echo "${file##*/}: PIE $pie, RELRO $(has '^ +GNU_RELRO '), BIND_NOW $(has '\(BIND_NOW\)|\((FLAGS|FLAGS_1)\).*\<(BIND_NOW|NOW)\>'),"\
  "canary $(has ' __stack_chk_(fail|guard)\>'), fortified calls $(has ' __[a-z0-9_]+_chk\>'),"\
  "C library ${libc:-none}, interpreter ${interpreter:-none}"
