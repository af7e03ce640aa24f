#!/usr/bin/env bash
# What a firmware build stages, from CMake and from the Makefile, in six
# parts, each a test of its own (the first five for each toolchain family,
# the last once):
# - staged: two clean CMake builds, in folders of different names and
#   depths, each installed stripped as a firmware build does: the agent,
#   kelvorn-start and the DHCP hook, no RUNPATH, the two byte-identical. The
#   second is configured as SDKs do it otherwise: an absolute bindir, and a
#   toolchain file of its own that spells the processor "MIPS". The first
#   build tree's own binary finds the stand-in store relative to itself, and
#   only there;
# - sdk: an SDK's configure: a toolchain file that includes ours (prefix
#   /usr, no RPATH), an SDK's flags line, warnings as errors. It must link
#   the C library LIBC, keep the SDK's hardening and warn of nothing (a C
#   library without a canary refuses the stack protector at configure);
#   claiming another C library must fail at configure;
# - flags, options and compilers: flag lines, each built by both (CMake's
#   without RPATH): the same bytes from both, and what the builds print of
#   the agent, as its readelf shows it. Ours come first and theirs last, so
#   theirs win in any spelling; a compiler that does not default to PIE
#   behind a STATIC_LIBRARY toolchain file, switches spelled as CMake spells
#   them, PIE off, a reconfigure; every report option, an rpath, $ORIGIN
#   and a quoted ";" kept; then the compilers: a symlinked one, a link that
#   warns of its temporary object, clang, and the toolchain's strip found
#   behind ccache and wrappers;
# - rules: the Makefile's and CMake's own logic, the same whatever compiler
#   they call: the Makefile rebuilds on new flags, a new compiler or a
#   changed header, relinks on a new platform library, links the stand-in
#   made in its folder, finds its folder when included, stages the hook
#   naming the start under any prefix, refuses a bad host or switch as
#   CMake does, its make syntax never expanded, and answers make -q, -n and
#   clean without a compiler.
# A part's builds run side by side, one for each core, and are compared
# once all are made.
#   install_check.sh SOURCE_DIR LIBC staged|sdk|flags|options|compilers|rules [TOOLCHAIN_FILE]
set -euo pipefail
src=$1 libc=$2 part=$3 toolchain=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*" | tee -a "$work/failed"; status=1; }  # a job's too
# Runs a command in the background, once fewer than one for each core run.
spawn() {
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || :; done
  { "$@" || fail "$*: ended early"; } &
}
one=(-DCMAKE_INSTALL_BINDIR=bin) second=(-DCMAKE_INSTALL_BINDIR=/usr/sbin) ours=()
printf 'set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "")\nset(CMAKE_SKIP_RPATH ON CACHE BOOL "")\n' >"$work/sdk.cmake"
printf 'if(NOT CMAKE_CXX_COMPILER)\n set(CMAKE_CXX_COMPILER c++)\nendif()\n%s\n%s\n' \
  'list(APPEND CMAKE_CXX_COMPILER -fno-pie -no-pie)' \
  'set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)' >"$work/no-pie.cmake"
if [[ -n $toolchain ]]; then
  printf 'include(%s)\nset(CMAKE_SYSTEM_PROCESSOR MIPS)\n' "$toolchain" >"$work/mips.cmake"
  one+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain") second+=(-DCMAKE_TOOLCHAIN_FILE="$work/mips.cmake")
  ours=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  sed -i "1i include($toolchain)" "$work/sdk.cmake" "$work/no-pie.cmake"
fi
sdk=(-DCMAKE_TOOLCHAIN_FILE="$work/sdk.cmake" -DKELVORN_WERROR=ON)
build() {  # build DIR [cmake options...]: configure (output in DIR.log), build, stage
  local dir=$1
  shift
  cmake -S "$src" -B "$dir" -DKELVORN_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j "$(nproc)" >>"$dir.log" 2>&1 &&
    DESTDIR=$dir/stage cmake --install "$dir" --strip >>"$dir.log" 2>&1
}
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }  # cached BUILD VARIABLE
# make_like BUILD [DIR]: the Makefile's agent, and its stand-in store, with
# the CMake build's compiler (and its arguments), flags and switches, built
# in DIR (BUILD.make) and staged stripped at $made by the toolchain's own
# strip; $vars are make's variables.
make_like() {
  local dir=${2:-$1.make} option value
  vars=(CXX="$(sed -n 's/^set(CMAKE_CXX_COMPILER\(_ARG1\)\{0,1\} "\(.*\)")$/\2/p' \
    "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake | paste -sd' ' -)" KELVORN_APMIB_DIR="$dir")
  for option in CXXFLAGS:CMAKE_CXX_FLAGS LDFLAGS:CMAKE_EXE_LINKER_FLAGS LDLIBS:CMAKE_CXX_STANDARD_LIBRARIES \
    KELVORN_{REPORT_HOST,TLS_CA_FILE,TLS_PINNED_KEYS,CURL_MAX_TIME,SAFE_REPLY,LTO,PIE,FORTIFY,BIND_NOW,RELRO,STACK_PROTECTOR}; do
    value=$(cached "$1" "${option#*:}") && vars+=("${option%%:*}=${value//\$/\$\$}")  # make's $
  done
  mkdir -p "$dir"
  { make -s -C "$dir" -f "$src/Makefile" "${vars[@]}" standin &&
    make -s -C "$dir" -f "$src/Makefile" "${vars[@]}" PREFIX=/usr DESTDIR="$dir/stage" install-strip
  } >"$dir.log" 2>&1 || fail "the Makefile's build: $(tail -n 20 "$dir.log")"
  made=$dir/stage/usr/bin/kelvorn
}
said() { tr -s ' \n' ' ' <"$1" | grep -E "$2" >/dev/null; }  # said LOG TEXT: CMake wraps its messages
same() {  # same WHAT A B
  cmp -s "$2" "$3" 2>/dev/null || fail "$1 differ ($(stat -c %s "$2") and $(stat -c %s "$3") bytes)"
}
# both WHAT BUILD: CMake's and the Makefile's staged programs are the same.
both() {
  same "$1: CMake's and the Makefile's agents" "$2/stage/usr/bin/kelvorn" "$made"
  same "$1: CMake's and the Makefile's kelvorn-start" "$2/stage/usr/sbin/kelvorn-start" \
    "${made%/bin/kelvorn}/sbin/kelvorn-start"
}
# has WHAT AGENT WORDS: each +word is on in what the builds print of the
# agent, and each -word off: PIE, RELRO, BIND_NOW, canary, fortified (calls),
# and symtab (not stripped).
has() {
  local line word
  line="$(sh "$src/scripts/binary-report.sh" "$2" c++), symtab "
  line+="$(readelf -SW "$2" | grep -q ' \.symtab ' && echo on || echo off),"
  line=${line/fortified calls/fortified}
  for word in $3; do
    [[ $line == *" ${word#?} $([[ $word == +* ]] && echo on || echo off),"* ]] || fail "$1: not $word ($line)"
  done
}

# clean WHICH: a clean build, staged as a firmware build stages it; CMake's
# build-tree RUNPATH, and none staged.
clean() {
  local build=$work/$1 agent=./usr/bin/kelvorn runpath staged
  mkdir -p "$(dirname "$build")"
  if [[ $1 == one ]]; then build "$build" "${one[@]}"; else build "$build" "${second[@]}"; fi
  # One empty RUNPATH entry at the end is CMake's, which it keeps to edit
  # the path out on install; another would have the loader search the
  # current folder. (An old-style RPATH where the C library's loader reads
  # only that one.)
  runpath=$(readelf -d "$build/kelvorn" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  [[ $runpath == '$ORIGIN/'*[^:]: && $runpath != *::* ]] ||
    fail "the build tree's kelvorn has RUNPATH '$runpath'"
  staged=$(cd "$build/stage" && find . -type f | sort | paste -sd' ')
  [[ $1 == one ]] || agent=./usr/sbin/kelvorn
  [[ $staged == "$(printf '%s\n' $agent ./usr/sbin/kelvorn-start ./usr/share/kelvorn/udhcpc.script |
    sort | paste -sd' ')" ]] || fail "staged files are not the agent, kelvorn-start and the hook:" $staged
  ! readelf -d "$build/stage/$agent" | grep -E "RPATH|RUNPATH" >/dev/null ||
    fail "the installed kelvorn keeps a RUNPATH"
}
plain=(-DCMAKE_SKIP_RPATH=ON "${ours[@]}" -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=)  # no flags
# Flag lines: name | CMAKE_CXX_FLAGS, CXXFLAGS | CMAKE_EXE_LINKER_FLAGS,
# LDFLAGS | what the agent has | another CMake option.
flag_line() {  # flag_line NAME CXXFLAGS LDFLAGS WANT [CMAKE OPTIONS...]
  local name=$1 cxxflags=$2 ldflags=$3 want=$4
  shift 4
  build "$work/$name" -DCMAKE_SKIP_RPATH=ON "${ours[@]}" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" || fail "$name: $(tail -n 20 "$work/$name.log")"
  make_like "$work/$name"
  both "$name" "$work/$name"
  has "$name" "$made" "$want"
}
flag_lines() {  # flag_lines <<TABLE: each line built side by side
  local name cxxflags ldflags want more
  while IFS='|' read -r name cxxflags ldflags want more; do
    [[ $name != clang || -z $toolchain ]] || continue  # the host's
    # shellcheck disable=SC2086 # more: words
    spawn flag_line "$name" "$cxxflags" "$ldflags" "$want" $more
  done
  wait
}

case $part in
staged)
  spawn clean one
  spawn clean second/build
  spawn build "$work/plain" "${plain[@]}"
  wait
  same "two clean builds" "$work/one/stage/usr/bin/kelvorn" "$work/second/build/stage/usr/sbin/kelvorn"
  # CMake's install removes the build tree's RUNPATH but leaves its room in
  # .dynstr, zeroed: why the Makefile's agent is compared with builds with
  # no RPATH (docs/cross-building.md).
  runpath=$(readelf -d "$work/one/kelvorn" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  dynstr() { readelf -SW "$1" | sed -n 's/.* \.dynstr  *STRTAB  *[0-9a-f]*  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p'; }
  ((16#$(dynstr "$work/one/stage/usr/bin/kelvorn") - 16#$(dynstr "$work/plain/stage/usr/bin/kelvorn") ==
    ${#runpath} + 1)) || fail "the default install's .dynstr is not that of a build with no RPATH and '$runpath'"
  ;;

sdk)
  # The SDK's flags, as build systems pass them.
  mips=$([[ $toolchain == */mips* ]] && echo "-mips32r2 -mtune=24kc" || :)
  flags="-Os -pipe $mips -fno-caller-saves -fno-plt -Wformat -Werror=format-security"
  flags+=" -fstack-protector -D_FORTIFY_SOURCE=1" ldflags="-Wl,-z,now -Wl,-z,relro" kept="+RELRO +BIND_NOW"
  ssp() {
    ! build "$work/ssp" "${sdk[@]}" -DCMAKE_CXX_FLAGS="$flags" || fail "the stack protector was not refused for $libc"
    said "$work/ssp.log" "has no stack-protector canary" || fail "no word of the canary"
  }
  if [[ $libc == uclibc-ng ]]; then  # built without SSP: refused before any compile
    spawn ssp
    flags=${flags/ -fstack-protector/}
  else
    kept+=" +canary"
  fi
  sdk_build() {
    local stage staged
    build "$work/sdk" "${sdk[@]}" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" ||
      fail "the SDK's build: $(tail -n 20 "$work/sdk.log")"
    grep -q "kelvorn: C library $libc, " "$work/sdk.log" || fail "the SDK's build does not link $libc"
    has "the SDK's build" "$work/sdk/stage/usr/bin/kelvorn" "$kept"
    ! grep -qiE "redefined|warning" "$work/sdk.log" || fail "$(grep -iE "redefined|warning" "$work/sdk.log")"
    make_like "$work/sdk"
    both "the SDK's build" "$work/sdk"
    for stage in "$work/sdk/stage" "$work/sdk.make/stage"; do
      staged=$(cd "$stage" && find . -type f -printf '%p %m\n' | sort | paste -sd' ')
      [[ $staged == "./usr/bin/kelvorn 755 ./usr/sbin/kelvorn-start 755 ./usr/share/kelvorn/udhcpc.script 755" ]] ||
        fail "$stage has $staged"
    done
  }
  spawn sdk_build
  # What CMake must refuse.
  sed "\$a set(KELVORN_LIBC_NAME not-$libc)" "$work/sdk.cmake" >"$work/claim.cmake"
  claim() {
    ! build "$work/claim" -DCMAKE_TOOLCHAIN_FILE="$work/claim.cmake" -DKELVORN_WERROR=ON &&
      said "$work/claim.log" "builds for not-$libc" || fail "a toolchain file that wants another C library configured"
  }
  spawn claim
  wait
  ;;

flags)
  flag_lines <<EOF
off words|-fno-stack-protector -U_FORTIFY_SOURCE|-no-pie -Wl,-z,norelro -Wl,-z,lazy|-PIE -RELRO -BIND_NOW -canary -fortified|
split linker words|-Xlinker -z -Xlinker lazy|-Wl,-z -Wl,norelro|-RELRO -BIND_NOW +PIE|
split RELRO, -O2|-O2|-Wl,-z -Wl,relro|+RELRO +BIND_NOW|
no PIE by default, STATIC_LIBRARY probes|||+PIE|-DCMAKE_TOOLCHAIN_FILE=$work/no-pie.cmake
PIE off, no PIE by default|||-PIE|-DCMAKE_TOOLCHAIN_FILE=$work/no-pie.cmake -DKELVORN_PIE=OFF
EOF
  # A reconfigure, its flags all changed, gives what a fresh configure does.
  cmake -S "$src" -B "$work/off words" -DCMAKE_CXX_FLAGS=-O2 -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z -Wl,relro" \
    >"$work/again.log" && build "$work/off words" || fail "the reconfigure: $(tail -n 20 "$work/again.log")"
  same "a reconfigured and a fresh build" "$work/off words/stage/usr/bin/kelvorn" \
    "$work/split RELRO, -O2/stage/usr/bin/kelvorn"
  ;;

options)
  pins="sha256//6UjdOmbjXWQiSJ9fgzWHm/Qzq47nf8UWQ1iklrKaLrg=;sha256//$(printf '%043d' 0)="
  flag_lines <<EOF
an rpath with ld-||-Wl,-rpath,/opt/vendor/ld-libs|+BIND_NOW|
every report option|||-symtab|-DKELVORN_REPORT_HOST=inv.example -DKELVORN_TLS_CA_FILE=/etc/ca.pem -DKELVORN_TLS_PINNED_KEYS=$pins -DKELVORN_CURL_MAX_TIME=60 -DKELVORN_SAFE_REPLY=ON
origin, a quoted semicolon|-DVENDOR='"a b;c"'|-Wl,-rpath,'\$ORIGIN/lib'|+BIND_NOW|
EOF
  grep -qF -- "--pinnedpubkey '$pins'" "$work/every report option/stage/usr/bin/kelvorn" || fail "the pins are not in the agent"
  for agent in "$work/origin, a quoted semicolon"{,.make}/stage/usr/bin/kelvorn; do
    readelf -d "$agent" | grep -qF 'runpath: [$ORIGIN/lib]' || fail "$agent: RUNPATH not \$ORIGIN/lib"
  done
  grep -q "kelvorn: C library $libc, " "$work/an rpath with ld-.log" || fail "an rpath with /ld- was refused"
  ;;

compilers)
  flag_line plain "" "" "-symtab +PIE +BIND_NOW"
  # The compiler CMake found, links resolved.
  real=$(readlink -f "$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
    "$work"/plain/CMakeFiles/*/CMakeCXXCompiler.cmake)")
  ln -s "$real" "$work/router-g++"
  # A compiler whose every run warns of its temporary object, by a new name.
  # (LTO's has another end, as GCC's does.)
  printf '#!/bin/sh\n"%s" "$@" || exit\n%s\n' "$real" 'case $* in *-flto*) lto=.ltrans0.ltrans ;; esac
echo "ld: warning: $(mktemp -u /tmp/ccXXXXXX)$lto.o uses -msoft-float" >&2' >"$work/warns-g++" &&
    chmod +x "$work/warns-g++"
  flag_lines <<EOF
a symlinked compiler|||-symtab|-DCMAKE_CXX_COMPILER=$work/router-g++
a link that warns|||-symtab|-DCMAKE_CXX_COMPILER=$work/warns-g++
LTO spelled no|||-symtab|-DKELVORN_LTO=no
clang|||-symtab|-DCMAKE_CXX_COMPILER=clang++
EOF
  for name in "a symlinked compiler" "a link that warns"; do
    same "$name's and the plain build" "$work/plain/stage/usr/bin/kelvorn" "$work/$name/stage/usr/bin/kelvorn"
  done
  ! cmp -s "$work/plain/stage/usr/bin/kelvorn" "$work/LTO spelled no/stage/usr/bin/kelvorn" ||
    fail "KELVORN_LTO=no still links with LTO"
  # ccache in front of an old SDK's compiler, which names its strip bare,
  # ccache's link farm, and Buildroot's link to its toolchain-wrapper, its
  # prefixed strip beside it: the toolchain's own strip, not the PATH's,
  # which cannot read the target's programs.
  mkdir "$work/ccache" "$work/buildroot"
  printf '#!/bin/sh\n%s\n%s\nexec "$@"\n' 'case $* in *-print-prog-name=strip*) echo strip && exit ;; esac' \
    '[ "${0##*/}" = ccache ] || set -- "$(PATH=${PATH#*:}; command -v "${0##*/}")" "$@"' >"$work/ccache/ccache"
  printf '#!/bin/sh\necho "strip: Unable to recognise the format of the input file" >&2\nexit 1\n' >"$work/ccache/strip"
  chmod +x "$work/ccache/ccache" "$work/ccache/strip" && ln -s ccache "$work/ccache/${real##*/}"
  cp "$work/ccache/ccache" "$work/buildroot/toolchain-wrapper" && ln -s toolchain-wrapper "$work/buildroot/${real##*/}"
  ln -s "$(sh "$src/scripts/binary-report.sh" --program strip "$real")" \
    "$work/buildroot/$(echo "${real##*/}" | sed 's/[gc]++\(-[0-9.]*\)\{0,1\}$/strip/')"
  compiler=${vars[0]#CXX=}
  args=${compiler#"${compiler%% *}"}
  # A wrapper named without the target's prefix in front of the compiler
  # (OpenWrt's ccache_cxx), CROSS_COMPILE given, the PATH's strip refusing
  # the target's programs: CROSS_COMPILE's strip, not the PATH's.
  prefix=$(echo "${real##*/}" | sed 's/[gc]++\(-[0-9.]*\)\{0,1\}$//')
  printf '#!/bin/sh\nexec %s "$@"\n' "$compiler" >"$work/ccache/ccache_cxx" && chmod +x "$work/ccache/ccache_cxx"
  wrapped() {  # wrapped N CXX [make variables...]: made in its own folder, the agent compared
    local dir=$work/wrapped$1 cxx=$2
    shift 2
    mkdir -p "$dir"
    PATH=$work/ccache:$PATH make -s -C "$dir" -f "$src/Makefile" "${vars[@]}" CXX="$cxx" "$@" \
      PREFIX=/usr DESTDIR="$dir/stage" install-strip >"$dir.log" 2>&1 &&
      same "$cxx $*: the agent" "$work/plain/stage/usr/bin/kelvorn" "$dir/stage/usr/bin/kelvorn" ||
      fail "$cxx $*: $(tail -n 5 "$dir.log")"
  }
  spawn wrapped 1 "$work/ccache/ccache $compiler"
  spawn wrapped 2 "$work/ccache/${real##*/}$args"
  spawn wrapped 3 "$work/buildroot/${real##*/}$args"
  spawn wrapped 4 ccache_cxx CROSS_COMPILE="$prefix"
  wait
  ;;

rules)
  cmake -S "$src" -B "$work/plain" -DKELVORN_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "${plain[@]}" \
    >"$work/plain.log" 2>&1 || fail "the plain configure: $(tail -n 20 "$work/plain.log")"
  make_like "$work/plain"
  m=(make -s -C "$work/plain.make" -f "$src/Makefile" "${vars[@]}")
  switch() {
    ! build "$work/switch" -DKELVORN_SAFE_REPLY=disabled && said "$work/switch.log" "must be ON or OFF" ||
      fail "CMake took KELVORN_SAFE_REPLY=disabled"
  }
  spawn switch
  # Included by a package's makefile, with MAKEFILES set, or named by a
  # relative path from a folder with a space in its path, the Makefile finds
  # its folder all the same and makes the same bytes.
  printf 'CROSS_COMPILE =\ninclude %s\n' "${src// /\\ }/Makefile" >"$work/package.mk"
  included() {  # included HOW
    local dir=$work/included-$1 included
    mkdir "$dir"
    case $1 in
      package) included=(make -s -C "$dir" -f "$work/package.mk") ;;
      MAKEFILES) included=(env MAKEFILES=/dev/null make -s -C "$dir" -f "$src/Makefile") ;;
      relative) mkdir -p "$dir/a space/build" && ln -s "$src" "$dir/a space/src" &&
        included=(make -s -C "$dir/a space/build" -f ../src/Makefile) ;;
    esac
    "${included[@]}" "${vars[@]}" PREFIX=/usr DESTDIR="$dir/stage" install-strip >"$dir.log" 2>&1 ||
      fail "$1: $(tail -n 5 "$dir.log")"
    same "$1: the agent" "$work/plain.make/stage/usr/bin/kelvorn" "$dir/stage/usr/bin/kelvorn"
    same "$1: kelvorn-start" "$work/plain.make/stage/usr/sbin/kelvorn-start" "$dir/stage/usr/sbin/kelvorn-start"
  }
  spawn included package
  spawn included MAKEFILES
  spawn included relative
  # The hook both builds stage names the start where they stage it, under
  # any prefix, a space in it included; the hook of the tree names /usr's.
  grep -qx 'start=/usr/sbin/kelvorn-start' "$src/router/udhcpc.script" || fail "the tree's hook names no /usr/sbin/kelvorn-start"
  for prefix in /usr /usr/local "/opt/my app"; do
    cmake -S "$src" -B "$work/hook" -DKELVORN_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/hook.log" 2>&1 &&
      "${m[@]}" prefix="$prefix" DESTDIR="$work/hook.make" install >>"$work/hook.log" 2>&1 ||
      fail "the hook for $prefix: $(tail -n 5 "$work/hook.log")"
    hook=$work/hook.make$prefix/share/kelvorn/udhcpc.script
    [[ -x $work/hook.make$prefix/sbin/kelvorn-start && $(sed -n 's/^start=//p' "$hook") == "'$prefix/sbin/kelvorn-start'" ]] ||
      fail "the Makefile's hook for $prefix names $(grep '^start=' "$hook")"
    same "the hooks for $prefix" "$work/hook/udhcpc.script" "$hook"
    rm -rf "$work/hook" "$work/hook.make"
  done
  wait
  # The Makefile rebuilds on new flags.
  "${m[@]}" LDFLAGS=-no-pie >/dev/null 2>&1 && has "new flags" "$work/plain.make/kelvorn" "-PIE" ||
    fail "new flags were not built"
  # The stand-in made in the folder is the one linked; another compiler
  # (clang's objects, which GCC's LTO cannot link) rebuilds all.
  mkdir "$work/compiler"
  make -s -C "$work/compiler" -f "$src/Makefile" CXX=clang++ standin >/dev/null 2>&1 &&
    make -s -C "$work/compiler" -f "$src/Makefile" CXX=clang++ >"$work/compiler.log" 2>&1 ||
    fail "make standin, then make: $(tail -n 5 "$work/compiler.log")"
  make_like "$work/plain" "$work/compiler"
  same "a rebuild with a new compiler and the plain build" "$work/plain.make/stage/usr/bin/kelvorn" "$made"
  # A changed header rebuilds, a new platform library (soname .so.2) relinks.
  mkdir "$work/copy" && cp -r "$src"/{Makefile,agent,netif,platform,report,router,scripts,start,store} "$work/copy"
  m=(make -s -C "$work/compiler" -f "$work/copy/Makefile" "${vars[@]}")
  "${m[@]}" >/dev/null 2>&1 && sed -i 's|/tmp/vercheck.conf|/tmp/vercheck.cnf|' "$work/copy/report/report.h" &&
    echo 'extern "C" { int apmib_init() { return 1; } int apmib_get(int, void *) { return 1; } }' >"$work/2.cc" &&
    ${vars[0]#CXX=} -shared -fPIC -Wl,-soname,libapmib.so.2 "$work/2.cc" -o "$work/compiler/libapmib.so" &&
    "${m[@]}" >/dev/null 2>&1 && grep -q vercheck.cnf "$work/compiler/kelvorn" &&
    readelf -d "$work/compiler/kelvorn" | grep -qF '[libapmib.so.2]' || fail "a new header or library was not built"
  # What the Makefile must refuse.
  for bad in KELVORN_REPORT_HOST='inv;reboot' KELVORN_REPORT_HOST="\$(shell touch $work/evil; echo evil.example)" \
    KELVORN_SAFE_REPLY=disabled KELVORN_LTO=disabled; do
    ! "${m[@]}" "$bad" >"$work/bad.log" 2>&1 && grep -qE "may hold only letters|must be ON or OFF" \
      "$work/bad.log" && [[ ! -e $work/evil ]] || fail "the Makefile took $bad"
  done
  # Made, make -q says so; make -n and clean run no compiler.
  "${m[@]}" >/dev/null 2>&1 && "${m[@]}" -q || fail "make -q: a made folder is not up to date"
  "${m[@]}" -n CXX=/nonexistent/g++ >/dev/null 2>&1 || fail "make -n needs a compiler"
  "${m[@]}" clean CXX=/nonexistent/g++ >/dev/null 2>&1 && [[ ! -e $work/compiler/obj ]] ||
    fail "make clean needs a compiler"
  ;;
*)
  echo "usage: $0 SOURCE_DIR LIBC staged|sdk|flags|options|compilers|rules [TOOLCHAIN_FILE]" >&2
  exit 2 ;;
esac

[[ ! -s $work/failed ]] || status=1
[[ $status -eq 0 ]] && echo "passed: $part"
exit $status
