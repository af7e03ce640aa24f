#include "start/detach.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// What `child` returns, run in a child process of its own: 0 when all
// held. It may change limits and descriptors at will.
template <typename Child>
int in_child(Child child) {
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// A caller's descriptor above the limit (a pipe at 100, the soft limit,
// or both, lowered to 16) is closed without close_range(2): by
// /proc/self/fd's list, and without one up to fs.nr_open's default. What
// is kept stays.
TEST(Detach, ClosesAboveTheLimitsWithoutCloseRange) {
  for (const char *fds : {"/proc/self/fd", "/nonexistent"}) {
    for (bool hard : {false, true}) {
      SCOPED_TRACE(std::string(fds) + (hard ? ", hard limit 16" : ""));
      EXPECT_EQ(in_child([fds, hard] {
                  int ends[2];
                  if (pipe(ends) != 0 || dup2(ends[1], 100) != 100 || dup2(ends[0], 7) != 7)
                    return 1;
                  struct rlimit rl;
                  getrlimit(RLIMIT_NOFILE, &rl);
                  rl.rlim_cur = 16;
                  if (hard) rl.rlim_max = 16;
                  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 2;
                  DetachKeep keep = {{7}, 1};
                  detach_close_others(&keep, false, fds);
                  return (is_open(100) ? 4 : 0) | (is_open(7) ? 0 : 8) |
                         (is_open(ends[1]) ? 16 : 0);
                }),
                0);
    }
  }
}

// Not one descriptor more can be had (a soft limit of 5, 3 and 4 kept): the
// caller's standard ones (a pipe) make room, and none of them is kept. The
// agent then has the hard limit.
TEST(Detach, KeepsNoStandardDescriptorAtALimitOfFive) {
  EXPECT_EQ(in_child([] {
              int ends[2];
              if (pipe(ends) != 0 || dup2(ends[1], 1) != 1 || dup2(ends[1], 2) != 2) return 1;
              if (dup2(ends[0], 0) != 0 || dup2(0, 3) != 3 || dup2(0, 4) != 4) return 1;
              for (int fd = 5; fd < 64; ++fd) close(fd);
              struct rlimit rl = {5, 64};
              if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 2;
              DetachKeep keep = {{3, 4}, 2};
              detach(&keep);
              int held = 0;
              for (int fd = 0; fd <= 2; ++fd) {
                struct stat st;
                if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) held |= 4 << fd;
                if (fcntl(fd, F_GETFD) != 0) held |= 32;  // and kept across exec
              }
              if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur != 64) held |= 128;
              return held | (is_open(3) && is_open(4) ? 0 : 64);
            }),
            0);
}

}  // namespace
