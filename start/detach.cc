#include "start/detach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void detach_close(long fd, const int *keep, int n) {
  for (int i = 0; i < n; ++i)
    if (keep[i] == fd) return;
  if (fd > 2) close(static_cast<int>(fd));
}

}  // namespace

void detach_fill() {
  for (int fd = 0; fd >= 0 && fd <= 2;) {
    struct stat st;
    fd = open("/dev/null", O_RDWR | O_NOCTTY);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))) {
      close(fd);
      fd = open("/", O_RDONLY | O_DIRECTORY);
    }
    if (fd > 2) close(fd);
  }
}

void detach_close_others(const int *keep, int n, const char *fds) {
  // Records: inode, offset (8 bytes), length (2), type, ".", ".." or a number.
  int dir = open(fds, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  long records[256];
  for (long got; dir >= 0 && (got = syscall(SYS_getdents64, dir, records, sizeof records)) > 0;)
    for (const char *at = reinterpret_cast<const char *>(records), *end = at + got; at < end;
         at += *reinterpret_cast<const unsigned short *>(at + 16)) {
      long fd = 0;
      for (const char *c = at + 19; *c != '\0'; ++c) fd = fd * 10 + (*c - '0');
      if (fd != dir) detach_close(fd, keep, n);
    }
  if (dir >= 0) close(dir);
  // 0.2 s on a PC, about 1 s on a router, before /proc is mounted.
  for (long fd = 3; dir < 0 && fd < 1 << 20; ++fd) detach_close(fd, keep, n);
}

void detach(const int *keep, int n) {
  (void)setsid();
  struct rlimit rl;  // the caller's soft limit is not the agent's and curl's
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &rl);
  }
  detach_close_others(keep, n);
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  detach_fill();
  sigset_t none = sigset_t();  // all bits clear: the empty set
  (void)sigprocmask(SIG_SETMASK, &none, 0);
  for (int sig = 1; sig < 32; ++sig) (void)signal(sig, SIG_DFL);
  if (chdir("/") != 0) return;  // ignored: / is always there
}
