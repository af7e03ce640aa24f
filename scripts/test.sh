#!/usr/bin/env bash
# Builds kelvorn and runs every test and quality gate, then prints one line a
# gate, with its seconds, and the total. With warnings as errors throughout.
#
#   scripts/test.sh            every gate
#   scripts/test.sh GATE...    some of them:
#     host      the CTest suite (unit, build checks, end-to-end, the start's
#               and hook's rows) on this machine, the integrator's contract
#               left to `install`: a developer's quick round
#     install   the integrator's contract with this machine's compilers (the
#               cross gates hold it for theirs): both builds, every flag
#               line, strips, includes, the staged files
#     mipsel    the same suite cross-built for MIPS little-endian, under qemu-user
#     mips      the same for MIPS big-endian
#     mipsel-uclibc, mips-uclibc, mipsel-musl
#               the agent built against a router's own C library (uClibc-ng
#               built from Debian's source, or musl), its NEEDED entries and
#               the end-to-end scenarios under qemu-user
#     board     a booted MIPS Malta board (qemu-system-mipsel, Debian's
#               kernel, BusyBox): the uClibc-ng and musl agents' scenarios in
#               the guest, started by its init, crond and DHCP client too
#     oldbusybox  the start's and the hook's rows under BusyBox 1.13.4 and
#               1.22.1, as the SDKs ship them (built from tests/busybox/)
#     oldgcc    the image's sources compile as C++98, -pedantic-errors; both
#               builds for mipsel through a stand-in for GCC 4.4, and that
#               agent's scenarios under qemu-user
#     sanitize  the host suite built with AddressSanitizer and UBSan (not the
#               integrator's contract: no image ships that build)
#     valgrind  the agent under memcheck: errors, leaks, descriptors left open
#     format    clang-format has nothing to change
#     tidy      clang-tidy finds nothing
#     cppcheck  cppcheck finds nothing
#
# Gates that share nothing run side by side, two at a time where the
# machine has two cores (KELVORN_LANES sets how many), each with its output
# in a file, printed once it ends; what they need built first (uClibc-ng
# sysroots, BusyBox), once, then cached, runs the same way before them.
# A gate whose suite skipped a test fails, and says how many and why; with
# KELVORN_ALLOW_SKIPS=1 in the environment skips only warn.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$PWD

all=(host install mipsel mips mipsel-uclibc mips-uclibc mipsel-musl board oldbusybox oldgcc sanitize
  valgrind format tidy cppcheck)
gates=("${@:-${all[@]}}")
for gate in "${gates[@]}"; do
  [[ " ${all[*]} " == *" $gate "* ]] || { echo "usage: $0 [${all[*]}]" >&2; exit 2; }
done
began=$SECONDS
scripts/deps.sh "${gates[@]}" || exit 1
logs=$top/build-gates
rm -rf "$logs" && mkdir -p "$logs"

configure_build() {  # configure_build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKELVORN_WERROR=ON "$@" && cmake --build "$dir" -j "$(nproc)"
}
# Twice as many tests as cores: many wait on their events (a stalled curl,
# a report to end) more than they compute.
suite() {  # suite DIR [ctest options...]: runs, then fails on any skip
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$((2 * $(nproc)))" "$@" | tee "$dir/ctest.out" &&
    no_skips "$dir"
}
# Tests CTest reports as skipped in DIR's last run, each with the reason it
# printed ("SKIPPED: why" from our harnesses, the line after GoogleTest's
# "Skipped"). Fails on any, unless KELVORN_ALLOW_SKIPS=1.
no_skips() {  # no_skips DIR
  local names
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1/ctest.out")
  [[ -z $names ]] && return 0
  local count reasons
  count=$(wc -l <<<"$names")
  reasons=$(while read -r name; do
    awk -v test="$name" '
      index($0, " Test: " test) && substr($0, length($0) - length(test) + 1) == test { on = 1; next }
      on && /^<end of output>$/ { exit }
      on && sub(/^SKIPPED: /, "") { print; exit }
      on && after_skip { print; exit }
      on && /: Skipped$/ { after_skip = 1 }' "$1/Testing/Temporary/LastTest.log"
  done <<<"$names" | sort | uniq -c | sed 's/^ *\([0-9]*\) /\1 × /')
  echo "$current: $count skipped: $(paste -sd'|' - <<<"$reasons" | sed 's/|/; /g')" >>"$logs/skipped"
  [[ ${KELVORN_ALLOW_SKIPS:-0} == 1 ]]
}
sources() { git ls-files '*.cc' '*.h' '*.c'; }
# Two well-formed public-key pins, for builds with every report option.
pin_a=6UjdOmbjXWQiSJ9fgzWHm/Qzq47nf8UWQ1iklrKaLrg= pin_b=/LhvX61UzTc9FE7CoXzsaZZOaIqylqxJM4m9jFNyi/A=

gate() {
  case "$1" in
    host)
      configure_build build && suite build -LE 'memcheck|install' ;;
    install)
      configure_build build && suite build -L install ;;
    mipsel | mips)
      configure_build "build-$1" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$1-linux-gnu.cmake" &&
        suite "build-$1" ;;
    *-uclibc | *-musl)
      configure_build "build-$1" \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/${1%-*}-linux-${1##*-}.cmake" &&
        suite "build-$1" -LE board ;;
    board)
      # The two boots side by side: each keeps one core busy.
      local libc failed=0
      for libc in uclibc musl; do
        { configure_build "build-mipsel-$libc" \
          -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mipsel-linux-$libc.cmake" &&
          suite "build-mipsel-$libc" -L board --verbose; } >"$logs/board-$libc.log" 2>&1 &
      done
      for libc in uclibc musl; do wait -n || failed=1; done
      cat "$logs/board-uclibc.log" "$logs/board-musl.log"
      ((failed == 0)) ;;
    oldbusybox)
      # The router's /bin/sh and applets as the SDKs ship them (built
      # before, cached); only kelvorn-start is needed.
      local b13 b22
      b13=$(tests/busybox/build.sh 1.13.4) && b22=$(tests/busybox/build.sh 1.22.1) &&
        cmake -S . -B build-oldbusybox -DKELVORN_WERROR=ON "-DKELVORN_TEST_BUSYBOXES=$b13;$b22" &&
        cmake --build build-oldbusybox --target kelvorn-start &&
        suite build-oldbusybox -L oldbusybox ;;
    oldgcc)
      # What an SDK with GCC 4.4 takes. Every image source as C++98 with
      # -pedantic-errors, under GCC and Clang, with and without the report
      # options; then both builds for mipsel through a stand-in for GCC 4.4
      # in front of the release's older cross compiler, each compile C++98
      # by our flags; then that agent's scenarios under qemu-user.
      local src compiler failed=0 dir=build-oldgcc wrap=$top/tests/oldgcc/wrap-gcc44
      local check=(-std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I.
        -DKELVORN_REPORT_HOST='"inventory.kelvorn.net"')
      local reports=(-DKELVORN_TLS_CA_FILE='"/etc/ca.pem"' -DKELVORN_CURL_MAX_TIME='"30"'
        -DKELVORN_TLS_PINNED_KEYS="\"sha256//$pin_a;sha256//$pin_b\"" -DKELVORN_SAFE_REPLY)
      local image=({agent,store,netif,report,start,platform/apmib}/'*.'{cc,h} ':!*_test.cc')
      # GCC 4.4 warns of a missing initializer at "T x = {};", which today's
      # compilers take without a word.
      ! git grep -nE '=[[:space:]]*\{[[:space:]]*\}' -- "${image[@]}" ||
        { echo "empty-brace initialisers (above), which GCC 4.4 warns of: T x = T() instead"; failed=1; }
      for src in $(git ls-files -- "${image[@]}" | grep '\.cc$'); do
        for compiler in g++ clang++; do
          "$compiler" "${check[@]}" "$src" && "$compiler" "${check[@]}" "${reports[@]}" "$src" ||
            { echo "$src is not C++98 for $compiler (above)"; failed=1; }
        done
      done
      ((failed == 0)) || return 1
      local -x OLDGCC_CXX
      OLDGCC_CXX=$(compgen -c mipsel-linux-gnu-g++- | sort -V | head -n 1)
      echo "-- through $wrap, in front of ${OLDGCC_CXX:=mipsel-linux-gnu-g++}"
      rm -rf "$dir" && mkdir -p "$dir/make"
      # The unit tests are C++17, which GCC 4.4 has not: the agents alone.
      if ! { configure_build "$dir/cmake" -DCMAKE_CXX_COMPILER="$wrap" -DKELVORN_UNIT_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mipsel-linux-gnu.cmake" \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
        make -C "$dir/make" -f "$top/Makefile" CXX="$wrap" all standin \
          KELVORN_APMIB_DIR="$top/$dir/cmake/platform/apmib"; } >"$dir/build.log" 2>&1; then
        tail -n 20 "$dir/build.log"
        echo "the builds failed ($dir/build.log); what the stand-in refused:"
        grep -o 'unrecognized command line option "[^"]*"' "$dir/build.log" | sort | uniq -c
        return 1
      fi
      # Every command went through the stand-in, so none had an option it
      # refuses; each compile must also have our standard.
      local lines
      lines=$(grep '"command"' "$dir/cmake/compile_commands.json"
        grep "^$wrap .* -\(c\|shared\) " "$dir/build.log")
      echo "-- $(wc -l <<<"$lines") compile commands"
      ! grep -v -e '-std=c++98 ' <<<"$lines" || { echo "compiled as other than C++98 (above)"; return 1; }
      # What it refused was said once: a second make says nothing, and make
      # -q that all is made.
      local again=(make -s -C "$dir/make" -f "$top/Makefile" CXX="$wrap"
        KELVORN_APMIB_DIR="$top/$dir/cmake/platform/apmib")
      grep -q '^kelvorn: left out ' "$dir/build.log" && [[ -z $("${again[@]}" 2>&1) ]] &&
        "${again[@]}" -q || { echo "a second make said more, or make -q said it was not made"; return 1; }
      suite "$dir/cmake" -L e2e ;;
    sanitize)
      configure_build build-sanitize -DKELVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
          suite build-sanitize ;;
    valgrind)
      configure_build build && suite build -L memcheck ;;
    format)
      sources | xargs clang-format --dry-run --Werror ;;
    tidy)
      # clang reads GCC's compile commands, less GCC's LTO flags; nothing
      # needs building for that.
      cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKELVORN_LTO=OFF &&
        git ls-files '*.cc' | xargs -P "$(nproc)" -n 4 clang-tidy -p build-tidy --quiet 2>&1 |
        { grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; } ;;
    cppcheck)
      # Pinned, for cppcheck 2.17: useStlAlgorithm, because the code is plain
      # loops over small C tables, as the platform's is; and the note that it
      # limits its analysis of branches, which finds nothing.
      git ls-files '*.cc' | xargs cppcheck --enable=warning,style,performance,portability \
        --std=c++17 --language=c++ --library=googletest --inline-suppr --error-exitcode=1 \
        --suppress=useStlAlgorithm --suppress=normalCheckLevelMaxBranches \
        --quiet -I. -DKELVORN_REPORT_HOST='"inventory.kelvorn.net"' ;;
  esac
}

# What each gate needs made first: a gate of this run sharing its build
# folder, a sysroot, BusyBox. Each task is a gate or one of those.
declare -A needs=([install]=host [valgrind]=host [mipsel-uclibc]=sysroot-mipsel [mips-uclibc]=sysroot-mips
  [board]="sysroot-mipsel mipsel-uclibc mipsel-musl" [oldbusybox]="busybox-1.13.4 busybox-1.22.1")
# Seconds each takes, about (the sysroots and BusyBox when not cached).
declare -A cost=([sysroot-mipsel]=70 [sysroot-mips]=70 [busybox-1.13.4]=35 [busybox-1.22.1]=45
  [board]=90 [sanitize]=95 [mipsel]=80 [mips]=35 [host]=60 [install]=50 [oldbusybox]=75
  [mipsel-uclibc]=60 [mips-uclibc]=35 [mipsel-musl]=55 [tidy]=70 [oldgcc]=30)
task() {  # task NAME: a gate, or what gates need made first; output in $logs/NAME.log
  case $1 in
    sysroot-*) scripts/uclibc-sysroot.sh "${1#sysroot-}" ;;
    busybox-*) tests/busybox/build.sh "${1#busybox-}" ;;
    *) current=$1 && gate "$1" ;;
  esac
}
tasks=()
for t in "${gates[@]}"; do
  for n in ${needs[$t]:-} "$t"; do
    case $n in sysroot-* | busybox-* | "$t") [[ " ${tasks[*]} " == *" $n "* ]] || tasks+=("$n") ;; esac
  done
done
# The longest chain first (a task's seconds and those of the longest chain
# waiting on it), so that the last to end ends soonest.
declare -A chain
for t in "${tasks[@]}"; do chain[$t]=${cost[$t]:-5}; done
for _ in 1 2 3; do  # no chain is longer
  for t in "${tasks[@]}"; do
    for n in ${needs[$t]:-}; do
      [[ -z ${chain[$n]:-} ]] || ((chain[$n] >= cost[$n] + chain[$t])) || chain[$n]=$((cost[$n] + chain[$t]))
    done
  done
done
mapfile -t tasks < <(for t in "${tasks[@]}"; do echo "${chain[$t]} $t"; done | sort -rn | cut -d' ' -f2)
lanes=${KELVORN_LANES:-$(($(nproc) >= 2 ? 2 : 1))}
declare -A state took
# ready TASK: each need of this run's ended: a sysroot or BusyBox made, a
# gate that shares the folder passed or not (the folder rebuilt if need be).
ready() {
  local n
  for n in ${needs[$1]:-}; do
    [[ " ${tasks[*]} " == *" $n "* ]] || continue
    case ${state[$n]:-}/$n in
      failed/sysroot-* | failed/busybox-*) return 1 ;;
      passed/* | failed/*) ;;
      *) return 1 ;;
    esac
  done
}
running=0 left=${#tasks[@]}
while ((left > 0)); do
  for t in "${tasks[@]}"; do
    ((running < lanes)) || break
    [[ -z ${state[$t]:-} ]] && ready "$t" || continue
    state[$t]=running running=$((running + 1))
    (start=$SECONDS; task "$t" >"$logs/$t.log" 2>&1; echo "$? $((SECONDS - start))" >"$logs/$t.status") &
  done
  # Nothing can start: a sysroot or BusyBox it needs failed.
  if ((running == 0)); then
    for t in "${tasks[@]}"; do
      [[ -z ${state[$t]:-} ]] || continue
      state[$t]=failed took[$t]=0 left=$((left - 1))
      echo "==== $t ====" && echo "not run: what it needs (${needs[$t]}) failed"
    done
    continue
  fi
  wait -n
  for t in "${tasks[@]}"; do
    [[ ${state[$t]:-} == running && -e $logs/$t.status ]] || continue
    read -r rc took[$t] <"$logs/$t.status"
    state[$t]=$([[ $rc == 0 ]] && echo passed || echo failed) running=$((running - 1)) left=$((left - 1))
    echo "==== $t (${took[$t]} s) ====" && cat "$logs/$t.log"
  done
done

passed=() failed=()
for t in "${tasks[@]}"; do
  [[ " ${gates[*]} " == *" $t "* || ${state[$t]} == failed ]] || continue
  if [[ ${state[$t]} == passed ]]; then passed+=("$t (${took[$t]} s)"); else failed+=("$t (${took[$t]} s)"); fi
done

echo
for g in "${passed[@]}"; do echo "gate passed: $g"; done
for g in "${failed[@]}"; do echo "gate FAILED: $g"; done
touch "$logs/skipped"
if [[ ${KELVORN_ALLOW_SKIPS:-0} == 1 ]]; then
  sed 's/^/warning, allowed by KELVORN_ALLOW_SKIPS=1: /' "$logs/skipped"
else
  sed 's/^/gate FAILED on skips: /' "$logs/skipped"
fi
echo "gates: ${#passed[@]} passed, ${#failed[@]} failed, in $((SECONDS - began)) s ($lanes at a time)"
[[ ${#failed[@]} -eq 0 ]]
