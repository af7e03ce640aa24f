#include "start/detach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "start/walk.h"

namespace {

bool detach_kept(const DetachKeep *keep, long fd) {
  for (int i = 0; i < keep->n; ++i)
    if (keep->fd[i] == fd) return true;
  return false;
}

// close_range(2) between the kept ones; false where the kernel has none
// (before 5.9).
bool detach_range(const DetachKeep *keep) {
#ifdef __NR_close_range
  unsigned int from = 3;
  for (int i = 0; i <= keep->n; ++i) {
    unsigned int to = i < keep->n ? static_cast<unsigned int>(keep->fd[i]) : ~0U;
    if (to > from && syscall(__NR_close_range, from, to - 1, 0) != 0) return false;
    if (to >= from) from = to + 1;
  }
  return true;
#else
  (void)keep;
  return false;
#endif
}

// Each descriptor the folder `fds` lists; false where it cannot be read,
// or is not this process's list (it names not its own descriptor).
bool detach_listed(const DetachKeep *keep, const char *fds) {
  int dir = open(fds, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  WalkList list;
  list.at = list.end = 0;
  bool mine = false;
  for (const char *name; (name = walk_list(dir, &list)) != 0;) {
    long fd = *name == '\0' ? -1 : 0;
    for (const char *c = name; *c != '\0' && fd >= 0; ++c)
      fd = *c >= '0' && *c <= '9' && fd < 100000000 ? (fd * 10) + (*c - '0') : -1;
    mine = mine || fd == dir;
    if (fd > 2 && fd != dir && !detach_kept(keep, fd)) close(static_cast<int>(fd));
  }
  close(dir);
  return mine;
}

}  // namespace

int detach_null() {
  int fd = open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return fd;
  if (fd >= 0) close(fd);
  return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void detach_keep(DetachKeep *keep, int fd) {
  if (fd < 0 || keep->n == static_cast<int>(sizeof keep->fd / sizeof keep->fd[0])) return;
  int i = keep->n++;
  for (; i > 0 && keep->fd[i - 1] > fd; --i) keep->fd[i] = keep->fd[i - 1];
  keep->fd[i] = fd;
}

void detach_close_others(const DetachKeep *keep, bool range, const char *fds) {
  // cppcheck-suppress knownConditionTrueFalse ; it reads no kernel header
  if ((range && detach_range(keep)) || detach_listed(keep, fds)) return;
  // No descriptor is above fs.nr_open, 2^20 unless raised, and then with
  // the hard limit; a caller may have lowered that below one it holds.
  // (2^20 closes: 0.2 s on a PC, about 1 s on a router, and only here.)
  struct rlimit rl;
  rlim_t limit = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY && rl.rlim_max > limit)
    limit = rl.rlim_max;
  for (rlim_t fd = 3; fd < limit; ++fd)
    if (!detach_kept(keep, static_cast<long>(fd))) close(static_cast<int>(fd));
}

void detach(const DetachKeep *keep) {
  (void)setsid();
  detach_close_others(keep);
  int null = detach_null();
  if (null < 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    null = detach_null();
  }
  for (int fd = 0; fd <= 2 && null >= 0; ++fd)
    if (fd != null) (void)dup2(null, fd);
  if (null > 2) close(null);
  if (null >= 0 && null <= 2) (void)fcntl(null, F_SETFD, 0);
  // The caller's lowered soft limit is not the agent's and curl's, who
  // inherit the lock's descriptors on top of their own.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &rl);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, 0);
  for (int sig = 1; sig < 32; ++sig) (void)signal(sig, SIG_DFL);
  umask(022);
  int r = chdir("/");
  (void)r;
}
