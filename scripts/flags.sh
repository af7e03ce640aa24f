#!/bin/sh
# Our flags for what goes into the router image, one list for both builds
# (CMake and the Makefile): C runtime only, small, hardened. Each is asked
# of the toolchain, after those taken before it and before the integrator's
# flags, by linking a program; one that is refused is left out and named.
#
#   flags.sh [--keep FILE] [NAME=VALUE...] COMPILER [ARGS...]
#
# NAME: CPPFLAGS, CXXFLAGS, LDFLAGS, LDLIBS, the integrator's, as shell text
# (as the builds put them on their command lines); SOURCE_DIR, BUILD_DIR, folders
# mapped out of the output; the switches KELVORN_LTO, KELVORN_PIE,
# KELVORN_FORTIFY, KELVORN_BIND_NOW, KELVORN_RELRO, KELVORN_STACK_PROTECTOR,
# KELVORN_WERROR in CMake's spellings (empty: the default; RELRO and the
# stack protector are off on MIPS). Prints three lines of shell words: the
# compile line's, the link line's (PIE's words last on each) and the
# warnings alone (for the tests). With --keep, the lines FILE keeps from a
# run with the same words (and this script) are printed, or a run's are
# kept there: the Makefile asks the toolchain, and says what it left out,
# once for each compiler, flags and switches.
set -u
export LC_ALL=C
quote() { printf "'%s'" "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
if [ "${1:-}" = --keep ]; then
  file=$2
  shift 2
  key=$(cksum <"$0")
  for word in "$@"; do key="$key $(quote "$word")"; done
  { IFS= read -r kept && [ "$kept" = "$key" ] && exec cat; } 2>/dev/null <"$file"
  flags=$(sh "$0" "$@") || exit 1
  mkdir -p "$(dirname "$file")" && printf '%s\n' "$key" "$flags" >"$file.new" && mv "$file.new" "$file"
  printf '%s\n' "$flags"
  exit
fi
CPPFLAGS= CXXFLAGS= LDFLAGS= LDLIBS= SOURCE_DIR= BUILD_DIR= KELVORN_LTO=ON KELVORN_PIE=ON KELVORN_FORTIFY=ON
KELVORN_BIND_NOW=ON KELVORN_RELRO= KELVORN_STACK_PROTECTOR= KELVORN_WERROR=OFF
while :; do
  case ${1:-} in
  KELVORN_*=) ;;
  KELVORN_*) value=$(sh "$(dirname "$0")/report-options.sh" --value "$1") || exit 1
    eval "${1%%=*}=\$value" ;;
  [A-Z]*=*) eval "${1%%=*}=\${1#*=}" ;;
  *) break ;;
  esac
  shift
done
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
echo 'int main() { return 0; }' >"$work/p.cc"
for word in "$@"; do compiler="${compiler:-} $(quote "$word")"; done
# link WORDS: links the program with the compiler, WORDS, then theirs (all
# shell text); what it says in $work/out, less the temporary files' names
# past their fixed start (GCC's /tmp/ccXXXXXX.o, LTO's
# /tmp/ccXXXXXX.ltrans0.ltrans.o, Clang's /tmp/p-XXXXXX.o), which a warning
# about one would have differ from any other link's.
link() {
  (cd "$work" && eval "$compiler $1 $CPPFLAGS $CXXFLAGS $LDFLAGS p.cc -o p $LDLIBS") >"$work/said" 2>&1
  linked=$?
  sed 's|/cc[[:alnum:]]\{6\}[^ :,]*|/ccXXXXXX|g; s|/p-[[:xdigit:]]\{6\}[^ :,]*|/p-XXXXXX|g' "$work/said" >"$work/out"
  return "$linked"
}
link "" || {
  echo "The compiler ($*) cannot link a program with your flags ($CPPFLAGS $CXXFLAGS $LDFLAGS $LDLIBS):" >&2
  cat "$work/out" >&2
  exit 1
}
mv "$work/out" "$work/plain"
# What the compiler defines, ours then theirs: MIPS, and whether optimising
# leaves _FORTIFY_SOURCE to us.
macros=$(eval "$compiler -Os $CPPFLAGS $CXXFLAGS -dM -E -x c++ /dev/null" 2>/dev/null)
has() { echo "$macros" | grep -q "^#define $1 "; }
has __mips__ && : "${KELVORN_RELRO:=OFF}" "${KELVORN_STACK_PROTECTOR:=OFF}"

# Ours: KIND WORDS, KIND c for the compile line, l for the link line, b
# both. The image has no libstdc++: no exceptions or RTTI to pull in the
# C++ runtime, and --as-needed drops it from NEEDED. It goes into a few MB
# of flash: -Os, unless theirs choose another -O. MIPS routers use 4 KiB
# pages (the linker's 64 KiB default pads the file); a build ID would hash
# the build tree's RUNPATH into the binary; uClibc-ng's and musl's loaders
# crash on a MIPS binary whose only hash table is GNU's (.MIPS.xhash).
# LTO on the objects themselves needs no archiver with the plugin. No
# build folder in the output: two builds of a commit are the same bytes.
warnings="-Wall -Wextra -pedantic -Wconversion -Wshadow -Wformat=2 -Wformat-security"
[ "$KELVORN_WERROR" = ON ] && warnings="$warnings -Werror"
wanted() {
  for word in $warnings -Os -DNDEBUG -std=c++98 -fno-exceptions -fno-rtti -ffunction-sections \
    -fdata-sections; do echo "c $word"; done
  for word in -Os -Wl,--as-needed -Wl,--gc-sections -Wl,-z,max-page-size=4096 \
    -Wl,-z,common-page-size=4096 -Wl,--build-id=none; do echo "l $word"; done
  has __mips__ && echo "l -Wl,--hash-style=sysv"
  [ "${KELVORN_STACK_PROTECTOR:-ON}" = ON ] && echo "c -fstack-protector-strong"
  [ "$KELVORN_FORTIFY" = ON ] && has __OPTIMIZE__ && ! has _FORTIFY_SOURCE &&
    echo "c -D_FORTIFY_SOURCE=2"
  [ "$KELVORN_BIND_NOW" = ON ] && echo "l -Wl,-z,now"
  [ "${KELVORN_RELRO:-ON}" = ON ] && echo "l -Wl,-z,relro"
  [ "$KELVORN_LTO" = ON ] && echo "b -flto=auto" && echo "b -fno-fat-lto-objects"
  for map in "${SOURCE_DIR:+$SOURCE_DIR/=}" "${BUILD_DIR:+$BUILD_DIR=.}"; do
    [ -n "$map" ] && echo "b $(quote "-ffile-prefix-map=$map")"
  done
  [ "$KELVORN_PIE" = ON ] && echo "b -fPIE" && echo "l -pie"
  return 0
}
# Where they are not all taken at once, each is asked after those taken
# before it, or its older form is.
all=$(wanted | cut -c3- | tr '\n' ' ')
link "$all" && cmp -s "$work/out" "$work/plain" || all=
compile= link=
while read -r kind words; do
  if [ -z "$all" ]; then
    for older in "$words" "${words%-strong}" "${words%=auto}" \
      "$(echo "$words" | sed -n 's/-ffile-prefix-map=/-fdebug-prefix-map=/p')" ""; do
      [ -n "$older" ] || { echo "kelvorn: left out $words, which the toolchain refuses:" \
        "$(grep -vxF -f "$work/plain" "$work/out" | head -n 1)" >&2; continue 2; }
      link "$compile $link $older" && cmp -s "$work/out" "$work/plain" && words=$older && break
    done
  fi
  case $kind in c | b) compile="$compile $words" ;; esac
  case $kind in l | b) link="$link $words" ;; esac
done <<EOF
$(wanted)
EOF
echo "${compile# }"
echo "${link# }"
echo "$warnings"
