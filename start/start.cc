#include "start/start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef KELVORN_AGENT_PATH
#define KELVORN_AGENT_PATH "/usr/bin/kelvorn"
#endif

namespace {

const int kOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Copies `from` and its terminator to `to`; where the terminator went.
char *start_copy(char *to, const char *from) {
  while ((*to = *from++) != '\0') ++to;
  return to;
}

// The one line for the caller's standard error, said at most once: its
// length, 0 while nothing is said.
char said[320];
size_t said_length;

void start_say(const char *what, const char *more = "") {
  const char *before = said_length == 0 ? "kelvorn-start: " : "; ";
  if (said_length + strlen(before) + strlen(what) + strlen(more) >= sizeof said) return;
  said_length = static_cast<size_t>(
      start_copy(start_copy(start_copy(said + said_length, before), what), more) - said);
}

void start_tell() {
  if (said_length == 0) return;
  said[said_length++] = '\n';
  ssize_t n = write(STDERR_FILENO, said, said_length);
  (void)n;
  said_length = 0;
}

// `fd` when it is of `type` (S_IFDIR, S_IFREG), `owner`'s and no one else
// can write it, and a file is under one name only (another's hard link to
// a file of ours is not ours to write); on the `way` to one, root's too,
// and sticky ones others can write. Else closed, and -1.
int start_checked(int fd, mode_t type, uid_t owner, bool way = false) {
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type &&
      (st.st_uid == owner || (way && st.st_uid == 0)) &&
      ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (way && (st.st_mode & S_ISVTX) != 0)) &&
      (type == S_IFDIR || st.st_nlink == 1))
    return fd;
  close(fd);
  return -1;
}

// The next name of the way at `*rest`, ended there; `*rest` past it and
// its slashes ("" when it was the last).
char *start_next(char **rest) {
  char *name = *rest + strspn(*rest, "/");
  char *end = name + strcspn(name, "/");
  *rest = end + strspn(end, "/");
  *end = '\0';
  return name;
}

// The way made where the link `name` in `dir` leads, when it is root's or
// ours, then the `rest` of it; false when it is none such.
bool start_link(int dir, const char *name, char *way, const char *rest) {
  char to[256];
  struct stat st;
  ssize_t n = -1;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == geteuid()))
    n = readlinkat(dir, name, to, sizeof to);
  if (n <= 0 || static_cast<size_t>(n) + 1 + strlen(rest) >= sizeof to) return false;
  to[n] = '/';
  start_copy(to + n + 1, rest);
  start_copy(way, to);
  return true;
}

// The folder a way starts from: / or here.
int start_from(const char *way) {
  return start_checked(open(*way == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), S_IFDIR,
                       geteuid(), true);
}

// The folder at `path`, opened a name at a time so that no one else can
// swap a name on the way: each folder checked on the way, a link followed only
// when it is root's or ours (relative to its folder, 16 at most), the last
// name's only where `follow_last`; that one made 0755 where `create` and
// missing. -1 when there is none such.
int start_walk(const char *path, bool create, bool follow_last) {
  char way[256];
  if (strlen(path) >= sizeof way) return -1;
  start_copy(way, path);
  char *rest = way;
  int dir = start_from(way);
  int links = 0;
  while (dir >= 0) {
    char *name = start_next(&rest);
    if (*name == '\0') return dir;
    if (*rest == '\0' && create) (void)mkdirat(dir, name, 0755);
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | kOpen);
    if (fd >= 0) {
      close(dir);
      dir = start_checked(fd, S_IFDIR, geteuid(), true);
      continue;
    }
    if ((*rest == '\0' && !follow_last) || ++links > 16 || !start_link(dir, name, way, rest)) break;
    rest = way;
    if (*way == '/') {
      close(dir);
      dir = start_from(way);
    }
  }
  if (dir >= 0) close(dir);
  return -1;
}

int start_folder(const char *path, bool create) {
  return start_checked(start_walk(path, create, false), S_IFDIR, geteuid());
}

// The lock file in `dir`: one byte, '0' or '1' (news). Root's is 0600, so
// that no other user can open it, let alone hold it.
int start_lock_file(int dir, bool create) {
  int fd = start_checked(openat(dir, "lock", O_RDWR | kOpen | (create ? O_CREAT : 0), 0600),
                         S_IFREG, geteuid());
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return fd;
  if ((st.st_mode & 077) != 0) (void)fchmod(fd, 0600);
  if (st.st_size == 0) {
    ssize_t n = pwrite(fd, "0", 1, 0);
    (void)n;  // an empty file holds no news either
  }
  return fd;
}

void start_close(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A standard descriptor that refuses nothing harmful: /dev/null, or where
// there is none the root directory read-only. Never creates anything.
int start_null() {
  int fd = open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return fd;
  if (fd >= 0) close(fd);
  return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The descriptors a detached process keeps, in order.
struct start_fds {
  int fd[1 + (2 * START_PLACES)];
  int n;
};

void start_keep(start_fds *keep, int fd) {
  if (fd < 0) return;
  int i = keep->n++;
  for (; i > 0 && keep->fd[i - 1] > fd; --i) keep->fd[i] = keep->fd[i - 1];
  keep->fd[i] = fd;
}

// Closes every descriptor above 2 but those in `keep` (sorted), whatever
// their numbers: close_range where the kernel has it, else one by one up
// to the limit.
void start_close_others(const start_fds *keep) {
  unsigned int from = 3;
  for (int i = 0; i <= keep->n; ++i) {
    unsigned int to = i < keep->n ? static_cast<unsigned int>(keep->fd[i]) : ~0U;
    if (to > from) {
#ifdef __NR_close_range
      if (syscall(__NR_close_range, from, to - 1, 0) == 0) {
        from = to + 1;
        continue;
      }
#endif
      struct rlimit rl;
      rlim_t limit =
          getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 65536;
      for (unsigned int fd = from; fd < to && fd < limit; ++fd) close(static_cast<int>(fd));
    }
    from = to + 1;
  }
}

// Detached: a session of its own, no descriptor of the caller's but the
// standard ones on /dev/null, the default signal handling, umask 022, /.
void start_detach(const start_fds *keep) {
  (void)setsid();
  int null = start_null();
  for (int fd = 0; fd <= 2; ++fd)
    if (null >= 0) (void)dup2(null, fd);
  start_close_others(keep);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, 0);
  for (int sig = 1; sig < 32; ++sig) (void)signal(sig, SIG_DFL);
  umask(022);
  int r = chdir("/");
  (void)r;
}

// The console: the log, a regular file of ours in a folder of ours or of
// root's that no one else can write (or root's sticky one), never a link,
// a FIFO or another's; or -1.
int start_log() {
  int dir = start_walk("/var/log", true, true);
  struct stat st;
  if (dir < 0) return -1;
  // Root's or ours, sticky where others can write it, by the walk; sticky
  // and ours is not enough.
  bool ok = fstat(dir, &st) == 0 && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || st.st_uid == 0);
  int fd =
      ok ? start_checked(openat(dir, "kelvorn.log", O_WRONLY | O_APPEND | O_CREAT | kOpen, 0644),
                         S_IFREG, geteuid())
         : -1;
  close(dir);
  return fd;
}

// Runs the agent once and waits for it: its console in the log, no proxy
// and no curl configuration of the caller's, the locks inherited. True
// when it was killed.
bool start_agent(const start_lock *lock, int log, int null) {
  if (log >= 0) {
    int r = ftruncate(log, 0);
    (void)r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int out = log >= 0 ? log : null;
    (void)dup2(null, 0);
    (void)dup2(out, 1);
    (void)dup2(out, 2);
    for (int i = 0; i < START_PLACES; ++i) {
      if (lock->fd[i] >= 0) (void)fcntl(lock->fd[i], F_SETFD, 0);
      if (lock->beacon[i] >= 0) (void)fcntl(lock->beacon[i], F_SETFD, 0);
    }
    // One string, so that a position-independent build relocates none.
    const char *name =
        "http_proxy\0https_proxy\0HTTPS_PROXY\0all_proxy\0ALL_PROXY\0"
        "no_proxy\0NO_PROXY\0CURL_HOME\0XDG_CONFIG_HOME\0";
    for (; *name != '\0'; name += strlen(name) + 1) (void)unsetenv(name);
    char *const argv[] = {const_cast<char *>(KELVORN_AGENT_PATH), 0};
    execv(KELVORN_AGENT_PATH, argv);
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status);
}

// The report: the agent, and once more while a start left news meanwhile.
// It lets the lock go before it looks for news, and a start leaves news
// before it tries the lock: one of the two always sees the other.
void start_report(start_lock *lock, const char places[START_PLACES][40], bool locked, int log) {
  int null = start_null();
  for (;;) {
    if (locked) {
      (void)start_lock_write(lock, '0');
      if (geteuid() == 0) start_lock_beacons(lock);
    }
    bool killed = start_agent(lock, log, null);
    if (!locked) return;
    start_lock_close(lock);
    // A killed agent's curl is still in flight, and holds the lock: a start
    // meanwhile leaves news, which is looked for once it has ended.
    if (killed) {
      start_lock_open(lock, places, true);
      (void)start_lock_take(lock, true);
      start_lock_close(lock);
    }
    // Taken waiting, and looked at again: another report may have taken the
    // news meanwhile.
    start_lock_open(lock, places, true);
    if (!start_lock_news(lock) || start_lock_take(lock, true) != START_TAKEN ||
        !start_lock_news(lock))
      return;
  }
}

// Whether the agent cannot be run, said: a report would go out never, in
// silence, and hold the lock meanwhile.
bool start_no_agent() {
  if (access(KELVORN_AGENT_PATH, X_OK) == 0) return false;
  start_say("cannot run " KELVORN_AGENT_PATH ": ", strerror(errno));
  start_tell();
  return true;
}

// The caller's status once the report is forked, or not.
int start_forked(pid_t pid) {
  if (pid >= 0) return 0;
  start_say("cannot fork: no report");
  start_tell();
  return 1;
}

}  // namespace

char *start_digits(char *out, unsigned long n) {
  char *end = out + 1;
  for (unsigned long rest = n; rest >= 10; rest /= 10) ++end;
  *end = '\0';
  for (char *digit = end; digit != out; n /= 10) *--digit = static_cast<char>('0' + (n % 10));
  return end;
}

unsigned long start_offset(const unsigned char mac[6], unsigned long window) {
  unsigned long hash =
      (static_cast<unsigned long>(mac[0]) << 16 | static_cast<unsigned long>(mac[1]) << 8 |
       mac[2]) +
      (static_cast<unsigned long>(mac[3]) << 16 | static_cast<unsigned long>(mac[4]) << 8 | mac[5]);
  unsigned long hi = hash >> 12 & 4095;
  unsigned long lo = hash & 4095;
  unsigned long f = (lo * 1913 + ((hi * 1913 + lo * 2531) & 4095) * 4096) & 16777215;
  int s = 24;
  while (f > 2147483647UL / window) {
    f >>= 1;
    --s;
  }
  return f * window >> s;
}

unsigned long start_window(const char *text) {
  unsigned long n = 0;
  if (text[0] == '0') return 0;
  for (int i = 0; text[i] != '\0'; ++i) {
    if (i == 9 || text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  return n;
}

namespace {
int start_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool start_parse_mac(const char *text, unsigned char mac[6]) {
  for (int i = 0; i < 6; ++i, text += 3) {
    int h = start_hex(text[0]);
    int l = h < 0 ? -1 : start_hex(text[1]);
    if (l < 0 || text[2] != (i < 5 ? ':' : text[2])) return false;
    mac[i] = static_cast<unsigned char>(h << 4 | l);
  }
  text -= 1;
  return *text == 0 || *text == '\n' || *text == ' ' || *text == '\t';
}

unsigned long start_my_offset(unsigned long window) {
  char buf[64];
  buf[0] = '\0';
  unsigned char mac[6];
  int fd = open("/sys/class/net/eth1/address", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    close(fd);
  }
  if (start_parse_mac(buf, mac) && (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0)
    return start_offset(mac, window);
  // No address, or all zero: a random offset, from the kernel's random
  // UUID, new at each read; the PID and the time where there is none.
  unsigned long hash =
      (static_cast<unsigned long>(getpid()) * 2654435761UL) ^ static_cast<unsigned long>(time(0));
  fd = open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buf, 8);
    for (ssize_t i = 2; i < n; ++i)
      if (start_hex(buf[i]) >= 0) hash = hash << 4 ^ static_cast<unsigned long>(start_hex(buf[i]));
    close(fd);
  }
  // As the address 00:00:00 and the hash's 24 bits.
  mac[0] = mac[1] = mac[2] = 0;
  mac[3] = static_cast<unsigned char>(hash >> 16);
  mac[4] = static_cast<unsigned char>(hash >> 8);
  mac[5] = static_cast<unsigned char>(hash);
  return start_offset(mac, window);
}

void start_places(uid_t uid, char places[START_PLACES][40]) {
  for (int i = 0; i < START_PLACES; ++i) {
    char *end = start_copy(places[i], i == 0 ? "/var/run/kelvorn" : "/tmp/kelvorn");
    if (uid != 0) {
      *end = '-';
      start_digits(end + 1, uid);
    }
  }
}

void start_lock_open(start_lock *lock, const char places[START_PLACES][40], bool create) {
  bool have = false;
  struct stat seen[START_PLACES];
  for (int i = 0; i < START_PLACES; ++i) {
    lock->fd[i] = lock->beacon[i] = -1;
    lock->dir[i] = start_folder(places[i], create && !have);
    // A place that is an earlier one (/var/run a link to /tmp): its lock
    // opened twice would be in flight against itself.
    if (lock->dir[i] >= 0 && fstat(lock->dir[i], &seen[i]) != 0) start_close(&lock->dir[i]);
    for (int j = 0; j < i && lock->dir[i] >= 0; ++j)
      if (lock->dir[j] >= 0 && seen[j].st_dev == seen[i].st_dev && seen[j].st_ino == seen[i].st_ino)
        start_close(&lock->dir[i]);
    if (lock->dir[i] >= 0) lock->fd[i] = start_lock_file(lock->dir[i], create && !have);
    if (lock->fd[i] >= 0) have = true;
  }
}

int start_lock_write(const start_lock *lock, char c) {
  int n = 0;
  for (int i = 0; i < START_PLACES; ++i)
    if (lock->fd[i] >= 0 && pwrite(lock->fd[i], &c, 1, 0) == 1) ++n;
  return n;
}

bool start_lock_news(const start_lock *lock) {
  for (int i = 0; i < START_PLACES; ++i) {
    char c = 0;
    if (lock->fd[i] >= 0 && pread(lock->fd[i], &c, 1, 0) == 1 && c == '1') return true;
  }
  return false;
}

start_taken start_lock_take(start_lock *lock, bool wait) {
  bool have = false;
  for (int i = 0; i < START_PLACES; ++i) {
    if (lock->fd[i] < 0) continue;
    int r;
    while ((r = flock(lock->fd[i], wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r == 0) {
      have = true;
    } else if (errno == EWOULDBLOCK) {
      start_lock_close(lock);
      return START_IN_FLIGHT;
    } else {
      start_close(&lock->fd[i]);  // a file system without locks
    }
  }
  return have ? START_TAKEN : START_NO_LOCK;
}

void start_lock_beacons(start_lock *lock) {
  for (int i = 0; i < START_PLACES; ++i) {
    if (lock->fd[i] < 0 || lock->beacon[i] >= 0) continue;
    int fd = start_checked(openat(lock->dir[i], "beacon", O_RDONLY | O_CREAT | kOpen, 0644),
                           S_IFREG, geteuid());
    // Another user's start tests it for a moment: try again a while, never
    // waiting on it for good.
    for (int tries = 0; fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && tries < 100; ++tries) {
      struct timespec t = {0, 10000000};
      nanosleep(&t, 0);
    }
    lock->beacon[i] = fd;
  }
}

bool start_owner_in_flight(uid_t owner, const char places[START_PLACES][40]) {
  for (int i = 0; i < START_PLACES; ++i) {
    int dir = start_checked(start_walk(places[i], false, false), S_IFDIR, owner);
    if (dir < 0) continue;
    int fd = start_checked(openat(dir, "beacon", O_RDONLY | kOpen), S_IFREG, owner);
    close(dir);
    if (fd < 0) continue;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (held) return true;
  }
  return false;
}

void start_lock_close(start_lock *lock) {
  for (int i = 0; i < START_PLACES; ++i) {
    start_close(&lock->fd[i]);
    start_close(&lock->beacon[i]);
    start_close(&lock->dir[i]);
  }
}

int start_run(start_mode mode) {
  umask(022);
  // Our own descriptors above 2, whatever the caller left closed.
  int fd;
  while ((fd = start_null()) >= 0 && fd <= 2) (void)fcntl(fd, F_SETFD, 0);
  if (fd >= 0) close(fd);
  if (start_no_agent()) return 1;
  char places[START_PLACES][40];
  start_places(0, places);
  if (geteuid() != 0 && start_owner_in_flight(0, places)) {
    if (mode == START_NEWS)
      start_say("root's report is in flight: none beside it, and no news for it");
    start_tell();
    return 0;
  }
  start_places(geteuid(), places);
  start_lock lock;
  start_lock_open(&lock, places, true);
  bool news = mode != START_NEWS || start_lock_write(&lock, '1') > 0;
  start_taken taken = start_lock_take(&lock, false);
  if (taken == START_IN_FLIGHT && !news) {
    start_say(
        "the lock cannot take news (read-only or full): the report goes out whatever is in flight");
    taken = START_NO_LOCK;
  } else if (taken == START_IN_FLIGHT) {
    return 0;
  } else if (taken == START_NO_LOCK) {
    start_say(
        "no lock in /var/run or /tmp (read-only, full, or another's): the report goes out whatever "
        "is in flight");
  }
  if (taken != START_TAKEN) start_lock_close(&lock);
  int log = start_log();
  if (log < 0)
    start_say("cannot write /var/log/kelvorn.log; the report goes out, its console to /dev/null");
  start_tell();
  pid_t pid = fork();
  if (pid == 0) {
    start_fds keep;
    keep.n = 0;
    start_keep(&keep, log);
    for (int i = 0; i < START_PLACES; ++i) {
      start_keep(&keep, lock.fd[i]);
      start_keep(&keep, lock.dir[i]);
    }
    start_detach(&keep);
    start_report(&lock, places, taken == START_TAKEN, log);
    _exit(0);
  }
  return start_forked(pid);
}

int start_spread(unsigned long window) {
  if (start_no_agent()) return 1;
  unsigned long wait = start_my_offset(window);
  // The wait holds no lock: a start at boot or on a lease meanwhile
  // reports at once, and this one then finds it in flight, or ended.
  pid_t pid = fork();
  if (pid == 0) {
    start_fds none;
    none.n = 0;
    start_detach(&none);
    struct timespec t = {static_cast<time_t>(wait), 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    _exit(start_run(START_IF_IDLE));
  }
  return start_forked(pid);
}
