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

// A caller's descriptors are closed by /proc/self/fd's list, and without
// one each below 2^20 (fs.nr_open's default): one far above the limits
// (a pipe at 2^20 - 1, or the hard limit less one where that is lower,
// and still above 2^12), the soft limit, or both, lowered to 16 since.
// What is kept stays.
TEST(Detach, ClosesAboveTheLimits) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  rlim_t high = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > (1 << 20) ? (1 << 20) : rl.rlim_max;
  ASSERT_GT(high - 1, 4096U) << "the hard limit of descriptors is too low to hold one so high";
  for (const char *fds : {"/proc/self/fd", "/nonexistent"}) {
    for (bool hard : {false, true}) {
      SCOPED_TRACE(std::string(fds) + (hard ? ", hard limit 16" : ""));
      EXPECT_EQ(in_child([fds, hard, high] {
                  int top = static_cast<int>(high - 1);
                  struct rlimit raised;
                  getrlimit(RLIMIT_NOFILE, &raised);
                  raised.rlim_cur = high;
                  int ends[2];
                  if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || pipe(ends) != 0 ||
                      dup2(ends[1], top) != top || dup2(ends[0], 7) != 7)
                    return 1;
                  struct rlimit low = raised;
                  low.rlim_cur = 16;
                  if (hard) low.rlim_max = 16;
                  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 2;
                  const int keep[] = {7};
                  detach_close_others(keep, 1, fds);
                  return (is_open(top) ? 4 : 0) | (is_open(7) ? 0 : 8) |
                         (is_open(ends[1]) ? 16 : 0);
                }),
                0);
    }
  }
}

// The caller's standard descriptors (a pipe), at a soft limit of 5 with 3
// and 4 kept, are none of the report's: it has /dev/null, kept across exec,
// and the hard limit.
TEST(Detach, KeepsNoStandardDescriptorAtALimitOfFive) {
  EXPECT_EQ(in_child([] {
              int ends[2];
              if (pipe(ends) != 0 || dup2(ends[1], 1) != 1 || dup2(ends[1], 2) != 2) return 1;
              if (dup2(ends[0], 0) != 0 || dup2(0, 3) != 3 || dup2(0, 4) != 4) return 1;
              for (int fd = 5; fd < 64; ++fd) close(fd);
              struct rlimit rl = {5, 64};
              if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 2;
              const int keep[] = {3, 4};
              detach(keep, 2);
              int held = 0;
              for (int fd = 0; fd <= 2; ++fd) {
                struct stat st;
                if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) held |= 4 << fd;
                if (fcntl(fd, F_GETFD) != 0) held |= 32;  // and kept across exec
              }
              if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur != 64) held |= 128;
              return held | (is_open(3) && is_open(4) ? 0 : 64);
            }),
            0);
}

}  // namespace
