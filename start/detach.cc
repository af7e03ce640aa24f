#include "start/detach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// close_range where the kernel has it, else one by one up to the limit.
void detach_close_others(const DetachKeep *keep) {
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

void detach(const DetachKeep *keep) {
  (void)setsid();
  int null = detach_null();
  for (int fd = 0; fd <= 2; ++fd)
    if (null >= 0) (void)dup2(null, fd);
  detach_close_others(keep);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, 0);
  for (int sig = 1; sig < 32; ++sig) (void)signal(sig, SIG_DFL);
  umask(022);
  int r = chdir("/");
  (void)r;
}
