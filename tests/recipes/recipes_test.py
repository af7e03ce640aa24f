#!/usr/bin/env python3
"""kelvorn-start and the recipes of router/ on the host, as a small BusyBox
image runs them: each row in a PID, network and mount namespace of its own,
chrooted into a router root whose /bin holds the BusyBox under test and
its applets, found through PATH (an applet left out is a real trim): the
host's, or the one --busybox names (an SDK's 1.13 or 1.22). The host-built
kelvorn-start is at /usr/sbin, its /proc, /sys (eth1 a veth) and /var its
own, and PID 1 an init that never reaps: a killed report stays a zombie.
kelvorn, where kelvorn-start runs it, is a stand-in that records each start
and plays curl until told to stop.

    recipes_test.py [--busybox BUSYBOX] --start KELVORN_START --agent-path PATH ROW
    recipes_test.py --list     the rows' names

A row is a sh script, the helpers of HELPERS before it, and what it must
print. The rows' own shell and tools, and the stand-in's, are the host's
BusyBox at /tools/busybox (its applets in /full), whichever is tested.
Exits 0 on pass, 1 on failure, 77 (skipped) when the sandbox cannot be
made.
"""
import ctypes
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
TOP = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e_test as e2e  # noqa: E402  the sandbox

ROOT = e2e.WORK + "/root"
ETH1 = "02:11:22:33:44:55"
STAND_IN = r"""#!/tools/busybox sh
# kelvorn's stand-in: its console (a line on each stream), what it saw (with
# the curls of other reports still running, whether its session is the
# report's, and SIGHUP and SIGPIPE ignored), then its curl, a child of its
# own group that runs while /rec/stall exists (where /rec/orphan exists,
# behind it: the agent ends, its curl runs on). Its standard descriptors may
# come closed, as kelvorn's may: it fills them.
echo "out $$" 2>&-; echo "err $$" >&2 2>&-
[ -c /dev/null ] && exec </dev/null >/dev/null 2>&1 || exec </ 1</ 2</
PATH=/full
mkdir /rec/inflight 2>&- || echo "$$" >>/rec/two
ip=$(ip -4 addr show dev eth1 | sed -n 's/.*inet \([0-9.]*\).*/\1/p')
. /rec/helpers; curls=$(curls | wc -l)
read -r stat </proc/$$/stat; set -- ${stat##*) }; [ $4 = $2 ] && session=report || session=$4
ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
echo "$$ umask=$(umask) ip=$ip curls=$curls proxies=$http_proxy$https_proxy$HTTPS_PROXY$all_proxy$ALL_PROXY$no_proxy$NO_PROXY$CURL_HOME$XDG_CONFIG_HOME session=$session ignored=$((0x$ign & 0x1001))" >>/rec/starts
curl='while [ -e /rec/stall ]; do sleep 0.1; done; rmdir /rec/inflight'
if [ -e /rec/orphan ]; then sh -c "$curl" & else sh -c "$curl"; fi
echo $$ >>/rec/ends
"""
LEASE = "ip=192.0.2.100 subnet=255.255.255.0 router=192.0.2.1 dns=192.0.2.53"
# The rows' own PATH is /full, every applet; the recipes run with /bin.
HELPERS = "LEASE='%s'" % LEASE + r"""
start() { PATH=/bin /usr/sbin/kelvorn-start "$@" 2>>/rec/err; }
# The hook, through $SH when a row sets it (dash, bash).
hook() { a=$1; shift; env PATH=/bin interface=eth1 "$@" $SH /usr/share/udhcpc/kelvorn.script $a 2>>/rec/err; }
lease() { hook bound $LEASE "$@"; }
trim() { for a; do rm /bin/$a; done; }
ro() { mount -t tmpfs -o ro kelvorn-ro "$1"; }
stall() { : >/rec/stall; }
release() { rm -f /rec/stall; }
starts() { cat /rec/starts 2>&- | wc -l; }
agents() { cut -d' ' -f2- /rec/starts; }
err() { cat /rec/err; }
# Waits for a condition, a minute at most: the limit is no margin.
until_() { i=0; while ! eval "$1"; do [ $i -lt 600 ] || { echo "never: $1"; return 1; }; sleep 0.1; i=$((i+1)); done; }
started() { until_ "[ \$(starts) -ge ${1:-1} ]"; }
ended() { until_ "[ \$(cat /rec/ends 2>&- | wc -l) -ge $1 ]"; }
# Runs $1 while a report of its own is in flight, then lets it end.
during() { stall; n=$(starts); start; started $((n + 1)); eval "$1"; release; settle; }
# Until nothing runs but init, this shell and what it started itself: no
# start, report or agent, not even one between fork and exec. Twice: a
# process that forks and exits while one look reads /proc leaves its child
# to the next.
settle() { until_ 'quiet && quiet'; }
quiet() {
  for s in /proc/[0-9]*/stat; do
    read -r line 2>&- <$s || continue
    set -- ${line%% *} ${line##*) }
    [ $1 = 1 ] || [ $1 = $$ ] || [ $3 = $$ ] || [ $2 = Z ] || return 1
  done
}
agent() { tail -n 1 /rec/starts | cut -d' ' -f1; }
# Until the report (its curl's session) waits in the kernel's lock code, by
# its wchan, or is gone.
waits() { r=$(cut -d' ' -f6 /proc/$(curls)/stat); until_ "grep -qs lock /proc/$r/wchan || ! grep -qs . /proc/$r/cmdline"; }
# The log, the last agent's PID in it as AGENT.
log() { sed "s/ $(agent)\$/ AGENT/" /var/log/kelvorn.log; }
# The stand-in's curls, not a child one forks for a moment (a fork has its
# parent's cmdline until it execs).
curls() {
  for p in $(grep -ls 'rec/stal[l]' /proc/[0-9]*/cmdline | cut -d/ -f3); do
    read -r s 2>&- </proc/$p/stat || continue
    set -- ${s##*) }
    grep -qs 'rec/stal[l]' /proc/$2/cmdline || echo $p
  done
}
report() { cut -d' ' -f4 /proc/$(agent)/stat; }
small() { mount -t tmpfs -o "$1" kelvorn-small /var/run; }
# Another user's folder: uid 65534's, or in a user namespace one of the
# real root's (sysfs's), which it shows as 65534's.
foreign() { mkdir "$1" && { chown 65534 "$1" 2>/dev/null || mount --bind /sys/kernel "$1"; }; }
# What another user leaves in /tmp: theirs (uid 65534's), or, where the rig
# cannot chown (a user namespace), any user's to write. The walk passes neither.
theirs() { chown 65534 "$1" 2>/dev/null || chmod 777 "$1"; }
# A kernel without renameat2's exchange (before Linux 3.15) for the start's
# resolv.conf writer: strace fails the call as such a kernel does. (A
# sanitizer's leak check cannot run traced.)
noexchange() {
  mv /usr/sbin/kelvorn-start /usr/sbin/start.real
  printf '%s\n' '#!/tools/busybox sh' 'o="-qq -o /dev/null -e inject=renameat2:error=ENOSYS"' \
    'export ASAN_OPTIONS=detect_leaks=0' \
    '[ "$1" = --resolv-conf ] && exec /usr/bin/strace $o /usr/sbin/start.real "$@"' \
    'exec /usr/sbin/start.real "$@"' >/usr/sbin/kelvorn-start
  chmod 755 /usr/sbin/kelvorn-start
}
# A start ($1: strace's options more) stopped past its look at what is in
# /tmp, before it moves anything; `late` lets it go on and waits for it.
early() {
  ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -qq -o /dev/null -e trace=openat,renameat2 -P /tmp \
    -e inject=openat:signal=SIGSTOP:when=1 $1 env PATH=/bin /usr/sbin/kelvorn-start 2>>/rec/err &
  until_ 'late=$(grep -ls "^State:.*tracing stop" /proc/[0-9]*/status)'
}
late() { kill -CONT $(echo $late | cut -d/ -f3); wait; }
# The random part of a name made beside another.
hex() { sed 's/\.[0-9a-f]\{16\}/.HEX/g'; }
# A file of root's only root may read, where resolv.conf links to $1.
secret() { echo secret >/etc/secret; chmod 600 /etc/secret; ln -sf "$1" /etc/resolv.conf; }
routes() { ip -4 route show dev eth1 | tr -s ' ' | sed 's/ $//'; }
# eth1's address as the recipes read it, any of them.
mac() { ip link set eth1 address $1; }
"""
NO_LOCK = "the report goes out uncounted, for 30 minutes at most"
ANY_LOCK = "kelvorn-start: no lock in /var/run or /tmp (read-only, full, another's, or no descriptor left): " + NO_LOCK
LOG = "kelvorn-start: cannot write /var/log/kelvorn.log: its console goes to /dev/null"
# The caller's descriptors at their limit, said as the cause.
SEEN = "umask=0022 ip= curls=0 proxies= session=report ignored=0"  # a clean report without a lease
RESOLV = "nameserver 192.0.2.53"
HOOK = "kelvorn udhcpc.script: "
START = "kelvorn-start: "  # --resolv-conf's lines, as the hook runs it
NOT_WRITTEN = ": the lease's name servers are not written"
NOT_FILE = " is not a file of root's alone" + NOT_WRITTEN
EMPTY = " is left empty" + NOT_WRITTEN
KEPT = " keeps the old name servers (read-only or full)" + NOT_WRITTEN
MOVED = " was not root's to use: moved aside to "
DROPPED = START + "a name server of the lease is not an IPv4 address, or does not fit: dropped"
ROUTES = "default via 192.0.2.1 dev eth1\n192.0.2.0/24 dev eth1 scope link src 192.0.2.100\n"
APART = "awk '$1 < 1800' | sort -u | awk 'END { print (NR > 4 ? \"random\" : NR) }'"
FRESH = "for i in 1 2 3 4 5 6 7 8; do unshare -pf env PATH=/bin /usr/sbin/kelvorn-start --offset; done"
# Two starts at once, twenty times, the agent ending at once: never two
# reports in flight, and a report after each start.
AT_ONCE = ("for r in $(seq 20); do for i in 1 2; do echo s >>/rec/starts; start & done; wait; settle;"
           " tail -n 1 /rec/starts | grep -q umask || echo lost; done; cat /rec/two 2>/dev/null; echo done")
ROWS = {
    # At most one report in flight; a start with news gets one more, once.
    "report_now": ("start; settle; starts; agents; err", "1\n" + SEEN),
    "cron_start_skips_a_report_in_flight": ("during 'start --if-idle'; starts", "1"),
    "news_in_flight_reported_once_after": ("during 'start; start; starts'; starts", "1\n2"),
    "lease_after_boot_report_is_reported": ("during lease; agents", SEEN + "\n" + SEEN.replace("ip=", "ip=192.0.2.100")),
    # The report waits for a killed agent's curl, or an agent's curl that
    # outlives it, before it looks for news; a start meanwhile left news.
    "killed_agent_curl_still_in_flight": ("stall; start; started; kill -9 $(agent); waits; start; start --if-idle; starts; release; settle; agents",
                                          "1\n%s\n%s" % (SEEN, SEEN)),
    "agent_ended_its_curl_runs_on_news_kept": (": >/rec/orphan; stall; start; ended 1; waits; start; starts; release; settle; starts; cat /rec/two 2>&- | wc -l",
                                               "1\n2\n0"),
    # Without a lock, what the agent left (its curl) ends with the report.
    "lockless_report_ends_what_its_agent_left": (": >/rec/orphan; ro /var/run; ro /tmp; stall; start; ended 1; settle; starts; err", "1\n" + ANY_LOCK),
    "killed_report_zombies_not_in_flight": ("during 'kill -9 $(report) $(agent) $(curls); settle; start; started 2'; starts", "2"),
    "two_starts_at_once_agent_ends_at_once": (AT_ONCE, "done"),
    "waiting_cron_holds_no_lease_report": ("start --spread 1000; lease; started; starts", "1"),
    "umask_and_proxies_not_passed_on": ("umask 0; http_proxy=p:1 https_proxy=p HTTPS_PROXY=p all_proxy=p ALL_PROXY=p no_proxy=x "
                                        "NO_PROXY=x CURL_HOME=/ XDG_CONFIG_HOME=/ start; settle; agents", SEEN),
    "report_holds_no_caller_descriptor": ("stall; start 12>&1 | cat; started; release; settle; starts", "1"),
    "needs_no_applet": ("for a in /bin/*; do [ $a = /bin/busybox ] || rm $a; done; during 'start; start --if-idle'; starts; err", "2"),
    "agent_missing_said_no_lock_taken": ("rm $AGENT; start; echo $?; ls -A /var/run /tmp | grep -c kelvorn; err | sed \"s|$AGENT|AGENT|\"",
                                         "1\n0\nkelvorn-start: cannot run AGENT: No such file or directory"),
    "agent_not_executable_said_no_lock_taken": ("chmod -x $AGENT; start; echo $?; ls -A /var/run /tmp | grep -c kelvorn; err | sed \"s|$AGENT|AGENT|\"",
                                                "1\n0\nkelvorn-start: cannot run AGENT: Permission denied"),
    "caller_pipe_gone_before_the_line": ("ro /var/log; { until_ '[ -e /rec/gone ]'; PATH=/bin /usr/sbin/kelvorn-start 2>&1; echo $? >/rec/rc; } |"
                                         " { exec <&-; : >/rec/gone; }; settle; cat /rec/rc; starts", "0\n1"),
    "without_dev_null_creates_none": ("umount /dev/null; rm /dev/null; start 2>&-; settle; starts; ls -A /dev | wc -l", "1\n0"),
    "dev_null_a_regular_file_not_written": ("ro /var/log; umount /dev/null; echo kept >/dev/null; start; settle; starts; cat /dev/null; err", "1\nkept\n" + LOG),
    # Its standard error really closed, and a line to say: it goes nowhere
    # harmful (not into the lock, which the report keeps), the report goes out.
    "stderr_closed_the_line_harms_nothing": ("ro /var/log; stall; PATH=/bin /usr/sbin/kelvorn-start 2>&-; started; start; release; settle; starts;"
                                             " cat /rec/two 2>&- | wc -l; stat -c %s /var/run/kelvorn/lock; err", "2\n0\n0"),
    # The lock's place: /var/run's where it can; planted names, another's
    # links, a full or read-only /var/run.
    "lock_in_var_run_when_writable": ("start; settle; ls /var/run/kelvorn | paste -sd' '; ls -A /tmp | grep -c kelvorn", "lock\n0"),
    "var_run_linked_by_another_user_not_followed": ("mount -o rbind /foreign /var; mkdir -p /var/self/net; start; settle; starts; ls -A /var/self/net | wc -l;"
                                                    " ls /tmp/kelvorn | paste -sd' '; err", "1\n0\nlock"),
    # Another name of root's lock, made from elsewhere, changes nothing.
    "lock_hard_linked_elsewhere_still_held": ("stall; start; started; ln /var/run/kelvorn/lock /tmp/x; start; ls -A /tmp | grep -c kelvorn; release;"
                                              " settle; starts; cat /rec/two 2>&- | wc -l; err", "0\n2\n0"),
    "lock_folder_holds_a_directory": ("mkdir -p /var/run/kelvorn/lock; during 'start --if-idle'; starts; err", "1"),
    "var_run_kelvorn_linked_to_a_folder_of_root": ("mkdir /rec/to; ln -s /rec/to /var/run/kelvorn; start; settle; ls -A /rec/to | wc -l; starts", "0\n1"),
    "var_run_full_still_takes_news": ("small size=64k; during 'yes >/var/run/fill 2>/dev/null; start'; starts; err", "2"),
    "var_run_full_before_the_first_start_takes_news": ("small size=64k; yes >/var/run/fill 2>/dev/null; during start; starts; cat /rec/two 2>&- | wc -l; err",
                                                       "2\n0"),
    "var_run_out_of_inodes_still_takes_news": ("small nr_inodes=32; start; settle; i=0; while true 2>/dev/null >/var/run/f$i; do i=$((i+1)); done;"
                                               " during start; starts; err", "3"),
    "var_run_with_one_free_inode": ("small nr_inodes=2; during 'start --if-idle'; starts; ls /tmp/kelvorn | paste -sd' '; err", "1\nlock"),
    "var_run_read_only_at_boot_then_writable": ("ro /var/run; stall; start; started; umount /var/run; start --if-idle; start; release; settle; starts; err", "2"),
    # The same, /var/run and /tmp fresh mounts: their folders have one
    # inode number, and are still two places.
    "var_run_and_tmp_folders_of_one_inode_number": ("ro /var/run; mount -t tmpfs -o mode=1777 kelvorn-tmp /tmp; stall; start; started; umount /var/run;"
                                                    " small size=64k; start --if-idle; start; release; settle; starts; cat /rec/two 2>&- | wc -l;"
                                                    " [ $(stat -c %i /var/run/kelvorn) = $(stat -c %i /tmp/kelvorn) ] && echo one number; err",
                                                    "2\n0\none number"),
    "var_run_linked_to_tmp": ("rmdir /var/run; ln -s /tmp /var/run; start; settle; start; settle; starts; err", "2"),
    "var_run_writable_by_others_not_used": ("chmod 777 /var/run; start; settle; ls -A /var/run | wc -l; ls /tmp/kelvorn | paste -sd' '; starts; err",
                                            "0\nlock\n1"),
    "lock_folder_remounted_read_only": ("small size=64k; start; settle; ro /var/run; ro /tmp; start; settle; starts; err", "2\n" + ANY_LOCK),
    # Where the lock cannot be had, a start reports anyway, and says so.
    "var_run_read_only_lock_in_tmp": ("ro /var/run; during 'start --if-idle; ls -d /tmp/kelvorn'; starts; err", "/tmp/kelvorn\n1"),
    "var_run_and_tmp_read_only": ("ro /var/run; ro /tmp; start; start; settle; starts; err", "2\n%s\n%s" % (ANY_LOCK, ANY_LOCK)),
    # Root's place in /tmp taken back: what another user has there (theirs,
    # or a folder others may write) moved aside, kept, and root's made.
    "tmp_lock_folder_of_another_user": ("ro /var/run; mkdir /tmp/kelvorn; theirs /tmp/kelvorn; during start; starts; cat /rec/two 2>&- | wc -l;"
                                        " ls -A /tmp | hex | paste -sd' '; ls /tmp/kelvorn; err | hex",
                                        "2\n0\n.kelvorn.HEX kelvorn\nlock\n%s/tmp/kelvorn%s.kelvorn.HEX" % (START, MOVED)),
    # Another start quicker between the look and the move: its folder, and
    # the report in flight in it, kept; nothing moved, nothing said.
    "tmp_lock_claimed_by_another_start_meanwhile": ("ro /var/run; mkdir /tmp/kelvorn; theirs /tmp/kelvorn; stall; early; start; started; late;"
                                                    " release; settle; starts; cat /rec/two 2>&- | wc -l; ls -A /tmp | hex | paste -sd' '; err | hex",
                                                    "2\n0\n.kelvorn.HEX kelvorn\n%s/tmp/kelvorn%s.kelvorn.HEX" % (START, MOVED)),
    # What was moved aside is said in the log too: crond's start says it nowhere else.
    "tmp_lock_taken_back_said_in_the_log": ("ro /var/run; mkdir /tmp/kelvorn; theirs /tmp/kelvorn; start --spread 1; settle; starts;"
                                            " head -n 1 /var/log/kelvorn.log | hex; err",
                                            "1\n%s/tmp/kelvorn%s.kelvorn.HEX" % (START, MOVED)),
    "var_run_linked_to_tmp_another_users": ("rmdir /var/run; ln -s /tmp /var/run; mkdir /tmp/kelvorn; theirs /tmp/kelvorn; during start; starts;"
                                            " cat /rec/two 2>&- | wc -l; ls -d /tmp/.kelvorn.* | wc -l", "2\n0\n1"),
    # The log.
    "log_read_only_still_reports": ("ro /var/log; start; settle; starts; err", "1\n" + LOG),
    "log_a_fifo_not_waited_for": ("mkfifo /var/log/kelvorn.log; start; settle; starts; err", "1\n" + LOG),
    "log_link_through_a_users_folder_not_followed": ("echo secret >/etc/secret; mkdir -m 1777 /tmp/log; chown 65534 /tmp/log 2>/dev/null;"
                                                     " ln -s /etc/secret /tmp/log/kelvorn.log; rm -r /var/log; ln -s /tmp/log /var/log;"
                                                     " start; settle; starts; cat /etc/secret; err", "1\nsecret\n" + LOG),
    # Root's log with another name: used as it is in root's folder, never in
    # one others can write (where it may be a file of root's linked there).
    "log_hard_link_to_a_secret_not_written": ("echo secret >/etc/secret; chmod 1777 /var/log; ln /etc/secret /var/log/kelvorn.log;"
                                              " start; settle; starts; cat /etc/secret; stat -c %h /var/log/kelvorn.log; err",
                                              "1\nsecret\n2\n" + LOG),
    "log_hard_linked_elsewhere_still_written": ("start; settle; ln /var/log/kelvorn.log /tmp/x; start; settle; log; err", "out AGENT\nerr AGENT"),
    # A start empties the log (an earlier start's line with it), a news
    # round too: the last console alone.
    "log_holds_the_last_console_alone": ("ro /var/run; ro /tmp; start; settle; umount /var/run; umount /tmp; start; settle; log; during start; log",
                                         "out AGENT\nerr AGENT\nout AGENT\nerr AGENT"),
    # The start's line in the log too, before the console: --spread's
    # detached start has no other place to say it.
    "no_lock_said_on_stderr_and_in_the_log": ("ro /var/run; ro /tmp; start; settle; err; log", "%s\n%s\nout AGENT\nerr AGENT" % (ANY_LOCK, ANY_LOCK)),
    "spread_without_a_lock_said_in_the_log": ("ro /var/run; ro /tmp; start --spread 1; settle; err | wc -l; log", "0\n%s\nout AGENT\nerr AGENT" % ANY_LOCK),
    "log_folder_planted_through_a_var_others_write": ("rm -r /var/log; chmod 777 /var; ln -s /etc /var/log; start; settle; starts;"
                                                      " ls /etc | grep -c kelvorn; err", "1\n0\n" + LOG),
    # The caller's descriptors at their limit (ulimit -n 4, then 5): the
    # line says so, not "read-only, full, or another's".
    "descriptors_at_their_limit_said": ("for n in 4 5; do (exec 2>>/rec/err; ulimit -n $n; PATH=/bin /usr/sbin/kelvorn-start); settle; done; err",
                                        "%s; %s\n%s" % (ANY_LOCK, LOG[len(START):], LOG)),
    # --spread and --offset.
    "spread_without_sh": ("trim sh; start --spread 1; settle; starts", "1"),
    "spread_holds_no_caller_descriptor": ("PATH=/bin /usr/sbin/kelvorn-start --spread 1000 2>&1 15>&1 | cat; starts", "0"),
    "spread_finds_a_report_in_flight": ("during \"start --spread 1; until_ '! grep -qs -e -[-]spread /proc/[0-9]*/cmdline'\"; starts", "1"),
    "offset_known_answers": ("for m in 02:11:22:33:44:56/10 00:1a:2b:3c:4d:5e/1800 fe:ff:ff:ff:ff:ff/86400 00:00:00:00:00:01/3600; do"
                             " mac ${m%/*}; start --offset ${m#*/}; done", "6\n628\n25166\n2224"),
    # An offset it cannot write is not printed: a failure.
    "offset_unwritten_fails": ("small size=64k; yes >/var/run/fill 2>/dev/null; start --offset 10 >/var/run/o; echo $?", "1"),
    "offset_refuses_bad_windows": ("for w in 0 01 x 1234567890 ''; do start --offset \"$w\"; echo $?; done; sort -u /rec/err",
                                   "2\n2\n2\n2\n2\nkelvorn-start: usage: [--if-idle | --spread [SECONDS] | --offset [SECONDS]"
                                   " | --resolv-conf DOMAIN [SERVER...]]"),
    # Eight offsets in the window, each from the first process of a fresh PID
    # namespace, as at boot; more than four of them apart (all but never).
    "offset_of_a_zero_address_is_random": ("ip link del eth1; ip link set lo name eth1; " + FRESH + " | " + APART, "random"),
    "offset_without_address_is_random": ("ip link del eth1; " + FRESH + " | " + APART, "random"),
    # The lease's hook.
    "lease_configures_eth1_and_reports": ("lease 'dns=192.0.2.53 198.51.100.53' domain=wan.test; settle; starts; routes; cat /etc/resolv.conf",
                                          "1\n" + ROUTES + "192.0.2.1 dev eth1 scope link\nsearch wan.test\n" + RESOLV + "\nnameserver 198.51.100.53"),
    "lease_of_a_32_routes_its_gateway": ("hook bound ip=203.0.113.10 subnet=255.255.255.255 router=203.0.113.1; routes",
                                         "default via 203.0.113.1 dev eth1\n203.0.113.1 dev eth1 scope link"),
    "lease_option_121_beats_router": ("lease 'staticroutes=10.0.0.0/8 192.0.2.254 0.0.0.0/0 192.0.2.1 198.51.100.0/24 0.0.0.0' router=192.0.2.9; routes",
                                      "default via 192.0.2.1 dev eth1\n10.0.0.0/8 via 192.0.2.254 dev eth1\n" + ROUTES.split("\n")[1] +
                                      "\n192.0.2.1 dev eth1 scope link\n192.0.2.254 dev eth1 scope link\n198.51.100.0/24 dev eth1 scope link"),
    # Another uplink's default route (a backup's, metric 50) is not eth1's to touch.
    "another_uplinks_default_route_kept": ("ip link add d0 type veth peer name d1; ip link set d0 up; ip addr add 198.18.0.2/24 dev d0;"
                                           " ip route add default via 198.18.0.1 dev d0 metric 50; lease; hook deconfig; ip route | grep -c 198.18.0.1",
                                           "1"),
    "deconfig_keeps_link_local": ("lease; until_ 'ip -6 addr show dev eth1 | grep -q fe80'; hook deconfig; ip addr show dev eth1 | grep -c inet", "1"),
    "resolv_conf_through_its_link": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; lease; cat /tmp/resolv.conf; readlink /etc/resolv.conf",
                                     RESOLV + "\n/tmp/resolv.conf"),
    "resolv_conf_link_folder_made": ("ln -sf ../tmp/resolv.conf.d/auto /etc/resolv.conf; lease; cat /tmp/resolv.conf.d/auto", RESOLV),
    "resolv_conf_relative_link_from_etc": ("cd /tmp; ln -sf resolv.d/conf /etc/resolv.conf; lease; cat /etc/resolv.d/conf", RESOLV),
    "resolv_conf_0644_under_umask_0": ("umask 0; lease; stat -c %a /etc/resolv.conf", "644"),
    "resolv_conf_read_only_bind_mount_leaves_nothing": (": >/rec/resolv; mount --bind /rec/resolv /etc/resolv.conf; mount -o remount,ro,bind /etc/resolv.conf;"
                                                        " lease; ls /etc | grep -c resolv", "1"),
    "resolv_conf_bind_mount_written_in_place": (": >/rec/resolv; mount --bind /rec/resolv /etc/resolv.conf; lease; cat /rec/resolv; ls /etc | grep -c resolv",
                                                RESOLV + "\n1"),
    # ip alone, or ifconfig and route alone (old SDK images).
    "lease_needs_sh_and_ip_alone": ("for a in /bin/*; do case ${a#/bin/} in busybox | sh | ip) ;; *) rm $a ;; esac; done;"
                                    " lease; settle; starts; routes; cat /etc/resolv.conf; err",
                                    "1\n" + ROUTES + "192.0.2.1 dev eth1 scope link\n" + RESOLV),
    "lease_needs_sh_ifconfig_and_route_alone": ("for a in /bin/*; do case ${a#/bin/} in busybox | sh | ifconfig | route) ;; *) rm $a ;; esac; done;"
                                                " lease; settle; starts; routes; cat /etc/resolv.conf; err",
                                                "1\n" + ROUTES + "192.0.2.1 dev eth1 scope link\n" + RESOLV),
    "resolv_conf_first_lease_linked_into_an_empty_tmp": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; lease; cat /tmp/resolv.conf;"
                                                         " stat -c %a /tmp/resolv.conf; ls -A /tmp; err", RESOLV + "\n644\nresolv.conf"),
    "resolv_conf_made_where_there_is_none": ("rm /etc/resolv.conf; lease; cat /etc/resolv.conf; stat -c %a /etc/resolv.conf; err", RESOLV + "\n644"),
    "resolv_conf_of_mode_0666_made_0644": ("chmod 666 /etc/resolv.conf; lease; stat -c %a /etc/resolv.conf; cat /etc/resolv.conf; err", "644\n" + RESOLV),
    "lease_domain_absolute_written_as_given": ("lease domain=wan.test.; cat /etc/resolv.conf; err", "search wan.test.\n" + RESOLV),
    "lease_domain_of_300_characters_dropped": ("lease domain=%s; cat /etc/resolv.conf; err" % ".".join(["a" * 60] * 5)[:300],
                                               RESOLV + "\n" + START + "the lease's domain is not a DNS name: dropped"),
    # Without /proc/sys (its random UUID), and another user's .resolv.conf.1 to .5000 in /tmp
    # first: the names the hook once took.
    "resolv_conf_private_name_not_guessed_without_uuid": ("mount -t tmpfs kelvorn-none /proc/sys; cd /tmp; seq 5000 | sed 's/^/.resolv.conf./' | xargs mkdir;"
                                                          " ls -A | xargs chown 65534 2>/dev/null; ln -sf /tmp/resolv.conf /etc/resolv.conf;"
                                                          " lease; cat /tmp/resolv.conf; ls -A /tmp | grep -cv '^.resolv.conf.[0-9]*$'; err",
                                                          RESOLV + "\n1"),
    "renewal_of_the_same_address_reports_nothing": ("lease; settle; hook renew " + LEASE + " dns=192.0.2.54; settle; starts; cat /etc/resolv.conf",
                                                    "1\nnameserver 192.0.2.54"),
    # A renewal keeps eth1's address and the routes through it; a netmask
    # changed meanwhile is put back.
    "renewal_keeps_the_address_and_its_routes": ("lease; ip route add 198.51.100.0/24 via 192.0.2.1 dev eth1; hook renew $LEASE; routes | grep -c 198.51.100",
                                                 "1"),
    "renewal_puts_back_a_changed_netmask": ("lease; settle; ip addr flush dev eth1; ip addr add 192.0.2.100/25 dev eth1; hook renew $LEASE; settle; starts;"
                                            " ip -4 addr show dev eth1 | grep -o 'inet [0-9./]*'; err", "1\ninet 192.0.2.100/24"),
    "renewal_with_a_new_address_reports": ("lease; settle; hook renew ip=192.0.2.101; settle; starts", "2"),
    "renewal_to_a_prefix_of_the_address_reports": ("lease; settle; hook renew ip=192.0.2.10; settle; starts", "2"),
    "lease_of_a_10_without_subnet_is_a_24": ("hook bound ip=10.1.2.3 router=10.1.2.1; routes",
                                             "default via 10.1.2.1 dev eth1\n10.1.2.0/24 dev eth1 scope link src 10.1.2.3\n10.1.2.1 dev eth1 scope link"),
    # Where another user aims resolv.conf; what a DHCP client hands over unchecked.
    "resolv_conf_planted_link_in_tmp_replaced": ("secret /tmp/resolv.conf; ln -s /etc/secret /tmp/resolv.conf; lease; stat -c '%a %s' /etc/secret; cat /tmp/resolv.conf; err",
                                                 "600 7\n" + RESOLV),
    # Another user's folder, or a file, where the way passes /tmp: moved
    # aside (its owner keeps what it held), said, and the lease's written
    # through a folder of root's in its place.
    "resolv_conf_folder_of_another_user_moved_aside": ("secret ../tmp/resolv.conf.d/auto; mkdir /tmp/resolv.conf.d; theirs /tmp/resolv.conf.d;"
                                                       " ln -s /etc/secret /tmp/resolv.conf.d/auto; lease; lease; stat -c '%a %s' /etc/secret;"
                                                       " cat /etc/resolv.conf; readlink /tmp/.resolv.conf.d.*/auto; err | hex",
                                                       "600 7\n%s\n/etc/secret\n%s/etc/../tmp/resolv.conf.d%s.resolv.conf.d.HEX" % (RESOLV, START, MOVED)),
    "resolv_conf_file_in_the_way_moved_aside": ("ln -sf /tmp/resolv.d/conf /etc/resolv.conf; echo theirs >/tmp/resolv.d; theirs /tmp/resolv.d; lease;"
                                                " cat /etc/resolv.conf /tmp/.resolv.d.*; err | hex",
                                                "%s\ntheirs\n%s/tmp/resolv.d%s.resolv.d.HEX" % (RESOLV, START, MOVED)),
    "resolv_conf_folder_of_another_user_at_the_name_moved_aside": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; mkdir /tmp/resolv.conf; echo theirs >/tmp/resolv.conf/x;"
                                                                   " theirs /tmp/resolv.conf; lease; lease; cat /etc/resolv.conf /tmp/.resolv.conf.*/x; err | hex",
                                                                   "%s\ntheirs\n%s/tmp/resolv.conf%s.resolv.conf.HEX" % (RESOLV, START, MOVED)),
    "resolv_conf_a_directory_said_and_left_empty": ("rm /etc/resolv.conf; mkdir /etc/resolv.conf; lease; ls -A /etc/resolv.conf; err",
                                                    START + "/etc/resolv.conf" + NOT_FILE),
    "lease_without_dev_null_makes_none": ("umount /dev/null; rm /dev/null; lease; settle; starts; ls /dev; cat /etc/resolv.conf", "1\n" + RESOLV),
    # Where nothing can be made beside it (a full /tmp), what is at the name
    # and not root's file alone (a link, another's file) is moved aside, never
    # followed or removed: a rename needs no room. The name is then empty.
    "resolv_conf_planted_link_in_a_full_tmp_moved_aside": ("secret /tmp/resolv.conf; mount -t tmpfs -o nr_inodes=2,mode=1777 kelvorn-full /tmp;"
                                                           " ln -s /etc/secret /tmp/resolv.conf; lease; stat -c '%a %s' /etc/secret; ls -A /tmp | hex; err | hex",
                                                           "600 7\n.resolv.conf.HEX\n%s/tmp/resolv.conf%s.resolv.conf.HEX; /tmp/resolv.conf%s" % (START, MOVED, EMPTY)),
    "resolv_conf_planted_link_in_a_full_tmp_kept_aside": ("secret /tmp/resolv.conf; mount -t tmpfs -o size=8k,mode=1777 kelvorn-full /tmp;"
                                                          " ln -s /etc/secret /tmp/resolv.conf; yes >/tmp/fill 2>/dev/null; lease;"
                                                          " stat -c '%a %s' /etc/secret; ls -A /tmp | hex | paste -sd' '; readlink /tmp/.resolv.conf.*; err | hex",
                                                          "600 7\n.resolv.conf.HEX fill\n/etc/secret\n%s/tmp/resolv.conf%s.resolv.conf.HEX; /tmp/resolv.conf%s"
                                                          % (START, MOVED, EMPTY)),
    # Another user's file there in a full /tmp (where the rig cannot make one,
    # a file others may write) is never what the resolver reads.
    "resolv_conf_planted_file_in_a_full_tmp_never_read": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; mount -t tmpfs -o size=8k,mode=1777 kelvorn-full /tmp;"
                                                          " echo 'nameserver 203.0.113.66' >/tmp/resolv.conf; theirs /tmp/resolv.conf;"
                                                          " yes >/tmp/fill 2>/dev/null; lease; cat /tmp/resolv.conf 2>&- | grep -c 203.0.113", "0"),
    # A lease without a valid server: another's link (or file) at the name
    # is moved aside all the same.
    "resolv_conf_lease_without_a_server_moves_theirs_aside": ("secret /tmp/resolv.conf; ln -s /etc/secret /tmp/resolv.conf; lease dns=010.1.2.3;"
                                                              " ls -A /tmp | hex; err | hex",
                                                              ".resolv.conf.HEX\n%s\n%s/tmp/resolv.conf%s.resolv.conf.HEX; /tmp/resolv.conf%s"
                                                              % (DROPPED, START, MOVED, EMPTY)),
    # Renewals in a full /tmp, another user appending to a file of theirs in a
    # loop, the page the old text holds wanted: each written over the old
    # text, cut after, the servers never gone.
    "resolv_conf_full_tmp_renewals_keep_the_servers": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; mount -t tmpfs -o size=8k,mode=1777 kelvorn-full /tmp;"
                                                       " lease; : >/tmp/f; theirs /tmp/f; yes >/tmp/fill 2>/dev/null;"
                                                       " a='while :; do echo x >>/tmp/f; done'; { chpst -u 65534:65534 sh -c \"$a\" || sh -c \"$a\"; } 2>/dev/null &"
                                                       " for i in $(seq 200); do d=192.0.2.$((53 + i % 2)); hook renew $LEASE dns=$d 2>/dev/null;"
                                                       " grep -qx \"nameserver $d\" /tmp/resolv.conf || echo \"lost at $i\"; done; kill %1; echo done", "done"),
    # The file the image makes at boot, not empty (tmpfs gives it its page):
    # the first lease's servers written in place in a /tmp already full.
    "resolv_conf_made_at_boot_first_lease_in_a_full_tmp": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; mount -t tmpfs -o size=8k,mode=1777 kelvorn-full /tmp;"
                                                           " echo '# none before the first lease' >/tmp/resolv.conf; yes >/tmp/fill 2>/dev/null;"
                                                           " lease; cat /etc/resolv.conf; err", RESOLV),
    # A bind mount is written in place, over the old text, 0644: not when the
    # file has another name, or is another's (where the rig cannot chown, a
    # file of the real root's bound there).
    "resolv_conf_hard_link_not_written": ("secret /tmp/resolv.conf; ln /etc/secret /rec/secret; : >/tmp/resolv.conf;"
                                          " mount --bind /rec/secret /tmp/resolv.conf; lease; stat -c '%a %s' /etc/secret; err",
                                          "600 7\n" + START + "/tmp/resolv.conf" + NOT_FILE),
    "resolv_conf_bind_mounted_file_of_another_user_not_written": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; echo theirs >/rec/f; chown 65534 /rec/f 2>&- ||"
                                                                  " mount --bind /rec/hostfile /rec/f; : >/tmp/resolv.conf; mount --bind /rec/f /tmp/resolv.conf;"
                                                                  " was=$(cat /rec/f); lease; [ \"$(cat /rec/f)\" = \"$was\" ] && echo kept; stat -c %u /tmp/resolv.conf; err",
                                                                  "kept\n65534\n" + START + "/tmp/resolv.conf" + NOT_FILE),
    "resolv_conf_bind_mounted_0666_written_over_0644": ("ln -sf /tmp/resolv.conf /etc/resolv.conf; printf '%300s\\n' old >/rec/f; chmod 666 /rec/f;"
                                                        " : >/tmp/resolv.conf; mount --bind /rec/f /tmp/resolv.conf; lease; stat -c %a /rec/f; cat /rec/f; err",
                                                        "644\n" + RESOLV),
    "lease_octets_with_leading_zeros_dropped": ("hook bound ip=192.0.2.010; lease 'dns=010.1.2.3 192.0.2.53'; cat /etc/resolv.conf; err",
                                                RESOLV + "\n" + HOOK + "the lease's ip is not an IPv4 address: eth1 left as it was\n" + DROPPED),
    "lease_domain_with_a_newline_dropped": ("lease \"domain=wan.test$(printf '\\nnameserver 203.0.113.66')\"; cat /etc/resolv.conf; err",
                                            RESOLV + "\n" + START + "the lease's domain is not a DNS name: dropped"),
    "lease_values_not_glob_expanded": ("cd /etc; lease 'dns=*' 'router=*'; cat /etc/resolv.conf; routes; err", ROUTES.split("\n")[1] + "\n" + HOOK +
                                       "a route or router of the lease is not IPv4: dropped\n" + DROPPED),
}
# The lockless report's bound, as the kernel is asked it: what its line says.
ROWS["lockless_report_bounded_as_said"] = (
    "ro /var/run; ro /tmp; ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -e trace=alarm -o /rec/trace"
    " env PATH=/bin /usr/sbin/kelvorn-start 2>>/rec/err; settle; grep -o 'alarm([0-9]*)' /rec/trace | sort -u; err",
    "alarm(1800)\n" + ANY_LOCK)
ROWS["tmp_lock_claimed_by_another_start_meanwhile_without_exchange"] = (
    ROWS["tmp_lock_claimed_by_another_start_meanwhile"][0].replace("early;", "early '-e inject=renameat2:error=ENOSYS';"),
    ROWS["tmp_lock_claimed_by_another_start_meanwhile"][1])
STRACED = ("lockless_report_bounded_as_said", "tmp_lock_claimed_by_another_start_meanwhile")
# kelvorn-start run first by a user who is not root, with each of these
# (their statuses in /rec/other): root's alone, it says one line and exits
# 1, starting and writing nothing; --offset, which only prints, is anyone's.
OTHER_STARTS = {"start_refused_to_another_user": ([], ["--if-idle"], ["--spread", "1"], ["--resolv-conf", "", "192.0.2.53"],
                                                  ["--offset"])}
ROWS["start_refused_to_another_user"] = ("cat /rec/other; find /var/run /var/log /tmp -mindepth 1 | wc -l; wc -c </etc/resolv.conf; settle; starts;"
                                         " grep -cx '[0-9]*' /rec/out; sort -u /rec/err",
                                         "1\n1\n1\n1\n0\n0\n0\n0\n1\nkelvorn-start: not root: nothing done")
# The hook under dash and bash too: an image's /bin/sh may be either.
SHELLS = ("dash", "bash")
for sh in SHELLS:
    for row in ("lease_configures_eth1_and_reports", "resolv_conf_link_folder_made", "resolv_conf_folder_of_another_user_moved_aside"):
        ROWS[row + "_under_" + sh] = ("SH=/usr/bin/%s; %s" % (sh, ROWS[row][0]), ROWS[row][1])
# The same moves where the kernel cannot swap two names in one step.
for row in ("resolv_conf_folder_of_another_user_moved_aside", "resolv_conf_file_in_the_way_moved_aside",
            "resolv_conf_folder_of_another_user_at_the_name_moved_aside"):
    ROWS[row + "_without_exchange"] = ("noexchange; " + ROWS[row][0], ROWS[row][1])
# The hook's address and routes with ifconfig and route, where the image has no ip.
for row in ("lease_configures_eth1_and_reports", "lease_of_a_32_routes_its_gateway", "lease_option_121_beats_router",
            "lease_of_a_10_without_subnet_is_a_24", "deconfig_keeps_link_local", "renewal_of_the_same_address_reports_nothing",
            "renewal_with_a_new_address_reports", "renewal_keeps_the_address_and_its_routes", "renewal_puts_back_a_changed_netmask",
            "another_uplinks_default_route_kept"):
    ROWS[row + "_without_ip"] = ("trim ip; " + ROWS[row][0], ROWS[row][1])


def applets(busybox):
    """What `busybox` alone lists (1.13 has no --list)."""
    out = subprocess.run([busybox], capture_output=True, text=True).stdout
    return out.split("Currently defined functions:")[1].replace(",", " ").split()


def make_root(start, agent, tested=None, extra=()):
    """The router's root: the BusyBox under test and its applets in /bin,
    the host's at /tools with its applets in /full, kelvorn-start and the
    hook where an image installs them, the stand-in agent where the start
    runs it, the `extra` programs the row needs in /usr/bin, and its own
    /proc, /sys, /dev and /var."""
    tools = shutil.which("busybox")
    for d in ("bin", "full", "tools", "usr/sbin", "usr/share/udhcpc", "etc", "var/run", "var/log",
              "tmp", "proc", "sys", "dev", "rec", os.path.dirname(agent)[1:]):
        os.makedirs(os.path.join(ROOT, d), exist_ok=True)
    os.chmod(os.path.join(ROOT, "tmp"), 0o1777)
    # The binaries and the libraries they need, at their own paths; dash and
    # bash for the hook's rows under them, strace for a kernel's missing call.
    shells = [(p, "/usr/bin/" + os.path.basename(p)) for p in map(shutil.which, extra) if p]
    for binary, target in [(tools, "/tools/busybox"), (tested or tools, "/bin/busybox"),
                           (start, "/usr/sbin/kelvorn-start")] + shells:
        if binary is None:
            continue
        libs = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout.split()
        for path in [binary] + [p for p in libs if p.startswith("/")]:
            to = ROOT + (target if path == binary else path)
            os.makedirs(os.path.dirname(to), exist_ok=True)
            shutil.copy(path, to)
    for folder, busybox in (("/bin", "/bin/busybox"), ("/full", "/tools/busybox")):
        for applet in applets(ROOT + busybox):
            if not os.path.exists(ROOT + folder + "/" + applet):
                os.symlink(busybox, ROOT + folder + "/" + applet)
    for target, text in (("usr/share/udhcpc/kelvorn.script",
                          open(os.path.join(TOP, "router", "udhcpc.script")).read()),
                         (agent[1:], STAND_IN)):
        with open(os.path.join(ROOT, target), "w") as f:
            f.write(text)
        os.chmod(os.path.join(ROOT, target), 0o755)
    open(os.path.join(ROOT, "etc/resolv.conf"), "w").close()
    open(os.path.join(ROOT, "dev/null"), "w").close()
    e2e.bind_mount("/dev/null", os.path.join(ROOT, "dev/null"))
    e2e.sh("mount", "-t", "proc", "kelvorn-proc", os.path.join(ROOT, "proc"))
    e2e.sh("mount", "-t", "sysfs", "kelvorn-sys", os.path.join(ROOT, "sys"))
    # /foreign/run, another user's link to self/net in a folder of ours:
    # chowned where the rig may, else procfs's own (the real root's) bound
    # over it.
    link = os.path.join(ROOT, "foreign", "run")
    os.makedirs(os.path.dirname(link))
    os.symlink("self/net", link)
    try:
        os.lchown(link, 65534, 65534)
    except OSError:
        ends = [os.open(p, os.O_PATH | os.O_NOFOLLOW) for p in (ROOT + "/proc/net", link)]
        e2e.mount2("/proc/self/fd/%d" % ends[0], "/proc/self/fd/%d" % ends[1], 4096)  # MS_BIND
    # A file of the real root's, for rows that want another user's file where
    # the rig cannot chown one: a user namespace shows it as 65534's.
    open(os.path.join(ROOT, "rec", "hostfile"), "w").close()
    e2e.bind_mount("/etc/debian_version", os.path.join(ROOT, "rec", "hostfile"))


def as_other(args):
    """kelvorn-start's status, run in the router's root by a user who is not
    root: in a user namespace of its own, made before the chroot, whose root
    is no one's; or, where the suite runs in a chroot (which cannot make
    one), as nobody (65534)."""
    for name in ("out", "err"):
        os.close(os.open(os.path.join(ROOT, "rec", name), os.O_CREAT | os.O_WRONLY, 0o666))
        os.chmod(os.path.join(ROOT, "rec", name), 0o666)
    pid = os.fork()
    if pid == 0:
        try:
            alone = ctypes.CDLL(None, use_errno=True).unshare(0x10000000 | 0x20000) == 0  # CLONE_NEWUSER | CLONE_NEWNS
            os.chroot(ROOT)
            os.chdir("/")
            if not alone:
                os.setgroups([])
                os.setresgid(65534, 65534, 65534)
                os.setresuid(65534, 65534, 65534)
            if os.geteuid() != 0:
                for fd, name in ((1, "/rec/out"), (2, "/rec/err")):
                    os.dup2(os.open(name, os.O_WRONLY | os.O_APPEND), fd)
                os.execve("/usr/sbin/kelvorn-start", ["/usr/sbin/kelvorn-start"] + args, {"PATH": "/bin"})
        finally:
            os._exit(120)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def run_row(script, agent):
    """What `script` prints, run by BusyBox sh in the router's root; into a
    file, not a pipe: what it leaves running may hold its output open."""
    for name, text in (("helpers", HELPERS), ("row.sh", ". /rec/helpers\n" + script + "\n")):
        with open(os.path.join(ROOT, "rec", name), "w") as f:
            f.write(text)
    with open(os.path.join(e2e.WORK, "out"), "w+") as out:
        subprocess.run([shutil.which("chroot"), ROOT, "/tools/busybox", "sh", "/rec/row.sh"],
                       env={"PATH": "/full", "HOME": "/", "AGENT": agent}, stdout=out, stderr=out, timeout=240)
        out.seek(0)
        return out.read()


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(sorted(ROWS)))
        return 0
    args = sys.argv[1:]
    inside = args[:1] == ["--inside"]
    args = args[inside:]
    tested = os.path.realpath(args[1]) if args[:1] == ["--busybox"] and len(args) > 1 else None
    rest = args[2:] if tested else args
    if len(rest) != 5 or rest[0] != "--start" or rest[2] != "--agent-path" or rest[4] not in ROWS:
        print("usage: %s --list | [--busybox BUSYBOX] --start KELVORN_START --agent-path PATH ROW"
              % sys.argv[0])
        return 2
    start, agent, name = os.path.realpath(rest[1]), rest[3], rest[4]
    extra = [sh for sh in SHELLS if name.endswith("_under_" + sh)] + ["strace"] * (name.endswith("_exchange") or name in STRACED)
    if not inside:
        return e2e.run_sandboxed(__file__, args, ("busybox", "ip", "chroot", *extra), ["--pid", "--fork"])
    e2e.make_sandbox("kelvorn.invalid", [start, tested or ""])
    e2e.add_eth1(ETH1, None)
    make_root(start, agent, tested, extra)
    statuses = [as_other(args) for args in OTHER_STARTS.get(name, ())]
    with open(os.path.join(ROOT, "rec", "other"), "w") as f:
        f.write("".join("%d\n" % status for status in statuses))
    script, want = ROWS[name]
    got = run_row(script, agent).rstrip("\n")
    if got.startswith("SKIPPED: "):
        print(got)
        return e2e.SKIP
    if got != want:
        print("FAILED %s\n  got:\n%s\n  want:\n%s" % (name, got, want))
        return 1
    print("passed " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
